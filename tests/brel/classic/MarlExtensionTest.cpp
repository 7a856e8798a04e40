// The records of the packet extension, pinned by bytes written from their field tables, with
// the limits, presence bytes, unions and defaults of each.

#include <gtest/gtest.h>

#include <string>

#include "brel/classic/ClassicTestUtil.h"
#include "brel/classic/MarlExtension.h"

namespace classic_test {
namespace {

// Pins the wire form of the packet's extension records by comparing packed output with bytes
// written out by hand, so an error shared by pack and unpack still shows. Tests fill a record, run
// it through packRec at a cut version, and check both the result code and the bytes. unpackRec
// then takes those or deliberately damaged bytes back, usually into another record, to show
// defaults, refusals and how much was consumed. fullSyn supplies the SYN that several tests start
// from and then alter. Tests keep their records local, so none depends on the order in which they
// run.
template <typename Rec>
Bytes packRec(Rec& r, uint16_t ver, int& rc, size_t room = 65536) {
  return packed(
      rc, [&](BrelWriteBuf& b) { return r.pack(b, ver); }, room);
}

// The position is read after the unpack whatever its result, so a caller can check that exactly
// the packed bytes were consumed and none of the trailing ones. Pass nullptr for used where the
// position does not matter.
template <typename Rec>
int unpackRec(Rec& r, const Bytes& data, uint16_t ver, size_t* used = nullptr) {
  BrelReadBuf buf(data.data(), data.size());
  const int rc = r.unpack(buf, ver);
  if (used != nullptr) *used = buf.pos();
  return rc;
}

// Selectors and values have to agree here: bKeyMethod 3 selects stReqByRawDH and bFormat 2 selects
// ullUINT64. The presence bytes and the route flag stay as init() left them, which the tests
// expect on the wire as 0. The trace id is copied without a NUL because wCTraceIDLen alone gives
// its length.
MarlSyn fullSyn() {
  MarlSyn s;
  s.init();
  s.bKeyMethod = 3;
  s.stKeyInfo.stReqByRawDH.wA_size = 64;
  for (int i = 0; i < 64; ++i) s.stKeyInfo.stReqByRawDH.szDH_A[i] = static_cast<uint8_t>(i);
  s.bEncMethod = 4;
  s.dwServiceID = 0x11223344;
  s.iClientType = -1;
  s.stAccount.wType = 2;
  s.stAccount.bFormat = 2;
  s.stAccount.stValue.ullUINT64 = 0x0102030405060708ull;
  s.dwTransMask = 0xF0;
  s.dwReserved2 = 0;
  s.bSupportCompressMethodList = 3;
  s.dwReserved = 0xDEADBEEF;
  s.wCTraceIDLen = 4;
  std::memcpy(s.szCTraceID, "tr-1", 4);
  return s;
}

// The SYN at version 11 is every field; at 9 no trace id; at 5 no route; at 4 none of the
// version-5 fields; below 4 not the mask and reserve either.
TEST(MarlSynTest, BytesAtEachVersionCut) {
  // The key material takes 130 bytes: a two-byte count of 64, the bytes 0 to 63 from fullSyn, then
  // a 64-byte block that fullSyn never fills and that goes out as zeros.
  Wire keyInfo;
  keyInfo.u16(64);
  for (int i = 0; i < 64; ++i) keyInfo.u8(i);
  keyInfo.fill(64, 0);
  const Bytes account = Wire().u16(2).u8(2).u64(0x0102030405060708ull);
  // Models the layout for an already normalised cut. The fields are not grouped by version: the
  // version-9 route flag sits between two version-5 fields, so at 8 the byte 3 is followed
  // directly by DE AD BE EF, and at 9 a zero byte comes between them.
  auto expected = [&](uint16_t ver) {
    Wire w;
    w.u8(3).raw(keyInfo).u8(4).u32(0x11223344).u32(0xFFFFFFFF).raw(account);
    if (ver >= 4) w.u32(0xF0).u32(0);
    w.u8(0).u8(0);  // no relay, no auth
    if (ver >= 5) w.u8(3);
    if (ver >= 9) w.u8(0);  // route flag, empty union
    if (ver >= 5) w.u32(0xDEADBEEF);
    if (ver >= 11) w.u16(4).u8('t').u8('r').u8('-').u8('1');
    return w.bytes();
  };
  // The list holds both sides of the gates at 4, 5, 9 and 11, plus 0 and 12, which lie outside the
  // range that can be written.
  for (uint16_t ver : {0, 1, 3, 4, 5, 8, 9, 10, 11, 12}) {
    MarlSyn s = fullSyn();
    int rc;
    const Bytes got = packRec(s, ver, rc);
    ASSERT_EQ(rc, BREL_SUCCESS);
    // Version 0 and versions above 11 are both packed as 11, so 0 and 12 give the same bytes as
    // 11, while 8 stays 8.
    const uint16_t cut = ver == 0 || ver > 11 ? 11 : ver;
    EXPECT_EQ(got, expected(cut)) << ver;
    MarlSyn back;
    back.init();
    size_t used = 0;
    // The unpack gets the raw ver rather than cut, so it has to map 0 and 12 to 11 just as the
    // pack did. Otherwise it would stop at a different length.
    ASSERT_EQ(unpackRec(back, got, ver, &used), BREL_SUCCESS) << ver;
    EXPECT_EQ(used, got.size());
    EXPECT_EQ(back.dwTransMask, cut >= 4 ? 0xF0u : 0u);
    EXPECT_EQ(back.bSupportCompressMethodList, cut >= 5 ? 3 : 0);
    EXPECT_EQ(back.wCTraceIDLen, cut >= 11 ? 4 : 0);
    EXPECT_EQ(back.stAccount.stValue.ullUINT64, 0x0102030405060708ull);
  }
  // 1 + (2 + 64 + 64) + 1 + 4 + 4 + account + 4 + 4 + 1 + 1 + 1 + 1 + 4 + 2 + trace id.
  EXPECT_EQ(expected(11).size(),
            1 + 130 + 1 + 4 + 4 + account.size() + 4 + 4 + 1 + 1 + 1 + 1 + 4 + 2 + 4);
}

TEST(MarlSynTest, PresenceBytesAndOptionalRecords) {
  MarlSyn s = fullSyn();
  s.bHasRelayInfo = 1;
  s.stRelayReqInfo.iRelayType = 2;
  s.stRelayReqInfo.stRelayInfo.dwPosition = 5;
  std::memset(s.stRelayReqInfo.stRelayInfo.szIdentity, 0xAB, 16);
  s.stRelayReqInfo.stRelayInfo.ullServerID = 77;
  s.bHasAuthInfo = 1;
  s.stAuthReqInfo.wAuthType = 9;
  s.stAuthReqInfo.stAuthAppID.wSize = 2;
  s.stAuthReqInfo.stAuthAppID.szAppID[0] = 'a';
  s.stAuthReqInfo.stAuthAppID.szAppID[1] = 'b';
  s.stAuthReqInfo.stAuthReqData.wAuthLen = 1;
  s.stAuthReqInfo.stAuthReqData.szAuthInfo[0] = 0xCC;
  // Route flag 6 selects stSpecifyNameData, which is two texts in a row. The empty second one
  // still takes five bytes, a length of 1 and its NUL.
  s.bRouteFlag = 6;
  std::strcpy(s.stRouteInfo.stSpecifyNameData.szServiceName, "svc");
  std::strcpy(s.stRouteInfo.stSpecifyNameData.szUserData, "");
  int rc;
  const Bytes got = packRec(s, 11, rc);
  ASSERT_EQ(rc, BREL_SUCCESS);
  const Bytes relay = Wire().u8(1).u32(2).u32(5).fill(16, 0xAB).u64(77);
  const Bytes auth = Wire().u8(1).u16(9).u16(2).u8('a').u8('b').u16(1).u8(0xCC);
  const Bytes route = Wire().u8(6).text("svc").text("");
  // Searches for the part as one contiguous run. As the parts begin with their flag byte, a match
  // also proves that the record follows its flag directly; where the run lies in the packet is not
  // checked.
  auto find = [&](const Bytes& part) {
    return std::search(got.begin(), got.end(), part.begin(), part.end()) != got.end();
  };
  EXPECT_TRUE(find(relay));
  EXPECT_TRUE(find(auth));
  EXPECT_TRUE(find(route));

  MarlSyn back;
  back.init();
  ASSERT_EQ(unpackRec(back, got, 11), BREL_SUCCESS);
  EXPECT_EQ(back.stRelayReqInfo.stRelayInfo.ullServerID, 77u);
  EXPECT_EQ(back.stAuthReqInfo.stAuthReqData.szAuthInfo[0], 0xCC);
  EXPECT_STREQ(back.stRouteInfo.stSpecifyNameData.szServiceName, "svc");

  // A relay request packed at version 8 has no server id and reads back 0.
  MarlSyn old = s;
  // The copy still has route flag 6, although route records refuse to encode below version 9. The
  // pack succeeds because at version 8 the SYN leaves out the flag and the union together, so the
  // route is never reached.
  const Bytes v8 = packRec(old, 8, rc);
  ASSERT_EQ(rc, BREL_SUCCESS);
  back.init();
  ASSERT_EQ(unpackRec(back, v8, 8), BREL_SUCCESS);
  EXPECT_EQ(back.stRelayReqInfo.stRelayInfo.ullServerID, 0u);
  EXPECT_EQ(back.bRouteFlag, 0);
}

TEST(MarlSynTest, PresenceByteAboveOneFailsAfterItIsWritten) {
  MarlSyn s = fullSyn();
  s.bHasRelayInfo = 2;
  int rc;
  const Bytes got = packRec(s, 11, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  // Everything up to and including the flag byte is there.
  const size_t flagAt = 1 + 130 + 1 + 4 + 4 + 11 + 4 + 4;
  // flagAt comes to 159 with the 11-byte account of fullSyn, so 160 bytes are expected. The offset
  // counts the mask and the reserve, and therefore holds from version 4 on.
  ASSERT_EQ(got.size(), flagAt + 1);
  EXPECT_EQ(got.back(), 2);

  s = fullSyn();
  s.bHasAuthInfo = 200;
  packRec(s, 11, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);

  // The same byte on the wire is refused by the unpack, and not stored.
  MarlSyn good = fullSyn();
  // A valid packet is the starting point, so the one changed byte, 0 to 2 at offset 159, is the
  // sole reason for the refusal.
  Bytes wire = packRec(good, 11, rc);
  wire[flagAt] = 2;
  MarlSyn back;
  back.init();
  EXPECT_EQ(unpackRec(back, wire, 11), BREL_ERR_REFER_TOO_BIG);
  EXPECT_EQ(back.bHasRelayInfo, 0);
}

// Formats 1, 2 and 3 add a four-byte integer, an eight-byte integer and a text. Other formats,
// here 0 and 9, add no value and are still a success in both directions. 12345 is 0x3039, and
// "abc" gets length 4 because the NUL is counted.
TEST(MarlAccountTest, ValueFormats) {
  struct Case {
    uint8_t format;
    Bytes expected;
  };
  const Case cases[] = {
      {1, fromHex("01 02 01 00 00 30 39")},
      {2, fromHex("01 02 02 00 00 00 00 00 00 30 39")},
      {3, fromHex("01 02 03 00 00 00 04 61 62 63 00")},
      {9, fromHex("01 02 09")},
      {0, fromHex("01 02 00")},
  };
  for (const Case& c : cases) {
    BrelClassic::MarlAccount a;
    a.init();
    a.wType = 0x0102;
    a.bFormat = c.format;
    if (c.format == 1) a.stValue.dwUINT32 = 12345;
    if (c.format == 2) a.stValue.ullUINT64 = 12345;
    if (c.format == 3) std::strcpy(a.stValue.szSTRING, "abc");
    int rc;
    EXPECT_EQ(packRec(a, 0, rc), c.expected) << int(c.format);
    EXPECT_EQ(rc, BREL_SUCCESS);
    BrelClassic::MarlAccount back;
    back.init();
    size_t used = 0;
    EXPECT_EQ(unpackRec(back, c.expected, 0, &used), BREL_SUCCESS);
    EXPECT_EQ(used, c.expected.size());
    EXPECT_EQ(back.bFormat, c.format);
  }
}

// Text rule: the pack cuts at the field's capacity in the record itself; the unpack checks the
// length against the data, the capacity, zero, and the NUL position.
TEST(ClassicTextTest, PackTerminatesAFullField) {
  // The field has no room for 128 characters and a NUL, so the last character gives way: 127 x and
  // the NUL are sent, with length 0x80. The cut is made in the record, so packing changes the
  // caller's data.
  MarlSpecifyName n;
  std::memset(n.szServiceName, 'x', sizeof(n.szServiceName));  // 128 characters, no NUL
  int rc;
  const Bytes got = packRec(n, 9, rc);
  ASSERT_EQ(rc, BREL_SUCCESS);
  ASSERT_EQ(got.size(), 4u + 128u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), fromHex("00 00 00 80"));
  EXPECT_EQ(std::count(got.begin() + 4, got.end(), 'x'), 127);
  EXPECT_EQ(got.back(), 0);
  EXPECT_EQ(n.szServiceName[127], '\0');
}

TEST(ClassicTextTest, UnpackChecks) {
  struct Case {
    const char* what;
    Bytes wire;
    int rc;
  };
  // With its NUL this text takes 128 bytes, exactly the capacity, and is the longest one that is
  // accepted.
  const std::string full(127, 'y');
  // The length must place the NUL on the last counted byte. With length 5 and "abc", NUL, "d", the
  // NUL is at index 3 instead of 4, which is a mismatch. The case above capacity supplies all 129
  // bytes, so missing data cannot be what fails it.
  const Case cases[] = {
      {"length 5, NUL after 3", fromHex("00 00 00 05 61 62 63 00 64"), BREL_ERR_STR_LEN_MISMATCH},
      {"length 4, no NUL", fromHex("00 00 00 04 61 62 63 64"), BREL_ERR_STR_LEN_MISMATCH},
      {"length 0", fromHex("00 00 00 00"), BREL_ERR_STR_TOO_SHORT},
      {"length above capacity", Wire().u32(129).fill(129, 0), BREL_ERR_STR_TOO_LONG},
      {"length beyond the data", fromHex("00 00 00 05 61 62 00"), BREL_ERR_NO_DATA},
      {"length cut", fromHex("00 00 00"), BREL_ERR_NO_DATA},
      {"empty text", fromHex("00 00 00 01 00"), BREL_SUCCESS},
      {"fills the field", Wire().text(full), BREL_SUCCESS},
  };
  for (const Case& c : cases) {
    MarlSpecifyName n;
    // Old text is put in first to prove that a failed unpack leaves an empty string behind rather
    // than the previous value.
    std::strcpy(n.szServiceName, "stale");
    const int rc = unpackRec(n, c.wire, 9);
    EXPECT_EQ(rc, c.rc) << c.what;
    // Checked with ASSERT before the string comparison, which would run past the field if no NUL
    // were in it.
    ASSERT_NE(std::memchr(n.szServiceName, 0, 128), nullptr) << c.what;
    if (rc != BREL_SUCCESS) {
      EXPECT_STREQ(n.szServiceName, "") << c.what;
    }
  }
}

TEST(MarlRouteInfoTest, MembersAndBaseVersion) {
  MarlRouteInfo r;
  r.init(1);
  r.stSpecifyZone.dwTypeID = 1;
  r.stSpecifyZone.dwZoneID = 2;
  int rc;
  // The selector is an argument, not part of the union's bytes, so the record that owns the route
  // writes the flag itself. Version 0 stands for the newest version and so passes the base version
  // check.
  EXPECT_EQ(packed(rc, [&](BrelWriteBuf& b) { return r.pack(1, b, 0); }),
            fromHex("00 00 00 01 00 00 00 02"));
  r.init(2);
  r.stSpecifyServer.ullServerID = 3;
  EXPECT_EQ(packed(rc, [&](BrelWriteBuf& b) { return r.pack(2, b, 9); }),
            fromHex("00 00 00 00 00 00 00 03"));
  r.init(5);
  std::strcpy(r.stSpecifyName.szServiceName, "ab");
  EXPECT_EQ(packed(rc, [&](BrelWriteBuf& b) { return r.pack(5, b, 11); }),
            fromHex("00 00 00 03 61 62 00"));
  // Selector 3 has no member. That is not an error: nothing is written and the result is success.
  EXPECT_EQ(packed(rc, [&](BrelWriteBuf& b) { return r.pack(3, b, 9); }), Bytes());
  EXPECT_EQ(rc, BREL_SUCCESS);
  // Below its base version the route cannot be encoded at all.
  for (uint16_t ver : {1, 8}) {
    const Bytes none = packed(rc, [&](BrelWriteBuf& b) { return r.pack(5, b, ver); });
    EXPECT_EQ(rc, BREL_ERR_CUTVER_TOO_SMALL);
    EXPECT_TRUE(none.empty());
    // These bytes are a well-formed name, the same as the version-11 pack gives above, so the
    // version alone can cause the refusal.
    const Bytes wire = fromHex("00 00 00 03 61 62 00");
    BrelReadBuf in(wire.data(), wire.size());
    EXPECT_EQ(r.unpack(5, in, ver), BREL_ERR_CUTVER_TOO_SMALL);
  }
  // A member packed directly, without the union around it, refuses version 8 as well.
  MarlSpecifyZone z;
  z.init();
  packRec(z, 8, rc);
  EXPECT_EQ(rc, BREL_ERR_CUTVER_TOO_SMALL);
}

TEST(MarlRelayInfoTest, ServerIdFromVersion9) {
  MarlRelayInfo r;
  r.init();
  r.dwPosition = 1;
  std::memset(r.szIdentity, 0x5A, 16);
  r.ullServerID = 0xFFFFFFFFFFFFFFFFull;
  int rc;
  // 4 for the position, 16 for the identity and 8 for the server id make 28; version 8 drops the
  // last 8 and leaves 20.
  EXPECT_EQ(packRec(r, 9, rc).size(), 28u);
  const Bytes v8 = packRec(r, 8, rc);
  EXPECT_EQ(v8, Wire().u32(1).fill(16, 0x5A).bytes());
  Bytes wire = v8;
  wire.resize(28, 0xEE);  // extra bytes the version-8 unpack must not take
  MarlRelayInfo back;
  back.init();
  // A field that the version does not carry is set to its default by the unpack, so the 42 must
  // not survive even though the input says nothing about it.
  back.ullServerID = 42;
  size_t used = 0;
  ASSERT_EQ(unpackRec(back, wire, 8, &used), BREL_SUCCESS);
  EXPECT_EQ(used, 20u);
  EXPECT_EQ(back.ullServerID, 0u);
}

TEST(MarlDataTest, HeaderSizesAndSplitterLimit) {
  MarlData d;
  d.init();
  d.bCompressFlag = 1;
  d.bMsgSplitterCount = 254;
  // Multiplying by 257 repeats the index in both bytes, so 5 becomes 0x0505. The largest, 253 *
  // 257 = 65021, still fits 16 bits.
  for (int i = 0; i < 254; ++i) d.msgSplitter[i] = static_cast<uint16_t>(i * 257);
  int rc;
  const Bytes v10 = packRec(d, 10, rc);
  ASSERT_EQ(rc, BREL_SUCCESS);
  EXPECT_EQ(v10.size(), 1u + 1 + 1 + 1 + 254 * 2);
  EXPECT_EQ(v10[3], 254);
  EXPECT_EQ(v10[4 + 2 * 253], 0xFD);  // 253 * 257 = 0xFDFD
  // The record still holds 254 splitters here. Version 8 carries the compress flag alone, version
  // 9 adds the allow-lost and route flags, and the count with its elements starts at 10.
  EXPECT_EQ(packRec(d, 8, rc), fromHex("01"));
  EXPECT_EQ(packRec(d, 9, rc), fromHex("01 00 00"));

  MarlData back;
  back.init();
  ASSERT_EQ(unpackRec(back, v10, 10), BREL_SUCCESS);
  EXPECT_EQ(back.bMsgSplitterCount, 254);
  EXPECT_EQ(back.msgSplitter[253], 253 * 257);

  d.bMsgSplitterCount = 255;
  const Bytes bad = packRec(d, 10, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  EXPECT_EQ(bad.size(), 4u);  // the count was written, no element
  Bytes wire = v10;
  wire[3] = 255;
  // Room for all 255 elements is supplied, so the unpack must fail on the count and not on missing
  // data.
  wire.resize(4 + 255 * 2, 0);
  back.init();
  EXPECT_EQ(unpackRec(back, wire, 10), BREL_ERR_REFER_TOO_BIG);
  EXPECT_EQ(back.bMsgSplitterCount, 0);
}

TEST(MarlAckTest, CompressionFieldsFromVersion5) {
  MarlAck a;
  a.init();
  a.bKeyMethod = 2;
  a.stKeyInfo.stKey.bLength = 3;
  std::memcpy(a.stKeyInfo.stKey.szValue, "key", 3);
  a.bCompressMethod = 1;
  a.dwCompressLimit = 512;
  a.dwReserved = 6;
  int rc;
  // Method 2, key length 3, "key", compress method 1, then 512 as 00 00 02 00 and the reserve 6,
  // 14 bytes in all. Version 4 ends after the key.
  EXPECT_EQ(packRec(a, 5, rc), fromHex("02 03 6b 65 79 01 00 00 02 00 00 00 00 06"));
  const Bytes v4 = packRec(a, 4, rc);
  EXPECT_EQ(v4, fromHex("02 03 6b 65 79"));
  MarlAck back;
  back.init();
  back.bCompressMethod = 7;
  back.dwReserved = 7;
  ASSERT_EQ(unpackRec(back, v4, 4), BREL_SUCCESS);
  EXPECT_EQ(back.bCompressMethod, 0);
  // The default of the limit is 1024, unlike the two fields around it, which fall back to 0.
  EXPECT_EQ(back.dwCompressLimit, 1024u);
  EXPECT_EQ(back.dwReserved, 0u);
  EXPECT_EQ(back.stKeyInfo.stKey.bLength, 3);
}

TEST(MarlAckTest, KeyMaterialMembers) {
  struct Case {
    uint8_t method;
    Bytes wire;
  };
  // The method chooses the form of the key material: 0 and 1 carry none, 2 has a one-byte count, 3
  // a two-byte count, and 4 a method byte before its two-byte count. Packing at version 1 keeps
  // the compression fields out of the expected bytes.
  const Case cases[] = {
      {0, fromHex("00")},
      {1, fromHex("01")},
      {2, fromHex("02 02 aa bb")},
      {3, fromHex("03 00 02 aa bb")},
      {4, fromHex("04 07 00 02 aa bb")},
  };
  for (const Case& c : cases) {
    MarlAck a;
    a.init();
    a.bKeyMethod = c.method;
    if (c.method == 2) {
      a.stKeyInfo.stKey.bLength = 2;
      a.stKeyInfo.stKey.szValue[0] = 0xAA;
      a.stKeyInfo.stKey.szValue[1] = 0xBB;
    } else if (c.method == 3) {
      a.stKeyInfo.stRspByRawDH.wB_size = 2;
      a.stKeyInfo.stRspByRawDH.szDH_B[0] = 0xAA;
      a.stKeyInfo.stRspByRawDH.szDH_B[1] = 0xBB;
    } else if (c.method == 4) {
      a.stKeyInfo.stRspByEncDH.bEncMethod = 7;
      a.stKeyInfo.stRspByEncDH.wEncInfoLen = 2;
      a.stKeyInfo.stRspByEncDH.szEncryptedInfo[0] = 0xAA;
      a.stKeyInfo.stRspByEncDH.szEncryptedInfo[1] = 0xBB;
    }
    int rc;
    EXPECT_EQ(packRec(a, 1, rc), c.wire) << int(c.method);
    MarlAck back;
    back.init();
    EXPECT_EQ(unpackRec(back, c.wire, 1), BREL_SUCCESS);
  }
}

TEST(MarlKeyTest, LengthLimitOnPackAndUnpack) {
  MarlKey k;
  k.init();
  k.bLength = 129;
  int rc;
  // The count byte, 129 = 0x81, is written before it is judged, so it is in the output although
  // the pack fails. No key byte follows it.
  EXPECT_EQ(packRec(k, 1, rc), fromHex("81"));
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  k.bLength = 128;
  EXPECT_EQ(packRec(k, 1, rc).size(), 129u);
  EXPECT_EQ(rc, BREL_SUCCESS);
  Wire wire;
  wire.u8(129).fill(129, 1);
  MarlKey back;
  back.init();
  EXPECT_EQ(unpackRec(back, wire, 1), BREL_ERR_REFER_TOO_BIG);
  EXPECT_EQ(back.bLength, 0);
}

// Counts at and above their capacities, for every counted field of the extension records.
TEST(ClassicCountTest, LimitsOfCountedFields) {
  int rc;
  {
    // A count of 64 gives two 64-byte blocks after the two-byte count. One more is refused.
    MarlRawDHReq r;
    r.init();
    r.wA_size = 64;
    EXPECT_EQ(packRec(r, 1, rc).size(), 2u + 64 + 64);
    r.wA_size = 65;
    packRec(r, 1, rc);
    EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  }
  {
    MarlEncDH r;
    r.init();
    r.wEncInfoLen = 1024;
    EXPECT_EQ(packRec(r, 1, rc).size(), 1u + 2 + 1024);
    r.wEncInfoLen = 1025;
    packRec(r, 1, rc);
    EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  }
  {
    MarlAuthReqData r;
    r.init();
    r.wAuthLen = 4096;
    EXPECT_EQ(packRec(r, 1, rc).size(), 2u + 4096);
    r.wAuthLen = 4097;
    packRec(r, 1, rc);
    EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  }
  {
    MarlTransData r;
    r.init();
    r.wExtendDataLen = 64;
    EXPECT_EQ(packRec(r, 1, rc).size(), 4u + 4 + 2 + 64 + 4 + 4);
    r.wExtendDataLen = 65;
    packRec(r, 1, rc);
    EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  }
  {
    MarlAuthAppID r;
    r.init();
    r.wSize = 65;
    packRec(r, 1, rc);
    EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  }
  {
    // Starts from a SYN whose other fields are valid, so the pack gets as far as the trace id
    // count near the end.
    MarlSyn r = fullSyn();
    r.wCTraceIDLen = 65;
    packRec(r, 11, rc);
    EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
    // Below version 11 the trace id is not on the wire, so its count is not judged.
    packRec(r, 10, rc);
    EXPECT_EQ(rc, BREL_SUCCESS);
  }
}

TEST(MarlTransDataTest, Bytes) {
  MarlTransData t;
  t.init();
  t.dwTransType = 1;
  t.dwSeq = 2;
  t.wExtendDataLen = 1;
  t.szExtendData[0] = 0x7F;
  t.dwReserve1 = 3;
  t.dwReserve2 = 4;
  int rc;
  // The two reserves follow the counted data, so their offsets move with its length: with one data
  // byte the first reserve is at offset 11, and the record takes 19 bytes.
  EXPECT_EQ(packRec(t, 0, rc), fromHex("00 00 00 01 00 00 00 02 00 01 7f 00 00 00 03 00 00 00 04"));
}

}  // namespace
}  // namespace classic_test
