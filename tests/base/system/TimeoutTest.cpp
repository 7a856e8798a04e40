// Deadline rules of CTimeout: an unsigned 32-bit timeout against 64-bit seconds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "base/system/Clock.h"
#include "base/system/Timeout.h"

using VBase::CTimeout;

namespace {

int64_t g_now = 0;
timespec SettableClock() {
  timespec now{};
  now.tv_sec = static_cast<time_t>(g_now);
  return now;
}

class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { m_previous = VBase::SetWallClockSource(&SettableClock); }
  void TearDown() override { VBase::SetWallClockSource(m_previous); }

 private:
  VBase::WallClockSource m_previous = nullptr;
};

}  // namespace

TEST_F(TimeoutTest, InTimeWhileElapsedIsBelowTheTimeout) {
  constexpr int64_t kStart = 1700000000;
  constexpr int64_t kPast2038 = 4102444800;  // 2100-01-01 UTC
  struct Case {
    int64_t start;
    int timeout;
    int64_t now;
    bool inTime;
  } cases[] = {
      {kStart, 0, kStart, false},  // zero seconds: out of time at once
      {kStart, 10, kStart + 9, true},
      {kStart, 10, kStart + 10, false},
      {kStart, 10, kStart - 100, true},         // clock set back: still in time
      {kStart, -1, kStart + 4294967294, true},  // -1 is 2^32-1 seconds: never runs out
      {kStart, -1, kStart + 4294967295, false},
      {kStart, INT_MIN, kStart + 2147483647, true},  // negative timeouts are huge
      {kPast2038, 30, kPast2038 + 29, true},
      {kPast2038, 30, kPast2038 + 30, false},
      {INT32_MAX - 5, 10, int64_t{INT32_MAX} + 20, false},  // across 2038
      {kStart, 10, INT64_MIN, false},  // absurd now: the difference wraps, no overflow
  };
  for (const Case& c : cases) {
    g_now = c.start;
    CTimeout timeout;
    timeout.Start(c.timeout);
    EXPECT_EQ(timeout.IsInTime(c.now), c.inTime)
        << "start " << c.start << " timeout " << c.timeout << " now " << c.now;
    g_now = c.now;
    EXPECT_EQ(timeout.IsInTime(), c.inTime) << "on the clock, now " << c.now;
  }
}

TEST_F(TimeoutTest, StartStopAndStartedFlag) {
  CTimeout timeout;
  EXPECT_FALSE(timeout.IsStarted());
  g_now = 1000;
  timeout.Start(5);
  EXPECT_TRUE(timeout.IsStarted());
  timeout.Stop();
  EXPECT_FALSE(timeout.IsStarted());
  // Stop keeps the start and the timeout.
  EXPECT_TRUE(timeout.IsInTime(1004));
  EXPECT_FALSE(timeout.IsInTime(1005));
  // A second Start begins a new deadline from the current time.
  g_now = 2000;
  timeout.Start(5);
  EXPECT_TRUE(timeout.IsInTime(2004));
  EXPECT_FALSE(timeout.IsInTime(2005));
}
