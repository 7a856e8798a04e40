/*
 * Checks what each conversion of a Value gives and whether it writes a log line. The numeric side
 * runs over the rows of ConversionRows, which hold one expected result per conversion and two
 * flags for logging; the text side runs over a second table built the same way. Each conversion in
 * those loops is followed at once by a check that drains the LogCapture, which ties a line to the
 * call that wrote it. A conversion added without such a check would leave its line to the next
 * one. The last tests cover the longest real text and who owns the text behind asCString.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/container/value/Value.h"
#include "base/value/LogCapture.h"

using VBase::Value;
using vorna_test::CapturedLine;
using vorna_test::LogCapture;

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr uint32_t kUInt32Max = std::numeric_limits<uint32_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills the indices from 0 without gaps. The non-const lookup adds an entry even when the element
// is null, so ArrayOf({Value()}) has one entry, and that entry is what makes its asBool true in
// the table.
Value ArrayOf(std::vector<Value> entries) {
  Value v(VBase::ArrayValue);
  for (size_t i = 0; i < entries.size(); ++i) v[static_cast<int>(i)] = entries[i];
  return v;
}

// One row per value: what every numeric conversion gives and which of them log.
struct ConversionRow {
  // Goes to SCOPED_TRACE, so a failure inside the shared loop names its row.
  const char* name;
  Value value;
  // Integers keep their low 32 bits: 2^32+5 gives 5, and the lowest int64 gives 0. Reals are cut
  // toward zero and held within the range instead: -2.7 gives -2, 3e9 gives 2^31-1, and NaN gives
  // 0.
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  // A negative integer keeps its bits, so -1 gives 2^64-1 and the lowest int64 gives 2^63. A
  // negative real gives 0 instead, and does so without a log line.
  uint64_t u64;
  // Numbers are true unless they are zero, and NaN counts as true. Arrays and objects are true
  // once they have an entry, even a null one. Of the strings in the table only "true" gives true.
  bool b;
  // Large integers round to the nearest double, and so do the literals in the rows. Doubles just
  // above 2^63 lie 2048 apart, so 2^63+5 is expected as 2^63, and the largest uint64 as 2^64.
  double d;
  bool notConvertible;    // every numeric conversion logs "Type is not convertible to ..."
  bool negativeToUInt64;  // asUInt64 logs the negative integer
};

std::vector<ConversionRow> ConversionRows() {
  Value objectEmpty(VBase::ObjectValue);
  Value objectOne;
  // The non-const lookup does all the work: it turns the null Value into an object and adds the
  // member, with no assignment needed.
  objectOne["a"];  // one member holding null
  return {
      {"null", Value(), 0, 0, 0, 0, false, 0.0, false, false},
      {"int 5", Value(5), 5, 5, 5, 5, true, 5.0, false, false},
      {"int 0", Value(0), 0, 0, 0, 0, false, 0.0, false, false},
      {"int -1", Value(-1), -1, kUInt32Max, -1, kUInt64Max, true, -1.0, false, true},
      {"int 2^32+5 keeps low bits", Value(4294967301LL), 5, 5, 4294967301LL, 4294967301ULL, true,
       4294967301.0, false, false},
      {"int min", Value(static_cast<long long>(kInt64Min)), 0, 0, kInt64Min, 1ULL << 63, true,
       -9223372036854775808.0, false, true},
      {"uint 0", Value(0u), 0, 0, 0, 0, false, 0.0, false, false},
      {"uint 2^63+5", Value((1ULL << 63) + 5), 5, 5, kInt64Min + 5, (1ULL << 63) + 5, true,
       9223372036854775813.0, false, false},
      {"uint max", Value(static_cast<unsigned long long>(kUInt64Max)), -1, kUInt32Max, -1,
       kUInt64Max, true, 18446744073709551615.0, false, false},
      {"real -2.7", Value(-2.7), -2, 0, -2, 0, true, -2.7, false, false},
      {"real 3e9", Value(3e9), kInt32Max, 3000000000u, 3000000000LL, 3000000000ULL, true, 3e9,
       false, false},
      {"real 0.1", Value(0.1), 0, 0, 0, 0, true, 0.1, false, false},
      {"real 0", Value(0.0), 0, 0, 0, 0, false, 0.0, false, false},
      {"real -0", Value(-0.0), 0, 0, 0, 0, false, -0.0, false, false},
      {"real NaN", Value(kNaN), 0, 0, 0, 0, true, kNaN, false, false},
      {"real 1e30", Value(1e30), kInt32Max, kUInt32Max, kInt64Max, kUInt64Max, true, 1e30, false,
       false},
      {"real -1e30", Value(-1e30), kInt32Min, 0, kInt64Min, 0, true, -1e30, false, false},
      {"string abc", Value("abc"), 0, 0, 0, 0, false, 0.0, true, false},
      {"string true", Value("true"), 0, 0, 0, 0, true, 0.0, true, false},
      {"string false", Value("false"), 0, 0, 0, 0, false, 0.0, true, false},
      {"string empty", Value(""), 0, 0, 0, 0, false, 0.0, true, false},
      {"string without text", Value(VBase::StringValue), 0, 0, 0, 0, false, 0.0, true, false},
      {"bool true", Value(true), 1, 1, 1, 1, true, 1.0, false, false},
      {"bool false", Value(false), 0, 0, 0, 0, false, 0.0, false, false},
      {"array empty", Value(VBase::ArrayValue), 0, 0, 0, 0, false, 0.0, true, false},
      {"array of one null", ArrayOf({Value()}), 0, 0, 0, 0, true, 0.0, true, false},
      {"object empty", objectEmpty, 0, 0, 0, 0, false, 0.0, true, false},
      {"object of one null", objectOne, 0, 0, 0, 0, true, 0.0, true, false},
  };
}

// The pointers refer to string literals. Comparing them with the std::string fields of
// CapturedLine compares the characters, not the addresses.
struct ExpectedLine {
  const char* level;
  const char* func;
  const char* message;
};

// Drains the capture and compares its lines in order; an empty list asserts silence. The size
// check has to be an ASSERT, because the loop indexes both vectors. It leaves only this helper, so
// the calling test goes on, and its next check still starts from an empty capture.
void ExpectLines(LogCapture& capture, const std::vector<ExpectedLine>& expected) {
  const std::vector<CapturedLine> lines = capture.Take();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].level);
    EXPECT_EQ(lines[i].func, expected[i].func);
    EXPECT_EQ(lines[i].message, expected[i].message);
  }
}

// Plain equality is not enough here: NaN differs from itself, and 0.0 == -0.0 would hide a lost
// sign. NaN is therefore matched by isnan, and other values by equality plus the sign bit.
void ExpectSameDouble(double actual, double expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(std::signbit(actual), std::signbit(expected));
  }
}

// The four integer conversions warn about a kind they cannot convert, while asDouble and asFloat
// report an error. The text of asFloat names double as well, so the two differ only in the
// function field.
TEST(ValueConversion, TableOfKindsAndConversions) {
  LogCapture capture;
  for (const ConversionRow& row : ConversionRows()) {
    SCOPED_TRACE(row.name);
    const Value& v = row.value;
    // The table was built while the capture was already running. Dropping what came before makes
    // the first check answer for asInt32 alone.
    capture.Take();
    // Gives one expected line for a flagged row and an empty list for the others, so the same call
    // checks either the message or the silence.
    auto notConvertible = [&](const char* level, const char* func, const char* message) {
      return row.notConvertible ? std::vector<ExpectedLine>{{level, func, message}}
                                : std::vector<ExpectedLine>{};
    };

    EXPECT_EQ(v.asInt32(), row.i32);
    ExpectLines(capture, notConvertible("Warning", "VBase::Value::asInt32",
                                        "Type is not convertible to int"));
    EXPECT_EQ(v.asUInt32(), row.u32);
    ExpectLines(capture, notConvertible("Warning", "VBase::Value::asUInt32",
                                        "Type is not convertible to uint"));
    EXPECT_EQ(v.asInt64(), row.i64);
    ExpectLines(capture, notConvertible("Warning", "VBase::Value::asInt64",
                                        "Type is not convertible to Int64"));
    EXPECT_EQ(v.asUInt64(), row.u64);
    // No row sets both flags, so asUInt64 has one message at most to match. For a negative integer
    // the warning comes along with a nonzero result, so a returned value alone does not show that
    // nothing was logged.
    if (row.negativeToUInt64) {
      ExpectLines(capture, {{"Warning", "VBase::Value::asUInt64",
                             "Negative integer can not be converted to UInt64"}});
    } else {
      ExpectLines(capture, notConvertible("Warning", "VBase::Value::asUInt64",
                                          "Type is not convertible to UInt64"));
    }
    // Silence is required even in rows flagged notConvertible, since asBool has an answer for each
    // kind in the table.
    EXPECT_EQ(v.asBool(), row.b);
    ExpectLines(capture, {});
    ExpectSameDouble(v.asDouble(), row.d);
    ExpectLines(capture, notConvertible("Error", "VBase::Value::asDouble",
                                        "Type is not convertible to double"));
    // The expected value is narrowed to float first, so 0.1 is compared as 0.1f. Widening both
    // sides back to double is exact and hides no difference.
    ExpectSameDouble(static_cast<double>(v.asFloat()),
                     static_cast<double>(static_cast<float>(row.d)));
    ExpectLines(capture, notConvertible("Error", "VBase::Value::asFloat",
                                        "Type is not convertible to double"));
  }
}

// asDouble gives the full double, not a value rounded through float.
TEST(ValueConversion, AsDoubleKeepsDoublePrecision) {
  EXPECT_EQ(Value(0.1).asDouble(), 0.1);
  // 0.1f widened to double is about 0.1000000015, so a detour through float would be noticed here.
  // The next line would give 16777216 in that case.
  EXPECT_NE(Value(0.1).asDouble(), static_cast<double>(0.1f));
  EXPECT_EQ(Value(16777217).asDouble(), 16777217.0);  // 2^24 + 1 has no float
  EXPECT_EQ(Value(0.1).asFloat(), 0.1f);
}

// Text has two columns because the conversions differ: asString prints numbers, while asCString
// gives an empty text for them and logs an error. Null, strings and bools pass through both
// silently; arrays and objects fail in both.
struct TextRow {
  const char* name;
  Value value;
  const char* asString;
  const char* asCString;
  bool asStringLogs;
  bool asCStringLogs;
};

TEST(ValueConversion, TextOfEveryKind) {
  Value object;
  object["a"] = Value(1);
  const std::vector<TextRow> rows = {
      {"null", Value(), "", "", false, false},
      {"int -42", Value(-42), "-42", "", false, true},
      {"int min", Value(static_cast<long long>(kInt64Min)), "-9223372036854775808", "", false,
       true},
      {"uint 7", Value(7u), "7", "", false, true},
      // Unsigned values at or above 2^63 print unsigned, not as the signed number of their bits.
      {"uint 2^63", Value(1ULL << 63), "9223372036854775808", "", false, true},
      {"uint max", Value(static_cast<unsigned long long>(kUInt64Max)), "18446744073709551615", "",
       false, true},
      {"real 0.5", Value(0.5), "0.500000", "", false, true},
      {"real -2.25", Value(-2.25), "-2.250000", "", false, true},
      {"real 1e20", Value(1e20), "100000000000000000000.000000", "", false, true},
      {"string", Value("hello"), "hello", "hello", false, false},
      {"string empty", Value(""), "", "", false, false},
      {"string without text", Value(VBase::StringValue), "", "", false, false},
      {"bool true", Value(true), "true", "true", false, false},
      {"bool false", Value(false), "false", "false", false, false},
      {"array", Value(VBase::ArrayValue), "", "", true, true},
      {"object", object, "", "", true, true},
  };
  LogCapture capture;
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    capture.Take();
    EXPECT_STREQ(row.value.asString().c_str(), row.asString);
    if (row.asStringLogs) {
      ExpectLines(capture,
                  {{"Error", "VBase::Value::asString", "Type is not convertible to String"}});
    } else {
      ExpectLines(capture, {});
    }
    const char* text = row.value.asCString();
    // A failed conversion and a string without text both give an empty text, not a null pointer.
    // Callers can read the result without a check, but cannot tell those cases from a real empty
    // string.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.asCString);
    if (row.asCStringLogs) {
      ExpectLines(capture,
                  {{"Error", "VBase::Value::asCString", "Type is not convertible to String"}});
    } else {
      ExpectLines(capture, {});
    }
  }
}

TEST(ValueConversion, RealOfHugeMagnitudePrintsWhole) {
  // This is the lowest finite double, so no finite real prints longer with six decimals: 1 + 309 +
  // 7 = 317 characters. A buffer sized for everyday numbers would cut the text short.
  const std::string text = Value(-1.7976931348623157e308).asString().c_str();
  EXPECT_EQ(text.size(), 1u + 309u + 7u);  // sign, 309 digits, ".000000"
  EXPECT_EQ(text.substr(0, 4), "-179");
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

// The pointer refers to text held by v, so it is good only while v lives and keeps that text.
// Copying v neither moves nor shares it.
TEST(ValueConversion, CStringStaysWithTheValue) {
  Value v("some text");
  const char* text = v.asCString();
  Value copy(v);
  EXPECT_STREQ(text, "some text");
  EXPECT_NE(copy.asCString(), text);  // the copy owns its own text
  EXPECT_STREQ(copy.asCString(), "some text");
}

}  // namespace
