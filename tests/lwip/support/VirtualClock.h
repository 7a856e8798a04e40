#pragma once

// A virtual wall clock for the user-space TCP tests: installed as the library's wall-clock
// source, so the stack's clock, its timers and the scripted peer all read it. Time moves only
// when the test moves it; a 30-second time-out of the stack costs 30 000 loop rounds, not 30 s.
// One at a time per process (the source is process-wide); the destructor restores the system
// clock.

#include <atomic>
#include <cstdint>
#include <ctime>

#include "base/system/Clock.h"

namespace lwip_test {

class VirtualClock {
 public:
  // 2026-01-01 00:00:00 UTC, in milliseconds since the epoch.
  static constexpr int64_t kDefaultStartMs = 1767225600000;

  explicit VirtualClock(int64_t startMs = kDefaultStartMs) {
    Ms().store(startMs);
    m_previous = VBase::SetWallClockSource(&Read);
  }
  ~VirtualClock() { VBase::SetWallClockSource(m_previous); }
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void Advance(int64_t ms) { Ms().fetch_add(ms); }
  void Set(int64_t ms) { Ms().store(ms); }
  int64_t NowMs() const { return Ms().load(); }

 private:
  static std::atomic<int64_t>& Ms() {
    static std::atomic<int64_t> ms{kDefaultStartMs};
    return ms;
  }
  static timespec Read() {
    int64_t ms = Ms().load();
    timespec t;
    t.tv_sec = static_cast<time_t>(ms / 1000);
    t.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    return t;
  }

  VBase::WallClockSource m_previous = nullptr;
};

}  // namespace lwip_test
