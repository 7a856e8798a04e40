#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FetchFixture.h"
#include "base/crypto/Encoding.h"
#include "base/storage/bundle/Bundle.h"
#include "base/system/info/CommonInfo.h"

namespace config_test {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

const char* const kAnswer = R"({"ret":0,"err":"","biz_data":{"rule_id":5,"merged_cfg":{)"
                            R"("Vorna":{"LogLevel":"Debug","n":3},)"
                            R"("Game":{"a":"x","r":1.5,"t":true,"big":4294967296,"list":[1]},)"
                            R"("Empty":{},"Odd":"text"}}})";

// The answer replaces the whole store (the service URL included), the settings of each module
// arrive as strings and 32-bit integers, each module's observer hears its own keys, and the
// request carries the device description, the fixed rule id and the time.
TEST_F(FetchTest, AnswerReplacesTheStoreAndTellsEachModule) {
  const std::string path = MakeStore("replace", {{"Old", "k", "v"}});
  auto fetcher = MakeFetcher(path);
  RecordingObserver vorna, game, second, missing;
  fetcher->AddObserver("Vorna", &vorna);
  fetcher->AddObserver("Game", &game);
  fetcher->AddObserver("Game", &second);  // the first observer of a module stays
  fetcher->AddObserver("Missing", &missing);
  fetcher->AddObserver(nullptr, &missing);
  fetcher->AddObserver("Vorna", nullptr);

  DebugCapture capture;
  Peer()->SetAnswer(kAnswer);
  const int64_t before = static_cast<int64_t>(time(nullptr));
  fetcher->Fetch();
  std::string target;
  ASSERT_TRUE(Peer()->NextRequest(&target, kWait));
  const int64_t after = static_cast<int64_t>(time(nullptr));
  ASSERT_TRUE(vorna.WaitForCalls(1, kWait));
  ASSERT_TRUE(game.WaitForCalls(1, kWait));

  // The request target, in order: com_params, biz_params, r.
  const std::string prefix = "/cfgpush/getConfig?";
  ASSERT_EQ(target.compare(0, prefix.size(), prefix), 0) << target;
  const std::vector<std::string> params = Split(target.substr(prefix.size()), '&');
  ASSERT_EQ(params.size(), 3u) << target;
  ASSERT_EQ(params[0].compare(0, 11, "com_params="), 0);
  const VBase::VString device = VBase::CCommonInfo::GetInstance()->GetDeviceInfoJson();
  EXPECT_EQ(VBase::UrlDecode(params[0].substr(11)), std::string(device.c_str()));
  // {"rule_id":0} and a line feed, encoded by hand.
  EXPECT_EQ(params[1], "biz_params=%7B%22rule_id%22%3A0%7D%0A");
  ASSERT_EQ(params[2].compare(0, 2, "r="), 0);
  const int64_t when = std::stoll(params[2].substr(2));
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);

  EXPECT_EQ(vorna.Calls(), (std::vector<std::vector<std::string>>{{"LogLevel", "n"}}));
  EXPECT_EQ(game.Calls(), (std::vector<std::vector<std::string>>{{"a"}}));
  EXPECT_TRUE(second.Calls().empty());
  EXPECT_TRUE(missing.Calls().empty());

  EXPECT_EQ(std::string(fetcher->GetString("Vorna", "LogLevel", "").c_str()), "Debug");
  EXPECT_EQ(fetcher->GetInt("Vorna", "n", 0), 3);
  EXPECT_EQ(std::string(fetcher->GetString("Game", "a", "").c_str()), "x");
  for (const char* left : {"r", "t", "big", "list"}) {
    EXPECT_EQ(std::string(fetcher->GetString("Game", left, "absent").c_str()), "absent") << left;
  }
  EXPECT_EQ(std::string(fetcher->GetString("Old", "k", "gone").c_str()), "gone");
  EXPECT_EQ(std::string(fetcher->GetString("VornaCore", "RemoteConfigUrl", "gone").c_str()),
            "gone");
  EXPECT_EQ(VBase::Bundle::GetInstance().GetInt("VornaCore", "rule_id", 0), 5);
  EXPECT_EQ(capture.Count("valueType not support yet"), 4u);
  EXPECT_GE(capture.Count("Value is not Object type"), 2u);

  // The store is on disk, encrypted: a second reader finds the answer.
  {
    VBase::BundleImpl reread(path.c_str());
    EXPECT_EQ(std::string(reread.GetString("Vorna", "LogLevel", "").c_str()), "Debug");
    EXPECT_EQ(reread.GetInt("Vorna", "n", 0), 3);
  }

  // A later answer with a lower rule id still replaces the store but keeps the rule id. The
  // fetcher still knows the service URL it read at its first fetch.
  RecordingObserver later;
  fetcher->AddObserver("Later", &later);
  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"rule_id":3,"merged_cfg":{"Later":{"k":"2"}}}})");
  fetcher->Fetch();
  ASSERT_TRUE(later.WaitForCalls(1, kWait));
  EXPECT_EQ(later.Calls(), (std::vector<std::vector<std::string>>{{"k"}}));
  EXPECT_EQ(fetcher->GetInt("Later", "k", 0), 2);
  EXPECT_EQ(std::string(fetcher->GetString("Vorna", "LogLevel", "gone").c_str()), "gone");
  EXPECT_EQ(VBase::Bundle::GetInstance().GetInt("VornaCore", "rule_id", 0), 5);
  EXPECT_EQ(vorna.Calls().size(), 1u);

  // A removed observer hears nothing more.
  fetcher->RemoveObserver("Later");
  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"merged_cfg":{"Later":{"k":"3"}}}})");
  fetcher->Fetch();
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0", 3, kWait));
  EXPECT_EQ(fetcher->GetInt("Later", "k", 0), 3);
  EXPECT_EQ(later.Calls().size(), 1u);
}

// Settings sent as JSON strings stay the texts they are, also when they read as numbers, in
// the fetcher and in the store file a later reader loads.
TEST_F(FetchTest, StringSettingsThatLookLikeNumbersStayTexts) {
  const std::string path = MakeStore("texts");
  auto fetcher = MakeFetcher(path);
  DebugCapture capture;
  Peer()->SetAnswer(
      R"({"ret":0,"biz_data":{"merged_cfg":{"M":{"id":"12345678901234567890","ver":"1.10",)"
      R"("code":"007"}}}})");
  fetcher->Fetch();
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0", 1, kWait));
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"id", "12345678901234567890"}, {"ver", "1.10"}, {"code", "007"}};
  // The lookups wait for the lock that the answer's handling holds, so they come after it.
  for (const auto& setting : expected) {
    SCOPED_TRACE(setting.first);
    EXPECT_EQ(std::string(fetcher->GetString("M", setting.first, "").c_str()), setting.second);
  }
  VBase::BundleImpl reread(path.c_str());
  for (const auto& setting : expected) {
    SCOPED_TRACE(setting.first);
    EXPECT_EQ(std::string(reread.GetString("M", setting.first, "").c_str()), setting.second);
  }
}

struct UnusableCase {
  const char* name;
  const char* answer;
  const char* log;
};

// Service errors, bad JSON and members of the wrong type are logged and change nothing.
TEST_F(FetchTest, UnusableAnswersLeaveTheStoreAlone) {
  const UnusableCase cases[] = {
      {"service error", R"({"ret":7,"err":"x"})", "Configue error code 7, msg x"},
      {"not json", "not json", "parse json error"},
      {"array", "[1,2]", "parse json error"},
      {"truncated", R"({"ret":0,"biz_data":{"merged_cfg":{"M":{"k":1)", "parse json error"},
      {"ret text", R"({"ret":"zero"})", "parse json error"},
      {"rule id text", R"({"ret":0,"biz_data":{"rule_id":"five"}})", "parse json error"},
      {"err object", R"({"ret":0,"err":{},"biz_data":{}})", "parse json error"},
      {"biz_data text", R"({"ret":0,"biz_data":"x"})", "parse json error"},
      {"empty body", "!status 404 ", "jsonStr == NULL || len == 0"},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeStore("unusable", {{"Keep", "k", "v"}});
    auto fetcher = MakeFetcher(path);
    DebugCapture capture;
    Peer()->SetAnswer(c.answer);
    fetcher->Fetch();
    ASSERT_TRUE(capture.WaitFor("ParseJson error:-1", 1, kWait));
    EXPECT_EQ(capture.Count(c.log), 1u);
    EXPECT_EQ(std::string(fetcher->GetString("Keep", "k", "").c_str()), "v");
    // Finished, not stuck: the next fetch asks again.
    fetcher->Fetch();
    ASSERT_TRUE(capture.WaitFor("ParseJson error:-1", 2, kWait));
    EXPECT_EQ(capture.Count("RemoteConfig state == kRequesting"), 0u);
  }
}

// Any HTTP status with a usable body counts; comments are allowed; an answer without modules
// empties the store.
TEST_F(FetchTest, UsableAnswersOfEveryShape) {
  const std::string path = MakeStore("usable", {{"Keep", "k", "v"}});
  auto fetcher = MakeFetcher(path);
  DebugCapture capture;

  Peer()->SetAnswer(
      "!status 500 // a comment\n{\"ret\":0,\"biz_data\":{\"merged_cfg\":"
      "{\"M\":{\"k\":-7,\"max\":2147483647}}}}");
  fetcher->Fetch();
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0, httpStatus:500", 1, kWait));
  EXPECT_EQ(fetcher->GetInt("M", "k", 0), -7);
  EXPECT_EQ(fetcher->GetInt("M", "max", 0), 2147483647);
  EXPECT_EQ(std::string(fetcher->GetString("Keep", "k", "gone").c_str()), "gone");

  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"rule_id":0}})");
  fetcher->Fetch();
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0, httpStatus:200", 1, kWait));
  EXPECT_EQ(fetcher->GetInt("M", "k", 0), 0);
  EXPECT_EQ(capture.Count("ParseJson error"), 0u);
}

// A second fetch while a request is on its way only logs.
TEST_F(FetchTest, FetchWhileRequestingOnlyLogs) {
  auto fetcher = MakeFetcher(MakeStore("busy"));
  DebugCapture capture;
  Peer()->SetAnswer(R"(!delay 1500 {"ret":0,"biz_data":{"merged_cfg":{"M":{"k":1}}}})");
  fetcher->Fetch();
  std::string target;
  ASSERT_TRUE(Peer()->NextRequest(&target, kWait));
  fetcher->Fetch();
  EXPECT_EQ(capture.Count("RemoteConfig state == kRequesting"), 1u);
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0", 1, kWait));
  EXPECT_EQ(fetcher->GetInt("M", "k", 0), 1);
  EXPECT_FALSE(Peer()->NextRequest(&target, milliseconds(500)));
}

// The retry interval used by the tests below: long enough to tell a retry that waited from one
// that did not, short enough that the suite does not sit out the real 10 seconds.
constexpr milliseconds kTestRetryInterval(300);

// A fresh fetcher waits the real 10 seconds before a retry.
TEST_F(FetchTest, RetryIntervalDefaultsToTenSeconds) {
  auto fetcher = MakeFetcher(MakeStore("interval"));
  EXPECT_EQ(fetcher->RetryIntervalMs(), 10000u);
  fetcher->SetRetryIntervalMs(1234);
  EXPECT_EQ(fetcher->RetryIntervalMs(), 1234u);
}

// A failure in transport is tried three more times, one retry interval apart; then the fetcher
// waits for the network to come back.
TEST_F(FetchTest, TransportFailureRetriesThreeTimesThenWaitsForTheNetwork) {
  auto fetcher = MakeFetcher(MakeStore("retry"));
  fetcher->SetRetryIntervalMs(kTestRetryInterval.count());
  DebugCapture capture;
  Peer()->SetAnswer("!drop");
  fetcher->Fetch();
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::string target;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(Peer()->NextRequest(&target, kWait)) << "request " << i;
    arrivals.push_back(std::chrono::steady_clock::now());
  }
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // The arrival times are taken when this thread wakes, which may be late: a retry that did
    // not wait would come within a few milliseconds.
    EXPECT_GE(arrivals[i] - arrivals[i - 1], kTestRetryInterval * 7 / 10) << "gap " << i;
  }
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:1", 4, kWait));
  EXPECT_FALSE(Peer()->NextRequest(&target, kTestRetryInterval * 3));

  // Unreachable changes nothing; reachable again fetches anew.
  fetcher->OnNetworkStateChanged(0);
  EXPECT_FALSE(Peer()->NextRequest(&target, milliseconds(300)));
  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"merged_cfg":{"M":{"k":4}}}})");
  fetcher->OnNetworkStateChanged(1);
  ASSERT_TRUE(Peer()->NextRequest(&target, kWait));
  ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:0", 1, kWait));
  EXPECT_EQ(fetcher->GetInt("M", "k", 0), 4);
  // Once finished, a network change does not fetch.
  fetcher->OnNetworkStateChanged(1);
  EXPECT_FALSE(Peer()->NextRequest(&target, milliseconds(300)));
}

// With a retry count of 0 nothing is retried; a negative count is taken as 0 rather than
// retrying for ever.
TEST_F(FetchTest, RetryCountZeroOrNegativeDoesNotRetry) {
  for (const char* count : {"0", "-1"}) {
    SCOPED_TRACE(count);
    auto fetcher =
        MakeFetcher(MakeStore("noretry", {{"VornaCore", "RemoteConfigMaxRetryCount", count}}));
    fetcher->SetRetryIntervalMs(kTestRetryInterval.count());
    DebugCapture capture;
    Peer()->SetAnswer("!drop");
    fetcher->Fetch();
    std::string target;
    ASSERT_TRUE(Peer()->NextRequest(&target, kWait));
    ASSERT_TRUE(capture.WaitFor("OnDataTaskFinished error:1", 1, kWait));
    EXPECT_FALSE(Peer()->NextRequest(&target, kTestRetryInterval * 3));
  }
}

// With a gap of one second the refresh timer fetches again and again; destroying the fetcher
// stops it.
TEST_F(FetchTest, RefreshTimerFetchesEveryGap) {
  auto fetcher = MakeFetcher(MakeStore("refresh", {{"VornaCore", "RemoteConfigNextGap", "1"}}));
  // The answer replaces the store, gap included; the timer keeps the period Start read.
  Peer()->SetAnswer(R"({"ret":0,"biz_data":{"merged_cfg":{"M":{"k":1}}}})");
  EXPECT_NE(fetcher->Start(), 0u);
  std::string target;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Peer()->NextRequest(&target, kWait)) << i;
  fetcher.reset();
  Peer()->DrainRequests();
  EXPECT_FALSE(Peer()->NextRequest(&target, milliseconds(2500)));
}

// Destroying a fetcher whose request is on its way ends the request and frees everything.
TEST_F(FetchTest, DestroyWhileRequesting) {
  auto fetcher = MakeFetcher(MakeStore("destroy"));
  RecordingObserver observer;
  fetcher->AddObserver("M", &observer);
  Peer()->SetAnswer(R"(!delay 3000 {"ret":0,"biz_data":{"merged_cfg":{"M":{"k":1}}}})");
  fetcher->Fetch();
  std::string target;
  ASSERT_TRUE(Peer()->NextRequest(&target, kWait));
  fetcher.reset();
  EXPECT_TRUE(observer.Calls().empty());
}

}  // namespace
}  // namespace config_test
