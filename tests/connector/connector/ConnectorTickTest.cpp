// The connector's tick over a scripted transport: actions, timers, events, states, session
// stops, reconnection, rotation and the retry limit. Time moves only through the clock seam.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/info/System.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "connector/dns/DNSResolver.h"
#include "connector/records/ConnectorRecords.h"
#include "marl/common/MarlCommon.h"

namespace connector_test {
namespace {

using Vorna::Conn::InitializeInfo;
using Names = std::vector<std::string>;

// Literal addresses need no DNS, so tests with these URLs work without a replaced resolver.
constexpr const char* kUrlA = "tcp://10.0.0.1:8000";
constexpr const char* kUrlB = "tcp://10.0.0.2:8000";

// The seams belong to the fixture and the connectors are locals of the test bodies, so a connector
// is released while the fake clock and network are still installed.
class TickTest : public ::testing::Test {
 protected:
  FakeClock clock;
  NetworkSeam network;
};

// Connects c and completes it with a writable event; clears the observer's record.
void ConnectAndComplete(ScriptedConnector& c, const char* url = kUrlA) {
  // A failing ASSERT leaves this helper only; the calling test goes on and fails at its own
  // checks.
  ASSERT_TRUE(c.connector->Connect(0, url, false));
  // Queued before the first tick, so that a single Update both starts the connect and completes
  // it.
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  ASSERT_EQ(c.observer.Calls()[0].code, 0);
  ASSERT_TRUE(c.connector->IsConnected());
  c.observer.Clear();
}

// Follows a connect over two ticks. The first initializes, stops, starts and polls without an
// event, so the connect stays pending and the observer hears nothing; the second meets the
// writable event and completes it.
TEST_F(TickTest, ConnectRunsInitThenStartAndCompletesOnFirstWritableEvent) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
  EXPECT_TRUE(c.connector->Update());
  EXPECT_EQ(c.transport->CallsSince(0),
            (Names{"Initialize", "Stop", "Start tcp://10.0.0.1:8000", "Update"}));
  EXPECT_TRUE(c.observer.Names().empty());
  EXPECT_FALSE(c.connector->IsConnected());
  // Without SetAuthInfo and channel 0: app id "00000", the device id as open id.
  EXPECT_EQ(c.transport->lastAppId, "00000");
  // The expected open id follows the device: its id where there is one, a fixed text where the
  // call gives null.
  const char* udid = VBase::CSystem::GetUdid();
  EXPECT_EQ(c.transport->lastOpenId, udid != nullptr ? udid : "vorna-none-0000");

  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 0);
  EXPECT_EQ(c.observer.Calls()[0].reason, "Connected");
  EXPECT_EQ(c.observer.Calls()[0].thread, std::this_thread::get_id());
  EXPECT_TRUE(c.connector->IsConnected());
  EXPECT_EQ(std::string(c.connector->GetRemoteIP().c_str()), "127.0.0.9");
}

TEST_F(TickTest, RequestsRefusedBeforeAnyTick) {
  {  // Connect before Initialize: false, no callback.
    // Built by hand because ScriptedConnector would already have called Initialize.
    ScriptedTransport* t = new ScriptedTransport();
    Vorna::Conn::Connector* raw = new Vorna::Conn::Connector(
        0, true, false, 0, 1, std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(t));
    RecordingObserver obs;
    raw->SetObserver(&obs);
    EXPECT_FALSE(raw->Connect(0, kUrlA, false));
    // The tick shows that the refused request left no action behind.
    raw->Update();
    EXPECT_TRUE(obs.Names().empty());
    raw->Release();
  }
  {  // A non-zero channel needs SetAuthInfo first.
    ScriptedConnector c(false);
    EXPECT_FALSE(c.connector->Connect(3, kUrlA, false));
    c.connector->Update();
    EXPECT_EQ(c.transport->Count("Start"), 0u);
    EXPECT_TRUE(c.observer.Names().empty());
  }
  {  // An empty URL and an empty list.
    ScriptedConnector c(false);
    EXPECT_FALSE(c.connector->Connect(0, "", false));
    // The cast selects the overload that takes a string.
    EXPECT_FALSE(c.connector->Connect(0, static_cast<const char*>(nullptr), false));
    VBase::VArray empty;
    EXPECT_FALSE(c.connector->Connect(0, empty, false));
  }
}

// Unlike the refusals above, this one also answers through the observer: Connect returns false and
// OnConnected carries code 2. Auto-reconnect is on, yet no start follows.
TEST_F(TickTest, ConnectWithoutNetworkReportsCodeTwoAtOnceAndStaysStopped) {
  ScriptedConnector c(true);
  network.Set(0);
  EXPECT_FALSE(c.connector->Connect(0, kUrlA, false));
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 2);
  EXPECT_EQ(c.observer.Calls()[0].reason, "there's not network, please try again later");
  EXPECT_EQ(c.transport->Count("Start"), 0u);
}

TEST_F(TickTest, AuthInfoReachesTransportAtConnect) {
  ScriptedConnector c(false);
  c.connector->SetAuthInfo(4096, "app-7", 3, "open-9", "tok-secret", 99, "ext");
  // Channel 3, refused above without SetAuthInfo, is accepted now that it has been given.
  ASSERT_TRUE(c.connector->Connect(3, kUrlA, false));
  c.connector->Update();
  EXPECT_EQ(c.transport->lastAppId, "app-7");
  EXPECT_EQ(c.transport->lastOpenId, "open-9");
  EXPECT_EQ(c.transport->lastToken, "tok-secret");
}

TEST_F(TickTest, FirstUrlFailingToStartMovesToSecondInSameTick) {
  ScriptedConnector c(false);
  // One code for each start: the first URL fails with -9, the second starts.
  c.transport->starts = {-9, 0};
  VBase::VArray urls;
  urls.Add(kUrlA);
  urls.Add(kUrlB);
  ASSERT_TRUE(c.connector->Connect(0, urls, false));
  c.connector->Update();
  EXPECT_EQ(c.transport->Count("Start"), 2u);
  // The tick ends with a poll of the started session, so the second start is the last call but
  // one.
  EXPECT_EQ(c.transport->calls[c.transport->calls.size() - 2], "Start tcp://10.0.0.2:8000");
  // The failure on the first URL is not reported while another URL is left to try.
  EXPECT_TRUE(c.observer.Names().empty());
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  EXPECT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(std::string(c.connector->GetUrl().c_str()), kUrlB);
}

// With auto-reconnect on, a first Connect still ends once both URLs have failed to start. The
// observer gets one answer built from the second failure: -6 becomes code 201, with -6 itself in
// ext.
TEST_F(TickTest, EveryUrlFailingReportsTheLastResult) {
  ScriptedConnector c(true);
  c.transport->starts = {-9, -6};
  VBase::VArray urls;
  urls.Add(kUrlA);
  urls.Add(kUrlB);
  ASSERT_TRUE(c.connector->Connect(0, urls, false));
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 201);  // -6
  EXPECT_EQ(c.observer.Calls()[0].ext, -6);
  // Stopped: further ticks do nothing.
  size_t mark = c.transport->calls.size();
  c.connector->Update();
  EXPECT_TRUE(c.transport->CallsSince(mark).empty());
}

// The default time-out is 10 seconds and the limit itself counts: nothing happens at 9, and the
// tick at 10 ends the connect with code 3. Update then returns false, as nothing is left to run.
TEST_F(TickTest, ConnectTimerFiresAfterTimeoutSeconds) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
  c.connector->Update();
  clock.Advance(9);
  c.connector->Update();
  EXPECT_TRUE(c.observer.Names().empty());
  clock.Advance(1);
  EXPECT_FALSE(c.connector->Update());
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 3);
  EXPECT_EQ(c.observer.Calls()[0].reason, "Connect Timeout");
}

TEST_F(TickTest, ConnectTimeoutWithAutoReconnectTriesTheNextUrl) {
  InitializeInfo info;
  info.Timeout = 4;
  ScriptedConnector c(true, info);
  VBase::VArray urls;
  urls.Add(kUrlA);
  urls.Add(kUrlB);
  ASSERT_TRUE(c.connector->Connect(0, urls, false));
  c.connector->Update();
  // Exactly the configured 4 seconds, which is enough for the timer to fire.
  clock.Advance(4);
  c.connector->Update();
  // A retry: state 1 "try reconnecting" and a start on the second URL.
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:1"});
  EXPECT_EQ(c.observer.Calls()[0].reason, "try reconnecting");
  // The start is the last call, so the tick that retries does not poll the new session; the next
  // one does.
  EXPECT_EQ(c.transport->calls.back(), "Start tcp://10.0.0.2:8000");
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  // The host's Connect is still being answered: the success is OnConnected.
  ASSERT_EQ(c.observer.Names(), (Names{"OnStateChanged:1", "OnConnected"}));
  EXPECT_EQ(c.observer.Calls()[1].code, 0);
  EXPECT_TRUE(c.connector->IsConnected());
}

// A time-out while reconnecting is reported as state 2 with code 3, where a pending Connect would
// get OnConnected. The failure with -23 starts the retry in the same tick, and the 10 seconds
// count from there.
TEST_F(TickTest, ReconnectTimeoutReportsStateTwoAndStillPollsOnce) {
  ScriptedConnector c(true);
  ConnectAndComplete(c);
  c.transport->updates.push_back({-23, 0});  // not an immediate-restart code: retry
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:1"});
  clock.Advance(10);
  size_t mark = c.transport->calls.size();
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), (Names{"OnStateChanged:1", "OnStateChanged:2"}));
  EXPECT_EQ(c.observer.Calls()[1].code, 3);
  EXPECT_EQ(c.observer.Calls()[1].reason, "Reconnect Timeout");
  // The tick that reports the time-out goes on to its poll, and no new start follows it.
  EXPECT_EQ(c.transport->CallsSince(mark), Names{"Update"});
}

// Takes a relay connect through a time-out and then a success on the same connector. The dropped
// session is needed first, since a relay connect is refused on an idle or connected one.
TEST_F(TickTest, RelayTimerAndRelaySuccess) {
  ScriptedConnector c(false);
  ConnectAndComplete(c);
  // Drop the session (no auto-reconnect): state 4.
  c.transport->updates.push_back({-10, 0});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
  c.observer.Clear();
  ASSERT_TRUE(c.connector->RelayConnect());
  EXPECT_FALSE(c.connector->RelayConnect());  // already relay-connecting
  c.connector->Update();
  // The relay resumes the earlier URL instead of starting it; the call after it is the poll of the
  // same tick.
  EXPECT_EQ(c.transport->calls[c.transport->calls.size() - 2], "Resume tcp://10.0.0.1:8000");
  clock.Advance(10);
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnRelayConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 3);
  EXPECT_EQ(c.observer.Calls()[0].reason, "Relayconnect Timeout");
  c.observer.Clear();

  // The time-out ended the first attempt, so a new one is accepted.
  ASSERT_TRUE(c.connector->RelayConnect());
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  // One tick both resumes and meets the writable event.
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnRelayConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 0);
  EXPECT_EQ(c.observer.Calls()[0].reason, "RelayConnected");
  EXPECT_TRUE(c.connector->IsConnected());
}

TEST_F(TickTest, RelayConnectRefusedWhenIdleOrConnected) {
  ScriptedConnector c(false);
  EXPECT_FALSE(c.connector->RelayConnect());  // idle
  ConnectAndComplete(c);
  EXPECT_FALSE(c.connector->RelayConnect());  // connected
}

// Three queue events give two reports. The second event repeats {5, 40, 30} and stays silent; {4,
// 40, 25} differs and is reported. The three values arrive in ext, ext2 and ext3.
TEST_F(TickTest, QueueInformationReportedOnlyWhenItChanges) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
  c.connector->Update();
  c.transport->hasQueueInfo = true;
  c.transport->queueInfo = {5, 40, 30};
  c.transport->updates = {{0, kMarlEventQueued}, {0, kMarlEventQueued}};
  c.connector->Update();
  c.connector->Update();
  c.transport->queueInfo = {4, 40, 25};
  c.transport->updates.push_back({0, kMarlEventQueued});
  c.connector->Update();
  auto calls = c.observer.Calls();
  ASSERT_EQ(c.observer.Names(), (Names{"OnStateChanged:3", "OnStateChanged:3"}));
  EXPECT_EQ(calls[0].code, 209);
  EXPECT_EQ(calls[0].reason, "Stay in queue");
  EXPECT_EQ(calls[0].ext, 5);
  EXPECT_EQ(calls[0].ext2, 40);
  EXPECT_EQ(calls[0].ext3, 30);
  EXPECT_EQ(calls[1].ext, 4);
}

// Both requests wait for the same tick and run in the order they were made, so the transport is
// started and then stopped. The host gets the answer to Disconnect alone.
TEST_F(TickTest, DisconnectQueuedAfterConnectStopsAndNeverReportsTheConnect) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
  c.connector->Disconnect();
  c.connector->Update();
  auto calls = c.transport->CallsSince(0);
  // Initialize and the Stop before the start come first, which puts the start at index 2 and the
  // disconnect's Stop at 3.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[2], "Start tcp://10.0.0.1:8000");
  EXPECT_EQ(calls[3], "Stop");
  ASSERT_EQ(c.observer.Names(), Names{"OnDisconnect"});
  EXPECT_EQ(c.observer.Calls()[0].code, 0);
  EXPECT_EQ(c.observer.Calls()[0].reason, "Disconnect Successfully");
  // A writable event after the stop must not bring back the cancelled connect.
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  EXPECT_EQ(c.observer.Names(), Names{"OnDisconnect"});
}

// A stopped connector leaves a queued Disconnect where it is, so the first tick reports nothing.
// The next Connect sets the connector going, and both actions then run in one tick.
TEST_F(TickTest, DisconnectOnStoppedConnectorWaitsForTheNextConnect) {
  ScriptedConnector c(false);
  c.connector->Disconnect();
  c.connector->Update();
  EXPECT_TRUE(c.observer.Names().empty());
  ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
  c.connector->Update();
  // The Disconnect action runs first, then the connect.
  EXPECT_EQ(c.observer.Names(), Names{"OnDisconnect"});
  // Ending on a poll shows that the earlier Disconnect did not stop the session started after it.
  EXPECT_EQ(c.transport->calls.back(), "Update");
  EXPECT_EQ(c.transport->Count("Start"), 1u);
}

TEST_F(TickTest, SessionStopWhileConnectingWithAuthFailure) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
  c.connector->Update();
  // With this flag set, the stop of a connecting session is reported as 212, an authorization
  // failure; the flag is clear in the next test, where the stop gives 205.
  c.transport->authFailed = true;
  c.transport->stopReason = 8;
  c.transport->updates.push_back({0, kMarlEventPeerStopped});
  EXPECT_FALSE(c.connector->Update());
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 212);
  EXPECT_EQ(c.observer.Calls()[0].reason, "Auth failed, Token is invalid or expired");
}

// Auto-reconnect does not act on a session that the peer stopped: the observer gets state 4 and no
// retry follows. ext and ext2 carry the stop reason and its extra code.
TEST_F(TickTest, SessionStopWhileConnectedReportsTheReasonName) {
  ScriptedConnector c(true);
  ConnectAndComplete(c);
  c.transport->stopReason = 7;
  c.transport->stopExCode = 42;
  c.transport->updates.push_back({0, kMarlEventPeerStopped});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
  auto call = c.observer.Calls()[0];
  EXPECT_EQ(call.code, 205);
  EXPECT_EQ(call.ext, 7);
  EXPECT_EQ(call.ext2, 42);
  EXPECT_EQ(call.reason, "Game server close the connection");
  EXPECT_FALSE(c.connector->IsConnected());
}

// The same event is answered in two ways. While the Connect is pending it is that Connect's
// result; on an established session it is state 4. The code is 210 in both.
TEST_F(TickTest, ServerFullWhileConnectingAndWhileConnected) {
  {
    ScriptedConnector c(false);
    ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
    c.connector->Update();
    c.transport->updates.push_back({0, kMarlEventServerFull});
    c.connector->Update();
    ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
    EXPECT_EQ(c.observer.Calls()[0].code, 210);
    EXPECT_EQ(c.observer.Calls()[0].reason, "Server is full");
  }
  {
    ScriptedConnector c(false);
    ConnectAndComplete(c);
    c.transport->updates.push_back({0, kMarlEventServerFull});
    c.connector->Update();
    ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
    EXPECT_EQ(c.observer.Calls()[0].code, 210);
  }
}

TEST_F(TickTest, RouteChangeCarriesServerIdAndGetConnectedInfoReadsTheCachedOne) {
  ScriptedConnector c(false);
  c.transport->serverId = 11;
  ConnectAndComplete(c);
  // The id changes together with the route event, so 77 in the callback shows that the connector
  // asked again after completing with 11.
  c.transport->serverId = 77;
  c.transport->updates.push_back({0, kMarlEventRouteChanged});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnRouteChanged"});
  EXPECT_EQ(c.observer.Calls()[0].value64, 77u);
  EXPECT_EQ(c.observer.Calls()[0].code, 0);
  // Counted before the host's question and compared afterwards, to show that GetConnectedInfo
  // answers from what the connector already holds. Count sees the "GetServerID" lines that
  // CallsSince leaves out.
  const size_t asked = c.transport->Count("GetServerID");
  Vorna::Conn::ConnectedInfo info;
  ASSERT_TRUE(c.connector->GetConnectedInfo(&info));
  EXPECT_EQ(info.serverId, 77u);
  EXPECT_EQ(std::string(info.serverAddress.c_str()), "127.0.0.9");
  // The host's call never reaches into the transport.
  EXPECT_EQ(c.transport->Count("GetServerID"), asked);
  EXPECT_FALSE(c.connector->GetConnectedInfo(nullptr));
}

TEST_F(TickTest, TransportErrorWithoutAutoReconnectEndsTheSession) {
  struct Case {
    int ret;
    int code;
    const char* reason;
  };
  // The first three results have a text of their own; -13 takes the transport's error string,
  // which is why the scripted wording shows up in its reason.
  const Case cases[] = {
      {-10, 204, "Closed by Connection, please check your network is ok"},
      {-9, 2, "Connect failed, please check your network is ok"},
      {-6, 201, "Network exception, please check your network is ok"},
      {-13, 203, "scripted error -13"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ret);
    // A new connector for each case, because the failure ends the session.
    ScriptedConnector c(false);
    ConnectAndComplete(c);
    c.transport->updates.push_back({k.ret, 0});
    EXPECT_FALSE(c.connector->Update());
    ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
    EXPECT_EQ(c.observer.Calls()[0].code, k.code);
    EXPECT_EQ(c.observer.Calls()[0].ext, k.ret);
    EXPECT_EQ(c.observer.Calls()[0].reason, k.reason);
  }
}

// A dropped session is restarted at once up to three times; the fourth failure goes to the slower
// path that makes a new connect. The first part checks the time-out after one, two and three
// restarts, the second part the change of path.
TEST_F(TickTest, ImmediateRestartsThenRetry) {
  InitializeInfo info;
  info.Timeout = 5;
  // Each restart arms the reconnect time-out afresh: a restarted handshake that never completes
  // ends with state 2 once Timeout seconds have passed since the last restart.
  for (int restarts = 1; restarts <= 3; ++restarts) {
    SCOPED_TRACE(restarts);
    ScriptedConnector c(true, info);
    ConnectAndComplete(c);
    for (int i = 0; i < restarts; ++i) {
      // Each step stays under the 5 second time-out. With three restarts they fall at 4, 8 and 12
      // seconds, so the tick at 16 is quiet and the one at 17 times out; a timer left from the
      // first restart would have ended it at 9.
      clock.Advance(4);
      c.transport->updates.push_back({-10, 0});
      EXPECT_TRUE(c.connector->Update());
    }
    clock.Advance(4);
    EXPECT_TRUE(c.connector->Update());
    // One report of state 1, however many restarts there were.
    ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:1"});
    clock.Advance(1);
    c.connector->Update();
    ASSERT_EQ(c.observer.Names(), (Names{"OnStateChanged:1", "OnStateChanged:2"}));
    EXPECT_EQ(c.observer.Calls()[1].code, 3);
    EXPECT_EQ(c.observer.Calls()[1].reason, "Reconnect Timeout");
  }

  ScriptedConnector c(true, info);
  ConnectAndComplete(c);
  for (int i = 0; i < 3; ++i) {
    c.transport->updates.push_back({-10, 0});
    EXPECT_TRUE(c.connector->Update());
    clock.Advance(4);
  }
  // The first restart enters the reconnecting state; the next two stay in it.
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:1"});
  EXPECT_EQ(c.observer.Calls()[0].reason, "try reconnecting immediately");
  // The first connect and the three restarts.
  EXPECT_EQ(c.transport->Count("Start"), 4u);
  // The fourth failure goes through retry: a new connect (Stop, then Start).
  c.transport->updates.push_back({-10, 0});
  // Taken after the event is queued and before the tick, so the list below holds the calls of this
  // tick alone.
  size_t mark = c.transport->calls.size();
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), (Names{"OnStateChanged:1", "OnStateChanged:1"}));
  EXPECT_EQ(c.observer.Calls()[1].reason, "try reconnecting");
  EXPECT_EQ(c.transport->CallsSince(mark), (Names{"Update", "Stop", "Start tcp://10.0.0.1:8000"}));
}

// Timeline with a time-out of 5: the session drops at 3 seconds and is restarted, the tick at 7
// must stay quiet, and the tick at 503, 500 seconds after the restart, must end the attempt.
TEST_F(TickTest, RestartedHandshakeThatNeverCompletesIsEndedByTheTimeOut) {
  InitializeInfo info;
  info.Timeout = 5;
  // A restart during the game's first Connect answers that Connect when it times out; one of
  // an established session ends the reconnecting state. Nothing ends before Timeout seconds.
  struct Case {
    bool established;
    Names names;
    const char* reason;
  };
  const Case cases[] = {
      {false, Names{"OnConnected"}, "Connect Timeout"},
      {true, Names{"OnStateChanged:1", "OnStateChanged:2"}, "Reconnect Timeout"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.established);
    ScriptedConnector c(true, info);
    if (k.established) {
      ConnectAndComplete(c);
    } else {
      ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
      c.connector->Update();
    }
    clock.Advance(3);
    c.transport->updates.push_back({-10, 0});
    ASSERT_TRUE(c.connector->Update());
    // The restart happened in the tick that met the failure.
    ASSERT_EQ(c.transport->calls.back(), "Start tcp://10.0.0.1:8000");
    clock.Advance(4);
    EXPECT_TRUE(c.connector->Update());
    // The expected names without the last one: nothing yet for a first Connect, state 1 for an
    // established session.
    EXPECT_EQ(c.observer.Names(), Names(k.names.begin(), k.names.end() - 1));
    // Far beyond the limit, to show that the end is reported once, not once for each period that
    // has passed.
    clock.Advance(496);
    c.connector->Update();
    ASSERT_EQ(c.observer.Names(), k.names);
    EXPECT_EQ(c.observer.Calls().back().code, 3);
    EXPECT_EQ(c.observer.Calls().back().reason, k.reason);
    EXPECT_FALSE(c.connector->IsConnected());
    // Ended: the connector polls the transport no more until the game acts.
    const size_t mark = c.transport->calls.size();
    c.connector->Update();
    EXPECT_TRUE(c.transport->CallsSince(mark).empty());
  }
}

// Threads that race one tick of a connector: a writer that writes until the connector reports
// itself connected, and readers that keep the connector's state busy on other cores (the tick's
// changes of it then take longer, which is when a host call can meet them half done). They spin
// for the whole loop, so that a round never waits for a thread to be scheduled.
class ConnectRace {
 public:
  // The threads start in the constructor's body, when the members they use have been initialized.
  // They call the connector through a plain pointer, so it must live longer than this object.
  ConnectRace(Vorna::Conn::Connector* connector, int readers) : m_connector(connector) {
    for (int i = 0; i < readers; ++i) {
      m_threads.emplace_back([this] {
        while (m_phase != kQuit) (void)m_connector->IsConnected();
      });
    }
    m_threads.emplace_back([this] { Write(); });
  }
  ~ConnectRace() {
    // The loops end on this value alone, so it has to be set before the joins.
    m_phase = kQuit;
    for (std::thread& t : m_threads) t.join();
  }

  // Runs tick while the writer races it; returns what its Writes accepted, in order.
  std::vector<std::string> Run(int round, const std::function<void()>& tick) {
    // Each round needs a number different from the one before and from -1. The writer skips a
    // number it has already served, and m_done would match at once, so Run would return without a
    // race.
    m_round = round;
    m_phase = kRace;
    // The tick runs on the calling thread; the other threads make host calls only.
    tick();
    // m_accepted belongs to the writer until it stores the round number in m_done; reading that
    // value here is what makes the list complete and visible to this thread.
    while (m_done != round) {
    }
    m_phase = kIdle;
    // Moving the list out leaves it empty for the next round.
    return std::move(m_accepted);
  }

 private:
  static constexpr int kIdle = 0, kRace = 1, kQuit = 2;
  // Ends a round even when the connector never reports itself connected, so Run does not wait for
  // ever after a failed connect.
  static constexpr int kMaxWrites = 64;
  // State reads made between two writes, which spread the writes over the length of the tick.
  static constexpr int kSpinBetweenWrites = 8;

  // The writer's loop: it waits for a round it has not served, writes until the connection is up
  // or the limit is reached, then hands its list over through m_done.
  void Write() {
    int seen = -1;
    for (;;) {
      const int phase = m_phase;
      if (phase == kQuit) return;
      // The phase stays at kRace until Run has noticed the end, so without the second test the
      // writer could serve the same round again and change a list that Run is reading.
      if (phase != kRace || m_round == seen) continue;
      seen = m_round;
      for (int i = 0; i < kMaxWrites && !m_connector->IsConnected(); ++i) {
        // Round and index make each text unique, such as "12/3", so a lost, repeated or misplaced
        // message shows up in the comparison.
        const std::string p = std::to_string(seen) + "/" + std::to_string(i);
        // A refused write carries no promise of delivery and is not recorded.
        if (m_connector->Write(p.data(), static_cast<int>(p.size()), nullptr)) {
          m_accepted.push_back(p);
        }
        for (int k = 0; k < kSpinBetweenWrites; ++k) (void)m_connector->IsConnected();
      }
      // Stored last, after the final change to the list.
      m_done = seen;
    }
  }

  Vorna::Conn::Connector* const m_connector;
  std::atomic<int> m_phase{kIdle};
  std::atomic<int> m_round{-1};
  std::atomic<int> m_done{-1};
  std::vector<std::string> m_accepted;  // the writer's during a round, the caller's after it
  std::vector<std::thread> m_threads;
};

// Each round stops just short of completion, then lets the completing tick race a writer. A write
// that arrives while the state is half changed could look like one on a dropped session and ask
// for a reconnect. A round passes when no further start happens, the observer gets the single
// expected callback and each accepted message goes out.
TEST_F(TickTest, WriteRacingTheEndOfAConnectNeitherDropsTheSessionNorLosesTheMessage) {
  // Thousands of connects and reconnects, each completed while another thread writes; the
  // per-call log lines stay out of the way.
  VBase::SetLogLevel(VBase::kLogWarning);
  // A destructor puts the level back on each way out, including the return inside a failing
  // ASSERT.
  struct RestoreLevel {
    ~RestoreLevel() { VBase::SetLogLevel(VBase::kLogInfo); }
  } restore;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer makes every atomic step a call, which widens the window: fewer rounds meet
  // it as often, in a bearable time.
  constexpr int kRounds = 300;
#else
  constexpr int kRounds = 2000;
#endif
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "connect");
    ScriptedConnector c(true);
    // The drop in each round has to meet an established session, otherwise it would be the failure
    // of a first connect.
    if (reconnect) ConnectAndComplete(c);
    ConnectRace race(c.connector, 3);
    int spurious = 0;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
      if (reconnect) {
        c.transport->updates.push_back({-23, 0});  // dropped: a retry starts a reconnect
      } else {
        ASSERT_TRUE(c.connector->Connect(0, kUrlA, false));
      }
      // Brings the connector to the waiting state: the session is started and its writable event
      // has not come yet.
      c.connector->Update();
      // Both records are emptied here, so what is judged below comes from the completing tick and
      // the ones after it.
      c.observer.Clear();
      c.transport->sent.clear();
      const size_t starts = c.transport->Count("Start");
      std::vector<std::string> accepted = race.Run(round, [&] {
        // Queued inside the raced callback, so the connect cannot complete before the writer has
        // been released.
        c.transport->updates.push_back({0, kMarlEventSendSpace});
        c.connector->Update();
      });
      // Every accepted message goes out over the session just made, five per writable event.
      for (size_t tick = 0; tick < accepted.size() / 5 + 3; ++tick) {
        // Twelve accepted messages give 12 / 5 + 3 = 5 ticks, room for 25 sends, so a message
        // still missing afterwards is lost and not just late.
        c.transport->updates.push_back({0, kMarlEventSendSpace});
        c.connector->Update();
      }
      const Names expected = reconnect ? Names{"OnStateChanged:2"} : Names{"OnConnected"};
      // A further start or an unexpected callback means that the write made the connector leave
      // the session just made.
      if (c.transport->Count("Start") != starts || c.observer.Names() != expected) ++spurious;
      // Compares contents and order, so a repeated or reordered message counts as well.
      if (c.transport->sent != accepted) ++lost;
    }
    // Failures are counted over the rounds, so the output shows how often the race was hit.
    EXPECT_EQ(spurious, 0) << "of " << kRounds;
    EXPECT_EQ(lost, 0) << "of " << kRounds;
  }
}

// The -10 that restarts a tcp session at once goes straight to a retry here; the reason text tells
// the two paths apart.
TEST_F(TickTest, LwipUrlGetsNoImmediateRestart) {
  ScriptedConnector c(true);
  ConnectAndComplete(c, "lwip://10.0.0.1:8000");
  c.transport->updates.push_back({-10, 0});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:1"});
  EXPECT_EQ(c.observer.Calls()[0].reason, "try reconnecting");
}

// Each tick finds the session failed and retries it, so ten ticks use up ten retries with one
// state 1 each. The next failure finds none left: Update returns false and the last result, -23 as
// code 207, is reported.
TEST_F(TickTest, RetryLimitEndsAfterTenRetries) {
  ScriptedConnector c(true);
  ConnectAndComplete(c);
  // Each retry's connect starts; each session fails at once with a non-restart code.
  for (int i = 0; i < 10; ++i) {
    c.transport->updates.push_back({-23, 0});
    EXPECT_TRUE(c.connector->Update()) << i;
  }
  EXPECT_EQ(c.observer.Count("OnStateChanged"), 10u);
  c.transport->updates.push_back({-23, 0});
  EXPECT_FALSE(c.connector->Update());
  auto calls = c.observer.Calls();
  ASSERT_EQ(calls.size(), 11u);
  // The eleventh: the attempt ends (state 4 redirected to 2 while reconnecting) with the
  // result of the last failure.
  EXPECT_EQ(calls.back().state, 2);
  EXPECT_EQ(calls.back().code, 207);
  EXPECT_EQ(calls.back().ext, -23);
}

// The peer's stop leaves an auto-reconnecting connector idle in state 4. A Write is still accepted
// there, and it brings the next tick to start a new session, over which the waiting message is
// sent.
TEST_F(TickTest, WriteOnDroppedAutoConnectorAsksForReconnect) {
  ScriptedConnector c(true);
  ConnectAndComplete(c);
  c.transport->stopReason = 2;
  c.transport->updates.push_back({0, kMarlEventPeerStopped});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
  ASSERT_TRUE(c.connector->Write("x", 1, nullptr));
  size_t mark = c.transport->calls.size();
  c.connector->Update();
  // A reconnect stops and starts without a second Initialize, then polls in the same tick.
  EXPECT_EQ(c.transport->CallsSince(mark), (Names{"Stop", "Start tcp://10.0.0.1:8000", "Update"}));
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  EXPECT_EQ(c.transport->sent, Names{"x"});
}

TEST_F(TickTest, ReconnectingStateEmptiesTheSendQueueWhenConfigured) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    InitializeInfo info;
    // The drop, the retry and the completion are the same in both passes; this setting alone
    // decides whether the waiting message survives them.
    info.ClearSendQueueOnReconnect = clear;
    ScriptedConnector c(true, info);
    ConnectAndComplete(c);
    // No tick runs between this write and the drop, so the message is still in the queue when the
    // reconnecting state begins.
    ASSERT_TRUE(c.connector->Write("queued", 6, nullptr));
    c.transport->updates.push_back({-23, 0});  // dropped before any writable event
    c.connector->Update();
    ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:1"});
    c.transport->updates.push_back({0, kMarlEventSendSpace});
    c.connector->Update();
    EXPECT_EQ(c.transport->sent, clear ? Names{} : Names{"queued"});
  }
}

// The change travels in two steps: the pump delivers it to the connector, and the connector acts
// on it in its next Update. A loss gives state 4 with code 2, the return starts a reconnect, and
// completing that gives state 2.
TEST_F(TickTest, NetworkLossAndReturn) {
  ScriptedConnector c(true);
  ConnectAndComplete(c);
  network.Change(0);
  // A pred that is true at once makes this a single pump pass, enough to deliver the change just
  // reported.
  ASSERT_TRUE(PumpUntil([&] { return true; }));
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
  EXPECT_EQ(c.observer.Calls()[0].code, 2);
  EXPECT_EQ(c.observer.Calls()[0].reason, "the network is't reachable");
  EXPECT_FALSE(c.connector->IsConnected());
  // Writes are refused without network.
  EXPECT_FALSE(c.connector->Write("x", 1, nullptr));
  // Stopped: nothing polls the transport while the network is gone.
  size_t mark = c.transport->calls.size();
  c.connector->Update();
  EXPECT_TRUE(c.transport->CallsSince(mark).empty());

  network.Change(1);
  PumpUntil([&] { return true; });
  c.connector->Update();
  // Back: the reconnect action starts a new connect.
  EXPECT_EQ(c.observer.Names(), (Names{"OnStateChanged:4", "OnStateChanged:1"}));
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  EXPECT_EQ(c.observer.Names(),
            (Names{"OnStateChanged:4", "OnStateChanged:1", "OnStateChanged:2"}));
  EXPECT_TRUE(c.connector->IsConnected());
}

// Two separate causes, a stop by the peer and then a network loss, both lead to state 4; the
// observer hears of the first.
TEST_F(TickTest, StateFourTwiceReachesTheObserverOnce) {
  ScriptedConnector c(false);
  ConnectAndComplete(c);
  c.transport->updates.push_back({0, kMarlEventPeerStopped});
  c.connector->Update();
  // A network loss after the disconnection report is not reported again.
  network.Change(0);
  PumpUntil([&] { return true; });
  ASSERT_TRUE(c.connector->Write("x", 1, nullptr) == false);
  c.connector->Update();
  EXPECT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
}

TEST_F(TickTest, ConnectorWithoutTransportAcceptsCallsAndNeverReports) {
  // No transport is passed in. Connect still returns true, but the ticks return false and the
  // observer gets no answer to the request.
  Vorna::Conn::Connector* raw = new Vorna::Conn::Connector(12, true, true, 0, 1);
  RecordingObserver obs;
  raw->SetObserver(&obs);
  InitializeInfo info;
  raw->Initialize(&info);
  EXPECT_TRUE(raw->Connect(0, kUrlA, false));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(raw->Update());
  EXPECT_TRUE(obs.Names().empty());
  raw->Release();
}

// ---- rotation over resolved addresses ----

addrinfo* MakeAnswers(const std::vector<std::string>& ips) {
  addrinfo* head = nullptr;
  // tail points at the link to fill next, so the answers keep the order of ips and an empty list
  // gives null.
  addrinfo** tail = &head;
  for (const std::string& ip : ips) {
    // The parentheses zero the structure, so ai_next is null at the end of the list. The nodes
    // come from new and must go back through ReleaseAnswers, not freeaddrinfo.
    auto* ai = new addrinfo();
    auto* sa = new sockaddr_in();
    sa->sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &sa->sin_addr);
    ai->ai_family = AF_INET;
    ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    ai->ai_addrlen = sizeof(sockaddr_in);
    *tail = ai;
    tail = &ai->ai_next;
  }
  return head;
}

// Answers for one name alone; other names get EAI_NONAME and leave the result pointer untouched.
int ResolveThree(const char* host, const addrinfo*, addrinfo** result) {
  if (std::string(host) != "game.example") return EAI_NONAME;
  *result = MakeAnswers({"10.1.0.1", "10.1.0.2", "10.1.0.3"});
  return 0;
}

void ReleaseAnswers(addrinfo* list) {
  while (list != nullptr) {
    // Read before the node that holds it is deleted.
    addrinfo* next = list->ai_next;
    // Cast back to the type that MakeAnswers allocated, as delete requires.
    delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    delete list;
    list = next;
  }
}

// Replaces the DNS resolver for the length of one test. TearDown runs after the test body, so the
// connector has been released before the resolver is taken away.
class RotationTest : public TickTest {
 protected:
  void SetUp() override {
    // Static, so the resolver outlives the fixture object that passes its address on.
    static const Vorna::DNSService::DNSResolver resolver{&ResolveThree, &ReleaseAnswers};
    Vorna::DNSService::SetResolver(&resolver);
  }
  void TearDown() override { Vorna::DNSService::SetResolver(nullptr); }
};

TEST_F(RotationTest, EveryResolvedAddressIsTriedThenTheConnectFails) {
  ScriptedConnector c(false);
  // One failure for each of the three resolved addresses.
  c.transport->starts = {-9, -9, -9};
  ASSERT_TRUE(c.connector->Connect(0, "tcp://game.example:9000", false));
  c.connector->Update();
  std::vector<std::string> started;
  for (const std::string& call : c.transport->calls) {
    // Drops the six characters of "Start " and keeps the URL.
    if (call.rfind("Start ", 0) == 0) started.push_back(call.substr(6));
  }
  ASSERT_EQ(started.size(), 3u);
  std::vector<std::string> sorted = started;
  // Sorted because the test does not fix the order in which the addresses are tried, only that
  // each is tried once. Each keeps the port of the original URL.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Names{"tcp://10.1.0.1:9000", "tcp://10.1.0.2:9000", "tcp://10.1.0.3:9000"}));
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  // The answer comes after the third failure; -9 becomes code 2.
  EXPECT_EQ(c.observer.Calls()[0].code, 2);
}

// The resolver does not know this name, so the connect ends with code 214 in its first tick and
// the transport is never started.
TEST_F(RotationTest, UnresolvableDomainIsALocalDnsError) {
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://nowhere.example:9000", false));
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), Names{"OnConnected"});
  EXPECT_EQ(c.observer.Calls()[0].code, 214);
  EXPECT_EQ(c.observer.Calls()[0].reason, "local dns error");
  EXPECT_EQ(c.transport->Count("Start"), 0u);
}

}  // namespace
}  // namespace connector_test
