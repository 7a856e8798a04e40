// The gate server's behaviour, driven by a raw loopback client: login with and without a queue,
// the answers' bytes, data echo, heartbeats and ticket renewal, refresh, logout, stop, resume of
// known and unknown sessions, every scripted fault, hostile client bytes and the threaded mode.
#include <gtest/gtest.h>

#include <memory>

#include "GateTestSupport.h"

namespace {

using namespace gate_test;
using namespace vorna_peer::gate;
using test_support::Cat;

// The key is 26 characters long, but the AES key is its first 16, "0123456789abcdef"; the login
// test cuts it the same way before asking Python for the same ciphertext.
const std::string kLoginKey = "0123456789abcdef-login-key";
// Its 21 characters show up as the length byte 0x15 in the login answer's hand-written bytes, so
// changing the key's length means changing that vector too.
const std::string kSessionKey = "SESSIONKEY-0123456789";
const Bytes kTicket = Text("realm-ticket");
constexpr uint64_t kUid = 987654321;

// The route part of a head without a route: a name length of 0, then the eight-byte route id -1.
// It sits between the session id and the body length, so a head without a name is 4 + 8 + 8 + 9 +
// 4 = 33 bytes. The expected package sizes in these tests build on that number.
const Bytes kNoRoute = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Fixed keys and a fixed id base make the answers predictable. The first session of a fresh server
// gets base + 1, here 0x101, which the byte vectors and the threaded test rely on.
GateServerConfig FixedConfig() {
  GateServerConfig cfg;
  cfg.loginKey = kLoginKey;
  cfg.sessionKey = kSessionKey;
  cfg.sessionIdBase = 0x100;
  return cfg;
}

// Most of the tests here run the server and the client on one thread, so the server makes progress
// when a helper steps it while waiting for bytes. The fixture keeps one server, one connection and
// one writer; the writer carries the client's sequence number and session id from package to
// package.
class GateServerBehaviour : public ::testing::Test {
 protected:
  // Can be called again within a test: the new server replaces the old one, so sessions, counters
  // and observations start from zero. Callers that loop discard the old connection first and
  // usually reset the writer as well. A failed ASSERT here leaves only this function, not the test
  // that called it.
  void Start(const GateServerConfig& cfg = FixedConfig()) {
    server = std::make_unique<GateServer>(cfg);
    ASSERT_TRUE(server->Listen());
    ASSERT_TRUE(client.Connect(server->Port()));
  }
  // Takes one package off the stream and opens it with the given key. It returns a value, so it
  // can use only EXPECT: after a failure the caller goes on with whatever was filled in, at worst
  // a default package.
  ServerPackage Next(const std::string& key = kLoginKey) {
    ServerPackage p;
    EXPECT_TRUE(NextPackage(*server, client, key, p));
    return p;
  }
  // Logs in and reads the answer; the writer takes the session id.
  Login DoLogin() {
    Login l;
    EXPECT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "open-1")));
    ServerPackage p = Next();
    EXPECT_EQ(p.head.cmd, kCmdLoginRsp);
    EXPECT_TRUE(OpenLoginAnswer(p, kLoginKey, l));
    // Later packages from the writer carry this id. A test that replaces the writer after logging
    // in has to set the id again itself.
    writer.sessionId = l.sessionId;
    return l;
  }
  // The server's answer to a hand-made heartbeat package.
  ServerPackage Heartbeat() {
    EXPECT_TRUE(client.Send(writer.Heartbeat()));
    return Next(kSessionKey);
  }

  std::unique_ptr<GateServer> server;
  RawClient client;
  ClientWriter writer;
};

TEST_F(GateServerBehaviour, LoginWithoutQueue) {
  Start();
  // The sixth argument is a route name. It should reach the server's records, while the answer
  // comes back with an empty name and a numeric route id.
  ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "open-1", "login-svc")));
  ServerPackage p = Next();
  // Control package, plain, the server's seq 0, the new session id and the route id.
  EXPECT_EQ(p.wire[0], 0x11);
  EXPECT_EQ(p.head.msgType, kMsgControl);
  EXPECT_EQ(p.head.cmd, kCmdLoginRsp);
  EXPECT_EQ(p.head.seq, 0u);
  // The id base 0x100 plus one for the first session. As a varint this is 81 02: 1 from the low
  // seven bits plus 2 * 128 = 257.
  EXPECT_EQ(p.head.sessionId, 0x101u);
  EXPECT_EQ(p.head.routeId, 4242);
  EXPECT_EQ(p.head.routeName, "");
  ASSERT_TRUE(p.parsed);
  EXPECT_EQ(p.msg.result(), 0);
  // LoginRspData{session_id 0x101 (08 81 02), session_key (12 15 ...)}: seq_no 0, no game data,
  // biz code 0 and queue false are not written.
  Bytes inner;
  ASSERT_TRUE(AesDecrypt(kLoginKey, Raw(p.msg.login_rsp().ct_login_rsp_data()), inner));
  EXPECT_EQ(Hex(inner),
            "088102"
            "1215" +
                Hex(Raw(kSessionKey)));
  // The ciphertext is Python's AES of those bytes with the login key's first 16 bytes.
  EXPECT_EQ(Hex(Raw(p.msg.login_rsp().ct_login_rsp_data())),
            Python("aes-enc " + Hex(Raw(kLoginKey.substr(0, 16))) + " " + Hex(inner)));
  EXPECT_FALSE(p.msg.login_rsp().ct_session_ticket().empty());

  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.logins, 1u);
  EXPECT_EQ(obs.loggedIn, 1u);
  EXPECT_EQ(obs.lastLoginTicket, kTicket);
  ASSERT_TRUE(obs.lastLoginReq);
  EXPECT_EQ(obs.lastLoginReq->uid(), kUid);
  EXPECT_EQ(obs.lastLoginReq->seq_no(), 0u);
  EXPECT_EQ(obs.lastLoginReq->open_id(), "open-1");
  ASSERT_EQ(obs.controls.size(), 1u);
  EXPECT_EQ(obs.controls[0].cmd, kCmdLoginReq);
  EXPECT_EQ(obs.controls[0].routeName, "login-svc");
  EXPECT_TRUE(obs.controls[0].named);
  ASSERT_EQ(obs.sessions.size(), 1u);
  EXPECT_EQ(obs.sessions[0].key, kSessionKey);
  EXPECT_EQ(obs.sessions[0].uid, kUid);
  // The server keeps the ticket in the form the client received it, and that is what a later
  // resume has to present.
  EXPECT_EQ(obs.sessions[0].ticket, Raw(p.msg.login_rsp().ct_session_ticket()));
  ASSERT_EQ(obs.packages.size(), 1u);
  // The length in the base head counts the whole package, its own four bytes included, so it
  // equals the number of bytes read from the wire.
  EXPECT_EQ(obs.packages[0].wireLen, obs.packages[0].head.pkgLen);
  EXPECT_EQ(obs.packages[0].head.routeName, "login-svc");
}

TEST_F(GateServerBehaviour, RandomSessionKeysDifferPerSession) {
  GateServerConfig cfg = FixedConfig();
  // With no session key configured the server makes one for each login, 32 characters long,
  // instead of handing the same key to both.
  cfg.sessionKey.clear();
  Start(cfg);
  const Login a = DoLogin();
  // The first connection stays open, so both sessions live on one server at the same time. That is
  // why their ids are consecutive, 0x101 and then 0x102.
  RawClient second;
  ASSERT_TRUE(second.Connect(server->Port()));
  ClientWriter w2;
  ASSERT_TRUE(second.Send(w2.Login(kLoginKey, kTicket, kUid + 1, "open-2")));
  ServerPackage p;
  ASSERT_TRUE(NextPackage(*server, second, kLoginKey, p));
  Login b;
  ASSERT_TRUE(OpenLoginAnswer(p, kLoginKey, b));
  EXPECT_EQ(a.sessionKey.size(), 32u);
  EXPECT_EQ(b.sessionKey.size(), 32u);
  EXPECT_NE(a.sessionKey, b.sessionKey);
  EXPECT_EQ(b.sessionId, a.sessionId + 1);
  EXPECT_NE(a.ticket, b.ticket);
}

TEST_F(GateServerBehaviour, RefusedLogins) {
  struct Case {
    int32_t result;
    // Either code alone refuses the login: 5 with biz 0, and result 0 with biz 7. The third row
    // checks that both codes are reported when both are set.
    int32_t biz;
  } cases[] = {{5, 0}, {0, 7}, {1009, 3}};
  for (const Case& c : cases) {
    GateServerConfig cfg = FixedConfig();
    cfg.loginResult = c.result;
    cfg.loginBizCode = c.biz;
    cfg.queue = {{3, 10, 30}};  // a refused login never queues
    Start(cfg);
    // Each round talks to a new server, so the writer also starts over; otherwise its sequence
    // number and session id would carry on from the round before.
    writer = ClientWriter{};
    ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "open-1")));
    ServerPackage p = Next();
    Login l;
    ASSERT_TRUE(OpenLoginAnswer(p, kLoginKey, l));
    EXPECT_EQ(l.result, c.result);
    EXPECT_EQ(l.bizCode, c.biz);
    EXPECT_EQ(l.sessionId, 0u);
    EXPECT_TRUE(l.sessionKey.empty());
    EXPECT_TRUE(l.ticket.empty());
    EXPECT_FALSE(l.queue);
    EXPECT_EQ(p.head.sessionId, 0u);
    // No queue push follows, and data is not taken: the login did not happen.
    ASSERT_TRUE(client.Send(writer.Data(2, Text("x"), {}, 1, 1, kLoginKey)));
    StepIdle(*server, client);
    EXPECT_TRUE(client.In().empty());
    const GateObservations obs = server->Observe();
    EXPECT_EQ(obs.loggedIn, 0u);
    EXPECT_EQ(obs.queuePushes, 0u);
    // Data sent before a successful login is counted and dropped without an answer. The count is
    // exactly 1 because each round has its own server.
    EXPECT_EQ(obs.outOfPhase, 1u);
    EXPECT_TRUE(obs.sessions.empty());
    client.Discard();
  }
}

TEST_F(GateServerBehaviour, HeartbeatAnswerBytes) {
  Start();
  const Login l = DoLogin();
  // The client's heartbeat exactly as the layout gives it, seq 1 after the login's 0.
  const Bytes sid = BE(l.sessionId, 8);
  // Length 0x24 is 36: the 33-byte head plus a three-byte body. 0x03EF is cmd 1007, and DA 06 is
  // the tag of field 107 as a length-delimited value (107 * 8 + 2 = 858), followed by length 0 for
  // an empty message.
  const Bytes request = Cat({{0x11, 0x00, 0x00, 0x24, 0x11, 0x00, 0x03, 0xEF, 0, 0, 0, 1},
                             sid,
                             kNoRoute,
                             {0x00, 0x00, 0x00, 0x03, 0xDA, 0x06, 0x00}});
  ASSERT_TRUE(client.Send(request));
  ASSERT_TRUE(ReadAtLeast(*server, client, 36));
  // 1008 with heartbeat_rsp{} (E2 06 00), the server's seq 1.
  const Bytes answer = Cat({{0x11, 0x00, 0x00, 0x24, 0x11, 0x00, 0x03, 0xF0, 0, 0, 0, 1},
                            sid,
                            kNoRoute,
                            {0x00, 0x00, 0x00, 0x03, 0xE2, 0x06, 0x00}});
  EXPECT_EQ(Hex(client.In()), Hex(answer));
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.heartbeats, 1u);
  EXPECT_EQ(obs.ticketsRenewed, 0u);
  ASSERT_EQ(obs.controls.size(), 2u);
  EXPECT_EQ(obs.controls[1].seq, 1u);
  EXPECT_EQ(obs.controls[1].sessionId, l.sessionId);
  EXPECT_TRUE(obs.controls[1].named);
}

TEST_F(GateServerBehaviour, HeartbeatsRenewTheTicketAsScripted) {
  GateServerConfig cfg = FixedConfig();
  // Counts heartbeats, not time: with 2, the second and fourth answers carry a new ticket, and the
  // first and third leave the field empty.
  cfg.ticketEvery = 2;
  Start(cfg);
  const Login l = DoLogin();
  ServerPackage first = Heartbeat();
  ASSERT_TRUE(first.parsed);
  EXPECT_EQ(first.head.cmd, kCmdHeartbeatRsp);
  EXPECT_TRUE(first.msg.has_heartbeat_rsp());
  EXPECT_TRUE(first.msg.heartbeat_rsp().ct_session_ticket().empty());
  ServerPackage second = Heartbeat();
  const Bytes renewed = Raw(second.msg.heartbeat_rsp().ct_session_ticket());
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, l.ticket);
  EXPECT_TRUE(Heartbeat().msg.heartbeat_rsp().ct_session_ticket().empty());
  EXPECT_FALSE(Heartbeat().msg.heartbeat_rsp().ct_session_ticket().empty());
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.heartbeats, 4u);
  EXPECT_EQ(obs.ticketsRenewed, 2u);
  ASSERT_EQ(obs.tickets.size(), 3u);  // the login's and two renewals
  // Tickets are recorded in the order they were issued: index 0 is the login's, 1 the second
  // heartbeat's, 2 the fourth's.
  EXPECT_EQ(obs.tickets[1], renewed);
}

TEST_F(GateServerBehaviour, HeartbeatRepliesOff) {
  GateServerConfig cfg = FixedConfig();
  cfg.heartbeatReplies = false;
  Start(cfg);
  DoLogin();
  ASSERT_TRUE(client.Send(writer.Heartbeat()));
  StepIdle(*server, client);
  EXPECT_TRUE(client.In().empty());
  // Turning replies off silences only the answer; the heartbeat is still read and counted.
  EXPECT_EQ(server->Observe().heartbeats, 1u);
}

TEST_F(GateServerBehaviour, DataEchoHandVector) {
  Start();
  const Login l = DoLogin();
  const Bytes sid = BE(l.sessionId, 8);
  // From the left: body length 2, then eight bytes of metadata, then "hi". The metadata is one
  // entry of six bytes holding key "a" (0A 01 61) and value "b" (12 01 62). The body length leaves
  // the metadata out; cmd 8 in the head gives its size. The package is 33 + 8 + 2 = 43 bytes,
  // 0x2B.
  const Bytes tail = {0x00, 0x00, 0x00, 0x02, 0x0A, 0x06, 0x0A,
                      0x01, 0x61, 0x12, 0x01, 0x62, 0x68, 0x69};
  ASSERT_TRUE(client.Send(
      Cat({{0x11, 0x00, 0x00, 0x2B, 0x12, 0x00, 0x00, 0x08, 0, 0, 0, 1}, sid, kNoRoute, tail})));
  ASSERT_TRUE(ReadAtLeast(*server, client, 43));
  // The same package with the server's seq 1 (the login answer took 0).
  EXPECT_EQ(
      Hex(client.In()),
      Hex(Cat(
          {{0x11, 0x00, 0x00, 0x2B, 0x12, 0x00, 0x00, 0x08, 0, 0, 0, 1}, sid, kNoRoute, tail})));
  const GateObservations obs = server->Observe();
  ASSERT_EQ(obs.messages.size(), 1u);
  const MessageRecord& m = obs.messages[0];
  EXPECT_EQ(m.msgType, 2);
  EXPECT_EQ(m.cmd, 8);
  EXPECT_EQ(m.bodyLen, 2u);
  EXPECT_EQ(m.sessionId, l.sessionId);
  EXPECT_TRUE(m.metadataOk);
  EXPECT_EQ(m.metadata, (Metadata{{"a", "b"}}));
  EXPECT_EQ(m.data, Text("hi"));
  EXPECT_EQ(obs.echoes, 1u);
}

TEST_F(GateServerBehaviour, DataEchoEveryForm) {
  Start();
  DoLogin();
  struct Case {
    uint8_t msgType;
    bool metadata;
    uint8_t crypto;
    uint8_t compress;
  };
  // Four message types, with and without metadata, with and without encryption and compression: 4
  // * 2 * 2 * 2 = 32 cases. In both transform fields 1 means off and 2 means on.
  std::vector<Case> cases;
  for (uint8_t t : {0, 2, 3, 4}) {
    for (bool md : {false, true}) {
      for (uint8_t cr : {1, 2}) {
        for (uint8_t co : {1, 2}) cases.push_back({t, md, cr, co});
      }
    }
  }
  Bytes big(3000);
  // A pattern repeating every 17 bytes compresses well, so the check that the wire form is shorter
  // than the plain one holds even after encryption has added its padding.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 17);
  for (const Case& c : cases) {
    const Metadata md =
        c.metadata ? Metadata{{"k1", "v1"}, {std::string(150, 'K'), "v"}} : Metadata{};
    const Bytes data = c.compress == 2 ? big : Text("plain data");
    ASSERT_TRUE(client.Send(
        writer.Data(c.msgType, data, md, c.crypto, c.compress, kSessionKey, "route", 77)));
    ServerPackage p = Next(kSessionKey);
    const std::string what = "type " + std::to_string(c.msgType) + " md " +
                             std::to_string(c.metadata) + " crypto " + std::to_string(c.crypto) +
                             " compress " + std::to_string(c.compress);
    // The echo keeps the client's transforms, type, route and metadata bytes.
    EXPECT_EQ(p.wire[0], (c.crypto << 4) | c.compress) << what;
    EXPECT_EQ(p.head.msgType, c.msgType) << what;
    EXPECT_EQ(p.head.routeName, "route") << what;
    EXPECT_EQ(p.head.routeId, 77) << what;
    // The head describes the plain content, so the body length is the data's size before
    // compression and without the metadata, which cmd accounts for.
    EXPECT_EQ(p.head.bodyLen, data.size()) << what;
    Bytes block;
    EncodeMetadata(md, block);
    EXPECT_EQ(p.head.cmd, block.size()) << what;
    EXPECT_EQ(p.body, Cat({block, data})) << what;
    if (c.compress == 2) {
      EXPECT_LT(p.wire.size(), p.plain.size()) << what;
    }
    // The lambda returns the record by value, so the checks below work on a copy. The last message
    // is the one just echoed, because each round reads its echo before the next package is sent.
    const MessageRecord m =
        server->Read([](const GateObservations& o) { return o.messages.back(); });
    EXPECT_EQ(m.msgType, c.msgType) << what;
    EXPECT_EQ(m.cryptoType, c.crypto) << what;
    EXPECT_EQ(m.compressType, c.compress) << what;
    EXPECT_EQ(m.metadata, md) << what;
    EXPECT_EQ(m.data, data) << what;
  }
  EXPECT_EQ(server->Observe().echoes, cases.size());
}

TEST_F(GateServerBehaviour, DataShorterThanItsCmdIsAllData) {
  Start();
  DoLogin();
  GateHead h;
  h.msgType = 2;
  // For data types cmd is the metadata's length. A value larger than what follows the head cannot
  // be split off, so the server treats all the bytes as data and its echo says cmd 0 instead of
  // repeating the 10.
  h.cmd = 10;  // more than the 3 body bytes
  h.seq = writer.seq++;
  h.sessionId = writer.sessionId;
  h.bodyLen = 3;
  ASSERT_TRUE(client.Send(PackPackage(h, Text("abc"))));
  ServerPackage p = Next(kSessionKey);
  EXPECT_EQ(p.head.cmd, 0);
  EXPECT_EQ(p.body, Text("abc"));
  const GateObservations obs = server->Observe();
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_TRUE(obs.messages[0].metadata.empty());
  EXPECT_EQ(obs.messages[0].data, Text("abc"));
}

TEST_F(GateServerBehaviour, UndecodableMetadataIsRecordedAndTheDataKept) {
  Start();
  DoLogin();
  GateHead h;
  h.msgType = 2;
  h.cmd = 4;
  h.seq = writer.seq++;
  h.sessionId = writer.sessionId;
  h.bodyLen = 2;
  // An entry opens with 0A (field 1, length-delimited), while 0B gives field 1 another wire type,
  // so these four bytes do not decode. Their length is still valid, which lets the server find
  // where "hi" begins.
  ASSERT_TRUE(client.Send(PackPackage(h, Cat({{0x0B, 0x02, 0x0A, 0x00}, Text("hi")}))));
  ServerPackage p = Next(kSessionKey);
  // The undecodable bytes come back unchanged, so the echo copies the metadata as it arrived and
  // does not encode it again.
  EXPECT_EQ(p.body, Cat({{0x0B, 0x02, 0x0A, 0x00}, Text("hi")}));
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.metadataErrors, 1u);
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_FALSE(obs.messages[0].metadataOk);
  EXPECT_EQ(obs.messages[0].data, Text("hi"));
}

TEST_F(GateServerBehaviour, PluginEchoAndServerStartedPackages) {
  GateServerConfig cfg = FixedConfig();
  cfg.sendCrypto = 2;
  cfg.sendCompress = 2;
  Start(cfg);
  DoLogin();
  // For type 7, cmd is a number of the plugin's own and not a metadata length. 0x4321 is far more
  // than the four body bytes, yet it must come back as it is.
  ASSERT_TRUE(client.Send(writer.Data(7, Text("plug"), {}, 1, 1, kSessionKey, "p", -1, 0x4321)));
  ServerPackage p = Next(kSessionKey);
  // The client sent this package plain. Unlike the echo of data types, a plugin echo takes its
  // transforms from the server's settings.
  EXPECT_EQ(p.wire[0], 0x22);  // cfg.sendCrypto / sendCompress
  EXPECT_EQ(p.head.msgType, 7);
  EXPECT_EQ(p.head.cmd, 0x4321);
  EXPECT_EQ(p.body, Text("plug"));
  EXPECT_EQ(server->Observe().pluginMessages, 1u);

  DataSpec spec;
  spec.msgType = 4;
  spec.data = Text("pushed");
  spec.metadata = {{"x", "y"}};
  // Set in the spec, these override the configured 2 and 2, so the pushed package leaves plain
  // with first byte 0x11.
  spec.cryptoType = 1;
  spec.compressType = 1;
  ASSERT_TRUE(server->SendData(spec));
  p = Next(kSessionKey);
  EXPECT_EQ(p.wire[0], 0x11);
  EXPECT_EQ(p.head.msgType, 4);
  EXPECT_EQ(p.head.cmd, 8);
  EXPECT_EQ(p.body, Cat({{0x0A, 0x06, 0x0A, 0x01, 0x78, 0x12, 0x01, 0x79}, Text("pushed")}));
  EXPECT_EQ(p.head.bodyLen, 6u);
}

TEST_F(GateServerBehaviour, QueuePushedAtOnce) {
  GateServerConfig cfg = FixedConfig();
  // Each step is position, total, seconds left. The server adds the closing position 0 by itself,
  // so two steps make three pushes.
  cfg.queue = {{15, 100, 60}, {3, 100, 10}};
  Start(cfg);
  const Login l = DoLogin();
  EXPECT_TRUE(l.queue);
  ServerPackage a = Next(kSessionKey);
  EXPECT_EQ(a.head.cmd, kCmdLineupRsp);
  EXPECT_EQ(a.head.sessionId, l.sessionId);
  // get_lineup_rsp{pos 15, remain_sec 60, total 100}: 82 07 06 08 0F 10 3C 18 64.
  EXPECT_EQ(Hex(a.body), "820706080f103c1864");
  ServerPackage b = Next(kSessionKey);
  EXPECT_EQ(b.msg.get_lineup_rsp().pos(), 3u);
  ServerPackage pass = Next(kSessionKey);
  EXPECT_EQ(Hex(pass.body), "820700");  // position 0: the end of the queue (all defaults)
  EXPECT_EQ(pass.msg.get_lineup_rsp().pos(), 0u);
  // Running now: data is echoed.
  ASSERT_TRUE(client.Send(writer.Data(2, Text("after"), {}, 1, 1, kSessionKey)));
  EXPECT_EQ(Next(kSessionKey).body, Text("after"));
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.queuePushes, 3u);
  EXPECT_EQ(obs.queuePassed, 1u);
}

TEST_F(GateServerBehaviour, QueueStepsPerQuery) {
  GateServerConfig cfg = FixedConfig();
  cfg.queue = {{9, 50, 90}, {4, 50, 40}};
  // The first step is still pushed right after the login. Each query then moves the client on by
  // one step, so two steps need two queries: one for position 4 and one for the closing 0.
  cfg.queueMode = QueueMode::kPerQuery;
  Start(cfg);
  DoLogin();
  EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 9u);
  StepIdle(*server, client, 10);
  EXPECT_TRUE(client.In().empty());  // the next step waits for a query
  // Data while queued is not taken.
  ASSERT_TRUE(client.Send(writer.Data(2, Text("early"), {}, 1, 1, kSessionKey)));
  ASSERT_TRUE(client.Send(writer.LineupQuery()));
  ServerPackage second = Next(kSessionKey);
  EXPECT_EQ(second.msg.get_lineup_rsp().pos(), 4u);
  EXPECT_EQ(second.msg.get_lineup_rsp().total(), 50u);
  EXPECT_EQ(second.msg.get_lineup_rsp().remain_sec(), 40u);
  ASSERT_TRUE(client.Send(writer.LineupQuery()));
  EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 0u);
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.queueQueries, 2u);
  EXPECT_EQ(obs.queuePassed, 1u);
  EXPECT_EQ(obs.outOfPhase, 1u);
  EXPECT_EQ(obs.dataMessages, 0u);
}

TEST_F(GateServerBehaviour, HeldQueueWaitsForRelease) {
  GateServerConfig cfg = FixedConfig();
  cfg.queue = {{2, 5, 8}};
  // With the hold on, running out of steps does not end the queue: the client stays at the last
  // position until it is released. Queries repeat that position, and a manual push changes it.
  cfg.holdQueue = true;
  Start(cfg);
  DoLogin();
  EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 2u);
  // A query is answered with where the client stands.
  ASSERT_TRUE(client.Send(writer.LineupQuery()));
  EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 2u);
  ASSERT_TRUE(server->PushQueue({1, 5, 3}));
  EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 1u);
  ASSERT_TRUE(server->ReleaseQueue());
  EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 0u);
  EXPECT_FALSE(server->ReleaseQueue());  // no longer queued
}

TEST_F(GateServerBehaviour, RefreshLogoutAndTheirAnswers) {
  Start();
  DoLogin();
  ASSERT_TRUE(client.Send(writer.Refresh("new-token", 1800000000)));
  ServerPackage r = Next(kSessionKey);
  EXPECT_EQ(r.head.cmd, kCmdRefreshTokenRsp);
  // C2 07 is the tag of field 120 (120 * 8 + 2 = 962) with length 0, an answer without content.
  // The logout answer below has the same shape with field 106.
  EXPECT_EQ(Hex(r.body), "c20700");
  ASSERT_TRUE(client.Send(writer.Logout()));
  ServerPackage o = Next(kSessionKey);
  EXPECT_EQ(o.head.cmd, kCmdLogoutRsp);
  EXPECT_EQ(Hex(o.body), "d20600");
  // The server ends the stream after its logout answer, which therefore has to be read first.
  EXPECT_TRUE(ReadToEnd(*server, client));
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.refreshes, 1u);
  ASSERT_EQ(obs.refreshTokens.size(), 1u);
  EXPECT_EQ(obs.refreshTokens[0].token, "new-token");
  EXPECT_EQ(obs.refreshTokens[0].expire, 1800000000);
  EXPECT_EQ(obs.logouts, 1u);
}

TEST_F(GateServerBehaviour, StopNotice) {
  Start();
  DoLogin();
  ASSERT_TRUE(server->SendStop(5, "bye"));
  ServerPackage s = Next(kSessionKey);
  EXPECT_EQ(s.head.cmd, kCmdDisconnectRsp);
  // disconn_rsp (A2 07) {code 5 (08 05), reason "bye" (12 03 ...)}.
  EXPECT_EQ(Hex(s.body),
            "a20707080512036279"
            "65");
  EXPECT_TRUE(ReadToEnd(*server, client));
  EXPECT_EQ(server->Observe().stopsSent, 1u);
}

class GateServerResume : public GateServerBehaviour {
 protected:
  // Logs in on a first connection, which then ends.
  Login FirstSession(const GateServerConfig& cfg) {
    Start(cfg);
    const Login l = DoLogin();
    client.Discard();
    EXPECT_TRUE(client.Connect(server->Port()));
    writer = ClientWriter{};
    return l;
  }
  // The key parameter seals the request only. The answer is opened with the session key in any
  // case, so a refusal can be read even when the request was sealed with another key.
  ServerPackage Resume(const Bytes& ticket, uint64_t uid, uint64_t sid,
                       const std::string& key = kSessionKey) {
    EXPECT_TRUE(client.Send(writer.Resume(key, ticket, uid, sid)));
    return Next(kSessionKey);
  }
};

TEST_F(GateServerResume, KnownSessionGoesOnWithItsKey) {
  const Login l = FirstSession(FixedConfig());
  ServerPackage r = Resume(l.ticket, kUid, l.sessionId);
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(r.head.cmd, kCmdReconnRsp);
  EXPECT_EQ(r.head.sessionId, l.sessionId);
  EXPECT_EQ(r.msg.reconn_rsp().code(), 0);
  EXPECT_EQ(r.msg.reconn_rsp().biz_code(), 0);
  // ReconnRspData{seq_no 0} serializes to nothing: one block of padding under the session key.
  Bytes inner;
  ASSERT_TRUE(AesDecrypt(kSessionKey, Raw(r.msg.reconn_rsp().ct_reconn_rsp_data()), inner));
  EXPECT_TRUE(inner.empty());
  EXPECT_EQ(r.msg.reconn_rsp().ct_reconn_rsp_data().size(), 16u);
  // The session goes on: encrypted data is opened with the session key and echoed.
  writer.sessionId = l.sessionId;
  ASSERT_TRUE(client.Send(writer.Data(2, Text("again"), {}, 2, 2, kSessionKey)));
  EXPECT_EQ(Next(kSessionKey).body, Text("again"));
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.resumes, 1u);
  EXPECT_EQ(obs.resumed, 1u);
  ASSERT_TRUE(obs.lastReconnReq);
  EXPECT_EQ(obs.lastReconnReq->uid(), kUid);
  EXPECT_EQ(obs.lastReconnReq->session_id(), l.sessionId);
  EXPECT_EQ(obs.lastResumeTicket, l.ticket);
}

TEST_F(GateServerResume, RenewedTicketResumesTheSameSession) {
  GateServerConfig cfg = FixedConfig();
  cfg.ticketEvery = 1;
  Start(cfg);
  const Login l = DoLogin();
  // The renewal has to happen while the first connection is open, which is why this test logs in
  // by hand instead of using FirstSession.
  const Bytes renewed = Raw(Heartbeat().msg.heartbeat_rsp().ct_session_ticket());
  ASSERT_FALSE(renewed.empty());
  client.Discard();
  ASSERT_TRUE(client.Connect(server->Port()));
  writer = ClientWriter{};
  ServerPackage r = Resume(renewed, kUid, l.sessionId);
  EXPECT_EQ(r.msg.reconn_rsp().code(), 0);
  EXPECT_EQ(r.head.sessionId, l.sessionId);
}

TEST_F(GateServerResume, UnaskedTicketResumesTheSameSession) {
  Start();
  // The client's connect has already succeeded in the system's backlog, but the server has not
  // accepted it. One step accepts it, and the next refusal is then due to the missing login.
  // Stepping earlier would merge the two cases.
  EXPECT_FALSE(server->SendTicket());  // no connection yet
  server->Step(0);
  EXPECT_FALSE(server->SendTicket());  // no session yet
  const Login l = DoLogin();
  ASSERT_TRUE(server->SendTicket());
  ServerPackage t = Next(kSessionKey);
  // A ticket nobody asked for travels as a heartbeat answer, the same package that carries a
  // scripted renewal.
  EXPECT_EQ(t.head.cmd, kCmdHeartbeatRsp);
  const Bytes ticket = Raw(t.msg.heartbeat_rsp().ct_session_ticket());
  ASSERT_FALSE(ticket.empty());
  EXPECT_NE(ticket, l.ticket);
  client.Discard();
  ASSERT_TRUE(client.Connect(server->Port()));
  writer = ClientWriter{};
  EXPECT_EQ(Resume(ticket, kUid, l.sessionId).msg.reconn_rsp().code(), 0);
  EXPECT_EQ(server->Observe().ticketsRenewed, 1u);
}

TEST_F(GateServerResume, RefusedResumes) {
  struct Case {
    const char* name;
    bool forget;
    bool madeUpTicket;
    uint64_t uid;
    bool wrongKey;
    // The ticket is looked up first: one that names no session gives the unknown-session code.
    // When it does name one, a request under another key or with another uid gives the
    // parse-failed code. Only the first kind counts in resumesUnknown.
    int32_t code;
  } cases[] = {
      {"made-up ticket", false, true, kUid, false, kUnknownSessionCode},
      {"server forgot", true, false, kUid, false, kUnknownSessionCode},
      {"other uid", false, false, kUid + 1, false, kReconnParseFailedCode},
      {"other key", false, false, kUid, true, kReconnParseFailedCode},
  };
  for (const Case& c : cases) {
    const Login l = FirstSession(FixedConfig());
    // Clears the sessions but keeps the server running, so a ticket that was valid a moment ago is
    // treated like a made-up one.
    if (c.forget) server->ForgetSessions();
    const Bytes ticket = c.madeUpTicket ? Text("no such ticket") : l.ticket;
    ServerPackage r =
        Resume(ticket, c.uid, l.sessionId, c.wrongKey ? "a-key-of-its-own" : kSessionKey);
    EXPECT_EQ(r.msg.reconn_rsp().code(), c.code) << c.name;
    EXPECT_EQ(r.head.sessionId, 0u) << c.name;
    EXPECT_FALSE(r.msg.reconn_rsp().reason().empty()) << c.name;
    // Still waiting for a login: data is not taken.
    ASSERT_TRUE(client.Send(writer.Data(2, Text("x"), {}, 1, 1, kSessionKey)));
    StepIdle(*server, client, 10);
    EXPECT_TRUE(client.In().empty()) << c.name;
    const GateObservations obs = server->Observe();
    EXPECT_EQ(obs.resumed, 0u) << c.name;
    EXPECT_EQ(obs.resumesUnknown, c.code == kUnknownSessionCode ? 1u : 0u) << c.name;
    client.Discard();
  }
}

TEST_F(GateServerResume, ScriptedRefusalOfAKnownSession) {
  GateServerConfig cfg = FixedConfig();
  // A scripted code takes effect even though ticket, uid and key all match, and both codes are
  // passed on to the client as set.
  cfg.resumeCode = 1040;
  cfg.resumeBizCode = 6;
  const Login l = FirstSession(cfg);
  ServerPackage r = Resume(l.ticket, kUid, l.sessionId);
  EXPECT_EQ(r.msg.reconn_rsp().code(), 1040);
  EXPECT_EQ(r.msg.reconn_rsp().biz_code(), 6);
  EXPECT_EQ(server->Observe().resumed, 0u);
}

// ---- Scripted faults -------------------------------------------------------------------------

class GateServerFaults : public GateServerBehaviour {
 protected:
  // The fault names the answer it applies to, what happens to it and, for some kinds, a number:
  // bytes to keep, a length to write or a code to send. Answers at other stages go out as usual
  // unless the fault, like the stall, lasts.
  void StartWith(Fault fault) {
    GateServerConfig cfg = FixedConfig();
    cfg.faults = {fault};
    Start(cfg);
  }
};

TEST_F(GateServerFaults, CloseAndCutOfTheLoginAnswer) {
  StartWith({Stage::kLoginRsp, FaultKind::kClose});
  ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "o")));
  EXPECT_TRUE(ReadToEnd(*server, client));
  EXPECT_TRUE(client.In().empty());
  EXPECT_EQ(server->Observe().loggedIn, 0u);
  client.Discard();

  // Cut at every offset of the answer, the base head included.
  size_t whole = 0;
  {
    Start();
    ClientWriter w;
    ASSERT_TRUE(client.Send(w.Login(kLoginKey, kTicket, kUid, "o")));
    // The full size is measured on a server without faults. That is valid for the runs below
    // because equal logins give answers of equal length, which the check on the recorded size
    // confirms.
    whole = Next().wire.size();
    client.Discard();
  }
  // The kept sizes cover nothing at all, half a base head, exactly the base head, a cut just
  // before the route name's length byte, and all but the last byte.
  for (size_t keep : {size_t{0}, size_t{2}, size_t{4}, size_t{20}, whole - 1}) {
    StartWith({Stage::kLoginRsp, FaultKind::kCut, keep});
    ClientWriter w;
    ASSERT_TRUE(client.Send(w.Login(kLoginKey, kTicket, kUid, "o")));
    EXPECT_TRUE(ReadToEnd(*server, client)) << keep;
    EXPECT_EQ(client.In().size(), keep);
    const GateObservations obs = server->Observe();
    ASSERT_EQ(obs.sent.size(), 1u);
    EXPECT_EQ(obs.sent[0].size, whole);
    // The record keeps both the size the answer would have had and the bytes really written, so a
    // cut shows on the server's side as well.
    EXPECT_EQ(obs.sent[0].written, keep);
    client.Discard();
  }
}

TEST_F(GateServerFaults, LengthsUnderFourAndOverTheBuffer) {
  // The fault writes any length it is given, so the same kind serves the values below the
  // four-byte minimum and the ones far above the real size.
  for (uint64_t len : {0u, 1u, 3u, 4097u, 0xFFFFFFu}) {
    StartWith({Stage::kEcho, FaultKind::kShortLength, len});
    DoLogin();
    ASSERT_TRUE(client.Send(writer.Data(2, Text("hello"), {}, 1, 1, kSessionKey)));
    // Next cannot be used here: it relies on the length in the base head, which is the very thing
    // the fault falsifies. The test waits for fixed byte counts instead.
    ASSERT_TRUE(ReadAtLeast(*server, client, 4));
    EXPECT_EQ(ReadBaseHead(client.In().data()).pkgLen, len);
    EXPECT_EQ(client.In()[0], 0x11);
    // Only the package's own 38 bytes go out; past the base head they are the plain echo.
    ASSERT_TRUE(ReadAtLeast(*server, client, 38));
    StepIdle(*server, client, 5);
    ASSERT_EQ(client.In().size(), 38u);
    Bytes fixed = client.In();
    // With the true length put back (33 + 5 = 38) the head unpacks again, which shows that the
    // fault touched nothing beyond the base head.
    WriteBaseHead(fixed.data(), 1, 1, 38);
    GateHead h;
    size_t offset = 0;
    ASSERT_TRUE(UnpackHead(fixed.data(), fixed.size(), h, offset));
    EXPECT_EQ(Bytes(fixed.begin() + 33, fixed.end()), Text("hello"));
    client.Discard();
    writer = ClientWriter{};
  }
  StartWith({Stage::kHeartbeatRsp, FaultKind::kHugeLength, 0xFFFFFF});
  DoLogin();
  ASSERT_TRUE(client.Send(writer.Heartbeat()));
  ASSERT_TRUE(ReadAtLeast(*server, client, 36));
  // The length field has 24 bits, so FFFFFF is the largest value it can hold.
  EXPECT_EQ(Hex(Bytes(client.In().begin(), client.In().begin() + 4)), "11ffffff");
}

TEST_F(GateServerFaults, LongRouteNames) {
  for (uint64_t n : {128u, 200u, 255u}) {
    StartWith({Stage::kEcho, FaultKind::kLongRoute, n});
    DoLogin();
    ASSERT_TRUE(client.Send(writer.Data(2, Text("hi"), {}, 1, 1, kSessionKey, "short")));
    ServerPackage p = Next(kSessionKey);
    // Offset 20 is the route name's length byte, after the 4-byte base head, 8 bytes of fields and
    // the 8-byte session id. Being one byte, it tops out at 255. The name the client sent,
    // "short", is replaced and not extended.
    EXPECT_EQ(p.plain[20], n);
    EXPECT_EQ(p.head.routeName, std::string(n, 'r'));
    EXPECT_EQ(p.head.pkgLen, 33 + n + 2);
    EXPECT_EQ(p.body, Text("hi"));
    client.Discard();
    writer = ClientWriter{};
  }
  // In a login answer too.
  StartWith({Stage::kLoginRsp, FaultKind::kLongRoute, 140});
  ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "o")));
  EXPECT_EQ(Next().head.routeName.size(), 140u);
}

TEST_F(GateServerFaults, WrongKeys) {
  // The login answer's inner data: the login key's decryption finds a pad count above 16.
  StartWith({Stage::kLoginRsp, FaultKind::kWrongKey});
  ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "o")));
  ServerPackage p = Next();
  ASSERT_TRUE(p.parsed);
  const Bytes sealed = Raw(p.msg.login_rsp().ct_login_rsp_data());
  Bytes inner;
  EXPECT_FALSE(AesDecrypt(kLoginKey, sealed, inner));
  const Bytes raw =
      FromHex(Python("aes-dec " + Hex(Raw(kLoginKey.substr(0, 16))) + " " + Hex(sealed)));
  ASSERT_FALSE(raw.empty());
  // Decrypting with some other key can end in a byte that passes for padding by chance. A last
  // byte above 16 can never be a pad count, so the client's failure here is certain and not luck.
  // Python shows the raw block, since AesDecrypt reports only the failure.
  EXPECT_GT(raw.back(), 16);
  client.Discard();
  writer = ClientWriter{};

  // An echo: the whole package is encrypted, and the session key cannot open it.
  for (uint8_t compress : {1, 2}) {
    StartWith({Stage::kEcho, FaultKind::kWrongKey});
    DoLogin();
    ASSERT_TRUE(client.Send(writer.Data(2, Bytes(64, 'z'), {}, 1, compress, kSessionKey)));
    ASSERT_TRUE(ReadAtLeast(*server, client, 4));
    const uint32_t len = ReadBaseHead(client.In().data()).pkgLen;
    ASSERT_TRUE(ReadAtLeast(*server, client, len));
    // The client asked for a plain echo, but the answer is encrypted all the same, because a plain
    // package has no key to get wrong. The compression stays as the client chose it, giving 0x21
    // and 0x22.
    EXPECT_EQ(client.In()[0], 0x20 | compress);
    Bytes plain;
    // The failure is reported as decryption also when the content is compressed, because
    // decryption comes first when a package is opened.
    EXPECT_EQ(OpenPackage(client.In().data(), len, kSessionKey, kMaxPkgLen, plain), kWireDecrypt);
    client.Discard();
    writer = ClientWriter{};
  }
}

TEST_F(GateServerFaults, BodiesThatDoNotParse) {
  struct Case {
    Stage stage;
    FaultKind kind;
  } cases[] = {{Stage::kLoginRsp, FaultKind::kBadBody},
               {Stage::kLoginRsp, FaultKind::kBadInner},
               {Stage::kHeartbeatRsp, FaultKind::kBadBody},
               {Stage::kEcho, FaultKind::kBadBody}};
  for (const Case& c : cases) {
    StartWith({c.stage, c.kind});
    ServerPackage p;
    if (c.stage == Stage::kLoginRsp) {
      ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "o")));
      p = Next();
    } else {
      DoLogin();
      ASSERT_TRUE(client.Send(c.stage == Stage::kEcho
                                  ? writer.Data(2, Text("data"), {{"a", "b"}}, 1, 1, kSessionKey)
                                  : writer.Heartbeat()));
      p = Next(kSessionKey);
    }
    // This kind spoils one layer further in: the outer message parses and its data decrypts, but
    // the decrypted bytes are no LoginRspData. The bad-body kind already fails at the outer
    // message.
    if (c.kind == FaultKind::kBadInner) {
      ASSERT_TRUE(p.parsed);
      Bytes inner;
      ASSERT_TRUE(AesDecrypt(kLoginKey, Raw(p.msg.login_rsp().ct_login_rsp_data()), inner));
      rime::LoginRspData d;
      EXPECT_FALSE(d.ParseFromArray(inner.data(), static_cast<int>(inner.size())));
    } else if (c.stage == Stage::kEcho) {
      // The client's entry {"a", "b"} takes eight bytes. The fault puts four undecodable ones in
      // its place, with cmd adjusted to match, so the data after them can still be found.
      EXPECT_EQ(p.head.cmd, 4);
      Metadata md;
      EXPECT_FALSE(DecodeMetadata(p.body.data(), 4, md));
      EXPECT_EQ(Bytes(p.body.begin() + 4, p.body.end()), Text("data"));
    } else {
      EXPECT_FALSE(p.parsed);
      EXPECT_EQ(p.head.bodyLen, p.body.size());
    }
    client.Discard();
    writer = ClientWriter{};
  }
}

TEST_F(GateServerFaults, SilenceAfterTheLogin) {
  StartWith({Stage::kHeartbeatRsp, FaultKind::kStall});
  DoLogin();
  ASSERT_TRUE(client.Send(writer.Heartbeat()));
  ASSERT_TRUE(client.Send(writer.Data(2, Text("x"), {}, 1, 1, kSessionKey)));
  // The stall starts at the first heartbeat answer and then holds back everything, the echo
  // included, although its stage names only heartbeats. The connection stays open, so to the
  // client the server looks slow, not gone.
  ASSERT_TRUE(client.Send(writer.Heartbeat()));
  StepIdle(*server, client);
  EXPECT_TRUE(client.In().empty());
  EXPECT_FALSE(client.Eof());
  // Reads and records go on.
  const GateObservations obs = server->Observe();
  EXPECT_EQ(obs.heartbeats, 2u);
  EXPECT_EQ(obs.dataMessages, 1u);
}

TEST_F(GateServerFaults, StopNoticeInPlaceOfAnAnswer) {
  for (Stage stage : {Stage::kLoginRsp, Stage::kQueue, Stage::kEcho}) {
    GateServerConfig cfg = FixedConfig();
    cfg.faults = {{stage, FaultKind::kStopNotice, 9}};
    // With a queue configured all three stages occur: the login answer, the first push, and an
    // echo once the queue has passed.
    cfg.queue = {{4, 4, 4}};
    Start(cfg);
    // DoLogin expects a login answer, so the stage that replaces this answer sends its login by
    // hand below. For the queue stage nothing more has to be sent, since the push follows the
    // login by itself.
    if (stage != Stage::kLoginRsp) DoLogin();
    if (stage == Stage::kEcho) {
      // The echo stage is reached only after the queue: both pushes have to be read before data is
      // accepted and the notice can take the echo's place.
      EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 4u);
      EXPECT_EQ(Next(kSessionKey).msg.get_lineup_rsp().pos(), 0u);
      ASSERT_TRUE(client.Send(writer.Data(2, Text("x"), {}, 1, 1, kSessionKey)));
    } else if (stage == Stage::kLoginRsp) {
      ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "o")));
    }
    ServerPackage s = Next(kSessionKey);
    EXPECT_EQ(s.head.cmd, kCmdDisconnectRsp);
    EXPECT_EQ(s.msg.disconn_rsp().code(), 9u);
    // Nothing follows the notice but the end of the stream.
    EXPECT_TRUE(ReadToEnd(*server, client));
    EXPECT_TRUE(client.In().empty());
    client.Discard();
    writer = ClientWriter{};
  }
}

// ---- Hostile client bytes --------------------------------------------------------------------

TEST_F(GateServerBehaviour, HostileClientBytesCloseTheConnection) {
  struct Case {
    const char* name;
    bool login;
    std::function<Bytes(ClientWriter&)> bytes;
    // A pointer to the counter that the case should raise, so one loop can check different kinds
    // of error. Using a member pointer keeps each row's expectation next to its bytes.
    uint64_t GateObservations::*counter;
  };
  const std::vector<Case> cases = {
      {"pkg_len 0", false,
       [](ClientWriter&) {
         return Bytes{0x11, 0, 0, 0};
       },
       &GateObservations::protocolErrors},
      {"pkg_len 3", false, [](ClientWriter&) { return Bytes{0x11, 0, 0, 3, 0, 0, 0}; },
       &GateObservations::protocolErrors},
      {"pkg_len above the input bound", false,
       [](ClientWriter&) {
         return Bytes{0x11, 0xFF, 0xFF, 0xFF};
       },
       &GateObservations::protocolErrors},
      {"crypto type 6", false,
       [](ClientWriter& w) {
         Bytes b = w.Heartbeat();
         // The high four bits become crypto type 6, while the rest of the package remains a valid
         // heartbeat.
         b[0] = 0x61;
         return b;
       },
       &GateObservations::protocolErrors},
      {"head cut", false,
       [](ClientWriter&) {
         // The stated length of 10 is met in full (4 + 6), so the server does not wait for more;
         // the package is simply shorter than the 33 bytes a head needs.
         return Cat({{0x11, 0, 0, 10}, Bytes(6, 0)});
       },
       &GateObservations::protocolErrors},
      {"route name of 128", false,
       [](ClientWriter& w) {
         // One character more than the server takes from a client, though its own faults can send
         // longer names the other way.
         rime::RimeMsg m;
         m.mutable_heartbeat_req();
         return ControlPackage(kCmdHeartbeatReq, m, w.seq++, 0, std::string(128, 'n'));
       },
       &GateObservations::protocolErrors},
      {"RimeMsg that does not parse", false,
       [](ClientWriter&) {
         GateHead h;
         h.msgType = kMsgControl;
         h.cmd = kCmdHeartbeatReq;
         // 0A announces field 1 with a length, and 7F claims 127 bytes where none follow.
         return PackPackage(h, Bytes{0x0A, 0x7F});
       },
       &GateObservations::protocolErrors},
      {"msg_type 13", false,
       [](ClientWriter&) {
         GateHead h;
         h.msgType = 13;
         return PackPackage(h, Text("x"));
       },
       &GateObservations::protocolErrors},
      {"login data under another key", false,
       [](ClientWriter& w) { return w.Login("not-the-login-key", kTicket, kUid, "o"); },
       &GateObservations::decryptErrors},
      {"data under another key", true,
       [](ClientWriter& w) { return w.Data(2, Bytes(40, 1), {}, 2, 1, "not-the-session-key"); },
       &GateObservations::decryptErrors},
      {"LZ4 that does not decode", true,
       [](ClientWriter&) { return Bytes{0x12, 0x00, 0x00, 0x08, 0xF0, 0xFF, 0xFF, 0xFF}; },
       &GateObservations::decompressErrors},
  };
  for (const Case& c : cases) {
    Start();
    writer = ClientWriter{};
    if (c.login) DoLogin();
    ASSERT_TRUE(client.Send(c.bytes(writer))) << c.name;
    EXPECT_TRUE(ReadToEnd(*server, client)) << c.name;
    const GateObservations obs = server->Observe();
    EXPECT_EQ(obs.*c.counter, 1u) << c.name;
    // Each case runs against a new server, so 1 means that this one connection was closed because
    // of these bytes. Both the error and the close are counted.
    EXPECT_EQ(obs.closedConnections, 1u) << c.name;
    client.Discard();
  }
}

TEST_F(GateServerBehaviour, PackagesSplitAndJoinedOnTheStream) {
  Start();
  DoLogin();
  // Three packages in one write, then one sent a byte at a time.
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    const Bytes p = writer.Data(2, Text("m" + std::to_string(i)), {}, 1, 1, kSessionKey);
    joined.insert(joined.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(client.Send(joined));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(kSessionKey).body, Text("m" + std::to_string(i)));
  const Bytes slow = writer.Data(2, Text("slow"), {{"k", "v"}}, 2, 2, kSessionKey);
  for (uint8_t b : slow) {
    ASSERT_TRUE(client.Send(Bytes{b}));
    // Stepping after each byte makes the server handle incomplete input again and again, first
    // with less than a base head and then with a growing package. Sending everything before
    // stepping would deliver it as one piece.
    server->Step(0);
  }
  Bytes block;
  EncodeMetadata({{"k", "v"}}, block);
  EXPECT_EQ(Next(kSessionKey).body, Cat({block, Text("slow")}));
}

// ---- Threaded mode ---------------------------------------------------------------------------

TEST(GateServerThreaded, ManyEchoesInOrderThenStop) {
  GateServer server(FixedConfig());
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Start());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  ClientWriter writer;
  ASSERT_TRUE(client.Send(writer.Login(kLoginKey, kTicket, kUid, "open")));
  // The client side reads on this thread while the server runs on its own.
  auto next = [&](const std::string& key, ServerPackage& out) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      if (client.In().size() >= 4) {
        const uint32_t len = ReadBaseHead(client.In().data()).pkgLen;
        // The bytes stay buffered until the whole package is there. Then exactly that many are cut
        // off, leaving the start of the next package in place.
        if (client.In().size() >= len) {
          out = ServerPackage{};
          out.wire.assign(client.In().begin(), client.In().begin() + len);
          client.In().erase(client.In().begin(), client.In().begin() + len);
          size_t offset = 0;
          return OpenPackage(out.wire.data(), len, key, kMaxPkgLen, out.plain) == kWireOk &&
                 UnpackHead(out.plain.data(), out.plain.size(), out.head, offset) &&
                 (out.body.assign(out.plain.begin() + static_cast<std::ptrdiff_t>(offset),
                                  out.plain.end()),
                  true);
        }
      }
      client.Read(50);
      if (client.Eof()) return false;
    }
    return false;
  };
  ServerPackage login;
  ASSERT_TRUE(next(kLoginKey, login));
  // The login answer was opened but not parsed, so the id is taken from the configuration: base
  // 0x100 plus one.
  writer.sessionId = 0x101;
  for (int i = 0; i < 300; ++i) {
    // Sizes run from 1 up to 4996 at i = 135, then wrap to 33 at i = 136, so neighbouring packages
    // differ in length and a mixed-up echo would be noticed.
    const size_t size = 1 + static_cast<size_t>(i * 37 % 5000);
    Bytes data(size, static_cast<uint8_t>(i));
    ASSERT_TRUE(client.Send(
        writer.Data(2 + i % 3, data, {}, i % 2 ? 2 : 1, i % 4 < 2 ? 2 : 1, kSessionKey)));
    ServerPackage echo;
    ASSERT_TRUE(next(kSessionKey, echo)) << i;
    EXPECT_EQ(echo.body, data) << i;
    // The login answer took the server's seq 0, so echo i carries i + 1. Together with the body
    // check this shows that nothing was lost, repeated or reordered.
    EXPECT_EQ(echo.head.seq, static_cast<uint32_t>(i + 1)) << i;
  }
  // The last echo can reach the client before the server's thread has updated its counter, so the
  // test waits for 300 instead of checking once.
  EXPECT_TRUE(server.WaitFor(
      [&] { return server.Read([](const GateObservations& o) { return o.echoes; }) == 300; },
      kDeadline));
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(server.MessageCount(), 300u);
}

}  // namespace
