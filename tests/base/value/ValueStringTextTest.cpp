#include <gtest/gtest.h>

#include "base/container/value/Value.h"
#include "base/container/value/ValueTable.h"

namespace {

using VBase::MakeStringValue;
using VBase::Value;

// Number-like texts stay strings here, where Value(const char*) would make numbers of them.
TEST(ValueStringTextTest, KeepsNumberLikeTextsAsStrings) {
  const char* const texts[] = {"123", "-1.5", "007", "", "true", "abc"};
  for (const char* text : texts) {
    Value v = MakeStringValue(text);
    EXPECT_EQ(VBase::StringValue, v.type()) << text;
    EXPECT_STREQ(text, v.asCString()) << text;
    Value copy(v);
    EXPECT_TRUE(copy == v) << text;
  }
  EXPECT_TRUE(Value("123").isInt());
  EXPECT_TRUE(MakeStringValue("true").isBool());
  // A string with the empty text differs from a string without text.
  EXPECT_TRUE(MakeStringValue(nullptr) == Value(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(MakeStringValue("") == MakeStringValue(nullptr));
  EXPECT_TRUE(MakeStringValue(nullptr) < MakeStringValue(""));
}

}  // namespace
