#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/system/CriticalSection.h"
#include "base/system/thread/ThreadBase.h"
#include "base/system/thread/Timer.h"

namespace VBase {

// The callbacks of one CTimer's timers that are running now. A callback is counted before it
// starts, under its timer's lock and only while the timer is not disarmed, so that once every
// timer of a CTimer is disarmed the count can only fall.
struct TimerCallbacks {
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;
};

// One started timer of CTimer: a thread that checks the timer every 500 ms.
class CTimerImp : public CThreadBase {
 public:
  static constexpr uint64_t kDueNever = UINT64_MAX;
  static constexpr uint32_t kCheckMilliseconds = 500;

  CTimerImp(unsigned int id, std::shared_ptr<TimerCallbacks> callbacks);

  // Stores the timer's settings, makes it due interval ms from now and starts the thread.
  void Begin(uint64_t interval, bool repeat, TimerCallback callback, void* user);
  // Disarms the timer: it never starts another callback. Never waits beyond its own lock.
  void Disarm();
  // Waits (bounded) until no callback of the timer runs; returns at once on the timer's own
  // thread. False when the wait ran out.
  bool WaitForCallback();

  bool OnThreadProc() override;
  void OnThreadExit() override {}

  // The clock of the timers: milliseconds of the wall clock.
  static uint64_t NowMilliseconds();
  // The CTimer callbacks that the calling thread is running a timer callback for, or null
  // outside every timer callback.
  static const TimerCallbacks* CallbackInProgressOnThisThread();

 protected:
  // Ended through Destroy, like every thread object.
  ~CTimerImp() override;

 private:
  std::shared_ptr<TimerCallbacks> m_callbacks;
  TimerCallback m_callback = nullptr;
  void* m_user = nullptr;
  CCriticalSection m_startLock;
  unsigned int m_id;
  uint64_t m_interval = 0;
  uint64_t m_lastCheck = 0;
  uint64_t m_due = kDueNever;
  bool m_repeat = false;
  uint32_t m_dueCount = 0;

  // Guards the fields above once the thread runs, and the callback hand-over with Halt.
  std::mutex m_tickLock;
  std::condition_variable m_tickChanged;
  bool m_halted = false;
  bool m_inCallback = false;
};

}  // namespace VBase
