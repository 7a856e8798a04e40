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

// How long stopping a timer waits for its running callback.
constexpr std::chrono::seconds kCallbackWait{30};

}  // namespace

std::atomic<unsigned int> CTimer::_uNextId{1};

uint64_t CTimerImp::NowMilliseconds() {
  struct timeval now;
  GetTimeOfDay(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

CTimerImp::CTimerImp(unsigned int id) : CThreadBase("VBase.Timer"), m_id(id) {}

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

void CTimerImp::Halt() {
  {
    std::unique_lock<std::mutex> lock(m_tickLock);
    m_id = 0;
    m_interval = kDueNever;
    m_due = kDueNever;
    m_halted = true;
    m_tickChanged.notify_all();
    // A callback running on the timer's own thread is the caller itself (a callback that stops
    // its timer): it is not waited for.
    if (std::this_thread::get_id() != ThreadId()) {
      if (!m_tickChanged.wait_for(lock, kCallbackWait, [this] { return !m_inCallback; })) {
        VLOG_ERROR("CTimerImp(%p) callback still running while its timer stops",
                   static_cast<void*>(this));
      }
    }
  }
  Stop();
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
    }
  }
  if (callback != nullptr) {
    callback(id, user);
    std::lock_guard<std::mutex> lock(m_tickLock);
    m_inCallback = false;
    m_tickChanged.notify_all();
  }
  // The pause between checks; a halt ends it at once.
  std::unique_lock<std::mutex> lock(m_tickLock);
  m_tickChanged.wait_for(lock, std::chrono::milliseconds(kCheckMilliseconds),
                         [this] { return m_halted; });
  return true;
}

CTimer::CTimer() = default;

CTimer::~CTimer() {
  std::map<unsigned int, CTimerImp*> timers;
  timers.swap(m_timers);
  for (auto& entry : timers) {
    CTimerImp* timer = entry.second;
    timer->Halt();
    CThreadBase* thread = timer;
    CThreadBase::Destroy(thread, true);
  }
}

unsigned int CTimer::GetNextTimerId() { return _uNextId.fetch_add(1); }

unsigned int CTimer::StartTimer(uint64_t interval, bool repeat, TimerCallback callback,
                                void* user) {
  CScopedLock lock(&m_lock);
  unsigned int id = GetNextTimerId();
  CTimerImp* timer = new CTimerImp(id);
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
  }
  // Outside the map's lock: a callback that is waited for may itself start or stop timers.
  timer->Halt();
  CThreadBase* thread = timer;
  CThreadBase::Destroy(thread, true);
}

}  // namespace VBase
