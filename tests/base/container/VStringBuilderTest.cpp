// The append-only text builder: its constructors, copies and comparisons.
#include <gtest/gtest.h>

#include <string>

#include "base/container/VString.h"
#include "base/container/VStringBuilder.h"

using namespace VBase;

TEST(VStringBuilder, ConstructorsAndAppends) {
  EXPECT_STREQ(VStringBuilder().ToString(), "");
  EXPECT_STREQ(VStringBuilder(static_cast<const char*>(nullptr)).ToString(), "");
  EXPECT_STREQ(VStringBuilder("abc").ToString(), "abc");
  EXPECT_STREQ(VStringBuilder(VString("xy")).ToString(), "xy");
  EXPECT_STREQ(VStringBuilder(static_cast<const VString*>(nullptr)).ToString(), "");
  const VString s("st");
  EXPECT_STREQ(VStringBuilder(&s).ToString(), "st");
  EXPECT_EQ(VStringBuilder().GetKind(), kVObjectRecord);

  VStringBuilder b;
  const std::string longText(300, 'L');
  b.Append("a");
  b.Append(static_cast<const char*>(nullptr));
  b.Append(VString("b"));
  b.Append(static_cast<const VString*>(nullptr));
  b += "c";
  b += VString("d");
  b.Append(longText.c_str());
  // The null texts add nothing, so the result is the four letters followed by the whole long text.
  EXPECT_EQ(std::string(b.ToString()), "abcd" + longText);

  b = "reset";
  EXPECT_STREQ(b.ToString(), "reset");
  b = VString("again");
  EXPECT_STREQ(b.ToString(), "again");
  b.Clear();
  EXPECT_STREQ(b.ToString(), "");
}

TEST(VStringBuilder, CopiesOfAnEmptyBuilder) {
  VStringBuilder empty;
  // Marked as owned so that the copy below can show that it takes over the flag.
  empty.SetOwned(true);
  VStringBuilder copy(empty);
  // ToString gives null here, while a default builder gives an empty text, so code that copies
  // builders must expect both.
  EXPECT_EQ(copy.ToString(), nullptr);  // the buffer copy holds no block
  EXPECT_TRUE(copy.IsOwned());          // the root fields are copied

  VStringBuilder fromPointer(&copy);  // a builder without text gives an empty builder
  EXPECT_STREQ(fromPointer.ToString(), "");
  EXPECT_STREQ(VStringBuilder(static_cast<const VStringBuilder*>(nullptr)).ToString(), "");

  // Clone differs from the copy constructor: its text is empty, not null, and it starts unowned
  // even though copy is owned.
  VObject* clone = copy.Clone();
  EXPECT_STREQ(static_cast<VStringBuilder*>(clone)->ToString(), "");
  EXPECT_FALSE(clone->IsOwned());
  delete clone;

  VStringBuilder full("text");
  VStringBuilder fullCopy(full);
  EXPECT_STREQ(fullCopy.ToString(), "text");
}

TEST(VStringBuilder, Equality) {
  VStringBuilder empty;
  VStringBuilder noBlock(empty);
  VStringBuilder noBlock2(empty);
  EXPECT_TRUE(noBlock.IsEqual(&noBlock2));
  // Neither holds any characters, but a builder whose text is null does not equal one whose text
  // is empty.
  EXPECT_FALSE(noBlock.IsEqual(&empty));
  VStringBuilder a("ab"), b("ab"), c("ac");
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(&c));
  const VString s("ab");
  EXPECT_FALSE(a.IsEqual(&s));  // found by run-time type, not by kind
  EXPECT_FALSE(a.IsEqual(nullptr));
}

TEST(VStringBuilder, AssigningItsOwnTextKeepsIt) {
  VStringBuilder b("keep me");
  VStringBuilder& same = b;
  b = same;
  EXPECT_STREQ(b.ToString(), "keep me");
  // The text starts at index 5 of "keep me", which leaves "me".
  b = b.ToString() + 5;  // clearing first would free the text being assigned
  EXPECT_STREQ(b.ToString(), "me");
  // The text added lies in the builder's own buffer and has to stay readable while that buffer
  // changes: "me" becomes "meme".
  b.Append(b.ToString());
  EXPECT_STREQ(b.ToString(), "meme");

  VStringBuilder other("other");
  b = other;
  EXPECT_STREQ(b.ToString(), "other");
}
