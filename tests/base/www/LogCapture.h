#pragma once

#include <cstddef>
#include <string>

#include "support/DebugCapture.h"

namespace www_test {

// Collects the debugger output (where log lines go while no logger runs) for the life of the
// object; lines of worker threads included.
class LogCapture {
 public:
  LogCapture() : m_outer(Current()) { Current() = this; }
  ~LogCapture() { Current() = m_outer; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many lines the newest living capture holds that contain text (0 when none lives).
  static size_t Count(const std::string& text) {
    const LogCapture* current = Current();
    return current != nullptr ? current->m_capture.Count(text) : 0;
  }

 private:
  // The newest living capture; the tests start and end captures on their own thread.
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }

  test_support::DebugCapture m_capture;
  LogCapture* m_outer;
};

}  // namespace www_test
