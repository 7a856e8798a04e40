/*
 * Pins down the limits of the two byte buffers. PtrBuffer works on the caller's memory with a
 * fixed maximum, so its tests look for cut writes and clamped positions; AutoBuffer allocates for
 * itself, so its tests look at growth steps, the size cap and who has to free the bytes. Both keep
 * a position apart from the length: a write without an offset goes to the position and moves it, a
 * write with an offset leaves it alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/storage/logbuffer/AutoBuffer.h"
#include "base/storage/logbuffer/PtrBuffer.h"

namespace {

using VBase::AutoBuffer;
using VBase::PtrBuffer;

std::string Bytes(const void* data, size_t len) {
  return std::string(static_cast<const char*>(data), len);
}

TEST(PtrBufferTest, WritesAreCutAtTheMaximumAndNeverPastIt) {
  char memory[12];
  std::memset(memory, '#', sizeof(memory));
  // The buffer may use 8 of the 12 bytes; the four '#' behind them would show a write past the
  // maximum.
  PtrBuffer buffer(memory, 0, 8);
  EXPECT_EQ(buffer.Write("abcde", 5), 5u);
  EXPECT_EQ(buffer.Write("fghij", 5), 3u);
  EXPECT_EQ(buffer.Pos(), 8u);
  EXPECT_EQ(buffer.Length(), 8u);
  EXPECT_EQ(Bytes(memory, 12), "abcdefgh####");
  // An offset write keeps the position; an offset past the length writes nothing.
  EXPECT_EQ(buffer.Write("XY", 2, 1), 2u);
  EXPECT_EQ(buffer.Pos(), 8u);
  EXPECT_EQ(buffer.Write("Z", 1, 9), 0u);
  EXPECT_EQ(Bytes(memory, 8), "aXYdefgh");
}

TEST(PtrBufferTest, ReadSeekAndLengthStayWithinTheBytesInUse) {
  char memory[10] = "012345678";
  // Six of ten bytes are in use, so the second read gets the 2 that are left instead of the 10 it
  // asks for.
  PtrBuffer buffer(memory, 6, 10);
  char out[16] = {0};
  EXPECT_EQ(buffer.Read(out, 4), 4u);
  EXPECT_EQ(buffer.Read(out + 4, 10), 2u);
  EXPECT_EQ(std::string(out), "012345");

  struct Case {
    int64_t offset;
    PtrBuffer::SeekOrigin origin;
    size_t expected;
  } cases[] = {{2, PtrBuffer::kSeekStart, 2}, {-10, PtrBuffer::kSeekStart, 0},
               {3, PtrBuffer::kSeekCur, 3},   {100, PtrBuffer::kSeekCur, 6},
               {-1, PtrBuffer::kSeekEnd, 5},  {-100, PtrBuffer::kSeekEnd, 0}};
  // The cases share one buffer, so their order counts: the third starts from the 0 left by the
  // second and reaches 3, the fourth asks for 103 and is held at 6.
  for (const Case& c : cases) {
    buffer.Seek(c.offset, c.origin);
    EXPECT_EQ(buffer.Pos(), c.expected) << c.offset << " from " << c.origin;
  }
  // The length 20 is cut to the maximum of 10. In the next call the position 7 is pulled back to
  // the new length 3.
  buffer.Length(9, 20);
  EXPECT_EQ(buffer.Length(), 10u);
  EXPECT_EQ(buffer.Pos(), 9u);
  buffer.Length(7, 3);
  EXPECT_EQ(buffer.Pos(), 3u);
  buffer.Empty();
  EXPECT_EQ(buffer.Ptr(), nullptr);
  EXPECT_EQ(buffer.Write("a", 1), 0u);
}

TEST(AutoBufferTest, GrowsInWholeUnitsWithZeroedBytes) {
  AutoBuffer buffer(16);
  EXPECT_EQ(buffer.Write("abc", 3), 3u);
  EXPECT_EQ(buffer.Capacity(), 16u);
  // 3 bytes held and 20 asked for make 23, rounded up to two units of 16.
  EXPECT_TRUE(buffer.GrowForWrite(20));
  EXPECT_EQ(buffer.Capacity(), 32u);
  EXPECT_EQ(buffer.Length(), 3u);
  for (size_t i = 3; i < buffer.Capacity(); ++i) {
    EXPECT_EQ(static_cast<const char*>(buffer.Ptr())[i], 0) << i;
  }
  // With true the length grows by the 5 bytes as well, while the position stays at 3.
  EXPECT_TRUE(buffer.GrowForWrite(5, true));
  EXPECT_EQ(buffer.Length(), 8u);
  EXPECT_TRUE(buffer.GrowCapacity(1));
  EXPECT_EQ(buffer.Capacity(), 48u);
  // An offset write grows the buffer and sets the length to its end.
  EXPECT_EQ(buffer.Write("xyz", 3, 8), 3u);
  EXPECT_EQ(buffer.Length(), 11u);
  EXPECT_EQ(buffer.Pos(), 3u);
}

TEST(AutoBufferTest, NeverGrowsBeyondTwentyMebibytes) {
  AutoBuffer buffer(1024 * 1024);
  EXPECT_FALSE(buffer.GrowForWrite(AutoBuffer::kMaxCapacity + 1));
  EXPECT_EQ(buffer.Capacity(), 0u);
  std::string chunk(1024 * 1024, 'q');
  // Twenty chunks of 1 MiB fill the cap exactly, so the last one must still succeed.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(buffer.Write(chunk.data(), chunk.size()), chunk.size());
  EXPECT_EQ(buffer.Capacity(), AutoBuffer::kMaxCapacity);
  // The write that would pass the cap is cut to nothing, the buffer is unchanged.
  EXPECT_EQ(buffer.Write("x", 1), 0u);
  EXPECT_EQ(buffer.Length(), AutoBuffer::kMaxCapacity);
  EXPECT_FALSE(buffer.GrowCapacity(1));
}

TEST(AutoBufferTest, ShiftInsertsAndRemovesAtTheFront) {
  struct Case {
    int64_t n;
    std::string bytes;
    size_t pos;
  } cases[] = {{2, std::string("\0\0abcdef", 8), 6},
               {-2, "cdef", 2},
               {-5, "f", 0},
               {-100, "", 0},
               {0, "abcdef", 4}};
  for (const Case& c : cases) {
    AutoBuffer buffer("abcdef", 6);
    buffer.Seek(4);
    // A positive n puts zero bytes in front and carries the position along, from 4 to 6. A
    // negative n removes bytes, and the position stops at 0: with -5 it would be -1.
    buffer.Shift(c.n);
    EXPECT_EQ(Bytes(buffer.Ptr(), buffer.Length()), c.bytes) << c.n;
    EXPECT_EQ(buffer.Pos(), c.pos) << c.n;
  }
}

TEST(AutoBufferTest, AdoptEmptyAndHandOverMoveOwnership) {
  AutoBuffer source("hello", 5);
  AutoBuffer target;
  target.Write("old", 3);
  target.Adopt(source);
  EXPECT_EQ(Bytes(target.Ptr(), target.Length()), "hello");
  EXPECT_EQ(source.Ptr(), nullptr);
  EXPECT_EQ(source.Length(), 0u);

  void* raw = std::malloc(4);
  std::memcpy(raw, "wxyz", 4);
  target.Adopt(raw, 4);
  EXPECT_EQ(Bytes(target.Ptr(), target.Length()), "wxyz");
  size_t len = 0;
  // Returns the adopted pointer itself, not a copy, and gives up ownership, so the test has to
  // free it.
  void* handed = target.HandOver(&len);
  EXPECT_EQ(handed, raw);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(target.Ptr(), nullptr);
  std::free(handed);

  target.Write("again", 5);
  target.Empty();
  EXPECT_EQ(target.Capacity(), 0u);
  // Unlike an emptied PtrBuffer, an emptied AutoBuffer allocates again and can be written to.
  EXPECT_EQ(target.Write("ok", 2), 2u);
}

}  // namespace
