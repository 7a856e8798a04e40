#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "platform/VornaExport.h"

namespace VBase {

// The process's wall clock. Every time stamp, timeout and timer of the library reads it, so it
// follows changes of the system clock. Tests replace it to reach chosen dates and times.
using WallClockSource = timespec (*)();

// Reads the current wall clock (the system's real-time clock unless replaced).
timespec ReadWallClock();

// Replaces the wall clock; null restores the system's real-time clock. Returns the previous
// source.
WallClockSource SetWallClockSource(WallClockSource source);

// Seconds and microseconds since 1970-01-01 00:00 UTC, with millisecond resolution (the
// microsecond digits below the millisecond are zero). The time-zone argument is ignored.
// Always returns 0.
int GetTimeOfDay(struct timeval* tv, void* tz);

// The clock readings of the library, all static. Seconds are kept in 64 bits throughout.
class VORNA_API CTime {
 public:
  // The local calendar date of now.
  static int GetYear();
  static int GetMonth();  // 1 to 12
  static int GetDay();    // 1 to 31

  // Seconds since 1970-01-01 00:00 UTC.
  static int64_t GetCurTime();
  // Microseconds since 1970-01-01 00:00 UTC with millisecond resolution.
  static int64_t GetTimeTick();
  // a minus b in seconds, truncated toward zero.
  static int64_t GetTimeDiff(int64_t a, int64_t b);

 private:
  CTime();
  ~CTime();
};

}  // namespace VBase
