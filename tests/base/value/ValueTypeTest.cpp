/*
 * Checks which kind a Value gets from each way of making it and what its predicates and accessors
 * then answer, mostly by tables of rows walked in a loop. Further tests change one value after a
 * copy, an assignment or a swap and look at the other. Each test builds its own values, so the
 * order in which they run does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/container/value/Value.h"

using VBase::Value;
using VBase::ValueType;

namespace {

// Kind predicates of every kind, as one bit pattern per row.
TEST(ValueType, PredicatesOfEveryKind) {
  // The flags stand in the order of the checks in the loop, so a new predicate needs a column
  // here, an entry in every row and a check below.
  struct Row {
    Value value;
    ValueType type;
    bool null, isInt, isUInt, integral, isDouble, numeric, string, boolean, array, object;
  };
  // Two predicates can hold for one text: "true" is a string and a boolean at once, while "TRUE"
  // is only a string, because the match depends on case.
  const std::vector<Row> rows = {
      {Value(), VBase::NullValue, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {Value(-3), VBase::IntValue, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0},
      {Value(3u), VBase::UIntValue, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0},
      {Value(1.5), VBase::RealValue, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0},
      {Value("x"), VBase::StringValue, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {Value("true"), VBase::StringValue, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0},
      {Value("false"), VBase::StringValue, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0},
      {Value("TRUE"), VBase::StringValue, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {Value(VBase::StringValue), VBase::StringValue, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {Value(false), VBase::BooleanValue, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
      {Value(VBase::ArrayValue), VBase::ArrayValue, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {Value(VBase::ObjectValue), VBase::ObjectValue, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    EXPECT_EQ(r.value.type(), r.type);
    EXPECT_EQ(r.value.isNull(), r.null);
    EXPECT_EQ(r.value.isInt(), r.isInt);
    EXPECT_EQ(r.value.isUInt(), r.isUInt);
    EXPECT_EQ(r.value.isIntegral(), r.integral);
    EXPECT_EQ(r.value.isDouble(), r.isDouble);
    EXPECT_EQ(r.value.isNumeric(), r.numeric);
    EXPECT_EQ(r.value.isString(), r.string);
    EXPECT_EQ(r.value.isBool(), r.boolean);
    EXPECT_EQ(r.value.isArray(), r.array);
    EXPECT_EQ(r.value.isObject(), r.object);
    // Size counts elements, not characters, so even "x" gives 0.
    EXPECT_EQ(r.value.Size(), 0);
  }
}

TEST(ValueType, DefaultsOfTypeConstructor) {
  EXPECT_EQ(Value(VBase::IntValue), Value(0));
  EXPECT_EQ(Value(VBase::UIntValue), Value(0u));
  EXPECT_EQ(Value(VBase::RealValue), Value(0.0));
  EXPECT_EQ(Value(VBase::BooleanValue), Value(false));
  EXPECT_EQ(Value(VBase::NullValue), Value());
  // A string without text is not the empty text.
  EXPECT_NE(Value(VBase::StringValue), Value(""));
  // Equal iterators mean that a loop over an empty container runs zero times, also on a const
  // Value.
  for (ValueType type : {VBase::ArrayValue, VBase::ObjectValue}) {
    const Value v(type);
    EXPECT_EQ(v.type(), type);
    EXPECT_EQ(v.Size(), 0);
    EXPECT_TRUE(v.begin() == v.end());
  }
}

// Which constructor the integer types of this platform reach.
TEST(ValueType, FixedWidthIntegersReachTheirKinds) {
  EXPECT_TRUE(Value(int64_t{-7}).isInt());
  EXPECT_EQ(Value(int64_t{-7}).asInt64(), -7);
  // 1 << 63 is 9223372036854775808, one more than int64_t can hold, so only the unsigned kind
  // keeps it.
  EXPECT_TRUE(Value(uint64_t{1} << 63).isUInt());
  EXPECT_EQ(Value(uint64_t{1} << 63).asUInt64(), uint64_t{1} << 63);
  EXPECT_TRUE(Value(int32_t{-7}).isInt());
  EXPECT_TRUE(Value(uint32_t{7}).isUInt());
  EXPECT_TRUE(Value(1.5f).isDouble());
}

// A text becomes a number only when all of it reads as one: "12a", "1.2.3", "-" and " 1" stay
// strings. A decimal point gives a real, even with no digit before or after it, and leading zeros
// are dropped, so "007" is 7.
TEST(ValueType, TextConstructorReadsNumbers) {
  struct Row {
    const char* text;
    ValueType type;
    Value expected;
  };
  const std::vector<Row> rows = {
      {"123", VBase::IntValue, Value(123)},
      {"-17", VBase::IntValue, Value(-17)},
      {"007", VBase::IntValue, Value(7)},
      {"9223372036854775807", VBase::IntValue, Value(9223372036854775807LL)},
      {"-1.5", VBase::RealValue, Value(-1.5)},
      {"2.", VBase::RealValue, Value(2.0)},
      {".25", VBase::RealValue, Value(0.25)},
      {"abc", VBase::StringValue, Value(VBase::StringValue)},
      {"true", VBase::StringValue, Value(VBase::StringValue)},
      {"12a", VBase::StringValue, Value(VBase::StringValue)},
      {"1.2.3", VBase::StringValue, Value(VBase::StringValue)},
      {"-", VBase::StringValue, Value(VBase::StringValue)},
      {" 1", VBase::StringValue, Value(VBase::StringValue)},
      {"", VBase::StringValue, Value(VBase::StringValue)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Value v(row.text);
    EXPECT_EQ(v.type(), row.type);
    // In string rows the expected value is only a filler; the text itself is compared instead.
    if (row.type == VBase::StringValue) {
      EXPECT_STREQ(v.asCString(), row.text);  // a copy of the whole text
    } else {
      EXPECT_EQ(v, row.expected);
    }
  }
}

TEST(ValueType, NullTextGivesStringWithoutText) {
  const Value v(static_cast<const char*>(nullptr));
  EXPECT_TRUE(v.isString());
  EXPECT_FALSE(v.isBool());
  // asString gives "" here as well, so only a comparison tells this value from Value("").
  EXPECT_STREQ(v.asString().c_str(), "");
  EXPECT_EQ(v, Value(VBase::StringValue));
  EXPECT_NE(v, Value(""));
}

TEST(ValueType, TextIsCopied) {
  char text[] = "mutable";
  Value v(text);
  text[0] = 'X';
  EXPECT_STREQ(v.asCString(), "mutable");
}

TEST(ValueType, CopyIsDeepAndAssignmentReplaces) {
  Value original;
  // A null value turns into an object at the first text index, and its member into an array at the
  // first number index.
  original["list"][0] = Value("a");
  original["list"][1] = Value(2);
  original["name"] = Value("n");
  Value copy(original);
  EXPECT_EQ(copy, original);
  // The change is made one level down, where a copy that shared its members would alter the
  // original too.
  copy["list"][0] = Value("changed");
  copy["extra"] = Value(true);
  EXPECT_STREQ(original["list"][0].asCString(), "a");
  EXPECT_EQ(original.Size(), 2);
  EXPECT_NE(copy, original);

  Value assigned(5);
  assigned = original;
  EXPECT_EQ(assigned, original);
  assigned = assigned;  // self-assignment keeps the content
  EXPECT_EQ(assigned, original);
  // Assigning a value's own member to it: the member is copied before the old content goes.
  assigned = assigned["list"];
  EXPECT_TRUE(assigned.isArray());
  EXPECT_EQ(assigned.Size(), 2);
  EXPECT_STREQ(assigned[0].asCString(), "a");
}

TEST(ValueType, SwapExchangesKindAndPayload) {
  Value a("text");
  Value b;
  // Writing index 3 leaves indexes 0 to 2 out: Size is 1 after the swap, not 4.
  b[3] = Value(1);
  a.swap(b);
  EXPECT_TRUE(a.isArray());
  EXPECT_EQ(a.Size(), 1);
  EXPECT_STREQ(b.asCString(), "text");
}

TEST(ValueType, SharedNullStaysNull) {
  EXPECT_TRUE(Value::Null.isNull());
  const Value empty(VBase::ObjectValue);
  // Comparing addresses shows that a const lookup of a missing name returns the shared null itself
  // and adds no member.
  EXPECT_EQ(&empty["missing"], &Value::Null);
}

}  // namespace
