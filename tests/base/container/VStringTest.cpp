// Byte strings: construction, appends, the text tests, conversions and the free number/text
// functions.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/VStringBuilder.h"

using namespace VBase;

namespace {

// Copies by stored length, so bytes after an embedded zero take part in comparisons. A VString can
// have a null data(), and std::string must not be built from a null pointer, hence the guard.
std::string Bytes(const VString& s) {
  return s.data() == nullptr ? std::string() : std::string(s.data(), s.GetLength());
}

}  // namespace

TEST(VString, Construction) {
  VString def;
  VString fromNull(static_cast<const char*>(nullptr));
  VString fromEmpty("");
  for (const VString* s : {&def, &fromNull, &fromEmpty}) {
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_TRUE(s->Empty());
    EXPECT_STREQ(s->c_str(), "");
    EXPECT_NE(s->data(), nullptr);  // each keeps its block
    EXPECT_EQ(s->GetKind(), kVObjectString);
  }
  // The explicit length keeps the zero byte inside the text; a plain C string constructor could
  // only see "a".
  VString bytes("a\0b", 3);
  EXPECT_EQ(bytes.size(), 3);
  EXPECT_EQ(bytes.length(), 3);
  EXPECT_EQ(bytes.at(2), 'b');
  VString copy(bytes);
  EXPECT_EQ(Bytes(copy), std::string("a\0b", 3));
  EXPECT_FALSE(copy.IsOwned());
}

TEST(VString, AssigningAnEmptyTextToALargeStringDropsTheBlock) {
  VString s(std::string(200, 'x').c_str());
  // After this, data() is null while c_str() and CString() still give a readable empty text, so
  // code using data() has to check it. The null assignment below leaves a non-null block again,
  // and appending works from there.
  s = "";
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_STREQ(s.CString(), "");
  s = static_cast<const char*>(nullptr);
  EXPECT_NE(s.data(), nullptr);
  s.append("again");
  EXPECT_STREQ(s.c_str(), "again");
}

TEST(VString, AppendsAndZeroBytes) {
  const VString t("a\0b", 3);
  VString plus("x");
  // The two ways of adding a VString differ: += takes all three counted bytes and gives 4 in
  // total, while append(t) stops at the first zero byte and gives "xa".
  plus += t;
  EXPECT_EQ(Bytes(plus), std::string("xa\0b", 4));
  VString app("x");
  app.append(t);
  EXPECT_EQ(Bytes(app), "xa");

  VString c("x");
  // Adding a zero character is a no-op, so the length stays 1 and the following 'y' lands directly
  // after 'x'.
  c += '\0';
  EXPECT_EQ(c.GetLength(), 1);
  c += 'y';
  c += "z";
  c += static_cast<const char*>(nullptr);
  c.append(static_cast<const char*>(nullptr));
  // A zero length or a null pointer adds nothing, even when null comes with a length of 3. Only
  // the last call adds text, its first two characters.
  c.append("123", 0);
  c.append(nullptr, 3);
  c.append("123", 2);
  EXPECT_STREQ(c.c_str(), "xyz12");
  c += VString();
  EXPECT_STREQ(c.c_str(), "xyz12");

  const VString sum = VString("ab") + VString("c\0d", 3);
  EXPECT_EQ(Bytes(sum), std::string("abc\0d", 5));

  VString self("ab");
  // The source lies in the block being appended to, so growth must not lose it before it is
  // copied. The text doubles twice: "ab", "abab", "abababab".
  self.append(self.c_str());
  self += self;
  EXPECT_STREQ(self.c_str(), "abababab");
  self = self.c_str() + 2;  // a text from inside its own block
  EXPECT_STREQ(self.c_str(), "ababab");

  self.Clear();
  EXPECT_TRUE(self.empty());
  self.append("q");
  self.clear();
  EXPECT_EQ(self.size(), 0);
}

TEST(VString, Equality) {
  EXPECT_TRUE(VString("a\0x", 3) == VString("a\0y", 3));  // only up to the first zero byte
  EXPECT_TRUE(VString("ab") != VString("abc"));
  EXPECT_TRUE(VString() == VString(""));
  const VString s("abc");
  const VStringBuilder b("abc");
  // The builder holds the same text but is another class, so it does not compare equal.
  EXPECT_FALSE(s.IsEqual(&b));
  EXPECT_FALSE(s.IsEqual(nullptr));
  // The clone belongs to the caller, who deletes it through the base pointer.
  VObject* clone = s.Clone();
  EXPECT_TRUE(s.IsEqual(clone));
  delete clone;
}

TEST(VString, IsNumbericAndIsReal) {
  struct Case {
    const char* text;
    bool numeric;
    bool real;
  };
  // Numeric text is an optional leading minus, ASCII digits and at most one dot, with at least one
  // digit; exponents, a plus sign and spaces are refused. Real text needs a dot, so "12" is not
  // real. IsReal is looser about the minus: "1-.5" and "--.5" are real without being numeric, so
  // neither result implies the other.
  const Case cases[] = {
      {"12", true, false},     {"-12", true, false},       {"1.5", true, true},
      {"-1.5", true, true},    {".5", true, true},         {"5.", true, true},
      {"", false, false},      {"-", false, false},        {".", false, false},
      {"1.2.3", false, false}, {"1e5", false, false},      {"+1", false, false},
      {" 1", false, false},    {"--1", false, false},      {"1-.5", false, true},
      {"--.5", false, true},   {"\xd9\xa3", false, false}, {"15", true, false},
      {"-15", true, false},    {"a.5", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VString::IsNumberic(c.text), c.numeric);
    EXPECT_EQ(VString::IsReal(c.text), c.real);
    EXPECT_EQ(VString(c.text).IsNumberic(), c.numeric);
    EXPECT_EQ(VString(c.text).IsReal(), c.real);
  }
  EXPECT_FALSE(VString::IsNumberic(nullptr));
  EXPECT_FALSE(VString::IsReal(nullptr));
}

TEST(VString, Conversions) {
  struct Case {
    const char* text;
    long long i64;
    int i32;
    double d;
    bool b;
  };
  // Trailing junk makes the whole text 0, not its leading number. AsInt64 drops the fraction and
  // clamps at its limits; AsInt keeps the low 32 bits of that, so 4294967297 (2^32 + 1) gives 1
  // and LLONG_MAX gives -1. AsBoolean agrees with AsInt being non-zero, which makes "0.5" and
  // "4294967296" false.
  const Case cases[] = {
      {"-5", -5, -5, -5.0, true},
      {"5x", 0, 0, 0.0, false},
      {"1.9", 1, 1, 1.9, true},
      {"0.5", 0, 0, 0.5, false},
      {"4294967297", 4294967297LL, 1, 4294967297.0, true},
      {"4294967296", 4294967296LL, 0, 4294967296.0, false},
      {"99999999999999999999", LLONG_MAX, -1, 1e20, true},
      {"-99999999999999999999", LLONG_MIN, 0, -1e20, false},
      {"", 0, 0, 0.0, false},
      {"abc", 0, 0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const VString s(c.text);
    EXPECT_EQ(s.AsInt64(), c.i64);
    EXPECT_EQ(s.AsInt(), c.i32);
    EXPECT_DOUBLE_EQ(s.AsDouble(), c.d);
    EXPECT_FLOAT_EQ(s.AsFloat(), static_cast<float>(c.d));
    EXPECT_EQ(s.AsBoolean(), c.b);
  }
}

TEST(VString, IsNullOrEmpty) {
  // The cast selects the overload; a bare nullptr would fit both the const char* and the const
  // VString* forms.
  EXPECT_TRUE(VString::IsNullOrEmpty(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(VString::IsNullOrEmpty(""));
  EXPECT_FALSE(VString::IsNullOrEmpty("a"));
  EXPECT_TRUE(VString::IsNullOrEmpty(VString("\0a", 2)));  // its C string is empty
  EXPECT_TRUE(VString::IsNullOrEmpty(static_cast<const VString*>(nullptr)));
  const VString a("a");
  EXPECT_FALSE(VString::IsNullOrEmpty(&a));
}

TEST(VString, StartWithAndEndWith) {
  struct Case {
    const char* text;
    const char* affix;
    bool starts;
    bool ends;
  };
  // An empty affix never matches, not even against an empty text.
  const Case cases[] = {
      {"abcdef", "abc", true, false}, {"abcdef", "def", false, true}, {"abc", "abc", true, true},
      {"abc", "", false, false},      {"", "", false, false},         {"", "a", false, false},
      {"ab", "abc", false, false},    {"abc", "b", false, false},
  };
  for (const Case& c : cases) {
    // The affix is part of the trace because "abc" appears as the text of several cases.
    SCOPED_TRACE(std::string(c.text) + "|" + c.affix);
    EXPECT_EQ(VString::StartWith(c.text, c.affix), c.starts);
    EXPECT_EQ(VString::EndWith(c.text, c.affix), c.ends);
    EXPECT_EQ(VString(c.text).StartWith(c.affix), c.starts);
    EXPECT_EQ(VString(c.text).EndWith(c.affix), c.ends);
  }
  EXPECT_FALSE(VString::StartWith(nullptr, "a"));
  EXPECT_FALSE(VString::StartWith("a", nullptr));
  EXPECT_FALSE(VString::EndWith(nullptr, "a"));
  EXPECT_FALSE(VString::EndWith("a", nullptr));
}

TEST(VString, Split) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
  };
  // Each character of the delimiter text separates on its own, so ",;" cuts at either one. Empty
  // pieces are kept: ",a," has two delimiters and gives three pieces. With no delimiters, or an
  // empty text, the single piece is the text itself.
  const Case cases[] = {
      {"a,,b", ",", {"a", "", "b"}}, {"", ",", {""}},
      {"abc", ",", {"abc"}},         {"a,b", "", {"a,b"}},
      {",a,", ",", {"", "a", ""}},   {"a;b,c", ",;", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VArray out;
    out.Add("before");  // not emptied first
    ASSERT_TRUE(VString::Split(&out, c.text, c.delimiters));
    // The extra one is "before", which also shifts every piece's index by one below. The assertion
    // stops the test before a missing piece could be indexed.
    ASSERT_EQ(out.Count(), 1 + static_cast<int>(c.pieces.size()));
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(out.VStringAtIndex(static_cast<int>(i) + 1).c_str(), c.pieces[i]);
      EXPECT_TRUE(out.ObjectAtIndex(static_cast<int>(i) + 1)->IsOwned());
    }
  }
  VArray out;
  EXPECT_FALSE(VString::Split(nullptr, "a", ","));
  EXPECT_FALSE(VString::Split(&out, nullptr, ","));
  EXPECT_FALSE(VString::Split(&out, "a", nullptr));
  // The refused calls left the array untouched.
  EXPECT_EQ(out.Count(), 0);
}

TEST(VString, Dump) {
  const VString s("\x01\xab", 2);
  // A null prefix means "0x", while an empty one means no prefix. The byte 0xab prints as two
  // digits, without sign extension.
  EXPECT_STREQ(s.Dump(nullptr).c_str(), "0x01,0xab");
  EXPECT_STREQ(s.Dump("").c_str(), "01,ab");
  EXPECT_STREQ(s.Dump("\\x").c_str(), "\\x01,\\xab");
  EXPECT_STREQ(VString("\0", 1).Dump(nullptr).c_str(), "0x00");
  EXPECT_STREQ(VString().Dump(nullptr).c_str(), "");
}

TEST(VStringFunctions, NumbersToTextAndBack) {
  EXPECT_STREQ(IntToString(-5).c_str(), "-5");
  // The minimum values have no positive counterpart in their type, so a conversion that simply
  // negated them would overflow.
  EXPECT_STREQ(IntToString(INT_MIN).c_str(), "-2147483648");
  EXPECT_STREQ(Int64ToString(LLONG_MIN).c_str(), "-9223372036854775808");
  EXPECT_STREQ(UInt64ToString(ULLONG_MAX).c_str(), "18446744073709551615");
  EXPECT_STREQ(BoolToString(true).c_str(), "true");
  EXPECT_STREQ(BoolToString(false).c_str(), "false");

  struct Case {
    const char* text;
    int value;
    int count;
  };
  // The count follows scanf: 1 for a number read, 0 for text that does not start with one, and -1
  // when the input ends first, as with blanks only. StringToInt gives 0 in both failing cases, so
  // only ScanInt can tell them from a real zero.
  const Case cases[] = {
      {"42", 42, 1}, {"  -7 rest", -7, 1}, {"+3", 3, 1},    {"12abc", 12, 1},
      {"abc", 0, 0}, {"", 0, -1},          {"  \t", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringToInt(c.text), c.value);
    // Starting from 0 matches the expected value of the inputs that hold no number.
    int out = 0;
    EXPECT_EQ(ScanInt(c.text, &out), c.count);
    EXPECT_EQ(out, c.value);
  }
}
