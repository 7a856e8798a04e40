#pragma once

// Shared pieces of the storage tests: a capture of the debugger output, a wall clock the test
// sets, a fixed time zone, and small file helpers.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/LocalTimeSupport.h"
#include "base/system/Clock.h"
#include "platform/DebugOutput.h"
#include "support/DebugCapture.h"

namespace storage_test {

// Collects every text written to the debugger output while it lives.
class DebugCapture {
 public:
  std::vector<std::string> Texts() const { return m_capture.Lines(); }
  // The texts that contain part.
  std::vector<std::string> Containing(const std::string& part) const {
    return m_capture.Containing(part);
  }
  void Clear() { m_capture.Clear(); }

 private:
  test_support::DebugCapture m_capture;
};

// Makes the wall clock read a chosen instant while it lives.
class FixedClock {
 public:
  FixedClock();
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  static void Set(int64_t seconds, long nanoseconds = 0);
  // Local date and time (mktime with daylight saving decided by the zone).
  static void SetLocal(int year, int month, int day, int hour, int minute, int second);

 private:
  VBase::WallClockSource m_previous;
};

// Sets TZ (and tzset) while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool m_had;
  std::string m_old;
};

using base_test::LocalSeconds;
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& content);
std::vector<std::string> SplitLines(const std::string& text);
// Names in folder except "." and "..", sorted.
std::vector<std::string> ListFolder(const std::string& folder);
std::string WorkingDirectory();

}  // namespace storage_test
