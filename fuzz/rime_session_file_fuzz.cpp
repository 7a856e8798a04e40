// Arbitrary bytes as the session cache file's text. A text that reads back gives a session
// that the writer turns into a line that reads back to the same fields.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "rime/RimeSessionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_support::check;
  using namespace Vorna::RimeClient;
  LocalSessionData first;
  const int rc = ParseLocalSessionText(reinterpret_cast<const char*>(data), size, &first);
  check(rc == 0 || rc == -1);
  if (rc != 0) return 0;
  const std::string line = BuildLocalSessionText(first);
  check(!line.empty() && line.back() == '\n');
  LocalSessionData again;
  check(ParseLocalSessionText(line.data(), line.size(), &again) == 0);
  check(again.ticket == first.ticket && again.url == first.url && again.uid == first.uid &&
        again.sessionId == first.sessionId);
  return 0;
}
