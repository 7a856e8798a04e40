#include "base/system/Clock.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace VBase {
namespace {

timespec ReadSystemClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::atomic<WallClockSource> g_clock{&ReadSystemClock};

// The local broken-down time of now; all fields zero when the C library cannot convert it.
struct tm LocalNow() {
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  time_t seconds = static_cast<time_t>(ReadWallClock().tv_sec);
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof(local));
  return local;
}

}  // namespace

timespec ReadWallClock() { return g_clock.load(std::memory_order_acquire)(); }

WallClockSource SetWallClockSource(WallClockSource source) {
  return g_clock.exchange(source != nullptr ? source : &ReadSystemClock, std::memory_order_acq_rel);
}

int GetTimeOfDay(struct timeval* tv, void* /*tz*/) {
  if (tv == nullptr) return 0;
  timespec now = ReadWallClock();
  // The seconds go straight from the clock, not through a local broken-down time: converting
  // local time back to seconds is ambiguous in the hour that repeats when daylight saving ends.
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000000) * 1000;
  return 0;
}

int CTime::GetYear() { return LocalNow().tm_year + 1900; }

int CTime::GetMonth() { return LocalNow().tm_mon + 1; }

int CTime::GetDay() { return LocalNow().tm_mday; }

int64_t CTime::GetCurTime() { return static_cast<int64_t>(ReadWallClock().tv_sec); }

int64_t CTime::GetTimeTick() {
  struct timeval tv;
  GetTimeOfDay(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + static_cast<int64_t>(tv.tv_usec);
}

int64_t CTime::GetTimeDiff(int64_t a, int64_t b) {
  double diff = static_cast<double>(a) - static_cast<double>(b);
  // Differences beyond the 64-bit range (only from absurd inputs) saturate instead of
  // overflowing the conversion.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (diff >= kLimit) return std::numeric_limits<int64_t>::max();
  if (diff <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(diff));
}

}  // namespace VBase
