#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SettingsTestSupport.h"
#include "base/storage/bundle/Bundle.h"

namespace {

using settings_test::FreshDir;
using VBase::BundleImpl;
using VBase::Value;

class BundleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = FreshDir("bundle_list_" + name);
    bundle_ = std::make_unique<BundleImpl>((dir_ + name + ".config").c_str());
  }

  std::string dir_;
  std::unique_ptr<BundleImpl> bundle_;
};

// The parts of a comma-joined text come back as strings, also when they read as numbers: only
// a text without a comma is typed.
void ExpectStringParts(const Value& list, const char* const* parts, int count) {
  ASSERT_TRUE(list.isArray());
  ASSERT_EQ(count, list.Size());
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(VBase::StringValue, list[i].type()) << i;
    EXPECT_STREQ(parts[i], list[i].asCString()) << i;
  }
}

TEST_F(BundleListTest, ListPartsAreStringsEvenWhenNumeric) {
  ASSERT_TRUE(bundle_->SetString("S", "numbers", "1,2"));
  ASSERT_TRUE(bundle_->SetString("S", "mixed", "1.5,x,-3"));
  ASSERT_TRUE(bundle_->SetString("S", "single", "12"));

  Value out;
  ASSERT_TRUE(bundle_->Get("S", "numbers", out));
  const char* const numbers[] = {"1", "2"};
  ExpectStringParts(out["numbers"], numbers, 2);
  ASSERT_TRUE(bundle_->Get("S", "mixed", out));
  const char* const mixed[] = {"1.5", "x", "-3"};
  ExpectStringParts(out["mixed"], mixed, 3);

  // The section form fills every key the same way.
  Value all;
  ASSERT_TRUE(bundle_->Get("S", all));
  ExpectStringParts(all["numbers"], numbers, 2);
  ExpectStringParts(all["mixed"], mixed, 3);
  EXPECT_TRUE(all["single"].isInt());
  EXPECT_EQ(12, all["single"].asInt64());
}

// What Set stores from an array of numbers reads back as the same texts.
TEST_F(BundleListTest, ArrayOfNumbersRoundTripsAsTexts) {
  Value value(VBase::ObjectValue);
  value["a"][0] = Value(1);
  value["a"][1] = Value(2);
  ASSERT_TRUE(bundle_->Set("S", value));
  Value out;
  ASSERT_TRUE(bundle_->Get("S", "a", out));
  const char* const parts[] = {"1", "2"};
  ExpectStringParts(out["a"], parts, 2);
}

}  // namespace
