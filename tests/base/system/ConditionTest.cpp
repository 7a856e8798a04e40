// Timed and untimed waits of the condition, woken by Signal, with the section held once or
// several times by the waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/system/Condition.h"
#include "base/system/CriticalSection.h"
#include "base/system/LockProbe.h"

using VBase::CCondition;
using VBase::CCriticalSection;
using VBase::CScopedLock;
using VBaseTest::kMustHappen;
using VBaseTest::kMustNotHappen;
using VBaseTest::LockProbe;
using Clock = std::chrono::steady_clock;

namespace {

// Signals until the waiter reports that it returned: a signal sent before the waiter sleeps
// is lost, so one signal alone could miss it.
bool SignalUntilDone(CCondition& condition, std::future<void>& done) {
  auto deadline = Clock::now() + kMustHappen;
  while (Clock::now() < deadline) {
    condition.Signal();
    if (done.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) return true;
  }
  return false;
}

}  // namespace

TEST(ConditionTest, SignalWithoutWaiterIsNotRemembered) {
  CCriticalSection section;
  CCondition condition(&section, false);
  condition.Signal();
  auto start = Clock::now();
  condition.Wait(50);
  auto slept = Clock::now() - start;
  EXPECT_GE(slept, std::chrono::milliseconds(45));
  EXPECT_LT(slept, kMustHappen);
}

TEST(ConditionTest, TimedWaitWokenBySignal) {
  CCriticalSection section;
  CCondition condition(&section, false);
  bool ready = false;
  std::future<void> done = std::async(std::launch::async, [&] {
    // The state check happens under the section, so the signal after setting ready cannot
    // slip in between the check and the sleep. The wait enters the section once more.
    CScopedLock lock(&section);
    while (!ready) condition.Wait(60000);
  });
  {
    CScopedLock lock(&section);
    ready = true;
  }
  ASSERT_TRUE(SignalUntilDone(condition, done)) << "the 60 s wait was not woken";
}

TEST(ConditionTest, UntimedWaitReleasesEveryLevelAndRestoresThem) {
  CCriticalSection section;
  CCondition condition(&section, false);
  bool ready = false;
  std::promise<void> woke;
  std::promise<void> probeStarted;
  std::promise<void> firstUnlockDone;
  std::future<void> waiter = std::async(std::launch::async, [&] {
    section.Lock();
    section.Lock();
    while (!ready) condition.Wait();
    woke.set_value();
    section.Unlock();
    firstUnlockDone.set_value();
    probeStarted.get_future().wait();
    section.Unlock();
  });
  // While the waiter sleeps at depth two, another thread can enter the section.
  {
    LockProbe probe(&section);
    ASSERT_TRUE(probe.EnteredWithin(kMustHappen)) << "the wait kept a level of the section";
  }
  {
    CScopedLock lock(&section);
    ready = true;
    condition.Signal();
  }
  ASSERT_EQ(woke.get_future().wait_for(kMustHappen), std::future_status::ready);
  // Back at depth two: one Unlock leaves the section still held.
  firstUnlockDone.get_future().wait();
  LockProbe probe(&section);
  EXPECT_FALSE(probe.EnteredWithin(kMustNotHappen)) << "the wait did not restore both levels";
  probeStarted.set_value();
  EXPECT_TRUE(probe.EnteredWithin(kMustHappen));
  waiter.get();
}

TEST(ConditionTest, TimedWaitWhileHeldTwiceReleasesTheSection) {
  CCriticalSection section;
  CCondition condition(&section, false);
  std::atomic<bool> stop{false};
  std::future<void> waiter = std::async(std::launch::async, [&] {
    CScopedLock outer(&section);
    CScopedLock inner(&section);
    while (!stop.load()) condition.Wait(60000);
  });
  {
    LockProbe probe(&section);
    EXPECT_TRUE(probe.EnteredWithin(kMustHappen));
  }
  stop = true;
  ASSERT_TRUE(SignalUntilDone(condition, waiter));
}

TEST(ConditionTest, UntimedWaitTakingTheLockItself) {
  CCriticalSection section;
  CCondition condition(&section, true);
  std::future<void> waiter = std::async(std::launch::async, [&] { condition.Wait(); });
  ASSERT_TRUE(SignalUntilDone(condition, waiter));
  // The wait left the section it entered.
  LockProbe probe(&section);
  EXPECT_TRUE(probe.EnteredWithin(kMustHappen));
}

TEST(ConditionTest, SignalWakesOneWaiter) {
  CCriticalSection section;
  CCondition condition(&section, false);
  int sleeping = 0;
  std::promise<void> bothAsleep;
  std::mutex wokenMutex;
  std::condition_variable wokenChanged;
  int woken = 0;
  auto wokenReaches = [&](int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(wokenMutex);
    return wokenChanged.wait_for(lock, limit, [&] { return woken >= count; });
  };
  auto wait = [&] {
    CScopedLock lock(&section);
    if (++sleeping == 2) bothAsleep.set_value();
    condition.Wait();
    std::lock_guard<std::mutex> guard(wokenMutex);
    ++woken;
    wokenChanged.notify_all();
  };
  std::thread first(wait);
  std::thread second(wait);
  ASSERT_EQ(bothAsleep.get_future().wait_for(kMustHappen), std::future_status::ready);
  // The second sleeper set the promise under the section, so once the section is free both
  // are asleep on the condition.
  { CScopedLock lock(&section); }
  condition.Signal();
  EXPECT_TRUE(wokenReaches(1, kMustHappen));
  EXPECT_FALSE(wokenReaches(2, kMustNotHappen)) << "one Signal woke both waiters";
  condition.Signal();
  EXPECT_TRUE(wokenReaches(2, kMustHappen));
  // Should an expectation above have failed, still wake both so that the joins return.
  auto deadline = Clock::now() + kMustHappen;
  while (!wokenReaches(2, std::chrono::milliseconds(5)) && Clock::now() < deadline) {
    condition.Signal();
  }
  first.join();
  second.join();
}

TEST(ConditionTest, UnboundConditionReturnsAtOnce) {
  std::future<void> calls = std::async(std::launch::async, [] {
    CCondition condition(nullptr, false);
    condition.Signal();
    condition.Wait();
    condition.Wait(60000);
  });
  EXPECT_EQ(calls.wait_for(kMustHappen), std::future_status::ready);
}

#ifndef NDEBUG
TEST(ConditionDeathTest, UntimedWaitWithoutHoldingTheSectionAsserts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CCriticalSection section;
  CCondition condition(&section, false);
  EXPECT_DEATH(condition.Wait(), "without holding the section");
}
#else
TEST(ConditionTest, UntimedWaitWithoutHoldingTheSectionEntersItForTheWait) {
  CCriticalSection section;
  CCondition condition(&section, false);
  std::future<void> waiter = std::async(std::launch::async, [&] { condition.Wait(); });
  ASSERT_TRUE(SignalUntilDone(condition, waiter));
  LockProbe probe(&section);
  EXPECT_TRUE(probe.EnteredWithin(kMustHappen));
}
#endif
