// Text-like message bodies for the loopback benchmarks: compressible, but not trivially, and
// the same bytes in every program so their figures can be set side by side.

#pragma once

#include <cstddef>
#include <string>

namespace vorna_bench {

inline std::string TextPayload(size_t size) {
  static const char kWords[] = "player moved to zone 12 hp 100 mana 37 item sword-of-light ";
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = kWords[(i * 7 + i / 61) % (sizeof(kWords) - 1)];
  return s;
}

// The gate benchmarks' bodies, the same bytes for the gate client and the connector over it.
inline std::string GatePayload(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char("gate-bench"[i % 10] + (i / 64) % 3);
  return bytes;
}

}  // namespace vorna_bench
