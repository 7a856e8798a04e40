#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace VBase {

class CCondition;

// A re-entrant lock: the thread that holds it may lock it again and must unlock it as often.
// Owners usually keep it on the heap behind a pointer; a null pointer means "no lock yet".
class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  // Blocks until the section is free or already held by the calling thread.
  void Lock();
  // Leaves the section once.
  void Unlock();

 private:
  friend class CCondition;

  bool IsHeldByCurrentThread() const;
  // Leaves every level the calling thread holds and returns how many there were, so that a
  // condition wait can release a section that its waiter entered more than once.
  int UnlockAllLevels();
  // Enters the section again as many times as UnlockAllLevels left it.
  void RelockLevels(int levels);

  std::recursive_mutex m_mutex;
  // The holder and its depth. The depth is only touched by the holder, under the mutex; the
  // owner is atomic because other threads read it when they ask whether they hold the section.
  std::atomic<std::thread::id> m_owner;
  int m_depth;
};

// Holds a section for the life of the scope. Over a null section it locks nothing.
class CScopedLock {
 public:
  explicit CScopedLock(CCriticalSection* section);
  ~CScopedLock();
  CScopedLock(const CScopedLock&) = delete;
  CScopedLock& operator=(const CScopedLock&) = delete;

 private:
  CCriticalSection* m_section;
};

}  // namespace VBase
