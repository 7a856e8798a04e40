// The peer's datagram bytes, pinned by vectors worked out by hand from the datagram tables, and
// its CRC-32C step checked against the processor's crc32 instruction.

#include <gtest/gtest.h>

#include <cpuid.h>

#include <random>

#include "peers/lwip/LwipQel.h"
#include "peers/lwip/LwipWire.h"
#include "support/ByteText.h"

namespace {

using namespace vorna_peer::lwip;
using test_support::FromHex;
using test_support::Hex;
using test_support::Text;

// SYN|URG from local port 49152 to 8000, sequence number 6510, timestamps 0.
const char* const kSynHeader = "c0001f400000196e000000005022ffff00000000";

// The window and both timestamps stay at their defaults, which kSynHeader pins as ffff and
// 00000000. Changing a field here breaks that vector and the prefixed one.
Segment Syn() {
  Segment s;
  s.srcPort = 49152;
  s.dstPort = 8000;
  s.seq = 6510;
  s.flags = kSyn | kUrg;
  return s;
}

TEST(LwipWireVector, CheckValueOfAbcAndOfTheSynHeader) {
  Bytes abc = Text("abc");
  EXPECT_EQ(108966u, CheckValue(abc));
  // A null pointer is allowed when the length is 0, and an empty sum gives 0.
  EXPECT_EQ(0u, CheckValue(nullptr, 0));
  // Bit 31 is cleared: 0xFF... bytes drive the sum past it.
  Bytes ff(16, 0xFF);
  EXPECT_EQ(0u, CheckValue(ff) & 0x80000000u);

  // The check value follows the header low byte first: f6994d7f reads as 0x7F4D99F6, with bit 31
  // clear.
  EXPECT_EQ(std::string(kSynHeader) + "f6994d7f", Hex(Encode(Syn())));
  EXPECT_EQ(24u, Encode(Syn()).size());
}

// The step is the bare register update with no inversion before or after it, so a zero register
// fed a zero word stays zero.
TEST(LwipWireVector, Crc32cStep) {
  EXPECT_EQ(0xB798B438u, Crc32cWord(0xFFFFFFFFu, 0));
  EXPECT_EQ(0u, Crc32cWord(0, 0));
}

// The attribute enables SSE4.2 for this function alone, so the rest of the file needs no special
// compiler flag. Call it only after the cpuid check: a processor without the instruction would
// raise an illegal-instruction fault.
__attribute__((target("sse4.2"))) uint32_t HardwareCrc32c(uint32_t crc, uint32_t word) {
  return __builtin_ia32_crc32si(crc, word);
}

TEST(LwipWireVector, Crc32cStepMatchesTheProcessorInstruction) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid returns 0 when leaf 1 is not available, and then c must not be consulted. The
  // SSE4.2 bit is in ECX, the third output.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_2) == 0) {
    GTEST_SKIP() << "no SSE4.2 on this processor";
  }
  // The fixed seed gives the same pairs on every run, so a mismatch can be reproduced.
  std::mt19937 rng(26);
  for (int i = 0; i < 2000; ++i) {
    uint32_t crc = rng();
    uint32_t word = rng();
    ASSERT_EQ(HardwareCrc32c(crc, word), Crc32cWord(crc, word)) << crc << " " << word;
  }
}

TEST(LwipWireVector, AcknowledgementWithSackWords) {
  Segment s;
  s.srcPort = 8000;
  s.dstPort = 49152;
  s.seq = 1001;
  s.ack = 6511;
  s.flags = kAck;
  s.echo = 0x1234;
  s.stamp = 0x5678;
  s.sack = {7011, 8011, 9011};
  // Header length 8 words (byte 12 = 0x80); timestamps and SACK words little-endian.
  const std::string hand =
      "1f40c000"
      "000003e9"
      "0000196f"
      "8010"
      "ffff"
      "3412"
      "7856"
      "631b0000"
      "4b1f0000"
      "33230000"
      "933a7530";
  Bytes wire = Encode(s);
  EXPECT_EQ(hand, Hex(wire));
  // Five fixed words and three SACK words make 32 header bytes, and the check value adds 4.
  EXPECT_EQ(36u, wire.size());

  Decoded d = Decode(wire, false);
  ASSERT_EQ(DecodeStatus::kOk, d.status);
  EXPECT_EQ(8, d.segment.headerWords);
  EXPECT_EQ(s.sack, d.segment.sack);
  EXPECT_EQ(0x1234, d.segment.echo);
  EXPECT_EQ(0x5678, d.segment.stamp);
  EXPECT_TRUE(d.segment.payload.empty());
}

// The 30 hex bytes are 8 leading bytes, the second tag b1b2, and 20 bytes that BlockWord reads as
// five words. The first tag is not in the string and is passed separately.
QelParams HandParams() {
  QelParams p;
  const uint8_t firstTag[2] = {0xA1, 0xA2};
  // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
  // function that returns a value.
  EXPECT_TRUE(QelParams::FromHex("0102030405060708b1b2101112131415161718191a1b1c1d1e1f20212223",
                                 firstTag, &p));
  return p;
}

TEST(LwipWireVector, PrefixedSyn) {
  QelParams p = HandParams();
  // Server 10.0.0.2:8000; the connection was created at 1767225600 s, so the first datagram
  // carries counter 1767225601 (0x6955b901).
  QelPrefixer prefixer(p, 0x0A000002, 8000, 1767225600);
  EXPECT_EQ(0x58F0A594u, prefixer.seed());
  EXPECT_EQ(0x21226135u, prefixer.mix());
  Prefix first = prefixer.Next();
  // The prefix takes 20 bytes: the 8 leading bytes, first tag, second tag, prefix check and the
  // counter in little-endian order. The segment still ends in f6994d7f, as without a prefix, so
  // its check value does not cover the prefix.
  EXPECT_EQ(
      "0102030405060708a1a2b1b28127384101b95569"
      "c0001f400000196e000000005022ffff00000000f6994d7f",
      Hex(Encode(first, Syn())));
  // The next datagram: counter + 1 and a new check.
  Prefix second = prefixer.Next();
  EXPECT_EQ(1767225602u, second.counter);
  EXPECT_EQ(0x231AAEB8u, second.check);

  Decoded d = Decode(Encode(first, Syn()), true);
  ASSERT_EQ(DecodeStatus::kOk, d.status);
  EXPECT_EQ(1767225601u, d.prefix.counter);
  EXPECT_TRUE(VerifyPrefix(d.prefix, p, prefixer.seed(), prefixer.mix()).ok());
  // Read without the prefix, the same bytes fail their check value.
  EXPECT_EQ(DecodeStatus::kBadCheckValue, Decode(Encode(first, Syn()), false).status);
}

TEST(LwipWireVector, CompressedConnectionDatagramPacksItsSlotLittleEndian) {
  Segment s;
  s.srcPort = 49152;
  s.dstPort = 8000;
  // Packs to 0x02010005: 5 in the lowest byte, 1 in bits 16 to 23 and 2 in bits 24 to 31. kUrg
  // marks the compressed form, whose slot is written low byte first, while the acknowledgement
  // number stays big-endian.
  s.seq = PackHeadFields(5, 1, 2);
  s.ack = 7;
  s.flags = kDatagram | kUrg | kAck;
  s.payload = {0xAA, 0xBB};
  Bytes wire = Encode(s);
  EXPECT_EQ(
      "c0001f40"
      "05000102"
      "00000007"
      "5070"
      "ffff"
      "00000000"
      "aabb",
      Hex(Bytes(wire.begin(), wire.end() - 4)));
  Decoded d = Decode(wire, false);
  ASSERT_EQ(DecodeStatus::kOk, d.status);
  EXPECT_EQ(0x02010005u, d.segment.seq);
  HeadFields head = UnpackHeadFields(d.segment.seq);
  EXPECT_EQ(5, head.bodyVersion);
  EXPECT_EQ(1, head.encrypted);
  EXPECT_EQ(2, head.compressFlag);

  // The plain form keeps a big-endian slot.
  s.flags = kDatagram | kAck;
  s.seq = 0x01020304;
  Bytes plain = Encode(s);
  EXPECT_EQ("01020304", Hex(Bytes(plain.begin() + 4, plain.begin() + 8)));
}

TEST(LwipWireVector, HostileDatagrams) {
  Bytes syn = Encode(Syn());
  // Appends a matching check value, low byte first, so that a case built with it gets its status
  // from its size or header length. The body is taken by value because datagramLong is used again
  // after the table.
  auto withCheck = [](Bytes body) {
    uint32_t v = CheckValue(body);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return body;
  };
  Bytes flipped = syn;
  // Byte 13 holds the flags. The trailing check value is left as it was, so it no longer matches.
  flipped[13] ^= 0xFF;
  Bytes shortHeader = FromHex(kSynHeader);
  // 4 words are 16 bytes, less than the 20 fixed header bytes.
  shortHeader[12] = 0x40;  // 4 words
  Bytes longHeader = FromHex(kSynHeader);
  longHeader[12] = 0xF0;  // 15 words in a 20-byte header
  Bytes datagramLong = FromHex(kSynHeader);
  datagramLong[12] = 0xF0;
  datagramLong[13] = kDatagram | kAck;  // the length is not consulted: payload from byte 20
  datagramLong.push_back(0x55);

  struct Case {
    const char* name;
    Bytes bytes;
    bool prefixed;
    DecodeStatus status;
  };
  // The 18-byte body makes 22 bytes with its check value, two short of a bare header with its
  // check. The last case has 24 bytes, enough for a bare SYN, but 20 of them go to the prefix.
  const Case cases[] = {
      {"empty", {}, false, DecodeStatus::kTooShort},
      {"three bytes", {1, 2, 3}, false, DecodeStatus::kTooShort},
      {"18 content bytes, right check", withCheck(Bytes(18, 7)), false, DecodeStatus::kTooShort},
      {"flipped byte", flipped, false, DecodeStatus::kBadCheckValue},
      {"header under 5 words", withCheck(shortHeader), false, DecodeStatus::kBadHeaderLength},
      {"header past the end", withCheck(longHeader), false, DecodeStatus::kBadHeaderLength},
      {"connection datagram ignores length", withCheck(datagramLong), false, DecodeStatus::kOk},
      {"prefix expected, 23 bytes", Bytes(23, 0), true, DecodeStatus::kTooShort},
      {"prefix expected, prefix and check only", withCheck(Bytes(20, 0)), true,
       DecodeStatus::kTooShort},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.bytes, c.prefixed);
    EXPECT_EQ(c.status, d.status) << c.name << ": " << DecodeStatusText(d.status);
  }
  // The table compares only the status, so the payload and the absence of SACK words are checked
  // here.
  Decoded d = Decode(withCheck(datagramLong), false);
  EXPECT_EQ(Bytes{0x55}, d.segment.payload);
  EXPECT_TRUE(d.segment.sack.empty());
}

// Values at the edges of their ranges expose truncation and sign extension, and echo and stamp
// differ so that a swap would show.
TEST(LwipWireVector, SegmentRoundTripKeepsEveryField) {
  Segment s;
  s.srcPort = 1;
  s.dstPort = 65535;
  s.seq = 0xFFFFFFFF;
  s.ack = 0x80000000;
  s.flags = kAck | kPsh;
  s.window = 0x1234;
  s.echo = 65535;
  s.stamp = 1;
  s.payload = Bytes(kMaxSegmentPayload, 0x5A);
  Decoded d = Decode(Encode(s), false);
  ASSERT_EQ(DecodeStatus::kOk, d.status);
  EXPECT_EQ(Describe(s), Describe(d.segment));
  EXPECT_EQ(s.payload, d.segment.payload);
  EXPECT_EQ(5, d.segment.headerWords);
}

TEST(LwipWireVector, QelHexValues) {
  const uint8_t firstTag[2] = {0xA1, 0xA2};
  std::string sixty = "0102030405060708b1b2101112131415161718191a1b1c1d1e1f20212223";
  struct Case {
    std::string hex;
    bool accepted;
  };
  const Case cases[] = {
      {sixty.substr(0, 58), false},  // 29 bytes
      {sixty, true},
      {sixty + "f", true},     // the unpaired digit is ignored
      {sixty + "ffff", true},  // bytes beyond 30 are ignored
      {"0g" + sixty, false},   // a non-hexadecimal digit in a pair
      {"0102030405060708B1B2101112131415161718191A1B1C1D1E1F20212223", true},
  };
  for (const Case& c : cases) {
    QelParams p;
    EXPECT_EQ(c.accepted, QelParams::FromHex(c.hex, firstTag, &p)) << c.hex;
    // Every accepted string begins with the same 30 bytes, apart from letter case, so one set of
    // expected values serves them all.
    if (c.accepted) {
      EXPECT_EQ(0xB1, p.secondTag[0]);
      EXPECT_EQ(0xA1, p.firstTag[0]);
      // Block words are little-endian and start at byte 10 of the string, so word 4 covers bytes
      // 26 to 29. A 29-byte string would leave it incomplete.
      EXPECT_EQ(0x13121110u, p.BlockWord(0));
      EXPECT_EQ(0x23222120u, p.BlockWord(4));
    }
  }
}

TEST(LwipWireVector, MixDependsOnServerAddressAndPort) {
  QelParams p = HandParams();
  EXPECT_NE(QelMix(p, 0x0A000002, 8000), QelMix(p, 0x0A000002, 8001));
  EXPECT_NE(QelMix(p, 0x0A000002, 8000), QelMix(p, 0x0A000003, 8000));
  // The port enters with its two bytes swapped: 8000 = 0x1F40 contributes 0x401F.
  EXPECT_EQ(0x401Fu ^ 0x0200000Au ^ p.BlockWord(4), QelMix(p, 0x0A000002, 8000));
}

}  // namespace
