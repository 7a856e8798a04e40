// Error codes, unknown fields, the retained-field rules and the hardened edge cases of the
// TLV codec, as tables of hand-written inputs.

#include <functional>

#include "brel/tlv/TlvTestUtil.h"

namespace tlvtest {
namespace {

// Builds TLV messages byte by byte and checks what the codec makes of them, in both directions.
// Small helpers nest the parts: field5 wraps content in a tag and length, headField builds a
// package's head, and frame puts the magic and total length around the whole. Two tables drive
// parameterized tests, one feeding bytes to unpackTLV and one filling a zeroed message and packing
// it, with the expected code in each row. Separate tests call the entry points, structs and unions
// directly to cover short buffers, presence bits and what stays in memory after a failure.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lengths are four big-endian bytes even in the varint form, so frame and field5 share this
// helper. 1025 becomes 00 00 04 01.
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The frame around content: magic and total length.
Bytes frame(const Bytes& content, bool varint = true) {
  // The total length counts the frame's own five bytes as well: empty content gives aa 00 00 00
  // 05, four bytes of content give a length of 9. The first byte tells the reader which form
  // follows, 0xAA for varint and 0x99 for fixed.
  return cat({{static_cast<uint8_t>(varint ? 0xAA : 0x99)},
              be32(static_cast<uint32_t>(content.size() + 5)),
              content});
}

// A type-5 field: tag bytes, length, content.
Bytes field5(const Bytes& tag, const Bytes& content) {
  // Unlike the frame's total, this length covers the content alone, not the tag or the length
  // bytes. The tag must arrive already encoded, with 5 in its low four bits.
  return cat({tag, be32(static_cast<uint32_t>(content.size())), content});
}

// The parentheses matter: braces would select the initializer-list constructor and treat n as an
// element instead of a count.
Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

// Tags of the bodies used below (id * 16 + 5 as varint).
const Bytes kWaitTag = hex("a5 80 0c");     // 0x3002
// Worked through: 0x2002 * 16 + 5 is 0x20025. Its low seven bits are 0x25, sent as a5 with the
// continuation bit, the next seven are 0, sent as 80, and the remaining 8 ends the varint. These
// constants must stay above kUnpackCases, whose initializer reads them.
const Bytes kAuthRspTag = hex("a5 80 08");  // 0x2002
const Bytes kRefreshTag = hex("a5 80 1c");  // 0x7002
const Bytes kBingoTag = hex("a5 80 18");    // 0x6002

// A varint head with every field 0 except the magic and the command (tag, value bytes).
Bytes headField(const Bytes& commandVarint) {
  // The command is field 4 (tag 40) and is passed already encoded as a varint: 81 40 is 1 + (0x40
  // << 7) = 0x2001. It comes last, so its length may vary while field5 computes the head's length.
  return field5(hex("15"), cat({hex("10 e6 86 01 40"), commandVarint}));
}

// One input and the outcome it must give. The flag picks the entry point, and check looks at the
// unpacked values.
struct UnpackCase {
  const char* name;
  bool body;  // unpack as VornaMarlBody, else as VornaMarlPkg
  Bytes input;
  int rc;
  // Null in the rows that expect an error. It gets both structs, though the test unpacks just one
  // of them; the other is still zeroed. The command is meaningful for body rows alone, as the
  // package entry point does not report one.
  std::function<void(const VornaMarlPkg&, const VornaMarlBody&, uint32_t command)> check;
};

// The low four bits of a tag are the wire type and the rest is the field id. Types 0 to 5 are a
// varint, 1, 2, 4 and 8 raw bytes, and a four-byte length with content. The accepted inputs all
// use the varint form.
const UnpackCase kUnpackCases[] = {
    {"4 bytes", false, hex("aa 00 00 00"), BREL_ERR_NO_DATA, nullptr},
    {"4 bytes, body", true, hex("aa 00 00 00"), BREL_ERR_NO_DATA, nullptr},
    {"magic 0x98", false, hex("98 00 00 00 05"), BREL_ERR_BAD_TLV_MAGIC, nullptr},
    {"magic 0x98, body", true, hex("98 00 00 00 09 91 80 04 00"), BREL_ERR_BAD_TLV_MAGIC,
     nullptr},
    {"total length above the input", true, hex("aa 00 00 00 0a 91 80 04 00"), BREL_ERR_NO_DATA,
     nullptr},
    {"total length below 5", false, hex("aa 00 00 00 03 15 00 00 00 00"),
     BREL_ERR_UNMATCHED_LENGTH, nullptr},
    // Computed unsigned, T - 5 would wrap and the fields after the frame would be read.
    {"total length 0 before valid fields", false,
     cat({hex("aa 00 00 00 00"), headField(hex("00"))}), BREL_ERR_UNMATCHED_LENGTH, nullptr},
    {"body with nothing after the frame", true, hex("aa 00 00 00 05"), BREL_ERR_NO_DATA, nullptr},
    {"body with total length below 5", true, hex("aa 00 00 00 03 91 80 04 00"),
     BREL_ERR_UNMATCHED_LENGTH, nullptr},
    {"unknown fields of every wire type are skipped", true,
     frame(field5(kWaitTag, hex("10 03 90 01 ff 7f 20 64 75 00 00 00 02 aa bb a1 01 ff b2 01 ff "
                                "ff c3 01 01 02 03 04 d4 01 01 02 03 04 05 06 07 08 30 3c"))),
     0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t command) {
       // The unknown ids 9, 7, 10, 11, 12 and 13 carry wire types 0, 5, 1, 2, 3 and 4. Known
       // fields sit before, between and after them, so a skip of the wrong size would misread
       // field 2 or 3.
       EXPECT_EQ(command, 0x3002u);
       EXPECT_EQ(b.stWait.dwPosition, 3u);
       EXPECT_EQ(b.stWait.dwTotal, 100u);
       EXPECT_EQ(b.stWait.dwRoughTime, 60u);
       // Bits 0 to 2 stand for fields 1 to 3; skipped fields leave no bit.
       EXPECT_EQ(b.stWait.dwPresenceMask, 7u);
     }},
    {"unknown field of wire type 6", true, frame(field5(kWaitTag, hex("10 03 96 01 00"))),
     BREL_ERR_UNKNOWN_TYPE, nullptr},
    {"a later field with the same id overwrites", true,
     frame(field5(kWaitTag, hex("10 03 10 04"))), 0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t) {
       EXPECT_EQ(b.stWait.dwPosition, 4u);
     }},
    {"field ending beyond its struct", true, frame(field5(kWaitTag, hex("10 03 20"))),
     BREL_ERR_NO_DATA, nullptr},
    {"nested length shorter than its field", true,
     frame(cat({kWaitTag, be32(1), hex("20 64")})), BREL_ERR_UNMATCHED_LENGTH, nullptr},
    {"text of 256 characters for 256 bytes", true,
     frame(field5(kAuthRspTag, cat({hex("35 00 00 01 00"), repeat('a', 256)}))),
     BREL_ERR_STR_TOO_LONG, nullptr},
    {"text of 255 characters for 256 bytes", true,
     frame(field5(kAuthRspTag, cat({hex("35 00 00 00 ff"), repeat('a', 255)}))), 0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t) {
       // The limit includes the terminator: 255 characters plus NUL fill the 256 bytes, which is
       // why the row with 256 characters is refused.
       EXPECT_EQ(std::strlen(b.stAuthRsp.szAtk), 255u);
     }},
    {"array field of length 0", true, frame(field5(kRefreshTag, hex("20 03 35 00 00 00 00"))),
     BREL_ERR_NULL_ARRAY, nullptr},
    {"array sets its count", true, frame(field5(kRefreshTag, hex("35 00 00 00 02 07 08"))), 0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t) {
       // The input has no count field, so the 2 comes from the array field's own length.
       EXPECT_EQ(b.stAuthRefreshNotify.wAtkLen, 2);
       EXPECT_EQ(b.stAuthRefreshNotify.szAtk[1], 8);
     }},
    {"extension id decides the command", false,
     frame(cat({headField(hex("81 40")),  // head says 0x2001
                field5(hex("25"), field5(hex("a5 80 04"), hex("11 03")))})),
     0,
     [](const VornaMarlPkg& p, const VornaMarlBody&, uint32_t) {
       // The extension's tag a5 80 04 is 0x10025, id 0x1002. It replaces the 0x2001 read from the
       // head, so the command always names the union member that was really filled.
       EXPECT_EQ(p.stBase.wCommand, 0x1002);
       EXPECT_EQ(p.stExtend.stAck.bEncMethod, 3);
     }},
    {"unknown extension id is skipped and becomes the command", false,
     frame(cat({headField(hex("00")), field5(hex("25"), hex("c1 c6 04 07"))})), 0,
     [](const VornaMarlPkg& p, const VornaMarlBody&, uint32_t) {
       // c1 c6 04 is 0x12341: id 0x1234 with wire type 1, so one byte is skipped. The command
       // still takes the id although no member was filled.
       EXPECT_EQ(p.stBase.wCommand, 0x1234);
     }},
    {"unknown body id is skipped and reported", true, frame(field5(hex("95 b3 26"), hex("10 01"))),
     0,
     [](const VornaMarlPkg&, const VornaMarlBody&, uint32_t command) {
       // 95 b3 26 is 0x99995, which gives id 0x9999. The call succeeds, so a caller has to check
       // the reported command before reading a member.
       EXPECT_EQ(command, 0x9999u);
     }},
    {"unknown key id sets the key method", false,
     frame(cat({headField(hex("82 20")),
                field5(hex("25"), field5(hex("a5 80 04"), cat({hex("21 00"),
                                                               field5(hex("35"), hex("11 07"))})))})),
     0,
     [](const VornaMarlPkg& p, const VornaMarlBody&, uint32_t) {
       // The key method arrives as 0 (21 00), then the key union holds id 1. As with the command,
       // the id found inside the union wins over the value sent before it.
       EXPECT_EQ(p.stExtend.stAck.bKeyMethod, 1);
     }},
    // Hardened: bytes after a union's member belong to the union, not to the struct around.
    {"bytes after a union member are skipped", false,
     frame(cat({headField(hex("93 80 01")),
                field5(hex("25"), field5(hex("b5 82 10"),
                                         cat({hex("11 00 21 00 31 03"),
                                              field5(hex("45"), hex("31 00 11 07")), hex("21 01")})))})),
     0,
     [](const VornaMarlPkg& p, const VornaMarlBody&, uint32_t) {
       EXPECT_EQ(p.stBase.wCommand, 0x4013);
       // The route union holds its member (31 00) and then 11 07. Read as part of the surrounding
       // struct, those two bytes would be field 1 and set this flag to 7.
       EXPECT_EQ(p.stExtend.stData.bCompressFlag, 0);
       // Field 2 was first sent as 0; the 1 comes from the 21 01 that follows the union, which
       // proves that reading resumed exactly at the union's end.
       EXPECT_EQ(p.stExtend.stData.bAllowLost, 1);
       EXPECT_EQ(p.stExtend.stData.bRouteFlag, 3);
     }},
    {"bytes after the body's member are skipped to its end", true,
     frame(cat({field5(kWaitTag, hex("10 03")), hex("20 64")})), 0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t) {
       EXPECT_EQ(b.stWait.dwPosition, 3u);
     }},
    // Hardened: arrays and counts never exceed their capacity.
    {"array longer than its capacity", true,
     frame(field5(kRefreshTag, cat({hex("35 00 00 04 01"), repeat(1, 1025)}))),
     BREL_ERR_REFER_TOO_BIG, nullptr},
    {"fixed array longer than its capacity", true,
     frame(field5(kBingoTag, field5(hex("15"), cat({hex("25 00 00 00 11"), repeat(2, 17)})))),
     BREL_ERR_REFER_TOO_BIG, nullptr},
    {"fixed array shorter than its capacity", true,
     frame(field5(kBingoTag, field5(hex("15"), hex("25 00 00 00 02 09 09")))), 0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t) {
       // A short array is accepted for a fixed-size field: the two bytes sent land at the front
       // and the rest keeps the zeros it had before.
       EXPECT_EQ(b.stBingo.stRelayInfo.szIdentity[1], 9);
       EXPECT_EQ(b.stBingo.stRelayInfo.szIdentity[2], 0);
     }},
    {"16-bit count above its capacity", true, frame(field5(kRefreshTag, hex("20 81 08"))),
     BREL_ERR_REFER_TOO_BIG, nullptr},
    {"16-bit count at its capacity", true, frame(field5(kRefreshTag, hex("20 80 08"))), 0,
     [](const VornaMarlPkg&, const VornaMarlBody& b, uint32_t) {
       // 80 08 is 8 << 7 = 1024, exactly the capacity, while 81 08 in the row before is 1025 and
       // fails. The count is accepted here without any array field following it.
       EXPECT_EQ(b.stAuthRefreshNotify.wAtkLen, 1024);
     }},
    {"one-byte key length above its capacity", false,
     frame(cat({headField(hex("82 20")),
                field5(hex("25"),
                       field5(hex("a5 80 04"),
                              cat({hex("21 02"), field5(hex("35"), field5(hex("25"), hex("11 81")))})))})),
     BREL_ERR_REFER_TOO_BIG, nullptr},
    // Hardened: an id too wide for its selector field is refused, not truncated.
    {"key id wider than the key method byte", false,
     frame(cat({headField(hex("82 20")),
                field5(hex("25"), field5(hex("a5 80 04"), field5(hex("35"), hex("81 20 00")))) })),
     BREL_ERR_INVALID_SELECTOR, nullptr},
    {"extension id wider than the command", false,
     frame(cat({headField(hex("00")), field5(hex("25"), hex("81 80 40 00"))})),
     BREL_ERR_INVALID_SELECTOR, nullptr},
};

// The parameter is an index into the table, so the row's name reaches a failure message through
// SCOPED_TRACE.
class TlvUnpackCases : public ::testing::TestWithParam<size_t> {};

TEST_P(TlvUnpackCases, GivesItsCode) {
  const UnpackCase& c = kUnpackCases[GetParam()];
  SCOPED_TRACE(c.name);
  auto pkg = zeroed<VornaMarlPkg>();
  auto body = zeroed<VornaMarlBody>();
  // A start value that no row expects, so a command that was never reported cannot pass a check by
  // accident.
  uint32_t command = 0xFFFFFFFF;
  size_t consumed = 0;
  const int rc = c.body ? body->unpackTLV(&command, c.input.data(), c.input.size(), &consumed)
                        : pkg->unpackTLV(c.input.data(), c.input.size(), &consumed);
  EXPECT_EQ(rc, c.rc) << brel_error_string(rc);
  EXPECT_LE(consumed, c.input.size());
  if (rc == 0) {
    // Success means the whole frame was used, including skipped fields. The rows that succeed have
    // nothing after their frame, so this equals the input size; after an error just the upper
    // bound holds.
    EXPECT_EQ(consumed, c.input.size());
  }
  if (c.check) c.check(*pkg, *body, command);
}

// Range excludes its end, so the indexes run from 0 to the last row and new rows are picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(All, TlvUnpackCases, ::testing::Range<size_t>(0, std::size(kUnpackCases)));

TEST(TlvEntries, NullMemory) {
  auto pkg = zeroed<VornaMarlPkg>();
  auto body = zeroed<VornaMarlBody>();
  uint8_t memory[16];
  size_t used = 99;
  EXPECT_EQ(pkg->packTLV(nullptr, 16, &used, true), BREL_ERR_NULL_PARAM);
  // A size of 0 is refused with the same code as a null pointer, even though the memory is valid.
  EXPECT_EQ(pkg->packTLV(memory, 0, &used, true), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(body->packTLV(0, nullptr, 16, &used, false), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(body->packTLV(0, memory, 0, nullptr, false), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(pkg->unpackTLV(nullptr, 16, &used), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(body->unpackTLV(nullptr, nullptr, 16, nullptr), BREL_ERR_NULL_PARAM);
}

TEST(TlvEntries, PackIntoFiveBytesLeavesTheFrame) {
  auto pkg = zeroed<VornaMarlPkg>();
  pkg->stBase.wMagic = kVornaMarlMagic;
  for (bool varint : {true, false}) {
    // Five bytes hold the frame and nothing else. The first field fails, yet the total length is
    // still filled in as 5, so what was written remains a well-formed empty frame in either form.
    Packed p = packPkg(*pkg, varint, 5);
    EXPECT_EQ(p.rc, BREL_ERR_NO_SPACE);
    EXPECT_EQ(toHex(p.bytes), varint ? "aa 00 00 00 05" : "99 00 00 00 05");
  }
}

// A one-byte body fits in three bytes after the magic; without room for the frame's length it
// must still fail.
TEST(TlvEntries, PackIntoLessThanTheFrameNeverSucceeds) {
  auto body = zeroed<VornaMarlBody>();
  auto pkg = zeroed<VornaMarlPkg>();
  for (size_t size = 1; size < 5; ++size) {
    uint8_t memory[5] = {};
    size_t used = 99;
    EXPECT_EQ(body->packTLV(0, memory, size, &used, true), BREL_ERR_NO_SPACE) << size;
    // The 99 set above must be overwritten: when even the frame does not fit, the reported length
    // is 0.
    EXPECT_EQ(used, 0u);
    EXPECT_NE(pkg->packTLV(memory, size, nullptr, false), 0) << size;
  }
  // Exactly the message's size is enough.
  uint8_t memory[9];
  size_t used = 0;
  // Five bytes of frame, three of tag (91 80 04 is id 0x1001 with wire type 1) and one value byte
  // make 9. With 8 bytes, the same call runs out of space.
  EXPECT_EQ(body->packTLV(0x1001, memory, sizeof memory, &used, true), 0);
  EXPECT_EQ(toHex(Bytes(memory, memory + used)), "aa 00 00 00 09 91 80 04 00");
  EXPECT_EQ(body->packTLV(0x1001, memory, 8, &used, true), BREL_ERR_NO_SPACE);
}

TEST(TlvStructOps, StructAndUnionOperationsWorkOnTheirOwn) {
  uint8_t memory[64];
  auto wait = zeroed<VornaMarlWait>();
  wait->dwPosition = 3;
  wait->dwTotal = 100;
  wait->dwRoughTime = 60;
  BrelWriteBuf out(memory, sizeof memory);
  ASSERT_EQ(wait->packTLVVarint(out), 0);
  EXPECT_EQ(toHex(Bytes(memory, memory + out.pos())), "10 03 20 64 30 3c");
  // Attaching again rewinds the buffer. Without it the fixed form would follow the six varint
  // bytes, and the comparison from the start of memory would fail.
  out.attach(memory, sizeof memory);
  ASSERT_EQ(wait->packTLVFixed(out), 0);
  EXPECT_EQ(toHex(Bytes(memory, memory + out.pos())),
            "13 00 00 00 03 23 00 00 00 64 33 00 00 00 3c");

  // Unpack reads exactly the given length: the bytes after it are not the struct's.
  const Bytes input = hex("10 03 20 64 10 09");
  auto back = zeroed<VornaMarlWait>();
  BrelReadBuf in(input.data(), input.size());
  // The limit of 4 ends before 10 09. Reading those two bytes would turn the position from 3 into
  // 9, as a repeated field overwrites.
  ASSERT_EQ(back->unpackTLVVarint(in, 4), 0);
  EXPECT_EQ(in.pos(), 4u);
  EXPECT_EQ(back->dwPosition, 3u);
  EXPECT_EQ(back->dwTotal, 100u);

  auto route = zeroed<VornaMarlRouteInfo>();
  out.attach(memory, sizeof memory);
  // The second argument selects the union member and becomes its field id: 3 gives tag 31,
  // followed by a single zero byte. Selector 5 names no member and is refused below.
  ASSERT_EQ(route->packTLVFixed(out, 3), 0);
  EXPECT_EQ(toHex(Bytes(memory, memory + out.pos())), "31 00");
  out.attach(memory, sizeof memory);
  EXPECT_EQ(route->packTLVFixed(out, 5), BREL_ERR_INVALID_SELECTOR);
  uint32_t selector = 0;
  const Bytes zone = hex("15 00 00 00 0a 13 00 00 00 02 23 00 00 01 2c");
  in.attach(zone.data(), zone.size());
  // The selector is an output here, taken from the member's tag: 15 is id 1. Its ten content bytes
  // are two fixed 32-bit fields, the second being 0x12c = 300.
  ASSERT_EQ(route->unpackTLVFixed(in, static_cast<uint32_t>(zone.size()), &selector), 0);
  EXPECT_EQ(selector, 1u);
  EXPECT_EQ(route->stSpecifyZone.dwZoneID, 300u);
}

TEST(TlvStructOps, RawDHReqInitZeroesItsFields) {
  VornaMarlRawDHReq req;
  // Filling the struct with a nonzero pattern first means that the zeros found below can only come
  // from init.
  std::memset(&req, 0xA5, sizeof req);
  EXPECT_EQ(req.init(), 0);
  EXPECT_EQ(req.wA_size, 0);
  EXPECT_EQ(req.dwPresenceMask, 0u);
  for (size_t i = 0; i < sizeof req.szDH_A; ++i) {
    EXPECT_EQ(req.szDH_A[i], 0);
    EXPECT_EQ(req.szDH_p[i], 0);
  }
}

TEST(TlvRetained, AbsentFieldsKeepTheirValuesAndHaveNoPresenceBit) {
  auto body = zeroed<VornaMarlBody>();
  body->stWait.dwPosition = 7;
  body->stWait.dwTotal = 8;
  body->stWait.dwRoughTime = 9;
  // With all bits set beforehand, the final mask of 2 shows that unpacking clears the mask before
  // it records fields, although the values themselves are kept.
  body->stWait.dwPresenceMask = 0xFFFFFFFF;
  const Bytes input = frame(field5(kWaitTag, hex("20 64")));
  uint32_t command = 0;
  ASSERT_EQ(body->unpackTLV(&command, input.data(), input.size(), nullptr), 0);
  EXPECT_EQ(body->stWait.dwPosition, 7u);
  EXPECT_EQ(body->stWait.dwTotal, 100u);
  EXPECT_EQ(body->stWait.dwRoughTime, 9u);
  EXPECT_EQ(body->stWait.dwPresenceMask, 2u);
  EXPECT_FALSE(body->stWait.hasField(1));
  EXPECT_TRUE(body->stWait.hasField(2));
  body->stWait.setHasField(3);
  // Field n has bit n - 1: field 2 gave 2, and field 3 adds 4. An id outside the struct changes
  // nothing.
  EXPECT_EQ(body->stWait.dwPresenceMask, 6u);
  body->stWait.setHasField(9);  // not a field of the struct
  EXPECT_EQ(body->stWait.dwPresenceMask, 6u);
}

TEST(TlvRetained, ArrivingOptionalStructSetsItsFlag) {
  // An ACK body whose flag field is absent but whose reply arrives.
  auto body = zeroed<VornaMarlBody>();
  const Bytes input = frame(field5(hex("a5 80 04"), field5(hex("25"), hex("20 05"))));
  ASSERT_EQ(body->unpackTLV(nullptr, input.data(), input.size(), nullptr), 0);
  // Field 2, the reply, arrives without field 1, its flag. The flag is raised anyway, while the
  // mask below stays at 2 because it records just what was on the wire.
  EXPECT_EQ(body->stAck.bHasAuthInfo, 1);
  EXPECT_EQ(body->stAck.stAuthResInfo.wAuthType, 5);
  EXPECT_EQ(body->stAck.dwPresenceMask, 2u);
}

TEST(TlvRetained, FailedUnpackKeepsWhatWasRead) {
  auto body = zeroed<VornaMarlBody>();
  // The final 30 80 is the tag of field 3 and a varint whose continuation bit promises another
  // byte, so the value is cut off.
  const Bytes input = frame(field5(kWaitTag, hex("10 03 20 64 30 80")));
  EXPECT_EQ(body->unpackTLV(nullptr, input.data(), input.size(), nullptr), BREL_ERR_NO_DATA);
  EXPECT_EQ(body->stWait.dwPosition, 3u);
  EXPECT_EQ(body->stWait.dwTotal, 100u);
  // Bit 2 is set although field 3 has no complete value: presence is recorded before the value is
  // read. After an error the mask therefore does not prove that a field holds a received value.
  EXPECT_EQ(body->stWait.dwPresenceMask, 7u);
}

// Packing sits behind a function so that one table can hold packages and bodies. The bytes are
// returned on failure too, as the tail is compared with what had been written by then.
struct PackCase {
  const char* name;
  std::function<int(Bytes& out)> pack;  // packs, leaves the used bytes in out
  int rc;
  const char* tail;  // the last bytes written before the failure, or nullptr
};

// Returns a deferred pack: each run starts from a zeroed package, so a row sets just the fields it
// is about and nothing carries over from another row.
template <class Fill>
std::function<int(Bytes&)> pkgPack(Fill fill, bool varint = true) {
  return [fill, varint](Bytes& out) {
    auto pkg = zeroed<VornaMarlPkg>();
    fill(*pkg);
    Packed p = packPkg(*pkg, varint);
    out = p.bytes;
    return p.rc;
  };
}

// The same for a body. The command is a separate argument because it is handed to the pack call,
// where it selects the union member to write.
template <class Fill>
std::function<int(Bytes&)> bodyPack(uint32_t command, Fill fill, bool varint = true) {
  return [command, fill, varint](Bytes& out) {
    auto body = zeroed<VornaMarlBody>();
    fill(*body);
    Packed p = packBody(*body, command, varint);
    out = p.bytes;
    return p.rc;
  };
}

void synHead(VornaMarlPkg& p) {
  p.stBase.wMagic = kVornaMarlMagic;
  // The command selects the extension to pack, so it must be 0x1001 before the stSyn fields set by
  // a row have any effect.
  p.stBase.wCommand = 0x1001;
}

const PackCase kPackCases[] = {
    {"service name of 127 characters", pkgPack([](VornaMarlPkg& p) {
       synHead(p);
       p.stExtend.stSyn.bRouteFlag = 4;
       // The zeroed byte 127 serves as the terminator, so this is the longest name that packs.
       std::memset(p.stExtend.stSyn.stRouteInfo.stSpecifyName.szServiceName, 'n', 127);
     }),
     0, nullptr},
    {"service name of 128 characters without NUL", pkgPack([](VornaMarlPkg& p) {
       synHead(p);
       p.stExtend.stSyn.bRouteFlag = 4;
       // All 128 bytes are filled, so no NUL is found within the array. The expected tail ends in
       // tag 45 and a zero length: no character was copied, and the lengths of the enclosing
       // fields are still zero because they are patched after their content.
       std::memset(p.stExtend.stSyn.stRouteInfo.stSpecifyName.szServiceName, 'n', 128);
     }),
     BREL_ERR_STR_TOO_LONG, "d1 01 04 e5 01 00 00 00 00 45 00 00 00 00"},
    {"token version of 8 characters",
     bodyPack(0x2001,
              [](VornaMarlBody& b) { std::memset(b.stAuthReq.szXVornaTokenVersion, 'v', 8); }),
     BREL_ERR_STR_TOO_LONG, nullptr},
    {"token version of 7 characters",
     bodyPack(0x2001,
              [](VornaMarlBody& b) { copyText(b.stAuthReq.szXVornaTokenVersion, "1234567"); }),
     0, "55 00 00 00 07 31 32 33 34 35 36 37 65 00 00 00 0a 15 00 00 00 00 25 00 00 00 00"},
    {"count above 1024 fails after the count",
     bodyPack(0x7002, [](VornaMarlBody& b) { b.stAuthRefreshNotify.wAtkLen = 1025; }),
     BREL_ERR_REFER_TOO_BIG, "10 00 20 81 08"},
    {"count of 0 packs no array field",
     bodyPack(0x7002, [](VornaMarlBody& b) { b.stAuthRefreshNotify.szAtk[0] = 5; }), 0,
     "a5 80 1c 00 00 00 06 10 00 20 00 40 00"},
    {"relay flag 2 fails after the flag", pkgPack([](VornaMarlPkg& p) {
       synHead(p);
       // The flag byte itself is written (81 01 02) before its value is refused; a flag may be 0
       // or 1.
       p.stExtend.stSyn.bHasRelayInfo = 2;
     }),
     BREL_ERR_REFER_TOO_BIG, "81 01 02"},
    {"ACK body flag 2", bodyPack(0x1002, [](VornaMarlBody& b) { b.stAck.bHasAuthInfo = 2; }),
     BREL_ERR_REFER_TOO_BIG, "11 02"},
    {"SYN key method 1", pkgPack([](VornaMarlPkg& p) {
       synHead(p);
       p.stExtend.stSyn.bKeyMethod = 1;
     }),
     BREL_ERR_INVALID_SELECTOR, nullptr},
    {"SYN key method 2", pkgPack([](VornaMarlPkg& p) {
       synHead(p);
       // The selector is judged per message: 2 has no member in the SYN key union, yet an ACK
       // accepts key method 2.
       p.stExtend.stSyn.bKeyMethod = 2;
     }),
     BREL_ERR_INVALID_SELECTOR, nullptr},
    {"route flag 5", pkgPack([](VornaMarlPkg& p) {
       p.stBase.wCommand = 0x4013;
       p.stExtend.stData.bRouteFlag = 5;
     }),
     BREL_ERR_INVALID_SELECTOR, nullptr},
    {"account format 4",
     bodyPack(0x2002, [](VornaMarlBody& b) { b.stAuthRsp.stAccount.bFormat = 4; }),
     BREL_ERR_INVALID_SELECTOR, nullptr},
    {"head command without an extension",
     pkgPack([](VornaMarlPkg& p) { p.stBase.wCommand = 0x1234; }), BREL_ERR_INVALID_SELECTOR,
     nullptr},
    {"body command without a member", bodyPack(0x1234, [](VornaMarlBody&) {}),
     BREL_ERR_INVALID_SELECTOR, nullptr},
    {"ACK key method 4 with encrypted key", pkgPack([](VornaMarlPkg& p) {
       // The head's magic stays 0 in this row and packing still succeeds, so pack does not check
       // it.
       p.stBase.wCommand = 0x1002;
       p.stExtend.stAck.bKeyMethod = 4;
       p.stExtend.stAck.stKeyInfo.stRspByEncDH.bEncMethod = 3;
       // The count decides how many bytes of the array go out. The inner length is 2 + 2 + 5 + 2 =
       // 11 (0b), and with the five bytes of its own tag and length the key union takes 16 (10).
       p.stExtend.stAck.stKeyInfo.stRspByEncDH.wEncInfoLen = 2;
       // Setting the second byte alone shows that both are sent, in order: 00 ee.
       p.stExtend.stAck.stKeyInfo.stRspByEncDH.szEncryptedInfo[1] = 0xEE;
     }),
     0, "21 04 35 00 00 00 10 45 00 00 00 0b 11 03 20 02 35 00 00 00 02 00 ee 41 00 50 00 60 00"},
};

class TlvPackCases : public ::testing::TestWithParam<size_t> {};

TEST_P(TlvPackCases, GivesItsCode) {
  const PackCase& c = kPackCases[GetParam()];
  SCOPED_TRACE(c.name);
  Bytes out;
  const int rc = c.pack(out);
  EXPECT_EQ(rc, c.rc) << brel_error_string(rc);
  // Must stop the test, as the slice of bytes 1 to 4 below would otherwise reach past the end.
  ASSERT_GE(out.size(), 5u);
  // Whatever the result, the frame's length is the used length.
  EXPECT_EQ(toHex(Bytes(out.begin() + 1, out.begin() + 5)),
            toHex(be32(static_cast<uint32_t>(out.size()))));
  if (c.tail != nullptr) {
    const Bytes tail = hex(c.tail);
    ASSERT_GE(out.size(), tail.size());
    // Compared from the end, so a row lists just the bytes around the point of interest and not
    // the whole message.
    EXPECT_EQ(toHex(Bytes(out.end() - tail.size(), out.end())), toHex(tail));
  }
}

INSTANTIATE_TEST_SUITE_P(All, TlvPackCases, ::testing::Range<size_t>(0, std::size(kPackCases)));

TEST(TlvPack, FullMemoryGivesNoSpaceAndReportsWhatWasWritten) {
  auto pkg = zeroed<VornaMarlPkg>();
  pkg->stBase.wMagic = kVornaMarlMagic;
  pkg->stBase.wCommand = 0x5001;
  const Packed whole = packPkg(*pkg, true);
  ASSERT_EQ(whole.rc, 0);
  // Starts at 5, the smallest size that holds the frame, and stops one byte short of the full
  // message, so a cut falls at every possible place after the frame.
  for (size_t room = 5; room < whole.bytes.size(); ++room) {
    const Packed part = packPkg(*pkg, true, room);
    EXPECT_EQ(part.rc, BREL_ERR_NO_SPACE) << room;
    EXPECT_LE(part.bytes.size(), room);
  }
}

}  // namespace
}  // namespace tlvtest
