#pragma once

#include <cstdint>

namespace Vorna {

// Elapsed milliseconds from the wall clock's microsecond tick. A plain value without a lock.
class CStopwatch {
 public:
  CStopwatch();

  // Stores the current tick as the start and returns it.
  int64_t Start();
  // 0 before Start; otherwise remembers the current tick and returns the whole milliseconds
  // since the start, truncated.
  int64_t GetElapsedMs();

 private:
  int64_t m_startTick;
  int64_t m_lastTick;
};

}  // namespace Vorna
