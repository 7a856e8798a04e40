#pragma once

#include <cstdint>

namespace VBase {

// A deadline in whole seconds on the wall clock. Not locked: one thread uses it at a time.
// The timeout is compared as an unsigned 32-bit count, so a negative timeout never runs out.
class CTimeout {
 public:
  CTimeout();

  // Starts the deadline now.
  void Start(int seconds);
  // True while fewer than the timeout's seconds have passed since Start.
  bool IsInTime() const;
  bool IsInTime(int64_t now) const;
  // Clears the started mark; the start time and the timeout stay.
  void Stop();
  bool IsStarted() const;

 private:
  int m_timeout;
  int64_t m_start;
  bool m_started;
};

}  // namespace VBase
