#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "base/system/CriticalSection.h"
#include "platform/VornaExport.h"

namespace VBase {

class CTimerImp;

// Callback of a timer: the timer's id and the user pointer given to StartTimer.
typedef void (*TimerCallback)(unsigned int id, void* user);

// A small timer service. Every started timer has a thread of its own that checks it every
// 500 ms and calls the callback on that thread when it is due: a one-shot timer once, a
// repeating one again an interval after each call (counted from the check that fired).
class VORNA_API CTimer {
 public:
  // The interval that never falls due.
  static constexpr uint64_t kNever = 4294967295ULL;

  CTimer();
  // Stops every timer (waiting for a callback that runs on another thread) and lets its thread
  // end on its own.
  ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  // Starts a timer that falls due interval milliseconds from now (never for kNever; at the
  // first check for 0) and returns its id, unique in the process, the first being 1.
  unsigned int StartTimer(uint64_t interval, bool repeat, TimerCallback callback, void* user);
  // Stops and discards the timer. A callback of it that is running on another thread is waited
  // for, so that none runs after StopTimer returns; stopped from its own callback, the timer
  // ends after that callback. An unknown id changes nothing.
  void StopTimer(unsigned int id);

 private:
  static unsigned int GetNextTimerId();
  static std::atomic<unsigned int> _uNextId;

  CCriticalSection m_lock;
  std::map<unsigned int, CTimerImp*> m_timers;
};

}  // namespace VBase
