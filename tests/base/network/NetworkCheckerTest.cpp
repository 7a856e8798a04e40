// The network checker's result path: texts handed in on any thread are parsed on the main
// thread into records that the callback sees; the parse tables and the refused texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NetworkTestSupport.h"
#include "base/ReleaseCallback.h"
#include "base/system/network/NetworkChecker.h"

namespace {

using network_test::DebugCapture;
using network_test::PumpMainThread;
using VBase::INetworkChecker;
using VBase::NSLookupResult;
using VBase::PingResult;
using VBase::TraceRouteMessage;
using VBase::TraceRouteResult;
using VBase::VNetworkChecker;

// What a callback saw, as plain values (the record lives only during the call).
struct Seen {
  // Counts callbacks rather than flagging them, so a result delivered twice fails the tests as
  // well.
  int calls = 0;
  int tag = 0;
  std::string host;
  std::vector<int> numbers;        // ping values / route Count, Ret / lookup Ret
  std::vector<std::string> texts;  // route "ip/delay" hops / lookup addresses
  // Thread the callback ran on; only OnPing fills it.
  std::thread::id thread;
};

// The callbacks are plain functions without a user argument, so they report through this global.
// It has no lock: the tests expect callbacks to run only inside PumpMainThread, on the thread that
// also reads it.
Seen g_seen;

void OnPing(PingResult* result) {
  ++g_seen.calls;
  g_seen.tag = result->Tag;
  g_seen.host = result->Host.c_str();
  g_seen.numbers.assign(result->Values, result->Values + PingResult::kValueCount);
  g_seen.thread = std::this_thread::get_id();
}

void OnRoute(TraceRouteResult* result) {
  ++g_seen.calls;
  g_seen.tag = result->Tag;
  g_seen.host = result->Host.c_str();
  // Count is the number of hops the text announced, while texts below holds the hops really
  // parsed; the two can differ, and the route table relies on seeing both.
  g_seen.numbers = {result->Count, result->Ret};
  g_seen.texts.clear();
  for (int i = 0; i < result->Messages.Count(); ++i) {
    // The list hands out its elements as a base type, so the cast is needed to reach Ip and Delay.
    const auto* hop = dynamic_cast<const TraceRouteMessage*>(result->Messages.ObjectAtIndex(i));
    g_seen.texts.push_back(std::string(hop->Ip.c_str()) + "/" + hop->Delay.c_str());
  }
}

void OnLookup(NSLookupResult* result) {
  ++g_seen.calls;
  g_seen.tag = result->Tag;
  g_seen.host = result->Host.c_str();
  g_seen.numbers = {result->Ret};
  g_seen.texts.clear();
  for (int i = 0; i < result->Ips.Count(); ++i)
    g_seen.texts.push_back(result->Ips.CStringAtIndex(i));
}

// Makes a malloc copy, with one byte more for the terminator, because the Notify methods take the
// text over. The tests never free it themselves, nor may they use it after the call.
char* HeapText(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

class NetworkCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen();
    PumpMainThread();
  }
};

TEST_F(NetworkCheckerTest, PingTextIsParsedOnTheMainThread) {
  // A second thread stands in for the platform's reporting thread. The join comes before g_seen is
  // read, so the check for zero calls does not race with it.
  std::thread platform([] {
    VNetworkChecker::GetInstance()->NotifyPingFinish("host", HeapText("1#host#1#2#3#4#5#6#7#extra"),
                                                     &OnPing);
  });
  platform.join();
  EXPECT_EQ(0, g_seen.calls);
  PumpMainThread();
  ASSERT_EQ(1, g_seen.calls);
  EXPECT_EQ(1, g_seen.tag);
  EXPECT_EQ("host", g_seen.host);
  // Fields three to nine are the values; the tenth, "extra", is ignored and does not cause a
  // refusal.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7}), g_seen.numbers);
  EXPECT_EQ(std::this_thread::get_id(), g_seen.thread);
}

// Eight fields are one short of Tag, Host and seven values, and the empty text is shorter still.
// Neither may reach the callback half filled.
TEST_F(NetworkCheckerTest, PingTextWithTooFewFieldsIsDropped) {
  VNetworkChecker::GetInstance()->NotifyPingFinish("host", HeapText("1#host#1#2#3#4#5#6"), &OnPing);
  VNetworkChecker::GetInstance()->NotifyPingFinish("host", HeapText(""), &OnPing);
  PumpMainThread();
  EXPECT_EQ(0, g_seen.calls);
}

// After Tag, Host and Count come ip and delay pairs, and the last field is Ret whatever Count
// says. Hops stop at Count or at the last whole pair, whichever comes first: Count 3 with two
// pairs gives two hops, Count 1 with two pairs gives one and still reads Ret 7 from the end. In
// "5#host#0" the same field serves as Count and Ret.
TEST_F(NetworkCheckerTest, RouteTraceTable) {
  const struct {
    const char* text;
    bool called;
    int count;
    int ret;
    std::vector<std::string> hops;
  } cases[] = {
      {"5#host#2#a#10#b#20#0", true, 2, 0, {"a/10", "b/20"}},
      {"5#host#3#a#10#b#20#0", true, 3, 0, {"a/10", "b/20"}},  // announces more than it has
      {"5#host#1#a#10#b#20#7", true, 1, 7, {"a/10"}},
      {"5#host#2#a#10#-3", true, 2, -3, {"a/10"}},
      {"5#host#2#a#10#b#-3", true, 2, -3, {"a/10"}},  // "b" alone: the last field is Ret
      {"5#host#0", true, 0, 0, {}},
      {"5#host#-4#a#1#9", true, -4, 9, {}},
      {"5#host", false, 0, 0, {}},
      {"5", false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty record; otherwise a row that delivers nothing would show the
    // values of the row before.
    g_seen = Seen();
    VNetworkChecker::GetInstance()->NotifyTraceRouteFinish("host", HeapText(c.text), &OnRoute);
    PumpMainThread();
    ASSERT_EQ(c.called ? 1 : 0, g_seen.calls) << c.text;
    if (!c.called) continue;
    EXPECT_EQ(5, g_seen.tag) << c.text;
    EXPECT_EQ("host", g_seen.host) << c.text;
    EXPECT_EQ((std::vector<int>{c.count, c.ret}), g_seen.numbers) << c.text;
    EXPECT_EQ(c.hops, g_seen.texts) << c.text;
  }
}

// Everything between Host and the last field is an address, with no count in front. Empty fields
// are kept, so "a##b" yields three addresses with an empty one in the middle. Two fields are
// enough for a delivery, one is not.
TEST_F(NetworkCheckerTest, NameLookupTable) {
  const struct {
    const char* text;
    bool called;
    std::string host;
    int ret;
    std::vector<std::string> ips;
  } cases[] = {
      {"5#host#ip1#ip2#0", true, "host", 0, {"ip1", "ip2"}},
      {"5#host#10.0.0.1#-2", true, "host", -2, {"10.0.0.1"}},
      {"5#host#0", true, "host", 0, {}},
      {"5#host#a##b#1", true, "host", 1, {"a", "", "b"}},
      {"5#7", true, "7", 7, {}},  // Host and Ret share the last field
      {"5", false, "", 0, {}},
  };
  for (const auto& c : cases) {
    g_seen = Seen();
    VNetworkChecker::GetInstance()->NotifyNSLookupFinish("host", HeapText(c.text), &OnLookup);
    PumpMainThread();
    ASSERT_EQ(c.called ? 1 : 0, g_seen.calls) << c.text;
    if (!c.called) continue;
    EXPECT_EQ(5, g_seen.tag) << c.text;
    EXPECT_EQ(c.host, g_seen.host) << c.text;
    EXPECT_EQ((std::vector<int>{c.ret}), g_seen.numbers) << c.text;
    EXPECT_EQ(c.ips, g_seen.texts) << c.text;
  }
}

TEST_F(NetworkCheckerTest, NullCallbacksAreLoggedAndNothingIsPosted) {
  DebugCapture capture;
  VNetworkChecker* checker = VNetworkChecker::GetInstance();
  checker->NotifyPingFinish("host", HeapText("1#host#1#2#3#4#5#6#7"), nullptr);
  checker->NotifyTraceRouteFinish("host", HeapText("5#host#0"), nullptr);
  checker->NotifyNSLookupFinish("host", HeapText("5#host#0"), nullptr);
  EXPECT_TRUE(capture.Contains("pingCallback is null"));
  EXPECT_TRUE(capture.Contains("traceRouteCallback is null"));
  EXPECT_TRUE(capture.Contains("nsLookupCallback is null"));
  // The log lines alone do not prove that nothing was queued; running the main-thread queue does.
  PumpMainThread();
  EXPECT_EQ(0, g_seen.calls);
  // A null text with a callback posts nothing that could call it.
  checker->NotifyPingFinish("host", nullptr, &OnPing);
  PumpMainThread();
  EXPECT_EQ(0, g_seen.calls);
}

TEST_F(NetworkCheckerTest, ProbesOfThisPlatformDeliverNothing) {
  INetworkChecker* checker = INetworkChecker::GetInstance();
  // The interface and the concrete class must share one instance. The cast brings both pointers to
  // the same type for the comparison.
  EXPECT_EQ(static_cast<INetworkChecker*>(VNetworkChecker::GetInstance()), checker);
  checker->Ping("127.0.0.1", 4, &OnPing);
  checker->TraceRoute("127.0.0.1", 30, &OnRoute);
  checker->NSLookup("localhost", 0, &OnLookup);
  // Without this pump a probe that had queued a result would go unnoticed.
  PumpMainThread();
  EXPECT_EQ(0, g_seen.calls);
}

}  // namespace

namespace {

// The unnamed namespace reopened here is the same one as above, so the fixture, g_seen and
// HeapText are in reach.
TEST_F(NetworkCheckerTest, ReleasedCheckerFreesTextsItNeverParsed) {
  // No pump may come between this call and the release, or the text would be parsed and the case
  // of a waiting text would be lost.
  VNetworkChecker::GetInstance()->NotifyPingFinish("host", HeapText("1#host#1#2#3#4#5#6#7"),
                                                   &OnPing);
  // The base library's release deletes the checker (and the other registered singletons);
  // the waiting text is freed with it (the leak checker of the sanitizer build watches).
  VBase::RunReleaseCallbacks();
  // Runs whatever the main-thread queue still holds now that the checker is gone; the callback
  // must stay silent.
  PumpMainThread();
  EXPECT_EQ(0, g_seen.calls);
}

}  // namespace
