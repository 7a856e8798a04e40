/*
 * Checks what a Value logs and returns when its kind is a number outside the known kinds, and that
 * ordinary use logs nothing. Such values are made by casting an integer to ValueType. Construction
 * writes one line and most operations write one more, with a different wording, so the tests
 * either drain the LogCapture in between or count both lines in order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/container/value/Value.h"
#include "base/value/LogCapture.h"

using VBase::Value;
using VBase::ValueType;
using vorna_test::CapturedLine;
using vorna_test::LogCapture;

namespace {

// The expected messages repeat this number, so they have to change with it. It must also stay
// above ObjectValue, because a later check expects an object to sort before it.
constexpr ValueType kUnknownKind = static_cast<ValueType>(9);

TEST(ValueFailureLog, UnknownTypeAtConstruction) {
  LogCapture capture;
  {
    // The inner scope destroys both values before the log is read. The single expected line
    // therefore also shows that copying and destruction write nothing.
    const Value v(kUnknownKind);
    EXPECT_EQ(static_cast<int>(v.type()), 9);  // keeps the kind number
    Value copy(v);                             // copying and freeing it is harmless
    EXPECT_EQ(static_cast<int>(copy.type()), 9);
  }
  const std::vector<CapturedLine> lines = capture.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].func, "VBase::Value::Value");
  EXPECT_EQ(lines[0].message, "Unsupport type:9");
}

// Every conversion but asInt64, and both comparisons, log the unknown kind and give their
// neutral result.
TEST(ValueFailureLog, UnknownKindInOperations) {
  LogCapture capture;
  const Value v(kUnknownKind);
  const Value w(kUnknownKind);
  // Drops the two construction lines, so that each case below finds only its own.
  capture.Take();

  struct Case {
    const char* func;
    // Runs the operation and tells whether the result was the neutral one. Wrapping the call
    // delays it until the loop, where its log line falls between two calls of Take.
    std::function<bool()> neutral;
  };
  // The comparisons need two values of the same unknown kind, because kinds that differ are
  // decided by their numbers and never reach the log. Such a pair is neither less nor equal, even
  // when both sides were built alike.
  const std::vector<Case> cases = {
      {"VBase::Value::asInt32", [&] { return v.asInt32() == 0; }},
      {"VBase::Value::asUInt32", [&] { return v.asUInt32() == 0; }},
      {"VBase::Value::asUInt64", [&] { return v.asUInt64() == 0; }},
      {"VBase::Value::asBool", [&] { return !v.asBool(); }},
      {"VBase::Value::asDouble", [&] { return v.asDouble() == 0.0; }},
      {"VBase::Value::asFloat", [&] { return v.asFloat() == 0.0f; }},
      {"VBase::Value::asString", [&] { return v.asString().empty(); }},
      {"VBase::Value::asCString", [&] { return std::string(v.asCString()).empty(); }},
      {"VBase::Value::operator <", [&] { return !(v < w); }},
      {"VBase::Value::operator ==", [&] { return !(v == w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.func);
    EXPECT_TRUE(c.neutral());
    const std::vector<CapturedLine> lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].func, c.func);
    EXPECT_EQ(lines[0].message, "Unsupported type:9");
  }

  EXPECT_EQ(v.asInt64(), 0);
  EXPECT_TRUE(capture.Take().empty());  // asInt64 stays silent
  // Against a known kind the kind numbers decide, without a log line.
  EXPECT_TRUE(Value(VBase::ObjectValue) < v);
  EXPECT_FALSE(v == Value());
  EXPECT_TRUE(capture.Take().empty());
}

// The kind number is kept and printed with its sign. Two lines are expected, first from
// construction and then from asInt32, which means that type() writes none.
TEST(ValueFailureLog, NegativeUnknownKind) {
  LogCapture capture;
  const Value v(static_cast<ValueType>(-2));
  EXPECT_EQ(static_cast<int>(v.type()), -2);
  EXPECT_EQ(v.asInt32(), 0);
  const std::vector<CapturedLine> lines = capture.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "Unsupport type:-2");
  EXPECT_EQ(lines[1].message, "Unsupported type:-2");
}

// Nothing that the conversions accept writes a line.
TEST(ValueFailureLog, QuietOnValidUse) {
  LogCapture capture;
  Value v;
  v["a"][0] = Value(1);
  v["b"] = Value("text");
  // The const reference matters for "missing": the lookup gives the shared null, which converts to
  // 0 silently, and adds no member.
  const Value& cv = v;
  EXPECT_EQ(cv["a"][0].asUInt64(), 1u);
  EXPECT_STREQ(cv["b"].asCString(), "text");
  EXPECT_TRUE(cv["a"].asBool());
  EXPECT_FALSE(cv["b"].asBool());
  EXPECT_EQ(cv["missing"].asInt32(), 0);
  EXPECT_FALSE(v == Value());
  EXPECT_TRUE(Value() < v);
  for (auto it = cv.begin(); it != cv.end(); ++it) (void)it.GetKey();
  EXPECT_TRUE(capture.Take().empty());
}

}  // namespace
