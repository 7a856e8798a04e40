/*
 * Checks that LogBuffer::FindPeriod turns a range of hours into the right begin and end offsets in
 * a log file. MakeBlocks writes one block per hour under a fixed clock and records where each
 * starts; ExpectRanges saves the bytes and compares the positions found with those offsets. The
 * range is half open, so 9..10 yields just the block of hour 9. The later tests damage such a file
 * or offer files without a usable block.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LogBufferTestSupport.h"
#include "base/storage/logbuffer/AutoBuffer.h"
#include "base/storage/logbuffer/LogBuffer.h"

namespace {

using logbuffer_test::AtHour;
using logbuffer_test::FixedClock;
using logbuffer_test::kTestPublicKey;
using logbuffer_test::WriteFile;
using VBase::AutoBuffer;
using VBase::LogBuffer;

// One block per hour, each opened and closed within its hour; offsets[i] is where block i
// starts, offsets.back() the file size.
struct BlockFile {
  std::string bytes;
  std::vector<unsigned long> offsets;
};

// A block takes its begin hour from its first write and its end hour from the flush, so the clock
// is set before both. 10 and 3000 seconds past the hour fall within the same hour.
BlockFile MakeBlocks(const std::vector<int>& hours, bool compress, const char* key) {
  FixedClock clock(AtHour(0));
  std::vector<uint8_t> memory(4096);
  LogBuffer buffer(memory.data(), memory.size(), compress, key);
  AutoBuffer out;
  BlockFile file;
  for (int hour : hours) {
    clock.Set(AtHour(hour) + 10);
    file.offsets.push_back(out.Length());
    std::string line = "hour " + std::to_string(hour) + "\n";
    buffer.Write(line.data(), line.size());
    clock.Set(AtHour(hour) + 3000);
    buffer.Flush(out);
  }
  // One entry more than there are blocks, so that a range may end at the end of the file.
  file.offsets.push_back(out.Length());
  file.bytes.assign(static_cast<const char*>(out.Ptr()), out.Length());
  return file;
}

struct Range {
  int begin;
  int end;
  bool found;
  int beginBlock;  // index into offsets
  int endBlock;
};

void ExpectRanges(const BlockFile& file, const std::vector<Range>& ranges) {
  // Gives each call a file name of its own, so that the calls of one run do not overwrite each
  // other's files.
  static int counter = 0;
  std::string path = "period_" + std::to_string(counter++) + ".jotlog";
  WriteFile(path, file.bytes);
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << "hours " << r.begin << ".." << r.end);
    // 0 is a real answer, the start of the first block. Beginning with 1 shows that the call sets
    // the positions.
    unsigned long beginPos = 1;
    unsigned long endPos = 1;
    VBase::VString errors;
    bool found = LogBuffer::FindPeriod(path.c_str(), r.begin, r.end, beginPos, endPos, errors);
    EXPECT_EQ(found, r.found) << errors.c_str();
    if (r.found) {
      EXPECT_EQ(beginPos, file.offsets[r.beginBlock]);
      EXPECT_EQ(endPos, file.offsets[r.endBlock]);
    } else {
      EXPECT_NE(std::string(errors.c_str()).find("begintpos:"), std::string::npos);
    }
  }
}

// Indexes refer to blocks for hours 9, 10, 11 and 13. 11..13 ends where the block of hour 13
// starts, and 12..13 falls into the gap and finds nothing.
const std::vector<Range> kRanges = {
    {10, 12, true, 1, 3},  // hour 12 has no block: up to the end of hour 11
    {9, 10, true, 0, 1},  {9, 24, true, 0, 4},   {13, 14, true, 3, 4},
    {11, 13, true, 2, 3}, {12, 13, false, 0, 0}, {14, 20, false, 0, 0},
};

TEST(FindPeriodTest, FindsTheBlocksOfAPeriodOfHours) {
  struct Mode {
    bool compress;
    const char* key;
  } modes[] = {{true, kTestPublicKey}, {false, kTestPublicKey}, {true, nullptr}, {false, nullptr}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << "compress " << m.compress << " key " << (m.key != nullptr));
    ExpectRanges(MakeBlocks({9, 10, 11, 13}, m.compress, m.key), kRanges);
  }
}

TEST(FindPeriodTest, SkipsGarbageBetweenBlocksAndStopsAtATruncatedOne) {
  BlockFile clean = MakeBlocks({9, 10, 11, 13}, true, kTestPublicKey);
  // Bytes that look like the start of a block, a header whose length runs past the file, and a
  // block cut short at the end.
  std::string garbage = std::string("\x07\x01\x00\x0a\x0a", 5) + std::string(80, '\xee') +
                        std::string("\x06\x00\x00\x0a\x0a\xff\xff\xff\x7f", 9);
  BlockFile file;
  size_t cut = clean.offsets[2];
  file.bytes = clean.bytes.substr(0, cut) + garbage + clean.bytes.substr(cut);
  for (size_t i = 0; i < clean.offsets.size(); ++i) {
    // The garbage sits where block 2 started, so that block and all later offsets move by its 94
    // bytes.
    file.offsets.push_back(clean.offsets[i] + (i >= 2 ? garbage.size() : 0));
  }
  file.bytes += clean.bytes.substr(0, 40);
  // The 40 bytes of the cut block are fewer than a header. The last range is still expected to run
  // to the end of the file, so the final offset includes them.
  file.offsets.back() = file.bytes.size();
  ExpectRanges(file, {{9, 10, true, 0, 1}, {10, 12, true, 1, 3}, {13, 14, true, 3, 4}});
}

TEST(FindPeriodTest, RefusesBadArgumentsAndHostileFiles) {
  unsigned long beginPos = 0;
  unsigned long endPos = 0;
  VBase::VString errors;
  EXPECT_FALSE(LogBuffer::FindPeriod(nullptr, 1, 2, beginPos, endPos, errors));
  EXPECT_FALSE(LogBuffer::FindPeriod("x", 5, 5, beginPos, endPos, errors));
  // The argument check is the one failure that leaves the text alone.
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(LogBuffer::FindPeriod("missing.jotlog", 1, 2, beginPos, endPos, errors));
  EXPECT_EQ(std::string(errors.c_str()), "open file fail:No such file or directory");

  std::mt19937 engine(7);
  std::vector<std::string> hostile = {"", std::string(10, '\x07'), std::string(73, '\x06'),
                                      std::string(5000, '\0')};
  std::string random(20000, '\0');
  // Draws from 6 to 9, the four values that start a block, so every byte looks like a possible
  // header. The fixed seed keeps the file the same in each run.
  for (char& c : random) c = static_cast<char>(6 + engine() % 4);
  hostile.push_back(random);
  for (size_t i = 0; i < hostile.size(); ++i) {
    std::string path = "hostile_" + std::to_string(i) + ".jotlog";
    WriteFile(path, hostile[i]);
    VBase::VString text;
    // 0..24 covers the whole day, so a refusal cannot come from the choice of hours.
    EXPECT_FALSE(LogBuffer::FindPeriod(path.c_str(), 0, 24, beginPos, endPos, text)) << i;
    EXPECT_NE(std::string(text.c_str()).find("filesize:"), std::string::npos) << i;
  }
}

}  // namespace
