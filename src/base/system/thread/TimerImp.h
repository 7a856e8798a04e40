#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/system/CriticalSection.h"
#include "base/system/thread/ThreadBase.h"
#include "base/system/thread/Timer.h"

namespace VBase {

// One started timer of CTimer: a thread that checks the timer every 500 ms.
class CTimerImp : public CThreadBase {
 public:
  static constexpr uint64_t kDueNever = UINT64_MAX;
  static constexpr uint32_t kCheckMilliseconds = 500;

  explicit CTimerImp(unsigned int id);
  ~CTimerImp() override;

  // Stores the timer's settings, makes it due interval ms from now and starts the thread.
  void Begin(uint64_t interval, bool repeat, TimerCallback callback, void* user);
  // Halts the timer: it never fires again and its thread is stopped. Called from another
  // thread, it first waits (bounded) for a callback that is running.
  void Halt();

  bool OnThreadProc() override;
  void OnThreadExit() override {}

  // The clock of the timers: milliseconds of the wall clock.
  static uint64_t NowMilliseconds();

 private:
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
