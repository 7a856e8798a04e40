#include "core/time/TimeOutInfo.h"

#include <cinttypes>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"

namespace Vorna {

namespace {

constexpr uint32_t kDefaultTimeoutSeconds = 15;

}  // namespace

CTimeOutInfo::CTimeOutInfo()
    : m_timeout(kDefaultTimeoutSeconds), m_startTime(0), m_running(false) {}

void CTimeOutInfo::Start(unsigned int timeoutSeconds) {
  m_timeout = timeoutSeconds;
  Reset();
}

void CTimeOutInfo::Reset() {
  m_startTime = VBase::CTime::GetCurTime();
  m_running = true;
  VLOG_DEBUG("CTimeOutInfo reset startTime:%" PRId64, m_startTime);
}

void CTimeOutInfo::Stop() {
  VLOG_DEBUG("CTimeOutInfo stop time:%" PRId64, VBase::CTime::GetCurTime());
  m_running = false;
}

bool CTimeOutInfo::IsInTime() const {
  // Signed 64-bit: a clock set back leaves the timeout in time rather than wrapping.
  return VBase::CTime::GetCurTime() - m_startTime < int64_t{m_timeout};
}

}  // namespace Vorna
