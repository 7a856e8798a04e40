/*
 * Checks when and in which order armed timers run, using a virtual clock that moves only when a
 * test advances it. add_timer turns the interval into an expiry counted from the current time;
 * update then runs what is due, earliest first and at most ten per call, and a timer that has run
 * is disarmed unless its callback arms it again. Most cases share a fixture with its own manager,
 * while the last ones cover the clock functions, the global manager and the mutex guard.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "lwip/cu/Timer.h"
#include "lwip/support/VirtualClock.h"

namespace {

using velmar::cmn_timer;
using velmar::cmn_timer_new_i;

// Logs its id before the action runs, so the order in the log holds even when the action arms,
// disarms or destroys timers.
struct Recorder : cmn_timer {
  Recorder(int i, std::vector<int>* l) : cmn_timer(__FILE__, __LINE__), id(i), log(l) {}
  void on_timer() override {
    log->push_back(id);
    if (action) action(this);
  }
  int id;
  std::vector<int>* log;
  std::function<void(Recorder*)> action;
};

// A manager of its own with no poller: update runs timers only and never waits.
class TimerManager : public ::testing::Test {
 protected:
  void Arm(Recorder& t, uint32_t interval) {
    // The interval is set first because add_timer computes the expiry from it.
    t.set_interval(interval);
    manager.add_timer(&t);
  }
  lwip_test::VirtualClock clock;
  cmn_timer_new_i manager{nullptr};
  std::vector<int> ran;
};

// late is armed first but due last, so expiry outranks arming order; arming order decides only
// among the three due at 10 ms. A timer is due once the clock reaches its expiry: nothing runs at
// 9 ms, all three at 10.
TEST_F(TimerManager, SameExpiryRunsInArmingOrderAndLaterOnesWait) {
  Recorder a(1, &ran), b(2, &ran), c(3, &ran), late(4, &ran);
  Arm(late, 50);
  Arm(a, 10);
  Arm(b, 10);
  Arm(c, 10);
  EXPECT_EQ(manager.armed_count(), 4u);
  clock.Advance(9);
  EXPECT_FALSE(manager.update(true, nullptr));  // no poller: answers false, without waiting
  EXPECT_TRUE(ran.empty());
  clock.Advance(1);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(a.armed());
  EXPECT_TRUE(late.armed());
}

// The raised interval keeps the timer from running in the same millisecond in which it was armed.
TEST_F(TimerManager, IntervalZeroBecomesOne) {
  Recorder t(1, &ran);
  Arm(t, 0);
  EXPECT_EQ(t.interval(), 1u);
  manager.update(true, nullptr);
  EXPECT_TRUE(ran.empty());
  clock.Advance(1);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1}));
}

// All 25 are overdue at 100 ms, yet the updates run 10, 10 and 5. The rest stays armed for the
// next call, which keeps one update short. Ids equal intervals, so the log must read 1 to 25.
TEST_F(TimerManager, AtMostTenPerUpdateEarliestFirst) {
  std::vector<std::unique_ptr<Recorder>> timers;
  // Armed in reverse order of expiry: the list keeps expiry order, not arming order.
  for (int i = 25; i >= 1; --i) {
    timers.push_back(std::make_unique<Recorder>(i, &ran));
    Arm(*timers.back(), static_cast<uint32_t>(i));
  }
  clock.Advance(100);
  std::vector<size_t> per_update;
  for (int round = 0; round < 3; ++round) {
    size_t before = ran.size();
    manager.update(true, nullptr);
    per_update.push_back(ran.size() - before);
  }
  EXPECT_EQ(per_update, (std::vector<size_t>{10, 10, 5}));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(ran[i], i + 1);
}

TEST_F(TimerManager, RearmFromCallbackWaitsItsInterval) {
  Recorder t(1, &ran);
  t.action = [this](Recorder* self) {
    self->set_interval(1000);
    manager.add_timer(self);
  };
  Arm(t, 5);
  clock.Advance(5);
  manager.update(true, nullptr);
  // A second update at the same time must find nothing due: the callback moved the expiry 1000 ms
  // ahead.
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_TRUE(t.armed());
  clock.Advance(999);
  manager.update(true, nullptr);
  EXPECT_EQ(ran.size(), 1u);
  clock.Advance(1);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1, 1}));
}

TEST_F(TimerManager, ArmingAgainMovesTheExpiry) {
  Recorder t(1, &ran);
  Arm(t, 10);
  clock.Advance(8);
  Arm(t, 10);  // re-armed from now: due at 18
  clock.Advance(2);
  manager.update(true, nullptr);
  EXPECT_TRUE(ran.empty());
  clock.Advance(8);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  // Zero shows that the second arming moved the one entry and left no stale one for the old expiry
  // at 10.
  EXPECT_EQ(manager.armed_count(), 0u);
}

// All three are due in the same update, and the first callback removes the other two. update must
// therefore look at the live list after each callback; a set of due timers gathered beforehand
// would still hold the destroyed one.
TEST_F(TimerManager, DestroyedOrDisarmedWhileDueIsNotRun) {
  Recorder first(1, &ran), disarmed(3, &ran);
  auto doomed = std::make_unique<Recorder>(2, &ran);
  first.action = [&](Recorder*) {
    doomed.reset();
    manager.del_timer(&disarmed);
  };
  Arm(first, 1);
  Arm(*doomed, 2);
  Arm(disarmed, 3);
  clock.Advance(10);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(manager.armed_count(), 0u);
}

// The millisecond clock's low 32 bits wrap every 49.7 days. A timer due just before the wrap
// and one due just after keep their order, so the earlier one runs on time.
TEST(TimerWrap, TimerArmedAcrossTheWrapRunsOnTime) {
  // The clock starts 5 ms before the wrap. Adding 10 gives low bits 5, adding 3 gives 0xFFFFFFFE.
  // A plain unsigned comparison would put 5 first and hold back the timer that is due earlier, so
  // the order has to come from the wrapped difference.
  const int64_t kWrap = int64_t{412} << 32;  // a wrap of the low 32 bits in 2026
  lwip_test::VirtualClock clock(kWrap - 5);
  cmn_timer_new_i manager(nullptr);
  std::vector<int> ran;
  Recorder after_wrap(2, &ran), before_wrap(1, &ran);
  after_wrap.set_interval(10);  // expiry low bits 5
  manager.add_timer(&after_wrap);
  before_wrap.set_interval(3);  // expiry low bits 0xFFFFFFFE
  manager.add_timer(&before_wrap);
  EXPECT_EQ(before_wrap.expiry(), 0xFFFFFFFEu);
  EXPECT_EQ(after_wrap.expiry(), 5u);
  clock.Advance(3);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  // 3 + 7 ms bring the clock to 5 ms past the wrap, the second expiry.
  clock.Advance(7);
  manager.update(true, nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// 1767225600123 ms splits into 1767225600 s and 123 ms, reported as 123000 microseconds. The call
// after Advance shows that the time is read anew and not cached.
TEST(StackClock, FollowsTheWallClockSource) {
  lwip_test::VirtualClock clock(1767225600123);
  int32_t seconds = 0;
  uint32_t micros = 0;
  EXPECT_EQ(velmar::cmn_gettimeofday(&seconds, &micros), 0);
  EXPECT_EQ(seconds, 1767225600);
  EXPECT_EQ(micros, 123000u);
  EXPECT_EQ(velmar::cmn_now_ms(), 1767225600123);
  EXPECT_EQ(velmar::cmn_now_us(), 1767225600123000);
  clock.Advance(2);
  EXPECT_EQ(velmar::cmn_now_ms(), 1767225600125);
}

TEST(StackClock, GlobalManagerIsOneObjectWithThePoller) {
  velmar::cmn_timer_new_i* manager = velmar::GetTimeManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager, velmar::GetTimeManager());
  EXPECT_NE(manager->poller(), nullptr);
}

// Whether another thread could take the mutex right now.
bool FreeForOthers(velmar::cmn_mutex& mutex) {
  bool got = false;
  // The try must come from another thread, because a recursive mutex lets its owner lock it again.
  // The same thread unlocks what it locked, and the join comes before got is read.
  std::thread([&] {
    got = mutex.try_lock();
    if (got) mutex.unlock();
  }).join();
  return got;
}

// Two nested guards take the mutex twice, and it becomes free for others only after both are gone.
// A guard on null is accepted and has nothing to lock.
TEST(Guards, MutexGuardHoldsForItsScope) {
  velmar::cmn_mutex mutex;
  {
    velmar::cmn_mutex_guard guard(&mutex);
    EXPECT_FALSE(FreeForOthers(mutex));
    velmar::cmn_mutex_guard again(&mutex);  // the stack mutex is recursive
  }
  EXPECT_TRUE(FreeForOthers(mutex));
  velmar::cmn_mutex_guard none(nullptr);
}

}  // namespace
