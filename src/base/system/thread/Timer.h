#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "base/system/CriticalSection.h"
#include "platform/VornaExport.h"

namespace VBase {

class CTimerImp;
struct TimerCallbacks;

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
  // Refuses new timers from here on, stops every timer and lets its thread end on its own.
  // Then waits, at most 30 s, until no callback of this object's timers runs any more (one
  // that stopped its own timer included), except the caller's own when the destructor runs in
  // a callback.
  ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  // Starts a timer that falls due interval milliseconds from now (never for kNever; at the
  // first check for 0) and returns its id, unique in the process, the first being 1. Returns 0
  // (with an error line) once the destructor has begun.
  unsigned int StartTimer(uint64_t interval, bool repeat, TimerCallback callback, void* user);
  // Stops and discards the timer: it never fires again. Called outside every timer callback, it
  // also waits (at most 30 s) for a callback of the timer that is running, so that none runs
  // after StopTimer returns. Called from inside a timer callback (of this timer or of any
  // other) it never waits: a running callback of the stopped timer finishes after StopTimer has
  // returned, so two callbacks that stop each other's timers cannot block each other. An
  // unknown id changes nothing.
  void StopTimer(unsigned int id);

 private:
  static unsigned int GetNextTimerId();
  static std::atomic<unsigned int> _uNextId;

  CCriticalSection m_lock;
  std::map<unsigned int, CTimerImp*> m_timers;  // guarded by m_lock
  bool m_closing = false;                       // guarded by m_lock
  // The count of this object's callbacks in progress, shared with its timers, which may outlive
  // the object when the destructor's wait runs out.
  std::shared_ptr<TimerCallbacks> m_callbacks;
};

}  // namespace VBase
