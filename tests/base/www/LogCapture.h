#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace www_test {

// Collects the debugger output (where log lines go while no logger runs) for the life of the
// object; lines of worker threads included.
class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Lines().clear();
    }
    m_previous = VPlatform::SetDebugSink(&LogCapture::Sink);
  }
  ~LogCapture() { VPlatform::SetDebugSink(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many captured lines contain text.
  static size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    size_t count = 0;
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

 private:
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(text);
  }
  static std::mutex& Mutex() {
    static std::mutex* const mutex = new std::mutex();
    return *mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string>* const lines = new std::vector<std::string>();
    return *lines;
  }

  VPlatform::DebugSink m_previous;
};

}  // namespace www_test
