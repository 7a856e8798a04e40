// Collection counts that exceed what the input holds: a small count is honoured in full, with
// empty strings for the elements the input no longer has, while a hostile count stays bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

using namespace VBase;

namespace {

struct StringListRecord : _tagVelmarBufferBase {
  VArray list;
  VObject* Clone() const override { return new StringListRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(list); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(list); }
};

VString FromBytes(const std::vector<unsigned char>& b) {
  return VString(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

}  // namespace

TEST(VelmarDecodeCounts, SmallCountBeyondTheInputIsFilledWithEmptyStrings) {
  struct Case {
    const char* name;
    std::vector<unsigned char> input;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // pack('>I', 3) + b'\x00\x00': the first string's count is cut short.
      {"count 3, two bytes left", {0, 0, 0, 3, 0, 0}, {"", "", ""}},
      // pack('>I', 2) + b'\x00'
      {"count 2, one byte left", {0, 0, 0, 2, 0}, {"", ""}},
      // pack('>II', 5, 0): one empty string present, four missing.
      {"count 5, one empty string", {0, 0, 0, 5, 0, 0, 0, 0}, {"", "", "", "", ""}},
      // pack('>II', 8, 1) + b'a'
      {"count 8, one string", {0, 0, 0, 8, 0, 0, 0, 1, 0x61}, {"a", "", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringListRecord rec;
    rec.list.Add("old");
    EXPECT_TRUE(rec.Decode(FromBytes(c.input)));
    ASSERT_EQ(rec.list.Count(), static_cast<int>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(rec.list.VStringAtIndex(static_cast<int>(i)).c_str(), c.expected[i]);
      EXPECT_TRUE(rec.list.ObjectAtIndex(static_cast<int>(i))->IsOwned());
    }
  }
}

TEST(VelmarDecodeCounts, HostileCountIsCutWhateverTheInputLength) {
  // pack('>I', 0x7FFFFFFF) + one empty string: far more elements than the input could hold.
  StringListRecord rec;
  rec.Decode(FromBytes({0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
  EXPECT_GE(rec.list.Count(), 1);
  EXPECT_LE(rec.list.Count(), 4096);
}
