// The seconds timeout and the millisecond stopwatch on a clock the test sets.
#include <gtest/gtest.h>

#include <cstdint>

#include "CoreTestSupport.h"
#include "base/system/Clock.h"
#include "core/time/Stopwatch.h"
#include "core/time/TimeOutInfo.h"

namespace {

// SettableClock takes no arguments, so the time it shows has to live in a global. The value
// outlasts a test, which is why each test sets its own start time.
int64_t g_nowMicros = 0;

// Splits the microseconds into the two timespec fields: 2500 gives 0 seconds and 2500000
// nanoseconds.
timespec SettableClock() {
  timespec now{};
  now.tv_sec = static_cast<time_t>(g_nowMicros / 1000000);
  now.tv_nsec = static_cast<long>((g_nowMicros % 1000000) * 1000);
  return now;
}

class TimingTest : public ::testing::Test {
 protected:
  // The clock source is shared by the whole process, so TearDown puts the earlier one back for the
  // tests that follow.
  void SetUp() override { m_previous = VBase::SetWallClockSource(&SettableClock); }
  void TearDown() override { VBase::SetWallClockSource(m_previous); }
  static void SetSeconds(int64_t s) { g_nowMicros = s * 1000000; }

 private:
  VBase::WallClockSource m_previous = nullptr;
};

}  // namespace

// The limit itself is already too late: with 15 seconds, 14 elapsed is in time and 15 is not, so a
// timeout of 0 is over at once. The rows with 4294967295 fail if the sum of start and timeout is
// cut to 32 bits.
TEST_F(TimingTest, TimeoutIsInTimeForItsWholeSecondsOnly) {
  constexpr int64_t kStart = 4102444800;  // past 2038: 64-bit seconds
  struct Case {
    unsigned timeout;
    int64_t elapsed;
    bool inTime;
  } cases[] = {
      {0, 0, false},
      {15, 0, true},
      {15, 14, true},
      {15, 15, false},
      {15, 16, false},
      {15, -100, true},  // the clock set back: still in time
      {4294967295u, 4294967294LL, true},
      {4294967295u, 4294967295LL, false},
  };
  for (const Case& c : cases) {
    SetSeconds(kStart);
    Vorna::CTimeOutInfo timeout;
    timeout.Start(c.timeout);
    EXPECT_TRUE(timeout.IsRunning());
    SetSeconds(kStart + c.elapsed);
    EXPECT_EQ(timeout.IsInTime(), c.inTime) << c.timeout << " after " << c.elapsed;
    timeout.Stop();
    EXPECT_FALSE(timeout.IsRunning());
    EXPECT_EQ(timeout.IsInTime(), c.inTime) << "stopping does not change the test";
  }
}

// Without Start the count runs from time 0, so a present-day clock is far beyond the limit and 14
// is still within it.
TEST_F(TimingTest, ANeverStartedTimeoutCountsFromZero) {
  SetSeconds(1700000000);
  Vorna::CTimeOutInfo timeout;
  EXPECT_FALSE(timeout.IsRunning());
  EXPECT_FALSE(timeout.IsInTime());
  SetSeconds(14);
  EXPECT_TRUE(timeout.IsInTime());  // the default 15 seconds from start time 0
  SetSeconds(15);
  EXPECT_FALSE(timeout.IsInTime());

  // Reset keeps the timeout and restarts the count.
  SetSeconds(1000);
  timeout.Reset();
  SetSeconds(1014);
  EXPECT_TRUE(timeout.IsInTime());
}

TEST_F(TimingTest, ResetAndStopLogTheirTimes) {
  core_test::LogCapture log;
  // Five billion does not fit in 32 bits, so a shortened time would show in either log line.
  SetSeconds(5000000000LL);
  Vorna::CTimeOutInfo timeout;
  timeout.Start(3);
  SetSeconds(5000000002LL);
  timeout.Stop();
  EXPECT_EQ(log.Containing("CTimeOutInfo reset startTime:5000000000").size(), 1u);
  EXPECT_EQ(log.Containing("CTimeOutInfo stop time:5000000002").size(), 1u);
}

TEST_F(TimingTest, StopwatchGivesWholeMilliseconds) {
  Vorna::CStopwatch watch;
  g_nowMicros = 1700000000LL * 1000000;
  // Before Start the result is 0, whatever the clock shows.
  EXPECT_EQ(watch.GetElapsedMs(), 0);
  EXPECT_EQ(watch.Start(), 1700000000LL * 1000000);
  g_nowMicros += 2500;  // the clock has millisecond resolution: 2 ms
  EXPECT_EQ(watch.GetElapsedMs(), 2);
  g_nowMicros += 3000000LL * 1000;  // 50 minutes later
  // 3000002500 microseconds have passed in total; the remaining 500 are cut off, not rounded.
  EXPECT_EQ(watch.GetElapsedMs(), 3000002);
  // A copy is a value of its own.
  Vorna::CStopwatch copy = watch;
  copy.Start();
  g_nowMicros += 1000;
  EXPECT_EQ(copy.GetElapsedMs(), 1);
  // The original still counts from its own start, 3000003500 microseconds ago; restarting the copy
  // did not move it.
  EXPECT_EQ(watch.GetElapsedMs(), 3000003);
}
