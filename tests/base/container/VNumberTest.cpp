// Tagged numbers: the conversion table, equality, text form and parsing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "base/container/VNumber.h"
#include "base/container/VString.h"

using namespace VBase;

TEST(VNumber, ConversionTable) {
  struct Case {
    const char* name;
    VNumber n;
    bool b;
    // The low eight bits of the whole number: 300 is 256 + 44 and gives 44, -2 gives 0xfe, and
    // 258.9 is first cut to 258, which gives 2.
    unsigned char byte;
    // Reals are cut toward zero, so -3.7 gives -3. A long long keeps its low 32 bits: 2^32+5 gives
    // 5.
    int i;
    long long ll;
    double d;
  };
  const Case cases[] = {
      {"null", VNumber(), false, 0, 0, 0, 0.0},
      {"bool", VNumber(true), true, 1, 1, 1, 1.0},
      {"byte", VNumber(static_cast<unsigned char>(200)), true, 200, 200, 200, 200.0},
      {"int", VNumber(-2), true, 0xfe, -2, -2, -2.0},
      {"int 300", VNumber(300), true, 44, 300, 300, 300.0},
      {"long long 2^32+5", VNumber(4294967301LL), true, 5, 5, 4294967301LL, 4294967301.0},
      {"float 1.5", VNumber(1.5f), true, 1, 1, 1, 1.5},
      {"double 3.7", VNumber(3.7), true, 3, 3, 3, 3.7},
      {"double -3.7", VNumber(-3.7), true, 0xfd, -3, -3, -3.7},
      {"double 258.9", VNumber(258.9), true, 2, 258, 258, 258.9},
      {"double 0", VNumber(0.0), false, 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.n.BoolValue(), c.b);
    EXPECT_EQ(c.n.ByteValue(), c.byte);
    EXPECT_EQ(c.n.IntValue(), c.i);
    EXPECT_EQ(c.n.LongLongValue(), c.ll);
    EXPECT_DOUBLE_EQ(c.n.DoubleValue(), c.d);
    EXPECT_FLOAT_EQ(c.n.FloatValue(), static_cast<float>(c.d));
    // The free functions must agree with the members; they also take a null pointer, which counts
    // as zero or false.
    EXPECT_EQ(NumberToBool(&c.n), c.b);
    EXPECT_EQ(NumberToByte(&c.n), c.byte);
    EXPECT_EQ(NumberToInt(&c.n), c.i);
    EXPECT_EQ(NumberToInt64(&c.n), c.ll);
    EXPECT_DOUBLE_EQ(NumberToDouble(&c.n), c.d);
    EXPECT_FLOAT_EQ(NumberToFloat(&c.n), static_cast<float>(c.d));
  }
  EXPECT_FALSE(NumberToBool(nullptr));
  EXPECT_EQ(NumberToInt(nullptr), 0);
  EXPECT_EQ(NumberToInt64(nullptr), 0);
  EXPECT_EQ(NumberToDouble(nullptr), 0.0);
  EXPECT_TRUE(VNumber(std::nan("")).BoolValue());
  // Out-of-range reals stay defined.
  EXPECT_EQ(VNumber(1e300).LongLongValue(), LLONG_MAX);
  // Casting a real that does not fit to an integer type is undefined in C++, so the conversion
  // clamps to the nearest limit and turns NaN into 0.
  EXPECT_EQ(VNumber(-1e300).LongLongValue(), LLONG_MIN);
  EXPECT_EQ(VNumber(std::nan("")).LongLongValue(), 0);
}

TEST(VNumber, TypesAndTexts) {
  struct Case {
    VNumber n;
    VNumber::Type type;
    const char* typeText;
    // Reals print with six decimals, and a null number gives an empty text, not "0".
    const char* text;
  };
  const Case cases[] = {
      {VNumber(), VNumber::TypeNone, "Unknown", ""},
      {VNumber(false), VNumber::TypeBool, "Bool", "false"},
      {VNumber(true), VNumber::TypeBool, "Bool", "true"},
      {VNumber(static_cast<unsigned char>(7)), VNumber::TypeByte, "Byte", "7"},
      {VNumber(INT_MIN), VNumber::TypeInt, "Int32", "-2147483648"},
      {VNumber(LLONG_MIN), VNumber::TypeLongLong, "Int64", "-9223372036854775808"},
      {VNumber(1.5f), VNumber::TypeFloat, "Float", "1.500000"},
      {VNumber(-0.25), VNumber::TypeDouble, "Double", "-0.250000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeText);
    EXPECT_EQ(c.n.GetType(), c.type);
    EXPECT_STREQ(c.n.GetTypeString(), c.typeText);
    EXPECT_STREQ(c.n.ToString().c_str(), c.text);
    EXPECT_EQ(c.n.IsNull(), c.type == VNumber::TypeNone);
    EXPECT_EQ(c.n.GetKind(), kVObjectNumber);
  }
  // Every finite double prints whole.
  const VString huge = VNumber(1e300).ToString();
  // 1e300 has 301 digits before the point; the point and six decimals add 7.
  EXPECT_EQ(huge.GetLength(), 301 + 7);
  EXPECT_TRUE(huge.EndWith(".000000"));
  // The lowest double prints one character more than the highest, its sign, so a text cut at the
  // longer length would differ here.
  EXPECT_STREQ(
      VNumber(-std::numeric_limits<double>::max()).ToString().c_str(),
      ("-" + std::string(VNumber(std::numeric_limits<double>::max()).ToString().c_str())).c_str());
}

TEST(VNumber, Equality) {
  struct Case {
    const char* name;
    VNumber a;
    VNumber b;
    bool equal;
  };
  // Numbers of mixed types compare by value. If one is a bool, both are read as bools, so true
  // equals 7 while false differs from 0.5. Reals match within about a millionth: 1.0000005 equals
  // 1 but 1.000002 does not. The two tiny values of opposite sign differ although their gap is
  // just 0.0000002. 2^32+5 differs from 5 because it is not narrowed to int first.
  const Case cases[] = {
      {"null and false", VNumber(), VNumber(false), true},
      {"null and byte 0", VNumber(), VNumber(static_cast<unsigned char>(0)), true},
      {"null and int 0", VNumber(), VNumber(0), true},
      {"null and 0.0", VNumber(), VNumber(0.0), true},
      {"null and int 1", VNumber(), VNumber(1), false},
      {"null and null", VNumber(), VNumber(), true},
      {"int 1 and double 1.0000005", VNumber(1), VNumber(1.0000005), true},
      {"int 1 and double 1.000002", VNumber(1), VNumber(1.000002), false},
      {"opposite tiny signs", VNumber(-0.0000001), VNumber(0.0000001), false},
      {"bool true and int 7", VNumber(true), VNumber(7), true},
      {"bool false and double 0.5", VNumber(false), VNumber(0.5), false},
      {"byte, int and long long 5", VNumber(static_cast<unsigned char>(5)), VNumber(5LL), true},
      {"int 5 and long long 5", VNumber(5), VNumber(5LL), true},
      {"long long 2^32+5 and int 5", VNumber(4294967301LL), VNumber(5), false},
      {"float 1.5 and double 1.5", VNumber(1.5f), VNumber(1.5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    EXPECT_EQ(c.a.IsEqual(&c.b), c.equal);
  }
  const VNumber one(1);
  const VString text("1");
  EXPECT_FALSE(one.IsEqual(&text));
  EXPECT_FALSE(one.IsEqual(nullptr));
}

TEST(VNumber, FromString) {
  struct Case {
    const char* text;
    VNumber::Type type;
    long long value;
    double real;
  };
  // Without a dot, 0x marks hex and a leading 0 octal, so "010" gives 8. Results from 0 to 255
  // become a byte and others an int; values beyond the int range stop at its limits. A result of
  // INT_MIN is tagged TypeLongLong, while -2147483647 stays an int. A dot makes the text a double,
  // and trailing letters are dropped. Text without digits gives 0.
  const Case cases[] = {
      {"255", VNumber::TypeByte, 255, 0},
      {"256", VNumber::TypeInt, 256, 0},
      {"-1", VNumber::TypeInt, -1, 0},
      {"0x10", VNumber::TypeByte, 16, 0},
      {"0X1F4", VNumber::TypeInt, 500, 0},
      {"010", VNumber::TypeByte, 8, 0},
      {"1.5", VNumber::TypeDouble, 0, 1.5},
      {"2.5xyz", VNumber::TypeDouble, 0, 2.5},
      {".", VNumber::TypeDouble, 0, 0.0},
      {"abc", VNumber::TypeByte, 0, 0},
      {"", VNumber::TypeByte, 0, 0},
      {"99999999999", VNumber::TypeInt, INT_MAX, 0},
      {"0xFFFFFFFF", VNumber::TypeInt, INT_MAX, 0},
      {"-2147483648", VNumber::TypeLongLong, INT_MIN, 0},
      {"-99999999999", VNumber::TypeLongLong, INT_MIN, 0},
      {"-2147483647", VNumber::TypeInt, -2147483647, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting as a bool, a type no row expects, shows that parsing replaced the tag as well as
    // the value.
    VNumber n(true);
    EXPECT_TRUE(n.FromString(c.text));
    EXPECT_EQ(n.GetType(), c.type);
    if (c.type == VNumber::TypeDouble) {
      EXPECT_DOUBLE_EQ(n.DoubleValue(), c.real);
    } else {
      EXPECT_EQ(n.LongLongValue(), c.value);
    }
  }
  VNumber keep(7);
  // A null text is refused and leaves the number alone, whereas an empty text is accepted and
  // gives 0.
  EXPECT_FALSE(keep.FromString(nullptr));
  EXPECT_EQ(keep.GetType(), VNumber::TypeInt);
  EXPECT_EQ(keep.IntValue(), 7);
}

TEST(VNumber, AssignmentAndCopies) {
  VNumber n;
  n = 3.5;
  EXPECT_EQ(n.GetType(), VNumber::TypeDouble);
  n = 2.5f;
  EXPECT_EQ(n.GetType(), VNumber::TypeFloat);
  n = 9LL;
  EXPECT_EQ(n.GetType(), VNumber::TypeLongLong);
  // Assignment takes the tag of its operand, so the cast matters: a plain 1 would make this an
  // int.
  n = static_cast<unsigned char>(1);
  EXPECT_EQ(n.GetType(), VNumber::TypeByte);
  n = false;
  EXPECT_EQ(n.GetType(), VNumber::TypeBool);
  n = 12;
  VNumber& same = n;
  n = same;
  EXPECT_EQ(n.IntValue(), 12);

  n.SetOwned(true);
  VNumber copy(n);
  EXPECT_FALSE(copy.IsOwned());  // a fresh root
  EXPECT_EQ(copy.GetType(), VNumber::TypeInt);
  EXPECT_EQ(copy.IntValue(), 12);
  VObject* clone = n.Clone();
  EXPECT_TRUE(clone->IsEqual(&n));
  delete clone;
}
