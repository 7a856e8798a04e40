// The timer service: ids, the 500 ms checks with one-shot, repeating, 0 and "never"
// intervals, and stopping from another thread or from the callback itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "DispatchTestSupport.h"
#include "base/system/thread/Timer.h"

using dispatch_test::Counter;
using dispatch_test::Gate;
using dispatch_test::kGenerous;
using VBase::CTimer;
using Clock = std::chrono::steady_clock;

namespace {

// The fires of one timer: when, with which id, on which thread.
struct Fires {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  std::vector<unsigned int> ids;
  std::vector<std::thread::id> threads;
  Counter count;

  static void Callback(unsigned int id, void* user) {
    Fires* fires = static_cast<Fires*>(user);
    {
      std::lock_guard<std::mutex> lock(fires->mutex);
      fires->at.push_back(Clock::now());
      fires->ids.push_back(id);
      fires->threads.push_back(std::this_thread::get_id());
    }
    fires->count.Add();
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(mutex);
    return at;
  }
};

long long MillisecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(TimerTest, ARepeatingTimerFiresAfterEachIntervalWithinOneCheck) {
  CTimer timer;
  Fires fires;
  Clock::time_point started = Clock::now();
  unsigned int id = timer.StartTimer(1000, true, &Fires::Callback, &fires);
  ASSERT_TRUE(fires.count.WaitAtLeast(3, kGenerous));
  timer.StopTimer(id);
  std::vector<Clock::time_point> at = fires.Times();
  // Due 1000 ms after the start, noticed at the first 500 ms check at or after that; each next
  // due time counts from the check that fired. Upper bounds leave room for a loaded machine.
  long long first = MillisecondsBetween(started, at[0]);
  EXPECT_GE(first, 990);
  EXPECT_LE(first, 2500);
  for (size_t i = 1; i < 3; ++i) {
    long long gap = MillisecondsBetween(at[i - 1], at[i]);
    EXPECT_GE(gap, 990) << "fire " << i;
    EXPECT_LE(gap, 2500) << "fire " << i;
  }
  std::lock_guard<std::mutex> lock(fires.mutex);
  for (unsigned int each : fires.ids) EXPECT_EQ(each, id);
  for (std::thread::id thread : fires.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(TimerTest, OneShotWithIntervalZeroFiresOnceAtTheFirstCheck) {
  CTimer timer;
  Fires fires;
  Clock::time_point started = Clock::now();
  unsigned int id = timer.StartTimer(0, false, &Fires::Callback, &fires);
  ASSERT_TRUE(fires.count.WaitAtLeast(1, kGenerous));
  EXPECT_LE(MillisecondsBetween(started, fires.Times()[0]), 400) << "the first check is at once";
  // Its thread keeps checking: two more checks pass without a second fire.
  EXPECT_FALSE(fires.count.WaitChange(1, std::chrono::milliseconds(1200)));
  timer.StopTimer(id);
}

TEST(TimerTest, RepeatingWithIntervalZeroFiresOnEveryCheck) {
  CTimer timer;
  Fires fires;
  unsigned int id = timer.StartTimer(0, true, &Fires::Callback, &fires);
  ASSERT_TRUE(fires.count.WaitAtLeast(3, kGenerous));
  timer.StopTimer(id);
  std::vector<Clock::time_point> at = fires.Times();
  for (size_t i = 1; i < 3; ++i) {
    long long gap = MillisecondsBetween(at[i - 1], at[i]);
    EXPECT_GE(gap, 490) << "fire " << i;
    EXPECT_LE(gap, 2000) << "fire " << i;
  }
}

TEST(TimerTest, TheNeverIntervalNeverFires) {
  CTimer timer;
  Fires fires;
  timer.StartTimer(CTimer::kNever, true, &Fires::Callback, &fires);
  timer.StartTimer(4294967295ULL, false, &Fires::Callback, &fires);
  EXPECT_FALSE(fires.count.WaitChange(0, std::chrono::milliseconds(1200)));
}

TEST(TimerTest, IdsFollowEachOther) {
  CTimer timer;
  Fires fires;
  unsigned int a = timer.StartTimer(CTimer::kNever, false, &Fires::Callback, &fires);
  unsigned int b = timer.StartTimer(CTimer::kNever, false, &Fires::Callback, &fires);
  EXPECT_EQ(b, a + 1);
  timer.StopTimer(a);
  timer.StopTimer(a);       // already gone
  timer.StopTimer(999999);  // never issued
}

TEST(TimerTest, TheFirstTimerOfTheProcessGetsIdOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so that no earlier test has taken an id.
  EXPECT_EXIT(
      {
        CTimer timer;
        unsigned int id = timer.StartTimer(CTimer::kNever, false, &Fires::Callback, nullptr);
        std::exit(id == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A callback that blocks until released, so that a stop arrives while it runs.
struct Blocking {
  Gate entered;
  Gate release;
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  static void Callback(unsigned int, void* user) {
    Blocking* self = static_cast<Blocking*>(user);
    if (self->calls++ > 0) return;
    self->entered.Open();
    self->release.Wait(kGenerous);
    self->finished = true;
  }
};

TEST(TimerTest, StoppingFromAnotherThreadWaitsForTheRunningCallback) {
  CTimer timer;
  Blocking blocking;
  unsigned int id = timer.StartTimer(0, true, &Blocking::Callback, &blocking);
  ASSERT_TRUE(blocking.entered.Wait(kGenerous));

  Gate stopped;
  std::atomic<bool> finishedWhenStopReturned{false};
  std::thread stopper([&] {
    timer.StopTimer(id);
    finishedWhenStopReturned = blocking.finished.load();
    stopped.Open();
  });
  EXPECT_FALSE(stopped.Wait(std::chrono::milliseconds(200))) << "StopTimer did not wait";
  blocking.release.Open();
  EXPECT_TRUE(stopped.Wait(kGenerous));
  stopper.join();
  EXPECT_TRUE(finishedWhenStopReturned);
  EXPECT_EQ(blocking.calls.load(), 1) << "no callback after StopTimer";
}

// A callback that stops its own timer.
struct SelfStopping {
  CTimer* timer = nullptr;
  std::atomic<unsigned int> id{0};
  Counter calls;
  static void Callback(unsigned int id, void* user) {
    SelfStopping* self = static_cast<SelfStopping*>(user);
    self->timer->StopTimer(id);
    self->calls.Add();  // last, so that the test's wait comes after every use of the timer
  }
};

TEST(TimerTest, ACallbackMayStopItsOwnTimer) {
  int before = dispatch_test::CountThreadsNamed("VBase.Timer");
  CTimer timer;
  SelfStopping self;
  self.timer = &timer;
  self.id = timer.StartTimer(0, true, &SelfStopping::Callback, &self);
  ASSERT_TRUE(self.calls.WaitAtLeast(1, kGenerous));
  EXPECT_FALSE(self.calls.WaitChange(1, std::chrono::milliseconds(1200)));
  EXPECT_TRUE(dispatch_test::PollUntil(
      [&] { return dispatch_test::CountThreadsNamed("VBase.Timer") <= before; }, kGenerous))
      << "the timer's thread did not end";
}

TEST(TimerTest, TheDestructorStopsEveryTimerAndTheirThreadsEnd) {
  int before = dispatch_test::CountThreadsNamed("VBase.Timer");
  Fires fires;
  {
    CTimer timer;
    timer.StartTimer(0, true, &Fires::Callback, &fires);
    timer.StartTimer(0, true, &Fires::Callback, &fires);
    ASSERT_TRUE(fires.count.WaitAtLeast(2, kGenerous));
    EXPECT_EQ(dispatch_test::CountThreadsNamed("VBase.Timer"), before + 2);
  }
  int after = fires.count.Get();
  EXPECT_FALSE(fires.count.WaitChange(after, std::chrono::milliseconds(700)));
  EXPECT_TRUE(dispatch_test::PollUntil(
      [&] { return dispatch_test::CountThreadsNamed("VBase.Timer") == before; }, kGenerous));
}

}  // namespace
