#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/container/value/Value.h"

using VBase::Value;

namespace {

// The same value built twice: as our Value and as JsonCpp's. JsonCpp orders kinds the same way
// (null, int, uint, real, string, bool, array, object) and compares within a kind by the same
// rules, so on these values every comparison must agree.
struct Twin {
  std::string name;
  Value ours;
  Json::Value json;
};

Twin Null() { return {"null", Value(), Json::Value()}; }
Twin Int(long long v) {
  return {"int " + std::to_string(v), Value(v), Json::Value(static_cast<Json::Int64>(v))};
}
Twin UInt(unsigned long long v) {
  return {"uint " + std::to_string(v), Value(v), Json::Value(static_cast<Json::UInt64>(v))};
}
Twin Real(double v) { return {"real " + std::to_string(v), Value(v), Json::Value(v)}; }
// Texts that Value(const char*) keeps as strings (not numeric).
Twin Str(const char* text) {
  return {std::string("string '") + text + "'", Value(text), Json::Value(text)};
}
Twin Bool(bool v) { return {v ? "true" : "false", Value(v), Json::Value(v)}; }

Twin Array(const std::vector<Twin>& entries) {
  Twin t{"[", Value(VBase::ArrayValue), Json::Value(Json::arrayValue)};
  for (size_t i = 0; i < entries.size(); ++i) {
    t.ours[static_cast<int>(i)] = entries[i].ours;
    t.json[static_cast<Json::ArrayIndex>(i)] = entries[i].json;
    t.name += (i ? "," : "") + entries[i].name;
  }
  t.name += "]";
  return t;
}

// Both tables keep only the entries that were set.
Twin Sparse(const std::vector<std::pair<int, Twin>>& entries) {
  Twin t{"sparse[", Value(VBase::ArrayValue), Json::Value(Json::arrayValue)};
  for (const auto& e : entries) {
    t.ours[e.first] = e.second.ours;
    t.json[static_cast<Json::ArrayIndex>(e.first)] = e.second.json;
    t.name += std::to_string(e.first) + ":" + e.second.name + ",";
  }
  t.name += "]";
  return t;
}

Twin Object(const std::vector<std::pair<const char*, Twin>>& members) {
  Twin t{"{", Value(VBase::ObjectValue), Json::Value(Json::objectValue)};
  for (const auto& m : members) {
    t.ours[m.first] = m.second.ours;
    t.json[m.first] = m.second.json;
    t.name += std::string(m.first) + ":" + m.second.name + ",";
  }
  t.name += "}";
  return t;
}

std::vector<Twin> Table() {
  const long long kMin = std::numeric_limits<long long>::min();
  const long long kMax = std::numeric_limits<long long>::max();
  const unsigned long long kUMax = std::numeric_limits<unsigned long long>::max();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  return {
      Null(),
      Int(kMin),
      Int(-5),
      Int(0),
      Int(5),
      Int(kMax),
      UInt(0),
      UInt(5),
      UInt(1ULL << 63),
      UInt(kUMax),
      Real(-kInf),
      Real(-2.5),
      Real(0.0),
      Real(5.0),
      Real(1e300),
      Real(kNaN),
      Str(""),
      Str("a"),
      Str("ab"),
      Str("b"),
      Str("B"),
      Str("\xC3\xA9"),
      Str("true"),
      Bool(false),
      Bool(true),
      Array({}),
      Array({Null()}),
      Array({Int(1)}),
      Array({Int(2)}),
      Array({UInt(1)}),
      Array({Int(1), Int(2)}),
      Array({Int(1), Str("a")}),
      Array({Int(2), Int(0)}),
      Array({Array({Int(1)})}),
      Array({Real(kNaN)}),
      Sparse({{5, Int(1)}}),
      Sparse({{0, Int(1)}}),
      Sparse({{1, Int(1)}, {3, Int(1)}}),
      Object({}),
      Object({{"a", Int(1)}}),
      Object({{"a", Int(2)}}),
      Object({{"b", Int(0)}}),
      Object({{"B", Int(9)}}),
      Object({{"\xC3\xA9", Int(0)}}),
      Object({{"a", Int(1)}, {"b", Int(1)}}),
      Object({{"a", Array({Int(1)})}}),
      Object({{"a", Object({{"x", Null()}})}}),
      Object({{"a", Null()}}),
  };
}

TEST(ValueOrder, AgreesWithJsonCppOnEveryPair) {
  const std::vector<Twin> table = Table();
  for (const Twin& a : table) {
    for (const Twin& b : table) {
      SCOPED_TRACE(a.name + " vs " + b.name);
      EXPECT_EQ(a.ours < b.ours, a.json < b.json);
      EXPECT_EQ(a.ours <= b.ours, a.json <= b.json);
      EXPECT_EQ(a.ours > b.ours, a.json > b.json);
      EXPECT_EQ(a.ours >= b.ours, a.json >= b.json);
      EXPECT_EQ(a.ours == b.ours, a.json == b.json);
      EXPECT_EQ(a.ours != b.ours, a.json != b.json);
    }
  }
}

// The same facts stated directly, so that the reference is not the only witness.
TEST(ValueOrder, RulesStatedDirectly) {
  EXPECT_NE(Value(5), Value(5u));
  EXPECT_LT(Value(5), Value(5u));                    // kind order: int before uint
  EXPECT_LT(Value(5u), Value(-1.0));                 // uint before real
  EXPECT_LT(Value(1e300), Value("a"));               // real before string
  EXPECT_LT(Value("zzz"), Value(false));             // string before bool
  EXPECT_LT(Value(true), Value(VBase::ArrayValue));  // bool before array
  EXPECT_LT(Value(VBase::ArrayValue), Value(VBase::ObjectValue));
  EXPECT_LT(Value(-1), Value(0));
  EXPECT_LT(Value(1u), Value(1ULL << 63));  // unsigned, not the signed bits
  EXPECT_FALSE(Value() < Value());
  EXPECT_EQ(Value(), Value());

  Value small, large;
  small[0] = Value(100);
  large[0] = Value(0);
  large[1] = Value(0);
  EXPECT_LT(small, large);  // fewer entries first, whatever they hold

  Value byKey, byValue;
  byKey["a"] = Value(9);
  byValue["b"] = Value(0);
  EXPECT_LT(byKey, byValue);  // keys decide before values

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(Value(nan), Value(nan));
  EXPECT_FALSE(Value(nan) < Value(nan));
}

// Where the rules part from JsonCpp's: a string without text is its own value that sorts before
// every text, the empty one included; JsonCpp has no such value.
TEST(ValueOrder, StringWithoutTextSortsFirst) {
  const Value none(VBase::StringValue);
  EXPECT_LT(none, Value(""));
  EXPECT_FALSE(Value("") < none);
  EXPECT_NE(none, Value(""));
  EXPECT_EQ(none, Value(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(none < Value(static_cast<const char*>(nullptr)));
  EXPECT_LT(Value(1.0), none);  // still a string in the kind order
}

// Sorting the table with our operator< gives one order consistent with ==, as a strict weak
// order must (NaN, which equals nothing, is left out).
TEST(ValueOrder, TableSortsConsistently) {
  std::vector<Value> values;
  for (const Twin& t : Table()) {
    if (t.name.find("nan") == std::string::npos) values.push_back(t.ours);
  }
  std::sort(values.begin(), values.end());
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    EXPECT_TRUE(values[i] < values[i + 1] || values[i] == values[i + 1]) << i;
    EXPECT_FALSE(values[i + 1] < values[i]) << i;
  }
}

}  // namespace
