// Line writers of the text dump: level prefixes, the label, field, array-head and text forms,
// the value-type forms, and lines that do not fit.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "brel/BrelBufUtil.h"

namespace {

// Takes its length from pos and not from the NUL, so a character too many or too few in pos shows
// up in the comparison.
std::string text(const BrelWriteBuf& buf) {
  return std::string(reinterpret_cast<const char*>(buf.base()), buf.pos());
}

// The head of a heartbeat packet written with the writers the generated dump uses.
int writeHeartbeatLines(BrelWriteBuf& b, int level) {
  // A negative level means no indentation and must stay negative: adding one to -1 would give 0,
  // and the next step 1, which would indent the members. From level 0 the steps give 1 and 2, that
  // is 4 and 8 spaces.
  const int inner = level >= 0 ? level + 1 : level;
  const int member = inner >= 0 ? inner + 1 : inner;
  int rc = 0;
  // Keeps the first error code only. The write is an argument, so it is carried out before step
  // looks at rc; lines after a failed one are still attempted.
  auto step = [&rc](int r) {
    if (rc == 0) rc = r;
  };
  step(BrelBufUtil::writeLabel(b, level, '\n', "[stBase]", true));
  step(BrelBufUtil::writeField(b, inner, '\n', "[wMagic]", "%d", 13158));
  step(BrelBufUtil::writeField(b, inner, '\n', "[wCommand]", "%d", 36865));
  step(BrelBufUtil::writeField(b, inner, '\n', "[bEncrypted]", "0x%02x", 0));
  step(BrelBufUtil::writeField(b, inner, '\n', "[dwSequence]", "%u", 7u));
  step(BrelBufUtil::writeLabel(b, level, '\n', "[stExtend]", true));
  step(BrelBufUtil::writeLabel(b, inner, '\n', "[stHeartBeat]", true));
  // The argument is forced to uint64_t because it travels through a printf-style argument list,
  // where its type must match the PRIu64 format.
  step(BrelBufUtil::writeField(b, member, '\n', "[ullTimeStamp]", "%" PRIu64, uint64_t{900}));
  return rc;
}

TEST(BrelBufUtilTest, LinesCarryFourSpacesPerLevel) {
  char mem[512];
  BrelWriteBuf buf(mem, sizeof(mem));
  ASSERT_EQ(0, writeHeartbeatLines(buf, 0));
  EXPECT_EQ(
      "[stBase]\n"
      "    [wMagic]: 13158\n"
      "    [wCommand]: 36865\n"
      "    [bEncrypted]: 0x00\n"
      "    [dwSequence]: 7\n"
      "[stExtend]\n"
      "    [stHeartBeat]\n"
      "        [ullTimeStamp]: 900\n",
      text(buf));
  // The dump is also a C string: a NUL stands right behind the last separator, outside the length
  // that pos reports.
  EXPECT_EQ('\0', mem[buf.pos()]);

  // A second cursor over the same memory starts at 0 again and overwrites the first dump.
  BrelWriteBuf flat(mem, sizeof(mem));
  ASSERT_EQ(0, writeHeartbeatLines(flat, -1));
  EXPECT_EQ(
      "[stBase]\n[wMagic]: 13158\n[wCommand]: 36865\n[bEncrypted]: 0x00\n[dwSequence]: 7\n"
      "[stExtend]\n[stHeartBeat]\n[ullTimeStamp]: 900\n",
      text(flat));
}

TEST(BrelBufUtilTest, LineForms) {
  struct Case {
    const char* name;
    std::function<int(BrelWriteBuf&)> write;
    std::string expected;
  };
  // The wide text ends at its 0 unit, and that unit is printed as well. So three values appear for
  // the array, and a text that starts at the terminator still prints 0x0000.
  const uint16_t wide[] = {0x41, 0x4E2D, 0};
  // An array head prints first and last index, count - 1, so 16 gives [0 : 15] and an empty array
  // gives [0 : -1]. Without a separator a label ends in ": ", ready for a value to follow on the
  // same line. A negative indent count writes nothing and succeeds.
  const std::vector<Case> cases = {
      {"label without separator",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeLabel(b, 1, '\n', "[x]", false); },
       "    [x]: "},
      {"element label",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeElementLabel(b, 0, ';', "[a]", 3, true); },
       "[a][3];"},
      {"element label without separator",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeElementLabel(b, 2, ';', "[a]", 0, false); },
       "        [a][0]: "},
      {"element field",
       [](BrelWriteBuf& b) {
         return BrelBufUtil::writeElementField(b, 0, '\n', "[dw]", 12, "%u", 4294967295u);
       },
       "[dw][12]: 4294967295\n"},
      {"signed field",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeField(b, 0, '\n', "[i]", "%d", -1); },
       "[i]: -1\n"},
      {"u64 field",
       [](BrelWriteBuf& b) {
         return BrelBufUtil::writeField(b, 0, '\n', "[ull]", "%" PRIu64, UINT64_MAX);
       },
       "[ull]: 18446744073709551615\n"},
      {"empty array head",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeArrayHead(b, 1, "[szCTraceID]", 0); },
       "    [szCTraceID][0 : -1]:"},
      {"array head",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeArrayHead(b, 0, "[szIdentity]", 16); },
       "[szIdentity][0 : 15]:"},
      {"text",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeTextField(b, 0, '\n', "[sz]", "abc"); },
       "[sz]: abc\n"},
      {"empty text",
       [](BrelWriteBuf& b) { return BrelBufUtil::writeTextField(b, 0, '\n', "[sz]", ""); },
       "[sz]: \n"},
      {"text cut at its capacity",
       [](BrelWriteBuf& b) {
         static const char full[4] = {'w', 'x', 'y', 'z'};  // no NUL inside the field
         // The capacity argument is what stops the reading here: the field is full and has no NUL,
         // so without the limit the text would run on into foreign memory.
         return BrelBufUtil::writeTextField(b, 0, '\n', "[sz]", full, sizeof(full));
       },
       "[sz]: wxyz\n"},
      {"element text",
       [](BrelWriteBuf& b) {
         return BrelBufUtil::writeElementTextField(b, 0, '\n', "[sz]", 1, "q");
       },
       "[sz][1]: q\n"},
      {"wide text",
       [wide](BrelWriteBuf& b) { return BrelBufUtil::writeWideTextField(b, 0, '\n', "[w]", wide); },
       "[w]:  0x0041 0x4e2d 0x0000\n"},
      {"element wide text",
       [wide](BrelWriteBuf& b) {
         return BrelBufUtil::writeElementWideTextField(b, 0, '\n', "[w]", 2, wide + 2);
       },
       "[w][2]:  0x0000\n"},
      {"address",
       [](BrelWriteBuf& b) {
         const uint8_t a[4] = {10, 0, 0, 1};
         brel_ip_t ip;
         // Copying the bytes keeps them in memory order, first octet first, so the printed address
         // does not depend on the byte order of the machine.
         std::memcpy(&ip, a, 4);
         return BrelBufUtil::writeIpField(b, 0, '\n', "[ip]", ip);
       },
       "[ip]: 10.0.0.1\n"},
      {"date",
       [](BrelWriteBuf& b) {
         // A year below 1000 is padded with a space to four columns, giving " 987", while month
         // and day are padded with zeros.
         return BrelBufUtil::writeDateField(b, 0, '\n', "[d]", BrelTypeUtil::makeDate(987, 5, 6));
       },
       "[d]:  987-05-06\n"},
      {"time",
       [](BrelWriteBuf& b) {
         return BrelBufUtil::writeElementTimeField(b, 1, '\n', "[t]", 0,
                                                   BrelTypeUtil::makeTime(7, 5, 9));
       },
       "    [t][0]: 07:05:09\n"},
      {"date-time",
       [](BrelWriteBuf& b) {
         return BrelBufUtil::writeDateTimeField(
             b, 0, '\n', "[dt]",
             BrelTypeUtil::makeDateTime(BrelTypeUtil::makeDate(2024, 5, 6),
                                        BrelTypeUtil::makeTime(7, 5, 9)));
       },
       "[dt]: 2024-05-06 07:05:09\n"},
      {"indent", [](BrelWriteBuf& b) { return BrelBufUtil::writeIndent(b, "ab", 3); }, "ababab"},
      {"no indent", [](BrelWriteBuf& b) { return BrelBufUtil::writeIndent(b, "ab", -2); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char mem[128];
    // The fill makes sure that the result does not lean on memory that happened to be zero.
    std::memset(mem, 'x', sizeof(mem));
    BrelWriteBuf buf(mem, sizeof(mem));
    ASSERT_EQ(0, c.write(buf));
    EXPECT_EQ(c.expected, text(buf));
  }
}

// A dump cut short keeps its complete lines, terminated, and reports their length.
TEST(BrelBufUtilTest, LineThatDoesNotFitLeavesTheLinesBefore) {
  // Ten bytes are exactly the nine of "[stBase]\n" and the NUL. Each later line finds one byte of
  // room and fails, so pos stays at 9.
  char mem[10];
  std::memset(mem, 'x', sizeof(mem));
  BrelWriteBuf buf(mem, sizeof(mem));
  EXPECT_EQ(BREL_ERR_NO_SPACE, writeHeartbeatLines(buf, 0));
  EXPECT_EQ(9u, buf.pos());
  EXPECT_STREQ("[stBase]\n", mem);

  // Room for the prefix and part of the line: back to the line's start, still terminated.
  char mem2[24];
  std::memset(mem2, 'x', sizeof(mem2));
  BrelWriteBuf part(mem2, sizeof(mem2));
  ASSERT_EQ(0, part.printf("ab"));
  EXPECT_EQ(BREL_ERR_NO_SPACE,
            BrelBufUtil::writeField(part, 2, '\n', "[dwSequence]", "%u", 4000000000u));
  // The line would need 8 spaces, 14 characters of label and colon, 10 digits and a separator, but
  // only 22 bytes were left. What had already been written of it is given up, and the NUL goes
  // back behind "ab".
  EXPECT_EQ(2u, part.pos());
  EXPECT_STREQ("ab", mem2);
  // The value fits but its separator does not.
  char mem3[12];
  BrelWriteBuf sep(mem3, sizeof(mem3));
  // "[ab]: 12345" has 11 characters and fills the 12 bytes with its NUL; the newline would be the
  // thirteenth. A line without its separator counts as incomplete and is taken back as a whole.
  EXPECT_EQ(BREL_ERR_NO_SPACE, BrelBufUtil::writeField(sep, 0, '\n', "[ab]", "%s", "12345"));
  EXPECT_EQ(0u, sep.pos());
  EXPECT_STREQ("", mem3);
}

TEST(BrelBufUtilTest, NullLabelsAndTexts) {
  char mem[32];
  BrelWriteBuf buf(mem, sizeof(mem));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelBufUtil::writeLabel(buf, 0, '\n', nullptr, true));
  // A null text is an error, unlike the empty text, which gives a line with an empty value. The
  // label was valid here, so pos at 0 below also shows that no label remains from the refused
  // line.
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelBufUtil::writeTextField(buf, 0, '\n', "[a]", nullptr));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelBufUtil::writeWideTextField(buf, 0, '\n', "[a]", nullptr));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelBufUtil::writeArrayHead(buf, 0, nullptr, 1));
  EXPECT_EQ(BREL_ERR_NULL_PARAM, BrelBufUtil::writeIndent(buf, nullptr, 1));
  EXPECT_EQ(0u, buf.pos());
}

}  // namespace
