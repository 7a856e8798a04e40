// Varints and zigzag: the byte vectors worked out by hand, the width limits of the readers,
// truncated and over-long input, and agreement with libprotobuf's encoder and decoder over the
// boundary values of every width.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brel/BrelBuf.h"

namespace {

using Bytes = std::vector<uint8_t>;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// Checks the varint and zigzag code from two sides: against bytes worked out by hand and against
// libprotobuf. The proto helpers give the reference encoding, and ours runs one write on a fresh
// buffer and returns just the bytes written, so the two can be compared as vectors. Two tables of
// boundary values feed the comparisons, in the writing and the reading direction. The last tests
// cover what protobuf is not asked about: input too wide for the reader, cut input and full output
// buffers, where the position must stay put.
Bytes protoVarint64(uint64_t v) {
  // Ten bytes are the most a 64-bit value needs, at seven bits a byte. WriteVarint64ToArray does
  // not check for room, so the array must be large enough from the start.
  uint8_t mem[16];
  uint8_t* end = CodedOutputStream::WriteVarint64ToArray(v, mem);
  return Bytes(mem, end);
}

// Also the reference for 16-bit values: a varint carries no mark of its width, so equal values
// have equal bytes.
Bytes protoVarint32(uint32_t v) {
  uint8_t mem[16];
  uint8_t* end = CodedOutputStream::WriteVarint32ToArray(v, mem);
  return Bytes(mem, end);
}

template <typename Write>
Bytes ours(Write write) {
  uint8_t mem[16];
  BrelWriteBuf buf(mem, sizeof(mem));
  // EXPECT and not ASSERT, because the fatal macros return without a value and so cannot be used
  // in a function that returns Bytes.
  EXPECT_EQ(0, write(buf));
  return Bytes(mem, mem + buf.pos());
}

// The values straddle the points where the encoding grows by a byte, such as 127 and 128, 16383
// and 16384, or 2^35 - 1 and 2^35. They also straddle the 16-bit and 32-bit limits, which decide
// what the narrower readers accept.
const std::vector<uint64_t> kUnsigned64 = {
    0,
    1,
    2,
    126,
    127,
    128,
    129,
    255,
    256,
    300,
    16383,
    16384,
    16385,
    65535,
    65536,
    2097151,
    2097152,
    268435455,
    268435456,
    0x7FFFFFFF,
    0x80000000,
    0xFFFFFFFE,
    0xFFFFFFFF,
    0x100000000ULL,
    (1ULL << 35) - 1,
    1ULL << 35,
    (1ULL << 42) - 1,
    1ULL << 42,
    (1ULL << 49) - 1,
    1ULL << 49,
    (1ULL << 56) - 1,
    1ULL << 56,
    (1ULL << 63) - 1,
    1ULL << 63,
    UINT64_MAX - 1,
    UINT64_MAX,
};

// Chosen by their zigzag values: 63 and -64 become 126 and 127 and fit one byte, while 64 and -65
// become 128 and 129 and need two. Likewise -8192 becomes 16383, the last two-byte value. The
// entries just outside the int32_t range are there for the 64-bit functions alone.
const std::vector<int64_t> kSigned64 = {
    0,
    -1,
    1,
    -2,
    2,
    63,
    -64,
    64,
    -65,
    8191,
    -8192,
    8192,
    INT32_MAX,
    INT32_MIN,
    INT32_MAX - 1,
    INT32_MIN + 1,
    int64_t{INT32_MAX} + 1,
    int64_t{INT32_MIN} - 1,
    INT64_MAX,
    INT64_MIN,
    INT64_MAX - 1,
    INT64_MIN + 1,
};

TEST(BrelVarintTest, HandWorkedVectors) {
  // 300 is 2 * 128 + 44. The low group 44 (0x2C) goes first with the continuation bit set, giving
  // 0xAC, and then the 2.
  EXPECT_EQ((Bytes{0xAC, 0x02}), ours([](BrelWriteBuf& b) { return b.writeVarUInt32(300); }));
  EXPECT_EQ((Bytes{0x00}), ours([](BrelWriteBuf& b) { return b.writeVarUInt32(0); }));
  // Four bytes carry 28 bits, so the fifth has only four left: 0x0F.
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
            ours([](BrelWriteBuf& b) { return b.writeVarUInt32(UINT32_MAX); }));
  // The signed writers apply zigzag first, so -1 is written as 1 and takes one byte instead of the
  // longest form.
  EXPECT_EQ((Bytes{0x01}), ours([](BrelWriteBuf& b) { return b.writeVarInt32(-1); }));
  EXPECT_EQ((Bytes{0x02}), ours([](BrelWriteBuf& b) { return b.writeVarInt32(1); }));
  // INT32_MIN maps to the largest unsigned value, and INT32_MAX, in the next check, to the one
  // just below it.
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
            ours([](BrelWriteBuf& b) { return b.writeVarInt32(INT32_MIN); }));
  EXPECT_EQ((Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x0F}),
            ours([](BrelWriteBuf& b) { return b.writeVarInt32(INT32_MAX); }));
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0x03}),
            ours([](BrelWriteBuf& b) { return b.writeVarUInt16(UINT16_MAX); }));
  // 0x4366 splits into the groups 0x66, 0x06 and 0x01 from the low end. The first two get the
  // continuation bit.
  EXPECT_EQ((Bytes{0xE6, 0x86, 0x01}),
            ours([](BrelWriteBuf& b) { return b.writeVarUInt16(0x4366); }));
  // Nine bytes carry 63 bits and leave a single one for the tenth.
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            ours([](BrelWriteBuf& b) { return b.writeVarUInt64(UINT64_MAX); }));
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            ours([](BrelWriteBuf& b) { return b.writeVarInt64(INT64_MIN); }));

  // Zigzag maps 0, -1, 1, -2, 2 to 0, 1, 2, 3, 4.
  const int32_t in[] = {0, -1, 1, -2, 2};
  // The index is at the same time the expected zigzag value, so one loop checks both directions
  // and both widths.
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(i, BrelVarint::zigzagEncode32(in[i]));
    EXPECT_EQ(uint64_t{i}, BrelVarint::zigzagEncode64(in[i]));
    EXPECT_EQ(in[i], BrelVarint::zigzagDecode32(i));
    EXPECT_EQ(in[i], BrelVarint::zigzagDecode64(i));
  }
}

TEST(BrelVarintTest, EncodingMatchesProtobuf) {
  for (uint64_t v : kUnsigned64) {
    SCOPED_TRACE(v);
    EXPECT_EQ(protoVarint64(v), ours([v](BrelWriteBuf& b) { return b.writeVarUInt64(v); }));
    // encodedSize must predict exactly the number of bytes the writer produces.
    EXPECT_EQ(protoVarint64(v).size(), BrelVarint::encodedSize(v));
    // The narrower writers are tried only on values that fit them, as the cast would otherwise
    // change the value under test.
    if (v <= UINT32_MAX) {
      const uint32_t v32 = static_cast<uint32_t>(v);
      EXPECT_EQ(protoVarint32(v32), ours([v32](BrelWriteBuf& b) { return b.writeVarUInt32(v32); }));
    }
    if (v <= UINT16_MAX) {
      const uint16_t v16 = static_cast<uint16_t>(v);
      EXPECT_EQ(protoVarint32(v16), ours([v16](BrelWriteBuf& b) { return b.writeVarUInt16(v16); }));
    }
  }
  for (int64_t v : kSigned64) {
    SCOPED_TRACE(v);
    EXPECT_EQ(WireFormatLite::ZigZagEncode64(v), BrelVarint::zigzagEncode64(v));
    EXPECT_EQ(protoVarint64(WireFormatLite::ZigZagEncode64(v)),
              ours([v](BrelWriteBuf& b) { return b.writeVarInt64(v); }));
    if (v >= INT32_MIN && v <= INT32_MAX) {
      const int32_t v32 = static_cast<int32_t>(v);
      EXPECT_EQ(WireFormatLite::ZigZagEncode32(v32), BrelVarint::zigzagEncode32(v32));
      EXPECT_EQ(protoVarint32(WireFormatLite::ZigZagEncode32(v32)),
                ours([v32](BrelWriteBuf& b) { return b.writeVarInt32(v32); }));
    }
  }
}

TEST(BrelVarintTest, DecodingMatchesProtobuf) {
  for (uint64_t v : kUnsigned64) {
    SCOPED_TRACE(v);
    // The input comes from protobuf, so an error shared by our writer and reader could not cancel
    // itself out.
    const Bytes wire = protoVarint64(v);
    BrelReadBuf in(wire.data(), wire.size());
    uint64_t got = 0;
    ASSERT_EQ(0, in.readVarUInt64(got));
    EXPECT_EQ(v, got);
    // The reader must stop right after the varint, or whatever follows it in a message would be
    // misread.
    EXPECT_EQ(wire.size(), in.pos());

    // Preset to a length that no varint here has, so that a count left unwritten is noticed.
    size_t used = 99;
    uint64_t raw = 0;
    ASSERT_EQ(0, BrelVarint::decode64(wire.data(), wire.size(), used, raw));
    EXPECT_EQ(v, raw);
    EXPECT_EQ(wire.size(), used);

    // And protobuf reads what we wrote.
    const Bytes mine = ours([v](BrelWriteBuf& b) { return b.writeVarUInt64(v); });
    CodedInputStream pin(mine.data(), static_cast<int>(mine.size()));
    uint64_t theirs = 0;
    ASSERT_TRUE(pin.ReadVarint64(&theirs));
    EXPECT_EQ(v, theirs);

    // The same bytes go to the narrower readers. Whether they succeed depends on the value, not on
    // the type it was written from.
    BrelReadBuf in32(wire.data(), wire.size());
    uint32_t got32 = 0;
    if (v <= UINT32_MAX) {
      ASSERT_EQ(0, in32.readVarUInt32(got32));
      EXPECT_EQ(v, got32);
    } else {
      // Bits beyond the width: rejected, not truncated as protobuf's 32-bit reader does.
      EXPECT_EQ(BREL_ERR_NO_DATA, in32.readVarUInt32(got32));
      EXPECT_EQ(0u, in32.pos());
    }
    BrelReadBuf in16(wire.data(), wire.size());
    uint16_t got16 = 0;
    if (v <= UINT16_MAX) {
      ASSERT_EQ(0, in16.readVarUInt16(got16));
      EXPECT_EQ(v, got16);
    } else {
      EXPECT_EQ(BREL_ERR_NO_DATA, in16.readVarUInt16(got16));
      EXPECT_EQ(0u, in16.pos());
    }
  }
  for (int64_t v : kSigned64) {
    SCOPED_TRACE(v);
    const Bytes wire = protoVarint64(WireFormatLite::ZigZagEncode64(v));
    BrelReadBuf in(wire.data(), wire.size());
    int64_t got = 0;
    ASSERT_EQ(0, in.readVarInt64(got));
    EXPECT_EQ(v, got);
    EXPECT_EQ(WireFormatLite::ZigZagDecode64(WireFormatLite::ZigZagEncode64(v)),
              BrelVarint::zigzagDecode64(BrelVarint::zigzagEncode64(v)));
    if (v >= INT32_MIN && v <= INT32_MAX) {
      const int32_t v32 = static_cast<int32_t>(v);
      const Bytes w32 = protoVarint32(WireFormatLite::ZigZagEncode32(v32));
      BrelReadBuf in32(w32.data(), w32.size());
      int32_t got32 = 0;
      ASSERT_EQ(0, in32.readVarInt32(got32));
      EXPECT_EQ(v32, got32);
      EXPECT_EQ(WireFormatLite::ZigZagDecode32(WireFormatLite::ZigZagEncode32(v32)),
                BrelVarint::zigzagDecode32(BrelVarint::zigzagEncode32(v32)));
    }
  }
}

TEST(BrelVarintTest, PseudoRandomValuesMatchProtobuf) {
  // An xorshift generator with a fixed start, so each run sees the same values. The start must not
  // be 0, since the three steps would then yield 0 for ever.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Spread the values over every encoded length.
    const uint64_t v = state >> (state % 64);
    // ASSERT ends the test at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(protoVarint64(v), ours([v](BrelWriteBuf& b) { return b.writeVarUInt64(v); }));
    // The right shift keeps the sign, so this gives small negative numbers as well as large ones.
    // A shift by 63 leaves only 0 or -1.
    const int64_t s = static_cast<int64_t>(state) >> (state % 64);
    ASSERT_EQ(protoVarint64(WireFormatLite::ZigZagEncode64(s)),
              ours([s](BrelWriteBuf& b) { return b.writeVarInt64(s); }));
    const Bytes wire = protoVarint64(WireFormatLite::ZigZagEncode64(s));
    BrelReadBuf in(wire.data(), wire.size());
    int64_t back = 0;
    ASSERT_EQ(0, in.readVarInt64(back));
    ASSERT_EQ(s, back);
  }
}

// One input for the reader of the given width. The field used counts the bytes consumed from data,
// and is 0 in the failing rows because a failed read consumes nothing.
struct ReadCase {
  const char* name;
  unsigned width;
  Bytes data;
  int rc;
  uint64_t value;
  size_t used;
};

// Brings the three readers to one signature so that a single table can drive them. The narrower
// results pass through a local of their own type and are widened afterwards. Any width other than
// 16 or 32 goes to the 64-bit reader.
int readWidth(BrelReadBuf& buf, unsigned width, uint64_t& value) {
  int rc;
  if (width == 16) {
    uint16_t v = 0;
    rc = buf.readVarUInt16(v);
    value = v;
  } else if (width == 32) {
    uint32_t v = 0;
    rc = buf.readVarUInt32(v);
    value = v;
  } else {
    rc = buf.readVarUInt64(value);
  }
  return rc;
}

TEST(BrelVarintTest, ReaderWidthLimitsAndMalformedInput) {
  // Nine full bytes hold bits 0 to 62, so the tail added in a row starts at bit 63.
  const Bytes nineFF(9, 0xFF);
  // Takes its first argument by value, so nineFF stays unchanged from row to row.
  auto with = [](Bytes a, std::initializer_list<uint8_t> tail) {
    a.insert(a.end(), tail);
    return a;
  };
  // What counts is the value and not the length. Extra groups of zeros are accepted even past the
  // width, as in 0xFF 0xFF 0x83 0x00 for 65535, but a bit set beyond the width is refused. For u16
  // the third byte starts at bit 14, so 0x03 is its limit and 0x07 sets bit 16. Cut input and
  // values that are too wide share one error code.
  const std::vector<ReadCase> cases = {
      {"u32 max", 32, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, UINT32_MAX, 5},
      {"u32 bit 32", 32, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, BREL_ERR_NO_DATA, 0, 0},
      {"u32 bit 35", 32, {0x80, 0x80, 0x80, 0x80, 0x40}, BREL_ERR_NO_DATA, 0, 0},
      {"u32 zero tail", 32, {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, 6},
      {"u32 long zero tail", 32, {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 1, 8},
      {"u32 set tail", 32, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, BREL_ERR_NO_DATA, 0, 0},
      {"u32 lone 0x80", 32, {0x80}, BREL_ERR_NO_DATA, 0, 0},
      {"u32 empty", 32, {}, BREL_ERR_NO_DATA, 0, 0},
      {"u32 cut", 32, {0xFF, 0xFF, 0xFF, 0xFF}, BREL_ERR_NO_DATA, 0, 0},
      {"u32 trailing data", 32, {0x05, 0x06}, 0, 5, 1},
      {"u16 max", 16, {0xFF, 0xFF, 0x03}, 0, UINT16_MAX, 3},
      {"u16 bit 16", 16, {0xFF, 0xFF, 0x07}, BREL_ERR_NO_DATA, 0, 0},
      {"u16 bit 18", 16, {0x80, 0x80, 0x10}, BREL_ERR_NO_DATA, 0, 0},
      {"u16 zero tail", 16, {0xFF, 0xFF, 0x83, 0x00}, 0, UINT16_MAX, 4},
      {"u16 set tail", 16, {0xFF, 0xFF, 0x83, 0x01}, BREL_ERR_NO_DATA, 0, 0},
      {"u16 cut", 16, {0xFF, 0xFF}, BREL_ERR_NO_DATA, 0, 0},
      {"u64 max", 64, with(nineFF, {0x01}), 0, UINT64_MAX, 10},
      {"u64 bit 64", 64, with(nineFF, {0x02}), BREL_ERR_NO_DATA, 0, 0},
      {"u64 zero tail", 64, with(nineFF, {0x81, 0x00}), 0, UINT64_MAX, 11},
      {"u64 set tail", 64, with(nineFF, {0x81, 0x7F}), BREL_ERR_NO_DATA, 0, 0},
      {"u64 cut", 64, nineFF, BREL_ERR_NO_DATA, 0, 0},
      {"u64 cut after 10", 64, with(nineFF, {0x81}), BREL_ERR_NO_DATA, 0, 0},
      {"u64 all continuation", 64, Bytes(32, 0x80), BREL_ERR_NO_DATA, 0, 0},
      {"u64 empty", 64, {}, BREL_ERR_NO_DATA, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Behind a one-byte prefix, so that an unmoved pos is distinguishable from 0. A heap copy
    // of the exact size lets the sanitizer see any read past the end.
    const size_t n = 1 + c.data.size();
    std::unique_ptr<uint8_t[]> mem(new uint8_t[n]);
    mem[0] = 0x7E;
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!c.data.empty()) std::memcpy(mem.get() + 1, c.data.data(), c.data.size());
    BrelReadBuf buf(mem.get(), n);
    ASSERT_EQ(0, buf.skip(1));
    uint64_t value = 0;
    EXPECT_EQ(c.rc, readWidth(buf, c.width, value));
    if (c.rc == 0) {
      EXPECT_EQ(c.value, value);
      EXPECT_EQ(1 + c.used, buf.pos());
    } else {
      EXPECT_EQ(1u, buf.pos());
    }
    if (c.width == 64) {
      size_t used = 99;
      uint64_t raw = 0;
      EXPECT_EQ(c.rc, BrelVarint::decode64(mem.get() + 1, c.data.size(), used, raw));
      // Unlike the position of a reader, this count is written on failure too: it goes from 99 to
      // 0.
      EXPECT_EQ(c.used, used);
    }
  }
}

// Every proper prefix of a valid varint is a truncated one: -2, pos unchanged.
TEST(BrelVarintTest, TruncatedVarintsFailWithoutMoving) {
  for (uint64_t v : kUnsigned64) {
    const Bytes wire = protoVarint64(v);
    // Starts at 0, so empty input is covered too. In any such prefix the last byte, if there is
    // one, still has its continuation bit set.
    for (size_t len = 0; len < wire.size(); ++len) {
      SCOPED_TRACE(testing::Message() << v << " cut to " << len);
      // One buffer serves the three readers in turn. That works only because each failure leaves
      // the position at 0 for the next.
      BrelReadBuf buf(wire.data(), len);
      uint64_t out = 0;
      EXPECT_EQ(BREL_ERR_NO_DATA, buf.readVarUInt64(out));
      int64_t sout = 0;
      EXPECT_EQ(BREL_ERR_NO_DATA, buf.readVarInt64(sout));
      uint32_t out32 = 0;
      EXPECT_EQ(BREL_ERR_NO_DATA, buf.readVarUInt32(out32));
      EXPECT_EQ(0u, buf.pos());
    }
  }
}

// A varint that does not fit the room left fails with -1 and pos stays.
TEST(BrelVarintTest, WritesNeedRoomForTheWholeVarint) {
  for (uint64_t v : kUnsigned64) {
    const size_t need = protoVarint64(v).size();
    SCOPED_TRACE(v);
    uint8_t mem[16];
    BrelWriteBuf fits(mem, 2 + need);
    // Moves the cursor off 0, so the room check has to use what is left and not the size of the
    // buffer.
    ASSERT_EQ(0, fits.reserve(2));
    EXPECT_EQ(0, fits.writeVarUInt64(v));
    EXPECT_EQ(2 + need, fits.pos());

    BrelWriteBuf tight(mem, 2 + need - 1);
    ASSERT_EQ(0, tight.reserve(2));
    EXPECT_EQ(BREL_ERR_NO_SPACE, tight.writeVarUInt64(v));
    // Zigzag doubles a non-negative number, so v >> 1 comes back as v with its lowest bit cleared:
    // 300 gives 150 and then 300 again. That bit never changes the length.
    EXPECT_EQ(BREL_ERR_NO_SPACE,
              tight.writeVarInt64(static_cast<int64_t>(v >> 1)));  // zigzag: same length
    if (v <= UINT32_MAX) {
      EXPECT_EQ(BREL_ERR_NO_SPACE, tight.writeVarUInt32(static_cast<uint32_t>(v)));
    }
    if (v <= UINT16_MAX) {
      EXPECT_EQ(BREL_ERR_NO_SPACE, tight.writeVarUInt16(static_cast<uint16_t>(v)));
    }
    // Checked after up to four refused writes, so a partial advance in any of them would show.
    EXPECT_EQ(2u, tight.pos());
  }
}

}  // namespace
