// The command bodies and the authentication extension.

#include <gtest/gtest.h>

#include "brel/classic/ClassicTestUtil.h"
#include "brel/classic/MarlBody.h"

namespace classic_test {
namespace {

// Returns the bytes written up to the point where pack stopped, even when rc reports a failure, so
// tests can also check how far a failed pack got.
Bytes packBody(MarlBody& b, uint32_t cmd, uint16_t ver, int& rc) {
  return packed(rc, [&](BrelWriteBuf& buf) { return b.pack(cmd, buf, ver); });
}

TEST(MarlBodyTest, SmallBodies) {
  MarlBody b;
  int rc;
  b.init(MARL_CMD_WAIT);
  b.stWait.dwPosition = 1;
  b.stWait.dwTotal = 2;
  b.stWait.dwRoughTime = 3;
  EXPECT_EQ(packBody(b, MARL_CMD_WAIT, 0, rc), fromHex("00000001 00000002 00000003"));
  b.stCStop.dwReserved = 0x0A0B0C0D;
  EXPECT_EQ(packBody(b, MARL_CMD_CSTOP, 0, rc), fromHex("0a0b0c0d"));
  b.stAuthRefreshReq.dwReserved = 0;
  EXPECT_EQ(packBody(b, MARL_CMD_AUTH_REFRESH_REQ, 0, rc), fromHex("00000000"));
  b.stRouteChange.ullServerID = 0x0102030405060708ull;
  EXPECT_EQ(packBody(b, MARL_CMD_ROUTE_CHANGE, 0, rc), fromHex("0102030405060708"));
  // Commands without a body. Packing them succeeds with no bytes, and unpacking succeeds without
  // consuming the junk it is offered; used starts at 9 to show that it is really set to 0.
  for (uint32_t none : {0x9001u, 0x4013u, 0x1001u, 0u}) {
    EXPECT_EQ(packBody(b, none, 0, rc), Bytes()) << none;
    EXPECT_EQ(rc, BREL_SUCCESS);
    const uint8_t junk[4] = {1, 2, 3, 4};
    size_t used = 9;
    EXPECT_EQ(b.unpackFromBuffer(none, junk, sizeof(junk), &used), BREL_SUCCESS);
    EXPECT_EQ(used, 0u);
  }
}

// dwExErrCode joins the body at version 2 and the three Norbin fields at version 10. The cases sit
// on both sides of each step, and version 0 stands for the full layout.
TEST(MarlBodyTest, StopNoticeByVersion) {
  MarlBody b;
  b.init(MARL_CMD_SSTOP);
  b.stSStop.dwCode = 1;
  b.stSStop.dwExErrCode = 2;
  b.stSStop.dwNorbinIp = 0x7F000001;
  b.stSStop.wNorbinPort = 443;
  std::strcpy(b.stSStop.szNorbinId, "n-7");
  struct Case {
    uint16_t ver;
    Bytes wire;
  } cases[] = {
      {1, fromHex("00000001")},
      {2, fromHex("00000001 00000002")},
      {9, fromHex("00000001 00000002")},
      {10, Wire().u32(1).u32(2).u32(0x7F000001).u16(443).text("n-7")},
      {0, Wire().u32(1).u32(2).u32(0x7F000001).u16(443).text("n-7")},
  };
  for (const Case& c : cases) {
    int rc;
    EXPECT_EQ(packBody(b, MARL_CMD_SSTOP, c.ver, rc), c.wire) << c.ver;
    MarlBody back;
    back.init(MARL_CMD_SSTOP);
    // Old values that must not survive. At version 1 the wire has no dwExErrCode, so the unpack
    // has to replace the 99 with 0; below version 10 the id must likewise become empty.
    back.stSStop.dwExErrCode = 99;
    std::strcpy(back.stSStop.szNorbinId, "old");
    ASSERT_EQ(back.unpackFromBuffer(MARL_CMD_SSTOP, c.wire.data(), c.wire.size(), nullptr, c.ver),
              BREL_SUCCESS);
    EXPECT_EQ(back.stSStop.dwExErrCode, c.ver == 1 ? 0u : 2u);
    EXPECT_STREQ(back.stSStop.szNorbinId, c.ver == 0 || c.ver >= 10 ? "n-7" : "");
  }
  // The version 10 size: 8 + 4 + 2 + 4 + the id with its NUL.
  EXPECT_EQ(cases[3].wire.size(), 8u + 4 + 2 + 4 + 4);
}

TEST(MarlBodyTest, BingoDefaultsBelowItsVersions) {
  MarlBody b;
  b.init(MARL_CMD_BINGO);
  b.stBingo.stRelayInfo.dwPosition = 3;
  std::memset(b.stBingo.stRelayInfo.szIdentity, 0x11, 16);
  b.stBingo.stRelayInfo.ullServerID = 9;
  b.stBingo.bCompressMethod = 2;
  b.stBingo.dwCompressLimit = 100;
  b.stBingo.dwTransMask = 0xFF;
  int rc;
  const Bytes v12 = packBody(b, MARL_CMD_BINGO, 12, rc);
  EXPECT_EQ(
      v12,
      Wire().u32(3).fill(16, 0x11).u64(9).u8(2).u32(100).u32(0xFF).u32(0).u32(0).u32(0).bytes());
  const Bytes v7 = packBody(b, MARL_CMD_BINGO, 7, rc);
  // At version 7 the body ends after the position and the identity: 4 + 16 bytes. The server id
  // and everything behind it are absent.
  EXPECT_EQ(v7.size(), 20u);
  MarlBody back;
  back.init(MARL_CMD_BINGO);
  back.stBingo.dwTransMask = 5;
  size_t used = 0;
  Bytes longer = v7;
  // The 20 extra bytes would decode as the later fields if the unpack ignored the version. It must
  // stop at 20 and give those fields their defaults.
  longer.resize(40, 0x77);
  ASSERT_EQ(back.unpackFromBuffer(MARL_CMD_BINGO, longer.data(), longer.size(), &used, 7),
            BREL_SUCCESS);
  EXPECT_EQ(used, 20u);
  // The one default here that is not 0.
  EXPECT_EQ(back.stBingo.dwCompressLimit, 1024u);
  EXPECT_EQ(back.stBingo.bCompressMethod, 0);
  EXPECT_EQ(back.stBingo.dwTransMask, 0u);
  EXPECT_EQ(back.stBingo.stRelayInfo.ullServerID, 0u);
}

// Returns a fresh record on each call, so a test can spoil one length and then start again from a
// valid one. Format 1 makes the 32-bit number the live account value.
MarlAuthRsp sampleAuthRsp() {
  MarlAuthRsp r;
  r.init();
  r.stAccount.wType = 1;
  r.stAccount.bFormat = 1;
  r.stAccount.stValue.dwUINT32 = 77;
  r.stAccount.ullUid = 0x1122334455667788ull;
  r.wAuthType = 2;
  r.wAtkLen = 3;
  std::memcpy(r.szAtk, "atk", 3);
  r.dwAtkExpireIn = 3600;
  r.wRtkLen = 2;
  std::memcpy(r.szRtk, "rt", 2);
  r.dwRtkExpireIn = 7200;
  r.wAuthExDataVersion = 1;
  r.wAuthExDataLen = 0;
  return r;
}

TEST(MarlBodyTest, AuthResponseBytesAndLimits) {
  MarlBody b;
  b.stAuthRsp = sampleAuthRsp();
  int rc;
  // The account as version 3 writes it: 2 + 1 + 4 bytes. Version 4 adds the 8-byte uid after it
  // and leaves the rest of the response unchanged.
  const Bytes account3 = Wire().u16(1).u8(1).u32(77);
  const Bytes rest = Wire()
                         .u16(2)
                         .u16(3)
                         .u8('a')
                         .u8('t')
                         .u8('k')
                         .u32(3600)
                         .u16(2)
                         .u8('r')
                         .u8('t')
                         .u32(7200)
                         .u16(1)
                         .u16(0);
  EXPECT_EQ(packBody(b, MARL_CMD_AUTH_RSP, 4, rc),
            Wire().raw(account3).u64(0x1122334455667788ull).raw(rest).bytes());
  const Bytes v3 = packBody(b, MARL_CMD_AUTH_RSP, 3, rc);
  EXPECT_EQ(v3, Wire().raw(account3).raw(rest).bytes());
  MarlBody back;
  back.init(MARL_CMD_AUTH_RSP);
  // Version 3 carries no uid, so this value must be cleared by the unpack.
  back.stAuthRsp.stAccount.ullUid = 1;
  ASSERT_EQ(back.unpackFromBuffer(MARL_CMD_AUTH_RSP, v3.data(), v3.size(), nullptr, 3),
            BREL_SUCCESS);
  EXPECT_EQ(back.stAuthRsp.stAccount.ullUid, 0u);
  EXPECT_EQ(back.stAuthRsp.dwRtkExpireIn, 7200u);

  // A token length above its capacity fails after the length is written.
  b.stAuthRsp.wAtkLen = 4097;
  Bytes got = packBody(b, MARL_CMD_AUTH_RSP, 4, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  // 15 bytes of account (2 + 1 + 4 + 8), 2 of wAuthType and 2 of the length itself. Packing stops
  // before the first token byte, and the last two bytes are 4097 as 0x1001.
  EXPECT_EQ(got.size(), 15u + 2 + 2);
  EXPECT_EQ(Bytes(got.end() - 2, got.end()), fromHex("1001"));
  // The sample is restored before each length is spoiled, so that only the field under test can
  // cause the error. This token's limit is lower: 1025 is already too long.
  b.stAuthRsp = sampleAuthRsp();
  b.stAuthRsp.wRtkLen = 1025;
  packBody(b, MARL_CMD_AUTH_RSP, 4, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  b.stAuthRsp = sampleAuthRsp();
  b.stAuthRsp.wAuthExDataLen = 1025;
  packBody(b, MARL_CMD_AUTH_RSP, 4, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  // Exactly at capacity is still accepted.
  b.stAuthRsp.wAuthExDataLen = 1024;
  packBody(b, MARL_CMD_AUTH_RSP, 4, rc);
  EXPECT_EQ(rc, BREL_SUCCESS);
}

// The presence byte decides whether the auth record follows, and the trace id is part of the body
// from version 11 on.
TEST(MarlBodyTest, AckBodyPresenceAndTraceId) {
  MarlBody b;
  b.init(MARL_CMD_ACK);
  b.stAck.bHasAuthInfo = 0;
  b.stAck.wSTraceIDLen = 2;
  b.stAck.szSTraceID[0] = 's';
  b.stAck.szSTraceID[1] = 't';
  int rc;
  // Presence byte, then the length and the two characters. At version 10 the same record packs to
  // the presence byte alone.
  EXPECT_EQ(packBody(b, MARL_CMD_ACK, 0, rc), fromHex("00 0002 73 74"));
  EXPECT_EQ(packBody(b, MARL_CMD_ACK, 10, rc), fromHex("00"));
  b.stAck.bHasAuthInfo = 1;
  b.stAck.stAuthResInfo = sampleAuthRsp();
  const Bytes withAuth = packBody(b, MARL_CMD_ACK, 11, rc);
  ASSERT_EQ(rc, BREL_SUCCESS);
  MarlBody back;
  back.init(MARL_CMD_ACK);
  ASSERT_EQ(back.unpackFromBuffer(MARL_CMD_ACK, withAuth.data(), withAuth.size(), nullptr, 11),
            BREL_SUCCESS);
  EXPECT_EQ(back.stAck.stAuthResInfo.dwAtkExpireIn, 3600u);
  EXPECT_EQ(back.stAck.stAuthResInfo.stAccount.ullUid, 0x1122334455667788ull);
  EXPECT_EQ(back.stAck.wSTraceIDLen, 2);
  // The byte is written before it is judged, so the output is 02 although the pack fails. Nothing
  // of the auth record follows.
  b.stAck.bHasAuthInfo = 2;
  EXPECT_EQ(packBody(b, MARL_CMD_ACK, 11, rc), fromHex("02"));
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  // Below version 11 the ACK body is the presence byte and the optional record alone.
  const Bytes v10 = fromHex("00");
  // Stale on purpose: the version 10 wire has no such length, so the unpack must reset it.
  back.stAck.wSTraceIDLen = 9;
  ASSERT_EQ(back.unpackFromBuffer(MARL_CMD_ACK, v10.data(), v10.size(), nullptr, 10), BREL_SUCCESS);
  EXPECT_EQ(back.stAck.wSTraceIDLen, 0);
}

TEST(MarlBodyTest, AuthRequestCarriesTheAuthInfo) {
  MarlBody b;
  b.init(MARL_CMD_AUTH_REQ);
  b.stAuthReq.stAuthContent.wAuthType = 3;
  b.stAuthReq.stAuthContent.stAuthAppID.wSize = 1;
  b.stAuthReq.stAuthContent.stAuthAppID.szAppID[0] = 'g';
  b.stAuthReq.stAuthContent.stAuthReqData.wAuthLen = 4;
  std::memset(b.stAuthReq.stAuthContent.stAuthReqData.szAuthInfo, 0, 4);
  b.stAuthReq.wTransDataLen = 1;
  b.stAuthReq.szTransData[0] = 0xEE;
  int rc;
  // Auth type 3, the one-byte app id, four zero bytes of auth data, then the transfer data with
  // its own length. Version 10 leaves that last part out.
  EXPECT_EQ(packBody(b, MARL_CMD_AUTH_REQ, 12, rc), fromHex("0003 0001 67 0004 00000000 0001 ee"));
  EXPECT_EQ(packBody(b, MARL_CMD_AUTH_REQ, 10, rc), fromHex("0003 0001 67 0004 00000000"));
  // Failing at version 11 shows that the transfer data is already packed there, not only from 12
  // on.
  b.stAuthReq.wTransDataLen = 257;
  packBody(b, MARL_CMD_AUTH_REQ, 11, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
}

TEST(MarlBodyTest, RefreshNotify) {
  MarlBody b;
  b.init(MARL_CMD_AUTH_REFRESH_NOTIFY);
  b.stAuthRefreshNotify.wAuthType = 1;
  b.stAuthRefreshNotify.wAtkLen = 1;
  b.stAuthRefreshNotify.szAtk[0] = 'n';
  b.stAuthRefreshNotify.dwAtkExpireIn = 60;
  int rc;
  // The token length precedes the token, and 0x3c is the 60 set above. The token limit matches
  // that of the auth response: 4097 is rejected.
  EXPECT_EQ(packBody(b, MARL_CMD_AUTH_REFRESH_NOTIFY, 0, rc), fromHex("0001 0001 6e 0000003c"));
  b.stAuthRefreshNotify.wAtkLen = 4097;
  packBody(b, MARL_CMD_AUTH_REFRESH_NOTIFY, 0, rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
}

// Each optional part has a presence byte that is written even when the part is absent, so an empty
// record takes four bytes. Version 5 is the lowest this record accepts; 0 is also valid and packs
// it in full.
TEST(MarlAuthExtInfoTest, PresenceBytesTokensAndBaseVersion) {
  MarlAuthExtInfo e;
  e.init();
  uint8_t mem[8192];
  size_t used = 0;
  ASSERT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 0), BREL_SUCCESS);
  EXPECT_EQ(Bytes(mem, mem + used), fromHex("00 00 00 00"));
  for (uint16_t ver : {1, 3, 4}) {
    // The refusal must come before any output, and used must be reset to 0, not left at 9.
    used = 9;
    EXPECT_EQ(e.packToBuffer(mem, sizeof(mem), &used, ver), BREL_ERR_CUTVER_TOO_SMALL) << ver;
    EXPECT_EQ(used, 0u);
  }
  EXPECT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 6), BREL_SUCCESS);

  e.bHasATK = 1;
  // The largest size this token may have; 3073 fails further down.
  e.stATK.wSize = 3072;
  e.stATK.dwExpire = 1;
  e.bHasCode = 1;
  e.stCode.wSize = 2;
  e.stCode.szData[0] = 'c';
  e.stCode.szData[1] = 'd';
  ASSERT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 5), BREL_SUCCESS);
  // The first flag takes 1 byte and the token part 2 + 3072 + 4 + 4 + 8 = 3090, so the next flag
  // is at offset 3091, where the comparison below starts. The code part adds 20 bytes between its
  // own flag and the last one, for a total of 3114.
  EXPECT_EQ(used, 1u + (2 + 3072 + 4 + 4 + 8) + 1 + 1 + (2 + 2 + 4 + 4 + 8) + 1);
  EXPECT_EQ(Bytes(mem + 3091, mem + used),
            Wire().u8(0).u8(1).u16(2).u8('c').u8('d').u32(0).u32(0).u64(0).u8(0).bytes());

  e.stATK.wSize = 3073;
  EXPECT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 5), BREL_ERR_REFER_TOO_BIG);
  // One presence byte and the two bytes of the length: the pack stops before the data.
  EXPECT_EQ(used, 3u);
  // Back in range, so that the pack gets past the token and reaches the code part.
  e.stATK.wSize = 0;
  e.stCode.wSize = 257;
  EXPECT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 5), BREL_ERR_REFER_TOO_BIG);
  e.stCode.wSize = 0;
  e.bHasRSV = 2;
  EXPECT_EQ(e.packToBuffer(mem, sizeof(mem), &used, 5), BREL_ERR_REFER_TOO_BIG);
}

TEST(MarlBodyTest, TruncatedBodiesFailWithNoData) {
  MarlBody b;
  b.init(MARL_CMD_SSTOP);
  b.stSStop.dwCode = 1;
  std::strcpy(b.stSStop.szNorbinId, "abcdef");
  uint8_t mem[64];
  size_t used = 0;
  ASSERT_EQ(b.packToBuffer(MARL_CMD_SSTOP, mem, sizeof(mem), &used), BREL_SUCCESS);
  // Each shorter length must fail, and even a cut inside the id must leave the text terminated
  // within its 32 bytes.
  for (size_t n = 0; n < used; ++n) {
    MarlBody back;
    back.init(MARL_CMD_SSTOP);
    EXPECT_EQ(back.unpackFromBuffer(MARL_CMD_SSTOP, mem, n), BREL_ERR_NO_DATA) << n;
    EXPECT_NE(std::memchr(back.stSStop.szNorbinId, 0, 32), nullptr);
  }
  // One byte short on pack.
  for (size_t n = 0; n < used; ++n) {
    // This loop writes over mem, so it has to come after the unpack loop that reads from it.
    EXPECT_EQ(b.packToBuffer(MARL_CMD_SSTOP, mem, n), BREL_ERR_NO_SPACE) << n;
  }
}

}  // namespace
}  // namespace classic_test
