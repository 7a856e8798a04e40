#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "base/system/CriticalSection.h"
#include "base/system/dispatch/Selector.h"
#include "base/system/dispatch/TargetBase.h"
#include "base/system/thread/LockedFlag.h"
#include "base/system/thread/ThreadSignal.h"

namespace VBase {

// The base of an object that owns one worker thread and runs one tick of work on it over and
// over. The thread is created with the object and waits for Start; its start, pause, resume and
// exit become the virtual hooks below, all called on that thread. Calls queued with
// PerformSelector run on the thread after its next tick.
//
// Objects are ended with Destroy (normally asynchronously): one locked handshake between the
// caller and the thread decides who deletes the object, so the caller never waits for a tick.
//
// Destroy is the only way to end one: the destructor is protected, and every derived class
// keeps its own destructor protected (or private) as well. A plain delete of a started object
// would run the base destructor, which stops the thread, only after the derived part is gone,
// so that the last tick ran on a destroyed object.
class CThreadBase : public CTargetBase {
 public:
  // The phase of the thread procedure.
  enum State : int32_t { kStarting = 0, kRunning = 1, kPaused = 2, kExiting = 3 };

  // One tick of work; the loop does not pause between ticks, so a tick paces itself. Its result
  // is ignored.
  virtual bool OnThreadProc() = 0;
  virtual void OnThreadStart() {}
  virtual void OnThreadExit() {}
  virtual void OnThreadPause() {}
  virtual void OnThreadResume() {}

  // Sets the run request and lets the thread go: OnThreadStart, then OnThreadResume once, then
  // ticks.
  void Start();
  // Ends the loop after the current tick. Returns whether the thread has already left its loop;
  // false (and nothing happens) when it was not running.
  bool Stop();
  // The loop pauses before its next tick, until Resume or Stop.
  void Pause();
  // Ends a pause (or asks for one OnThreadResume); yields the processor when asked.
  void Resume(bool yield);

  // Ends the thread object and clears the caller's pointer. Asynchronous: an object whose
  // thread has exited is deleted at once; a live one (started or not) is stopped and its thread
  // deletes it when it leaves its loop. Synchronous: stops it and waits (bounded) for the loop to
  // end, then deletes it; should the wait run out, the thread deletes the object instead.
  static void Destroy(CThreadBase*& thread, bool async);
  static bool Sleep(uint32_t milliseconds);

  // Queues a call of this object's member to run on its thread after the next tick.
  void PerformSelector(SEL_CallFuncN method, void* argument);
  void PerformSelector(SEL_CallFunc method);

  int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  // Whether the thread has left its loop and will not delete the object itself.
  bool HasExited() const { return m_bThreadExit.load(std::memory_order_acquire); }
  // The id of the object's thread.
  std::thread::id ThreadId() const { return m_thread.get_id(); }

 protected:
  // threadName: the platform name of the thread (cut to 15 characters).
  explicit CThreadBase(const char* threadName = "CThreadBase");
  // Reached through Destroy only: by then the thread has left its loop (or never started), or
  // it is the thread itself deleting its object. Joins the thread unless it runs on it.
  ~CThreadBase() override;

 private:
  static void ThreadMain(CThreadBase* self);
  void onThreadProc();
  void runSelectors();
  // Waits for Start (or for Destroy of a never-started object).
  void WaitForStart();
  // Asks for one OnThreadResume and ends a pause.
  void RequestResume();
  // Clears the run request and wakes the thread wherever it waits.
  void RequestStop();
  bool IsOnOwnThread() const;

  CLockedFlag m_bThreadRun;
  std::atomic<bool> m_bThreadExit{false};
  CThreadSignal m_startSignal;
  CThreadSignal m_pauseSignal;
  CLockedFlag m_pause;
  CLockedFlag m_resumePending;
  std::atomic<int32_t> m_state{kStarting};

  // The handshake of the thread's end: the thread, leaving its loop, either deletes the object
  // (self-delete set) or marks it exited; Destroy decides under the same lock.
  std::mutex m_lifeLock;
  std::condition_variable m_lifeChanged;
  std::atomic<bool> m_selfDelete{false};
  std::atomic<bool> m_abandoned{false};  // Destroy came first: leave without waiting for Start

  CCriticalSection m_queueLock;
  std::deque<CSelector> m_selectors;

  // Last: the thread starts once every other member exists.
  std::thread m_thread;
};

}  // namespace VBase
