/*
 * Checks log block headers, the choice between clear and encrypted blocks, the sequence counter
 * and payload encryption against exact bytes. A header holds the marker at 0, a 16-bit sequence at
 * 1, the begin and end hours at 3 and 4, a 32-bit length at 5 and 64 key bytes at 9, which makes
 * 73 bytes; payload and one zero end byte follow. Tests that check hours pin the clock with
 * FixedClock first, because the hours come from the wall clock. Finished synchronous blocks also
 * go through the external decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogBufferTestSupport.h"
#include "base/storage/logbuffer/AutoBuffer.h"
#include "base/storage/logbuffer/LogCrypt.h"

namespace {

using logbuffer_test::AtHour;
using logbuffer_test::DecodeBytes;
using logbuffer_test::FixedClock;
using logbuffer_test::kTestPublicKey;
using VBase::AutoBuffer;
using VBase::LogCrypt;

// Prints bytes in memory order, high nibble first, so a little-endian 0x1234 shows as "3412".
std::string Hex(const void* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

TEST(LogCryptTest, ClearHeaderBytesFollowTheLayout) {
  // 1234 seconds past nine is still inside that hour, so begin and end hour both read 9.
  FixedClock clock(AtHour(9) + 1234);
  LogCrypt crypt("not a key");
  ASSERT_FALSE(crypt.IsCrypt());
  uint8_t header[LogCrypt::kHeaderLen];
  crypt.SetHeaderInfo(header, true);
  // 0x09, sequence 1, hours 9 and 9, length 0, no key.
  EXPECT_EQ(Hex(header, 9), "090100090900000000");
  EXPECT_EQ(Hex(header + 9, 64), std::string(128, '0'));
  // The buffer still holds sequence 1 from the call above, so the zeros expected next show that
  // the synchronous kind overwrites the field.
  crypt.SetHeaderInfo(header, false);
  EXPECT_EQ(Hex(header, 9), "080000090900000000");

  LogCrypt::UpdateLogLen(header, 0x01020304);
  // The length is added to, not replaced: 0x01020304 + 0x10 = 0x01020314, stored low byte first as
  // 14 03 02 01.
  LogCrypt::UpdateLogLen(header, 0x10);
  EXPECT_EQ(Hex(header + 5, 4), "14030201");
  EXPECT_EQ(LogCrypt::GetLogLen(header, sizeof(header)), 0x01020314u);
  // A buffer one byte shorter than a header yields length 0 instead of a partial read.
  EXPECT_EQ(LogCrypt::GetLogLen(header, sizeof(header) - 1), 0u);

  // Moving the clock and updating the hour changes the end hour alone; the begin hour stays at 9.
  clock.Set(AtHour(13));
  LogCrypt::UpdateLogHour(header);
  int begin = -1;
  int end = -1;
  ASSERT_TRUE(LogCrypt::GetLogHour(header, sizeof(header), begin, end));
  EXPECT_EQ(begin, 9);
  EXPECT_EQ(end, 13);
  // With an unknown marker the hour reader fails and the length reads as 0, although the other
  // header bytes are unchanged.
  header[0] = 0x05;
  EXPECT_FALSE(LogCrypt::GetLogHour(header, sizeof(header), begin, end));
  EXPECT_EQ(LogCrypt::GetLogLen(header, sizeof(header)), 0u);
}

TEST(LogCryptTest, EncryptedHeaderCarriesTheWritersPublicKey) {
  FixedClock clock(AtHour(22));
  LogCrypt crypt(kTestPublicKey);
  ASSERT_TRUE(crypt.IsCrypt());
  uint8_t header[LogCrypt::kHeaderLen];
  crypt.SetHeaderInfo(header, true);
  // With a usable key the markers are 0x07 for asynchronous and 0x06 for synchronous headers;
  // without one they are 0x09 and 0x08.
  EXPECT_EQ(header[0], 0x07);
  crypt.SetHeaderInfo(header, false);
  // Hour 22 is 0x16, stored once as begin and once as end.
  EXPECT_EQ(Hex(header, 9), "060000161600000000");
  EXPECT_NE(Hex(header + 9, 64), std::string(128, '0'));
  // A second object makes its own key pair.
  LogCrypt other(kTestPublicKey);
  uint8_t second[LogCrypt::kHeaderLen];
  other.SetHeaderInfo(second, false);
  EXPECT_NE(Hex(header + 9, 64), Hex(second + 9, 64));
}

TEST(LogCryptTest, MalformedPeerKeysLeaveEncryptionOff) {
  // A valid key is 128 hex digits, 64 for x and 64 for y, in either letter case. The cases below
  // vary length, digits and curve membership separately.
  std::string valid = kTestPublicKey;
  std::string upper = valid;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string badDigit = valid;
  badDigit[77] = 'g';
  // x = 1 is not on the curve: the agreement fails.
  std::string offCurve = std::string(63, '0') + "1" + std::string(64, '0');
  struct Case {
    std::string key;
    bool crypt;
  } cases[] = {{valid, true},        {upper, true},     {valid.substr(0, 127), false},
               {valid + "0", false}, {badDigit, false}, {"", false},
               {offCurve, false}};
  for (const Case& c : cases) {
    LogCrypt crypt(c.key.c_str());
    EXPECT_EQ(crypt.IsCrypt(), c.crypt) << c.key;
    uint8_t header[LogCrypt::kHeaderLen];
    crypt.SetHeaderInfo(header, true);
    // A refused key still leaves a usable object: it writes headers with the clear marker.
    EXPECT_EQ(header[0], c.crypt ? 0x07 : 0x09) << c.key;
  }
  LogCrypt none(nullptr);
  EXPECT_FALSE(none.IsCrypt());
}

TEST(LogCryptTest, SequenceSkipsZeroWhenItWraps) {
  LogCrypt crypt(nullptr);
  uint8_t header[LogCrypt::kHeaderLen];
  // Brings the 16-bit counter to its maximum. The next increment would give 0, the value
  // synchronous headers carry, so the counter goes on to 1.
  for (int i = 1; i <= 65535; ++i) crypt.SetHeaderInfo(header, true);
  EXPECT_EQ(crypt.GetSeq(), 65535);
  EXPECT_EQ(Hex(header + 1, 2), "ffff");
  crypt.SetHeaderInfo(header, true);
  EXPECT_EQ(crypt.GetSeq(), 1);
  // Headers of the synchronous kind carry 0 and do not advance the counter.
  crypt.SetHeaderInfo(header, false);
  // GetSeq reports the sequence of the last header, so it reads 0 here while the counter behind it
  // still stands at 1.
  EXPECT_EQ(crypt.GetSeq(), 0);
  crypt.SetHeaderInfo(header, true);
  EXPECT_EQ(crypt.GetSeq(), 2);
}

TEST(LogCryptTest, BlockFunctionReadsLittleEndianWords) {
  // Worked out with the 16-cycle TEA on little-endian words (python3 struct '<2I', '<4I').
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  uint8_t out[8];
  LogCrypt::EncryptBlockLE(reinterpret_cast<const uint8_t*>("ABCDEFGH"), key, out);
  EXPECT_EQ(Hex(out, 8), "157a475f932c236a");
}

TEST(LogCryptTest, PayloadEncryptionLeavesTheTailInClear) {
  LogCrypt crypt(kTestPublicKey);
  ASSERT_TRUE(crypt.IsCrypt());
  const uint8_t data[] = "0123456789abcdefXYZ";  // 19 bytes
  AutoBuffer out;
  // Starts at a value the call must overwrite: 19 bytes are two 8-byte blocks plus a tail of 3.
  size_t remain = 99;
  ASSERT_TRUE(crypt.CryptAsyncLog(data, 19, out, remain));
  EXPECT_EQ(remain, 3u);
  ASSERT_EQ(out.Length(), 19u);
  const uint8_t* bytes = static_cast<const uint8_t*>(out.Ptr());
  EXPECT_NE(std::memcmp(bytes, data, 8), 0);
  EXPECT_NE(std::memcmp(bytes + 8, data + 8, 8), 0);
  EXPECT_EQ(std::memcmp(bytes + 16, "XYZ", 3), 0);
  // Blocks are not chained: equal clear blocks give equal cipher blocks.
  const uint8_t twice[] = "SAMEBLK!SAMEBLK!";
  ASSERT_TRUE(crypt.CryptAsyncLog(twice, 16, out, remain));
  EXPECT_EQ(remain, 0u);
  EXPECT_EQ(std::memcmp(out.Ptr(), static_cast<const uint8_t*>(out.Ptr()) + 8, 8), 0);

  // Without a key the payload is copied unchanged and the remainder is 0 even for 19 bytes, so a
  // nonzero remainder belongs to encrypted output.
  LogCrypt clear(nullptr);
  ASSERT_TRUE(clear.CryptAsyncLog(data, 19, out, remain));
  EXPECT_EQ(remain, 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(out.Ptr()), 19), "0123456789abcdefXYZ");
}

TEST(LogCryptTest, SingleBlockIsClearAndMarkedClearEvenWithAKey) {
  FixedClock clock(AtHour(7));
  LogCrypt crypt(kTestPublicKey);
  AutoBuffer out;
  ASSERT_TRUE(crypt.CryptSyncLog("hello", 5, out));
  // 73 header bytes, 5 of payload and the end byte make 79, which puts the end byte at index 78.
  ASSERT_EQ(out.Length(), 73u + 5 + 1);
  const uint8_t* bytes = static_cast<const uint8_t*>(out.Ptr());
  EXPECT_EQ(Hex(bytes, 9), "080000070705000000");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 73, 5), "hello");
  EXPECT_EQ(bytes[78], 0);
  // The empty private key makes DecodeFile leave out the --key option, so the decoder must manage
  // without one.
  auto decoded = DecodeBytes(std::string(static_cast<const char*>(out.Ptr()), out.Length()), "");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  ASSERT_EQ(decoded.blocks.size(), 1u);
  EXPECT_EQ(decoded.blocks[0].payload, "hello");
  EXPECT_FALSE(crypt.CryptSyncLog(nullptr, 5, out));
}

TEST(LogCryptTest, FixAcceptsOnlyKnownMarkersAndTakesTheSequence) {
  LogCrypt crypt(nullptr);
  uint8_t header[LogCrypt::kHeaderLen] = {0};
  bool isAsync = false;
  uint32_t len = 0;
  struct Case {
    uint8_t marker;
    bool valid;
    bool async;
  } cases[] = {{0x05, false, false}, {0x06, true, false}, {0x07, true, true},
               {0x08, true, false},  {0x09, true, true},  {0x0a, false, false}};
  // Bytes 0x34 0x12 must be taken over as sequence 0x1234, and 0x2a with three zero bytes as
  // length 42. For refused markers the outputs are not examined.
  for (const Case& c : cases) {
    header[0] = c.marker;
    header[1] = 0x34;
    header[2] = 0x12;
    header[5] = 0x2a;
    EXPECT_EQ(crypt.Fix(header, sizeof(header), isAsync, len), c.valid) << int(c.marker);
    if (!c.valid) continue;
    EXPECT_EQ(isAsync, c.async);
    EXPECT_EQ(len, 42u);
    EXPECT_EQ(crypt.GetSeq(), 0x1234);
  }
  EXPECT_FALSE(crypt.Fix(header, sizeof(header) - 1, isAsync, len));
  EXPECT_FALSE(crypt.Fix(nullptr, 100, isAsync, len));
}

TEST(LogCryptTest, DecoderRefusesMalformedFilesItself) {
  // The decoder is strict, so a decoded block proves the layout rather than its leniency.
  LogCrypt crypt(nullptr);
  AutoBuffer out;
  ASSERT_TRUE(crypt.CryptSyncLog("abc", 3, out));
  std::string good(static_cast<const char*>(out.Ptr()), out.Length());
  std::string badEnd = good;
  // The last byte of a block must be 0, so changing it alone makes the file malformed.
  badEnd.back() = 1;
  EXPECT_EQ(DecodeBytes(good.substr(0, good.size() - 1), "").exitCode, 2);
  EXPECT_EQ(DecodeBytes(badEnd, "").exitCode, 2);
  // Blocks follow one another without a separator: two of 73 + 3 + 1 bytes make a valid file of
  // 154.
  EXPECT_EQ(DecodeBytes(good + good, "").blocks.size(), 2u);
}

}  // namespace
