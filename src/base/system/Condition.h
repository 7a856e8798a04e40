#pragma once

#include <condition_variable>
#include <cstdint>

#include "base/system/CriticalSection.h"

namespace VBase {

// A condition variable bound to a critical section that it does not own; the owner of both
// destroys the condition first. Signal keeps no state: a signal sent while nobody waits is
// lost. Every wait may wake spuriously, so callers re-check their own state afterwards.
//
// A waiter may hold the section more than once: each wait leaves every level it holds while
// asleep and enters them all again before it returns.
class CCondition {
 public:
  // waitTakesLock: whether the untimed Wait enters and leaves the section itself.
  CCondition(CCriticalSection* section, bool waitTakesLock);
  ~CCondition();
  CCondition(const CCondition&) = delete;
  CCondition& operator=(const CCondition&) = delete;

  // Enters the section, sleeps until a Signal or the time-out, leaves the section.
  void Wait(uint32_t milliseconds);
  // Sleeps without time-out. Unless the condition was made with waitTakesLock, the caller
  // holds the section and holds it again when Wait returns.
  void Wait();
  // Wakes one waiter, if there is one.
  void Signal();

 private:
  // Hands the section to the standard condition: leaving it leaves all levels the waiter
  // holds, entering it restores them.
  class AllLevels {
   public:
    explicit AllLevels(CCriticalSection* section) : m_section(section), m_levels(0) {}
    void unlock() { m_levels = m_section->UnlockAllLevels(); }
    void lock() { m_section->RelockLevels(m_levels); }

   private:
    CCriticalSection* m_section;
    int m_levels;
  };

  std::condition_variable_any m_condition;
  CCriticalSection* m_section;
  bool m_waitTakesLock;
};

}  // namespace VBase
