#pragma once

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace vorna_test {

// One parsed log line: its level name, function field and message.
struct CapturedLine {
  std::string level;
  std::string func;
  std::string message;
};

// Captures every line written to the platform debug sink while it lives. These tests never
// create the logger, so every log line reaches the debug sink and nothing else.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    m_previous = VPlatform::SetDebugSink(&LogCapture::Sink);
  }
  ~LogCapture() { VPlatform::SetDebugSink(m_previous); }

  // The lines written since the last call (or since capture began).
  std::vector<CapturedLine> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<CapturedLine> out;
    out.swap(Lines());
    return out;
  }

 private:
  static void Sink(const char* text) {
    // [date time ms] | Level | [Vorna] |tid| file:line|func| message
    static const std::regex kLine(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\] \| (\w+) \| \[Vorna\] \|\d+\| )"
        R"([^|]+:\d+\|([^|]*)\| (.*?)\n?$)");
    std::smatch m;
    const std::string line(text != nullptr ? text : "");
    CapturedLine parsed;
    if (std::regex_match(line, m, kLine)) {
      parsed = {m[1].str(), m[2].str(), m[3].str()};
    } else {
      parsed = {"<unparsed>", "", line};
    }
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(parsed);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<CapturedLine>& Lines() {
    static std::vector<CapturedLine> lines;
    return lines;
  }

  VPlatform::DebugSink m_previous;
};

}  // namespace vorna_test
