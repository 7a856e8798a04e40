#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace test_support {

// Collects every text written to the platform debug sink while it lives (lines of worker
// threads included) and puts the previous sink back when it goes. Captures nest: the newest
// one receives the lines until it ends, then the one it replaced receives them again. They end
// in the reverse order of their start.
//
// The sink is a plain function, so the collector it feeds is kept in one process-wide slot,
// guarded by one mutex. A writer that read the old sink just before a capture ended takes the
// same mutex and finds the slot already handed back, so it never touches a capture that is gone.
class DebugCapture {
 public:
  DebugCapture() {
    Shared& shared = State();
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      m_outer = shared.active;
      shared.active = this;
    }
    m_previous = VPlatform::SetDebugSink(&DebugCapture::Sink);
  }
  ~DebugCapture() {
    VPlatform::SetDebugSink(m_previous);
    Shared& shared = State();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.active == this) shared.active = m_outer;
  }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // Every text written so far, in order, as written (a line usually ends in a line feed).
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(State().mutex);
    return m_lines;
  }

  // All texts joined.
  std::string Text() const {
    std::lock_guard<std::mutex> lock(State().mutex);
    std::string all;
    for (const std::string& line : m_lines) all += line;
    return all;
  }

  // How many texts contain part.
  size_t Count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(State().mutex);
    return CountLocked(part);
  }

  // The texts that contain part, in order.
  std::vector<std::string> Containing(const std::string& part) const {
    std::lock_guard<std::mutex> lock(State().mutex);
    std::vector<std::string> found;
    for (const std::string& line : m_lines) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // The texts written since the last Take or Clear (or since the start), which it forgets.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(State().mutex);
    std::vector<std::string> taken;
    taken.swap(m_lines);
    return taken;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(State().mutex);
    m_lines.clear();
  }

  // Waits until at least count texts contain part; false at the deadline.
  bool WaitFor(const std::string& part, size_t count, std::chrono::milliseconds timeout) const {
    Shared& shared = State();
    std::unique_lock<std::mutex> lock(shared.mutex);
    return shared.changed.wait_for(lock, timeout, [&] { return CountLocked(part) >= count; });
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    DebugCapture* active = nullptr;
  };

  // Never destroyed: threads may still write while the process exits.
  static Shared& State() {
    static Shared* const shared = new Shared();
    return *shared;
  }

  static void Sink(const char* text) {
    Shared& shared = State();
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (shared.active == nullptr) return;
      shared.active->m_lines.emplace_back(text != nullptr ? text : "");
    }
    shared.changed.notify_all();
  }

  size_t CountLocked(const std::string& part) const {
    size_t count = 0;
    for (const std::string& line : m_lines) {
      if (line.find(part) != std::string::npos) ++count;
    }
    return count;
  }

  std::vector<std::string> m_lines;  // guarded by State().mutex
  DebugCapture* m_outer = nullptr;
  VPlatform::DebugSink m_previous = nullptr;
};

}  // namespace test_support
