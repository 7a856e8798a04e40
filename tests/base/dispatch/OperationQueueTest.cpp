// The operation queue: its threads as the kernel lists them (workers and manager at start,
// growth under load, shrink, none after release), running, repeating, sleeping and cancelling
// operations, and the settings that size the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DispatchTestSupport.h"
#include "base/configure/SettingsProvider.h"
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

int Workers() { return CountThreadsNamed("OpQueue.Worker"); }
int Managers() { return CountThreadsNamed("OpQueue.Manager"); }

// Settings for the pool, read when a queue is created.
class PoolSettings : public VBase::ISettingsProvider {
 public:
  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;
  int GetInt(const char* key, int defaultValue) override {
    auto it = ints.find(key);
    return it == ints.end() ? defaultValue : it->second;
  }
  int64_t GetLong(const char*, int64_t defaultValue) override { return defaultValue; }
  double GetDouble(const char*, double defaultValue) override { return defaultValue; }
  bool GetBool(const char* key, bool defaultValue) override {
    auto it = bools.find(key);
    return it == bools.end() ? defaultValue : it->second;
  }
  bool GetString(const char*, char*, int*, const char*) override { return false; }
};

bool NoPoolThreads() {
  return PollUntil([] { return Workers() == 0 && Managers() == 0; }, kGenerous);
}

// Declared after the objects that a test's operations use: its destructor runs first, ending
// the queue and its threads before those objects go.
struct QueueGuard {
  ~QueueGuard() {
    OperationQueueImp::ReleaseInstance();
    EXPECT_TRUE(NoPoolThreads()) << "threads left after release";
  }
};

// Every test starts and ends without a queue and without its threads.
class OperationQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(NoPoolThreads()); }
  void TearDown() override {
    OperationQueueImp::ReleaseInstance();
    EXPECT_TRUE(NoPoolThreads()) << "threads left after release";
    VBase::SettingsProvider::GetInstance()->SetProvider(nullptr);
  }
};

// A static operation's argument: counts runs and how many run at once.
struct RunLog {
  Counter runs;
  std::atomic<int> concurrent{0};
  std::atomic<int> maxConcurrent{0};
  std::atomic<bool> stop{false};
  std::atomic<int> sleepMs{-1};  // >= 0: Sleep that long after each run
  std::atomic<int> busyMs{0};    // how long a run takes
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> at;

  static void Run(Operation* operation, void* argument) {
    RunLog* log = static_cast<RunLog*>(argument);
    int now = ++log->concurrent;
    int seen = log->maxConcurrent.load();
    while (now > seen && !log->maxConcurrent.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->at.push_back(std::chrono::steady_clock::now());
    }
    if (log->busyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(log->busyMs));
    --log->concurrent;
    if (log->stop) operation->Cancel();
    if (log->sleepMs >= 0) operation->Sleep(log->sleepMs);
    log->runs.Add();
  }
};

TEST_F(OperationQueueTest, StartsThreeWorkersAndAManagerAndReleaseEndsThemAll) {
  OperationQueue* queue = OperationQueue::GetInstance();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(OperationQueue::GetInstance(), queue);
  EXPECT_TRUE(PollUntil([] { return Workers() == 3 && Managers() == 1; }, kGenerous))
      << Workers() << " workers, " << Managers() << " managers";
  // Released at once, while the workers are still in their start-up pause and not yet waiting:
  // the wakes must not be lost.
  OperationQueueImp::ReleaseInstance();
  EXPECT_TRUE(NoPoolThreads());
  // A later use starts a new queue.
  OperationQueue::GetInstance();
  EXPECT_TRUE(PollUntil([] { return Workers() == 3 && Managers() == 1; }, kGenerous));
}

TEST_F(OperationQueueTest, GrowsToSixUnderLoadAndShrinksBackToThree) {
  RunLog load;
  QueueGuard guard;
  OperationQueue* queue = OperationQueue::GetInstance();
  load.busyMs = 20;
  for (int i = 0; i < 12; ++i) queue->AddOperation(&RunLog::Run, &load, true);
  int most = 0;
  bool grew = PollUntil(
      [&] {
        most = std::max(most, Workers());
        return most >= 6;
      },
      std::chrono::milliseconds(20000));
  EXPECT_TRUE(grew) << "only " << most << " workers";
  // It never goes beyond the maximum, however long the load lasts.
  PollUntil(
      [&] {
        most = std::max(most, Workers());
        return false;
      },
      std::chrono::milliseconds(1500));
  EXPECT_EQ(most, 6);

  load.stop = true;  // every operation cancels itself on its next run
  ASSERT_TRUE(PollUntil([] { return Workers() == 3; }, std::chrono::milliseconds(20000)))
      << Workers() << " workers after the load";
  EXPECT_EQ(Managers(), 1);
}

TEST_F(OperationQueueTest, RunsOnceRepeatsAndFollowsSleep) {
  RunLog once;
  RunLog paced;
  QueueGuard guard;
  OperationQueue* queue = OperationQueue::GetInstance();
  queue->AddOperation(&RunLog::Run, &once, false);
  ASSERT_TRUE(once.runs.WaitAtLeast(1, kGenerous));
  EXPECT_FALSE(once.runs.WaitChange(1, std::chrono::milliseconds(200)));

  paced.sleepMs = 30;
  queue->AddOperation(&RunLog::Run, &paced, true);
  ASSERT_TRUE(paced.runs.WaitAtLeast(5, kGenerous));
  paced.stop = true;
  std::lock_guard<std::mutex> lock(paced.mutex);
  for (size_t i = 1; i < 5; ++i) {
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(paced.at[i] - paced.at[i - 1]);
    EXPECT_GE(gap.count(), 29) << "run " << i << " came before its due time";
  }
}

TEST_F(OperationQueueTest, ARepeatingOperationNeverRunsTwiceAtOnce) {
  RunLog log;
  QueueGuard guard;
  OperationQueue* queue = OperationQueue::GetInstance();
  log.busyMs = 2;
  queue->AddOperation(&RunLog::Run, &log, true);
  ASSERT_TRUE(log.runs.WaitAtLeast(50, kGenerous));
  log.stop = true;
  EXPECT_EQ(log.maxConcurrent.load(), 1);
}

// A target that cancels its own operation, deleting itself, on its third run.
Counter* g_targetDeleted = nullptr;
class SelfEndingTarget : public OperationTargetBase {
 public:
  ~SelfEndingTarget() override { g_targetDeleted->Add(); }
  void Tick(ObjectOperation* operation, void* argument) {
    static_cast<Counter*>(argument)->Add();
    if (++m_runs == 3) {
      operation->Cancel(true);
      operation->Cancel(false);  // cannot take the first request back
    } else {
      Sleep(5);
    }
  }

 private:
  int m_runs = 0;
};

TEST_F(OperationQueueTest, CancelWithDeleteTargetDropsTheOperationAndDeletesTheTarget) {
  Counter deleted;
  Counter runs;
  QueueGuard guard;
  g_targetDeleted = &deleted;
  dispatch_test::DebugLines::Clear();
  auto* target = new SelfEndingTarget();
  OperationQueue::GetInstance()->AddOperation(
      target, static_cast<VBase::OperationMethod>(&SelfEndingTarget::Tick), &runs, true);
  EXPECT_NE(target->GetLiveOperation(), nullptr);
  ASSERT_TRUE(deleted.WaitAtLeast(1, kGenerous));
  EXPECT_EQ(runs.Get(), 3);
  EXPECT_FALSE(runs.WaitChange(3, std::chrono::milliseconds(100)));
  EXPECT_GE(dispatch_test::DebugLines::Count("ObjectOperation::~ObjectOperation():"), 1);
}

// A target that counts its runs through DoOperation (no method given).
class CountingTarget : public OperationTargetBase {
 public:
  explicit CountingTarget(Counter* runs) : m_runs(runs) {}
  void DoOperation(ObjectOperation*, void*) override { m_runs->Add(); }

 private:
  Counter* m_runs;
};

// A target whose operation comes back every 500 ms.
class SlowTarget : public OperationTargetBase {
 public:
  explicit SlowTarget(Counter* runs) : m_runs(runs) {}
  void DoOperation(ObjectOperation* operation, void*) override {
    operation->Sleep(500);
    m_runs->Add();
  }

 private:
  Counter* m_runs;
};

TEST_F(OperationQueueTest, ATargetDestroyedBeforeItsOperationLeavesItHarmless) {
  Counter runs;
  QueueGuard guard;
  auto* target = new SlowTarget(&runs);
  OperationQueue::GetInstance()->AddOperation(target, nullptr, nullptr, true);
  ASSERT_TRUE(runs.WaitAtLeast(1, kGenerous));
  EXPECT_TRUE(target->IsOperationRunning());
  ObjectOperation* live = target->GetLiveOperation();
  ASSERT_NE(live, nullptr);
  // Deleted while its operation waits for its next run: that run finds no target and does
  // nothing (ASan shows any use of the freed target); the operation stays queued.
  delete target;
  int atDelete = runs.Get();
  EXPECT_FALSE(runs.WaitChange(atDelete, std::chrono::milliseconds(1200)));
}

TEST_F(OperationQueueTest, ReleaseDeletesTheOperationsStillQueued) {
  Counter runs;
  CountingTarget target(&runs);
  QueueGuard guard;
  OperationQueue* queue = OperationQueue::GetInstance();
  queue->AddOperation(&target, nullptr, nullptr, true);
  ASSERT_TRUE(runs.WaitAtLeast(1, kGenerous));
  ASSERT_NE(target.GetLiveOperation(), nullptr);
  OperationQueueImp::ReleaseInstance();
  ASSERT_TRUE(NoPoolThreads());
  EXPECT_EQ(target.GetLiveOperation(), nullptr) << "the queued operation was not deleted";
  EXPECT_FALSE(target.IsOperationRunning());
}

TEST_F(OperationQueueTest, PoolSizesComeFromTheSettingsProvider) {
  static PoolSettings settings;  // outlives the test: the provider is removed in TearDown
  settings.ints["OperationQueueMinThreadNum"] = 5;
  settings.ints["OperationQueueMaxThreadNum"] = 2;
  VBase::SettingsProvider::GetInstance()->SetProvider(&settings);
  dispatch_test::DebugLines::Clear();
  OperationQueue::GetInstance();
  EXPECT_TRUE(PollUntil([] { return Workers() == 2 && Managers() == 1; }, kGenerous));
  EXPECT_EQ(dispatch_test::DebugLines::Count("thread num is max"), 3);
}

TEST(OperationTest, SequenceIdsCountEveryConstructionAndCopiesKeepTheirs) {
  VBase::StaticOperation first(&RunLog::Run, nullptr, true);
  VBase::StaticOperation second(&RunLog::Run, nullptr, false);
  EXPECT_EQ(second.GetSequenceId(), first.GetSequenceId() + 1);
  EXPECT_TRUE(first.IsRepeat());
  EXPECT_FALSE(second.IsRepeat());
  EXPECT_EQ(first.GetDueTime(), 0) << "due at once";
  first.Sleep(1000);
  EXPECT_GT(first.GetDueTime(), Operation::NowMilliseconds() + 900);
  Operation* copy = first.Duplicate();
  EXPECT_EQ(copy->GetSequenceId(), first.GetSequenceId());
  EXPECT_EQ(copy->GetDueTime(), first.GetDueTime());
  delete copy;

  Counter runs;
  CountingTarget target(&runs);
  ObjectOperation original(&target, nullptr, nullptr, true);
  EXPECT_EQ(target.GetLiveOperation(), &original);
  Operation* objectCopy = original.Duplicate();
  EXPECT_EQ(target.GetLiveOperation(), &original) << "the copy is not the live operation";
  objectCopy->Run();
  EXPECT_EQ(runs.Get(), 1);
  delete objectCopy;
  EXPECT_EQ(target.GetLiveOperation(), &original);
  target.Cancel(false);
  EXPECT_FALSE(original.IsRepeat());
}

TEST(OperationTest, TheFirstOperationOfTheProcessHasSequenceIdZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VBase::StaticOperation first(&RunLog::Run, nullptr, false);
        std::exit(first.GetSequenceId() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
