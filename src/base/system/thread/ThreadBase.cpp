#include "base/system/thread/ThreadBase.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstring>

#include "base/storage/log/Log.h"

namespace VBase {
namespace {

// A waiting thread re-checks its state this often, so that no wait is without a limit.
constexpr uint32_t kWaitSliceMilliseconds = 1000;
// How long a synchronous Destroy waits for the loop to end before handing the deletion to the
// thread.
constexpr std::chrono::seconds kSyncDestroyWait{30};

void NameThread(std::thread& thread, const char* name) {
  // Linux keeps 15 characters and the terminator.
  char shortName[16];
  std::strncpy(shortName, name != nullptr ? name : "CThreadBase", sizeof(shortName) - 1);
  shortName[sizeof(shortName) - 1] = '\0';
  pthread_setname_np(thread.native_handle(), shortName);
}

}  // namespace

CThreadBase::CThreadBase(const char* threadName) : CTargetBase(false) {
  m_thread = std::thread(&CThreadBase::ThreadMain, this);
  NameThread(m_thread, threadName);
}

CThreadBase::~CThreadBase() {
  if (IsOnOwnThread()) {
    // The thread deletes its own object and ends right after.
    m_thread.detach();
  } else if (m_thread.joinable()) {
    // Exited (the join is immediate), or a synchronous Destroy whose wait ran out found it
    // never started: it leaves its start wait now.
    m_abandoned.store(true, std::memory_order_release);
    RequestStop();
    m_thread.join();
  }
}

void CThreadBase::ThreadMain(CThreadBase* self) { self->onThreadProc(); }

bool CThreadBase::IsOnOwnThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

void CThreadBase::Start() {
  VLOG_INFO("Thread: CThreadBase: Start:%p", static_cast<void*>(this));
  // Start's resume request goes before the run flag, so that a thread that sees the flag at
  // once still calls OnThreadResume on its first pass, and only once.
  VLOG_INFO("CThreadBase::Resume");
  RequestResume();
  m_bThreadRun.Set(true);
  m_startSignal.Signal();
  sched_yield();
}

void CThreadBase::RequestResume() {
  m_resumePending.Set(true);
  m_pause.Set(false);
  m_startSignal.Signal();
  m_pauseSignal.Signal();
}

void CThreadBase::RequestStop() {
  m_bThreadRun.Set(false);
  m_pause.Set(false);
  m_startSignal.Signal();
  m_pauseSignal.Signal();
}

bool CThreadBase::Stop() {
  if (!m_bThreadRun.Get()) return false;
  RequestStop();
  return m_bThreadExit.load(std::memory_order_acquire);
}

void CThreadBase::Pause() {
  if (m_bThreadRun.Get() && !m_selfDelete.load(std::memory_order_acquire)) {
    m_pause.Set(true);
    m_resumePending.Set(true);
  }
}

void CThreadBase::Resume(bool yield) {
  VLOG_INFO("CThreadBase::Resume");
  if (m_bThreadRun.Get() && !m_selfDelete.load(std::memory_order_acquire)) {
    RequestResume();
    if (yield) sched_yield();
  } else {
    VLOG_ERROR("Thread is not running..");
  }
}

bool CThreadBase::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return true;
}

void CThreadBase::PerformSelector(SEL_CallFuncN method, void* argument) {
  CSelector selector;
  selector.target = this;
  selector.callFuncN = method;
  selector.arg1 = argument;
  CScopedLock lock(&m_queueLock);
  m_selectors.push_back(selector);
}

void CThreadBase::PerformSelector(SEL_CallFunc method) {
  CSelector selector;
  selector.target = this;
  selector.callFunc = method;
  CScopedLock lock(&m_queueLock);
  m_selectors.push_back(selector);
}

void CThreadBase::runSelectors() {
  // No limit per drain: records queued by a performed record run in the same drain.
  for (;;) {
    CSelector selector;
    {
      CScopedLock lock(&m_queueLock);
      if (m_selectors.empty()) return;
      selector = m_selectors.front();
      m_selectors.pop_front();
    }
    VLOG_INFO("runSelectors has selector");
    selector.Perform();
  }
}

void CThreadBase::WaitForStart() {
  for (;;) {
    uint64_t seen = m_startSignal.Generation();
    if (m_bThreadRun.Get() || m_abandoned.load(std::memory_order_acquire)) return;
    m_startSignal.WaitPast(seen, kWaitSliceMilliseconds);
  }
}

void CThreadBase::onThreadProc() {
  VLOG_INFO("Thread: CThreadBase: OnThreadProc, %p", static_cast<void*>(this));
  m_state.store(kStarting, std::memory_order_release);
  if (!m_bThreadRun.Get()) {
    VLOG_INFO("Thread: CThreadBase: OnThreadProc m_bThreadRun is false");
    VLOG_INFO("Thread: CThreadBase: OnThreadProc before start wait");
    WaitForStart();
    VLOG_INFO("Thread: CThreadBase: OnThreadProc after start");
  }
  if (m_bThreadRun.Get()) {
    m_state.store(kRunning, std::memory_order_release);
    OnThreadStart();
    VLOG_INFO("Thread: CThreadBase: OnThreadProc before Running");
  } else {
    VLOG_EVENT("Thread: CThreadBase: OnThreadProc not run while starting..");
  }

  while (m_bThreadRun.Get()) {
    if (m_pause.Get()) {
      m_state.store(kPaused, std::memory_order_release);
      OnThreadPause();
      VLOG_INFO("Thread: CThreadBase: OnThreadProc before pause wait");
      // The generation noted before the flag is read again: a Resume or Stop after this point
      // moves it on, one before it has already cleared the flag.
      uint64_t seen = m_pauseSignal.Generation();
      if (m_pause.Get()) {
        while (!m_pauseSignal.WaitPast(seen, kWaitSliceMilliseconds)) {
        }
      }
      VLOG_INFO("Thread: CThreadBase: OnThreadProc after  pause wait");
      m_resumePending.Set(false);
      if (!m_bThreadRun.Get()) break;
      OnThreadResume();
    } else if (m_resumePending.Get()) {
      m_resumePending.Set(false);
      OnThreadResume();
    }
    m_state.store(kRunning, std::memory_order_release);
    if (!m_bThreadRun.Get()) {
      VLOG_INFO("Thread: CThreadBase: OnThreadProc ThRun");
      break;
    }
    if (m_pause.Get()) {
      VLOG_INFO("Thread: CThreadBase: OnThreadProc Pause");
      continue;
    }
    OnThreadProc();
    runSelectors();
  }

  m_state.store(kExiting, std::memory_order_release);
  OnThreadExit();
  VLOG_EVENT("Thread: CThreadBase: OnThreadProc(%p) final Exit...", static_cast<void*>(this));

  bool deleteSelf;
  {
    std::lock_guard<std::mutex> lock(m_lifeLock);
    deleteSelf = m_selfDelete.load(std::memory_order_acquire);
    if (!deleteSelf) {
      m_bThreadExit.store(true, std::memory_order_release);
      m_lifeChanged.notify_all();
    }
  }
  // Past the lock the object belongs to whoever the handshake chose; this thread touches it
  // again only to delete it.
  if (deleteSelf) delete this;
}

void CThreadBase::Destroy(CThreadBase*& thread, bool async) {
  CThreadBase* object = thread;
  VLOG_EVENT("CThreadBase::Destroy begin:%p", static_cast<void*>(object));
  if (object != nullptr) {
    // A synchronous destroy from the object's own thread would wait for itself.
    if (!async && object->IsOnOwnThread()) async = true;
    std::unique_lock<std::mutex> lock(object->m_lifeLock);
    if (!async) {
      object->m_abandoned.store(true, std::memory_order_release);
      object->RequestStop();
      object->m_lifeChanged.wait_for(lock, kSyncDestroyWait, [object] {
        return object->m_bThreadExit.load(std::memory_order_acquire);
      });
    } else {
      VLOG_INFO("CThreadBase::Destroy m_bThreadExit:%d",
                object->m_bThreadExit.load(std::memory_order_acquire) ? 1 : 0);
    }
    if (object->m_bThreadExit.load(std::memory_order_acquire)) {
      lock.unlock();
      delete object;
    } else {
      if (!async)
        VLOG_ERROR("CThreadBase::Destroy gave up waiting for %p", static_cast<void*>(object));
      // Still under the lock: the thread cannot reach its end before the request is complete,
      // and after the lock is left the object is no longer touched here.
      object->m_selfDelete.store(true, std::memory_order_release);
      object->m_abandoned.store(true, std::memory_order_release);
      object->RequestStop();
    }
  }
  thread = nullptr;
  VLOG_EVENT("CThreadBase::Destroy end");
}

}  // namespace VBase
