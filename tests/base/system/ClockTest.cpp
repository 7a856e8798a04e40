// The clock readings against the C library around the call, and at chosen times through the
// wall-clock seam (past 2038 included).
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "base/LocalTimeSupport.h"
#include "base/system/Clock.h"

using base_test::LocalSeconds;
using VBase::CTime;

namespace {

// The clock seam takes a plain function, which cannot carry state, so the chosen instant lives at
// file scope. It keeps its value between tests; a test calls SetNow before it reads the clock.
timespec g_fixedNow{};
timespec FixedClock() { return g_fixedNow; }

class FixedClockTest : public ::testing::Test {
 protected:
  void SetUp() override { m_previous = VBase::SetWallClockSource(&FixedClock); }
  // Puts back whatever source SetUp found, so that the plain ClockTest cases, which compare with
  // the system clock, do not read the fixed instant.
  void TearDown() override { VBase::SetWallClockSource(m_previous); }
  static void SetNow(int64_t seconds, long nanoseconds) {
    g_fixedNow.tv_sec = static_cast<time_t>(seconds);
    g_fixedNow.tv_nsec = nanoseconds;
  }

 private:
  VBase::WallClockSource m_previous = nullptr;
};

// The result goes into a struct of its own, so two converted times can be held side by side;
// localtime would hand out one shared buffer.
struct tm LocalOf(time_t seconds) {
  struct tm local {};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

TEST(ClockTest, SecondsAndTickFollowTheSystemClock) {
  struct timeval before;
  struct timeval after;
  gettimeofday(&before, nullptr);
  int64_t seconds = CTime::GetCurTime();
  int64_t tick = CTime::GetTimeTick();
  gettimeofday(&after, nullptr);
  EXPECT_GE(seconds, before.tv_sec);
  EXPECT_LE(seconds, after.tv_sec);
  // The lower bound is cut to the millisecond because the tick is cut as well. With before at
  // 1234567 us, a tick taken in the same millisecond is 1234000, which would fail against the
  // uncut bound. The upper bound needs no cut, since cutting only lowers the tick.
  int64_t beforeMs = (int64_t{before.tv_sec} * 1000000 + before.tv_usec) / 1000 * 1000;
  int64_t afterUs = int64_t{after.tv_sec} * 1000000 + after.tv_usec;
  EXPECT_GE(tick, beforeMs);
  EXPECT_LE(tick, afterUs);
  EXPECT_EQ(tick % 1000, 0) << "digits below the millisecond must be zero";
}

TEST(ClockTest, GetTimeOfDayFollowsTheSystemClock) {
  struct timeval before;
  struct timeval after;
  struct timeval tv;
  int zone = 0;
  gettimeofday(&before, nullptr);
  EXPECT_EQ(VBase::GetTimeOfDay(&tv, &zone), 0);
  gettimeofday(&after, nullptr);
  EXPECT_EQ(tv.tv_usec % 1000, 0);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  int64_t us = int64_t{tv.tv_sec} * 1000000 + tv.tv_usec;
  EXPECT_GE(us, (int64_t{before.tv_sec} * 1000000 + before.tv_usec) / 1000 * 1000);
  EXPECT_LE(us, int64_t{after.tv_sec} * 1000000 + after.tv_usec);
  // Both outputs are optional: null for each still reports success.
  EXPECT_EQ(VBase::GetTimeOfDay(nullptr, nullptr), 0);
}

TEST(ClockTest, DateFieldsAreTheLocalDate) {
  // Read from the library's wall clock, which the date fields follow (libc's time() may lag it).
  time_t before = static_cast<time_t>(VBase::ReadWallClock().tv_sec);
  int year = CTime::GetYear();
  int month = CTime::GetMonth();
  int day = CTime::GetDay();
  time_t after = static_cast<time_t>(VBase::ReadWallClock().tv_sec);
  struct tm a = LocalOf(before);
  struct tm b = LocalOf(after);
  // A date change between the two readings allows either date.
  bool matchesBefore = year == a.tm_year + 1900 && month == a.tm_mon + 1 && day == a.tm_mday;
  bool matchesAfter = year == b.tm_year + 1900 && month == b.tm_mon + 1 && day == b.tm_mday;
  EXPECT_TRUE(matchesBefore || matchesAfter) << year << "-" << month << "-" << day;
}

TEST_F(FixedClockTest, LocalNoonAndAQuarterEndsIn250000) {
  int64_t noon = LocalSeconds(2026, 6, 15, 12, 0, 0);
  // 250999999 ns is just short of 251 ms. Cutting to the millisecond gives 250000 us, while
  // rounding would give 251000, so the value tells the two apart.
  SetNow(noon, 250999999);
  EXPECT_EQ(CTime::GetTimeTick(), noon * 1000000 + 250000);
  EXPECT_EQ(CTime::GetTimeTick() % 1000000, 250000);
  struct timeval tv;
  VBase::GetTimeOfDay(&tv, nullptr);
  EXPECT_EQ(tv.tv_sec, noon);
  EXPECT_EQ(tv.tv_usec, 250000);
  EXPECT_EQ(CTime::GetCurTime(), noon);
  EXPECT_EQ(CTime::GetYear(), 2026);
  EXPECT_EQ(CTime::GetMonth(), 6);
  EXPECT_EQ(CTime::GetDay(), 15);
}

TEST_F(FixedClockTest, SecondsPast2038DoNotWrap) {
  // Two seconds before the local year ends, so date fields taken from UTC would already say 2101
  // in a zone west of Greenwich.
  int64_t later = LocalSeconds(2100, 12, 31, 23, 59, 58);
  // Fatal on purpose: with a time that fits 32 bits the checks below would prove nothing about
  // wrapping.
  ASSERT_GT(later, int64_t{std::numeric_limits<int32_t>::max()});
  // 7000000 ns is 7 ms, hence the 7000 us added to the tick below.
  SetNow(later, 7000000);
  EXPECT_EQ(CTime::GetCurTime(), later);
  EXPECT_EQ(CTime::GetTimeTick(), later * 1000000 + 7000);
  struct timeval tv;
  VBase::GetTimeOfDay(&tv, nullptr);
  EXPECT_EQ(int64_t{tv.tv_sec}, later);
  EXPECT_EQ(CTime::GetYear(), 2100);
  EXPECT_EQ(CTime::GetMonth(), 12);
  EXPECT_EQ(CTime::GetDay(), 31);
}

TEST_F(FixedClockTest, RestoringTheSeamReturnsToTheSystemClock) {
  SetNow(5, 0);
  EXPECT_EQ(CTime::GetCurTime(), 5);
  // Null selects the system clock again, and the call returns the source it replaced, here the
  // fixture's own function.
  VBase::WallClockSource fixed = VBase::SetWallClockSource(nullptr);
  EXPECT_EQ(fixed, &FixedClock);
  // The system clock the seam falls back to is the real-time clock: read it on both sides.
  timespec before{};
  clock_gettime(CLOCK_REALTIME, &before);
  const int64_t now = CTime::GetCurTime();
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(now, int64_t{before.tv_sec});
  EXPECT_LE(now, int64_t{after.tv_sec});
  VBase::SetWallClockSource(&FixedClock);
}

// The pair with 4102444800 exceeds a signed 32-bit result, which would come out as -192522496. In
// the last two cases the true difference is about twice what int64_t can hold, so the answer stays
// at the end of the range that matches its sign.
TEST(ClockTest, TimeDiffTruncatesTowardZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t a, b, diff;
  } cases[] = {
      {10, 3, 7},
      {3, 10, -7},
      {0, 0, 0},
      {4102444800, 0, 4102444800},
      {0, 4102444800, -4102444800},
      {kMax, kMin, kMax},  // beyond the range: saturates
      {kMin, kMax, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CTime::GetTimeDiff(c.a, c.b), c.diff) << c.a << " - " << c.b;
  }
}
