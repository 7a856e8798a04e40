#pragma once

// Seconds since 1970 of a local date and time, as the C library converts it (daylight saving
// decided by the zone). Shared by the test folders that set chosen local times.
#include <cstdint>
#include <ctime>

namespace base_test {

inline int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
}

}  // namespace base_test
