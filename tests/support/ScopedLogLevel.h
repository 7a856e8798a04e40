#pragma once

#include "base/storage/log/Log.h"

namespace test_support {

// Sets the process's log level for a bulk test and puts the previous level back when it goes.
// The library keeps writing its per-message lines; a test that moves thousands of messages
// only asks for fewer of them, so that its run time does not depend on the log's volume.
// The level is the logger's: in a program that starts no logger (StartAtLoad) every line goes
// to the debugger output whatever the level, so this is for suites that start one.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(int level) : m_previous(CurrentLevel()) { VBase::SetLogLevel(level); }
  ~ScopedLogLevel() { VBase::SetLogLevel(m_previous); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  // The lowest level the logger lets through.
  static int CurrentLevel() {
    for (int level = VBase::kLogDebug; level < VBase::kLogNone; ++level) {
      if (VBase::IsLogLevelEnabled(level)) return level;
    }
    return VBase::kLogNone;
  }
  int m_previous;
};

}  // namespace test_support
