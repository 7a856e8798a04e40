#pragma once

// Captures every log line (all levels) through the platform's debug sink, so that a suite can
// check that no secret reaches the log in any of its forms: the bytes themselves and their hex
// text in lower and upper case.

#include <cctype>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "marl/slim/PythonDecompress.h"
#include "platform/DebugOutput.h"

namespace test_ref {

class LogCapture {
 public:
  LogCapture() {
    Text().clear();
    m_previous = VPlatform::SetDebugSink(&Sink);
  }
  ~LogCapture() { VPlatform::SetDebugSink(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Captured() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }

  // The first secret (named) that shows in the captured lines in any of its forms; empty when
  // none does.
  std::string FirstLeak(const std::vector<std::pair<std::string, std::string>>& secrets) const {
    const std::string log = Captured();
    for (const auto& named : secrets) {
      const std::string& s = named.second;
      if (s.empty()) continue;
      std::string upper = ToHex(s);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (const std::string& form : {s, ToHex(s), upper}) {
        if (log.find(form) != std::string::npos) return named.first;
      }
    }
    return std::string();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& Text() {
    static std::string t;
    return t;
  }
  static void Sink(const char* line) {
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += line;
  }
  VPlatform::DebugSink m_previous = nullptr;
};

}  // namespace test_ref
