#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <thread>
#include <vector>

#include "base/system/Condition.h"
#include "base/system/CriticalSection.h"
#include "base/system/operation/OperationQueue.h"

namespace VBase {

class OperationQueueImp : public OperationQueue {
 public:
  // Stops the current queue, if any: it accepts nothing more, every worker is woken and ends
  // after its current operation, and the manager thread then joins the workers and deletes the
  // operations still in it. Returns at once; a later GetInstance starts a new queue.
  //
  // The small queue object itself is never freed: a caller may still hold it (the connectors
  // keep the pointer they got), and a stopped queue refuses every later AddOperation with its
  // log line.
  static void ReleaseInstance();

  void AddOperation(OperationFunction function, void* argument, bool repeat) override;
  void AddOperation(OperationTargetBase* target, OperationMethod method, void* argument,
                    bool repeat) override;
  // Queues a copy of the operation (its Duplicate); a stopped queue makes no copy.
  void AddOperation(Operation* operation);
  // Takes the first operation with the id out of the ready list and the first out of the
  // waiting list, and frees them (the worker running one keeps it).
  void RemoveOperation(int64_t sequenceId);

 private:
  friend class OperationQueue;

  OperationQueueImp();
  // Never called (see ReleaseInstance); the manager's teardown frees what the queue owns.
  ~OperationQueueImp() override;
  // The end of the manager thread: deletes the operations left in both lists.
  void DeleteQueuedOperations();

  void createThreadList();
  // The caller holds the lock.
  void createThread();
  static void onThreadProc(OperationQueueImp* queue);
  static void onThreadManageProc(OperationQueueImp* queue);
  void WorkerLoop();
  void ManagerLoop();
  // Joins the workers that have ended; the caller does not hold the lock.
  void JoinEndedWorkers();

  std::deque<Operation*> m_ready;
  std::vector<Operation*> m_waiting;
  CCriticalSection m_lock;
  CCondition m_condition;     // idle workers wait on it
  CCondition m_workersEnded;  // the manager's teardown waits on it
  int32_t m_idleCount = 0;
  int32_t m_maxThreads = 6;
  int32_t m_minThreads = 3;
  int32_t m_workerCount = 0;
  bool _running = true;
  bool m_stretch = true;

  std::list<std::thread> m_workers;
  std::vector<std::thread::id> m_endedWorkers;
};

}  // namespace VBase
