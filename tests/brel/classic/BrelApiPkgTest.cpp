// The direct Brel transport's message: 28-byte head, upload/download and close bodies.

#include <gtest/gtest.h>

#include <string>

#include "brel/classic/BrelApiPkg.h"
#include "brel/classic/ClassicTestUtil.h"

namespace classic_test {
namespace {

// Packs transport messages, compares them byte for byte with hex text, and unpacks them again,
// with bCmdId choosing the body. This text is the reference for the message that upload() builds,
// and the rejection tests damage copies of it. Numbers are big-endian. The head has wPrtLen at
// bytes 6 and 7 (0x0034, the whole 52 bytes), then dwLoadLen and ullGameID. In the body each text
// follows a 32-bit length that includes its NUL, so "svc" has length 4, and the time stamp comes
// last.
const char* const kUpload =
    "5b 01 12 02 03 00 00 34 00 00 00 64 00 00 00 00 00 00 12 34 00 00 00 00 00 00 00 00"
    "00 00 00 04 73 76 63 00 00 00 00 04 61 63 63 00 00 00 00 00 00 00 00 05";

BrelApiPkg upload() {
  BrelApiPkg p;
  p.init();
  p.stHead.bMagic = BREL_API_MAGIC;
  p.stHead.bVersion = 9;  // replaced on the wire
  p.stHead.bCmdId = BREL_API_CMD_UPLOAD;
  p.stHead.bKeyMode = 2;
  p.stHead.bEncInfo = 3;
  p.stHead.wPrtLen = 1;  // replaced on the wire
  p.stHead.dwLoadLen = 100;
  p.stHead.ullGameID = 0x1234;
  std::strcpy(p.stBody.stMsgUpload.szServiceName, "svc");
  std::strcpy(p.stBody.stMsgUpload.szAccount, "acc");
  p.stBody.stMsgUpload.ullTimeStamp = 5;
  return p;
}

TEST(BrelApiPkgTest, UploadMessageBytes) {
  // The version asked for does not alter the bytes: 0, 1 and 7 each yield version 1 on the wire.
  for (uint16_t ver : {0, 1, 7}) {
    BrelApiPkg p = upload();
    uint8_t mem[256];
    size_t used = 0;
    ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used, ver), BREL_SUCCESS);
    EXPECT_EQ(Bytes(mem, mem + used), fromHex(kUpload)) << ver;
    // The computed version and length go into the buffer only, and the caller's head keeps its own
    // values.
    EXPECT_EQ(p.stHead.bVersion, 9);
    EXPECT_EQ(p.stHead.wPrtLen, 1);
  }
  BrelApiPkg back;
  back.init();
  const Bytes wire = fromHex(kUpload);
  size_t used = 0;
  ASSERT_EQ(back.unpackFromBuffer(wire.data(), wire.size(), &used), BREL_SUCCESS);
  EXPECT_EQ(used, 52u);
  // After unpacking, the field holds the length from the wire, not the 1 the sender had set.
  EXPECT_EQ(back.stHead.wPrtLen, 52);
  EXPECT_EQ(back.stHead.dwLoadLen, 100u);
  EXPECT_STREQ(back.stBody.stMsgUpload.szServiceName, "svc");
  EXPECT_STREQ(back.stBody.stMsgUpload.szAccount, "acc");
  EXPECT_EQ(back.stBody.stMsgUpload.ullTimeStamp, 5u);
}

TEST(BrelApiPkgTest, CloseNoticeAndUnknownCommand) {
  BrelApiPkg p;
  p.init();
  p.stHead.bMagic = BREL_API_MAGIC;
  p.stHead.bCmdId = BREL_API_CMD_CLOSE_NOTIFY;
  p.stHead.ullGameID = 0x1234;
  p.stBody.stMsgCloseNotify.dwReason = 7;
  p.stBody.stMsgCloseNotify.dwExcode = 8;
  p.stBody.stMsgCloseNotify.dwNorbinID = 0x0A000001;
  p.stBody.stMsgCloseNotify.wNorbinPort = 8080;
  uint8_t mem[64];
  size_t used = 0;
  ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used), BREL_SUCCESS);
  // The body is three 32-bit numbers and one 16-bit number, 14 bytes, so the total is 28 + 14 = 42
  // (0x2a).
  EXPECT_EQ(Bytes(mem, mem + used),
            fromHex("5b 01 14 00 00 00 00 2a 00 00 00 00 00 00 00 00 00 00 12 34 00 00 00 00 00 "
                    "00 00 00 00 00 00 07 00 00 00 08 0a 00 00 01 1f 90"));
  BrelApiPkg back;
  back.init();
  ASSERT_EQ(back.unpackFromBuffer(mem, used), BREL_SUCCESS);
  EXPECT_EQ(back.stBody.stMsgCloseNotify.wNorbinPort, 8080);

  // A command without a known body is no error in either direction: the message is the head alone,
  // and the close data still in stBody is not sent.
  p.stHead.bCmdId = 42;
  ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used), BREL_SUCCESS);
  EXPECT_EQ(used, BREL_API_HEAD_SIZE);
  EXPECT_EQ(mem[7], 28);
  ASSERT_EQ(back.unpackFromBuffer(mem, used, &used), BREL_SUCCESS);
  EXPECT_EQ(used, 28u);
}

TEST(BrelApiPkgTest, UnpackRejects) {
  const Bytes good = fromHex(kUpload);
  struct Case {
    const char* what;
    Bytes wire;
    int rc;
  };
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Builds a head, a name length and filler up to the total size, so that the claimed length and
  // the bytes present can be set apart from each other.
  auto textLen = [&](uint32_t len, size_t total) {
    Wire w;
    w.raw(Bytes(good.begin(), good.begin() + 28)).u32(len);
    Bytes b = w.bytes();
    b.resize(total, 'x');
    b[7] = 0;  // wPrtLen 0: no total to wait for
    return b;
  };
  // With 1025 the bytes are all there, so the length itself is what is refused. A length of 0 is
  // too short because the NUL counts. Byte 34 is the 'c' of "svc": with a NUL there the text ends
  // after three bytes although four were announced. The bare head fails because its wPrtLen still
  // asks for 52.
  const Case cases[] = {
      {"version 2", with(1, 2), BREL_ERR_CUTVER_RANGE},
      {"version 0", with(1, 0), BREL_ERR_CUTVER_RANGE},
      {"51 of 52 bytes", Bytes(good.begin(), good.end() - 1), BREL_ERR_NO_DATA},
      {"no wPrtLen", Bytes(good.begin(), good.begin() + 7), BREL_ERR_NO_DATA},
      {"name length 1025", textLen(1025, 28 + 4 + 1025), BREL_ERR_STR_TOO_LONG},
      {"name length 0", textLen(0, 40), BREL_ERR_STR_TOO_SHORT},
      {"name beyond data", textLen(10, 28 + 4 + 9), BREL_ERR_NO_DATA},
      {"name NUL early", with(34, 0), BREL_ERR_STR_LEN_MISMATCH},
      {"exactly the head", Bytes(good.begin(), good.begin() + 28), BREL_ERR_NO_DATA},
  };
  for (const Case& c : cases) {
    BrelApiPkg p;
    p.init();
    EXPECT_EQ(p.unpackFromBuffer(c.wire.data(), c.wire.size()), c.rc) << c.what;
    EXPECT_TRUE(intact(p)) << c.what;
  }
  BrelApiPkg p;
  EXPECT_EQ(p.unpackFromBuffer(nullptr, 52), BREL_ERR_NULL_PARAM);
  EXPECT_EQ(p.packToBuffer(nullptr, 52), BREL_ERR_NULL_PARAM);
}

TEST(BrelApiPkgTest, FullTextFieldIsCutAt1023) {
  BrelApiPkg p = upload();
  // Fills the field to its last byte and leaves no NUL in it.
  std::memset(p.stBody.stMsgUpload.szServiceName, 'S', 1024);
  uint8_t mem[4096];
  size_t used = 0;
  ASSERT_EQ(p.packToBuffer(mem, sizeof(mem), &used), BREL_SUCCESS);
  EXPECT_EQ(used, 28u + 4 + 1024 + 8 + 8);
  // 0x0400 is 1024: 1023 characters and the NUL.
  EXPECT_EQ(Bytes(mem + 28, mem + 32), fromHex("00 00 04 00"));
  EXPECT_EQ(mem[28 + 4 + 1022], 'S');
  EXPECT_EQ(mem[28 + 4 + 1023], 0);
  // Packing puts the NUL into the caller's own field, so here, unlike with the head, the source
  // message changes.
  EXPECT_EQ(p.stBody.stMsgUpload.szServiceName[1023], '\0');
  EXPECT_EQ((mem[6] << 8) | mem[7], static_cast<int>(used));
  BrelApiPkg back;
  ASSERT_EQ(back.unpackFromBuffer(mem, used), BREL_SUCCESS);
  EXPECT_EQ(std::strlen(back.stBody.stMsgUpload.szServiceName), 1023u);
  // Too small by one: -1, with the used length up to the field that did not fit.
  EXPECT_EQ(p.packToBuffer(mem, used - 1, &used), BREL_ERR_NO_SPACE);
  // Only the 8-byte time stamp is missing: 7 bytes were left for it, and none of them is counted.
  EXPECT_EQ(used, 28u + 4 + 1024 + 8);
}

}  // namespace
}  // namespace classic_test
