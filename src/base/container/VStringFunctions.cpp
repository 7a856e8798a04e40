/*
 * Converts integers and bools to text, and text to int, through the C formatting and scanning
 * functions.
 */
#include <cstdio>

#include "base/container/VString.h"

namespace VBase {

VString IntToString(int value) {
  // The longest value, "-2147483648", takes 11 characters and a zero byte.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return VString(text);
}

VString Int64ToString(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return VString(text);
}

VString UInt64ToString(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", value);
  return VString(text);
}

VString BoolToString(bool value) { return VString(value ? "true" : "false"); }

int StringToInt(const char* text) {
  int value = 0;
  // Trailing characters are tolerated: "12abc" gives 12, where VString::AsInt gives 0.
  if (text == nullptr || std::sscanf(text, "%d", &value) != 1) return 0;
  return value;
}

int ScanInt(const char* text, int* out) {
  if (text == nullptr || out == nullptr) return 0;
  return std::sscanf(text, "%d", out);
}

}  // namespace VBase
