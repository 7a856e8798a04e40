// The login queue service over a scripted manual-update connector: whole flows with the clock
// moved by the test, each failure with its code and observer call, and the reports.
#include <gtest/gtest.h>

#include <string>

#include "base/system/network/Network.h"
#include "core/common/VornaCommon.h"
#include "core/records/InitializeInfo.h"
#include "core/vorna/VornaTeardown.h"
#include "queue/protocol/QueueJSONReqMsg.h"
#include "support/QueueTestSupport.h"

namespace queue_test {
namespace {

using Vorna::QueueService;

// The request texts the service sends with game id 1001, zone "z1", queflag "" and the clock at
// 1700000000 s.
std::string SetAuthBytes(int reqid, const char* sign = "f31d9caf1db85331b91b498895473ee35886b219",
                         const char* timestamp = "1700000000") {
  // The default sign and time belong together: the digest covers "1001,key,open,1700000000". A
  // test that passes another time has to pass the matching sign too.
  return "{\"appid\":\"1001\",\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"" +
         std::to_string(reqid) + "\",\"sign\":\"" + sign + "\",\"timestamp\":\"" + timestamp +
         "\",\"zoneid\":\"z1\"}\n";
}
// The id is left to the caller because it depends on how many requests went before; a plain join
// is the second request and has id 4.
std::string JoinBytes(int reqid, const char* flag = "") {
  return "{\"apiver\":\"1\",\"appid\":\"1001\",\"func\":\"joinQueue\",\"mod\":\"LOGINQUEUE\","
         "\"queflag\":\"" +
         std::string(flag) + "\",\"reqid\":\"" + std::to_string(reqid) + "\",\"zoneid\":\"z1\"}\n";
}
// Subscribe and unsubscribe differ in func and id only, so one helper serves both.
std::string TopicBytes(const char* func, int reqid, const char* topic = "LOGINQUEUE_1001_z1") {
  return "{\"appid\":\"1001\",\"func\":\"" + std::string(func) +
         "\",\"mod\":\"MULTICAST\",\"reqid\":\"" + std::to_string(reqid) + "\",\"topic\":\"" +
         topic + "\",\"zoneid\":\"z1\"}\n";
}
std::string ExitBytes(int reqid) {
  return "{\"appid\":\"1001\",\"func\":\"exitQueue\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"" +
         std::to_string(reqid) + "\",\"zoneid\":\"z1\"}\n";
}
// ret is written as text because the reader ignores a numeric one. extra goes in just before the
// closing brace, so it must start with its own comma.
std::string Reply(const char* func, int reqid, const char* ret, const std::string& extra = "") {
  return std::string("{\"func\":\"") + func + "\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"" +
         std::to_string(reqid) + "\",\"ret\":\"" + ret + "\",\"zoneid\":\"z1\"" + extra + "}";
}

class QueueServiceTest : public QueueFixture {
 protected:
  // Connect, setAuth 0, joinQueue 0 without token: waiting at the given figures, subscribe sent.
  ScriptedConnector* JoinAndWait(const std::string& figures) {
    // The connect has already sent setAuth with id 2; the join takes id 4 and the subscription
    // that follows id 6. Later requests in a test continue from 8.
    ScriptedConnector* c = JoinAndConnect();
    // A scheduled reply is not handled until the next UpdateByManual, so every reply needs its own
    // pump before the next request can be expected.
    c->ScheduleReceive(Reply("setAuth", 2, "0"));
    Service().UpdateByManual();
    c->ScheduleReceive(Reply("joinQueue", 4, "0", figures));
    Service().UpdateByManual();
    return c;
  }
};

TEST_F(QueueServiceTest, ConnectorIsMadeAndConfiguredAsTheQueueNeedsIt) {
  ScriptedConnector* c = JoinAndConnect();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, c->type);
  EXPECT_TRUE(c->manualUpdate);
  // The connector's own reconnect stays off because the service runs its own retries, with its own
  // delays and limits.
  EXPECT_FALSE(c->autoReconnect);
  ASSERT_TRUE(c->initialized);
  EXPECT_EQ(65536, c->initInfo.MaxBufferSize);
  EXPECT_EQ(16384, c->initInfo.MaxSendMessage);
  EXPECT_EQ(65536, c->initInfo.MaxRecvMessage);
  EXPECT_EQ(3, c->initInfo.EncMethod);
  EXPECT_EQ(2, c->initInfo.KeyMaking);
  EXPECT_EQ(10, c->initInfo.Timeout);
  EXPECT_EQ(11, c->headVersion);
  EXPECT_EQ(11, c->bodyVersion);
  // This and the following values come from the info given to Initialize and must reach the
  // connector unchanged.
  EXPECT_EQ(5, c->authType);
  EXPECT_EQ("app", c->appId);
  EXPECT_EQ(7, c->authChannel);
  EXPECT_EQ("open", c->openId);
  EXPECT_EQ("tok", c->token);
  EXPECT_EQ(-1, c->tokenExpire);
  EXPECT_EQ("", c->extInfo);
  // A single JoinQueue makes a single connect call, with the address and channel from the info.
  ASSERT_EQ(1u, c->connects.size());
  EXPECT_EQ("tcp://127.0.0.1:9", c->connects[0]);
  EXPECT_EQ(7, c->connectChannel);
  EXPECT_EQ(Vorna::kQueueStateConnected, Service().state());
}

TEST_F(QueueServiceTest, JoinPositionsPassAndFinish) {
  ScriptedConnector* c = JoinAndConnect();
  ASSERT_NE(nullptr, c);
  // setAuth goes out as soon as the connection is up, without another call from the game.
  ASSERT_EQ(1u, c->writes.size());
  EXPECT_EQ(SetAuthBytes(2), c->writes[0]);

  c->ScheduleReceive(Reply("setAuth", 2, "0"));
  Service().UpdateByManual();
  ASSERT_EQ(2u, c->writes.size());
  EXPECT_EQ(JoinBytes(4), c->writes[1]);
  // The status query timer runs from the moment the join is sent, before its reply is in.
  EXPECT_TRUE(Service().timers().IsQueryStatusOn());

  // joinrank is below rank on purpose, to show that the service raises it. The empty token means
  // that the player still has to wait.
  c->ScheduleReceive(Reply("joinQueue", 4, "0",
                           ",\"abscount\":\"100\",\"avgcount\":\"2\",\"rank\":\"40\","
                           "\"joinrank\":\"30\",\"expect\":\"20\",\"jointime\":\"J\","
                           "\"passtime\":\"P0\",\"token\":\"\""));
  Service().UpdateByManual();
  EXPECT_EQ(Vorna::kQueueStateWaiting, Service().state());
  ASSERT_EQ(1u, observer.statuses.size());
  const auto& first = observer.statuses[0];
  EXPECT_EQ(0, first.resultCode);
  EXPECT_EQ(1, first.info.Type);
  EXPECT_EQ(40, first.info.Rank);
  EXPECT_EQ(40, first.info.JoinRank);  // never below rank
  EXPECT_EQ(20, first.info.ExpectTime);
  // The position report asks for the subscription before the observers hear of it.
  ASSERT_EQ(3u, c->writes.size());
  EXPECT_EQ(TopicBytes("subscribe", 6), c->writes[2]);

  c->ScheduleReceive(Reply("subscribe", 6, "0"));
  Service().UpdateByManual();
  EXPECT_TRUE(Service().subscribed());

  // 100 - 70 = 30 ahead; 30 / 2 = 15.
  c->ScheduleReceive(
      "{\"func\":\"multiCast\",\"reqid\":\"0\",\"passcount\":\"70\",\"avgcount\":\"2\"}");
  Service().UpdateByManual();
  ASSERT_EQ(2u, observer.statuses.size());
  EXPECT_EQ(30, observer.statuses[1].info.Rank);
  // The push carries no joinrank, so the value from the join reply is kept while the rank falls.
  EXPECT_EQ(40, observer.statuses[1].info.JoinRank);
  EXPECT_EQ(15, observer.statuses[1].info.ExpectTime);
  EXPECT_EQ(3u, c->writes.size());  // subscribed: no second subscribe

  // The pass is pushed by the server and answers no request, so it comes without a reqid.
  c->ScheduleReceive(
      "{\"func\":\"passToken\",\"token\":\"PASS\",\"passtime\":\"P1\",\"jointime\":\"J1\"}");
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.finishes.size());
  EXPECT_EQ(0, observer.finishes[0].resultCode);
  EXPECT_EQ("PASS", std::string(observer.finishes[0].info.Token.c_str()));
  EXPECT_EQ("P1", std::string(observer.finishes[0].info.PassTime.c_str()));
  EXPECT_EQ("J1", std::string(observer.finishes[0].info.JoinTime.c_str()));
  // Passed is a state in between: the token has been delivered and the timer stopped, but the
  // connection stays open until the unsubscribe is answered.
  EXPECT_EQ(Vorna::kQueueStatePassed, Service().state());
  EXPECT_FALSE(Service().timers().IsQueryStatusOn());
  ASSERT_EQ(4u, c->writes.size());
  EXPECT_EQ(TopicBytes("unsubscribe", 8), c->writes[3]);

  c->ScheduleReceive(Reply("unsubscribe", 8, "0"));
  Service().UpdateByManual();
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
  EXPECT_FALSE(Service().HasConnection());
  // Counts connectors destroyed while their own Update was still running. The release must wait
  // until that call has returned, or it would go back into a deleted object.
  EXPECT_EQ(0, factory.destroyedInsideUpdate);

  // The answered joinQueue, subscribe and unsubscribe went to the report library.
  auto reports = QueueReports();
  // setAuth was answered as well but produces no report.
  ASSERT_EQ(3u, reports.size());
  // The event's own keys follow the common parameters, in this order.
  std::vector<int> order = FirstQueueReportKeyOrder();
  // Needed before the range below, which steps back seven places from the end.
  ASSERT_GE(order.size(), 7u);
  EXPECT_EQ((std::vector<int>{21701, 21702, 31702, 31701, 31703, 31704, 31705}),
            std::vector<int>(order.end() - 7, order.end()));
  const char* funcs[] = {"joinQueue", "subscribe", "unsubscribe"};
  // The reports come in the order of the replies. Both result values are 0 for each, and the last
  // four keys hold address, open id, zone and game id.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(funcs[i], reports[i][31702]);
    EXPECT_EQ("0", reports[i][21701]);
    EXPECT_EQ("0", reports[i][21702]);
    EXPECT_EQ("tcp://127.0.0.1:9", reports[i][31701]);
    EXPECT_EQ("open", reports[i][31703]);
    EXPECT_EQ("z1", reports[i][31704]);
    EXPECT_EQ("1001", reports[i][31705]);
  }
}

TEST_F(QueueServiceTest, TokenInTheJoinReplyFinishesAtOnceWhenNotSubscribed) {
  settings.texts["QueueDefaultToken"] = "DEFAULT";
  ScriptedConnector* c = JoinAndConnect();
  c->ScheduleReceive(Reply("setAuth", 2, "0"));
  Service().UpdateByManual();
  // Manual update: stopped at once, the connection released when this pump ends.
  observer.onFinished = [&](const Vorna::_tagQueueFinishedInfo&) {
    EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
    EXPECT_TRUE(Service().HasConnection());
    EXPECT_EQ(2u, c->writes.size());  // no unsubscribe
  };
  // A token in the join reply means that there is no wait: the queue passes directly, without a
  // position report. As no subscription was made, there is none to give up.
  c->ScheduleReceive(
      Reply("joinQueue", 4, "0", ",\"token\":\"T\",\"passtime\":\"p\",\"jointime\":\"j\""));
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.finishes.size());
  EXPECT_EQ(0, observer.finishes[0].resultCode);
  EXPECT_EQ("T", std::string(observer.finishes[0].info.Token.c_str()));
  EXPECT_EQ("p", std::string(observer.finishes[0].info.PassTime.c_str()));
  EXPECT_TRUE(observer.statuses.empty());
  // False now, though it was true inside the callback: the connector is released as the pump ends.
  EXPECT_FALSE(Service().HasConnection());
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
}

TEST_F(QueueServiceTest, ServerTimeIsUsedOnceAfterMinusTwoAndKept64Bit) {
  ScriptedConnector* c = JoinAndConnect();
  // 2100-01-01: beyond the 32-bit range of seconds.
  c->ScheduleReceive(Reply("setAuth", 2, "-2", ",\"timestamp\":\"4102444800\""));
  Service().UpdateByManual();
  // The first -2 is no failure; it causes one more setAuth, with the next id and the server's
  // time.
  ASSERT_EQ(2u, c->writes.size());
  EXPECT_EQ(4102444800LL, Service().serverTimestamp());
  VBase::VString sign;
  // The expected sign is computed by the same helpers as in the service, so this checks which time
  // goes into the sign and not the digest itself.
  std::string text = Vorna::MakeQueueSignText(1001, "key", "open", 4102444800LL);
  Vorna::Sha1Hex(text.data(), text.size(), sign);
  EXPECT_EQ(SetAuthBytes(4, sign.c_str(), "4102444800"), c->writes[1]);

  // A second -2 ends the queue. The finish carries the code and error text of this reply, and its
  // timestamp is not tried.
  c->ScheduleReceive(Reply("setAuth", 4, "-2", ",\"timestamp\":\"1\",\"error\":\"late\""));
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.finishes.size());
  EXPECT_EQ(12, observer.finishes[0].resultCode);
  EXPECT_EQ("setauth msg error, code: -2, msg: late",
            std::string(observer.finishes[0].info.ErrorMsg.c_str()));
}

// A sequence of replies whose last one ends the queue, with the error text the finish should
// carry.
struct FailureCase {
  const char* name;
  // Replies after the connect (setAuth 2 already written).
  std::vector<std::string> replies;
  const char* message;
};

class QueueReplyFailures : public QueueFixture,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QueueReplyFailures, FinishWithCode12AndTheDefaultToken) {
  // Without a token from the server the finish has to carry this one, so that the game still
  // receives a value.
  settings.texts["QueueDefaultToken"] = "DEFAULT";
  ScriptedConnector* c = JoinAndConnect();
  ASSERT_NE(nullptr, c);
  for (const std::string& reply : GetParam().replies) {
    // A failing reply can already have released the connection, and then there is nothing left to
    // receive the rest of the list.
    if (!Service().HasConnection()) break;
    factory.last()->ScheduleReceive(reply);
    Service().UpdateByManual();
  }
  ASSERT_EQ(1u, observer.finishes.size());
  EXPECT_EQ(12, observer.finishes[0].resultCode);
  EXPECT_EQ(12, observer.finishes[0].info.ErrorCode);
  EXPECT_EQ(GetParam().message, std::string(observer.finishes[0].info.ErrorMsg.c_str()));
  EXPECT_EQ("DEFAULT", std::string(observer.finishes[0].info.Token.c_str()));
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
  // One more pump, because the release may be left to the end of an update.
  Service().UpdateByManual();
  EXPECT_FALSE(Service().HasConnection());
}

// The ids must follow the requests the service has really sent: 2 for setAuth, 4 for joinQueue and
// 6 for subscribe. NotJson and NumericReqid fail in the reader and share a message; the other rows
// get through it and are refused by the handler for their func.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueReplyFailures,
    ::testing::Values(
        FailureCase{"NotJson", {"not json"}, "JSON msg parse failed"},
        FailureCase{"NumericReqid",
                    {"{\"reqid\":2,\"func\":\"setAuth\",\"ret\":\"0\"}"},
                    "JSON msg parse failed"},
        FailureCase{"SetAuthRefused",
                    {Reply("setAuth", 2, "7", ",\"error\":\"bad sign\"")},
                    "setauth msg error, code: 7, msg: bad sign"},
        FailureCase{"MissingRet",
                    {Reply("setAuth", 2, "0"), "{\"func\":\"joinQueue\",\"reqid\":\"4\"}"},
                    "joinQueue msg error, code: -1, msg: "},
        FailureCase{"JoinRefused",
                    {Reply("setAuth", 2, "0"), Reply("joinQueue", 4, "3", ",\"error\":\"full\"")},
                    "joinQueue msg error, code: 3, msg: full"},
        FailureCase{"SubscribeRefused",
                    {Reply("setAuth", 2, "0"), Reply("joinQueue", 4, "0", ",\"avgcount\":\"1\""),
                     Reply("subscribe", 6, "1")},
                    "subscribe msg error, code: 1, msg: "},
        FailureCase{"PassWithoutToken",
                    {Reply("setAuth", 2, "0"), "{\"func\":\"passToken\",\"token\":\"\"}"},
                    "passToken msg error, token is empty"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(QueueServiceTest, MultiCastArithmeticStaysInRange) {
  // No joinQueue reply yet: only the rate is stored, nobody is told.
  ScriptedConnector* c = JoinAndConnect();
  // A push may arrive before the join has been answered. There is no absolute count to subtract
  // from yet, so no report can be made.
  c->ScheduleReceive("{\"func\":\"multiCast\",\"passcount\":\"1\",\"avgcount\":\"3\"}");
  Service().UpdateByManual();
  EXPECT_TRUE(observer.statuses.empty());

  c->ScheduleReceive(Reply("setAuth", 2, "0"));
  Service().UpdateByManual();
  // The absolute count is the largest int32, so that a negative passcount pushes the difference
  // beyond the range.
  c->ScheduleReceive(Reply("joinQueue", 4, "0", ",\"abscount\":\"2147483647\",\"avgcount\":\"1\""));
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.statuses.size());

  // The part of a push after its func, with the rank and waiting time it should lead to.
  struct Push {
    std::string body;
    int rank;
    int expect;
  };
  // 2147483547 is 100 below the absolute count, so the rows that use it have rank 100. The rate
  // has a lower limit: 0.00011 still divides, while 0.0001 counts as no rate and gives 7200. In
  // the row with two matching flags both are added: min(1000, 100) / 4 = 25 and 0 for "x", on top
  // of 100 / 4 = 25, which makes 50.
  const Push pushes[] = {
      // abscount - passcount beyond int32: clamped, not wrapped.
      {",\"passcount\":\"-2147483648\",\"avgcount\":\"1\"", 2147483647, 2147483647},
      // A tiny rate: the quotient is clamped into the record's range.
      {",\"passcount\":\"0\",\"avgcount\":\"0.00011\"", 2147483647, 2147483647},
      // Not a finite number: no rate, the max estimated time.
      {",\"passcount\":\"2147483547\",\"avgcount\":\"nan\"", 100, 7200},
      {",\"passcount\":\"2147483547\",\"avgcount\":\"inf\"", 100, 7200},
      {",\"passcount\":\"2147483547\",\"avgcount\":\"0.0001\"", 100, 7200},
      // 100 / 4 = 25; the flag "" matches the second element: + min(60, 100) / 4 = 15.
      {",\"passcount\":\"2147483547\",\"avgcount\":\"4\",\"flaglist\":[\"a\",\"\"],"
       "\"flagcount\":[\"1000\",\"60\"]",
       100, 40},
      // A count above the rank counts as the rank; a count that is no number counts 0.
      {",\"passcount\":\"2147483547\",\"avgcount\":\"4\",\"flaglist\":[\"\",\"\"],"
       "\"flagcount\":[\"1000\",\"x\"]",
       100, 50},
      // Arrays of different lengths ignore the flags.
      {",\"passcount\":\"2147483547\",\"avgcount\":\"4\",\"flaglist\":[\"\"],"
       "\"flagcount\":[\"8\",\"8\"]",
       100, 25},
  };
  for (const Push& push : pushes) {
    // Adds the push to any failure message, as the rows share the same checks.
    SCOPED_TRACE(push.body);
    // Earlier rows have already added reports, so the check is for exactly one more.
    size_t before = observer.statuses.size();
    c->ScheduleReceive("{\"func\":\"multiCast\"" + push.body + "}");
    Service().UpdateByManual();
    ASSERT_EQ(before + 1, observer.statuses.size());
    EXPECT_EQ(push.rank, observer.statuses.back().info.Rank);
    EXPECT_EQ(push.expect, observer.statuses.back().info.ExpectTime);
    // The join rank stays at its highest value even when a later push brings the rank down to 100.
    EXPECT_EQ(2147483647, observer.statuses.back().info.JoinRank);
  }
}

TEST_F(QueueServiceTest, ExitWhileSubscribedCompletesWithTheUnsubscribeReply) {
  ScriptedConnector* c = JoinAndWait(",\"avgcount\":\"1\",\"rank\":\"5\"");
  c->ScheduleReceive(Reply("subscribe", 6, "0"));
  Service().UpdateByManual();
  ASSERT_TRUE(Service().ExitQueue());
  // setAuth, joinQueue and subscribe came before, and ExitQueue writes its two requests at once
  // without waiting for the first reply.
  ASSERT_EQ(5u, c->writes.size());
  EXPECT_EQ(ExitBytes(8), c->writes[3]);
  EXPECT_EQ(TopicBytes("unsubscribe", 10), c->writes[4]);
  EXPECT_FALSE(Service().timers().IsQueryStatusOn());

  c->ScheduleReceive(Reply("exitQueue", 8, "0"));
  Service().UpdateByManual();
  // The exit reply changes the state but is not reported yet; the observer hears of it when the
  // unsubscribe has been answered too.
  EXPECT_EQ(Vorna::kQueueStateLeft, Service().state());
  EXPECT_EQ(1u, observer.statuses.size());
  c->ScheduleReceive(Reply("unsubscribe", 10, "0"));
  Service().UpdateByManual();
  ASSERT_EQ(2u, observer.statuses.size());
  EXPECT_EQ(2, observer.statuses[1].info.Type);
  EXPECT_EQ(0, observer.statuses[1].info.ErrorCode);
  // The exit report keeps the rank from the last position report.
  EXPECT_EQ(5, observer.statuses[1].info.Rank);
  EXPECT_FALSE(Service().HasConnection());
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
}

TEST_F(QueueServiceTest, ExitWithoutConnectionReports200) {
  Service().AddObserver(&observer);
  ASSERT_TRUE(Service().Initialize(Info()));
  // The call succeeds although there is nothing to leave; the outcome goes to the observer as code
  // 200.
  ASSERT_TRUE(Service().ExitQueue());
  ASSERT_EQ(1u, observer.statuses.size());
  EXPECT_EQ(200, observer.statuses[0].resultCode);
  EXPECT_EQ(2, observer.statuses[0].info.Type);
  EXPECT_EQ("no connection", std::string(observer.statuses[0].info.ErrorMsg.c_str()));
  EXPECT_EQ(-1, observer.statuses[0].info.Rank);
  EXPECT_EQ(-1, observer.statuses[0].info.ExpectTime);
  // With no connection there is nothing to stop, so the state stays as Initialize left it and a
  // join is still possible.
  EXPECT_EQ(Vorna::kQueueStateInitialized, Service().state());
}

TEST_F(QueueServiceTest, BadCallsChangeNothing) {
  QueueService& service = Service();
  EXPECT_FALSE(service.JoinQueue("z1", ""));  // never initialised
  Vorna::_tagQueueInitInfo incomplete = Info();
  // An empty open id makes the info incomplete, and the refused call leaves the state as it was
  // after construction.
  incomplete.OpenId = "";
  EXPECT_FALSE(service.Initialize(incomplete));
  EXPECT_EQ(Vorna::kQueueStateConstructed, service.state());
  ASSERT_TRUE(service.Initialize(Info()));
  // The zone must be neither null nor empty. The flag must not be null, but an empty one is valid
  // and means no flag.
  EXPECT_FALSE(service.JoinQueue(nullptr, ""));
  EXPECT_FALSE(service.JoinQueue("", ""));
  EXPECT_FALSE(service.JoinQueue("z1", nullptr));
  // The refused calls must fail before they ask the factory for a connector.
  EXPECT_EQ(0, factory.created);
  // A failed Initialize empties the stored info, so the earlier good one is gone.
  EXPECT_FALSE(service.Initialize(incomplete));
  EXPECT_FALSE(service.JoinQueue("z1", ""));
  EXPECT_FALSE(service.ExitQueue());
  EXPECT_EQ(0, factory.created);
  // No connector from the factory.
  ASSERT_TRUE(service.Initialize(Info()));
  // Here the arguments are good and the factory itself returns nothing; JoinQueue has to report
  // that and leave no half-made connection behind.
  factory.refuse = true;
  EXPECT_FALSE(service.JoinQueue("z1", ""));
  EXPECT_FALSE(service.HasConnection());
}

TEST_F(QueueServiceTest, SwitchedOffByTheSettings) {
  settings.bools["QueueServiceEnabled"] = false;
  // Initialize returns false when switched off but still stores the info, as the state shows. That
  // is why the join at the end works without a second Initialize.
  EXPECT_FALSE(Service().Initialize(Info()));
  EXPECT_EQ(Vorna::kQueueStateInitialized, Service().state());
  EXPECT_FALSE(Service().JoinQueue("z1", ""));
  EXPECT_FALSE(Service().ExitQueue());
  settings.bools["QueueServiceEnabled"] = true;
  EXPECT_TRUE(Service().IsEnabled());
  EXPECT_TRUE(Service().JoinQueue("z1", ""));
}

TEST_F(QueueServiceTest, MissingGameKeyFailsEveryInitialize) {
  Vorna::InitializeInfo sdk;
  sdk.GameId = 1001;
  // This info sets the game id but no key and replaces the one set up by the fixture. The key is
  // part of the sign text, so Initialize refuses at once instead of letting setAuth fail later.
  Vorna::CVornaCommon::GetInstance().SetInitializeInfo(sdk);
  EXPECT_FALSE(Service().Initialize(Info()));
}

// Initialize from inside OnQueueFinishedProc, while the connector's Update delivers the reply
// that ended the queue: the connector must survive until its Update has returned.
TEST_F(QueueServiceTest, InitializeFromTheFinishedCallbackWaitsForTheUpdateToReturn) {
  // The callback starts a complete new round from inside the old one, as a game that retries at
  // once would do.
  observer.onFinished = [this](const Vorna::_tagQueueFinishedInfo&) {
    EXPECT_TRUE(Service().Initialize(Info()));
    EXPECT_TRUE(Service().JoinQueue("z1", ""));
  };
  ScriptedConnector* c = JoinAndConnect();
  // The refusal ends the queue, so the finished callback runs while this connector is still inside
  // its Update.
  c->ScheduleReceive(Reply("setAuth", 2, "9"));
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.finishes.size());
  EXPECT_EQ(0, factory.destroyedInsideUpdate);
  // The old connector is gone exactly once, after its Update returned. c must not be used from
  // here on, so the steps below go through factory.last().
  EXPECT_EQ(1, factory.destroyed);
  // The join from the callback made a fresh connection.
  EXPECT_EQ(2, factory.created);
  ASSERT_TRUE(Service().HasConnection());
  factory.last()->ScheduleConnected(0);
  Service().UpdateByManual();
  // Reaching Connected shows that clearing away the old connector did not harm the new one.
  EXPECT_EQ(Vorna::kQueueStateConnected, Service().state());
}

TEST_F(QueueServiceTest, TeardownOfTheSdkReleasesTheService) {
  // Creates the service, since GetExisting only returns one that is already there.
  Service();
  ASSERT_NE(nullptr, QueueService::GetExisting());
  // The setter returns the function it replaces, so setting null is a way to read the registered
  // step. It is put back at once, before the check that could end the test, so that the teardown
  // table stays complete.
  Vorna::TeardownFunction step =
      Vorna::SetTeardownFunction(Vorna::TeardownStep::kQueueService, nullptr);
  Vorna::SetTeardownFunction(Vorna::TeardownStep::kQueueService, step);
  ASSERT_NE(nullptr, step);
  // Runs this one step by itself, without tearing down the rest of the SDK.
  step();
  EXPECT_EQ(nullptr, QueueService::GetExisting());
}

}  // namespace
}  // namespace queue_test
