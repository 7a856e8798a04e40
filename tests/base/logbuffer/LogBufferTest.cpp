/*
 * Drives LogBuffer over memory owned by the test and checks that memory, the header and the
 * flushed blocks. Write appends to the open block, Flush closes it into an AutoBuffer and leaves
 * the buffer empty, and DecodeBytes reads the result back with a separate decoder. The constructor
 * looks at what the memory already holds: the later tests build a second LogBuffer over a block
 * left behind, or plant a header by hand. The other tests therefore begin with zeroed memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LogBufferTestSupport.h"
#include "base/storage/logbuffer/AutoBuffer.h"
#include "base/storage/logbuffer/LogBuffer.h"
#include "base/storage/logbuffer/LogCrypt.h"

namespace {

using logbuffer_test::AtHour;
using logbuffer_test::DecodeBytes;
using logbuffer_test::DecodeResult;
using logbuffer_test::FixedClock;
using logbuffer_test::kTestPrivateKey;
using logbuffer_test::kTestPublicKey;
using VBase::AutoBuffer;
using VBase::LogBuffer;
using VBase::LogCrypt;

std::string Text(const AutoBuffer& buffer) {
  return std::string(static_cast<const char*>(buffer.Ptr()), buffer.Length());
}

// Reads the length from the header in the block's own memory, so it can be checked while the block
// is still open. It counts the payload without header and end marker.
uint32_t HeaderLength(LogBuffer& buffer) {
  return LogCrypt::GetLogLen(static_cast<const uint8_t*>(buffer.GetData().Ptr()),
                             buffer.GetData().Length());
}

// The same seed gives the same bytes, so a refused write can be reproduced.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(engine() & 0xFF);
  return out;
}

// Block memory with guard bytes behind it, to show that nothing writes past the block.
struct GuardedMemory {
  // Here size means the parameter, also in the initialiser of bytes, which is declared before the
  // member size and so is built first. The zero fill matters too: LogBuffer must find no old
  // block, and the deflate test counts the zeros.
  explicit GuardedMemory(size_t size) : bytes(size + kGuard, 0), size(size) {
    std::memset(bytes.data() + size, 0xA5, kGuard);
  }
  bool GuardIntact() const {
    for (size_t i = size; i < bytes.size(); ++i) {
      if (bytes[i] != 0xA5) return false;
    }
    return true;
  }
  static constexpr size_t kGuard = 64;
  std::vector<uint8_t> bytes;
  // The part a LogBuffer may use. Pass this and not bytes.size(), which includes the guard.
  size_t size;
};

TEST(LogBufferTest, EveryModeIsReadBackByTheIndependentDecoder) {
  FixedClock clock(AtHour(10));
  struct Case {
    bool compress;
    const char* key;
    int marker;
  } cases[] = {{false, nullptr, 0x08},
               {true, nullptr, 0x09},
               {false, kTestPublicKey, 0x06},
               {true, kTestPublicKey, 0x07}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "compress " << c.compress << " key " << (c.key != nullptr));
    clock.Set(AtHour(10));
    std::vector<uint8_t> memory(64 * 1024);
    LogBuffer buffer(memory.data(), memory.size(), c.compress, c.key);
    AutoBuffer file;
    std::string expected[2];
    for (int block = 0; block < 2; ++block) {
      // 40 lines in the first block and 41 in the second, with a varying run of stars, so that
      // mixed-up blocks or lines would show.
      for (int i = 0; i < 40 + block; ++i) {
        std::string line = "[block " + std::to_string(block) + "] line " + std::to_string(i) +
                           std::string(static_cast<size_t>(i % 13), '*') + "\n";
        ASSERT_TRUE(buffer.Write(line.data(), line.size()));
        expected[block] += line;
      }
      // Moves the hour between write and flush: the first block begins at 10 and ends at 11, the
      // second begins at 11 and ends at 12.
      clock.Set(AtHour(11 + block));
      buffer.Flush(file);
      EXPECT_EQ(buffer.GetData().Length(), 0u);
    }
    DecodeResult decoded = DecodeBytes(Text(file), c.key != nullptr ? kTestPrivateKey : "");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    ASSERT_EQ(decoded.blocks.size(), 2u);
    for (int block = 0; block < 2; ++block) {
      EXPECT_EQ(decoded.blocks[block].marker, c.marker);
      EXPECT_EQ(decoded.blocks[block].payload, expected[block]);
      EXPECT_EQ(decoded.blocks[block].beginHour, block == 0 ? 10 : 11);
      EXPECT_EQ(decoded.blocks[block].endHour, 11 + block);
      // Compressing buffers make asynchronous headers, which count 1, 2, ...
      EXPECT_EQ(decoded.blocks[block].seq, c.compress ? block + 1 : 0);
    }
    if (!c.compress) {
      // Holds for the encrypted mode as well: encryption adds no padding, so the length equals
      // that of the text.
      EXPECT_EQ(decoded.blocks[0].length, expected[0].size());
    }
  }
}

TEST(LogBufferTest, PendingBytesStayClearUntilAWholeBlockIsThere) {
  std::vector<uint8_t> memory(1024);
  LogBuffer buffer(memory.data(), memory.size(), false, kTestPublicKey);
  // Points into the block's memory just behind the header, to see what is stored before any flush.
  const uint8_t* payload = memory.data() + LogCrypt::kHeaderLen;
  ASSERT_TRUE(buffer.Write("AAAAA", 5));
  EXPECT_EQ(HeaderLength(buffer), 5u);
  EXPECT_EQ(std::memcmp(payload, "AAAAA", 5), 0);
  ASSERT_TRUE(buffer.Write("BBBBB", 5));
  EXPECT_EQ(HeaderLength(buffer), 10u);
  // Encryption works on whole groups of 8 bytes. Of the ten bytes now present the first eight are
  // encrypted, and the last two wait in clear.
  EXPECT_NE(std::memcmp(payload, "AAAAABBB", 8), 0);
  EXPECT_EQ(std::memcmp(payload + 8, "BB", 2), 0);
  uint8_t firstBlock[8];
  std::memcpy(firstBlock, payload, 8);
  ASSERT_TRUE(buffer.Write("CCCCC", 5));
  EXPECT_EQ(HeaderLength(buffer), 15u);
  EXPECT_EQ(buffer.GetData().Length(), LogCrypt::kHeaderLen + 15);
  // With 15 bytes the second group is one short, so its seven bytes stay clear. The first group
  // must not change, as encrypting it twice would make it unreadable.
  EXPECT_EQ(std::memcmp(payload, firstBlock, 8), 0);
  EXPECT_EQ(std::memcmp(payload + 8, "BBCCCCC", 7), 0);

  AutoBuffer out;
  buffer.Flush(out);
  DecodeResult decoded = DecodeBytes(Text(out), kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  EXPECT_EQ(decoded.blocks[0].payload, "AAAAABBBBBCCCCC");
}

TEST(LogBufferTest, NothingToFlushWritesNothing) {
  std::vector<uint8_t> memory(256);
  for (bool compress : {false, true}) {
    LogBuffer buffer(memory.data(), memory.size(), compress, nullptr);
    AutoBuffer out;
    // No write has opened a block, so the flush must not leave an empty one, header and end
    // marker, in the output.
    buffer.Flush(out);
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_FALSE(buffer.Write(nullptr, 3));
    EXPECT_FALSE(buffer.Write("x", 0));
    // Refused writes must not open a block either, or the next flush would write it out empty.
    EXPECT_EQ(buffer.GetData().Length(), 0u);
  }
}

TEST(LogBufferTest, ClearWriteIsCutAtTheRoomAndCountsOnlyWhatItWrote) {
  // Leaves room for exactly 20 payload bytes between header and end marker.
  GuardedMemory memory(LogCrypt::kHeaderLen + 20 + LogCrypt::kTailLen);
  LogBuffer buffer(memory.bytes.data(), memory.size, false, kTestPublicKey);
  ASSERT_TRUE(buffer.Write("0123456789", 10));
  // Ten of the 16 bytes still fit and are kept, "abcdefghij", but the result is false because the
  // rest was cut. The header must say 20, not 26.
  EXPECT_FALSE(buffer.Write("abcdefghijklmnop", 16));
  EXPECT_EQ(HeaderLength(buffer), 20u);
  EXPECT_FALSE(buffer.Write("more", 4));
  EXPECT_EQ(HeaderLength(buffer), 20u);
  AutoBuffer out;
  buffer.Flush(out);
  EXPECT_TRUE(memory.GuardIntact());
  DecodeResult decoded = DecodeBytes(Text(out), kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  EXPECT_EQ(decoded.blocks[0].payload, "0123456789abcdefghij");
}

TEST(LogBufferTest, DeflateIsRefusedBeforeItCanRunOutOfRoom) {
  // Random bytes do not compress: each write takes more room than its own length.
  GuardedMemory memory(8 * 1024);
  LogBuffer buffer(memory.bytes.data(), memory.size, true, kTestPublicKey);
  std::string accepted;
  int refused = 0;
  for (unsigned i = 0; i < 40; ++i) {
    // The chunks grow from 300 to 573 bytes and total 17460, more than twice the memory, so some
    // are bound to be refused.
    std::string chunk = RandomBytes(300 + i * 7, i);
    if (buffer.Write(chunk.data(), chunk.size())) {
      accepted += chunk;
    } else {
      ++refused;
      // Refused before deflate ran: nothing was written after the block's length.
      size_t used = buffer.GetData().Length();
      // Works because the memory began as zeros: any byte left behind the block's length by a
      // refused write would lower the count.
      EXPECT_EQ(std::count(memory.bytes.begin() + used, memory.bytes.begin() + memory.size, 0),
                static_cast<long>(memory.size - used));
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted.size(), 4000u);
  // A small line still fits after the refusals.
  ASSERT_TRUE(buffer.Write("tail\n", 5));
  accepted += "tail\n";
  AutoBuffer out;
  buffer.Flush(out);
  EXPECT_TRUE(memory.GuardIntact());
  DecodeResult decoded = DecodeBytes(Text(out), kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  // Also shows that a refusal leaves the compression state as it was, since the chunks accepted
  // afterwards still decode.
  EXPECT_EQ(decoded.blocks[0].payload, accepted);
}

TEST(LogBufferTest, SingleBlockGoesToTheCallerInClear) {
  std::vector<uint8_t> memory(512);
  LogBuffer buffer(memory.data(), memory.size(), true, kTestPublicKey);
  ASSERT_TRUE(buffer.Write("open block\n", 11));
  AutoBuffer out;
  // This form of Write puts a finished block straight into out and leaves the open one alone. That
  // is why the single line comes first, although it was written second.
  ASSERT_TRUE(buffer.Write("single line", 11, out));
  EXPECT_FALSE(buffer.Write(nullptr, 11, out));
  EXPECT_FALSE(buffer.Write("x", 0, out));
  // Appends behind the single block and does not replace it.
  buffer.Flush(out);
  DecodeResult decoded = DecodeBytes(Text(out), kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 2u);
  EXPECT_EQ(decoded.blocks[0].marker, 0x08);
  EXPECT_EQ(decoded.blocks[0].payload, "single line");
  EXPECT_EQ(decoded.blocks[1].marker, 0x07);
  EXPECT_EQ(decoded.blocks[1].payload, "open block\n");
}

TEST(LogBufferTest, ClearBlockLeftInMemoryGoesOn) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    std::vector<uint8_t> memory(4096);
    std::string expected;
    {
      LogBuffer first(memory.data(), memory.size(), compress, nullptr);
      for (int i = 0; i < 3; ++i) {
        std::string line = "before restart " + std::to_string(i) + "\n";
        ASSERT_TRUE(first.Write(line.data(), line.size()));
        expected += line;
      }
      // Destroyed without Flush, as a crashed process leaves its memory.
    }
    // Built over the memory of the first buffer with the same mode, so it should take up the
    // unencrypted block and go on with it.
    LogBuffer second(memory.data(), memory.size(), compress, nullptr);
    // The length in use is recovered from the header that was found: 73 bytes plus the payload
    // length it states.
    EXPECT_EQ(second.GetData().Length(), LogCrypt::kHeaderLen + HeaderLength(second));
    ASSERT_TRUE(second.Write("after restart\n", 14));
    expected += "after restart\n";
    AutoBuffer out;
    second.Flush(out);
    DecodeResult decoded = DecodeBytes(Text(out), "");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    // One block, not two: the new line went into the old block, which also keeps its sequence
    // number.
    ASSERT_EQ(decoded.blocks.size(), 1u);
    EXPECT_EQ(decoded.blocks[0].payload, expected);
    EXPECT_EQ(decoded.blocks[0].seq, compress ? 1 : 0);
  }
}

TEST(LogBufferTest, EncryptedBlockLeftInMemoryIsClosedAsItStands) {
  // Its key pair is gone with the writer that made it, so it cannot go on; both blocks must
  // still decode.
  std::vector<uint8_t> memory(4096);
  {
    LogBuffer first(memory.data(), memory.size(), false, kTestPublicKey);
    // 13 bytes leave one encrypted group of 8 and 5 bytes in clear, so the closed block has to
    // keep both parts readable.
    ASSERT_TRUE(first.Write("old key, 13 b", 13));
  }
  LogBuffer second(memory.data(), memory.size(), false, kTestPublicKey);
  // The constructor has already moved the old block out of the memory, which is free for a new
  // one. The next flush hands out the old block first, then the new one.
  EXPECT_EQ(second.GetData().Length(), 0u);
  ASSERT_TRUE(second.Write("new key", 7));
  AutoBuffer out;
  second.Flush(out);
  DecodeResult decoded = DecodeBytes(Text(out), kTestPrivateKey);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 2u);
  EXPECT_EQ(decoded.blocks[0].payload, "old key, 13 b");
  EXPECT_EQ(decoded.blocks[1].payload, "new key");

  // A block of the other kind (compressed, found by a clear writer) is closed the same way.
  std::vector<uint8_t> other(4096);
  {
    LogBuffer first(other.data(), other.size(), true, nullptr);
    ASSERT_TRUE(first.Write("deflated\n", 9));
  }
  LogBuffer clear(other.data(), other.size(), false, nullptr);
  ASSERT_TRUE(clear.Write("plain\n", 6));
  AutoBuffer both;
  clear.Flush(both);
  decoded = DecodeBytes(Text(both), "");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 2u);
  EXPECT_EQ(decoded.blocks[0].payload, "deflated\n");
  EXPECT_EQ(decoded.blocks[1].payload, "plain\n");
}

TEST(LogBufferTest, HostileBlockLeftInMemoryIsRefused) {
  struct Case {
    const char* name;
    uint32_t length;
  } cases[] = {{"huge", 0xFFFFFFFFu},
               {"one past the memory", 200 - 72},
               {"no room for the end marker", 200 - 73},
               {"just fits", 200 - 74}};
  // Header and end marker take 74 of the 200 bytes, so 126 is the longest payload that fits. 128
  // runs one byte past the memory, and 127 fills it without leaving room for the end marker.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedMemory memory(200);
    // Plants just the start marker and the length at byte 5, the parts this test needs to make the
    // memory look like an open block.
    memory.bytes[0] = LogCrypt::kMagicSyncNoCryptStart;
    std::memcpy(memory.bytes.data() + 5, &c.length, 4);  // the tests run little-endian
    for (size_t i = 73; i < memory.size; ++i) memory.bytes[i] = 'r';
    LogBuffer buffer(memory.bytes.data(), memory.size, false, nullptr);
    // Widened to 64 bits before adding: in 32 bits, 0xFFFFFFFF + 74 would wrap to 73 and seem to
    // fit.
    bool fits = uint64_t(c.length) + 74 <= 200;
    EXPECT_EQ(buffer.GetData().Length(), fits ? 73u + c.length : 0u);
    // The result is left unchecked because it depends on the case. A block that just fits is full
    // and takes no further byte; where the planted block was refused, "w" opens a new one and is
    // its whole payload.
    buffer.Write("w", 1);
    AutoBuffer out;
    buffer.Flush(out);
    EXPECT_TRUE(memory.GuardIntact());
    DecodeResult decoded = DecodeBytes(Text(out), "");
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    ASSERT_EQ(decoded.blocks.size(), 1u);
    EXPECT_EQ(decoded.blocks[0].payload, fits ? std::string(c.length, 'r') : "w");
  }
}

}  // namespace
