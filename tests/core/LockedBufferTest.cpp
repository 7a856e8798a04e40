// The locked receive queue and the locked list, alone and between a producer and a consumer
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "core/buffer/LockedDataBuffer.h"
#include "core/buffer/LockedList.h"

using core_test::ToStd;
using Vorna::CLockedDataBuffer;
using Vorna::CLockedList;

namespace {

std::string Payload(uint32_t seq, int len) {
  std::string s(static_cast<size_t>(len), '\0');
  for (int i = 0; i < len; ++i) s[i] = static_cast<char>((seq + i * 13u) & 0xFF);
  if (len >= 4) std::memcpy(&s[0], &seq, 4);
  return s;
}

}  // namespace

// Capacity 1000 gives a message area of 2 x 1000 + 4080 = 6080 bytes: messages with their
// 4-byte lengths may total 6079 bytes.
TEST(LockedDataBufferTest, AreaIsTwiceTheCapacityPlus4080) {
  CLockedDataBuffer buffer(1000);
  EXPECT_TRUE(buffer.IsEmpty());
  ASSERT_TRUE(buffer.Push(std::string(3000, 'a').data(), 3000));
  ASSERT_TRUE(buffer.Push(std::string(3071, 'b').data(), 3071));  // 3004 + 3075 = 6079
  EXPECT_FALSE(buffer.Push("", 0));
  VBase::VString out;
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(ToStd(out), std::string(3000, 'a'));
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(ToStd(out), std::string(3071, 'b'));
  EXPECT_TRUE(buffer.IsEmpty());

  // An empty ring leaves out as it was.
  out = "unchanged";
  EXPECT_FALSE(buffer.Pop(out));
  EXPECT_EQ(ToStd(out), "unchanged");

  CLockedDataBuffer justOver(1000);
  ASSERT_TRUE(justOver.Push(std::string(3000, 'a').data(), 3000));
  EXPECT_FALSE(justOver.Push(std::string(3072, 'b').data(), 3072));
}

TEST(LockedDataBufferTest, PopBufferGrowsToCoverTheLargestMessage) {
  CLockedDataBuffer buffer(1000);
  EXPECT_EQ(buffer.GetPopBufferSize(), 4096);
  const std::string big = Payload(7, 5000);
  ASSERT_TRUE(buffer.Push(big.data(), 5000));
  EXPECT_EQ(buffer.GetPopBufferSize(), 4096);  // grows on the next pop, not on the push
  VBase::VString out;
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(buffer.GetPopBufferSize(), 8192);
  EXPECT_EQ(ToStd(out), big);

  // A push refused because the ring is full right now still raises the largest length.
  CLockedDataBuffer full(1000);
  ASSERT_TRUE(full.Push(std::string(4000, 'x').data(), 4000));
  EXPECT_FALSE(full.Push(std::string(4500, 'y').data(), 4500));
  ASSERT_TRUE(full.Pop(out));
  EXPECT_EQ(full.GetPopBufferSize(), 8192);
  EXPECT_EQ(out.GetLength(), 4000);
}

// A length no ring of this size could ever hold, or one that is negative as a 32-bit int, is
// refused without growing the pop buffer for it.
TEST(LockedDataBufferTest, ImpossibleLengthsAreRefusedAndDoNotInflateThePopBuffer) {
  CLockedDataBuffer buffer(1000);
  const char data[16] = {};
  for (unsigned len : {6076u, 6077u, 100000u, static_cast<unsigned>(INT_MAX), 0x80000000u,
                       0xFFFFFFFCu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(buffer.Push(data, len)) << len;
  }
  ASSERT_TRUE(buffer.Push("ok", 2));
  VBase::VString out;
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(ToStd(out), "ok");
  EXPECT_EQ(buffer.GetPopBufferSize(), 4096);
  // The largest that fits an empty ring is still taken.
  ASSERT_TRUE(buffer.Push(std::string(6075, 'z').data(), 6075));
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(out.GetLength(), 6075);
  EXPECT_EQ(buffer.GetPopBufferSize(), 8192);
}

TEST(LockedDataBufferTest, ZeroLengthMessagesAndZeroBytes) {
  CLockedDataBuffer buffer(0);
  ASSERT_TRUE(buffer.Push("", 0));
  ASSERT_TRUE(buffer.Push("a\0b", 3));
  VBase::VString out("x");
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(out.GetLength(), 0);
  ASSERT_TRUE(buffer.Pop(out));
  EXPECT_EQ(ToStd(out), std::string("a\0b", 3));
}

// Round after round through a 4080-byte area with two messages in flight and lengths that do
// not divide it: payloads lie whole, split at the end of the area, or start right at offset 0,
// and every pop gives exactly the bytes pushed, over a longer string as over a shorter one.
TEST(LockedDataBufferTest, MessagesAroundTheEndOfTheAreaPopWhole) {
  CLockedDataBuffer buffer(0);
  VBase::VString out("a previous value of the caller's string, longer than the short messages");
  uint32_t pushed = 0;
  uint32_t popped = 0;
  auto length = [](uint32_t seq) { return static_cast<int>(seq * 389u % 1900u); };
  for (int i = 0; i < 2; ++i, ++pushed) {
    const std::string m = Payload(pushed, length(pushed));
    ASSERT_TRUE(buffer.Push(m.data(), static_cast<unsigned>(m.size())));
  }
  for (int round = 0; round < 400; ++round, ++pushed, ++popped) {
    SCOPED_TRACE("message " + std::to_string(popped));
    ASSERT_TRUE(buffer.Pop(out));
    ASSERT_EQ(ToStd(out), Payload(popped, length(popped)));
    const std::string m = Payload(pushed, length(pushed));
    ASSERT_TRUE(buffer.Push(m.data(), static_cast<unsigned>(m.size())));
  }
  EXPECT_EQ(buffer.GetPopBufferSize(), 4096);
}

// One producer and one consumer: every message arrives once, in order, with its bytes.
TEST(LockedDataBufferTest, ProducerAndConsumerThreadsKeepTheSequence) {
  constexpr uint32_t kCount = 20000;
  CLockedDataBuffer buffer(512);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::atomic<bool> timedOut{false};
  auto lengthOf = [](uint32_t seq) { return static_cast<int>((seq * 37u) % 1500u) + 4; };

  std::thread producer([&] {
    for (uint32_t seq = 0; seq < kCount; ++seq) {
      const std::string m = Payload(seq, lengthOf(seq));
      while (!buffer.Push(m.data(), static_cast<unsigned>(m.size()))) {
        if (std::chrono::steady_clock::now() > deadline) {
          timedOut = true;
          return;
        }
        std::this_thread::yield();
      }
    }
  });

  uint32_t next = 0;
  std::string firstBad;
  VBase::VString out;
  while (next < kCount && !timedOut) {
    if (!buffer.Pop(out)) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::yield();
      continue;
    }
    const std::string got = ToStd(out);
    if (firstBad.empty() && got != Payload(next, lengthOf(next))) {
      firstBad = "message " + std::to_string(next) + " arrived with " + std::to_string(got.size()) +
                 " bytes";
    }
    ++next;
  }
  producer.join();
  EXPECT_FALSE(timedOut.load());
  EXPECT_EQ(next, kCount);
  EXPECT_TRUE(firstBad.empty()) << firstBad;
  EXPECT_TRUE(buffer.IsEmpty());
}

TEST(LockedListTest, FifoWithSizeAndAnEmptyPop) {
  CLockedList list;
  VBase::VString out("stale");
  EXPECT_FALSE(list.PopFront(out));
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(list.Size(), 0);

  list.Append(VBase::VString("one"));
  list.Append("t\0o", 3);
  list.Append(nullptr, 5);  // no bytes: an empty string
  EXPECT_EQ(list.Size(), 3);
  ASSERT_TRUE(list.PopFront(out));
  EXPECT_EQ(ToStd(out), "one");
  ASSERT_TRUE(list.PopFront(out));
  EXPECT_EQ(ToStd(out), std::string("t\0o", 3));
  list.EraseFront();
  EXPECT_EQ(list.Size(), 0);
  list.EraseFront();  // nothing to remove
  EXPECT_FALSE(list.PopFront(out));
}

TEST(LockedListTest, ProducerAndConsumerThreads) {
  constexpr int kCount = 20000;
  CLockedList list;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) list.Append(VBase::VString(std::to_string(i).c_str()));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int next = 0;
  bool inOrder = true;
  VBase::VString out;
  while (next < kCount && std::chrono::steady_clock::now() < deadline) {
    if (!list.PopFront(out)) {
      std::this_thread::yield();
      continue;
    }
    inOrder = inOrder && ToStd(out) == std::to_string(next);
    ++next;
  }
  producer.join();
  EXPECT_EQ(next, kCount);
  EXPECT_TRUE(inOrder);
}
