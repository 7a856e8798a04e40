// Cursor primitives: big-endian integers, raw bytes, absolute positions, reservations,
// formatted text and TLV field skipping, with their failure codes and the rule that a failed
// operation never moves the position.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brel/BrelBuf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies only the bytes before the cursor, so memory behind pos never takes part in a comparison.
// Back-patched bytes show up only if they lie below pos.
Bytes written(const BrelWriteBuf& buf) { return Bytes(buf.base(), buf.base() + buf.pos()); }

// The write is held as a function of the buffer because it is run twice, once with exactly enough
// room and once with one byte too few.
struct WriteCase {
  const char* name;
  std::function<int(BrelWriteBuf&)> op;
  Bytes expected;
};

// Each write is pinned by its bytes, then run again with one byte less room after a 3-byte
// prefix: it must fail with -1 and leave pos at 3.
TEST(BrelWriteBufTest, BigEndianWritesAndTheirRoom) {
  // The two varints show the encodings: 300 is split into groups of 7 bits, lowest first, so 0x2C
  // with the continuation bit gives AC and the rest gives 02. The signed form maps -1 to 1 first,
  // so it takes a single byte instead of ten.
  const std::vector<WriteCase> cases = {
      {"u8", [](BrelWriteBuf& b) { return b.writeUInt8(0xAB); }, {0xAB}},
      {"u16", [](BrelWriteBuf& b) { return b.writeUInt16(0x1234); }, {0x12, 0x34}},
      {"u32", [](BrelWriteBuf& b) { return b.writeUInt32(0x01020304); }, {1, 2, 3, 4}},
      {"u64",
       [](BrelWriteBuf& b) { return b.writeUInt64(0x0102030405060708ULL); },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"i8", [](BrelWriteBuf& b) { return b.writeInt8(-1); }, {0xFF}},
      {"i32", [](BrelWriteBuf& b) { return b.writeInt32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"i32min", [](BrelWriteBuf& b) { return b.writeInt32(INT32_MIN); }, {0x80, 0, 0, 0}},
      {"i64",
       [](BrelWriteBuf& b) { return b.writeInt64(-256); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"bytes", [](BrelWriteBuf& b) { return b.writeBytes("abc", 3); }, {'a', 'b', 'c'}},
      {"var300", [](BrelWriteBuf& b) { return b.writeVarUInt32(300); }, {0xAC, 0x02}},
      {"varneg", [](BrelWriteBuf& b) { return b.writeVarInt64(-1); }, {0x01}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t mem[32];
    // The fill value occurs in none of the expected results, so a byte that was not written cannot
    // pass as a correct one.
    std::memset(mem, 0xEE, sizeof(mem));
    BrelWriteBuf exact(mem, 3 + c.expected.size());
    // The prefix puts the cursor away from the start of the memory. A write that ignored pos, or
    // compared its size with the whole buffer instead of the room left, would be noticed.
    ASSERT_EQ(0, exact.reserve(3));
    ASSERT_EQ(0, c.op(exact));
    EXPECT_EQ(3 + c.expected.size(), exact.pos());
    EXPECT_EQ(c.expected, Bytes(mem + 3, mem + 3 + c.expected.size()));

    // Only the code and the position are checked here. The memory still holds the bytes of the
    // first run, so its content would prove nothing.
    BrelWriteBuf tight(mem, 3 + c.expected.size() - 1);
    ASSERT_EQ(0, tight.reserve(3));
    EXPECT_EQ(BREL_ERR_NO_SPACE, c.op(tight));
    EXPECT_EQ(3u, tight.pos());
  }
}

TEST(BrelWriteBufTest, NullSourceAndNullMemory) {
  uint8_t mem[4];
  BrelWriteBuf buf(mem, sizeof(mem));
  // The null check comes before the length matters: null with length 0 is an error, while a
  // non-null source with length 0 succeeds below and writes nothing.
  EXPECT_EQ(BREL_ERR_NULL_POINTER, buf.writeBytes(nullptr, 0));
  EXPECT_EQ(BREL_ERR_NULL_POINTER, buf.writeBytes(nullptr, 2));
  EXPECT_EQ(0u, buf.pos());
  EXPECT_EQ(0, buf.writeBytes("", 0));

  // A cursor over no memory has no room at all, whatever size it was given.
  BrelWriteBuf none(nullptr, 100);
  EXPECT_EQ(0u, none.size());
  EXPECT_EQ(BREL_ERR_NO_SPACE, none.writeUInt8(1));
  EXPECT_EQ(BREL_ERR_NO_SPACE, none.printf("x"));
  EXPECT_EQ(BREL_ERR_NO_SPACE, none.putChar('x'));
  EXPECT_EQ(BREL_ERR_NO_SPACE, none.writeUInt8At(1, 0));
  // Reserving nothing succeeds even without memory, because zero bytes fit into zero room.
  EXPECT_EQ(0, none.reserve(0));
}

TEST(BrelWriteBufTest, BackPatchAtAbsolutePositions) {
  uint8_t mem[8] = {};
  BrelWriteBuf buf(mem, sizeof(mem));
  ASSERT_EQ(0, buf.writeUInt8(0x11));
  // Positions at or beyond pos are fine as long as they lie below size.
  EXPECT_EQ(0, buf.writeUInt32At(0xA1B2C3D4, 4));
  // Bytes 1 and 2 are at pos and beyond it, yet pos stays at 1. A later sequential write would
  // overwrite them.
  EXPECT_EQ(0, buf.writeUInt16At(0x0102, 1));
  // Replaces the lowest byte of the 32-bit value written at 4, so A1 B2 C3 D4 ends as A1 B2 C3 7F.
  EXPECT_EQ(0, buf.writeUInt8At(0x7F, 7));
  EXPECT_EQ(1u, buf.pos());
  EXPECT_EQ((Bytes{0x11, 0x01, 0x02, 0, 0xA1, 0xB2, 0xC3, 0x7F}), Bytes(mem, mem + 8));

  struct Case {
    const char* name;
    std::function<int()> op;
  };
  // The huge positions guard against wraparound: SIZE_MAX + 4 becomes 3 and SIZE_MAX - 1 + 2
  // becomes 0, both of which would look smaller than the size 8. Position 9 guards the other way
  // round, where size minus position would wrap to a huge amount of room.
  const std::vector<Case> failures = {
      {"u16 at size-1", [&] { return buf.writeUInt16At(1, 7); }},
      {"u8 at size", [&] { return buf.writeUInt8At(1, 8); }},
      {"u32 at size-3", [&] { return buf.writeUInt32At(1, 5); }},
      {"u32 beyond size", [&] { return buf.writeUInt32At(1, 9); }},
      {"u32 at SIZE_MAX", [&] { return buf.writeUInt32At(1, SIZE_MAX); }},
      {"u16 at SIZE_MAX-1", [&] { return buf.writeUInt16At(1, SIZE_MAX - 1); }},
  };
  // The snapshot shows that a refused write stores nothing, not even the leading bytes that would
  // have fitted, such as three of the four at position 5.
  const Bytes before(mem, mem + 8);
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BREL_ERR_NO_SPACE, c.op());
    EXPECT_EQ(1u, buf.pos());
  }
  EXPECT_EQ(before, Bytes(mem, mem + 8));
}

// The back-patch pattern of every length in the codecs: reserve, write, patch the count.
TEST(BrelWriteBufTest, ReserveThenPatchLength) {
  uint8_t mem[16];
  BrelWriteBuf buf(mem, sizeof(mem));
  const size_t at = buf.pos();
  ASSERT_EQ(0, buf.reserve(4));
  // Four bytes of "abc" include its NUL, so the NUL is counted in the patched length.
  ASSERT_EQ(0, buf.writeBytes("abc", 4));
  // The length covers what follows the field, not the field itself: 8 - 0 - 4 = 4. It can be
  // written only now, once the end of the data is known.
  ASSERT_EQ(0, buf.writeUInt32At(static_cast<uint32_t>(buf.pos() - at - 4), at));
  EXPECT_EQ((Bytes{0, 0, 0, 4, 'a', 'b', 'c', 0}), written(buf));

  EXPECT_EQ(BREL_ERR_NO_SPACE, buf.reserve(9));
  // From pos 8 this sum would wrap to 7, which lies inside the 16 bytes, so it must be refused by
  // comparing with the room left.
  EXPECT_EQ(BREL_ERR_NO_SPACE, buf.reserve(SIZE_MAX));
  EXPECT_EQ(8u, buf.pos());
  EXPECT_EQ(0, buf.reserve(8));
  EXPECT_EQ(16u, buf.pos());
  EXPECT_EQ(0u, buf.left());
}

TEST(BrelWriteBufTest, PrintfCountsTextButNotItsNul) {
  {
    char mem[16];
    std::memset(mem, 'x', sizeof(mem));
    BrelWriteBuf buf(mem, 3 + 10);  // 10 bytes of room after the prefix
    ASSERT_EQ(0, buf.reserve(3));
    // Nine characters and the NUL fill the 10 bytes exactly, but pos advances by nine, from 3 to
    // 12.
    ASSERT_EQ(0, buf.printf("%s", "123456789"));
    EXPECT_EQ(12u, buf.pos());
    EXPECT_STREQ("123456789", mem + 3);
    // The next write overwrites the NUL.
    EXPECT_EQ(BREL_ERR_NO_SPACE, buf.printf("a"));
    ASSERT_EQ(0, buf.printf("%s", ""));
    EXPECT_EQ(12u, buf.pos());
  }
  {
    char mem[16];
    BrelWriteBuf buf(mem, 3 + 9);  // 9 bytes: no room for the NUL
    ASSERT_EQ(0, buf.reserve(3));
    // Nine digits would fit into the 9 bytes, but the NUL would not. The call fails as a whole
    // instead of leaving a shortened number.
    EXPECT_EQ(BREL_ERR_NO_SPACE, buf.printf("%d", 123456789));
    EXPECT_EQ(3u, buf.pos());
    // The cursor is still usable after a failure: five characters go in at the old position, so
    // pos becomes 3 + 5 = 8.
    ASSERT_EQ(0, buf.printf("%d-%s", 12, "ab"));
    EXPECT_EQ(8u, buf.pos());
    EXPECT_STREQ("12-ab", mem + 3);
  }
}

TEST(BrelWriteBufTest, PutCharNeedsRoomForItsNul) {
  char mem[4];
  // Four bytes hold three characters, since each putChar also keeps a NUL behind the last one.
  // That is why mem can be read as a C string after the third call.
  BrelWriteBuf buf(mem, sizeof(mem));
  ASSERT_EQ(0, buf.putChar('a'));
  ASSERT_EQ(0, buf.putChar('b'));
  ASSERT_EQ(0, buf.putChar('c'));
  EXPECT_EQ(3u, buf.pos());
  EXPECT_STREQ("abc", mem);
  EXPECT_EQ(BREL_ERR_NO_SPACE, buf.putChar('d'));  // exactly one byte of room
  EXPECT_EQ(3u, buf.pos());
}

// Rendering the value as text lets one table cover reads of different result types; the return
// code still passes through unchanged.
struct ReadCase {
  const char* name;
  Bytes data;
  std::function<int(BrelReadBuf&, std::string&)> op;  // renders what it read
  std::string expected;
};

// Each read is pinned by what it makes of its bytes, then run over the same bytes less the
// last one after a 2-byte prefix: -2, pos stays at 2.
TEST(BrelReadBufTest, BigEndianReadsAndTheirData) {
  // The same bytes FF FF FF FE appear under u32 and i32, read once as 4294967294 and once as -2,
  // so a mix-up of signed and unsigned reads is caught. The value 4660 for 12 34 is 0x1234 and
  // fixes the byte order.
  const std::vector<ReadCase> cases = {
      {"u8",
       {0xAB},
       [](BrelReadBuf& b, std::string& s) {
         uint8_t v = 0;
         int rc = b.readUInt8(v);
         s = std::to_string(v);
         return rc;
       },
       "171"},
      {"u16",
       {0x12, 0x34},
       [](BrelReadBuf& b, std::string& s) {
         uint16_t v = 0;
         int rc = b.readUInt16(v);
         s = std::to_string(v);
         return rc;
       },
       "4660"},
      {"u32",
       {0xFF, 0xFF, 0xFF, 0xFE},
       [](BrelReadBuf& b, std::string& s) {
         uint32_t v = 0;
         int rc = b.readUInt32(v);
         s = std::to_string(v);
         return rc;
       },
       "4294967294"},
      {"u64",
       {1, 2, 3, 4, 5, 6, 7, 8},
       [](BrelReadBuf& b, std::string& s) {
         uint64_t v = 0;
         int rc = b.readUInt64(v);
         s = std::to_string(v);
         return rc;
       },
       std::to_string(0x0102030405060708ULL)},
      {"i8",
       {0x80},
       [](BrelReadBuf& b, std::string& s) {
         int8_t v = 0;
         int rc = b.readInt8(v);
         s = std::to_string(v);
         return rc;
       },
       "-128"},
      {"i32",
       {0xFF, 0xFF, 0xFF, 0xFE},
       [](BrelReadBuf& b, std::string& s) {
         int32_t v = 0;
         int rc = b.readInt32(v);
         s = std::to_string(v);
         return rc;
       },
       "-2"},
      {"i64",
       {0x80, 0, 0, 0, 0, 0, 0, 0},
       [](BrelReadBuf& b, std::string& s) {
         int64_t v = 0;
         int rc = b.readInt64(v);
         s = std::to_string(v);
         return rc;
       },
       std::to_string(INT64_MIN)},
      {"bytes",
       {'x', 'y', 'z'},
       [](BrelReadBuf& b, std::string& s) {
         char v[3] = {};
         int rc = b.readBytes(v, 3);
         s.assign(v, 3);
         return rc;
       },
       "xyz"},
      {"skip",
       {1, 2, 3},
       [](BrelReadBuf& b, std::string& s) {
         int rc = b.skip(3);
         // A skip yields no value, so a fixed mark stands in for the rendered text.
         s = "-";
         return rc;
       },
       "-"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix bytes differ from the data in the table, so a read that started at 0 instead of
    // pos would give a wrong value.
    Bytes data = {0xC0, 0xC1};
    data.insert(data.end(), c.data.begin(), c.data.end());
    BrelReadBuf whole(data.data(), data.size());
    ASSERT_EQ(0, whole.skip(2));
    std::string got;
    ASSERT_EQ(0, c.op(whole, got));
    EXPECT_EQ(c.expected, got);
    EXPECT_EQ(data.size(), whole.pos());
    EXPECT_EQ(0u, whole.left());

    // The missing byte is the last one, so a multi-byte read has part of its data and must still
    // consume none of it. For the one-byte reads nothing is left at all.
    BrelReadBuf shorter(data.data(), data.size() - 1);
    ASSERT_EQ(0, shorter.skip(2));
    EXPECT_EQ(BREL_ERR_NO_DATA, c.op(shorter, got));
    EXPECT_EQ(2u, shorter.pos());
  }
}

TEST(BrelReadBufTest, NullDestinationAndNullMemory) {
  const uint8_t data[2] = {1, 2};
  BrelReadBuf buf(data, sizeof(data));
  EXPECT_EQ(BREL_ERR_NULL_POINTER, buf.readBytes(nullptr, 1));
  // Five bytes are more than the two available, yet the null destination is what gets reported:
  // that check comes before the one for enough data.
  EXPECT_EQ(BREL_ERR_NULL_POINTER, buf.readBytes(nullptr, 5));
  EXPECT_EQ(0u, buf.pos());
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.skip(3));
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.skip(SIZE_MAX));
  EXPECT_EQ(0u, buf.pos());

  BrelReadBuf none(nullptr, 64);
  EXPECT_EQ(0u, none.size());
  uint8_t v = 0;
  EXPECT_EQ(BREL_ERR_NO_DATA, none.readUInt8(v));
  EXPECT_EQ(BREL_ERR_NO_DATA, none.readUInt8At(v, 0));

  // Attaching null gives an empty buffer whatever length is passed, just as the constructor does.
  buf.attach(nullptr, 9);
  EXPECT_EQ(0u, buf.size());
  EXPECT_EQ(0u, buf.pos());
}

TEST(BrelReadBufTest, PeeksAtAbsolutePositions) {
  const uint8_t data[6] = {0x5B, 0x01, 0x12, 0x00, 0x00, 0x34};
  BrelReadBuf buf(data, sizeof(data));
  // The cursor is moved near the end first, so a peek that added pos to its argument, or that
  // required the bytes to lie after pos, would fail.
  ASSERT_EQ(0, buf.skip(5));
  uint8_t b = 0;
  uint16_t w = 0;
  uint32_t d = 0;
  EXPECT_EQ(0, buf.readUInt8At(b, 2));
  EXPECT_EQ(0x12, b);
  // Reads the last two bytes, 00 34, the highest position at which a 16-bit value still fits into
  // 6 bytes.
  EXPECT_EQ(0, buf.readUInt16At(w, 4));
  EXPECT_EQ(0x0034, w);
  EXPECT_EQ(0, buf.readUInt32At(d, 0));
  EXPECT_EQ(0x5B011200u, d);
  EXPECT_EQ(5u, buf.pos());

  EXPECT_EQ(BREL_ERR_NO_DATA, buf.readUInt8At(b, 6));  // at size
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.readUInt16At(w, 5));
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.readUInt32At(d, 3));
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.readUInt32At(d, 7));
  // SIZE_MAX - 1 + 4 wraps to 2, and the 16-bit peek at SIZE_MAX wraps to 1. Both would pass a
  // check that merely added the width to the position.
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.readUInt32At(d, SIZE_MAX - 1));
  EXPECT_EQ(BREL_ERR_NO_DATA, buf.readUInt16At(w, SIZE_MAX));
  EXPECT_EQ(5u, buf.pos());
}

TEST(BrelTlvTest, TagArithmetic) {
  // A tag is the id shifted left by four bits with the type in the low four: 0x5001 becomes
  // 0x50010, plus 5. This leaves 28 bits for the id, as the all-ones tag below shows.
  EXPECT_EQ(0x50015u, BrelTlv::makeTag(0x5001, 5));
  EXPECT_EQ(0x10u, BrelTlv::makeTag(1, 0));
  EXPECT_EQ(0x12u, BrelTlv::makeTag(1, 2));
  EXPECT_EQ(0x5001u, BrelTlv::tagId(0x50015));
  EXPECT_EQ(5u, BrelTlv::tagType(0x50015));
  EXPECT_EQ(0x0FFFFFFFu, BrelTlv::tagId(0xFFFFFFFF));
  EXPECT_EQ(0xFu, BrelTlv::tagType(0xFFFFFFFF));

  // The tag of id 0x5001 with type 5 goes on the wire as the varint 95 80 14.
  uint8_t mem[8];
  BrelWriteBuf out(mem, sizeof(mem));
  // 0x50015 in groups of 7 bits, lowest first, is 15, 00, 14. The first two carry the continuation
  // bit and become 95 and 80.
  ASSERT_EQ(0, out.writeVarUInt32(BrelTlv::makeTag(0x5001, BrelTlv::kWireLength)));
  EXPECT_EQ((Bytes{0x95, 0x80, 0x14}), written(out));
  // The reader is limited to the bytes written, as the rest of mem is uninitialized.
  BrelReadBuf in(mem, out.pos());
  uint32_t tag = 0;
  ASSERT_EQ(0, in.readVarUInt32(tag));
  EXPECT_EQ(0x5001u, BrelTlv::tagId(tag));
  EXPECT_EQ(5u, BrelTlv::tagType(tag));
}

// The expected position is 0 whenever rc is an error, because each case starts at the beginning of
// its data.
struct SkipCase {
  const char* name;
  uint32_t wireType;
  Bytes data;
  int rc;
  size_t pos;  // after the call
};

TEST(BrelReadBufTest, SkipFieldByWireType) {
  // Types 0 to 5 are a varint, 1, 2, 4 and 8 fixed bytes, and a 4-byte big-endian length followed
  // by that many bytes, so length 3 moves pos by 7. The tenth varint byte has room for bit 63
  // only: 01 is accepted, 02 overflows and is reported as missing data. Type 16 must not be
  // reduced to its low four bits, or it would be skipped as a varint.
  const std::vector<SkipCase> cases = {
      {"varint 1 byte", 0, {0x05, 0xEE}, 0, 1},
      {"varint 10 bytes", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0, 10},
      {"varint truncated", 0, {0x80, 0x80}, BREL_ERR_NO_DATA, 0},
      {"varint empty", 0, {}, BREL_ERR_NO_DATA, 0},
      {"varint overflow",
       0,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       BREL_ERR_NO_DATA,
       0},
      {"one byte", 1, {0x01, 0xEE}, 0, 1},
      {"one byte missing", 1, {}, BREL_ERR_NO_DATA, 0},
      {"two bytes", 2, {0x01, 0x02}, 0, 2},
      {"two bytes short", 2, {0x01}, BREL_ERR_NO_DATA, 0},
      {"four bytes", 3, {1, 2, 3, 4, 5}, 0, 4},
      {"four bytes short", 3, {1, 2, 3}, BREL_ERR_NO_DATA, 0},
      {"eight bytes", 4, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 8},
      {"eight bytes short", 4, {1, 2, 3, 4, 5, 6, 7}, BREL_ERR_NO_DATA, 0},
      {"length 3", 5, {0x00, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43}, 0, 7},
      {"length 0", 5, {0x00, 0x00, 0x00, 0x00, 0x41}, 0, 4},
      {"length beyond data", 5, {0x00, 0x00, 0x00, 0x04, 0x41, 0x42, 0x43}, BREL_ERR_NO_DATA, 0},
      {"length all ones", 5, {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, BREL_ERR_NO_DATA, 0},
      {"length field cut", 5, {0x00, 0x00, 0x03}, BREL_ERR_NO_DATA, 0},
      {"type 6", 6, {0x00, 0x00, 0x00, 0x00}, BREL_ERR_UNKNOWN_TYPE, 0},
      {"type 15", 15, {0x00}, BREL_ERR_UNKNOWN_TYPE, 0},
      {"type 16", 16, {0x00}, BREL_ERR_UNKNOWN_TYPE, 0},
      {"type max", UINT32_MAX, {0x00}, BREL_ERR_UNKNOWN_TYPE, 0},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    BrelReadBuf buf(c.data.data(), c.data.size());
    EXPECT_EQ(c.rc, buf.skipField(c.wireType));
    EXPECT_EQ(c.pos, buf.pos());
  }
}

// Garbage: walking a stream of tags and values over random bytes must end with a code, never
// read out of bounds (the sanitizer build checks the reads), and each call either advances
// or leaves pos alone.
TEST(BrelReadBufTest, SkipFieldOverGarbage) {
  // The fixed seed makes each run walk the same bytes, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps by definition. The result is taken from bit 16 upwards because the
    // low bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int round = 0; round < 2000; ++round) {
    // A heap copy of exactly the data length, so that any overread is seen by ASan.
    const size_t n = next() % 40;
    // An empty round still allocates one byte, but the buffer is told n, so even that byte must
    // not be read.
    std::unique_ptr<uint8_t[]> data(new uint8_t[n == 0 ? 1 : n]);
    for (size_t i = 0; i < n; ++i) data[i] = next();
    BrelReadBuf buf(data.get(), n);
    // At most 39 bytes exist and a successful step consumes at least the tag's one byte, so 64
    // steps are enough to reach the failing read that ends the walk.
    for (int steps = 0; steps < 64; ++steps) {
      const size_t before = buf.pos();
      uint32_t tag;
      int rc = buf.readVarUInt32(tag);
      if (rc == 0) {
        const size_t afterTag = buf.pos();
        rc = buf.skipField(BrelTlv::tagType(tag));
        if (rc != 0) {
          // A failed skip goes back to the start of the value, not to the start of the tag, which
          // has already been consumed. A caller that wants to retry the entire field must remember
          // the earlier position itself.
          EXPECT_EQ(afterTag, buf.pos());
          EXPECT_TRUE(rc == BREL_ERR_NO_DATA || rc == BREL_ERR_UNKNOWN_TYPE) << rc;
          break;
        }
        EXPECT_GT(buf.pos(), before);
      } else {
        // A tag that is cut off and one too large for 32 bits are not told apart here: both give
        // the no-data code, and pos returns to the tag's first byte.
        EXPECT_EQ(BREL_ERR_NO_DATA, rc);
        EXPECT_EQ(before, buf.pos());
        break;
      }
      EXPECT_LE(buf.pos(), buf.size());
    }
  }
}

}  // namespace
