#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/container/VString.h"

namespace core_test {

// The bytes of a literal, zero bytes included, without its terminator.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

inline std::string ToStd(const VBase::VString& s) {
  return std::string(s.data() != nullptr ? s.data() : "", s.GetLength());
}

inline VBase::VString ToV(const std::string& s) {
  return VBase::VString(s.data(), static_cast<int>(s.size()));
}

// Records the log messages written while it lives (every level, Debug included).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines whose text contains the fragment.
  std::vector<std::string> Containing(const std::string& fragment) const;
  // Every line, in order.
  std::vector<std::string> Lines() const;
};

}  // namespace core_test
