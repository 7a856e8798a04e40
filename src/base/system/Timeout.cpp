/*
 * Compares the seconds elapsed since Start with the timeout; the started mark does not affect the
 * answer.
 */
#include "base/system/Timeout.h"

#include "base/system/Clock.h"

namespace VBase {

CTimeout::CTimeout() : m_timeout(0), m_start(0), m_started(false) {}

void CTimeout::Start(int seconds) {
  m_timeout = seconds;
  m_start = CTime::GetCurTime();
  m_started = true;
}

bool CTimeout::IsInTime() const { return IsInTime(CTime::GetCurTime()); }

bool CTimeout::IsInTime(int64_t now) const {
  // Wrapping subtraction: a caller's far-off "now" must not overflow.
  int64_t elapsed =
      static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(m_start));
  // After Start(5) at second 100, 104 is in time and 105 is not. A clock set back before the start
  // gives a negative elapsed time, which counts as in time.
  return elapsed < static_cast<int64_t>(static_cast<uint32_t>(m_timeout));
}

void CTimeout::Stop() { m_started = false; }

bool CTimeout::IsStarted() const { return m_started; }

}  // namespace VBase
