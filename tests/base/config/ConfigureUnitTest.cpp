#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "ConfigTestSupport.h"
#include "base/configure/remote/ConfigureImpl.h"
#include "base/configure/remote/StringIterator.h"
#include "base/storage/bundle/Bundle.h"
#include "base/system/thread/Timer.h"

namespace config_test {
namespace {

using Vorna::ConfigureImpl;

std::string StorePath(const std::string& name) {
  return WorkingDirectory() + "/" + name + ".config";
}

// A data task that never starts a request: Get is refused (or its worker cannot start).
class RefusingTask : public VBase::DataTask {
 public:
  void SetHeader(const char*, const char*) override {}
  void SetUrl(const char* url) override { m_url = url != nullptr ? url : ""; }
  const char* GetUrl() override { return m_url.c_str(); }
  void Reset() override {}
  uintptr_t Get() override {
    ++gets;
    return 0;
  }
  uintptr_t Post(const char*, int64_t) override { return 0; }
  void SetListener(Listener* listener) override { this->listener = listener; }
  void RemoveListener() override { listener = nullptr; }

  int gets = 0;
  Listener* listener = nullptr;

 private:
  std::string m_url;
};

std::unique_ptr<ConfigureImpl> MakeWithTask(const std::string& path, RefusingTask* task) {
  return std::unique_ptr<ConfigureImpl>(new ConfigureImpl(
      path.c_str(), [task](const char*) -> VBase::DataTask* { return task; },
      [](VBase::DataTask*) {}));
}

TEST(ConfigureUnitTest, RefreshPeriodIsComputedIn64BitsAndClamped) {
  struct Case {
    int64_t gap;
    uint64_t ms;
  } const cases[] = {
      {1, 1000},
      {86400, 86400000},
      {4294967, 4294967000},
      // 5000000 s would be 5e9 ms: past the timer's range, so its longest finite interval.
      {5000000, VBase::CTimer::kNever - 1},
      {INT32_MAX, VBase::CTimer::kNever - 1},
      {INT64_MAX, VBase::CTimer::kNever - 1},
      // No period below a second: a missing or negative gap means the default day.
      {0, 86400000},
      {-5, 86400000},
      {INT32_MIN, 86400000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigureImpl::RefreshPeriodMs(c.gap), c.ms) << c.gap;
  }
}

TEST(ConfigureUnitTest, GetDoubleReadsTheDefaultsFifteenDecimalText) {
  const std::string path = StorePath("double");
  {
    VBase::BundleImpl store(path.c_str());
    store.Clear();
    store.SetString("M", "half", "2.5");
    store.SetString("M", "word", "abc");
    store.SetString("M", "lead", "  -3.25xyz");
  }
  ConfigureImpl configure(path.c_str(), nullptr, nullptr);
  struct Case {
    const char* key;
    double defaultValue;
    double expected;
  } const cases[] = {
      {"absent", 0.1, 0.1},
      {"absent", 1e-20, 0.0},
      {"absent", 0.0000000000000005, 0.000000000000001},
      {"absent", -12345.678, -12345.678},
      // Far past 100 characters of text: still formatted whole, within a bounded buffer.
      {"absent", 1e300, 1e300},
      {"absent", -DBL_MAX, -DBL_MAX},
      {"half", 7.0, 2.5},
      {"lead", 7.0, -3.25},
      // A stored text that is no number gives the default.
      {"word", 7.0, 7.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(configure.GetDouble("M", c.key, c.defaultValue), c.expected)
        << c.key << " " << c.defaultValue;
  }
  EXPECT_EQ(configure.GetDouble(nullptr, "half", 1.5), 1.5);
}

TEST(ConfigureUnitTest, LookupsGiveDefaultsForAbsentKeysAndNullArguments) {
  const std::string path = StorePath("lookups");
  {
    VBase::BundleImpl store(path.c_str());
    store.Clear();
    store.SetString("M", "i", "42");
    store.SetString("M", "l", "-9000000000");
    store.SetString("M", "b", "1");
    store.SetString("M", "s", "text");
  }
  ConfigureImpl configure(path.c_str(), nullptr, nullptr);
  EXPECT_EQ(configure.GetInt("M", "i", 0), 42);
  EXPECT_EQ(configure.GetLong("M", "l", 0), -9000000000LL);
  EXPECT_TRUE(configure.GetBool("M", "b", false));
  EXPECT_EQ(std::string(configure.GetString("M", "s", "").c_str()), "text");
  EXPECT_EQ(configure.GetInt("Other", "i", 5), 5);
  EXPECT_EQ(configure.GetLong("M", "none", 6), 6);
  EXPECT_FALSE(configure.GetBool("M", "none", false));
  EXPECT_EQ(std::string(configure.GetString("M", "none", "d").c_str()), "d");
  EXPECT_EQ(configure.GetInt(nullptr, "i", 1), 1);
  EXPECT_EQ(configure.GetInt("M", nullptr, 2), 2);
  EXPECT_EQ(configure.GetLong(nullptr, nullptr, 3), 3);
  EXPECT_TRUE(configure.GetBool(nullptr, "b", true));
  EXPECT_EQ(std::string(configure.GetString(nullptr, "s", "n").c_str()), "n");
}

// A request that never started (Get refused, or its worker not started, or no task at all)
// must not leave the fetcher "requesting" for ever: it counts as failed, so the next fetch
// asks again, a reachable network restarts it, and the retries still run.
TEST(ConfigureUnitTest, RequestThatNeverStartedLeavesTheFetcherAbleToRetry) {
  const std::string path = StorePath("refused");
  {
    VBase::BundleImpl store(path.c_str());
    store.Clear();
    store.SetString("VornaCore", "RemoteConfigUrl", "https://localhost");
    store.SetString("VornaCore", "RemoteConfigMaxRetryCount", "0");
  }
  RefusingTask task;
  {
    auto configure = MakeWithTask(path, &task);
    DebugCapture capture;
    configure->Fetch();
    EXPECT_EQ(task.gets, 1);
    EXPECT_EQ(task.listener, configure.get());
    EXPECT_EQ(std::string(task.GetUrl()).find("https://localhost/cfgpush/getConfig?com_params="),
              0u);
    configure->Fetch();
    EXPECT_EQ(task.gets, 2);
    configure->OnNetworkStateChanged(1);
    EXPECT_EQ(task.gets, 3);
    EXPECT_EQ(capture.Count("RemoteConfig state == kRequesting"), 0u);
    EXPECT_EQ(capture.Count("RemoteConfig request not started"), 3u);
  }
  EXPECT_EQ(task.listener, nullptr);

  // With one retry allowed, the retry timer asks again one retry interval later.
  {
    VBase::BundleImpl store(path.c_str());
    store.SetString("VornaCore", "RemoteConfigMaxRetryCount", "1");
  }
  RefusingTask retried;
  auto configure = MakeWithTask(path, &retried);
  configure->SetRetryIntervalMs(200);
  DebugCapture capture;
  configure->Fetch();
  EXPECT_EQ(retried.gets, 1);
  ASSERT_TRUE(capture.WaitFor("RemoteConfig request not started", 2, std::chrono::seconds(30)));
  EXPECT_EQ(retried.gets, 2);

  // No task at all: the same.
  auto taskless = std::unique_ptr<ConfigureImpl>(new ConfigureImpl(
      path.c_str(), [](const char*) -> VBase::DataTask* { return nullptr; }, nullptr));
  DebugCapture none;
  taskless->Fetch();
  taskless->Fetch();
  EXPECT_EQ(none.Count("RemoteConfig request not started"), 2u);
  EXPECT_EQ(none.Count("RemoteConfig state == kRequesting"), 0u);
}

// A JSON string is kept as the text it is, whatever it reads as; only JSON integers become
// numbers.
TEST(ConfigureUnitTest, ParserKeepsJsonStringsAsTexts) {
  const char* const texts[] = {
      "12345678901234567890", "1.10", "007", "-0", "1e3", " 5", "0x10", ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Json::Value answer(Json::objectValue);
    answer["ret"] = 0;
    answer["biz_data"]["merged_cfg"]["M"]["s"] = text;
    answer["biz_data"]["merged_cfg"]["M"]["i"] = 7;
    const std::string json = Json::writeString(Json::StreamWriterBuilder(), answer);
    VBase::Value result;
    int32_t ruleId = -1;
    ASSERT_TRUE(ConfigureImpl::_ParseJsonObject(json.data(), json.size(), &result, &ruleId));
    const VBase::Value& setting = result["M"]["s"];
    EXPECT_TRUE(setting.isString());
    EXPECT_STREQ(setting.asCString(), text);
    EXPECT_TRUE(result["M"]["i"].isInt());
    EXPECT_EQ(result["M"]["i"].asInt32(), 7);
  }
}

TEST(ConfigureUnitTest, StringIteratorWalksItsOwnCopy) {
  std::vector<std::string> texts = {"a", "", "ccc"};
  Vorna::StringIterator iterator(texts);
  texts.clear();
  EXPECT_FALSE(iterator.IsEnd());
  EXPECT_STREQ(iterator.Next(), "a");
  EXPECT_STREQ(iterator.Next(), "");
  EXPECT_FALSE(iterator.IsEnd());
  EXPECT_STREQ(iterator.Next(), "ccc");
  EXPECT_TRUE(iterator.IsEnd());
  EXPECT_EQ(iterator.Next(), nullptr);
  Vorna::StringIterator empty({});
  EXPECT_TRUE(empty.IsEnd());
  EXPECT_EQ(empty.Next(), nullptr);
}

TEST(ConfigureUnitTest, ParserTakesStringsAndInt32OnlyAndMakesEmptyModulesNull) {
  const std::string answer =
      R"({"ret":0,"biz_data":{"rule_id":12,"merged_cfg":{"A":{"s":"t","i":-1,"u":3000000000,)"
      R"("d":2.0,"n":null},"B":{},"C":[1]}}})";
  VBase::Value result;
  int32_t ruleId = -1;
  ASSERT_TRUE(ConfigureImpl::_ParseJsonObject(answer.data(), answer.size(), &result, &ruleId));
  EXPECT_EQ(ruleId, 12);
  ASSERT_TRUE(result.isObject());
  EXPECT_EQ(result.Size(), 3);
  const VBase::Value& a = result["A"];
  ASSERT_TRUE(a.isObject());
  EXPECT_EQ(a.Size(), 2);
  EXPECT_STREQ(a["s"].asCString(), "t");
  EXPECT_EQ(a["i"].asInt32(), -1);
  EXPECT_TRUE(result["B"].isNull());
  EXPECT_TRUE(result["C"].isNull());

  EXPECT_FALSE(ConfigureImpl::_ParseJsonObject(nullptr, 5, &result, &ruleId));
  EXPECT_FALSE(ConfigureImpl::_ParseJsonObject("{}", 0, &result, &ruleId));
  // Nesting far deeper than any answer: refused, not a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(ConfigureImpl::_ParseJsonObject(deep.data(), deep.size(), &result, &ruleId));
  // The body's bytes only, never past its length.
  const char cut[] = R"({"ret":0}garbage)";
  EXPECT_TRUE(ConfigureImpl::_ParseJsonObject(cut, 9, &result, &ruleId));
  EXPECT_EQ(ruleId, 0);
  EXPECT_TRUE(result.isNull());
}

}  // namespace
}  // namespace config_test
