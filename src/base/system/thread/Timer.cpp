#include "base/system/thread/Timer.h"

#include <sys/time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/thread/TimerImp.h"

namespace VBase {
namespace {

// How long stopping a timer, or destroying its CTimer, waits for running callbacks.
constexpr std::chrono::seconds kCallbackWait{30};

// Set while this thread runs a timer callback: the CTimer whose timer it is.
thread_local const TimerCallbacks* t_callbackInProgress = nullptr;

}  // namespace

std::atomic<unsigned int> CTimer::_uNextId{1};

uint64_t CTimerImp::NowMilliseconds() {
  struct timeval now;
  GetTimeOfDay(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

const TimerCallbacks* CTimerImp::CallbackInProgressOnThisThread() { return t_callbackInProgress; }

CTimerImp::CTimerImp(unsigned int id, std::shared_ptr<TimerCallbacks> callbacks)
    : CThreadBase("VBase.Timer"), m_callbacks(std::move(callbacks)), m_id(id) {}

CTimerImp::~CTimerImp() = default;

void CTimerImp::Begin(uint64_t interval, bool repeat, TimerCallback callback, void* user) {
  {
    std::lock_guard<std::mutex> lock(m_tickLock);
    m_repeat = repeat;
    m_callback = callback;
    m_user = user;
    m_interval = interval;
    uint64_t now = NowMilliseconds();
    m_due = kDueNever;
    if (interval != CTimer::kNever)
      m_due = (interval > kDueNever - now) ? kDueNever : now + interval;
  }
  Start();
  m_startLock.Lock();
  m_startLock.Unlock();
}

void CTimerImp::Disarm() {
  {
    std::lock_guard<std::mutex> lock(m_tickLock);
    m_id = 0;
    m_interval = kDueNever;
    m_due = kDueNever;
    m_halted = true;
    m_tickChanged.notify_all();
  }
  Stop();
}

bool CTimerImp::WaitForCallback() {
  // A callback running on the timer's own thread is the caller itself.
  if (std::this_thread::get_id() == ThreadId()) return true;
  std::unique_lock<std::mutex> lock(m_tickLock);
  if (m_tickChanged.wait_for(lock, kCallbackWait, [this] { return !m_inCallback; })) return true;
  VLOG_ERROR("CTimerImp(%p) callback still running while its timer stops",
             static_cast<void*>(this));
  return false;
}

bool CTimerImp::OnThreadProc() {
  TimerCallback callback = nullptr;
  void* user = nullptr;
  unsigned int id = 0;
  {
    std::lock_guard<std::mutex> lock(m_tickLock);
    uint64_t now = NowMilliseconds();
    m_lastCheck = now;
    if (!m_halted && now >= m_due) {
      if (m_repeat || m_dueCount == 0) {
        callback = m_callback;
        user = m_user;
        id = m_id;
      }
      ++m_dueCount;
      m_due = (m_interval > kDueNever - now) ? kDueNever : now + m_interval;
      m_inCallback = callback != nullptr;
      if (m_inCallback) {
        // Counted under the timer's lock: a CTimer that has disarmed all its timers sees every
        // callback that will ever start.
        std::lock_guard<std::mutex> count(m_callbacks->lock);
        ++m_callbacks->running;
      }
    }
  }
  if (callback != nullptr) {
    t_callbackInProgress = m_callbacks.get();
    callback(id, user);
    t_callbackInProgress = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_tickLock);
      m_inCallback = false;
      m_tickChanged.notify_all();
    }
    // Notified under the lock: the CTimer that waits for it may be gone right after.
    std::lock_guard<std::mutex> count(m_callbacks->lock);
    --m_callbacks->running;
    m_callbacks->ended.notify_all();
  }
  // The pause between checks; a halt ends it at once.
  std::unique_lock<std::mutex> lock(m_tickLock);
  m_tickChanged.wait_for(lock, std::chrono::milliseconds(kCheckMilliseconds),
                         [this] { return m_halted; });
  return true;
}

CTimer::CTimer() : m_callbacks(std::make_shared<TimerCallbacks>()) {}

CTimer::~CTimer() {
  std::map<unsigned int, CTimerImp*> timers;
  {
    // Under the lock: callbacks may be starting and stopping timers on this object right now.
    // Disarming every timer here means no callback of them starts after the lock is left.
    CScopedLock lock(&m_lock);
    m_closing = true;
    timers.swap(m_timers);
    for (auto& entry : timers) entry.second->Disarm();
  }
  for (auto& entry : timers) {
    CThreadBase* thread = entry.second;
    CThreadBase::Destroy(thread, true);
  }
  // Also the callbacks of timers that stopped themselves and are no longer in the map. A
  // destructor called from one of this object's own callbacks does not wait for that one.
  const int own = CTimerImp::CallbackInProgressOnThisThread() == m_callbacks.get() ? 1 : 0;
  std::unique_lock<std::mutex> lock(m_callbacks->lock);
  if (!m_callbacks->ended.wait_for(lock, kCallbackWait,
                                   [&] { return m_callbacks->running <= own; })) {
    VLOG_ERROR("CTimer(%p) destroyed while %d timer callbacks still run", static_cast<void*>(this),
               m_callbacks->running - own);
  }
}

unsigned int CTimer::GetNextTimerId() { return _uNextId.fetch_add(1); }

unsigned int CTimer::StartTimer(uint64_t interval, bool repeat, TimerCallback callback,
                                void* user) {
  CScopedLock lock(&m_lock);
  if (m_closing) {
    VLOG_ERROR("CTimer(%p) is being destroyed: no new timer", static_cast<void*>(this));
    return 0;
  }
  unsigned int id = GetNextTimerId();
  CTimerImp* timer = new CTimerImp(id, m_callbacks);
  timer->Begin(interval, repeat, callback, user);
  m_timers[id] = timer;
  return id;
}

void CTimer::StopTimer(unsigned int id) {
  CTimerImp* timer = nullptr;
  {
    CScopedLock lock(&m_lock);
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    timer = it->second;
    m_timers.erase(it);
    // Disarmed before the lock is left, so that a destructor that finds the map without it
    // still sees every callback of it counted.
    timer->Disarm();
  }
  // Outside the map's lock: a callback that is waited for may itself start or stop timers. A
  // stop from inside any timer callback never waits, or two callbacks that stop each other's
  // timers would each wait for the other.
  if (CTimerImp::CallbackInProgressOnThisThread() == nullptr) timer->WaitForCallback();
  CThreadBase* thread = timer;
  CThreadBase::Destroy(thread, true);
}

}  // namespace VBase
