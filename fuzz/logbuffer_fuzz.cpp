// Takes up arbitrary memory as a log block left behind by an earlier run, then writes to it
// and flushes. The first byte holds the options (bit 0 compress, bit 1 encrypt, bit 2 write a
// line before the flush), the second the length of that line taken from the end of the input;
// the rest is the memory.
// Nothing may crash or touch bytes outside the memory. What the flush hands out must be whole
// blocks (a start marker, a length that fits, the end marker), never more bytes than the
// memory and the line could make. A block left in the memory must come out as it was (only
// its end hour changes), either closed on its own or, when it is a clear block of the
// buffer's own kind, continued with the line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "base/container/VString.h"
#include "base/storage/logbuffer/AutoBuffer.h"
#include "base/storage/logbuffer/LogBuffer.h"
#include "base/storage/logbuffer/LogCrypt.h"

using namespace VBase;

namespace {

constexpr size_t kHeader = LogCrypt::kHeaderLen;
constexpr size_t kTail = LogCrypt::kTailLen;

using fuzz_support::check;

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool IsStart(uint8_t marker) {
  return marker >= LogCrypt::kMagicSyncCryptStart && marker <= LogCrypt::kMagicAsyncNoCryptStart;
}

struct Block {
  size_t offset;
  uint32_t payload;
};

// Splits the flushed bytes into blocks; every byte must belong to one.
std::vector<Block> SplitBlocks(const uint8_t* data, size_t len) {
  std::vector<Block> blocks;
  size_t pos = 0;
  while (pos < len) {
    check(len - pos >= kHeader + kTail);
    check(IsStart(data[pos]));
    const uint32_t payload = LoadLe32(data + pos + 5);
    check(uint64_t(payload) + kHeader + kTail <= len - pos);
    check(data[pos + kHeader + payload] == LogCrypt::kMagicEnd);
    blocks.push_back({pos, payload});
    pos += kHeader + payload + kTail;
  }
  return blocks;
}

// The header bytes that survive taking a block up: all but the end hour.
bool SameHeader(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, 4) == 0 && std::memcmp(a + 5, b + 5, kHeader - 5) == 0;
}

const VString& PeerKey() {
  static const VString* key = new VString(LogCrypt::DefaultPeerPublicKey());
  return *key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const bool compress = (bytes[0] & 1) != 0;
  const bool encrypt = (bytes[0] & 2) != 0;
  const bool writeLine = (bytes[0] & 4) != 0;
  const size_t rest = size - 2;
  const size_t lineLen = rest == 0 ? 0 : bytes[1] % (rest + 1);
  const uint8_t* line = bytes + 2 + rest - lineLen;
  const std::vector<uint8_t> original(bytes + 2, bytes + 2 + rest);

  // The memory exactly as large as the input, so that reads past it are caught.
  std::vector<uint8_t> memory(original);
  uint8_t* mem = memory.empty() ? nullptr : memory.data();

  // What the memory held, judged independently: a block whose length fits the memory.
  bool held = false;
  uint32_t heldPayload = 0;
  if (rest >= kHeader && IsStart(original[0])) {
    heldPayload = LoadLe32(original.data() + 5);
    held = uint64_t(heldPayload) + kHeader + kTail <= rest;
  }
  const uint8_t ownMarker =
      compress ? LogCrypt::kMagicAsyncNoCryptStart : LogCrypt::kMagicSyncNoCryptStart;
  const bool continued = held && !encrypt && original[0] == ownMarker;

  AutoBuffer out;
  size_t lineWritten = 0;
  {
    LogBuffer buffer(mem, rest, compress, encrypt ? PeerKey().c_str() : nullptr);
    check(buffer.GetData().Length() <= buffer.GetData().MaxLength());
    check(buffer.GetData().MaxLength() == rest);
    if (continued) check(buffer.GetData().Length() == kHeader + heldPayload);
    if (writeLine && lineLen > 0) {
      const size_t before = buffer.GetData().Length();
      const bool whole = buffer.Write(line, lineLen);
      const size_t after = buffer.GetData().Length();
      check(after >= before && after <= rest);
      if (after > 0) {
        check(after + kTail <= rest);
        lineWritten = after - (before == 0 ? kHeader : before);
        if (!compress && !encrypt && whole) check(lineWritten == lineLen);
      }
    }
    buffer.Flush(out);
    check(buffer.GetData().Length() == 0);
    // A second flush has nothing left to hand out.
    AutoBuffer again;
    buffer.Flush(again);
    check(again.Length() == 0);
  }

  const uint8_t* flushed = static_cast<const uint8_t*>(out.Ptr());
  const std::vector<Block> blocks = SplitBlocks(flushed, out.Length());
  check(blocks.size() <= 2);
  check(out.Length() <= 2 * rest);

  // The block the line made (or continued) holds exactly what the write reported; in clear
  // without compression that is the line itself.
  auto checkLineBlock = [&](const Block& block, uint32_t before) {
    check(block.payload == before + lineWritten);
    if (!compress && !encrypt) {
      check(std::memcmp(flushed + block.offset + kHeader + before, line, lineWritten) == 0);
    }
  };

  if (continued) {
    // One block: the old header (its length and end hour updated) and payload, then the line.
    if (heldPayload + lineWritten == 0) {
      check(blocks.empty());
    } else {
      check(blocks.size() == 1 && blocks[0].offset == 0);
      check(std::memcmp(flushed, original.data(), 4) == 0);
      check(std::memcmp(flushed + 9, original.data() + 9, kHeader - 9) == 0);
      check(std::memcmp(flushed + kHeader, original.data() + kHeader, heldPayload) == 0);
      checkLineBlock(blocks[0], heldPayload);
    }
  } else if (held) {
    // Closed as it was and handed out first; a line starts a block of its own.
    check(!blocks.empty() && blocks[0].offset == 0);
    check(blocks[0].payload == heldPayload);
    check(SameHeader(flushed, original.data()));
    check(std::memcmp(flushed + kHeader, original.data() + kHeader, heldPayload) == 0);
    check(blocks.size() == (lineWritten > 0 ? 2u : 1u));
    if (lineWritten > 0) checkLineBlock(blocks[1], 0);
  } else {
    // Only a line written now can make a block.
    check(blocks.size() == (lineWritten > 0 ? 1u : 0u));
    if (lineWritten > 0) checkLineBlock(blocks[0], 0);
  }
  return 0;
}
