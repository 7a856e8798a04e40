// The indented text dump of a packet and its extension records.

#include <gtest/gtest.h>

#include <string>

#include "brel/classic/ClassicTestUtil.h"
#include "brel/classic/MarlPkg.h"

namespace classic_test {
namespace {

// A heartbeat as unpacked from the wire.
MarlPkg heartbeat() {
  // A 21-byte header and a 24-byte heartbeat, which together make the header length of 0x2d = 45.
  // The command 0x9001 is 36865 in the dump, and the time stamp 0x384 is 900.
  const Bytes wire = fromHex(
      "33 66 00 0b 00 00 90 01 00 00 00 00 07 00 00 00 2d 00 00 00 00"
      "00 00 00 03 00 00 00 00 00 00 03 84 00 00 00 00 00 00 00 00 00 00 00 00");
  MarlPkg p;
  p.init();
  EXPECT_EQ(p.unpackFromBuffer(wire.data(), wire.size()), BREL_SUCCESS);
  return p;
}

// The expected dump, with unit as the text of one indentation step: four spaces for level 0, empty
// for the flat form. The member name sits one step in and its fields two.
std::string goldenHeartbeat(const std::string& unit) {
  const std::string l1 = unit, l2 = unit + unit;
  return "[stBase]\n" + l1 + "[wMagic]: 13158\n" + l1 + "[wHeadVersion]: 11\n" + l1 +
         "[wBodyVersion]: 0\n" + l1 + "[wCommand]: 36865\n" + l1 + "[bEncrypted]: 0x00\n" + l1 +
         "[dwSequence]: 7\n" + l1 + "[dwHeadLen]: 45\n" + l1 + "[dwBodyLen]: 0\n" + "[stExtend]\n" +
         l1 + "[stHeartBeat]\n" + l2 + "[dwSeq]: 3\n" + l2 + "[ullTimeStamp]: 900\n" + l2 +
         "[dwReserve1]: 0\n" + l2 + "[dwReserve2]: 0\n" + l2 + "[dwReserve3]: 0\n";
}

std::string dump(MarlPkg& p, int level, int* rcOut = nullptr, size_t room = 1 << 16) {
  // The filler is not NUL, so the terminator found below must have been written by the dump.
  std::string out(room, '\x7f');
  size_t used = 0;
  const int rc = p.visualizeToBuffer(&out[0], out.size(), &used, level, '\n');
  if (rcOut != nullptr) *rcOut = rc;
  // The terminator sits just behind the counted text, so it can be looked at only if that place is
  // inside the memory.
  if (used < room) {
    EXPECT_EQ(out[used], '\0');
  }
  out.resize(used);
  return out;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

template <typename Rec>
std::string dumpRec(Rec& r, int level, int& rc) {
  // Dumps a single record straight through a write cursor, without a packet around it. The code
  // comes back in rc and the text is cut at the cursor.
  std::string out(1 << 16, '\0');
  BrelWriteBuf buf(&out[0], out.size());
  rc = r.visualize(buf, level, '\n');
  out.resize(buf.pos());
  return out;
}

TEST(MarlDumpTest, GoldenHeartbeatAtLevelZeroAndFlat) {
  MarlPkg p = heartbeat();
  int rc;
  EXPECT_EQ(dump(p, 0, &rc), goldenHeartbeat("    "));
  EXPECT_EQ(rc, BREL_SUCCESS);
  // Level -1 drops the indentation altogether, nested fields included.
  EXPECT_EQ(dump(p, -1, &rc), goldenHeartbeat(""));
  EXPECT_EQ(rc, BREL_SUCCESS);
  // A level of 1 shifts every line by one more unit.
  const std::string shifted = dump(p, 1, &rc);
  // Four spaces, the nine characters of the heading with its line feed, then eight spaces before
  // the first field.
  EXPECT_EQ(shifted.substr(0, 4 + 9 + 8), "    [stBase]\n        ");
}

TEST(MarlDumpTest, TooSmallMemoryKeepsTheLinesThatFit) {
  MarlPkg p = heartbeat();
  char mem[10];
  std::memset(mem, 'z', sizeof(mem));
  size_t used = 0;
  EXPECT_EQ(p.visualizeToBuffer(mem, sizeof(mem), &used, 0, '\n'), BREL_ERR_NO_SPACE);
  // The heading with its line feed takes 9 bytes and the terminator the tenth, so the memory is
  // used up exactly. The next line does not fit and leaves no trace.
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(std::string(mem, 10), std::string("[stBase]\n\0", 10));

  // Any room short of the whole dump ends on a complete line, terminated.
  const std::string full = goldenHeartbeat("    ");
  // The full length itself still fails, because the terminator needs one byte more; that size is
  // tried after the loop and succeeds.
  for (size_t room = 1; room <= full.size(); ++room) {
    int rc;
    const std::string part = dump(p, 0, &rc, room);
    ASSERT_EQ(rc, BREL_ERR_NO_SPACE) << room;
    ASSERT_EQ(full.compare(0, part.size(), part), 0) << room;
    ASSERT_TRUE(part.empty() || part.back() == '\n') << room;
  }
  int rc;
  EXPECT_EQ(dump(p, 0, &rc, full.size() + 1), full);
  EXPECT_EQ(rc, BREL_SUCCESS);
}

TEST(MarlDumpTest, SynLinesWithUnionsAndEmptyTraceId) {
  MarlPkg p;
  p.init();
  p.stBase.wCommand = MARL_CMD_SYN;
  MarlSyn& s = p.stExtend.stSyn;
  s.bKeyMethod = 3;
  s.stKeyInfo.stReqByRawDH.wA_size = 2;
  s.stKeyInfo.stReqByRawDH.szDH_A[0] = 0xAB;
  s.stKeyInfo.stReqByRawDH.szDH_A[1] = 0x01;
  // Together with the next field this pins the sign: -1 must print as -1, and 4294967295 must not.
  s.iClientType = -1;
  s.dwServiceID = 4294967295u;
  s.stAccount.bFormat = 3;
  std::strcpy(s.stAccount.stValue.szSTRING, "abc");
  s.bRouteFlag = 1;
  s.stRouteInfo.stSpecifyZone.dwTypeID = 8;
  int rc;
  const std::string text = dump(p, 0, &rc);
  ASSERT_EQ(rc, BREL_SUCCESS);
  // Matches a whole line, including its indentation, because both line feeds are part of the
  // search. The very first line of a dump has none before it and cannot be found this way.
  auto has = [&](const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
  };
  EXPECT_TRUE(has("[stExtend]"));
  EXPECT_TRUE(has("    [stSyn]"));
  EXPECT_TRUE(has("        [bKeyMethod]: 0x03"));
  EXPECT_TRUE(has("        [stKeyInfo]"));
  EXPECT_TRUE(has("            [stReqByRawDH]"));
  EXPECT_TRUE(has("                [wA_size]: 2"));
  EXPECT_TRUE(has("                [szDH_A][0 : 1]: 0xab 0x01"));
  EXPECT_TRUE(has("        [dwServiceID]: 4294967295"));
  EXPECT_TRUE(has("        [iClientType]: -1"));
  EXPECT_TRUE(has("        [stAccount]"));
  EXPECT_TRUE(has("            [stValue]"));
  EXPECT_TRUE(has("                [szSTRING]: abc"));  // no member label
  EXPECT_TRUE(has("        [bHasRelayInfo]: 0x00"));
  EXPECT_TRUE(has("        [stRouteInfo]"));
  EXPECT_TRUE(has("            [stSpecifyZone]"));
  EXPECT_TRUE(has("                [dwTypeID]: 8"));
  EXPECT_TRUE(has("        [wCTraceIDLen]: 0"));
  // The range shows the last index, which is the count minus one, so an empty array reads [0 : -1]
  // with no values after the colon.
  EXPECT_TRUE(endsWith(text, "\n        [wCTraceIDLen]: 0\n        [szCTraceID][0 : -1]:\n"))
      << text;
  // The 64-byte prime is written in full whatever wA_size says.
  const size_t at = text.find("[szDH_p][0 : 63]:");
  ASSERT_NE(at, std::string::npos);
  // The label is 17 characters long. Each byte then takes 5, a space and 0x00, and the line feed
  // closes the line.
  EXPECT_EQ(text.substr(at + 17, 5 * 64 + 1), [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += " 0x00";
    return s + "\n";
  }());
}

TEST(MarlDumpTest, RelayIdentityAndAccountValues) {
  MarlRelayInfo r;
  r.init();
  // Multiples of 17 run from 0x00 and 0x11 up to 0xff, so each byte has a distinct value and a
  // swapped or skipped one would show.
  for (int i = 0; i < 16; ++i) r.szIdentity[i] = static_cast<uint8_t>(i * 17);
  r.ullServerID = 18446744073709551615ull;
  int rc;
  EXPECT_EQ(dumpRec(r, -1, rc),
            "[dwPosition]: 0\n[szIdentity][0 : 15]: 0x00 0x11 0x22 0x33 0x44 0x55 0x66 0x77 "
            "0x88 0x99 0xaa 0xbb 0xcc 0xdd 0xee 0xff\n[ullServerID]: 18446744073709551615\n");
  BrelClassic::MarlAccount a;
  a.init();
  a.bFormat = 1;
  a.stValue.dwUINT32 = 5;
  EXPECT_EQ(dumpRec(a, 0, rc), "[wType]: 0\n[bFormat]: 0x01\n[stValue]\n    [dwUINT32]: 5\n");
  // No account value belongs to format 9, so the heading appears with nothing under it.
  a.bFormat = 9;
  EXPECT_EQ(dumpRec(a, 0, rc), "[wType]: 0\n[bFormat]: 0x09\n[stValue]\n");
}

TEST(MarlDumpTest, CountsAndPresenceBytesOutOfRangeStopTheDump) {
  MarlPkg p;
  p.init();
  p.stBase.wCommand = MARL_CMD_DATA;
  // Far more than the array can hold. The count is printed first and then rejected, so the dump
  // ends with the line that shows the bad value and reads no array element.
  p.stExtend.stData.bMsgSplitterCount = 255;
  int rc;
  std::string text = dump(p, -1, &rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  EXPECT_TRUE(endsWith(text, "\n[bMsgSplitterCount]: 0xff\n")) << text;

  p.stExtend.stData.bMsgSplitterCount = 3;
  p.stExtend.stData.msgSplitter[0] = 1;
  // Elements of 16 bits print as decimal numbers, unlike byte arrays, which print in hex.
  p.stExtend.stData.msgSplitter[1] = 65535;
  p.stExtend.stData.msgSplitter[2] = 20;
  text = dump(p, -1, &rc);
  EXPECT_EQ(rc, BREL_SUCCESS);
  EXPECT_TRUE(endsWith(text, "\n[msgSplitter][0 : 2]: 1 65535 20\n")) << text;

  // Starts again from defaults before the extension is used as a SYN, so that nothing set for the
  // DATA packet remains.
  p.init();
  p.stBase.wCommand = MARL_CMD_SYN;
  p.stExtend.stSyn.bHasAuthInfo = 2;
  text = dump(p, -1, &rc);
  EXPECT_EQ(rc, BREL_ERR_REFER_TOO_BIG);
  EXPECT_TRUE(endsWith(text, "\n[bHasAuthInfo]: 0x02\n")) << text;
}

// A text field that was left without its NUL is dumped up to its capacity, never beyond.
TEST(MarlDumpTest, UnterminatedTextStopsAtCapacity) {
  MarlSpecifyName n;
  // Fills all 128 bytes, leaving no NUL for the dump to find, so only the field's capacity can end
  // the text.
  std::memset(n.szServiceName, 'q', sizeof(n.szServiceName));
  int rc;
  EXPECT_EQ(dumpRec(n, 0, rc), "[szServiceName]: " + std::string(128, 'q') + "\n");
}

}  // namespace
}  // namespace classic_test
