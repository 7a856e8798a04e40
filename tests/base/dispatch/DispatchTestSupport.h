#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Helpers shared by the dispatch, thread, timer and operation-queue suites.
namespace dispatch_test {

// The names of the process's threads, read from /proc/self/task/<tid>/comm.
std::vector<std::string> ThreadNames();
int CountThreadsNamed(const std::string& name);

// Polls state that no condition can report (the kernel's thread list) until pred holds or the
// deadline passes; returns pred's last value.
bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline);

// Every line written to the debugger output while the library's logger is not set up (the
// case in these tests), kept for checks; the lines do not reach standard error.
class DebugLines {
 public:
  static void Install();
  // How many captured lines contain text.
  static int Count(const std::string& text);
  static void Clear();
};

// A counter that a test waits on.
class Counter {
 public:
  void Add(int n = 1) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_value += n;
    m_changed.notify_all();
  }
  int Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
  }
  // True when the value reached at least target within the time.
  bool WaitAtLeast(int target, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_value >= target; });
  }
  // True when the value moved away from seen within the time.
  bool WaitChange(int seen, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_value != seen; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_value = 0;
};

// A gate that blocks callers of Wait until Open (bounded by the caller's deadline).
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  bool Wait(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_open; });
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

constexpr std::chrono::milliseconds kGenerous{10000};

}  // namespace dispatch_test
