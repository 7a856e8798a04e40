// Writes arbitrary bytes to a temporary file and searches it for the blocks of an hour range.
// The first two bytes are the begin and end hour (-2 to 25, so that out-of-day hours occur);
// the rest is the file.
// Nothing may crash, hang or read past the file. A search that succeeds gives
// begin < end <= file size, begins at a block that is whole (start marker, a length that
// fits, the end marker) and ends at the file's end or just after a whole block; a search over
// an empty hour range always fails. The error text stays bounded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "base/container/VString.h"
#include "base/storage/logbuffer/LogBuffer.h"
#include "base/storage/logbuffer/LogCrypt.h"

using namespace VBase;

namespace {

constexpr size_t kHeader = LogCrypt::kHeaderLen;
constexpr size_t kTail = LogCrypt::kTailLen;

using fuzz_support::check;

const std::string& FilePath() {
  static const std::string* path = [] {
    char dir[] = "/tmp/vorna_log_period_XXXXXX";
    check(mkdtemp(dir) != nullptr);
    return new std::string(std::string(dir) + "/blocks.log");
  }();
  return *path;
}

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Length of the whole block at pos, or 0 when none starts there.
size_t WholeBlockAt(const uint8_t* data, size_t len, size_t pos) {
  if (pos > len || len - pos < kHeader + kTail) return 0;
  if (data[pos] < LogCrypt::kMagicSyncCryptStart || data[pos] > LogCrypt::kMagicAsyncNoCryptStart) {
    return 0;
  }
  const uint64_t total = uint64_t(LoadLe32(data + pos + 5)) + kHeader + kTail;
  if (total > len - pos) return 0;
  if (data[pos + total - 1] != LogCrypt::kMagicEnd) return 0;
  return static_cast<size_t>(total);
}

// True when some whole block ends exactly at end.
bool WholeBlockEndsAt(const uint8_t* data, size_t len, size_t end) {
  for (size_t pos = 0; pos + kHeader + kTail <= end; ++pos) {
    if (WholeBlockAt(data, len, pos) == end - pos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2 || size > (1u << 14)) return 0;
  const int beginHour = static_cast<int>(bytes[0] % 28) - 2;
  const int endHour = static_cast<int>(bytes[1] % 28) - 2;
  const uint8_t* data = bytes + 2;
  const size_t len = size - 2;

  FILE* file = std::fopen(FilePath().c_str(), "wb");
  check(file != nullptr);
  check(len == 0 || std::fwrite(data, 1, len, file) == len);
  check(std::fclose(file) == 0);

  unsigned long beginPos = 12345;
  unsigned long endPos = 67890;
  VString errMsg;
  const bool found =
      LogBuffer::FindPeriod(FilePath().c_str(), beginHour, endHour, beginPos, endPos, errMsg);
  // At most the last failure and the summary line, each from a bounded buffer.
  check(errMsg.GetLength() <= 2 * 1024);
  if (endHour <= beginHour) check(!found);
  if (found) {
    check(beginPos < endPos && endPos <= len);
    check(WholeBlockAt(data, len, beginPos) > 0);
    check(endPos == len || WholeBlockEndsAt(data, len, endPos));
  }

  // A missing file fails with a reason.
  VString missing;
  check(!LogBuffer::FindPeriod((FilePath() + ".absent").c_str(), 0, 24, beginPos, endPos, missing));
  check(missing.GetLength() > 0);
  return 0;
}
