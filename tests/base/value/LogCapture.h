#pragma once

#include <regex>
#include <string>
#include <vector>

#include "support/DebugCapture.h"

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
  // The lines written since the last call (or since capture began).
  std::vector<CapturedLine> Take() {
    std::vector<CapturedLine> out;
    for (const std::string& line : m_capture.Take()) out.push_back(Parse(line));
    return out;
  }

 private:
  static CapturedLine Parse(const std::string& line) {
    // [date time ms] | Level | [Vorna] |tid| file:line|func| message
    static const std::regex kLine(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\] \| (\w+) \| \[Vorna\] \|\d+\| )"
        R"([^|]+:\d+\|([^|]*)\| (.*?)\n?$)");
    std::smatch m;
    if (std::regex_match(line, m, kLine)) return {m[1].str(), m[2].str(), m[3].str()};
    return {"<unparsed>", "", line};
  }

  test_support::DebugCapture m_capture;
};

}  // namespace vorna_test
