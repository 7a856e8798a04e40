#pragma once

#include <cstdint>

namespace Vorna {

// A coarse timeout in whole seconds on the wall clock. A plain value without a lock; its owners
// treat it as expired when it is running and no longer in time.
class CTimeOutInfo {
 public:
  // 15 seconds, start time 0, not running.
  CTimeOutInfo();

  // Sets the timeout, then Reset.
  void Start(unsigned int timeoutSeconds);
  // Starts counting now and marks the timeout running.
  void Reset();
  // Marks it not running; the start time and timeout stay.
  void Stop();
  bool IsRunning() const { return m_running; }
  // True while fewer than the timeout's seconds have passed since the start time, whether
  // running or not (so a never-started timeout, counted from 0, is not in time).
  bool IsInTime() const;

 private:
  uint32_t m_timeout;
  int64_t m_startTime;
  bool m_running;
};

}  // namespace Vorna
