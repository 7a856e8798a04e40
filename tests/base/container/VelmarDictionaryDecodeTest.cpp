// Decoding a string dictionary: the pairs keep the order of their keys' first appearance, a
// repeated key takes the last value, keys match by their text up to a zero byte, and a long
// list of pairs from the wire decodes to the same dictionary that storing each pair by Set
// gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/container/VDictionary.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

using namespace VBase;

namespace {

struct DictionaryRecord : _tagVelmarBufferBase {
  VDictionary dict;
  VObject* Clone() const override { return new DictionaryRecord(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(dict); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(dict); }
};

// The wire form of a dictionary written pair by pair, repeats included (the writer of a
// dictionary never repeats a key, a hostile peer may).
std::string Wire(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  auto put32 = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  put32(static_cast<uint32_t>(pairs.size()));
  for (const auto& p : pairs) {
    put32(static_cast<uint32_t>(p.first.size()));
    out += p.first;
    put32(static_cast<uint32_t>(p.second.size()));
    out += p.second;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Contents(const VDictionary& d) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < d.Count(); ++i) {
    const VString& key = d.VStringKeyAt(i);
    const VString& value = d.VStringForKey(d.KeyAt(i));
    out.emplace_back(std::string(key.data(), key.GetLength()),
                     std::string(value.data(), value.GetLength()));
  }
  return out;
}

void DecodeInto(DictionaryRecord& rec, const std::string& wire) {
  EXPECT_TRUE(rec.Decode(wire.data(), static_cast<int>(wire.size())));
}

TEST(VelmarDictionaryDecode, RepeatedKeysKeepTheirFirstPlaceAndTakeTheLastValue) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {"distinct", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"repeat of the first", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"repeat of the last", {{"a", "1"}, {"b", "2"}, {"b", "3"}, {"b", "4"}}},
      {"empty keys", {{"", "1"}, {"x", "2"}, {"", "3"}}},
      {"keys equal up to a zero byte",
       {{std::string("k\0one", 5), "1"}, {"k", "2"}, {std::string("k\0two", 5), "3"}}},
      {"zero bytes in values", {{"v", std::string("a\0b", 3)}, {"w", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference: each pair stored in turn through the dictionary's own Set.
    VDictionary expected;
    for (const auto& p : c.pairs) {
      expected.Set(static_cast<const VObject&>(VString(p.first.data(), int(p.first.size()))),
                   static_cast<const VObject&>(VString(p.second.data(), int(p.second.size()))));
    }
    DictionaryRecord rec;
    DecodeInto(rec, Wire(c.pairs));
    EXPECT_EQ(Contents(rec.dict), Contents(expected));
    for (int i = 0; i < rec.dict.Count(); ++i) {
      EXPECT_TRUE(rec.dict.KeyAt(i)->IsOwned());
      EXPECT_TRUE(rec.dict.ObjectForKey(rec.dict.KeyAt(i))->IsOwned());
    }
  }
}

TEST(VelmarDictionaryDecode, AHostileListOfManyPairsDecodesWholeInOrder) {
  // 40,000 pairs over 4,000 distinct keys, each key seen ten times in a scattered order;
  // the model below tracks first places and last values on its own.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> order;
  std::map<std::string, std::string> last;
  constexpr int kPairs = 40000;
  constexpr int kKeys = 4000;
  for (int i = 0; i < kPairs; ++i) {
    std::string key = "key-" + std::to_string((i * 7919) % kKeys);
    std::string value = "value-" + std::to_string(i);
    if (last.find(key) == last.end()) order.push_back(key);
    last[key] = value;
    pairs.emplace_back(key, value);
  }
  DictionaryRecord rec;
  DecodeInto(rec, Wire(pairs));
  ASSERT_EQ(rec.dict.Count(), kKeys);
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_STREQ(rec.dict.CStringKeyAt(i), order[i].c_str()) << i;
    ASSERT_STREQ(rec.dict.CStringForKey(order[i].c_str()), last[order[i]].c_str()) << i;
  }
}

TEST(VelmarDictionaryDecode, PairsBeyondTheInputLandInOneEmptyPair) {
  std::string wire = Wire({{"a", "1"}, {"b", "2"}});
  wire[3] = 9;  // the count claims nine pairs; two are present
  DictionaryRecord rec;
  rec.dict.Set("old", "gone");
  ASSERT_TRUE(rec.Decode(wire.data(), static_cast<int>(wire.size())));
  std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"b", "2"}, {"", ""}};
  EXPECT_EQ(Contents(rec.dict), want);
}

}  // namespace
