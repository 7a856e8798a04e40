/*
 * Turns callbacks on the timer threads into main-thread calls on the events object. The repeating
 * tick counts the switched-on waits down under m_lock and posts a notify method when one runs out,
 * while the one-shot retry posts its own directly. The notify methods test m_closed again before
 * they use m_events, because Shutdown may have begun between the post and the call. Each timer has
 * an id, where 0 means there is nothing to stop.
 */
#include "queue/QueueTimerHelper.h"

#include <cinttypes>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"

namespace Vorna {

QueueTimerHelper::QueueTimerHelper(QueueTimerEvents* events)
    : VBase::CTargetBase(false), m_events(events) {}

QueueTimerHelper::~QueueTimerHelper() { Shutdown(); }

// Count 0 gives 10 << 2 = 40 ms, count 1 gives 80 and count 7 gives 10 << 9 = 5120. Count 8 would
// give 10240, so from there on the result stays at 5120. A negative count is taken as 0.
int64_t QueueTimerHelper::RetryDelayMs(int retryCount) {
  int exponent = retryCount < 0 ? 0 : retryCount;
  if (exponent > kMaxRetryExponent) exponent = kMaxRetryExponent;
  int64_t delay = int64_t{10} << (exponent + 2);
  return delay < kMaxRetryDelayMs ? delay : kMaxRetryDelayMs;
}

void QueueTimerHelper::StartTickTimer() {
  // Without this stop the old id would be overwritten and its timer could no longer be stopped.
  StopTickTimer();
  if (m_closed.load()) return;
  m_tickTimerId = m_tickTimer.StartTimer(kTickMilliseconds, true, &QueueTimerHelper::OnTick, this);
}

void QueueTimerHelper::StartRetryTimer() {
  StopRetryTimer();
  if (m_closed.load()) return;
  // The count is read here but not raised, so the delay grows only if the caller sets a higher
  // count between starts.
  int64_t delay = RetryDelayMs(m_retryCount);
  VLOG_INFO("retry interval: %" PRId64, delay);
  m_retryTimerId = m_retryTimer.StartTimer(static_cast<uint64_t>(delay), false,
                                           &QueueTimerHelper::QueueRetryConnect, this);
}

void QueueTimerHelper::StopTickTimer() {
  if (m_tickTimerId == 0) return;
  m_tickTimer.StopTimer(m_tickTimerId);
  m_tickTimerId = 0;
}

void QueueTimerHelper::StopRetryTimer() {
  if (m_retryTimerId == 0) return;
  m_retryTimer.StopTimer(m_retryTimerId);
  m_retryTimerId = 0;
}

void QueueTimerHelper::Reset() {
  // Both timers stop before m_lock is taken: a stop waits for a running callback, and Tick needs
  // the lock to finish, so holding it here would deadlock.
  StopRetryTimer();
  m_retryCount = 0;
  StopTickTimer();
  VBase::CScopedLock hold(&m_lock);
  m_querySwitch = false;
  m_timeoutSwitch = false;
  m_reconnectSwitch = false;
}

void QueueTimerHelper::EnableCheckTimeout(bool on) {
  VBase::CScopedLock hold(&m_lock);
  m_timeoutSwitch = on;
}

void QueueTimerHelper::EnableQueryStatus(bool on) {
  VBase::CScopedLock hold(&m_lock);
  if (on == m_querySwitch) return;
  m_querySwitch = on;
  m_queryCountdown = on ? m_queryInterval : 0;
}

void QueueTimerHelper::EnableReconnectTimeout(bool on) {
  VBase::CScopedLock hold(&m_lock);
  if (on == m_reconnectSwitch) return;
  m_reconnectSwitch = on;
  m_reconnectCountdown = on ? m_maxReconnectTime : 0;
}

bool QueueTimerHelper::IsCheckTimeoutOn() {
  VBase::CScopedLock hold(&m_lock);
  return m_timeoutSwitch;
}

bool QueueTimerHelper::IsQueryStatusOn() {
  VBase::CScopedLock hold(&m_lock);
  return m_querySwitch;
}

bool QueueTimerHelper::IsReconnectTimeoutOn() {
  VBase::CScopedLock hold(&m_lock);
  return m_reconnectSwitch;
}

// Can run again from the destructor after an explicit call; both ids are 0 by then, so the two
// stops return at once.
void QueueTimerHelper::Shutdown() {
  // Refuse new posts first, then stop the timers (each stop waits for a callback that runs),
  // then drop what was posted before: after this nothing of the timers can reach m_events.
  m_closed.store(true);
  StopRetryTimer();
  StopTickTimer();
  VBase::CancelSelectorsAndWait(this);
}

void QueueTimerHelper::OnTick(unsigned int, void* user) {
  if (user == nullptr) return;
  static_cast<QueueTimerHelper*>(user)->Tick();
}

void QueueTimerHelper::Tick() {
  if (m_closed.load()) return;
  VBase::CScopedLock hold(&m_lock);
  if (m_timeoutSwitch) {
    VBase::PerformSelectorOnUIThread(this, &QueueTimerHelper::notifyCheckTimeout);
  }
  if (m_querySwitch) {
    // With an interval of 10, the tenth tick brings the countdown to 0, posts the query and
    // reloads it. A changed interval takes effect at the next reload.
    --m_queryCountdown;
    if (m_queryCountdown < 1) {
      VBase::PerformSelectorOnUIThread(this, &QueueTimerHelper::notifyQueryStatus);
      m_queryCountdown = m_queryInterval;
    }
  }
  if (m_reconnectSwitch) {
    --m_reconnectCountdown;
    if (m_reconnectCountdown < 1) {
      VBase::PerformSelectorOnUIThread(this, &QueueTimerHelper::notifyReconnectTimeout);
      // One notice per enabling. Clearing the switch also lets a later
      // EnableReconnectTimeout(true) get past its same-state test and load a full window.
      m_reconnectSwitch = false;
    }
  }
  // Counted once the tick's work is posted.
  m_ticks.fetch_add(1);
}

void QueueTimerHelper::QueueRetryConnect(unsigned int id, void* user) {
  if (user == nullptr) return;
  QueueTimerHelper* helper = static_cast<QueueTimerHelper*>(user);
  VLOG_INFO("QueueRetryConnect(), timeId: %u", id);
  if (helper->m_closed.load()) return;
  VBase::PerformSelectorOnUIThread(helper, &QueueTimerHelper::notifyRetryConnect);
  helper->m_retryFires.fetch_add(1);
}

void QueueTimerHelper::notifyCheckTimeout() {
  if (m_closed.load()) return;
  m_events->CheckTimeout();
}

void QueueTimerHelper::notifyQueryStatus() {
  if (m_closed.load()) return;
  VLOG_INFO("notifyQueryStatus");
  m_events->QueryQueueStatus();
}

void QueueTimerHelper::notifyReconnectTimeout() {
  if (m_closed.load()) return;
  VLOG_INFO("notifyReconnectTimeout");
  m_events->OnReconnectTimeout();
}

void QueueTimerHelper::notifyRetryConnect() {
  if (m_closed.load()) return;
  VLOG_INFO("notifyRetryConnect");
  m_events->RetryConnect();
}

}  // namespace Vorna
