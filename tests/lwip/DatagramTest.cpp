/*
 * Checks how datagrams are built and read back, against fixed byte vectors and second
 * implementations. On the way out write_tcp_header lays down a 20-byte header and seal_datagram
 * puts a four-byte check value behind the content; read_datagram verifies that value and splits
 * the rest into fields, option words and payload. The helpers Sealed and HeaderWith make inputs
 * whose check value is right, so that the later length checks are the ones that decide.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwip/core/Datagram.h"
#include "peers/lwip/LwipWire.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#if defined(__x86_64__)
// The attribute enables SSE4.2 for this function alone, so the rest still runs on older
// processors. Callers must ask the CPU first, or the instruction faults.
__attribute__((target("sse4.2"))) static uint32_t HardwareCrc(uint32_t crc, uint32_t word) {
  return _mm_crc32_u32(crc, word);
}
#endif

namespace {

using namespace velmar_p2p;
using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  // An odd digit at the end is dropped without notice.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(CheckValue, HandVectors) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(calc_check_sum(abc, 3), 108966u);
  uint8_t sealed[8] = {'a', 'b', 'c'};
  EXPECT_EQ(seal_datagram(sealed, 3), 7u);
  // 108966 is 0x0001A9A6, so the check value goes out low byte first.
  EXPECT_EQ(Bytes(sealed + 3, sealed + 7), Hex("a6 a9 01 00"));
  EXPECT_EQ(calc_check_sum(nullptr, 0), 0u);
  // Bit 31 is always clear.
  Bytes ff(64, 0xFF);
  EXPECT_EQ(calc_check_sum(ff.data(), ff.size()) & 0x80000000u, 0u);
}

TEST(Crc32c, StepMatchesTheKnownValueAndTheReferences) {
  // This is the raw register with no final inversion; its complement, 0x48674BC7, is the CRC-32C
  // of four zero bytes.
  EXPECT_EQ(crc32c_u32(0xFFFFFFFFu, 0), 0xB798B438u);
  const uint32_t words[] = {0, 1, 0x12345678, 0xFFFFFFFF, 0x80000000, 0xDEADBEEF};
  const uint32_t seeds[] = {0, 0xFFFFFFFF, 0x0BADF00D};
  for (uint32_t seed : seeds) {
    for (uint32_t word : words) {
      // The scripted peer's bit-by-bit step is written apart from ours.
      EXPECT_EQ(crc32c_u32(seed, word), vorna_peer::lwip::Crc32cWord(seed, word));
#if defined(__x86_64__)
      if (__builtin_cpu_supports("sse4.2")) {
        EXPECT_EQ(crc32c_u32(seed, word), HardwareCrc(seed, word));
      }
#endif
    }
  }
}

TEST(Header, ConnectionRequestVector) {
  tcp_hdr_fields f;
  f.src_port = 49152;
  f.dst_port = 8000;
  f.seqno = 6510;
  f.flags = TCP_SYN | TCP_URG;
  f.window = 0xFFFF;
  uint8_t out[24];
  write_tcp_header(out, f);
  EXPECT_EQ(seal_datagram(out, 20), 24u);
  // Ports and sequence numbers go out high byte first: 49152 is c0 00 and 6510 is 00 00 19 6e. In
  // 50 22 the 5 is the default header length in words, and 22 is SYN (02) with URG (20).
  EXPECT_EQ(Bytes(out, out + 24),
            Hex("c0 00 1f 40 00 00 19 6e 00 00 00 00 50 22 ff ff 00 00 00 00 f6 99 4d 7f"));
}

TEST(Header, TimestampsTravelLittleEndianAndSackCountsInTheLength) {
  tcp_hdr_fields f;
  f.src_port = 1;
  f.dst_port = 2;
  f.seqno = 0x01020304;
  f.ackno = 0x0A0B0C0D;
  f.flags = TCP_ACK;
  // Five words of fixed header and three of options give 8, the top digit of the 80 10 expected
  // below.
  f.header_words = 5 + 3;
  f.window = 0x1234;
  f.echo_ts = 0xBEEF;
  f.own_ts = 0x0102;
  uint8_t out[40] = {};
  write_tcp_header(out, f);
  EXPECT_EQ(Bytes(out, out + 20),
            Hex("00 01 00 02 01 02 03 04 0a 0b 0c 0d 80 10 12 34 ef be 02 01"));
  const uint32_t sack[3] = {100, 600, 0x01020304};
  for (int i = 0; i < 3; ++i) {
    // The test writes the option words itself, low byte first: 600 becomes 58 02 00 00.
    for (int b = 0; b < 4; ++b) out[20 + 4 * i + b] = static_cast<uint8_t>(sack[i] >> (8 * b));
  }
  // 20 header bytes and 12 option bytes make 32; the check value brings the datagram to 36.
  size_t size = seal_datagram(out, 32);
  EXPECT_EQ(size, 36u);
  datagram_view view;
  ASSERT_EQ(read_datagram(out, size, false, &view), dg_ok);
  EXPECT_EQ(view.option_words, 3u);
  EXPECT_EQ(view.option_word(1), 600u);
  EXPECT_EQ(view.option_word(2), 0x01020304u);
  EXPECT_EQ(view.payload_length, 0u);
  EXPECT_EQ(view.fields.echo_ts, 0xBEEF);
  EXPECT_EQ(view.fields.own_ts, 0x0102);
  EXPECT_EQ(view.fields.seqno, 0x01020304u);
  EXPECT_EQ(view.fields.window, 0x1234);
}

TEST(ConnectionDatagram, PlainAndCompressedForms) {
  const uint8_t hi[] = {'h', 'i'};
  // Room for the largest packet plus 20 header bytes and a four-byte check value.
  uint8_t out[kMaxUdpPacket + 24];
  long n = build_connection_datagram(out, 49152, 8000, 1, 0x1000, false, 0, hi, 2);
  ASSERT_EQ(n, 26);
  EXPECT_EQ(Bytes(out, out + n),
            Hex("c0 00 1f 40 00 00 00 00 00 00 00 01 50 50 10 00 00 00 00 00 68 69 81 e2 3a 64"));
  n = build_connection_datagram(out, 49152, 8000, 1, 0x1000, true, pack_compressed_slot(5, 1, 2),
                                hi, 2);
  ASSERT_EQ(n, 26);
  // The packed slot takes the sequence number's place as 05 00 01 02, with the version low byte
  // first. The compressed form also adds 0x20 to the flags, turning 50 into 70.
  EXPECT_EQ(Bytes(out, out + n),
            Hex("c0 00 1f 40 05 00 01 02 00 00 00 01 50 70 10 00 00 00 00 00 68 69 a9 ae fb 6c"));
  datagram_view view;
  ASSERT_EQ(read_datagram(out, static_cast<size_t>(n), false, &view), dg_ok);
  uint16_t version = 0;
  uint8_t encrypted = 0, compress = 0;
  unpack_compressed_slot(view.seq_slot_le, &version, &encrypted, &compress);
  EXPECT_EQ(version, 5);
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(compress, 2);

  Bytes packet(kMaxUdpPacket, 0x5A);
  EXPECT_EQ(build_connection_datagram(out, 1, 2, 0, 0, false, 0, packet.data(), packet.size()),
            538);
  Bytes too_long(kMaxUdpPacket + 1, 0x5A);
  EXPECT_EQ(build_connection_datagram(out, 1, 2, 0, 0, false, 0, too_long.data(), too_long.size()),
            -1);
  EXPECT_EQ(build_connection_datagram(out, 1, 2, 0, 0, true, 0, too_long.data(), too_long.size()),
            -1);
}

// A datagram with a correct check value over `content`.
Bytes Sealed(Bytes content) {
  // The room is made first because seal_datagram writes its four bytes past the length it is
  // given.
  content.resize(content.size() + 4);
  seal_datagram(content.data(), content.size() - 4);
  return content;
}

// The top four bits of offset_flags are the header length in words and the low byte holds the
// flags: 0x5010 means 20 bytes and ACK. The extra zero bytes count as options or payload depending
// on that length.
Bytes HeaderWith(uint16_t offset_flags, size_t extra) {
  Bytes h(20 + extra, 0);
  h[12] = static_cast<uint8_t>(offset_flags >> 8);
  h[13] = static_cast<uint8_t>(offset_flags);
  return h;
}

TEST(DatagramReader, EveryLengthIsChecked) {
  struct Case {
    const char* name;
    Bytes bytes;
    // True tells the reader to expect a 20-byte prefix before the datagram. Options are counted in
    // words and payload in bytes, and both are compared only when the status is dg_ok.
    bool prefix;
    int status;
    size_t options;
    size_t payload;
  };
  Bytes bad_check = Sealed(HeaderWith(0x5010, 0));
  bad_check.back() ^= 0x01;
  // The body is sealed before the prefix goes in front, so these 20 bytes are outside the check
  // value.
  Bytes prefixed(20, 0xEE);
  Bytes body = Sealed(HeaderWith(0x5010, 3));
  prefixed.insert(prefixed.end(), body.begin(), body.end());
  // The limits are worked in bytes. With 16 extra bytes the content is 36 long: 0x9 words is
  // exactly 36 and leaves four option words, while 0xF words is 60 and is refused. 0x4 words is
  // 16, less than the fixed header. The 23-byte prefix case leaves three bytes, too few for a
  // check value.
  const std::vector<Case> cases = {
      {"empty", {}, false, dg_too_short, 0, 0},
      {"three bytes", {1, 2, 3}, false, dg_too_short, 0, 0},
      {"wrong check value", bad_check, false, dg_bad_check, 0, 0},
      {"18 bytes of content", Sealed(Bytes(18, 7)), false, dg_no_header, 0, 0},
      {"header length 4 words", Sealed(HeaderWith(0x4010, 0)), false, dg_bad_header_length, 0, 0},
      {"header length past the end", Sealed(HeaderWith(0xF010, 16)), false, dg_bad_header_length, 0,
       0},
      {"header length exactly the end", Sealed(HeaderWith(0x9010, 16)), false, dg_ok, 4, 0},
      {"data segment", Sealed(HeaderWith(0x5018, 7)), false, dg_ok, 0, 7},
      {"connection datagram ignores the header length", Sealed(HeaderWith(0xF050, 5)), false, dg_ok,
       0, 5},
      {"prefix and datagram", prefixed, true, dg_ok, 0, 3},
      {"prefix only", Bytes(23, 0), true, dg_too_short, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    datagram_view view;
    EXPECT_EQ(read_datagram(c.bytes.data(), c.bytes.size(), c.prefix, &view), c.status);
    if (c.status == dg_ok) {
      EXPECT_EQ(view.option_words, c.options);
      EXPECT_EQ(view.payload_length, c.payload);
      EXPECT_EQ(view.prefix != nullptr, c.prefix);
      // The scripted peer's reader, written apart, agrees.
      auto decoded = vorna_peer::lwip::Decode(c.bytes, c.prefix);
      EXPECT_EQ(decoded.status, vorna_peer::lwip::DecodeStatus::kOk);
      EXPECT_EQ(decoded.segment.payload.size(), c.payload);
    }
  }
}

}  // namespace
