// The login-queue server: its reply and push bytes and its reading of client requests against
// hand-made JSON texts, then whole exchanges with a bare plain-protocol client (login with a
// carried key and AES, requests as data payloads) for the default answers, the scripted faults,
// the pushes and the threaded mode.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "peers/plain_test/RawClient.h"
#include "peers/queue/QueueServer.h"
#include "support/ByteText.h"

namespace {

using namespace std::chrono_literals;
using plain_test::ClientWriter;
using plain_test::NextWithin;
using plain_test::RawClient;
using test_support::Text;
using vorna_peer::Bytes;
using vorna_peer::plain::ClientPacket;
using vorna_peer::plain::Fault;
using vorna_peer::plain::FaultKind;
using vorna_peer::plain::PlainAccessServer;
using vorna_peer::plain::Stage;
using vorna_peer::queue::MultiCast;
using vorna_peer::queue::QueueFigures;
using vorna_peer::queue::QueueRequest;
using vorna_peer::queue::QueueServer;
using vorna_peer::queue::QueueServerConfig;
using vorna_peer::queue::QueueStep;
namespace plain = vorna_peer::plain;

// Copies by range, so the length comes from the vector: NUL and high bytes survive, and a
// comparison with the expected text covers each byte, the closing line feed included.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Seven members in ascending key order, each value a string, closed by one line feed, so it counts
// as canonical. "queflag" is present but empty, which the parse test uses to tell an empty member
// from an absent one.
const char kJoinRequest[] =
    "{\"apiver\":\"1\",\"appid\":\"1001\",\"func\":\"joinQueue\",\"mod\":\"LOGINQUEUE\","
    "\"queflag\":\"\",\"reqid\":\"4\",\"zoneid\":\"z1\"}\n";

// setAuth of game 1001, key "key", open id "open" at 1700000000 (the signature worked out with
// sha1sum over "1001,key,open,1700000000").
const char kSetAuthRequest[] =
    "{\"appid\":\"1001\",\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\","
    "\"sign\":\"f31d9caf1db85331b91b498895473ee35886b219\",\"timestamp\":\"1700000000\","
    "\"zoneid\":\"z1\"}\n";

// A request in the compact writing; `extra` holds the members that sort between "reqid" and
// "zoneid" (sign, timestamp, topic).
std::string Request(const std::string& func, const std::string& mod, const std::string& reqid,
                    const std::string& extra = {}) {
  // The pieces are joined as they are, with no escaping, so the arguments must hold no quotes,
  // backslashes or control characters. `extra` has to bring its own leading comma, as in
  // ",\"topic\":\"x\"", and its keys must sort after "reqid" and before "zoneid", or the request
  // is recorded as malformed.
  return "{\"appid\":\"1001\",\"func\":\"" + func + "\",\"mod\":\"" + mod + "\",\"reqid\":\"" +
         reqid + "\"" + extra + ",\"zoneid\":\"z1\"}\n";
}

QueueRequest Parsed(const std::string& text) { return QueueServer::ParseRequest(Text(text)); }

// ---- Reading requests ------------------------------------------------------------------------

TEST(QueueRequestParse, HandWrittenJoinRequestIsCanonical) {
  // Parsing is static, so these tests need no server and no connection.
  const QueueRequest r = Parsed(kJoinRequest);
  EXPECT_TRUE(r.json);
  EXPECT_TRUE(r.canonical) << r.problem;
  EXPECT_EQ(r.fields.size(), 7u);
  EXPECT_EQ(r.Func(), "joinQueue");
  EXPECT_EQ(r.Get("reqid"), "4");
  // Get gives "" both for an empty member and for one that is absent; only the Has check on the
  // next line shows that "queflag" was really read.
  EXPECT_EQ(r.Get("queflag"), "");
  EXPECT_TRUE(r.Has("queflag"));
  EXPECT_EQ(r.Get("apiver"), "1");
  // The round trip: writing the parsed fields again gives the very bytes that were read, which is
  // what canonical means.
  EXPECT_EQ(Str(QueueServer::Canonical(r.fields)), kJoinRequest);
}

// Each row breaks one rule of the compact writing, or stays just inside it. `json` and `canonical`
// are checked apart because a text can be a sound JSON object and still be written wrongly, such
// as one with a space after a colon.
TEST(QueueRequestParse, DeviationsFromTheCompactWritingAreFlagged) {
  struct Case {
    const char* name;
    std::string text;
    bool json;
    bool canonical;
    const char* problemPart;
  };
  // Keys are compared by byte value, so "Zone" (0x5A) rightly comes before "func" (0x66). An array
  // is valid JSON but has json false, since only an object counts. For a value that is no string,
  // the problem text names the member, hence the quoted "reqid" in those rows.
  const Case cases[] = {
      {"no line feed", R"({"func":"setAuth","reqid":"2"})", true, false, "line feed"},
      {"two line feeds", "{\"func\":\"setAuth\",\"reqid\":\"2\"}\n\n", true, false, "line feed"},
      {"carriage return", "{\"func\":\"setAuth\",\"reqid\":\"2\"}\r\n", true, false, "line feed"},
      {"space after colon", "{\"func\": \"setAuth\",\"reqid\":\"2\"}\n", true, false, "white"},
      {"keys out of order", "{\"reqid\":\"2\",\"func\":\"setAuth\"}\n", true, false, "order"},
      {"upper case sorts first", "{\"Zone\":\"a\",\"func\":\"x\"}\n", true, true, ""},
      {"numeric reqid", "{\"func\":\"setAuth\",\"reqid\":2}\n", true, false, "\"reqid\""},
      {"null value", "{\"func\":\"setAuth\",\"reqid\":null}\n", true, false, "\"reqid\""},
      {"not JSON", "hello\n", false, false, "not JSON"},
      {"empty", "", false, false, "not JSON"},
      {"array", "[\"a\"]\n", false, false, "object"},
      {"escapes as written", "{\"a\":\"q\\\"\\\\\\n\\t\\u0001/\"}\n", true, true, ""},
      {"needless escape", "{\"a\":\"\\u0041\"}\n", true, false, "escapes"},
      {"escaped slash", "{\"a\":\"\\/\"}\n", true, false, "escapes"},
      {"raw high bytes", "{\"a\":\"\xc3\xa9\"}\n", true, true, ""},
      // JsonCpp's writer escapes these unless told to emit UTF-8 as it is.
      {"escaped high bytes", "{\"a\":\"\\u00e9\"}\n", true, false, "escapes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueueRequest r = Parsed(c.text);
    EXPECT_EQ(r.json, c.json);
    EXPECT_EQ(r.canonical, c.canonical) << r.problem;
    // An empty problemPart is found in any text, so for the canonical rows this line proves
    // nothing; the check after it is the one that demands an empty problem there, and a filled one
    // in the other rows.
    EXPECT_NE(r.problem.find(c.problemPart), std::string::npos) << r.problem;
    EXPECT_EQ(r.problem.empty(), c.canonical);
  }
  // A member that is not a string is left out of the fields; the others are kept.
  const QueueRequest numeric = Parsed("{\"func\":\"setAuth\",\"reqid\":2}\n");
  // The numeric member is dropped, not turned into the text "2", so Get("reqid") would give ""
  // here.
  EXPECT_FALSE(numeric.Has("reqid"));
  EXPECT_EQ(numeric.Func(), "setAuth");
}

TEST(QueueRequestParse, CanonicalWritingEscapesOnlyQuoteBackslashAndControls) {
  const std::map<std::string, std::string> fields = {
      {"b", std::string("\"\\/\x01\x1f\x7f\b\f\n\r\t", 11)}, {"a", "x"}, {"B", ""}};
  EXPECT_EQ(Str(QueueServer::Canonical(fields)),
            "{\"B\":\"\",\"a\":\"x\",\"b\":\"\\\"\\\\/\\u0001\\u001f\x7f\\b\\f\\n\\r\\t\"}\n");
  // No members still make an object and its line feed, not an empty payload.
  EXPECT_EQ(Str(QueueServer::Canonical({})), "{}\n");
}

TEST(QueueRequestParse, SignatureAndTopic) {
  EXPECT_EQ(QueueServer::Signature("1001", "key", "open", "1700000000"),
            "f31d9caf1db85331b91b498895473ee35886b219");
  EXPECT_EQ(QueueServer::Topic("1001", "z1", ""), "LOGINQUEUE_1001_z1");
  EXPECT_EQ(QueueServer::Topic("1001", "z1", "vip"), "LOGINQUEUE_1001_z1_vip");
  // Uncut, this topic would have 16 + 200 + 4 = 220 characters. The prefix "LOGINQUEUE_1001_"
  // takes 16, so the limit of 127 leaves 111 of the zone's characters, and the queue flag is lost
  // altogether.
  const std::string topic = QueueServer::Topic("1001", std::string(200, 'z'), "vip");
  EXPECT_EQ(topic.size(), 127u);
  EXPECT_EQ(topic, "LOGINQUEUE_1001_" + std::string(111, 'z'));
}

// ---- Reply and push bytes --------------------------------------------------------------------

TEST(QueueReplyBytes, RepliesEchoTheHeaderAndCarryTheFigures) {
  // `token` keeps its default, so the expected reply shows that an empty figure is still written,
  // as "token":"", and not left out.
  QueueFigures f;
  f.abscount = "120";
  f.avgcount = "2.5";
  f.rank = "118";
  f.joinrank = "130";
  f.expect = "48";
  f.passtime = "p1";
  f.jointime = "j1";
  EXPECT_EQ(Str(QueueServer::BuildReply(Parsed(kJoinRequest), f, {})),
            "{\"abscount\":\"120\",\"avgcount\":\"2.5\",\"expect\":\"48\",\"func\":\"joinQueue\","
            "\"joinrank\":\"130\",\"jointime\":\"j1\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"p1\","
            "\"rank\":\"118\",\"reqid\":\"4\",\"ret\":\"0\",\"token\":\"\",\"zoneid\":\"z1\"}\n");
  // The same figures are passed in, yet none appears, because only a joinQueue reply carries them.
  // The final false drops the line feed.
  EXPECT_EQ(Str(QueueServer::BuildReply(Parsed(kSetAuthRequest), f, {}, false)),
            "{\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\",\"ret\":\"0\","
            "\"zoneid\":\"z1\"}");
  // A request without a header member gets a reply without it.
  EXPECT_EQ(Str(QueueServer::BuildReply(Parsed("{\"func\":\"subscribe\"}\n"), f, {})),
            "{\"func\":\"subscribe\",\"ret\":\"0\"}\n");
}

// Edits are applied to the reply before it is written out, so added members land in key order:
// "error" goes ahead of "func", and "timestamp" between "ret" and "zoneid".
TEST(QueueReplyBytes, EditsMakeTheScriptedFaults) {
  const QueueRequest auth = Parsed(kSetAuthRequest);
  const QueueRequest exit = Parsed(Request("exitQueue", "LOGINQUEUE", "6"));
  struct Case {
    const char* name;
    // A reference, so the requests must outlive the table; `auth` and `exit` are locals declared
    // before it.
    const QueueRequest& request;
    QueueStep step;
    std::string expected;
  };
  // Json puts its text in as a JSON value, so "4" becomes a bare 4 and "[0]" an array, where Set
  // would have written quoted strings. The last row chains two edits on one reply and replaces
  // members the reply already had.
  const Case cases[] = {
      {"server time", auth, QueueStep::ServerTime("1700000000"),
       "{\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\",\"ret\":\"-2\","
       "\"timestamp\":\"1700000000\",\"zoneid\":\"z1\"}\n"},
      {"numeric reqid", auth, QueueStep::Reply().Json("reqid", "4"),
       "{\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":4,\"ret\":\"0\","
       "\"zoneid\":\"z1\"}\n"},
      {"missing ret", auth, QueueStep::Reply().Remove("ret"),
       "{\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\",\"zoneid\":\"z1\"}\n"},
      {"refused", exit, QueueStep::Ret("-3", "queue closed"),
       "{\"error\":\"queue closed\",\"func\":\"exitQueue\",\"mod\":\"LOGINQUEUE\","
       "\"reqid\":\"6\",\"ret\":\"-3\",\"zoneid\":\"z1\"}\n"},
      {"other func", exit, QueueStep::Reply().Set("func", "bogus").Json("ret", "[0]"),
       "{\"func\":\"bogus\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"6\",\"ret\":[0],"
       "\"zoneid\":\"z1\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Default figures are enough here, as neither setAuth nor exitQueue replies write them.
    EXPECT_EQ(Str(QueueServer::BuildReply(c.request, {}, c.step.edits)), c.expected);
  }
  // "{" alone is not complete JSON, so the builder returns no bytes at all instead of a
  // half-edited reply.
  EXPECT_TRUE(QueueServer::BuildReply(auth, {}, QueueStep::Reply().Json("ret", "{").edits).empty());
}

TEST(QueueReplyBytes, PushesListEveryValueAsAString) {
  // The braces fill MultiCast in declaration order: passcount "3", avgcount "2.5", then the flags
  // and their counts. The two lists are parallel, so "gold" goes with "4".
  EXPECT_EQ(Str(QueueServer::BuildMultiCast("z1", {"3", "2.5", {"vip", "gold"}, {"1", "4"}})),
            "{\"avgcount\":\"2.5\",\"flagcount\":[\"1\",\"4\"],\"flaglist\":[\"vip\",\"gold\"],"
            "\"func\":\"multiCast\",\"mod\":\"MULTICAST\",\"passcount\":\"3\",\"reqid\":\"0\","
            "\"zoneid\":\"z1\"}\n");
  // Empty lists are written as [] and keep their members in the push.
  EXPECT_EQ(Str(QueueServer::BuildMultiCast("z1", MultiCast{}, false)),
            "{\"avgcount\":\"0\",\"flagcount\":[],\"flaglist\":[],\"func\":\"multiCast\","
            "\"mod\":\"MULTICAST\",\"passcount\":\"0\",\"reqid\":\"0\",\"zoneid\":\"z1\"}");
  EXPECT_EQ(Str(QueueServer::BuildPassToken("z1", "tok", "p", "j")),
            "{\"func\":\"passToken\",\"jointime\":\"j\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"p\","
            "\"reqid\":\"0\",\"token\":\"tok\",\"zoneid\":\"z1\"}\n");
}

// ---- Exchanges with a bare client ------------------------------------------------------------

class QueueServerTest : public ::testing::Test {
 protected:
  // The key and open id are set over whatever the caller passed, so each test built on Begin has
  // its setAuth signatures checked. The server is not started: the client's connect completes in
  // the listen queue, and the accept waits until a later Until steps the server. The ASSERT macros
  // leave only this helper, not the test that called it.
  void Begin(QueueServerConfig cfg = {}) {
    cfg.gameKey = "key";
    cfg.openId = "open";
    server = std::make_unique<QueueServer>(cfg);
    ASSERT_TRUE(server->Listen());
    ASSERT_EQ(client.Connect(server->Port()), 0);
  }

  // Moves both ends from the test's own thread: the server is stepped and the client polled in
  // turn until the predicate holds. Without the poll the client would never take in what the
  // server wrote, and the wait would run into its 5 seconds.
  bool Until(const std::function<bool()>& pred) {
    return server->StepUntil(pred, 5s, [&] { client.Poll(); });
  }

  // The payload is opened only once a packet has come, with the cipher the writer holds at that
  // moment. False means either that nothing came in time or that the payload did not open.
  bool Next(ClientPacket& p) {
    return Until([&] { return client.Next(p); }) && writer.OpenPayload(p);
  }

  // The login the queue client makes: key carried in the ACK (key making 2), AES (method 3).
  void Login() {
    ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
    ClientPacket ack;
    ASSERT_TRUE(Next(ack));
    ASSERT_EQ(ack.pkg.stBase.wCommand, MARL_CMD_ACK);
    ASSERT_EQ(ack.pkg.stExtend.stAck.bKeyMethod, 2);
    // The session key arrives in the ACK, so the cipher has to be set between reading the ACK and
    // building the auth request; the messages after that depend on it.
    writer.cipher.Set(3, ack.pkg.stExtend.stAck.stKeyInfo.stKey.szValue,
                      ack.pkg.stExtend.stAck.stKeyInfo.stKey.bLength);
    ASSERT_TRUE(client.Send(writer.AuthReq()));
    ClientPacket rsp, bingo;
    ASSERT_TRUE(Next(rsp));
    ASSERT_EQ(rsp.pkg.stBase.wCommand, MARL_CMD_AUTH_RSP);
    // The BINGO must be read here. Left in the client, it would be the next packet Reply() takes,
    // and Reply() would return "" for it.
    ASSERT_TRUE(Next(bingo));
    ASSERT_EQ(bingo.pkg.stBase.wCommand, MARL_CMD_BINGO);
    EXPECT_EQ(bingo.pkg.stBase.wHeadVersion, 11);
    EXPECT_EQ(bingo.pkg.stBase.wBodyVersion, 11);
  }

  // Call it after Login, which sets the cipher. The server handles the request only when a later
  // Until, often by way of Reply(), steps it.
  void Send(const std::string& text) { ASSERT_TRUE(client.Send(writer.Data(Text(text)))); }

  // The payload of the next server data packet, "" when none comes.
  std::string Reply() {
    // A packet of another kind is used up and also gives "", so a test that expects text fails at
    // that packet instead of skipping over it.
    ClientPacket p;
    if (!Next(p) || p.pkg.stBase.wCommand != MARL_CMD_DATA) return {};
    return Str(p.payload);
  }

  // Created in Begin, because each test brings its own configuration to the constructor.
  std::unique_ptr<QueueServer> server;
  RawClient client;
  ClientWriter writer;
};

TEST_F(QueueServerTest, WholeQueueWithDefaultAnswersAndPushes) {
  QueueServerConfig cfg;
  cfg.figures.abscount = "7";
  cfg.figures.avgcount = "0.5";
  cfg.figures.rank = "6";
  cfg.figures.joinrank = "9";
  cfg.figures.expect = "12";
  Begin(cfg);
  Login();

  Send(kSetAuthRequest);
  EXPECT_EQ(Reply(),
            "{\"func\":\"setAuth\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"2\",\"ret\":\"0\","
            "\"zoneid\":\"z1\"}\n");
  Send(kJoinRequest);
  EXPECT_EQ(Reply(),
            "{\"abscount\":\"7\",\"avgcount\":\"0.5\",\"expect\":\"12\",\"func\":\"joinQueue\","
            "\"joinrank\":\"9\",\"jointime\":\"\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"\","
            "\"rank\":\"6\",\"reqid\":\"4\",\"ret\":\"0\",\"token\":\"\",\"zoneid\":\"z1\"}\n");
  const std::string subscribe =
      Request("subscribe", "MULTICAST", "6", ",\"topic\":\"LOGINQUEUE_1001_z1\"");
  Send(subscribe);
  EXPECT_EQ(Reply(),
            "{\"func\":\"subscribe\",\"mod\":\"MULTICAST\",\"reqid\":\"6\",\"ret\":\"0\","
            "\"zoneid\":\"z1\"}\n");

  // Positions falling between queries.
  QueueFigures later = cfg.figures;
  later.rank = "2";
  // Figures are read when a reply is built, so the change shows from the next joinQueue on; the
  // earlier reply carried rank "6".
  server->SetFigures(later);
  // Written out by hand because Request() has no place for "apiver" and "queflag", which sort
  // elsewhere than between "reqid" and "zoneid".
  Send(
      "{\"apiver\":\"1\",\"appid\":\"1001\",\"func\":\"joinQueue\",\"mod\":\"LOGINQUEUE\","
      "\"queflag\":\"\",\"reqid\":\"8\",\"zoneid\":\"z1\"}\n");
  EXPECT_NE(Reply().find("\"rank\":\"2\""), std::string::npos);

  // No connection is named, so the push goes to the newest open one. Its "zoneid" is "z1" because
  // pushZone is empty and the client's last request had that zone.
  ASSERT_TRUE(server->SendMultiCast({"5", "1.5", {"vip"}, {"2"}}));
  EXPECT_EQ(Reply(),
            "{\"avgcount\":\"1.5\",\"flagcount\":[\"2\"],\"flaglist\":[\"vip\"],"
            "\"func\":\"multiCast\",\"mod\":\"MULTICAST\",\"passcount\":\"5\",\"reqid\":\"0\","
            "\"zoneid\":\"z1\"}\n");
  ASSERT_TRUE(server->SendPassToken("tok", "p", "j"));
  EXPECT_EQ(Reply(),
            "{\"func\":\"passToken\",\"jointime\":\"j\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"p\","
            "\"reqid\":\"0\",\"token\":\"tok\",\"zoneid\":\"z1\"}\n");
  Send(Request("unsubscribe", "MULTICAST", "10", ",\"topic\":\"LOGINQUEUE_1001_z1\""));
  EXPECT_EQ(Reply(),
            "{\"func\":\"unsubscribe\",\"mod\":\"MULTICAST\",\"reqid\":\"10\",\"ret\":\"0\","
            "\"zoneid\":\"z1\"}\n");
  Send(Request("exitQueue", "LOGINQUEUE", "12"));
  EXPECT_EQ(Reply(),
            "{\"func\":\"exitQueue\",\"mod\":\"LOGINQUEUE\",\"reqid\":\"12\",\"ret\":\"0\","
            "\"zoneid\":\"z1\"}\n");

  const std::vector<QueueRequest> seen = server->Requests();
  ASSERT_EQ(seen.size(), 6u);
  const char* funcs[] = {"setAuth",   "joinQueue",   "subscribe",
                         "joinQueue", "unsubscribe", "exitQueue"};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Func(), funcs[i]);
    EXPECT_TRUE(seen[i].canonical) << seen[i].problem;
    // Connections are numbered from 1, which leaves 0 free to mean the newest one in the send
    // calls.
    EXPECT_EQ(seen[i].connection, 1u);
  }
  EXPECT_EQ(Str(seen[0].raw), kSetAuthRequest);
  EXPECT_TRUE(seen[0].signatureChecked);
  EXPECT_TRUE(seen[0].signatureOk);
  EXPECT_FALSE(seen[1].signatureChecked);
  // The join's "queflag" is empty, so the topic has no third part: "LOGINQUEUE_1001_z1", just as
  // the subscribe request spelled it.
  EXPECT_EQ(seen[2].Get("topic"), QueueServer::Topic("1001", "z1", seen[1].Get("queflag")));
  EXPECT_EQ(server->CountOf("joinQueue"), 2u);
  EXPECT_EQ(server->MalformedCount(), 0u);
  // Six replies and two pushes. The pushes were written after the fourth reply and hold places 4
  // and 5, which puts the unsubscribe reply at 6.
  EXPECT_EQ(server->Sent().size(), 8u);
  EXPECT_EQ(server->Sent()[6].func, "unsubscribe");
  EXPECT_EQ(server->Observe().sequenceErrors, 0u);
}

TEST_F(QueueServerTest, ServerTimeTwiceThenTheStandingAnswer) {
  Begin();
  Login();
  // Scripts queued for one func are used in the order they were added, one per request. The third
  // setAuth finds the queue empty and, with no standing script, gets the default reply.
  server->ScriptNext("setAuth", {QueueStep::ServerTime("1700000000")});
  server->ScriptNext("setAuth", {QueueStep::ServerTime("1700000001")});
  // "00" is not the SHA-1 for timestamp "5", so this request is recorded as checked but not ok.
  // The next one carries the signature for 1700000000, the time the first answer gave.
  Send(Request("setAuth", "LOGINQUEUE", "2", ",\"sign\":\"00\",\"timestamp\":\"5\""));
  EXPECT_NE(Reply().find("\"ret\":\"-2\",\"timestamp\":\"1700000000\""), std::string::npos);
  Send(kSetAuthRequest);
  EXPECT_NE(Reply().find("\"ret\":\"-2\",\"timestamp\":\"1700000001\""), std::string::npos);
  Send(kSetAuthRequest);
  EXPECT_NE(Reply().find("\"ret\":\"0\""), std::string::npos);
  const std::vector<QueueRequest> auths = server->RequestsOf("setAuth");
  ASSERT_EQ(auths.size(), 3u);
  EXPECT_TRUE(auths[0].signatureChecked);
  EXPECT_FALSE(auths[0].signatureOk);
  EXPECT_TRUE(auths[1].signatureOk);
  EXPECT_EQ(auths[1].Get("timestamp"), "1700000000");
}

// Each scripted fault answers the request with these payload bytes.
TEST_F(QueueServerTest, ScriptedFaultsReachTheClientAsWritten) {
  Begin();
  Login();
  // Five scripts for six identical requests would leave the last on the default reply; here five
  // requests are sent, one for each script. Payload bytes go out untouched, so "not json" arrives
  // without a line feed.
  server->ScriptNext("joinQueue", {QueueStep::Payload(Text("not json"))});
  server->ScriptNext("joinQueue", {QueueStep::Reply().Json("reqid", "4")});
  server->ScriptNext("joinQueue", {QueueStep::Reply().Remove("ret").Remove("abscount")});
  server->ScriptNext("joinQueue", {QueueStep::Ret("5", "full")});
  server->ScriptNext("joinQueue", {QueueStep::Reply(), QueueStep::Payload(Text("{}"))});
  const char* expected[] = {
      "not json",
      "{\"abscount\":\"0\",\"avgcount\":\"0\",\"expect\":\"0\",\"func\":\"joinQueue\","
      "\"joinrank\":\"0\",\"jointime\":\"\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"\","
      "\"rank\":\"0\",\"reqid\":4,\"ret\":\"0\",\"token\":\"\",\"zoneid\":\"z1\"}\n",
      "{\"avgcount\":\"0\",\"expect\":\"0\",\"func\":\"joinQueue\",\"joinrank\":\"0\","
      "\"jointime\":\"\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"\",\"rank\":\"0\","
      "\"reqid\":\"4\",\"token\":\"\",\"zoneid\":\"z1\"}\n",
      "{\"abscount\":\"0\",\"avgcount\":\"0\",\"error\":\"full\",\"expect\":\"0\","
      "\"func\":\"joinQueue\",\"joinrank\":\"0\",\"jointime\":\"\",\"mod\":\"LOGINQUEUE\","
      "\"passtime\":\"\",\"rank\":\"0\",\"reqid\":\"4\",\"ret\":\"5\",\"token\":\"\","
      "\"zoneid\":\"z1\"}\n",
  };
  // The request stays the same, so each difference between the replies comes from the script it
  // used up.
  for (const char* e : expected) {
    Send(kJoinRequest);
    EXPECT_EQ(Reply(), e);
  }
  // Two steps: the reply, then a second payload, in order.
  Send(kJoinRequest);
  EXPECT_NE(Reply().find("\"ret\":\"0\""), std::string::npos);
  EXPECT_EQ(Reply(), "{}");
}

TEST_F(QueueServerTest, SilenceAndUnreadableRequestsGetNoAnswer) {
  Begin();
  Login();
  // Used up by the first setAuth, so the malformed one further down gets the default reply.
  server->ScriptNext("setAuth", {QueueStep::None()});
  Send(kSetAuthRequest);
  Send("hello");
  Send("{\"func\":\"setAuth\", \"reqid\":\"2\"}\n");  // answered, but recorded as malformed
  Send(Request("bogus", "LOGINQUEUE", "8"));
  // The exit request marks the end: answers come in request order, so once its reply directly
  // follows the malformed setAuth's, the silence for "hello" and "bogus" is proved without waiting
  // for a timeout.
  Send(Request("exitQueue", "LOGINQUEUE", "6"));
  // The first answer to come is the one to the malformed setAuth, then the exit's.
  EXPECT_EQ(Reply(), "{\"func\":\"setAuth\",\"reqid\":\"2\",\"ret\":\"0\"}\n");
  EXPECT_NE(Reply().find("\"func\":\"exitQueue\""), std::string::npos);
  ASSERT_EQ(server->RequestCount(), 5u);
  // "hello" and the setAuth with a space after its comma. The "bogus" request got no answer but is
  // written correctly, so it does not count.
  EXPECT_EQ(server->MalformedCount(), 2u);
  const std::vector<QueueRequest> seen = server->Requests();
  EXPECT_FALSE(seen[1].json);
  EXPECT_TRUE(seen[2].json);
  EXPECT_FALSE(seen[2].canonical);
  EXPECT_EQ(server->Sent().size(), 2u);
}

TEST_F(QueueServerTest, CloseStepEndsTheConnectionAfterTheAnswersBeforeIt) {
  Begin();
  Login();
  server->ScriptNext("joinQueue", {QueueStep::Reply(), QueueStep::Close()});
  Send(kJoinRequest);
  EXPECT_NE(Reply().find("\"func\":\"joinQueue\""), std::string::npos);
  // The reply was read first, so the close did not overtake it.
  EXPECT_TRUE(Until([&] { return client.Eof(); }));
  // The client seeing the end of the stream does not mean the server has dropped its own record of
  // the connection, so this is waited for separately. Only then is there surely no connection for
  // the push below to go to.
  EXPECT_TRUE(Until([&] { return server->OpenConnections() == 0; }));
  EXPECT_FALSE(server->SendPassToken("t", "", ""));
}

TEST_F(QueueServerTest, ConnectionDroppedAtTheLogin) {
  QueueServerConfig cfg;
  // The plain settings are handed over at construction, so the fault has to be in place before
  // Begin.
  cfg.plain.faults = {Fault{Stage::kAck, FaultKind::kClose}};
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  EXPECT_TRUE(Until([&] { return client.Eof(); }));
  // Not one byte came back: the connection closed in place of the ACK, not after it.
  EXPECT_TRUE(client.In().empty());
}

TEST_F(QueueServerTest, DroppedConnectionsCloseBeforeTheLoginThenOneIsServed) {
  Begin();
  // Begin has already connected the client, but the server has not been stepped, so that
  // connection is still to be accepted and is the first of the two to be dropped.
  server->DropNextConnections(2);
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  ASSERT_TRUE(Until([&] { return client.Eof(); }));
  EXPECT_TRUE(client.In().empty());
  client.Reset();
  ASSERT_EQ(client.Connect(server->Port()), 0);
  // Nothing is sent this time; the drop happens at the accept and does not wait for a SYN.
  ASSERT_TRUE(Until([&] { return client.Eof(); }));
  client.Reset();
  ASSERT_EQ(client.Connect(server->Port()), 0);
  Login();
  Send(kJoinRequest);
  EXPECT_NE(Reply().find("\"reqid\":\"4\""), std::string::npos);
  EXPECT_EQ(server->Dropped(), 2u);
  // Dropped connections count as accepted and use up numbers: 2 dropped and 1 served make 3, so
  // the request below belongs to connection 3.
  EXPECT_EQ(server->AcceptedCount(), 3u);
  EXPECT_EQ(server->Requests()[0].connection, 3u);
}

TEST(QueueServerPorts, StoppedListenerRefusesConnects) {
  QueueServer server;
  ASSERT_TRUE(server.Listen());
  server.StopListening();
  RawClient c;
  // Connect returns 0 or the errno value. The port number can still be read after the listener has
  // gone.
  EXPECT_EQ(c.Connect(server.Port()), ECONNREFUSED);
}

TEST(QueueServerThreaded, RequestsAreAnsweredOnTheServerThread) {
  QueueServer server;
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Start());
  RawClient client;
  ASSERT_EQ(client.Connect(server.Port()), 0);
  ClientWriter writer;
  // The server runs on its own thread here, so only the client has to be driven; stepping the
  // server as the fixture does would be wrong in this mode.
  auto next = [&](ClientPacket& p) { return NextWithin(client, writer, p, 5s); };
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  ClientPacket p;
  ASSERT_TRUE(next(p));
  writer.cipher.Set(3, p.pkg.stExtend.stAck.stKeyInfo.stKey.szValue,
                    p.pkg.stExtend.stAck.stKeyInfo.stKey.bLength);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  ASSERT_TRUE(next(p));
  // Two packets follow the auth request. The first, the auth response, is overwritten unread, and
  // the check below is on the second.
  ASSERT_TRUE(next(p));
  ASSERT_EQ(p.pkg.stBase.wCommand, MARL_CMD_BINGO);
  ASSERT_TRUE(client.Send(writer.Data(Text(kJoinRequest))));
  // The request is counted on the server's thread, so the test has to wait for it. CountOf takes
  // the server's lock inside the predicate, which works because that lock is recursive.
  ASSERT_TRUE(server.WaitFor([&] { return server.CountOf("joinQueue") == 1; }, 5s));
  ASSERT_TRUE(next(p));
  EXPECT_NE(Str(p.payload).find("\"reqid\":\"4\""), std::string::npos);
  // An empty brace list makes a push with default counts and no flags. It is sent from the test's
  // thread while the server thread is running.
  ASSERT_TRUE(server.SendMultiCast({}));
  ASSERT_TRUE(next(p));
  EXPECT_NE(Str(p.payload).find("\"func\":\"multiCast\""), std::string::npos);
  server.Stop();
}

}  // namespace
