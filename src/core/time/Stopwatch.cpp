/*
 * Measures elapsed time as the difference of two clock ticks.
 */
#include "core/time/Stopwatch.h"

#include "base/system/Clock.h"

namespace Vorna {

CStopwatch::CStopwatch() : m_startTick(0), m_lastTick(0) {}

int64_t CStopwatch::Start() {
  m_startTick = VBase::CTime::GetTimeTick();
  return m_startTick;
}

int64_t CStopwatch::GetElapsedMs() {
  // A start tick of 0 doubles as the mark for not started.
  if (m_startTick == 0) return 0;
  m_lastTick = VBase::CTime::GetTimeTick();
  // 1999 microseconds give 1, and 999 give 0.
  return (m_lastTick - m_startTick) / 1000;
}

}  // namespace Vorna
