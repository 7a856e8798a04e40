// The message ring over a caller's block: against a std::deque model, at every write offset,
// with the block layout read back from the caller's memory, and with hostile lengths.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/MsgRingBuffer.h"

using Vorna::CMsgRingBuffer;

namespace {

// A block of exactly 16 + capacity bytes on the heap, so that ASan catches any byte written or
// read outside it, with the header fields read back from the caller's side.
class Block {
 public:
  explicit Block(int capacity) : m_size(16 + capacity), m_bytes(new unsigned char[m_size]) {
    std::memset(m_bytes.get(), 0xA5, m_size);
  }
  void* Data() { return m_bytes.get(); }
  int Size() const { return m_size; }
  int32_t Field(int index) const {
    int32_t v;
    std::memcpy(&v, m_bytes.get() + 4 * index, 4);
    return v;
  }
  void SetField(int index, int32_t v) { std::memcpy(m_bytes.get() + 4 * index, &v, 4); }
  unsigned char Area(int offset) const { return m_bytes[16 + offset]; }
  void SetArea(int offset, unsigned char b) { m_bytes[16 + offset] = b; }

 private:
  int m_size;
  std::unique_ptr<unsigned char[]> m_bytes;
};

std::string Message(int len, uint32_t seed) {
  std::string s(static_cast<size_t>(len), '\0');
  for (int i = 0; i < len; ++i) s[i] = static_cast<char>((seed * 131u + i * 7u) & 0xFF);
  return s;
}

// Moves both offsets of an empty ring to target by pushing and popping filler messages.
void AdvanceTo(CMsgRingBuffer& ring, const Block& block, int capacity, int target) {
  for (int guard = 0; guard < 8 && block.Field(3) != target; ++guard) {
    const int dist = (target - block.Field(3) + capacity) % capacity;
    const int len = dist >= 4 && dist - 4 < capacity - 4 ? dist - 4 : 0;
    ASSERT_TRUE(ring.Push(std::string(len, 'f').data(), len));
    std::vector<char> out(capacity + 1);
    int outLen = static_cast<int>(out.size());
    ASSERT_TRUE(ring.Pop(out.data(), &outLen));
  }
  ASSERT_EQ(block.Field(3), target);
  ASSERT_EQ(block.Field(2), target);
}

}  // namespace

TEST(MsgRingBufferTest, InitChecksBlockAndSize) {
  CMsgRingBuffer ring;
  Block tiny(0);
  EXPECT_EQ(ring.Init(nullptr, 64), -1);
  EXPECT_EQ(ring.Init(tiny.Data(), 16), -1);
  EXPECT_EQ(ring.Init(tiny.Data(), -5), -1);
  // Never initialised: empty, and every push or pop fails.
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_FALSE(ring.Push("x", 1));
  char out[4];
  int len = 4;
  EXPECT_FALSE(ring.Pop(out, &len));
  EXPECT_EQ(len, 0);

  Block one(1);
  one.SetField(0, 0x12345678);
  ASSERT_EQ(ring.Init(one.Data(), one.Size()), 0);
  EXPECT_EQ(one.Field(0), 0x12345678);  // reserved: untouched
  EXPECT_EQ(one.Field(1), 1);
  EXPECT_EQ(one.Field(2), 0);
  EXPECT_EQ(one.Field(3), 0);
  EXPECT_FALSE(ring.Push("", 0));
  EXPECT_TRUE(ring.IsEmpty());
}

TEST(MsgRingBufferTest, CapacityHundredHoldsNinetyFiveBytesAndNoMore) {
  Block block(100);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  EXPECT_FALSE(ring.Push(Message(96, 1).data(), 96));  // would fill the last free byte
  ASSERT_TRUE(ring.Push(Message(95, 1).data(), 95));
  EXPECT_FALSE(ring.Push("", 0));
  EXPECT_FALSE(ring.IsEmpty());
  std::vector<char> out(200);
  int len = static_cast<int>(out.size());
  ASSERT_TRUE(ring.Pop(out.data(), &len));
  EXPECT_EQ(std::string(out.data(), len), Message(95, 1));
  EXPECT_TRUE(ring.IsEmpty());
  EXPECT_TRUE(ring.Push("", 0));
}

TEST(MsgRingBufferTest, AMessageLongerThanTheCallersBufferIsLost) {
  Block block(100);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  ASSERT_TRUE(ring.Push("0123456789", 10));
  ASSERT_TRUE(ring.Push("next", 4));
  char out[5];
  int len = 5;
  EXPECT_FALSE(ring.Pop(out, &len));
  EXPECT_EQ(len, 0);
  len = 5;
  ASSERT_TRUE(ring.Pop(out, &len));
  EXPECT_EQ(std::string(out, len), "next");
  len = 5;
  EXPECT_FALSE(ring.Pop(out, &len));  // empty
  EXPECT_EQ(len, 0);
}

// Lengths whose 4-byte sum would wrap a 32-bit int must not pass the room test.
TEST(MsgRingBufferTest, NegativeAndOversizedLengthsAreRefusedWithNothingChanged) {
  Block block(100);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  ASSERT_TRUE(ring.Push("abc", 3));
  const int32_t read = block.Field(2);
  const int32_t write = block.Field(3);
  const char data[8] = {};
  for (int len : {-1, -4, -5, INT_MIN, INT_MAX, INT_MAX - 3, INT_MAX - 2, 96, 1000}) {
    EXPECT_FALSE(ring.Push(data, len)) << len;
    EXPECT_EQ(block.Field(2), read);
    EXPECT_EQ(block.Field(3), write);
  }
  EXPECT_FALSE(ring.Push(nullptr, 2));
  char out[8];
  int len = 8;
  ASSERT_TRUE(ring.Pop(out, &len));
  EXPECT_EQ(std::string(out, len), "abc");
}

// The block is the caller's memory: offsets or lengths written over it from outside never make
// the ring read or write outside the block.
TEST(MsgRingBufferTest, ACorruptedHeaderOrLengthIsNeverFollowedOutOfTheBlock) {
  Block block(40);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  ASSERT_TRUE(ring.Push("abcdef", 6));
  // A length larger than what the ring holds: everything is dropped.
  block.SetArea(0, 0x7F);
  std::vector<char> out(1000);
  int len = static_cast<int>(out.size());
  EXPECT_FALSE(ring.Pop(out.data(), &len));
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(ring.IsEmpty());

  for (int32_t bad : {-1, 40, 1 << 30}) {
    ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
    ASSERT_TRUE(ring.Push("abc", 3));
    block.SetField(2, bad);
    len = static_cast<int>(out.size());
    EXPECT_FALSE(ring.Pop(out.data(), &len)) << bad;
    EXPECT_FALSE(ring.Push("x", 1)) << bad;
  }
}

// Random pushes and pops against a deque: a push succeeds exactly when the used bytes plus
// 4 + len stay below the capacity, and pops return the messages in order.
TEST(MsgRingBufferTest, MatchesADequeModelForManyCapacities) {
  std::vector<int> capacities;
  for (int c = 1; c <= 40; ++c) capacities.push_back(c);
  capacities.push_back(100);
  std::mt19937 random(12345);
  for (int capacity : capacities) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    Block block(capacity);
    CMsgRingBuffer ring;
    ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
    std::deque<std::string> model;
    int64_t used = 0;
    uint32_t seq = 0;
    for (int step = 0; step < 3000; ++step) {
      if (random() % 2 == 0) {
        const int len = static_cast<int>(random() % (capacity + 2));
        const std::string m = Message(len, seq);
        const bool fits = used + 4 + len < capacity;
        ASSERT_EQ(ring.Push(m.data(), len), fits) << "step " << step << " len " << len;
        if (fits) {
          model.push_back(m);
          used += 4 + len;
          ++seq;
        }
      } else {
        std::vector<char> out(capacity + 8);
        int len = static_cast<int>(out.size());
        const bool expected = !model.empty();
        ASSERT_EQ(ring.Pop(out.data(), &len), expected) << "step " << step;
        if (expected) {
          ASSERT_EQ(std::string(out.data(), len), model.front()) << "step " << step;
          used -= 4 + static_cast<int64_t>(model.front().size());
          model.pop_front();
        } else {
          EXPECT_EQ(len, 0);
        }
      }
      ASSERT_EQ(ring.IsEmpty(), model.empty());
      // The offsets in the caller's header: in range, and the used bytes between them.
      const int32_t r = block.Field(2), w = block.Field(3);
      ASSERT_TRUE(r >= 0 && r < capacity && w >= 0 && w < capacity);
      ASSERT_EQ((w - r + capacity) % capacity, used);
    }
  }
}

// At every start offset, with lengths that put the split inside the 4-byte length, right after
// it, and inside the payload: the length lies byte by byte in the area (host order, wrapping at
// the end), the write offset moves by 4 + len modulo the capacity, and the message pops intact.
TEST(MsgRingBufferTest, EveryWriteOffsetWithTheLengthStraddlingTheEnd) {
  std::vector<int> capacities;
  for (int c = 8; c <= 40; ++c) capacities.push_back(c);
  capacities.push_back(100);
  for (int capacity : capacities) {
    for (int start = 0; start < capacity; ++start) {
      for (int len : {0, 1, 2, 3, capacity / 2 - 2, capacity - 5}) {
        if (len < 0 || len + 4 >= capacity) continue;
        SCOPED_TRACE("capacity " + std::to_string(capacity) + " start " + std::to_string(start) +
                     " len " + std::to_string(len));
        Block block(capacity);
        CMsgRingBuffer ring;
        ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
        AdvanceTo(ring, block, capacity, start);
        const std::string m = Message(len, static_cast<uint32_t>(start));
        ASSERT_TRUE(ring.Push(m.data(), len));
        ASSERT_EQ(block.Field(3), (start + 4 + len) % capacity);
        int32_t stored = 0;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&stored);
        for (int i = 0; i < 4; ++i) bytes[i] = block.Area((start + i) % capacity);
        ASSERT_EQ(stored, len);
        for (int i = 0; i < len; ++i) {
          ASSERT_EQ(static_cast<char>(block.Area((start + 4 + i) % capacity)), m[i]);
        }
        std::vector<char> out(capacity);
        int outLen = capacity;
        ASSERT_TRUE(ring.Pop(out.data(), &outLen));
        ASSERT_EQ(std::string(out.data(), outLen), m);
        ASSERT_TRUE(ring.IsEmpty());
      }
    }
  }
}

// Capacity 20. A message whose length field ends exactly at the end of the area puts its
// payload at offset 0; one whose payload ends exactly there moves the write offset to 0.
TEST(MsgRingBufferTest, AMessageWrappingExactlyAtItsLengthOrItsEnd) {
  Block block(20);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  AdvanceTo(ring, block, 20, 16);
  ASSERT_TRUE(ring.Push("ABCDE", 5));
  // Length 5 (host order, little-endian) in area bytes 16-19, payload at 0-4.
  const unsigned char lengthField[] = {0x05, 0x00, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block.Area(16 + i), lengthField[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(block.Area(i), static_cast<unsigned char>("ABCDE"[i]));
  EXPECT_EQ(block.Field(3), 5);
  char out[16];
  int outLen = sizeof out;
  ASSERT_TRUE(ring.Pop(out, &outLen));
  EXPECT_EQ(std::string(out, outLen), "ABCDE");
  EXPECT_EQ(block.Field(2), 5);

  // From offset 5: length at 5-8, 11 payload bytes at 9-19, the write offset back to 0.
  ASSERT_TRUE(ring.Push("0123456789z", 11));
  const unsigned char length11[] = {0x0B, 0x00, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block.Area(5 + i), length11[i]) << i;
  EXPECT_EQ(block.Area(19), static_cast<unsigned char>('z'));
  EXPECT_EQ(block.Field(3), 0);
  outLen = sizeof out;
  ASSERT_TRUE(ring.Pop(out, &outLen));
  EXPECT_EQ(std::string(out, outLen), "0123456789z");
  EXPECT_EQ(block.Field(2), 0);
  EXPECT_TRUE(ring.IsEmpty());
}

// Without an output buffer only an empty payload can be taken: a longer one is dropped as if the
// buffer were too short, and the message after it still pops.
TEST(MsgRingBufferTest, PopWithoutAnOutputBufferTakesOnlyAnEmptyPayload) {
  Block block(40);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  ASSERT_TRUE(ring.Push("", 0));
  ASSERT_TRUE(ring.Push("abc", 3));
  ASSERT_TRUE(ring.Push("de", 2));
  int len = 10;
  ASSERT_TRUE(ring.Pop(nullptr, &len));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(block.Field(2), 4);
  len = 10;
  EXPECT_FALSE(ring.Pop(nullptr, &len));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(block.Field(2), 11);  // "abc" is gone
  char out[4];
  len = sizeof out;
  ASSERT_TRUE(ring.Pop(out, &len));
  EXPECT_EQ(std::string(out, len), "de");
  EXPECT_TRUE(ring.IsEmpty());
  // An empty message needs no bytes to push from.
  ASSERT_TRUE(ring.Push(nullptr, 0));
  len = sizeof out;
  ASSERT_TRUE(ring.Pop(out, &len));
  EXPECT_EQ(len, 0);
}

// Capacity 20. The payload runs PeekFront reports for a message lying whole, one whose length
// straddles the end, one whose payload starts at offset 0 and one whose payload wraps; the read
// offset RemoveFront leaves; and a corrupt front length, which drops everything in both.
TEST(MsgRingBufferTest, PeekFrontRunsAndRemoveFrontOffsets) {
  Block block(20);
  CMsgRingBuffer ring;
  ASSERT_EQ(ring.Init(block.Data(), block.Size()), 0);
  const char* area = static_cast<const char*>(block.Data()) + 16;
  const char* first = nullptr;
  const char* second = nullptr;
  int firstLen = -1;
  int secondLen = -1;
  EXPECT_FALSE(ring.PeekFront(&first, &firstLen, &second, &secondLen));  // empty
  ring.RemoveFront();                                                    // nothing to remove
  EXPECT_EQ(block.Field(2), 0);

  // Whole: length at 0-3, "abc" at 4-6; "de" behind it at 7-12.
  ASSERT_TRUE(ring.Push("abc", 3));
  ASSERT_TRUE(ring.Push("de", 2));
  ASSERT_TRUE(ring.PeekFront(&first, &firstLen, &second, &secondLen));
  EXPECT_EQ(first, area + 4);
  EXPECT_EQ(firstLen, 3);
  EXPECT_EQ(second, area);
  EXPECT_EQ(secondLen, 0);
  ring.RemoveFront();
  EXPECT_EQ(block.Field(2), 7);
  ring.RemoveFront();
  EXPECT_EQ(block.Field(2), 13);
  EXPECT_TRUE(ring.IsEmpty());

  // One message each, placed by where the previous ones left the write offset.
  struct RunCase {
    const char* name;
    int start;              // write offset before the push
    std::string payload;    // pushed
    int firstOffset;        // of the first run in the area
    std::string firstRun;   // bytes before the end of the area
    std::string secondRun;  // bytes from the start of the area
    int readAfter;          // read offset after RemoveFront
  };
  const RunCase cases[] = {
      {"length at 18-19 and 0-1, payload at 2-3", 18, "xy", 2, "xy", "", 4},
      {"length at 16-19, payload at 0-4", 16, "ABCDE", 0, "ABCDE", "", 5},
      {"length at 16-19, empty payload at 0", 16, "", 0, "", "", 0},
      {"length at 12-15, payload at 16-19 and 0-3", 12, "01234567", 16, "0123", "4567", 4},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdvanceTo(ring, block, 20, c.start);
    ASSERT_EQ(block.Field(3), c.start);
    ASSERT_TRUE(ring.Push(c.payload.data(), static_cast<int>(c.payload.size())));
    ASSERT_TRUE(ring.PeekFront(&first, &firstLen, &second, &secondLen));
    EXPECT_EQ(first, area + c.firstOffset);
    EXPECT_EQ(std::string(first, firstLen), c.firstRun);
    EXPECT_EQ(second, area);
    EXPECT_EQ(std::string(second, secondLen), c.secondRun);
    ring.RemoveFront();
    EXPECT_EQ(block.Field(2), c.readAfter);
    EXPECT_TRUE(ring.IsEmpty());
  }

  // A front length larger than what the ring holds, written over the area from outside.
  ASSERT_TRUE(ring.Push("abcdef", 6));
  ASSERT_TRUE(ring.Push("g", 1));
  block.SetArea(4, 0x7F);
  EXPECT_FALSE(ring.PeekFront(&first, &firstLen, &second, &secondLen));
  EXPECT_TRUE(ring.IsEmpty());
  AdvanceTo(ring, block, 20, 0);
  ASSERT_TRUE(ring.Push("abcdef", 6));
  ASSERT_TRUE(ring.Push("g", 1));
  block.SetArea(0, 0x7F);
  ring.RemoveFront();
  EXPECT_TRUE(ring.IsEmpty());
}
