#include "base/system/operation/OperationQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/ReleaseCallback.h"
#include "base/configure/SettingsProvider.h"
#include "base/storage/log/Log.h"
#include "base/system/operation/OperationQueueImp.h"

namespace VBase {
namespace {

// The manager's pause per pass and the step of its growth counter, in milliseconds.
std::atomic<int32_t> _intervalPerLoop{1};
std::atomic<int32_t> g_operationMode{0};

// A worker beyond the minimum ends after this many empty polls in a row.
constexpr int kSurplusEmptyPolls = 1000;
// Growth passes worth this many milliseconds with work ready and no idle worker add one.
constexpr int kGrowthThreshold = 1000;
// A waiting worker or manager re-checks its state this often, so that no wait is without limit.
constexpr uint32_t kWaitSliceMilliseconds = 1000;

std::mutex& SingletonLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
std::atomic<OperationQueueImp*> g_instance{nullptr};
// Every released queue, kept for good (never freed, under the singleton lock): callers may
// still hold one, and a stopped queue only refuses.
std::vector<OperationQueueImp*>* g_released = nullptr;

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

}  // namespace

OperationQueue* OperationQueue::GetInstance() {
  if (g_operationMode.load(std::memory_order_acquire) == 0) {
    int mode = SettingsProvider::GetInstance()->GetInt("OperationMode", 1);
    g_operationMode.store(mode, std::memory_order_release);
    VLOG_INFO("Operation mode is %d", mode);
  }
  OperationQueueImp* queue = g_instance.load(std::memory_order_acquire);
  if (queue != nullptr) return queue;
  std::lock_guard<std::mutex> lock(SingletonLock());
  queue = g_instance.load(std::memory_order_acquire);
  if (queue == nullptr) {
    queue = new OperationQueueImp();
    g_instance.store(queue, std::memory_order_release);
  }
  return queue;
}

OperationQueueImp::OperationQueueImp()
    : m_condition(&m_lock, false), m_workersEnded(&m_lock, false) {
  VLOG_EVENT("OperationQueueImp66(%p)", static_cast<void*>(this));
  RegisterReleaseCallback(&OperationQueueImp::ReleaseInstance);
  SettingsProvider* settings = SettingsProvider::GetInstance();
  m_stretch = settings->GetBool("OperationQueueStretch", true);
  m_maxThreads = settings->GetInt("OperationQueueMaxThreadNum", 6);
  m_minThreads = settings->GetInt("OperationQueueMinThreadNum", 3);
  _intervalPerLoop.store(settings->GetInt("OperationIntervalPerLoop", 1),
                         std::memory_order_release);
  VLOG_INFO("check _intervalPerLoop %d", _intervalPerLoop.load(std::memory_order_acquire));
  createThreadList();
}

OperationQueueImp::~OperationQueueImp() { DeleteQueuedOperations(); }

void OperationQueueImp::DeleteQueuedOperations() {
  VLOG_EVENT("~OperationQueueImp(%p)", static_cast<void*>(this));
  std::vector<Operation*> doomed;
  {
    CScopedLock lock(&m_lock);
    doomed.assign(m_waiting.begin(), m_waiting.end());
    doomed.insert(doomed.end(), m_ready.begin(), m_ready.end());
    m_waiting.clear();
    m_ready.clear();
  }
  // Object operations cancelled with deleteTarget delete their targets here.
  for (Operation* operation : doomed) delete operation;
}

void OperationQueueImp::ReleaseInstance() {
  VLOG_INFO("OperationQueueImp::ReleaseInstance");
  std::lock_guard<std::mutex> singleton(SingletonLock());
  OperationQueueImp* queue = g_instance.load(std::memory_order_acquire);
  if (queue == nullptr) return;
  {
    // Under the queue's lock: a worker checks _running under it right before it waits, so the
    // wakes below cannot fall between its check and its sleep.
    CScopedLock lock(&queue->m_lock);
    queue->_running = false;
    for (int32_t i = 0; i < queue->m_workerCount; ++i) queue->m_condition.Signal();
  }
  g_instance.store(nullptr, std::memory_order_release);
  if (g_released == nullptr) g_released = new std::vector<OperationQueueImp*>();
  g_released->push_back(queue);
}

void OperationQueueImp::AddOperation(OperationFunction function, void* argument, bool repeat) {
  {
    CScopedLock lock(&m_lock);
    if (_running) {
      m_waiting.push_back(new StaticOperation(function, argument, repeat));
      return;
    }
  }
  VLOG_INFO("AddOperation _running has been false");
}

void OperationQueueImp::AddOperation(OperationTargetBase* target, OperationMethod method,
                                     void* argument, bool repeat) {
  // Constructed only while running: a refused request leaves the target's live operation alone.
  {
    CScopedLock lock(&m_lock);
    if (_running) {
      m_waiting.push_back(new ObjectOperation(target, method, argument, repeat));
      return;
    }
  }
  VLOG_INFO("AddOperation _running has been false");
}

void OperationQueueImp::AddOperation(Operation* operation) {
  if (operation == nullptr) return;
  // The copy is made only while running: a copy thrown away at once would, as an object
  // operation cancelled with deleteTarget, delete the original's target.
  {
    CScopedLock lock(&m_lock);
    if (_running) {
      m_waiting.push_back(operation->Duplicate());
      return;
    }
  }
  VLOG_INFO("AddOperation _running has been false");
}

void OperationQueueImp::RemoveOperation(int64_t sequenceId) {
  Operation* fromReady = nullptr;
  Operation* fromWaiting = nullptr;
  {
    CScopedLock lock(&m_lock);
    auto matches = [sequenceId](Operation* op) { return op->GetSequenceId() == sequenceId; };
    auto ready = std::find_if(m_ready.begin(), m_ready.end(), matches);
    if (ready != m_ready.end()) {
      fromReady = *ready;
      m_ready.erase(ready);
    }
    auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(), matches);
    if (waiting != m_waiting.end()) {
      fromWaiting = *waiting;
      m_waiting.erase(waiting);
    }
  }
  delete fromReady;
  delete fromWaiting;
}

void OperationQueueImp::createThreadList() {
  CScopedLock lock(&m_lock);
  _running = true;
  for (int32_t i = 0; i < m_minThreads; ++i) createThread();
  // The manager ends the queue's teardown on its own, so it is the one thread of the pool
  // that is not joined.
  std::thread manager(&OperationQueueImp::onThreadManageProc, this);
  pthread_setname_np(manager.native_handle(), "OpQueue.Manager");
  VLOG_DEBUG("CreateThread onThreadManageProc:%p",
             reinterpret_cast<void*>(manager.native_handle()));
  manager.detach();
}

void OperationQueueImp::createThread() {
  if (m_workerCount >= m_maxThreads) {
    VLOG_DEBUG("thread num is max");
    return;
  }
  m_workers.emplace_back(&OperationQueueImp::onThreadProc, this);
  pthread_setname_np(m_workers.back().native_handle(), "OpQueue.Worker");
  ++m_workerCount;
  VLOG_DEBUG("CreateThread onThreadProc:%p",
             reinterpret_cast<void*>(m_workers.back().native_handle()));
}

void OperationQueueImp::onThreadProc(OperationQueueImp* queue) { queue->WorkerLoop(); }

void OperationQueueImp::onThreadManageProc(OperationQueueImp* queue) { queue->ManagerLoop(); }

void OperationQueueImp::WorkerLoop() {
  SleepMilliseconds(100);
  int emptyPolls = 0;
  for (;;) {
    Operation* operation = nullptr;
    {
      CScopedLock lock(&m_lock);
      if (!_running) {
        VLOG_DEBUG("Destroy Thread");
        --m_workerCount;
        m_endedWorkers.push_back(std::this_thread::get_id());
        m_workersEnded.Signal();
        return;
      }
      if (!m_ready.empty()) {
        operation = m_ready.front();
        m_ready.pop_front();
      } else {
        ++m_idleCount;
        if (m_workerCount > m_minThreads) {
          // A surplus worker polls, and ends after a long idle spell.
          if (emptyPolls > kSurplusEmptyPolls) {
            emptyPolls = 0;
            VLOG_INFO("Destroy thread");
            --m_workerCount;
            --m_idleCount;
            m_endedWorkers.push_back(std::this_thread::get_id());
            m_workersEnded.Signal();
            return;
          }
          ++emptyPolls;
          // The 1 ms pause between polls, cut short by new work or the release.
          m_condition.Wait(1);
          --m_idleCount;
          continue;
        }
        emptyPolls = 0;
        if (_running && m_ready.empty()) m_condition.Wait(kWaitSliceMilliseconds);
        --m_idleCount;
      }
    }
    if (operation == nullptr) {
      SleepMilliseconds(1);
      continue;
    }
    operation->Run();
    bool keep;
    {
      CScopedLock lock(&m_lock);
      keep = operation->IsRepeat() && _running;
      if (keep) m_waiting.push_back(operation);
    }
    // A discarded object operation cancelled with deleteTarget deletes its target.
    if (!keep) delete operation;
    SleepMilliseconds(1);
  }
}

void OperationQueueImp::JoinEndedWorkers() {
  std::vector<std::thread> ended;
  {
    CScopedLock lock(&m_lock);
    for (std::thread::id id : m_endedWorkers) {
      for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if (it->get_id() == id) {
          ended.push_back(std::move(*it));
          m_workers.erase(it);
          break;
        }
      }
    }
    m_endedWorkers.clear();
  }
  for (std::thread& thread : ended) thread.join();
}

void OperationQueueImp::ManagerLoop() {
  SleepMilliseconds(100);
  int growth = 0;
  for (;;) {
    {
      CScopedLock lock(&m_lock);
      if (!_running) break;
      int64_t now = Operation::NowMilliseconds();
      int32_t moved = 0;
      auto stillWaiting = m_waiting.begin();
      for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if ((*it)->GetDueTime() <= now) {
          m_ready.push_back(*it);
          ++moved;
        } else {
          *stillWaiting++ = *it;
        }
      }
      m_waiting.erase(stillWaiting, m_waiting.end());
      if (!m_ready.empty()) {
        if (m_stretch && m_idleCount == 0) {
          growth += _intervalPerLoop.load(std::memory_order_relaxed);
          if (growth > kGrowthThreshold) {
            growth = 0;
            createThread();
          }
        } else {
          growth = 0;
        }
        if (moved == 0) moved = static_cast<int32_t>(m_ready.size());
      }
      int32_t wakes = std::min(moved, m_idleCount);
      for (int32_t i = 0; i < wakes; ++i) m_condition.Signal();
    }
    JoinEndedWorkers();
    SleepMilliseconds(_intervalPerLoop.load(std::memory_order_relaxed));
  }
  {
    CScopedLock lock(&m_lock);
    while (m_workerCount > 0) m_workersEnded.Wait(kWaitSliceMilliseconds);
  }
  JoinEndedWorkers();
  VLOG_EVENT("onThreadManageProc threads have been destroyed, starting delete queue");
  // The queue object stays: callers that still hold it find it stopped. Only what it owns goes.
  DeleteQueuedOperations();
}

}  // namespace VBase
