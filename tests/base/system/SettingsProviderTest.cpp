// The settings holder: defaults without a provider, forwarding to an installed one, and a
// bounded read of the provider's text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/configure/SettingsProvider.h"

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrEq;
using VBase::ISettingsProvider;
using VBase::SettingsProvider;

namespace {

// Stands in for an installed provider. In GetString, length is used both ways: it arrives holding
// the buffer size and may be overwritten with the length of the text.
class MockSettingsProvider : public ISettingsProvider {
 public:
  MOCK_METHOD(int, GetInt, (const char* key, int defaultValue), (override));
  MOCK_METHOD(int64_t, GetLong, (const char* key, int64_t defaultValue), (override));
  MOCK_METHOD(double, GetDouble, (const char* key, double defaultValue), (override));
  MOCK_METHOD(bool, GetBool, (const char* key, bool defaultValue), (override));
  MOCK_METHOD(bool, GetString,
              (const char* key, char* buffer, int* length, const char* defaultValue), (override));
};

class SettingsProviderTest : public ::testing::Test {
 protected:
  // SetProvider returns the provider it replaces, so this also proves that no earlier test left
  // one installed. A failure here is fatal and skips the test body.
  void SetUp() override { ASSERT_EQ(Holder()->SetProvider(nullptr), nullptr); }
  // The mocks are locals of the test bodies, so the process-wide holder must not keep pointing at
  // one when the next test starts.
  void TearDown() override { Holder()->SetProvider(nullptr); }
  static SettingsProvider* Holder() { return SettingsProvider::GetInstance(); }
};

}  // namespace

TEST_F(SettingsProviderTest, WithoutProviderEveryReadYieldsItsDefault) {
  EXPECT_EQ(Holder(), SettingsProvider::GetInstance());
  struct IntCase {
    const char* key;
    int defaultValue;
  } ints[] = {{"VornaWispLogMode", -1},
              {"OperationQueueMaxThreadNum", 6},
              {"OperationQueueMinThreadNum", 3},
              {"OperationIntervalPerLoop", 1},
              {"OperationMode", 1},
              {nullptr, 42}};
  // The last case passes a null key, which must yield its default of 42 like the others.
  for (const IntCase& c : ints) EXPECT_EQ(Holder()->GetInt(c.key, c.defaultValue), c.defaultValue);
  EXPECT_TRUE(Holder()->GetBool("OperationQueueStretch", true));
  EXPECT_FALSE(Holder()->GetBool("OperationQueueStretch", false));
  EXPECT_EQ(Holder()->GetLong("any", INT64_C(5000000000)), INT64_C(5000000000));
  EXPECT_DOUBLE_EQ(Holder()->GetDouble("any", 2.5), 2.5);
  EXPECT_STREQ(Holder()->GetString("any", "fallback").c_str(), "fallback");
  // A null default is allowed and reads as an empty text.
  EXPECT_TRUE(Holder()->GetString("any", nullptr).empty());
}

TEST_F(SettingsProviderTest, InstalledProviderAnswersWithKeyAndDefault) {
  MockSettingsProvider provider;
  EXPECT_EQ(Holder()->SetProvider(&provider), nullptr);
  // Each expectation matches both key and default and allows one call, so a holder that changed an
  // argument or asked twice would fail.
  EXPECT_CALL(provider, GetInt(StrEq("OperationQueueMaxThreadNum"), 6)).WillOnce(Return(9));
  EXPECT_CALL(provider, GetBool(StrEq("OperationQueueStretch"), true)).WillOnce(Return(false));
  // 1 << 40 lies beyond 32 bits: passing it through an int on the way back would lose it.
  EXPECT_CALL(provider, GetLong(StrEq("big"), INT64_C(-1))).WillOnce(Return(INT64_C(1) << 40));
  EXPECT_CALL(provider, GetDouble(StrEq("ratio"), 0.5)).WillOnce(Return(0.75));
  EXPECT_EQ(Holder()->GetInt("OperationQueueMaxThreadNum", 6), 9);
  EXPECT_FALSE(Holder()->GetBool("OperationQueueStretch", true));
  EXPECT_EQ(Holder()->GetLong("big", -1), INT64_C(1) << 40);
  EXPECT_DOUBLE_EQ(Holder()->GetDouble("ratio", 0.5), 0.75);
  // Removal hands back the mock, and the next read gives 6 rather than the mock's 9, so nothing is
  // remembered from it.
  EXPECT_EQ(Holder()->SetProvider(nullptr), &provider);
  EXPECT_EQ(Holder()->GetInt("OperationQueueMaxThreadNum", 6), 6);
}

TEST_F(SettingsProviderTest, StringFromProviderGetsAZeroFilledBufferOf1024) {
  MockSettingsProvider provider;
  Holder()->SetProvider(&provider);
  EXPECT_CALL(provider, GetString(StrEq("name"), _, _, StrEq("dflt")))
      .WillOnce(Invoke([](const char*, char* buffer, int* length, const char*) {
        EXPECT_EQ(*length, 1024);
        for (int i = 0; i < 1024; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
        // Ten bytes are copied: "value", a zero and "tail". The zero and the reported length of 5
        // both end the text after "value".
        std::memcpy(buffer, "value\0tail", 10);
        *length = 5;
        return true;
      }));
  EXPECT_STREQ(Holder()->GetString("name", "dflt").c_str(), "value");
}

TEST_F(SettingsProviderTest, ProviderReportingNoValueLeavesTheDefault) {
  MockSettingsProvider provider;
  Holder()->SetProvider(&provider);
  EXPECT_CALL(provider, GetString(StrEq("name"), _, _, _))
      .WillOnce(Invoke([](const char*, char* buffer, int*, const char*) {
        // The buffer is filled although the answer is false; the return value alone must decide,
        // so this text may not reach the caller.
        std::strcpy(buffer, "written anyway");
        return false;
      }));
  EXPECT_STREQ(Holder()->GetString("name", "dflt").c_str(), "dflt");
}

TEST_F(SettingsProviderTest, UnterminatedTextIsCutAtTheBufferEnd) {
  MockSettingsProvider provider;
  Holder()->SetProvider(&provider);
  EXPECT_CALL(provider, GetString(_, _, _, _))
      .WillOnce(Invoke([](const char*, char* buffer, int* length, const char*) {
        // The length still holds 1024 here, so every byte of the buffer becomes 'x'. The holder
        // has to stop at the buffer's end by itself, because searching for a zero would read past
        // it.
        std::memset(buffer, 'x', static_cast<size_t>(*length));  // no terminator at all
        return true;
      }));
  VBase::VString text = Holder()->GetString("name", "dflt");
  // All 1024 characters survive; none is given up for a terminator. The comparison after it reads
  // through c_str, so it also shows that the returned string ends with a zero of its own.
  EXPECT_EQ(text.GetLength(), 1024);
  EXPECT_EQ(std::string(text.c_str()), std::string(1024, 'x'));
}
