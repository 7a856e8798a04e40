// Capacity and growth rules of the byte buffer, and its handling of its own bytes as input.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/container/VData.h"
#include "base/container/VString.h"

using namespace VBase;

namespace {

const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

std::string Content(const VData& d) {
  return d.Data() == nullptr ? std::string()
                             : std::string(reinterpret_cast<const char*>(d.Data()), d.Size());
}

// The invariant that lets the block be read as a C string.
void ExpectZeroTail(const VData& d) {
  if (d.Data() == nullptr) return;
  ASSERT_LT(d.Size(), d.Capacity());
  for (int i = d.Size(); i < d.Capacity(); ++i) ASSERT_EQ(d.Data()[i], 0) << "at " << i;
}

}  // namespace

TEST(VData, ConstructorsAndGrowth) {
  const std::string big(200, 'x');
  struct Case {
    const char* name;
    int before;  // bytes appended first to a default buffer (-1: no first append)
    int append;  // bytes appended then
    int capacity;
    int size;
  };
  const Case cases[] = {
      {"default", -1, -1, 64, 0},
      {"append 10", 10, -1, 64, 10},
      {"append 63 fits with its zero byte", 63, -1, 64, 63},
      {"append 64 doubles the need", 64, -1, 128, 64},
      {"63 then 1 grows to 2 x 64", 63, 1, 128, 64},
      {"10 then 60 grows to 2 x 70", 10, 60, 140, 70},
      {"append 0 changes nothing", 0, -1, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VData d;
    if (c.before >= 0) d.Append(U(big.data()), c.before);
    if (c.append >= 0) d.Append(U(big.data()), c.append);
    EXPECT_EQ(d.Capacity(), c.capacity);
    EXPECT_EQ(d.Size(), c.size);
    EXPECT_EQ(d.LeftSize(), c.capacity - c.size);
    ExpectZeroTail(d);
  }
}

TEST(VData, BufferWithoutBlock) {
  VData fromNothing(U("abc"), 0);
  EXPECT_EQ(fromNothing.Data(), nullptr);
  EXPECT_EQ(fromNothing.Capacity(), 0);
  EXPECT_TRUE(fromNothing.Empty());
  EXPECT_EQ(fromNothing.Find('a'), -1);
  fromNothing.Append(U("abc"), 0);  // nothing stored and nothing to add: still no block
  EXPECT_EQ(fromNothing.Data(), nullptr);

  VData five(U("abcde"), 5);
  EXPECT_EQ(five.Capacity(), 10);
  EXPECT_EQ(Content(five), "abcde");

  EXPECT_EQ(VData(0).Data(), nullptr);
  EXPECT_EQ(VData(16).Capacity(), 16);

  VData empty;
  VData copy(empty);
  EXPECT_EQ(copy.Data(), nullptr);
  EXPECT_TRUE(copy.Empty());
  EXPECT_FALSE(copy.IsEqual(&empty));
  EXPECT_TRUE(copy.IsEqual(&fromNothing));
  copy.Append("x");
  EXPECT_EQ(copy.Capacity(), 2);
  EXPECT_EQ(Content(copy), "x");
}

TEST(VData, SetCapacity) {
  VData d;
  d.Append("abc");
  d.SetCapacity(64);  // same capacity: nothing changes
  EXPECT_EQ(Content(d), "abc");
  d.SetCapacity(0);
  EXPECT_EQ(d.Capacity(), 64);
  d.SetCapacity(256);  // growing keeps the content
  EXPECT_EQ(d.Capacity(), 256);
  EXPECT_EQ(Content(d), "abc");
  d.SetCapacity(32);  // any shrink empties the buffer
  EXPECT_EQ(d.Capacity(), 32);
  EXPECT_EQ(d.Size(), 0);
  ExpectZeroTail(d);
}

TEST(VData, AssignReusesOrReleasesTheBlock) {
  struct Case {
    const char* name;
    int capacity;  // capacity set before
    int assign;
    int expectCapacity;
  };
  const Case cases[] = {
      {"fits a small block", 64, 20, 64},
      {"too small: released, twice the need", 64, 100, 200},
      {"large and less than half used: released", 300, 100, 200},
      {"large and half used: reused", 300, 150, 300},
      {"small blocks are kept however empty", 100, 10, 100},
      {"large block and nothing assigned: no block", 300, 0, 0},
      {"small block and nothing assigned: kept", 128, 0, 128},
  };
  const std::string src(400, 'q');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VData d(c.capacity);
    d.Append("stale content");
    d.Assign(U(src.data()), c.assign);
    EXPECT_EQ(d.Capacity(), c.expectCapacity);
    EXPECT_EQ(d.Size(), c.assign);
    EXPECT_EQ(Content(d), src.substr(0, c.assign));
    ExpectZeroTail(d);
  }
}

TEST(VData, AssignOfItsOwnBlockPointerDoesNothing) {
  VData d;
  d.Append("hello");
  d.Assign(d.Data(), 2);
  EXPECT_EQ(Content(d), "hello");
}

TEST(VData, AssignFromInsideItsOwnBlockCopiesFirst) {
  VData d;
  d.Append("hello world");
  d.Assign(d.Data() + 6, 5);  // the block is zeroed before the copy
  EXPECT_EQ(Content(d), "world");
  ExpectZeroTail(d);

  // A large block is released before the copy.
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  VData big(300);
  big.Append(U(text.data()), 200);
  big.Assign(big.Data() + 10, 50);
  EXPECT_EQ(big.Capacity(), 100);
  EXPECT_EQ(Content(big), text.substr(10, 50));
}

TEST(VData, AppendFromItsOwnBlock) {
  VData d;
  d.Append("abc");
  d.Append(d.Data(), 3);
  EXPECT_EQ(Content(d), "abcabc");

  const std::string forty(40, 'z');
  VData g;
  g.Append(U(forty.data()), 40);
  g.Append(g.Data(), 40);  // needs a new block while reading the old one
  EXPECT_EQ(g.Capacity(), 160);
  EXPECT_EQ(Content(g), forty + forty);
}

TEST(VData, AppendThatCannotGrowIsRefused) {
  VData d;
  d.Append("abcdefghij");
  // The size would pass the 32-bit range: refused before a byte is read or written.
  d.Append(d.Data(), INT_MAX - 10);
  EXPECT_EQ(d.Size(), 10);
  EXPECT_EQ(d.Capacity(), 64);
  const unsigned char one = 'k';
  d.Append(&one, INT_MAX);
  EXPECT_EQ(Content(d), "abcdefghij");
  d.Append(&one, -1);  // negative lengths are ignored
  d.Append(nullptr, 1);
  EXPECT_EQ(d.Size(), 10);
}

TEST(VData, AppendFormsFindAndOperators) {
  VData d;
  d.Append(static_cast<const char*>(nullptr));
  d.Append("ab");
  VData other(U("c\0d"), 3);
  d += other;
  d.Append(other);
  EXPECT_EQ(d.Size(), 8);
  EXPECT_EQ(d.Find('c'), 2);
  EXPECT_EQ(d.Find(0), 3);
  EXPECT_EQ(d.Find('d' + 0x100), 4);  // taken as an unsigned char
  EXPECT_EQ(d.Find('z'), -1);

  d = "xyz";
  EXPECT_EQ(Content(d), "xyz");
  d = "";
  EXPECT_EQ(d.Capacity(), 64);
  EXPECT_TRUE(d.Empty());
  d = static_cast<const char*>(nullptr);
  EXPECT_EQ(d.Capacity(), 64);

  VData a(U("same"), 4), b(U("same"), 4), c(U("sama"), 4);
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(&c));
  EXPECT_FALSE(a.IsEqual(nullptr));
  VString s("same");
  EXPECT_FALSE(a.IsEqual(&s));

  a = c;
  EXPECT_EQ(Content(a), "sama");
  d.Clear();
  EXPECT_EQ(d.Capacity(), 64);
  EXPECT_EQ(d.Size(), 0);

  VObject* clone = c.Clone();
  EXPECT_EQ(clone->GetKind(), kVObjectData);
  EXPECT_TRUE(clone->IsEqual(&c));
  EXPECT_FALSE(clone->IsOwned());
  delete clone;
}
