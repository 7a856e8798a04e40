// Byte vectors of the slim message set, worked out from the field tables with python3
// struct.pack (independent of this code), in both integer forms, with round trips.

#include <functional>

#include "brel/tlv/TlvTestUtil.h"

namespace tlvtest {
namespace {

// Sets four of the nine head fields. The others keep what the caller put there, zero in a fresh
// packet, and are packed all the same. The command also selects the extension member, so a case
// must fill the one that belongs to it: stData for 0x4013, stSyn for 0x1001, stAck for 0x1002.
void fillBase(VornaMarlBase& b, uint16_t command) {
  b.wMagic = kVornaMarlMagic;
  b.wHeadVersion = 1;
  b.wBodyVersion = 1;
  b.wCommand = command;
}

// One packet and its two encodings. fill runs on zeroed storage and sets just what the case needs;
// varint and fixed are complete frames as hex text. check sees a struct unpacked from either form,
// so it must not expect anything that differs between them.
struct PkgCase {
  const char* name;
  std::function<void(VornaMarlPkg&)> fill;
  const char* varint;
  const char* fixed;
  std::function<void(const VornaMarlPkg&)> check;
};

// To read a vector: aa opens the varint form and 99 the fixed one, then four big-endian bytes give
// the length of the whole frame, these five included. A field starts with a varint tag of id * 16
// + kind, where kind 0 is a varint, 1 to 4 are values of one, two, four and eight bytes, and 5 is
// a four-byte length with its content. The extension's id is the command: 0x4013 gives 0x40135,
// written b5 82 10.
const PkgCase kPkgCases[] = {
    {"data head, login-position route",
     [](VornaMarlPkg& p) {
       fillBase(p.stBase, 0x4013);
       p.stBase.dwTimeStamp = 0x12345678;
       p.stBase.dwSequence = 7;
       // Varints put the lowest seven bits first and set the top bit while more follow. 300 is 2 *
       // 128 + 44, hence ac 02; the fixed form has 00 00 01 2c.
       p.stBase.dwBodyLen = 300;
       p.stExtend.stData.bCompressFlag = 1;
       // The route flag is the id of the union member to pack. Member 3 is a single byte, so field
       // 4 holds just 31 00 behind a length of 2.
       p.stExtend.stData.bRouteFlag = 3;
     },
     "aa 00 00 00 40 15 00 00 00 1d 10 e6 86 01 20 01 30 01 40 93 80 01 50 f8 ac d1 91 01 61 00 "
     "70 07 80 01 00 90 01 ac 02 25 00 00 00 14 b5 82 10 00 00 00 0d 11 01 21 00 31 03 45 00 00 "
     "00 02 31 00",
     "99 00 00 00 47 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 40 13 53 12 34 56 78 61 00 73 "
     "00 00 00 07 83 01 00 00 00 00 93 01 00 00 01 2c 25 00 00 00 14 b5 82 10 00 00 00 0d 11 01 "
     "21 00 31 03 45 00 00 00 02 31 00",
     [](const VornaMarlPkg& p) {
       EXPECT_EQ(p.stBase.wMagic, 0x4366);
       EXPECT_EQ(p.stBase.wCommand, 0x4013);
       EXPECT_EQ(p.stBase.dwTimeStamp, 0x12345678u);
       EXPECT_EQ(p.stBase.dwBodyLen, 300u);
       EXPECT_EQ(p.stExtend.stData.bCompressFlag, 1);
       EXPECT_EQ(p.stExtend.stData.bRouteFlag, 3);
       // Unpacking sets a bit for a field that arrived, even with the value zero, so the nine head
       // fields give 0x1FF. The packet's own mask below has one bit for the head and one for the
       // extension.
       EXPECT_EQ(p.stBase.dwPresenceMask, 0x1FFu);
       EXPECT_EQ(p.dwPresenceMask, 3u);
     }},
    {"data head, zone route",
     [](VornaMarlPkg& p) {
       fillBase(p.stBase, 0x4013);
       p.stExtend.stData.bAllowLost = 1;
       p.stExtend.stData.bRouteFlag = 1;
       // Member 1 is a struct, so lengths nest. Its varint content 10 02 20 ac 02 is 5 bytes, and
       // tag and length make that 10 for field 4 (0a). In the fixed form the content is 10 bytes
       // and field 4 holds 15 (0f).
       p.stExtend.stData.stRouteInfo.stSpecifyZone.dwTypeID = 2;
       p.stExtend.stData.stRouteInfo.stSpecifyZone.dwZoneID = 300;
     },
     "aa 00 00 00 43 15 00 00 00 18 10 e6 86 01 20 01 30 01 40 93 80 01 50 00 61 00 70 00 80 01 "
     "00 90 01 00 25 00 00 00 1c b5 82 10 00 00 00 15 11 00 21 01 31 01 45 00 00 00 0a 15 00 00 "
     "00 05 10 02 20 ac 02",
     "99 00 00 00 54 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 40 13 53 00 00 00 00 61 00 73 "
     "00 00 00 00 83 01 00 00 00 00 93 01 00 00 00 00 25 00 00 00 21 b5 82 10 00 00 00 1a 11 00 "
     "21 01 31 01 45 00 00 00 0f 15 00 00 00 0a 13 00 00 00 02 23 00 00 01 2c",
     [](const VornaMarlPkg& p) {
       EXPECT_EQ(p.stExtend.stData.stRouteInfo.stSpecifyZone.dwZoneID, 300u);
     }},
    {"data head, server route",
     [](VornaMarlPkg& p) {
       fillBase(p.stBase, 0x4013);
       p.stExtend.stData.bRouteFlag = 2;
       // A value above 32 bits shows that the id keeps its full width. Bit 33 is bit 5 of the
       // fifth group of seven, which gives 80 80 80 80 20.
       p.stExtend.stData.stRouteInfo.stSpecifyServer.ullServerID = uint64_t{1} << 33;
       p.stExtend.stData.stRouteInfo.stSpecifyServer.bServerType = 4;
     },
     "aa 00 00 00 46 15 00 00 00 18 10 e6 86 01 20 01 30 01 40 93 80 01 50 00 61 00 70 00 80 01 "
     "00 90 01 00 25 00 00 00 1f b5 82 10 00 00 00 18 11 00 21 00 31 02 45 00 00 00 0d 25 00 00 "
     "00 08 10 80 80 80 80 20 21 04",
     "99 00 00 00 55 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 40 13 53 00 00 00 00 61 00 73 "
     "00 00 00 00 83 01 00 00 00 00 93 01 00 00 00 00 25 00 00 00 22 b5 82 10 00 00 00 1b 11 00 "
     "21 00 31 02 45 00 00 00 10 25 00 00 00 0b 14 00 00 00 02 00 00 00 00 21 04",
     [](const VornaMarlPkg& p) {
       EXPECT_EQ(p.stExtend.stData.stRouteInfo.stSpecifyServer.ullServerID, uint64_t{1} << 33);
       EXPECT_EQ(p.stExtend.stData.stRouteInfo.stSpecifyServer.bServerType, 4);
     }},
    {"data head, name route",
     [](VornaMarlPkg& p) {
       fillBase(p.stBase, 0x4013);
       p.stExtend.stData.bRouteFlag = 4;
       // Text travels without its NUL, as a length of 4 and 63 68 61 74. The string comparison in
       // check therefore also depends on unpacking leaving the text terminated.
       copyText(p.stExtend.stData.stRouteInfo.stSpecifyName.szServiceName, "chat");
     },
     "aa 00 00 00 47 15 00 00 00 18 10 e6 86 01 20 01 30 01 40 93 80 01 50 00 61 00 70 00 80 01 "
     "00 90 01 00 25 00 00 00 20 b5 82 10 00 00 00 19 11 00 21 00 31 04 45 00 00 00 0e 45 00 00 "
     "00 09 15 00 00 00 04 63 68 61 74",
     "99 00 00 00 53 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 40 13 53 00 00 00 00 61 00 73 "
     "00 00 00 00 83 01 00 00 00 00 93 01 00 00 00 00 25 00 00 00 20 b5 82 10 00 00 00 19 11 00 "
     "21 00 31 04 45 00 00 00 0e 45 00 00 00 09 15 00 00 00 04 63 68 61 74",
     [](const VornaMarlPkg& p) {
       EXPECT_STREQ(p.stExtend.stData.stRouteInfo.stSpecifyName.szServiceName, "chat");
     }},
    {"SYN with raw DH key, no relay, no auth, no route",
     [](VornaMarlPkg& p) {
       fillBase(p.stBase, 0x1001);
       p.stBase.dwSequence = 1;
       VornaMarlSyn& s = p.stExtend.stSyn;
       s.bKeyMethod = 3;
       s.stKeyInfo.stReqByRawDH.init();
       // The count uses the whole array, and the rising byte values below make a shifted or
       // shortened copy visible. The member's varint content is 2 bytes for the count and 5 + 64
       // for each of two arrays, 140 in all, the 8c in the vector. The second array is sent as 64
       // zero bytes.
       s.stKeyInfo.stReqByRawDH.wA_size = 64;
       for (int i = 0; i < 64; ++i) s.stKeyInfo.stReqByRawDH.szDH_A[i] = static_cast<uint8_t>(i);
       // Signed fields are zigzag coded in the varint form, which keeps small negative numbers
       // short: -2 becomes 3, 1001 becomes 2002 (d2 0f) and -1 becomes 1. The fixed form keeps
       // two's complement, so -2 is seven ff bytes and fe.
       s.llGameID = -2;
       s.iUnitID = 1001;
       s.iClientType = -1;
       s.stAccount.wType = 1;
       // The format selects which member of stValue is packed, so it must agree with the member a
       // case writes: 3 goes with szSTRING here, 1 with dwUINT32 and 2 with ullUINT64 in the body
       // cases.
       s.stAccount.bFormat = 3;
       copyText(s.stAccount.stValue.szSTRING, "player");
       s.stAccount.ullUid = uint64_t{1} << 40;
       s.bSupportCompressMethodList = 1;
     },
     "aa 00 00 01 05 15 00 00 00 17 10 e6 86 01 20 01 30 01 40 81 20 50 00 61 00 70 01 80 01 00 "
     "90 01 00 25 00 00 00 df 95 80 04 00 00 00 d8 11 03 25 00 00 00 91 35 00 00 00 8c 10 40 25 "
     "00 00 00 40 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 "
     "1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 "
     "38 39 3a 3b 3c 3d 3e 3f 35 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 31 00 40 03 50 d2 0f 60 01 75 00 00 00 "
     "1b 10 01 21 03 35 00 00 00 0b 35 00 00 00 06 70 6c 61 79 65 72 40 80 80 80 80 80 20 81 01 "
     "00 a1 01 00 c1 01 01 d1 01 00 e5 01 00 00 00 02 01 00 f0 01 00",
     "99 00 00 01 25 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 10 01 53 00 00 00 00 61 00 73 "
     "00 00 00 01 83 01 00 00 00 00 93 01 00 00 00 00 25 00 00 00 f2 95 80 04 00 00 00 eb 11 03 "
     "25 00 00 00 92 35 00 00 00 8d 12 00 40 25 00 00 00 40 00 01 02 03 04 05 06 07 08 09 0a 0b "
     "0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 "
     "2a 2b 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f 35 00 00 00 40 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 31 00 44 ff ff ff ff ff ff ff fe 53 00 00 03 e9 63 ff ff ff ff 75 00 00 00 1e 12 00 01 "
     "21 03 35 00 00 00 0b 35 00 00 00 06 70 6c 61 79 65 72 44 00 00 01 00 00 00 00 00 81 01 00 "
     "a1 01 00 c1 01 01 d1 01 00 e5 01 00 00 00 02 01 00 f3 01 00 00 00 00",
     [](const VornaMarlPkg& p) {
       const VornaMarlSyn& s = p.stExtend.stSyn;
       EXPECT_EQ(s.bKeyMethod, 3);
       EXPECT_EQ(s.stKeyInfo.stReqByRawDH.wA_size, 64);
       EXPECT_EQ(s.stKeyInfo.stReqByRawDH.szDH_A[63], 63);
       EXPECT_EQ(s.llGameID, -2);
       EXPECT_EQ(s.iUnitID, 1001);
       EXPECT_EQ(s.iClientType, -1);
       EXPECT_STREQ(s.stAccount.stValue.szSTRING, "player");
       EXPECT_EQ(s.stAccount.ullUid, uint64_t{1} << 40);
       // Fields 1 to 8, 10 and 12 to 15 arrived; 9 and 11 (the optional structs) did not.
       EXPECT_EQ(s.dwPresenceMask, 0x7FFFu & ~((1u << 8) | (1u << 10)));
       // Field id n has bit n - 1 in this struct, so the mask above works out as 0x7AFF, with bits
       // 8 and 10 clear. The optional structs stay absent because fill leaves the bytes that
       // announce them at zero.
       EXPECT_FALSE(s.hasField(9));
       EXPECT_FALSE(s.hasField(11));
       EXPECT_TRUE(s.hasField(15));
     }},
    {"ACK with key method 2 and an empty key",
     [](VornaMarlPkg& p) {
       fillBase(p.stBase, 0x1002);
       p.stBase.dwTimeStamp = 99;
       VornaMarlAck& a = p.stExtend.stAck;
       a.bEncMethod = 3;
       a.bKeyMethod = 2;
       a.bCompressMethod = 1;
       a.dwCompressLimit = 512;
     },
     "aa 00 00 00 44 15 00 00 00 17 10 e6 86 01 20 01 30 01 40 82 20 50 63 61 00 70 00 80 01 00 "
     "90 01 00 25 00 00 00 1e a5 80 04 00 00 00 17 11 03 21 02 35 00 00 00 07 25 00 00 00 02 11 "
     "00 41 01 50 80 04 60 00",
     "99 00 00 00 56 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 10 02 53 00 00 00 63 61 00 73 "
     "00 00 00 00 83 01 00 00 00 00 93 01 00 00 00 00 25 00 00 00 23 a5 80 04 00 00 00 1c 11 03 "
     "21 02 35 00 00 00 07 25 00 00 00 02 11 00 41 01 53 00 00 02 00 63 00 00 00 00",
     [](const VornaMarlPkg& p) {
       EXPECT_EQ(p.stExtend.stAck.bKeyMethod, 2);
       // A zero count is sent, but the array it counts is left out. Key member 2 is just 11 00, so
       // field 1 is marked as arrived and field 2 is not.
       EXPECT_EQ(p.stExtend.stAck.stKeyInfo.stKey.bLength, 0);
       EXPECT_TRUE(p.stExtend.stAck.stKeyInfo.stKey.hasField(1));
       EXPECT_FALSE(p.stExtend.stAck.stKeyInfo.stKey.hasField(2));
       EXPECT_EQ(p.stExtend.stAck.dwCompressLimit, 512u);
     }},
    {"stop head with its one-byte extension", [](VornaMarlPkg& p) { fillBase(p.stBase, 0x5001); },
     "aa 00 00 00 2b 15 00 00 00 18 10 e6 86 01 20 01 30 01 40 81 a0 01 50 00 61 00 70 00 80 01 "
     "00 90 01 00 25 00 00 00 04 91 80 14 00",
     "99 00 00 00 37 15 00 00 00 24 12 43 66 22 00 01 32 00 01 42 50 01 53 00 00 00 00 61 00 73 "
     "00 00 00 00 83 01 00 00 00 00 93 01 00 00 00 00 25 00 00 00 04 91 80 14 00",
     [](const VornaMarlPkg& p) { EXPECT_EQ(p.stBase.wCommand, 0x5001); }},
};

// The parameter is an index into kPkgCases, so a failure is identified by the case name that the
// test puts into its trace.
class TlvPkgVectors : public ::testing::TestWithParam<size_t> {};

// Checks both directions against the same vector. Unpacking starts from the expected bytes and not
// from those just packed, so a mistake made alike in packing and unpacking cannot cancel itself
// out.
TEST_P(TlvPkgVectors, PacksToTheVectorAndBack) {
  const PkgCase& c = kPkgCases[GetParam()];
  SCOPED_TRACE(c.name);
  // Filled once for both forms: packPkg takes the packet as const, so the varint round leaves the
  // values for the fixed round unchanged.
  auto pkg = zeroed<VornaMarlPkg>();
  c.fill(*pkg);
  for (bool varint : {true, false}) {
    SCOPED_TRACE(varint ? "varint" : "fixed");
    const Bytes expected = hex(varint ? c.varint : c.fixed);
    const Packed packed = packPkg(*pkg, varint);
    ASSERT_EQ(packed.rc, 0);
    EXPECT_EQ(toHex(packed.bytes), toHex(expected));

    // Each form needs fresh zeroed storage. Values or presence bits left from the varint round
    // could otherwise satisfy check even if the fixed round failed to store them.
    auto back = zeroed<VornaMarlPkg>();
    size_t consumed = 0;
    ASSERT_EQ(back->unpackTLV(expected.data(), expected.size(), &consumed), 0);
    // The consumed length must cover the frame to its last byte; starting from zero, the variable
    // cannot match unless unpackTLV sets it.
    EXPECT_EQ(consumed, expected.size());
    c.check(*back);
    // Unpacked in one form, the packet packs to the vector of either form.
    EXPECT_EQ(toHex(packPkg(*back, true).bytes), toHex(hex(c.varint)));
    EXPECT_EQ(toHex(packPkg(*back, false).bytes), toHex(hex(c.fixed)));
  }
}

// Range leaves out its end, so the indexes run from 0 to size - 1, and a row added to the table is
// tested without a change here.
INSTANTIATE_TEST_SUITE_P(All, TlvPkgVectors, ::testing::Range<size_t>(0, std::size(kPkgCases)));

// One message body and its two encodings. The command is passed to packTLV beside the struct and
// selects the union member to pack, so fill has to write the member that belongs to it. Unpacking
// must return the same command.
struct BodyCase {
  const char* name;
  uint32_t command;
  std::function<void(VornaMarlBody&)> fill;
  const char* varint;
  const char* fixed;
  std::function<void(const VornaMarlBody&)> check;
};

// A body frame has no head: the one union member follows the five frame bytes directly, and its
// tag carries the command. For 0x5001 the varint form is 5 frame bytes, the tag 95 80 14, a
// four-byte length and 10 00, which is 14 bytes, the 0e in the frame length.
const BodyCase kBodyCases[] = {
    {"client stop", 0x5001, [](VornaMarlBody& b) { b.stCStop.dwReserved = 0; },
     "aa 00 00 00 0e 95 80 14 00 00 00 02 10 00",
     "99 00 00 00 11 95 80 14 00 00 00 05 13 00 00 00 00",
     [](const VornaMarlBody& b) { EXPECT_EQ(b.stCStop.dwPresenceMask, 1u); }},
    {"route change", 0x8002, [](VornaMarlBody& b) { b.stRouteChange.ullServerID = 1; },
     "aa 00 00 00 0e a5 80 20 00 00 00 02 10 01",
     "99 00 00 00 15 a5 80 20 00 00 00 09 14 00 00 00 00 00 00 00 01",
     [](const VornaMarlBody& b) { EXPECT_EQ(b.stRouteChange.ullServerID, 1u); }},
    {"SYN placeholder", 0x1001, [](VornaMarlBody& b) { b.chSyn = 0; }, "aa 00 00 00 09 91 80 04 00",
     "99 00 00 00 09 91 80 04 00", [](const VornaMarlBody& b) { EXPECT_EQ(b.chSyn, 0); }},
    {"wait", 0x3002,
     [](VornaMarlBody& b) {
       b.stWait.dwPosition = 3;
       b.stWait.dwTotal = 100;
       b.stWait.dwRoughTime = 60;
     },
     "aa 00 00 00 12 a5 80 0c 00 00 00 06 10 03 20 64 30 3c",
     "99 00 00 00 1b a5 80 0c 00 00 00 0f 13 00 00 00 03 23 00 00 00 64 33 00 00 00 3c",
     [](const VornaMarlBody& b) {
       EXPECT_EQ(b.stWait.dwPosition, 3u);
       EXPECT_EQ(b.stWait.dwTotal, 100u);
       EXPECT_EQ(b.stWait.dwRoughTime, 60u);
     }},
    {"authentication request", 0x2001,
     [](VornaMarlBody& b) {
       // The varint form is not always the shorter one. 0xFFFF takes three bytes there (ff ff 03)
       // and two in the fixed form, while the timestamp takes four in both, so this varint frame
       // is 54 bytes (36) against 53 (35).
       b.stAuthReq.wAuthType = 0xFFFF;
       copyText(b.stAuthReq.szGameToken, "ab12");
       b.stAuthReq.dwXVornaTimestamp = 0x01020304;
       // Field 5 is not filled, yet it travels as 55 00 00 00 00. Unlike the array of a zero
       // count, an empty text is packed and counts as arrived, which the mask in check relies on.
       copyText(b.stAuthReq.stOAuthData.szAccessToken, "tok");
       copyText(b.stAuthReq.stOAuthData.szExtend, "x");
     },
     "aa 00 00 00 36 95 80 08 00 00 00 2a 10 ff ff 03 25 00 00 00 04 61 62 31 32 40 84 86 88 08 "
     "55 00 00 00 00 65 00 00 00 0e 15 00 00 00 03 74 6f 6b 25 00 00 00 01 78",
     "99 00 00 00 35 95 80 08 00 00 00 29 12 ff ff 25 00 00 00 04 61 62 31 32 43 01 02 03 04 55 "
     "00 00 00 00 65 00 00 00 0e 15 00 00 00 03 74 6f 6b 25 00 00 00 01 78",
     [](const VornaMarlBody& b) {
       EXPECT_STREQ(b.stAuthReq.szGameToken, "ab12");
       EXPECT_STREQ(b.stAuthReq.stOAuthData.szAccessToken, "tok");
       // Ids 1, 2, 4, 5, 6 are the struct's fields 1 to 5: bits 0 to 4.
       EXPECT_EQ(b.stAuthReq.dwPresenceMask, 0x1Fu);
       // hasField takes the wire id and not the position: 6 must find bit 4, and 3, which is no id
       // of this struct, must not be mistaken for the third field.
       EXPECT_TRUE(b.stAuthReq.hasField(6));
       EXPECT_FALSE(b.stAuthReq.hasField(3));
     }},
    {"bingo", 0x6002,
     [](VornaMarlBody& b) {
       VornaMarlRelayInfo& r = b.stBingo.stRelayInfo;
       r.dwPosition = 5;
       // No count field goes with this array, so all 16 bytes are packed behind their length.
       // Distinct values, a0 to af, show that order and end are kept.
       for (int i = 0; i < 16; ++i) r.szIdentity[i] = static_cast<uint8_t>(0xA0 + i);
       // 57 significant bits need nine varint bytes, one more than the fixed form. The session id
       // below is signed, so -3 is zigzag coded to 5.
       r.ullServerID = 0x0102030405060708;
       r.llSessionID = -3;
       r.bServerType = 2;
       copyText(r.szStartServiceName, "lobby");
       b.stBingo.bCompressMethod = 1;
       b.stBingo.dwCompressLimit = 1024;
     },
     "aa 00 00 00 45 a5 80 18 00 00 00 39 15 00 00 00 2f 10 05 25 00 00 00 10 a0 a1 a2 a3 a4 a5 "
     "a6 a7 a8 a9 aa ab ac ad ae af 30 88 8e 98 a8 c0 e0 80 81 01 40 05 51 02 65 00 00 00 05 6c "
     "6f 62 62 79 21 01 30 80 08",
     "99 00 00 00 50 a5 80 18 00 00 00 44 15 00 00 00 38 13 00 00 00 05 25 00 00 00 10 a0 a1 a2 "
     "a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af 34 01 02 03 04 05 06 07 08 44 ff ff ff ff ff ff ff "
     "fd 51 02 65 00 00 00 05 6c 6f 62 62 79 21 01 33 00 00 04 00",
     [](const VornaMarlBody& b) {
       EXPECT_EQ(b.stBingo.stRelayInfo.llSessionID, -3);
       EXPECT_EQ(b.stBingo.stRelayInfo.szIdentity[15], 0xAF);
       EXPECT_STREQ(b.stBingo.stRelayInfo.szStartServiceName, "lobby");
       EXPECT_EQ(b.stBingo.dwCompressLimit, 1024u);
     }},
    {"ACK body without authentication", 0x1002, [](VornaMarlBody& b) { b.stAck.bHasAuthInfo = 0; },
     "aa 00 00 00 0e a5 80 04 00 00 00 02 11 00", "99 00 00 00 0e a5 80 04 00 00 00 02 11 00",
     [](const VornaMarlBody& b) { EXPECT_EQ(b.stAck.dwPresenceMask, 1u); }},
    {"ACK body with authentication, 32-bit account", 0x1002,
     [](VornaMarlBody& b) {
       // This flag decides whether the optional struct is packed. With 1, field 2 follows 11 01;
       // in the case above, 0 leaves 11 00 as the whole content and the mask at 1.
       b.stAck.bHasAuthInfo = 1;
       VornaMarlAuthRsp& r = b.stAck.stAuthResInfo;
       r.stAccount.wType = 2;
       r.stAccount.bFormat = 1;
       // Packed as union member 1: 10 4d in the varint form, 13 00 00 00 4d in the fixed one.
       r.stAccount.stValue.dwUINT32 = 77;
       r.stAccount.ullUid = 9;
       r.wAuthType = 1;
       copyText(r.szAtk, "atk");
     },
     "aa 00 00 00 34 a5 80 04 00 00 00 28 11 01 25 00 00 00 21 15 00 00 00 0d 10 02 21 01 35 00 "
     "00 00 02 10 4d 40 09 20 01 35 00 00 00 03 61 74 6b 45 00 00 00 00",
     "99 00 00 00 40 a5 80 04 00 00 00 34 11 01 25 00 00 00 2d 15 00 00 00 18 12 00 02 21 01 35 "
     "00 00 00 05 13 00 00 00 4d 44 00 00 00 00 00 00 00 09 22 00 01 35 00 00 00 03 61 74 6b 45 "
     "00 00 00 00",
     [](const VornaMarlBody& b) {
       EXPECT_EQ(b.stAck.bHasAuthInfo, 1);
       EXPECT_EQ(b.stAck.stAuthResInfo.stAccount.stValue.dwUINT32, 77u);
       EXPECT_STREQ(b.stAck.stAuthResInfo.szAtk, "atk");
     }},
    {"authentication reply, 64-bit account", 0x2002,
     [](VornaMarlBody& b) {
       b.stAuthRsp.stAccount.bFormat = 2;
       // Member 2 carries this in six varint bytes (tag 20) or eight fixed ones (tag 24). wType
       // and ullUid are left at zero and still appear, as 10 00 and 40 00 in the varint form.
       b.stAuthRsp.stAccount.stValue.ullUINT64 = 0x1122334455;
       b.stAuthRsp.wAuthType = 0xFFFF;
       copyText(b.stAuthRsp.szAtk, "A");
       copyText(b.stAuthRsp.szExtend, "E");
     },
     "aa 00 00 00 33 a5 80 08 00 00 00 27 15 00 00 00 12 10 00 21 02 35 00 00 00 07 20 d5 88 cd "
     "91 92 02 40 00 20 ff ff 03 35 00 00 00 01 41 45 00 00 00 01 45",
     "99 00 00 00 3c a5 80 08 00 00 00 30 15 00 00 00 1c 12 00 00 21 02 35 00 00 00 09 24 00 00 "
     "00 11 22 33 44 55 44 00 00 00 00 00 00 00 00 22 ff ff 35 00 00 00 01 41 45 00 00 00 01 45",
     [](const VornaMarlBody& b) {
       EXPECT_EQ(b.stAuthRsp.stAccount.stValue.ullUINT64, 0x1122334455u);
       EXPECT_STREQ(b.stAuthRsp.szExtend, "E");
     }},
    {"server stop", 0x5002,
     [](VornaMarlBody& b) {
       b.stSStop.dwCode = 0x10;
       // Unsigned fields are not zigzag coded, so this value takes the full five varint bytes, fe
       // ff ff ff 0f. The signed -2 of the SYN case, packed as 3, shows the difference.
       b.stSStop.dwExErrCode = 0xFFFFFFFE;
     },
     "aa 00 00 00 14 a5 80 14 00 00 00 08 10 10 20 fe ff ff ff 0f",
     "99 00 00 00 16 a5 80 14 00 00 00 0a 13 00 00 00 10 23 ff ff ff fe",
     [](const VornaMarlBody& b) { EXPECT_EQ(b.stSStop.dwExErrCode, 0xFFFFFFFEu); }},
    {"auth refresh notice", 0x7002,
     [](VornaMarlBody& b) {
       b.stAuthRefreshNotify.wAuthType = 1;
       // The count decides how much of szAtk is packed and must match the bytes written below.
       // With 3, the array travels as 35 00 00 00 03 01 02 03 and the rest of its storage is not
       // sent.
       b.stAuthRefreshNotify.wAtkLen = 3;
       b.stAuthRefreshNotify.szAtk[0] = 1;
       b.stAuthRefreshNotify.szAtk[1] = 2;
       b.stAuthRefreshNotify.szAtk[2] = 3;
       b.stAuthRefreshNotify.dwAtkExpireIn = 3600;
     },
     "aa 00 00 00 1b a5 80 1c 00 00 00 0f 10 01 20 03 35 00 00 00 03 01 02 03 40 90 1c",
     "99 00 00 00 1f a5 80 1c 00 00 00 13 12 00 01 22 00 03 35 00 00 00 03 01 02 03 43 00 00 0e "
     "10",
     [](const VornaMarlBody& b) {
       EXPECT_EQ(b.stAuthRefreshNotify.wAtkLen, 3);
       EXPECT_EQ(b.stAuthRefreshNotify.szAtk[2], 3);
       EXPECT_EQ(b.stAuthRefreshNotify.dwAtkExpireIn, 3600u);
     }},
    {"auth refresh request", 0x7001, [](VornaMarlBody& b) { b.stAuthRefreshReq.dwReserved = 0; },
     "aa 00 00 00 0e 95 80 1c 00 00 00 02 10 00",
     "99 00 00 00 11 95 80 1c 00 00 00 05 13 00 00 00 00",
     [](const VornaMarlBody& b) { EXPECT_EQ(b.stAuthRefreshReq.dwPresenceMask, 1u); }},
};

// Indexes kBodyCases, again with the case name supplied by the trace.
class TlvBodyVectors : public ::testing::TestWithParam<size_t> {};

// Runs the round trip of the packet test for bodies. The difference is the command, which lives
// outside the struct: it goes into packTLV as an argument and comes back from unpackTLV through a
// pointer.
TEST_P(TlvBodyVectors, PacksToTheVectorAndBack) {
  const BodyCase& c = kBodyCases[GetParam()];
  SCOPED_TRACE(c.name);
  auto body = zeroed<VornaMarlBody>();
  c.fill(*body);
  for (bool varint : {true, false}) {
    SCOPED_TRACE(varint ? "varint" : "fixed");
    const Bytes expected = hex(varint ? c.varint : c.fixed);
    const Packed packed = packBody(*body, c.command, varint);
    ASSERT_EQ(packed.rc, 0);
    EXPECT_EQ(toHex(packed.bytes), toHex(expected));

    auto back = zeroed<VornaMarlBody>();
    // No row uses 0xDEAD, so the comparison below passes only if unpackTLV stored the command it
    // found in the frame.
    uint32_t command = 0xDEAD;
    size_t consumed = 0;
    ASSERT_EQ(back->unpackTLV(&command, expected.data(), expected.size(), &consumed), 0);
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(consumed, expected.size());
    c.check(*back);
    // Packs with the command that came back and not with the table's, as a receiver would; a wrong
    // one would select another member and miss the vector.
    EXPECT_EQ(toHex(packBody(*back, command, true).bytes), toHex(hex(c.varint)));
    EXPECT_EQ(toHex(packBody(*back, command, false).bytes), toHex(hex(c.fixed)));
  }
}

INSTANTIATE_TEST_SUITE_P(All, TlvBodyVectors, ::testing::Range<size_t>(0, std::size(kBodyCases)));

}  // namespace
}  // namespace tlvtest
