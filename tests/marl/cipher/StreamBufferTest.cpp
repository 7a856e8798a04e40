// The stream buffer record shared by both protocol clients and its shift to the front.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "marl/common/MarlCommon.h"

namespace {

TEST(StreamBuffer, ShiftMovesThePendingBytesToTheFront) {
  struct Row {
    const char* what;
    int64_t start, length;
    std::string front;  // the first bytes after the shift
  };
  const std::vector<Row> rows = {
      {"nothing consumed", 0, 5, "abcde"},       {"middle", 3, 4, "defg"},
      {"overlapping move", 1, 9, "bcdefghij"},   {"all consumed", 10, 0, ""},
      {"empty tail at the end", 4, 6, "efghij"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    char bytes[] = "abcdefghij";
    MarlStreamBuffer buffer{bytes, 10, r.start, r.length};
    EXPECT_EQ(vorna_marlapi_shift_buffer(&buffer), 0);
    EXPECT_EQ(buffer.llStart, 0);
    EXPECT_EQ(buffer.llLength, r.length);
    EXPECT_EQ(std::string(bytes, size_t(r.length)), r.front);
    EXPECT_EQ(vorna_marlapi_buffer_free(&buffer), 10 - r.length);
  }
}

TEST(StreamBuffer, InconsistentRecordsAreRefusedUntouched) {
  char bytes[] = "abcdefghij";
  const std::vector<MarlStreamBuffer> bad = {
      {bytes, 10, 6, 5},          // beyond the capacity
      {bytes, 10, -1, 2},         // negative start
      {bytes, 10, 2, -1},         // negative length
      {bytes, -1, 0, 0},          // negative capacity
      {nullptr, 10, 2, 1},        // no memory
      {bytes, 10, INT64_MAX, 2},  // start + length would overflow
      {bytes, INT64_MAX, 2, INT64_MAX},
  };
  for (const MarlStreamBuffer& b : bad) {
    MarlStreamBuffer copy = b;
    EXPECT_EQ(vorna_marlapi_shift_buffer(&copy), -1);
    EXPECT_EQ(copy.llStart, b.llStart);
    EXPECT_EQ(vorna_marlapi_buffer_free(&copy), 0);
  }
  EXPECT_EQ(std::string(bytes), "abcdefghij");
  EXPECT_EQ(vorna_marlapi_shift_buffer(nullptr), -1);
  MarlStreamBuffer none{nullptr, 0, 0, 0};
  EXPECT_EQ(vorna_marlapi_shift_buffer(&none), 0);
}

}  // namespace
