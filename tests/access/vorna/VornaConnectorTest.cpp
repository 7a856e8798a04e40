// The engine connection without a peer: argument checks, the answers without an engine, and the
// hand-over of every engine callback to the owning thread, driven by calling the engine
// observer interface directly as the engine thread would.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VornaTestSupport.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/vorna/IVorna.h"

namespace vorna_test {
namespace {

// The tests that call Connect with this address give a DH prime the client refuses, so they end
// before anybody has to listen here. The text also appears in the log line that Disconnect writes.
constexpr char kUrl[] = "tcp://127.0.0.1:9";

// A configuration record of another type than the one the connection accepts.
struct OtherInitInfo : Vorna::ConnectorInitInfoBase {
  // Only the type of this record matters: Initialize turns it away for not being the expected
  // class, so it writes and reads nothing.
  VBase::VObject* Clone() const override { return new OtherInitInfo(*this); }
  void WriteTo(VBase::CVelmarBufferWriter&) const override {}
  void ReadFrom(VBase::CVelmarBufferReader&) override {}
};

using ConnectorTest = VornaTest;

// Null and a wrong record type share the code 4, and only the log line tells them apart.
TEST_F(ConnectorTest, InitializeRefusesNullAndOtherRecordTypesAndKeepsTheConfiguration) {
  Vorna::CVornaConnector connector("tcp://127.0.0.1:1", 4096);
  EXPECT_EQ(4, connector.Initialize(nullptr));
  EXPECT_EQ(1u, capture->Count("connector initInfo is null"));
  OtherInitInfo other;
  EXPECT_EQ(4, connector.Initialize(&other));
  EXPECT_EQ(1u, capture->Count("initInfo is not ConnectorInitInfo"));

  // A record without name service, then a refused one: the first still holds.
  Vorna::_tagConnectorInitInfo info = InitInfo(false);
  // Initialize succeeds here and is then refused for the other record. Because this configuration
  // turns the name service off while the default turns it on, a refusal that fell back to the
  // default would show in the name-service log lines checked at the end.
  EXPECT_EQ(0, connector.Initialize(&info));
  EXPECT_EQ(4, connector.Initialize(&other));
  RecordingObserver observer;
  connector.AddObserver(&observer);
  // The 0 only says that the attempt has begun. Its outcome arrives later through the queue of
  // this thread, so the test has to pump for it.
  EXPECT_EQ(0, connector.Connect(5));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") == 1; }));
  // The test asks only for a failure, not for a particular code.
  EXPECT_NE(0, observer.Of("OnConnectProc")[0].code);
  EXPECT_EQ(0u, capture->Count("connect norbin use DefaultNameService"));
  EXPECT_EQ(0u, capture->Count("no name service registered"));
}

TEST_F(ConnectorTest, WithoutAnEngineEveryOperationAnswersItsCode) {
  Vorna::CVornaConnector connector(kUrl, 64);
  const unsigned char bytes[4] = {1, 2, 3, 4};
  VBase::VString out;
  Vorna::ConnectedInfo info;
  // Values other than 0, so the zeros expected below prove that GetStopReason wrote all three.
  int result = -1, reason = -1, extra = -1;

  EXPECT_EQ(9, connector.GetConnectState());
  // Here the argument is checked first: null gives 4, although there is no engine either. Write
  // has the opposite order, and its missing connection hides a null pointer or a bad length.
  EXPECT_EQ(4, connector.GetConnectedInfo(nullptr));
  EXPECT_EQ(9, connector.GetConnectedInfo(&info));
  EXPECT_EQ(7, connector.Read(out));
  EXPECT_FALSE(connector.IsConnected());
  EXPECT_EQ(200, connector.Write(bytes, 4));
  EXPECT_EQ(200, connector.Write(bytes, 4, Vorna::ZoneRouteInfo()));
  // Not connected comes before every other check.
  EXPECT_EQ(200, connector.Write(nullptr, 0));
  // One byte more than the 64 given to the constructor. The array holds four bytes, so this call
  // depends on Write answering before it touches the data.
  EXPECT_EQ(200, connector.Write(bytes, 65));
  EXPECT_EQ(0, connector.GetStopReason(result, reason, extra));
  EXPECT_EQ(0, result);
  EXPECT_EQ(0, reason);
  EXPECT_EQ(0, extra);

  // Reconnect needs an engine left by an earlier Connect and does not create one itself, hence the
  // failure and its log line.
  EXPECT_EQ(1, connector.Reconnect(5));
  EXPECT_EQ(1u, capture->Count("reconnect fail wex is null"));
}

TEST_F(ConnectorTest, DisconnectTellsEveryObserverAtOnceEvenWithoutAnEngine) {
  Vorna::CVornaConnector connector(kUrl, 64);
  RecordingObserver first, second;
  connector.AddObserver(&first);
  connector.AddObserver(&second);
  // Having no engine to stop is not an error: the call returns 0, and each observer also gets the
  // code 0.
  EXPECT_EQ(0, connector.Disconnect());
  // No pump: the call was made on this thread, inside Disconnect.
  EXPECT_EQ(std::vector<int>{0}, first.Codes("OnDisconnectProc"));
  EXPECT_EQ(std::vector<int>{0}, second.Codes("OnDisconnectProc"));
  EXPECT_TRUE(first.AllOn(std::this_thread::get_id()));
  EXPECT_EQ(1u, capture->Count("disconnect notify observer[2]"));
  EXPECT_EQ(1u, capture->Count("disconnect norbin url:tcp://127.0.0.1:9"));
}

TEST_F(ConnectorTest, AnEngineThatFailsToInitialiseIsAnsweredBeforeConnectReturns) {
  Vorna::CVornaConnector connector(kUrl, 64);
  Vorna::_tagConnectorInitInfo info = InitInfo(false);
  // The text is not hexadecimal, so the engine's set-up fails inside Connect. That gives a fixed
  // outcome without any network traffic.
  info.DHInfo = "not-a-hex-prime";
  ASSERT_EQ(0, connector.Initialize(&info));
  RecordingObserver observer;
  connector.AddObserver(&observer);

  // The client refuses the prime (-39), which no public code stands for: 203.
  EXPECT_EQ(203, connector.Connect(5));
  // Nothing has been pumped, so this call was made from inside Connect. A caller therefore has to
  // expect its observer to run before Connect returns, with the same code that Connect then gives.
  EXPECT_EQ(std::vector<int>{203}, observer.Codes("OnConnectProc"));
  EXPECT_TRUE(observer.AllOn(std::this_thread::get_id()));
  EXPECT_EQ(1u, capture->Count("connect norbin initialize error[203]"));
  // The engine exists but never started; the attempt is over, so a new one may begin.
  EXPECT_EQ(200, connector.GetConnectState());
  // The second attempt runs the whole way again and reports again, which makes two calls in total.
  // The failed engine of the first attempt does not block it.
  EXPECT_EQ(203, connector.Connect(5));
  EXPECT_EQ(2u, observer.Count("OnConnectProc"));
}

TEST_F(ConnectorTest, TheLoginUsesTheSdkUsersOpenIdOrTheNoneAccount) {
  struct Case {
    const char* openId;
    const char* expected;
  };
  // An empty id stands for a user who is not signed in and is replaced by the fixed account. The
  // capture spans both rounds, but each log line contains its own id and is therefore still
  // counted once.
  for (const Case& c : {Case{"", "vorna-none-0000"}, Case{"player-7", "player-7"}}) {
    Vorna::UserInfo user;
    user.OpenId = c.openId;
    // The user belongs to the process-wide instance and not to the connection, so it has to be set
    // before Connect builds the login.
    Vorna::IVorna::GetInstance().SetUserInfo(user);
    Vorna::CVornaConnector connector(kUrl, 64);
    Vorna::_tagConnectorInitInfo info = InitInfo(false);
    info.DHInfo = "not-a-hex-prime";  // ends the attempt at once
    ASSERT_EQ(0, connector.Initialize(&info));
    RecordingObserver observer;
    connector.AddObserver(&observer);
    connector.Connect(5);
    ASSERT_EQ(1u, observer.Count("OnConnectProc"));
    const Vorna::ConnectedInfo seen = observer.Of("OnConnectProc")[0].info;
    EXPECT_EQ(std::string(c.expected), seen.AccountInfo.OpenId.c_str());
    EXPECT_EQ(0, seen.AccountInfo.Platform);
    // The account is given out in two ways, with the callback and on request. Both must agree, and
    // both are filled even though the attempt failed.
    Vorna::ConnectedInfo held;
    EXPECT_EQ(0, connector.GetConnectedInfo(&held));
    EXPECT_EQ(std::string(c.expected), held.AccountInfo.OpenId.c_str());
    EXPECT_EQ(1u, capture->Count(std::string("connect norbin platform[none] openid[") + c.expected +
                                 "]"));
  }
  // Puts an empty user back, as later tests in this process would otherwise log in as player-7.
  Vorna::IVorna::GetInstance().SetUserInfo(Vorna::UserInfo());
}

// One engine callback and what the owning thread's observers see of it.
struct CallbackCase {
  // Also the source of the test's name, so it must still be unique once everything but letters and
  // digits is removed.
  const char* label;
  // Called on a second thread with the connection under test; it should raise just one callback.
  std::function<void(Vorna::CVornaConnector&)> raise;
  std::vector<std::string> names;  // observer calls, in order
  std::vector<int> codes;          // their codes
  bool reported;                   // a "10070" statistics event
};

// Joins the common fixture with the table of cases, so each case gets its own fixture and its own
// log capture.
class CallbackTest : public VornaTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CallbackTest, IsHandedToTheOwningThread) {
  const CallbackCase& c = GetParam();
  Vorna::CVornaConnector connector(kUrl, 64);
  RecordingObserver observer;
  connector.AddObserver(&observer);
  // Remembers how many report lines exist already, so that only events caused by this callback are
  // counted.
  const size_t mark = ReportLines().size();

  // Raised on a thread of its own, as the engine does.
  std::thread engineThread([&] { c.raise(connector); });
  // Joining first means that the callback has completely finished. The empty list checked next is
  // then a firm result and not a matter of timing: the call was queued, not made on the engine's
  // thread.
  engineThread.join();
  EXPECT_TRUE(observer.Calls().empty()) << "nothing runs before the owner pumps";
  // Pumps for a while and not until a condition holds, because several cases expect no call at all
  // and there would be nothing to wait for.
  PumpAWhile();

  EXPECT_EQ(c.names, observer.Names());
  std::vector<int> codes;
  for (const Call& call : observer.Calls()) codes.push_back(call.code);
  EXPECT_EQ(c.codes, codes);
  EXPECT_TRUE(observer.AllOn(std::this_thread::get_id()));
  // The statistics are compared only where the fake reporter exists; the observer checks above
  // hold without it.
  if (FakeReportAvailable()) {
    EXPECT_EQ(c.reported ? 1u : 0u, ReportEvents("10070", mark).size());
  }
}

const char* const kConnect = "OnConnectProc";
const char* const kError = "OnConnectorErrorProc";

// The table shows how callbacks are sorted. The first argument of OnWexError chooses the
// operation: 0 ends the connect attempt through OnConnectProc, while 1 and 3 go to
// OnConnectorErrorProc. A failed send is passed on, but a successful one and a failed receive stay
// silent. Statistics events come from connecting, reconnecting and OnWexError, not from a full
// server or a queue position.
INSTANTIATE_TEST_SUITE_P(
    Engine, CallbackTest,
    ::testing::Values(
        CallbackCase{"connected",
                     [](Vorna::CVornaConnector& v) { v.OnWexConnected(); },
                     {kConnect},
                     {0},
                     true},
        CallbackCase{"reconnected",
                     [](Vorna::CVornaConnector& v) { v.OnWexReconnected(Vorna::Result(3)); },
                     {"OnReconnectProc"},
                     {3},
                     true},
        CallbackCase{
            "send failed",
            [](Vorna::CVornaConnector& v) { v.OnWexDataSent(4, Vorna::Result(207), "refused"); },
            {kError},
            {207},
            false},
        CallbackCase{"sent",
                     [](Vorna::CVornaConnector& v) { v.OnWexDataSent(4, Vorna::Result(0), ""); },
                     {},
                     {},
                     false},
        CallbackCase{"data",
                     [](Vorna::CVornaConnector& v) { v.OnWexDataRecved(Vorna::Result(0), ""); },
                     {"OnDataRecvedProc"},
                     {0},
                     false},
        CallbackCase{
            "data error",
            [](Vorna::CVornaConnector& v) { v.OnWexDataRecved(Vorna::Result(206), "bad"); },
            {},
            {},
            false},
        CallbackCase{"datagram",
                     [](Vorna::CVornaConnector& v) { v.OnWexUdpDataRecved(Vorna::Result(0), ""); },
                     {"OnUdpDataRecvedProc"},
                     {0},
                     false},
        CallbackCase{
            "datagram error",
            [](Vorna::CVornaConnector& v) { v.OnWexUdpDataRecved(Vorna::Result(1), "bad"); },
            {},
            {},
            false},
        CallbackCase{"datagram sent",
                     [](Vorna::CVornaConnector& v) { v.OnWexUdpDataSent(1, Vorna::Result(0), ""); },
                     {},
                     {},
                     false},
        CallbackCase{"server full",
                     [](Vorna::CVornaConnector& v) { v.OnWexServerFull(); },
                     {kConnect},
                     {210},
                     false},
        CallbackCase{
            "error before the session",
            [](Vorna::CVornaConnector& v) { v.OnWexError(0, Vorna::Result(3), "connect timeout"); },
            {kConnect},
            {3},
            true},
        CallbackCase{"error in the session",
                     [](Vorna::CVornaConnector& v) { v.OnWexError(1, Vorna::Result(2), ""); },
                     {kError},
                     {2},
                     true},
        CallbackCase{
            "peer stop in the session",
            [](Vorna::CVornaConnector& v) { v.OnWexError(3, Vorna::Result(205), "stopped"); },
            {kError},
            {205},
            true},
        CallbackCase{"queue position",
                     [](Vorna::CVornaConnector& v) {
                       // A place in the queue is reported through OnConnectProc with code 209,
                       // although the attempt is not over. The three numbers themselves are
                       // checked in a separate test.
                       v.OnWexWaiting(MarlQueueInfo{4, 20, 60});
                     },
                     {kConnect},
                     {209},
                     false},
        CallbackCase{"engine gone",
                     [](Vorna::CVornaConnector& v) { v.OnWexDestroy(nullptr); },
                     {},
                     {},
                     false}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) {
      // Test names may not contain spaces, so "send failed" becomes "sendfailed".
      std::string name;
      for (const char* p = info.param.label; *p != '\0'; ++p) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

TEST_F(ConnectorTest, AQueuePositionAndARouteChangeCarryTheirValues) {
  Vorna::CVornaConnector connector(kUrl, 64);
  RecordingObserver observer;
  connector.AddObserver(&observer);
  std::thread engineThread([&] {
    // Both callbacks come from one thread, so the test can also demand that they are delivered in
    // the order they were raised.
    connector.OnWexWaiting(MarlQueueInfo{4, 20, 60});
    // The high bit set: the whole 64-bit id must come through.
    connector.OnWexRouteChanged(0xF877665544332211ull);
  });
  engineThread.join();
  PumpAWhile();
  ASSERT_EQ((std::vector<std::string>{"OnConnectProc", "OnRouteChangedProc"}), observer.Names());
  const Call waiting = observer.Of("OnConnectProc")[0];
  EXPECT_EQ(209, waiting.code);
  EXPECT_EQ(4, waiting.info.WaitingInfo.Pos);
  EXPECT_EQ(20, waiting.info.WaitingInfo.QueueLen);
  EXPECT_EQ(60, waiting.info.WaitingInfo.EstimateTime);
  // If the id passed through a 32-bit value, only 0x44332211 would arrive.
  EXPECT_EQ(0xF877665544332211ull, observer.Of("OnRouteChangedProc")[0].serverId);
}

TEST_F(ConnectorTest, InManualUpdateCallsWaitForUpdateAndAtMostTwentyRunPerUpdate) {
  Vorna::CVornaConnector connector(kUrl, 64);
  // From here on callbacks go to a queue of the connection's own, which only Update empties.
  connector.EnableManualUpdate(true);
  RecordingObserver observer;
  connector.AddObserver(&observer);
  std::thread engineThread([&] {
    // Five more than one Update may run, so the first call has to leave a remainder: 20, then 5,
    // which makes 25.
    for (int i = 0; i < 25; ++i) connector.OnWexDataRecved(Vorna::Result(0), "");
  });
  engineThread.join();
  PumpAWhile();
  EXPECT_EQ(0u, observer.Count("OnDataRecvedProc")) << "the global pump must not run them";
  // Update runs the waiting calls directly on this thread, so the count can be checked without
  // pumping.
  connector.Update();
  EXPECT_EQ(20u, observer.Count("OnDataRecvedProc"));
  connector.Update();
  EXPECT_EQ(25u, observer.Count("OnDataRecvedProc"));

  // Switched off: the next call goes through the global queue again.
  connector.EnableManualUpdate(false);
  // Raised on the owning thread this time and still queued. Update must not find it, since it is
  // now in the global queue, and the pump then delivers it.
  connector.OnWexServerFull();
  connector.Update();
  EXPECT_EQ(0u, observer.Count("OnConnectProc"));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") == 1; }));
  EXPECT_TRUE(observer.AllOn(std::this_thread::get_id()));
}

TEST_F(ConnectorTest, AnObserverMayDestroyTheConnectionFromItsCallback) {
  // On the heap, so that the callback can delete it. The lambda captures the pointer by reference
  // and sets it to null, which later proves that the deletion took place.
  auto* connector = new Vorna::CVornaConnector(kUrl, 64);
  RecordingObserver first, second;
  first.onConnect = [&](int) {
    delete connector;
    connector = nullptr;
  };
  connector->AddObserver(&first);
  connector->AddObserver(&second);
  // Two answers waiting: the second must be dropped with the connection.
  connector->OnWexServerFull();
  // Queued while the connection still exists but due after it is gone. If it were delivered, a
  // code 3 would follow the 210 in the first observer's list.
  connector->OnWexError(0, Vorna::Result(3), "");
  PumpAWhile();
  EXPECT_EQ(nullptr, connector);
  EXPECT_EQ(std::vector<int>{210}, first.Codes("OnConnectProc"));
  // The second observer was registered for the same answer. Once the first has destroyed the
  // connection, the round of calls has to stop there and may not touch the connection's members
  // again.
  EXPECT_EQ(0u, second.Count("OnConnectProc"));
}

TEST_F(ConnectorTest, AnObserverMayAddAndRemoveObserversFromItsCallback) {
  Vorna::CVornaConnector connector(kUrl, 64);
  RecordingObserver first, second, late;
  // Changes the observer list in the middle of a round of calls, in both directions: one observer
  // that is still to be called is removed, and a new one is added.
  first.onConnect = [&](int) {
    connector.RemoveObserver(&second);
    connector.AddObserver(&late);
  };
  connector.AddObserver(&first);
  connector.AddObserver(&second);
  connector.OnWexServerFull();
  PumpAWhile();
  // The snapshot taken before the calls is what this answer goes to.
  EXPECT_EQ(1u, first.Count("OnConnectProc"));
  EXPECT_EQ(1u, second.Count("OnConnectProc"));
  EXPECT_EQ(0u, late.Count("OnConnectProc"));
  // The second answer takes a new snapshot, which holds the first and the late observer. The
  // removed one stays at 1, and the late one gets its first call.
  connector.OnWexServerFull();
  PumpAWhile();
  EXPECT_EQ(1u, second.Count("OnConnectProc"));
  EXPECT_EQ(1u, late.Count("OnConnectProc"));
}

}  // namespace
}  // namespace vorna_test
