#pragma once

#include "base/system/operation/Operation.h"
#include "platform/VornaExport.h"

namespace VBase {

// The process-wide worker pool for repeating background work: a manager thread moves the
// operations that have fallen due to the ready list and wakes idle workers; a worker runs one
// and, while it repeats, hands it back to wait for its next due time. The pool keeps between
// "OperationQueueMinThreadNum" (3) and "OperationQueueMaxThreadNum" (6) workers.
class VORNA_API OperationQueue {
 public:
  // The queue, created on first use (and again after a release).
  static OperationQueue* GetInstance();

  // Queues a plain function (a StaticOperation); dropped with a log line once the queue stops.
  virtual void AddOperation(OperationFunction function, void* argument, bool repeat) = 0;
  // Queues a member of the target (an ObjectOperation, which becomes the target's live one).
  virtual void AddOperation(OperationTargetBase* target, OperationMethod method, void* argument,
                            bool repeat) = 0;

 protected:
  OperationQueue() = default;
  virtual ~OperationQueue() = default;
};

}  // namespace VBase
