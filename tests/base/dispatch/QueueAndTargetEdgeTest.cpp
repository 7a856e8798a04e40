// Second-look cases: a copy handed to a stopped operation queue, and a target that switches
// its own selector queue off from one of its records.
#include <gtest/gtest.h>

#include "DispatchTestSupport.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/operation/Operation.h"
#include "base/system/operation/OperationQueue.h"
#include "base/system/operation/OperationQueueImp.h"

using dispatch_test::Counter;
using dispatch_test::CountThreadsNamed;
using dispatch_test::kGenerous;
using dispatch_test::PollUntil;
using VBase::ObjectOperation;
using VBase::Operation;
using VBase::OperationQueue;
using VBase::OperationQueueImp;
using VBase::OperationTargetBase;

namespace {

class CountedTarget : public OperationTargetBase {
 public:
  explicit CountedTarget(Counter* deleted) : m_deleted(deleted) {}
  ~CountedTarget() override { m_deleted->Add(); }

 private:
  Counter* m_deleted;
};

// Run on a worker of the queue, so that the stopped queue stays alive (its manager waits for
// this worker) while the copy is offered to it.
struct StoppedQueueProbe {
  OperationQueueImp* queue = nullptr;
  ObjectOperation* original = nullptr;
  Counter* deleted = nullptr;
  int deletedAfterAdd = -1;
  bool targetRunningAfterAdd = false;
  Counter done;

  static void Run(Operation* operation, void* argument) {
    StoppedQueueProbe* probe = static_cast<StoppedQueueProbe*>(argument);
    operation->Cancel();
    OperationQueueImp::ReleaseInstance();
    probe->queue->AddOperation(probe->original);
    probe->deletedAfterAdd = probe->deleted->Get();
    // Read only while the target is known to be alive.
    if (probe->deletedAfterAdd == 0) {
      probe->targetRunningAfterAdd = probe->original->GetTarget()->IsOperationRunning();
    }
    probe->done.Add();
  }
};

// A stopped queue creates nothing for a request: a copy made only to be thrown away would,
// when its original asked for its target to go with it, delete a target that is still in use
// (and clear the running flag of the original's target).
TEST(OperationQueueReviewTest, AStoppedQueueMakesNoCopyOfAnOfferedOperation) {
  ASSERT_TRUE(PollUntil([] { return CountThreadsNamed("OpQueue.Worker") == 0; }, kGenerous));
  Counter deleted;
  auto* target = new CountedTarget(&deleted);
  ObjectOperation original(target, nullptr, nullptr, true);
  original.Run();  // marks the target as run by its operation
  original.Cancel(true);

  StoppedQueueProbe probe;
  probe.queue = static_cast<OperationQueueImp*>(OperationQueue::GetInstance());
  probe.original = &original;
  probe.deleted = &deleted;
  probe.queue->AddOperation(&StoppedQueueProbe::Run, &probe, false);
  ASSERT_TRUE(probe.done.WaitAtLeast(1, kGenerous));

  EXPECT_EQ(0, probe.deletedAfterAdd) << "the stopped queue deleted the original's target";
  EXPECT_TRUE(probe.targetRunningAfterAdd);
  if (deleted.Get() != 0) original.ClearTarget();  // already gone: not a second time
  EXPECT_TRUE(PollUntil(
      [] {
        return CountThreadsNamed("OpQueue.Worker") == 0 &&
               CountThreadsNamed("OpQueue.Manager") == 0;
      },
      kGenerous));
}

// A target with its own queue that turns manual update off from its first record.
class SelfDisabling : public VBase::CTargetBase {
 public:
  SelfDisabling() : CTargetBase(true) {}
  void Record(void*) {
    if (++performed == 1) EnableManualUpdate(false);
  }
  int performed = 0;
};

// Switching the own queue off drops the records still in it unperformed, also when the switch
// happens inside the pump that runs the queue.
TEST(TargetBaseReviewTest, OwnQueueSwitchedOffByItsRecordDropsTheRest) {
  SelfDisabling target;
  for (int i = 0; i < 3; ++i)
    VBase::PerformSelectorOnUIThread(&target, &SelfDisabling::Record, nullptr);
  target.UpdateSelectors();
  EXPECT_EQ(1, target.performed);
  EXPECT_FALSE(target.HasOwnSelectorQueue());
  target.UpdateSelectors();
  EXPECT_EQ(1, target.performed);
}

}  // namespace
