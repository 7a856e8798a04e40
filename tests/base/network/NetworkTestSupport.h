#pragma once

#include <string>
#include <vector>

#include "support/DebugCapture.h"

// Shared helpers of the network tests. The process runs in manual-update mode (set once by
// the test environment), so records posted for the main thread wait in the manual queue until
// the test thread pumps them: the test thread is the "main thread" of these tests.
namespace network_test {

// Pumps the manual queue often enough to run everything a test posts (100 pumps of 20).
void PumpMainThread();

// Captures the debugger output while alive (the logger is not started in these tests, so log
// lines go there).
class DebugCapture {
 public:
  bool Contains(const char* text) const { return m_capture.Count(text) > 0; }

 private:
  test_support::DebugCapture m_capture;
};

}  // namespace network_test
