// Whole flows of the service against the loopback queue server, over the SDK's own connector
// (manual update) from the access layer's factory; time moves through the clock seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/storage/log/Log.h"
#include "peers/plain/PlainAccessServer.h"
#include "peers/queue/QueueServer.h"
#include "queue/QueueConnector.h"
#include "queue/QueueTimerHelper.h"
#include "support/QueueTestSupport.h"

namespace queue_test {
namespace {

using vorna_peer::queue::MultiCast;
using vorna_peer::queue::QueueRequest;
using vorna_peer::queue::QueueServer;
using vorna_peer::queue::QueueServerConfig;
using vorna_peer::queue::QueueStep;

// Runs the queue service through a real connector against a server on the loopback address. The
// fixture starts the server with the figures given here; a test scripts replies, joins, and then
// pumps until the shared observer or the server's list of requests shows the expected step. Since
// replies arrive asynchronously, each step is waited for before the next one is triggered, and
// scripted replies are queued before the request they answer can go out. Timeouts and retries are
// reached by moving the test clock, not by sleeping.
QueueServerConfig ServerConfig() {
  QueueServerConfig config;
  config.gameKey = "key";
  config.openId = "open";
  config.figures.abscount = "100";
  config.figures.avgcount = "2";
  config.figures.rank = "40";
  config.figures.joinrank = "50";
  config.figures.expect = "20";
  config.figures.jointime = "J";
  return config;
}

class QueueServerFlow : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    // The access layer's own connector factory.
    Vorna::SetQueueConnectorFactory(nullptr);
    VBase::SetLogLevel(VBase::kLogError);
    ASSERT_TRUE(server.Listen());
    ASSERT_TRUE(server.Start());
  }
  void TearDown() override {
    // The base teardown runs while the server is still up; the server is stopped only after that.
    QueueFixture::TearDown();
    server.Stop();
    VBase::SetLogLevel(VBase::kLogInfo);
  }

  // Takes the fixture's usual info and replaces just the address. Passing false for manual selects
  // the connector that updates itself.
  Vorna::_tagQueueInitInfo ServerInfo(const std::string& url, bool manual = true) const {
    Vorna::_tagQueueInitInfo info = Info(manual);
    info.Url = url.c_str();
    return info;
  }

  // Initialize and join; true once the first position report arrived.
  bool JoinUntilWaiting() {
    // The observer is registered before anything can happen, so that no report is missed.
    Service().AddObserver(&observer);
    if (!Service().Initialize(ServerInfo(server.Url()))) return false;
    if (!Service().JoinQueue("z1", "")) return false;
    // The wait also ends on a finish, so a refused join fails here at once instead of running into
    // the pump's time limit; the second check then tells the two outcomes apart.
    return PumpUntil([&] { return !observer.statuses.empty() || !observer.finishes.empty(); }) &&
           !observer.statuses.empty();
  }

  // Called at the end of a flow, once the server has recorded its requests. The signature is
  // checked for setAuth alone, the request that carries a sign.
  void ExpectEveryRequestCanonical() {
    for (const QueueRequest& request : server.Requests()) {
      EXPECT_TRUE(request.canonical) << request.problem;
      if (request.Func() == "setAuth") {
        EXPECT_TRUE(request.signatureOk);
      }
    }
    EXPECT_EQ(0u, server.MalformedCount());
  }

  // Built anew with the fixture for each test, so scripts and recorded requests do not carry over
  // from one test to the next.
  QueueServer server{ServerConfig()};
};

TEST_F(QueueServerFlow, JoinPositionsFallPassAndFinish) {
  ASSERT_TRUE(JoinUntilWaiting());
  // Type 1 is a position report, and the figures are those of ServerConfig.
  EXPECT_EQ(1, observer.statuses[0].info.Type);
  EXPECT_EQ(40, observer.statuses[0].info.Rank);
  EXPECT_EQ(50, observer.statuses[0].info.JoinRank);
  EXPECT_EQ(20, observer.statuses[0].info.ExpectTime);
  // The position report can arrive before the subscription is confirmed, so this is a separate
  // wait before the first push.
  ASSERT_TRUE(PumpUntil([&] { return Service().subscribed(); }));

  // 100 - 70 leaves 30 ahead, and at a rate of 2 that takes 15.
  ASSERT_TRUE(server.SendMultiCast({"70", "2", {}, {}}));
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() == 2u; }));
  EXPECT_EQ(30, observer.statuses[1].info.Rank);
  EXPECT_EQ(15, observer.statuses[1].info.ExpectTime);
  // 100 - 90 leaves 10, or 5 at a rate of 2. The queue was joined with the empty flag, which
  // matches the second element: min(6, 10) / 2 adds 3.
  ASSERT_TRUE(server.SendMultiCast({"90", "2", {"vip", ""}, {"4", "6"}}));
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() == 3u; }));
  EXPECT_EQ(10, observer.statuses[2].info.Rank);
  EXPECT_EQ(5 + 3, observer.statuses[2].info.ExpectTime);

  // J2 differs from the J of the join reply, which shows that the finish takes its times from the
  // pass message.
  ASSERT_TRUE(server.SendPassToken("PASS", "P", "J2"));
  ASSERT_TRUE(PumpUntil([&] { return !observer.finishes.empty(); }));
  EXPECT_EQ(0, observer.finishes[0].resultCode);
  EXPECT_EQ("PASS", std::string(observer.finishes[0].info.Token.c_str()));
  EXPECT_EQ("P", std::string(observer.finishes[0].info.PassTime.c_str()));
  EXPECT_EQ("J2", std::string(observer.finishes[0].info.JoinTime.c_str()));
  // The observer hears of the pass before the unsubscribe reply is in, so the release of the
  // connection needs its own wait.
  ASSERT_TRUE(PumpUntil([&] { return !Service().HasConnection(); }));
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());

  std::vector<std::string> funcs;
  for (const QueueRequest& request : server.Requests()) funcs.push_back(request.Func());
  // The exact list also proves that the pushes cause no second subscribe and that a pass sends no
  // exitQueue.
  EXPECT_EQ((std::vector<std::string>{"setAuth", "joinQueue", "subscribe", "unsubscribe"}), funcs);
  std::vector<QueueRequest> auth = server.RequestsOf("setAuth");
  ASSERT_EQ(1u, auth.size());
  // The time is the test clock's, and the sign covers "1001,key,open,1700000000".
  EXPECT_EQ("1700000000", auth[0].Get("timestamp"));
  EXPECT_EQ("f31d9caf1db85331b91b498895473ee35886b219", auth[0].Get("sign"));
  EXPECT_EQ(QueueServer::Topic("1001", "z1", ""), server.RequestsOf("subscribe")[0].Get("topic"));
  ExpectEveryRequestCanonical();
}

// An automatically updated connector: its callbacks come through the main thread's posted
// work, and the service is never pumped by hand. The connector's own tick is scheduled on the
// wall clock, so this flow runs on the real one.
TEST_F(QueueServerFlow, AutomaticUpdateJoinsAndPasses) {
  ThawClock();
  Service().AddObserver(&observer);
  ASSERT_TRUE(Service().Initialize(ServerInfo(server.Url(), false)));
  ASSERT_TRUE(Service().JoinQueue("z1", "vip"));
  ASSERT_TRUE(PumpUntil([&] { return Service().subscribed(); }));
  // With no push sent, the join reply is the one source of a position report.
  ASSERT_EQ(1u, observer.statuses.size());
  // The flag given to JoinQueue has to reach both the topic and the queflag of the join request.
  EXPECT_EQ(QueueServer::Topic("1001", "z1", "vip"),
            server.RequestsOf("subscribe")[0].Get("topic"));
  EXPECT_EQ("vip", server.RequestsOf("joinQueue")[0].Get("queflag"));
  ASSERT_TRUE(server.SendPassToken("PASS", "P", "J"));
  ASSERT_TRUE(PumpUntil([&] { return !observer.finishes.empty(); }));
  EXPECT_EQ("PASS", std::string(observer.finishes[0].info.Token.c_str()));
  ASSERT_TRUE(PumpUntil([&] { return !Service().HasConnection(); }));
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
  ExpectEveryRequestCanonical();
}

TEST_F(QueueServerFlow, ExitWhileSubscribed) {
  ASSERT_TRUE(JoinUntilWaiting());
  ASSERT_TRUE(PumpUntil([&] { return Service().subscribed(); }));
  // Leaving sends exitQueue and, because the subscription is active, unsubscribe too; the observer
  // is told afterwards.
  ASSERT_TRUE(Service().ExitQueue());
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() == 2u; }));
  // Type 2 reports the exit. It comes as a status with code 0, and no finish follows.
  EXPECT_EQ(2, observer.statuses[1].info.Type);
  EXPECT_EQ(0, observer.statuses[1].resultCode);
  ASSERT_TRUE(PumpUntil([&] { return !Service().HasConnection(); }));
  EXPECT_EQ(1u, server.CountOf("exitQueue"));
  EXPECT_EQ(1u, server.CountOf("unsubscribe"));
  EXPECT_TRUE(observer.finishes.empty());
  ExpectEveryRequestCanonical();
}

TEST_F(QueueServerFlow, ServerTimeOnceThenGoesOn) {
  // Just the first setAuth gets this answer, so the second one is accepted and the join goes on.
  server.ScriptNext("setAuth", {QueueStep::ServerTime("4102444800")});
  ASSERT_TRUE(JoinUntilWaiting());
  std::vector<QueueRequest> auth = server.RequestsOf("setAuth");
  ASSERT_EQ(2u, auth.size());
  // The second setAuth carries the server's time instead of the local clock's. The value is above
  // 2147483647, so it must travel in 64 bits.
  EXPECT_EQ("4102444800", auth[1].Get("timestamp"));
  ExpectEveryRequestCanonical();
}

// One way for the server to misbehave: the request whose reply is replaced, the steps that replace
// it, how many such requests are hit, and the error text the observer should see.
struct ServerFault {
  const char* name;
  const char* func;
  std::vector<QueueStep> steps;
  int repeat;
  const char* message;
};

class QueueServerFaults : public QueueServerFlow,
                          public ::testing::WithParamInterface<ServerFault> {};

TEST_P(QueueServerFaults, FinishWithCode12) {
  // On a failure the finish hands out this configured token in place of one from the server.
  settings.texts["QueueDefaultToken"] = "DEFAULT";
  // Each call scripts the answer to one more request of that func, so a repeat of 2 covers the
  // retried setAuth as well.
  for (int i = 0; i < GetParam().repeat; ++i) server.ScriptNext(GetParam().func, GetParam().steps);
  Service().AddObserver(&observer);
  ASSERT_TRUE(Service().Initialize(ServerInfo(server.Url())));
  ASSERT_TRUE(Service().JoinQueue("z1", ""));
  ASSERT_TRUE(PumpUntil([&] { return !observer.finishes.empty(); }));
  EXPECT_EQ(12, observer.finishes[0].resultCode);
  EXPECT_EQ(GetParam().message, std::string(observer.finishes[0].info.ErrorMsg.c_str()));
  EXPECT_EQ("DEFAULT", std::string(observer.finishes[0].info.Token.c_str()));
  ASSERT_TRUE(PumpUntil([&] { return !Service().HasConnection(); }));
}

// A numeric reqid counts as a parse failure because the header reader wants text. A missing ret
// reads as -1, which explains the code in that message. A single -2 merely makes the service try
// again with the server's time, so that row needs two of them to fail.
INSTANTIATE_TEST_SUITE_P(Table, QueueServerFaults,
                         ::testing::Values(ServerFault{"NotJson",
                                                       "setAuth",
                                                       {QueueStep::Payload({'o', 'o', 'p', 's'})},
                                                       1,
                                                       "JSON msg parse failed"},
                                           ServerFault{"NumericReqid",
                                                       "setAuth",
                                                       {QueueStep::Reply().Json("reqid", "2")},
                                                       1,
                                                       "JSON msg parse failed"},
                                           ServerFault{"MissingRet",
                                                       "joinQueue",
                                                       {QueueStep::Reply().Remove("ret")},
                                                       1,
                                                       "joinQueue msg error, code: -1, msg: "},
                                           ServerFault{"Refused",
                                                       "joinQueue",
                                                       {QueueStep::Ret("5", "closed")},
                                                       1,
                                                       "joinQueue msg error, code: 5, msg: closed"},
                                           ServerFault{"MinusTwoTwice",
                                                       "setAuth",
                                                       {QueueStep::ServerTime("1700000100")},
                                                       2,
                                                       "setauth msg error, code: -2, msg: "}),
                         [](const ::testing::TestParamInfo<ServerFault>& info) {
                           // GoogleTest requires these names to be unique and made of letters,
                           // digits and underscores.
                           return info.param.name;
                         });

TEST_F(QueueServerFlow, SilenceTimesTheRequestOut) {
  settings.ints["QueueReqMsgTimeout"] = 1;
  server.ScriptNext("setAuth", {QueueStep::None()});
  Service().AddObserver(&observer);
  ASSERT_TRUE(Service().Initialize(ServerInfo(server.Url())));
  ASSERT_TRUE(Service().JoinQueue("z1", ""));
  // The request must be out before the clock moves, since its timeout is counted from the sending.
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("setAuth") == 1u; }));
  ASSERT_TRUE(AdvanceAndTick());
  ASSERT_TRUE(PumpUntil([&] { return !observer.statuses.empty(); }));
  // A timeout is reported as a status with code 3, not as a finish, and the connection is kept.
  EXPECT_EQ(3, observer.statuses[0].resultCode);
  EXPECT_EQ("request message(setAuth) respone timed out",
            std::string(observer.statuses[0].info.ErrorMsg.c_str()));
  EXPECT_TRUE(Service().HasConnection());
}

TEST_F(QueueServerFlow, DroppedConnectionIsRetriedAndTheQueueGoesOn) {
  ASSERT_TRUE(JoinUntilWaiting());
  server.CloseAll();
  // Further reports may follow the loss, so the wait asks for at least two and the checks below
  // pick the second.
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() >= 2u; }));
  EXPECT_EQ(3, observer.statuses[1].info.Type);
  EXPECT_NE(0, observer.statuses[1].resultCode);
  EXPECT_EQ(Vorna::kQueueStateConnectionLost, Service().state());
  // The first retry waits for the delay of attempt 0; with the clock frozen it would not start
  // until this step.
  AdvanceClock(Vorna::QueueTimerHelper::RetryDelayMs(0));
  // The new connection starts over with setAuth, and the join reply after it brings a normal
  // position report again.
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("setAuth") == 2u; }));
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() >= 3u; }));
  EXPECT_EQ(1, observer.statuses.back().info.Type);
  EXPECT_EQ(0, observer.statuses.back().resultCode);
}

TEST_F(QueueServerFlow, RefusedConnectsEndWithTheConnectorsCode) {
  // One retry is allowed, so the second refusal ends the queue.
  settings.ints["QueueMaxRetryCount"] = 1;
  Service().AddObserver(&observer);
  std::string url =
      "tcp://127.0.0.1:" + std::to_string(vorna_peer::plain::PlainAccessServer::RefusedPort());
  ASSERT_TRUE(Service().Initialize(ServerInfo(url)));
  ASSERT_TRUE(Service().JoinQueue("z1", ""));
  ASSERT_TRUE(PumpUntil([&] { return !observer.statuses.empty(); }));
  // The value comes from the connector, so the test does not fix it; it keeps the code and checks
  // that the final finish repeats it.
  int code = observer.statuses[0].resultCode;
  EXPECT_NE(0, code);
  EXPECT_EQ(3, observer.statuses[0].info.Type);
  AdvanceClock(Vorna::QueueTimerHelper::RetryDelayMs(0));
  ASSERT_TRUE(PumpUntil([&] { return !observer.finishes.empty(); }));
  EXPECT_EQ(code, observer.finishes[0].resultCode);
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
}

TEST_F(QueueServerFlow, ReconnectWindowRunsOutWhileEveryRetryIsDropped) {
  // The window is one second, and the clock step below is meant to use it up.
  settings.ints["QueueMaxReconnectTime"] = 1;
  ASSERT_TRUE(JoinUntilWaiting());
  // Set before the present connection is closed; otherwise a quick retry could get through and end
  // the reconnecting.
  server.DropNextConnections(100);
  server.CloseAll();
  // The loss must have been noticed before the clock moves, so that the reconnect window is
  // already running.
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() >= 2u; }));
  ASSERT_TRUE(AdvanceAndTick());
  ASSERT_TRUE(PumpUntil([&] { return !observer.finishes.empty(); }));
  // Running out of the window ends the queue with a finish of code 3 and releases the connection,
  // whereas a single request timeout leaves it open.
  EXPECT_EQ(3, observer.finishes[0].resultCode);
  EXPECT_EQ("exceed max reconnection time(1s)",
            std::string(observer.finishes[0].info.ErrorMsg.c_str()));
  EXPECT_FALSE(Service().HasConnection());
}

}  // namespace
}  // namespace queue_test
