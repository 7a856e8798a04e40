// The Marl packet head: the fixed 21 bytes, the version cut written by the pack, the length and
// version checks of the unpack, and the buffer entry points.

#include <gtest/gtest.h>

#include "brel/classic/ClassicTestUtil.h"
#include "brel/classic/MarlPkg.h"

namespace classic_test {
namespace {

// Checks the packet head and the buffer entry points around it. Packets are packed into local
// arrays, where the head's version and length are patched to match what was written, and the
// unpack then relies on those two values to decide how to read. Tests start from headOnly or an
// initialised packet, choose a command, which decides whether an extension follows, and compare
// bytes, sizes and result codes. The body length of 16 in headOnly is a plain head value: no body
// bytes are ever supplied.
MarlPkg headOnly(uint16_t command) {
  MarlPkg p;
  p.init();
  p.stBase.wMagic = MARL_MAGIC;
  p.stBase.wBodyVersion = 3;
  p.stBase.wCommand = command;
  p.stBase.dwSequence = 0x01020304;
  p.stBase.dwBodyLen = 16;
  return p;
}

TEST(MarlPkgHead, BareHeadIsExactly21BytesWithVersionAndLengthPatched) {
  MarlPkg p = headOnly(MARL_CMD_AUTH_REQ);
  p.stBase.wHeadVersion = 77;  // replaced on the wire
  p.stBase.dwHeadLen = 9999;
  uint8_t mem[64];
  size_t used = 0;
  // The head length is the big-endian value at offsets 13 to 16, here 0x15 = 21, and the version
  // is at offsets 2 and 3. Other tests in this file damage packets through these offsets.
  ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used, 0), BREL_SUCCESS);
  EXPECT_EQ(Bytes(mem, mem + used),
            fromHex("33 66 00 0b 00 03 20 01 00 01 02 03 04 00 00 00 15 00 00 00 10"));
  // The record keeps what the caller put there.
  EXPECT_EQ(p.stBase.wHeadVersion, 77);
  EXPECT_EQ(p.stBase.dwHeadLen, 9999u);
}

TEST(MarlPkgHead, CutVersionWrittenIntoTheHead) {
  struct Case {
    uint16_t requested;
    uint16_t written;
  } cases[] = {{0, 11}, {12, 11}, {65535, 11}, {11, 11}, {9, 9}, {1, 1}};
  // 0 and values above 11 become 11; versions from 1 to 11 are kept, as the 9 and the 1 show.
  for (const Case& c : cases) {
    MarlPkg p = headOnly(MARL_CMD_WAIT);
    uint8_t mem[32];
    size_t used = 0;
    ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used, c.requested), BREL_SUCCESS);
    EXPECT_EQ(used, MARL_BASE_SIZE);
    EXPECT_EQ((mem[2] << 8) | mem[3], c.written) << c.requested;
  }
}

TEST(MarlPkgHead, CommandsWithoutExtensionRoundTripABareHead) {
  // 0x0000 and 0xFFFF stand for unknown commands. They are not refused: the head travels without
  // an extension, and it is up to the caller to judge the command.
  for (uint16_t cmd :
       {0x2001, 0x2002, 0x3002, 0x5001, 0x5002, 0x6002, 0x7001, 0x7002, 0x8002, 0x0000, 0xFFFF}) {
    MarlPkg p = headOnly(cmd);
    uint8_t mem[32];
    size_t used = 0;
    ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used), BREL_SUCCESS);
    ASSERT_EQ(used, MARL_BASE_SIZE);
    MarlPkg q;
    q.init();
    size_t consumed = 0;
    ASSERT_EQ(q.unpackFromBuffer(mem, used, &consumed), BREL_SUCCESS) << cmd;
    EXPECT_EQ(consumed, MARL_BASE_SIZE);
    EXPECT_EQ(q.stBase.wCommand, cmd);
    EXPECT_EQ(q.stBase.wHeadVersion, 11);
    EXPECT_EQ(q.stBase.dwHeadLen, 21u);
    EXPECT_EQ(q.stBase.dwSequence, 0x01020304u);
    EXPECT_EQ(q.stBase.dwBodyLen, 16u);
    EXPECT_EQ(q.stBase.wBodyVersion, 3);
  }
}

TEST(MarlPkgHead, HeartbeatPacketBytes) {
  MarlPkg p;
  p.init();
  p.stBase.wMagic = MARL_MAGIC;
  p.stBase.wCommand = MARL_CMD_HEARTBEAT;
  p.stBase.dwSequence = 7;
  p.stExtend.stHeartBeat.dwSeq = 3;
  p.stExtend.stHeartBeat.ullTimeStamp = 900;
  uint8_t mem[64];
  size_t used = 0;
  ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used), BREL_SUCCESS);
  // The head length 0x2d = 45 is the 21-byte head plus 24 of extension: a sequence of 4, a time
  // stamp of 8 (900 = 0x0384) and 12 bytes of reserves.
  EXPECT_EQ(Bytes(mem, mem + used),
            fromHex("33 66 00 0b 00 00 90 01 00 00 00 00 07 00 00 00 2d 00 00 00 00"
                    "00 00 00 03 00 00 00 00 00 00 03 84 00 00 00 00 00 00 00 00 00 00 00 00"));
}

// The unpack judges the packet by its own head before reading a field.
TEST(MarlPkgHead, UnpackRejectsShortDataAndBadVersions) {
  MarlPkg p = headOnly(MARL_CMD_WAIT);
  uint8_t good[21];
  ASSERT_EQ(p.packToBuffer(good, sizeof(good)), BREL_SUCCESS);

  struct Case {
    const char* what;
    Bytes data;
    int rc;
  };
  // The head claims 60 bytes and 59 are given. The buffer is longer than a bare head, so the check
  // has to use the length in the packet and not the fixed 21.
  Bytes headLen60(good, good + 21);
  headLen60[16] = 60;
  headLen60.resize(59, 0);
  Bytes v0(good, good + 21), v12(good, good + 21), v1(good, good + 21);
  v0[3] = 0;
  v12[3] = 12;
  v1[3] = 1;
  // The head length ends with the byte at offset 16, so 16 bytes leave it one short and it cannot
  // be read at all.
  Bytes noLen(good, good + 16);  // dwHeadLen incomplete
  Bytes headLen22(good, good + 21);
  headLen22[16] = 22;
  const Case cases[] = {
      {"head length 60, 59 bytes", headLen60, BREL_ERR_NO_DATA},
      {"head length 22, 21 bytes", headLen22, BREL_ERR_NO_DATA},
      {"version 0", v0, BREL_ERR_CUTVER_RANGE},
      {"version 12", v12, BREL_ERR_CUTVER_RANGE},
      {"version 1", v1, BREL_SUCCESS},
      {"16 bytes", noLen, BREL_ERR_NO_DATA},
      {"empty", Bytes(), BREL_ERR_NO_DATA},
  };
  for (const Case& c : cases) {
    MarlPkg q;
    q.init();
    // Starts at 99 so that the 0 expected on failure must have been written by the call.
    size_t used = 99;
    // An empty vector may return a null pointer, which would give BREL_ERR_NULL_PARAM. A real
    // address with size 0 tests the length check instead.
    const uint8_t dummy = 0;
    EXPECT_EQ(q.unpackFromBuffer(c.data.empty() ? &dummy : c.data.data(), c.data.size(), &used),
              c.rc)
        << c.what;
    if (c.rc != BREL_SUCCESS) {
      EXPECT_EQ(used, 0u) << c.what;  // nothing read before the checks fail
      EXPECT_EQ(q.stBase.wCommand, 0) << c.what;
    }
  }
}

TEST(MarlPkgHead, UnpackIgnoresTheCutVersionArgument) {
  MarlPkg p = headOnly(MARL_CMD_HEARTBEAT);
  p.stExtend.stHeartBeat.init();
  uint8_t mem[64];
  size_t used = 0;
  ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used, 4), BREL_SUCCESS);
  MarlPkg q;
  size_t consumed = 0;
  // The packet was packed at 4 and the caller asks for 11; the version in the head wins. The
  // declared body of 16 bytes is absent, and the unpack still succeeds, as it covers the head and
  // extension alone.
  EXPECT_EQ(q.unpackFromBuffer(mem, used, &consumed, 11), BREL_SUCCESS);
  EXPECT_EQ(q.stBase.wHeadVersion, 4);
  EXPECT_EQ(consumed, used);
}

TEST(MarlPkgHead, BufferEntryPointsRejectNullMemory) {
  MarlPkg p = headOnly(MARL_CMD_WAIT);
  size_t used = 5;
  // The size of 100 is plausible on purpose, so the null pointer is the one thing wrong with these
  // calls.
  EXPECT_EQ(p.packToBuffer(nullptr, 100, &used), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(p.unpackFromBuffer(nullptr, 100, &used), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(p.visualizeToBuffer(nullptr, 100, &used, 0, '\n'), BREL_ERR_NULL_PARAM);
  MarlBody body;
  EXPECT_EQ(body.packToBuffer(MARL_CMD_WAIT, nullptr, 100, &used), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(body.unpackFromBuffer(MARL_CMD_WAIT, nullptr, 100, &used), BREL_ERR_NULL_PARAM);
  MarlAuthExtInfo ext;
  ext.init();
  EXPECT_EQ(ext.packToBuffer(nullptr, 100, &used), BREL_ERR_NULL_PARAM);
}

// One byte short fails with -1 and reports how far it got: the packet up to the field that did
// not fit, without the back-patches.
TEST(MarlPkgHead, PackOneByteShortReportsBytesWritten) {
  MarlPkg p = headOnly(MARL_CMD_HEARTBEAT);
  p.stExtend.stHeartBeat.init();
  uint8_t mem[45];
  size_t used = 0;
  ASSERT_EQ(p.packToBuffer(mem, 45, &used), BREL_SUCCESS);
  ASSERT_EQ(used, 45u);
  used = 0;
  // The last reserve needs bytes 41 to 44, and with 44 bytes of room just three of them are left.
  // A field is written whole or not at all, so the count stays at 41.
  EXPECT_EQ(p.packToBuffer(mem, 44, &used), BREL_ERR_NO_SPACE);
  EXPECT_EQ(used, 41u);  // head 21 + dwSeq 4 + ullTimeStamp 8 + two reserves 8
  EXPECT_EQ(p.packToBuffer(mem, 20, &used), BREL_ERR_NO_SPACE);
  EXPECT_EQ(used, 17u);  // dwBodyLen did not fit
}

// Every extension, packed at every cut version, comes back field for field where the version
// carries the field, and with its default where it does not.
TEST(MarlPkgHead, ExtensionsRoundTripAtEveryVersion) {
  for (uint16_t ver = 1; ver <= 11; ++ver) {
    MarlPkg p;
    p.init();
    p.stBase.wMagic = MARL_MAGIC;
    p.stBase.wCommand = MARL_CMD_DATA;
    MarlData& d = p.stExtend.stData;
    d.bCompressFlag = 1;
    d.bAllowLost = 1;
    // Route flag 2 selects the server member, which adds 8 bytes after the flag.
    d.bRouteFlag = 2;
    d.stRouteInfo.stSpecifyServer.ullServerID = 0xA1B2C3D4E5F60718ull;
    d.bMsgSplitterCount = 3;
    d.msgSplitter[0] = 10;
    d.msgSplitter[1] = 65535;
    d.msgSplitter[2] = 0;
    uint8_t mem[1024];
    size_t used = 0;
    ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used, ver), BREL_SUCCESS);
    // Gives 22 bytes up to version 8, 32 at version 9 with the two flags and the server id, and 39
    // from version 10 with the count and three splitters.
    const size_t expect = 21 + 1 + (ver >= 9 ? 2 + 8 : 0) + (ver >= 10 ? 1 + 6 : 0);
    EXPECT_EQ(used, expect) << ver;
    MarlPkg q;
    q.init();
    q.stExtend.stData.bAllowLost = 9;  // defaults must overwrite stale values
    q.stExtend.stData.bMsgSplitterCount = 9;
    // No version is passed, so the fields to read are chosen from the head that the pack patched.
    ASSERT_EQ(q.unpackFromBuffer(mem, used), BREL_SUCCESS) << ver;
    EXPECT_EQ(q.stBase.dwHeadLen, expect);
    const MarlData& e = q.stExtend.stData;
    EXPECT_EQ(e.bCompressFlag, 1);
    EXPECT_EQ(e.bAllowLost, ver >= 9 ? 1 : 0);
    EXPECT_EQ(e.bRouteFlag, ver >= 9 ? 2 : 0);
    if (ver >= 9) {
      EXPECT_EQ(e.stRouteInfo.stSpecifyServer.ullServerID, 0xA1B2C3D4E5F60718ull);
    }
    EXPECT_EQ(e.bMsgSplitterCount, ver >= 10 ? 3 : 0);
    if (ver >= 10) {
      EXPECT_EQ(e.msgSplitter[1], 65535);
    }
  }
}

}  // namespace
}  // namespace classic_test
