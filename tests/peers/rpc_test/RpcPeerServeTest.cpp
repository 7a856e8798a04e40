// The RPC and address peers answering a bare client over the loopback access servers: the
// slim-client transport (what kinds 0 and 1 speak) and the direct Brel transport (kind 2) send
// hand-made calls and read the answers as bytes; every scripted answer, late replies released
// out of order, stop notices, closes, and the underlying servers' refused and stalled accepts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/system/Clock.h"
#include "connector/records/InitializeInfo.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/brel/BrelApi.h"
#include "connector/transport/slim/WexApiG.h"
#include "core/common/VornaCommon.h"
#include "core/records/InitializeInfo.h"
#include "marl/common/MarlCommon.h"
#include "peers/rpc/AddressPeer.h"
#include "peers/rpc/RpcPeer.h"
#include "support/ByteText.h"
#include "support/SlimTestClient.h"

using namespace std::chrono_literals;
using vorna_peer::AddressAnswer;
using vorna_peer::AddressPeer;
using vorna_peer::Bytes;
using vorna_peer::kQueryAddrInfoName;
using vorna_peer::kRpcBinary;
using vorna_peer::kRpcJson;
using vorna_peer::RpcMessageSeen;
using vorna_peer::RpcPeer;
using vorna_peer::RpcScript;
using vorna_peer::RpcStep;
using vorna_peer::SlimAccessServer;
using vorna_peer::SlimServerConfig;

namespace {

// An upper bound for each wait that uses it, not a delay: the waits return as soon as their
// condition holds, so a passing run does not spend these ten seconds.
constexpr auto kDeadline = 10s;
constexpr uint64_t kGameId = 4242;
constexpr char kGameKey[] = "rpc-peer-game-key";

using test_support::Cat;
using test_support::Text;
// Big-endian, highest byte first: i = 0 shifts by 56 and i = 7 by 0, so 1000 becomes six zero
// bytes, then 0x03, 0xE8. The seqid of the binary header is written in this form.
Bytes Be64(uint64_t v) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return out;
}

// A call "Svc:Echo" (seqid s) whose field 1 is the string "hi", by hand.
Bytes EchoCall(uint64_t seqid, uint8_t type = 0x01) {
  // The header is a 4-byte name length, the name, one type byte and the 8-byte seqid. Field 1
  // follows as type 0x0B, a 2-byte id, a 4-byte length and the text, and 0x00 ends the struct.
  // That makes 4+8+1+8+7+2+1 = 31 bytes, which the truncation cases count on. Type 0x01 is a call,
  // 0x04 a one-way call.
  return Cat({{0x00, 0x00, 0x00, 0x08},
              Text("Svc:Echo"),
              {type},
              Be64(seqid),
              {0x0B, 0x00, 0x01, 0, 0, 0, 2},
              Text("hi"),
              {0x00}});
}
// Its echo reply by hand: field 0 is the string "hi".
Bytes EchoReply(uint64_t seqid, uint8_t type = 0x02) {
  // Differs from the call in two places, the type byte and the field id, which is 0 for a result.
  // The type can be overridden so that a test can expect a reply sent under another message type.
  return Cat({{0x00, 0x00, 0x00, 0x08},
              Text("Svc:Echo"),
              {type},
              Be64(seqid),
              {0x0B, 0x00, 0x00, 0, 0, 0, 2},
              Text("hi"),
              {0x00}});
}

// The slim-client transport, ticked between the server's steps (or beside its thread).
class SlimClient : public test_support::SlimTestClient {
 public:
  explicit SlimClient(const std::string& url)
      : SlimTestClient(url, kGameId, kGameKey, "rpc-peer-test", "Svc") {}
};

// Server and client share the test's own thread here: nothing moves unless a helper steps the
// server and ticks the client. A test that waits in any other way would wait for nothing.
class RpcOverSlim : public ::testing::Test {
 protected:
  // The server must listen before its Url() is handed to the client, and both peers are attached
  // before the client connects, so no call can arrive ahead of them. The game key in cfg is
  // overwritten, because it has to match the one SlimClient uses.
  void Serve(int32_t protocolType = kRpcBinary, SlimServerConfig cfg = {}) {
    cfg.gameKey = kGameKey;
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    rpc = std::make_unique<RpcPeer>(*server, protocolType);
    addr = std::make_unique<AddressPeer>(*rpc);
    client = std::make_unique<SlimClient>(server->Url());
    ASSERT_TRUE(client->Ok());
    // Returns only once the client is connected, so a test can send straight away.
    ASSERT_TRUE(Until([&] { return client->connected; })) << client->failRc;
  }
  // Takes things down in the reverse of the order in Serve: the address peer was built on the RPC
  // peer, and that one on the server, so each goes before what it was built on.
  void TearDown() override {
    client.reset();
    addr.reset();
    rpc.reset();
    server.reset();
  }
  bool Until(const std::function<bool()>& pred) {
    // A client failure also ends the stepping, so a broken connection shows at once instead of
    // after the full deadline. Since StepUntil then succeeds for either cause, pred is asked
    // again, and a failure without the wanted state gives false.
    return server->StepUntil([&] { return pred() || client->failRc != 0; }, kDeadline,
                             [&] { client->Tick(); }) &&
           pred();
  }
  // Sends one message and waits until n messages in all have come back.
  bool Exchange(const Bytes& message, size_t n) {
    // n is the total held in received, not the number of answers to this message. Three exchanges
    // in a row therefore pass 1, 2 and 3, unless the test clears received in between.
    return client->Send(message) && Until([&] { return client->received.size() >= n; });
  }
  // Rounds in which nothing is expected to arrive.
  void Idle(int rounds = 40) {
    // A test that expects silence needs these rounds before it looks at received: checked straight
    // away, the list would be empty even if a wrong answer were on its way.
    for (int i = 0; i < rounds; ++i) {
      server->Step(2);
      client->Tick();
    }
  }

  std::unique_ptr<SlimAccessServer> server;
  std::unique_ptr<RpcPeer> rpc;
  std::unique_ptr<AddressPeer> addr;
  std::unique_ptr<SlimClient> client;
};

// The query "dir", unit 7, game 1234, seqid 0, and the reply with 127.0.0.1:8080, by hand.
const Bytes kQueryName = Cat({{0x00, 0x00, 0x00, 0x1A}, Text("QueryAddrSvr:QueryAddrInfo")});
// 0x04D2 is 1234. The two closing zeros end different structs, first the request and then the
// argument struct around it.
const Bytes kQuery0 = Cat({kQueryName,
                           {0x01},
                           Be64(0),
                           {0x0C, 0x00, 0x01},                                // req
                           {0x0A, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x04, 0xD2},  // game_id
                           {0x0A, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0x07},  // unit_id
                           {0x0B, 0x00, 0x03, 0, 0, 0, 3},
                           Text("dir"),  // service_name
                           {0x00, 0x00}});
// The reply repeats the seqid of the query, here 0, which must be treated as an ordinary value.
// 0x1F90 is 8080, and the three closing zeros end the entry, the reply struct and the result
// struct.
const Bytes kReply0 = Cat({kQueryName,
                           {0x02},
                           Be64(0),
                           {0x0C, 0x00, 0x00},              // success
                           {0x08, 0x00, 0x01, 0, 0, 0, 0},  // result 0
                           {0x0B, 0x00, 0x02, 0, 0, 0, 2},
                           Text("ok"),                            // reason
                           {0x0F, 0x00, 0x03, 0x0C, 0, 0, 0, 1},  // addr_info, 1 entry
                           {0x0B, 0x00, 0x01, 0, 0, 0, 9},
                           Text("127.0.0.1"),                           // ip
                           {0x08, 0x00, 0x02, 0x00, 0x00, 0x1F, 0x90},  // port 8080
                           {0x00, 0x00, 0x00}});

TEST_F(RpcOverSlim, AddressQueryRoundTripMatchesTheHandMadeReply) {
  Serve();
  // The answer has to be in place before the query is sent, since the peer replies while the
  // server is being stepped inside Exchange.
  addr->SetAnswer(AddressAnswer::Ipv4("127.0.0.1", 8080));
  ASSERT_TRUE(Exchange(kQuery0, 1)) << client->failRc;
  EXPECT_EQ(kReply0, client->received[0]);
  const auto queries = addr->Queries();
  ASSERT_EQ(1u, queries.size());
  EXPECT_EQ(0, queries[0].seqid);
  EXPECT_TRUE(queries[0].complete);
  EXPECT_EQ(1234, queries[0].gameId);
  EXPECT_EQ(7, queries[0].unitId);
  EXPECT_EQ("dir", queries[0].serviceName);
  // The data packet carried the raw message, so the server's own record shows it too.
  ASSERT_EQ(1u, server->Payloads().size());
  EXPECT_EQ(kQuery0, server->Payloads()[0]);
}

TEST_F(RpcOverSlim, AddressAnswersComeQueuedThenByNameThenStanding) {
  Serve();
  // Three answers are set at once to show which wins. The first "dir" query uses up the queued
  // IPv6 answer, the second falls to the one named "dir", and "other", which has no answer of its
  // own, gets this one.
  addr->SetAnswer(AddressAnswer::Ipv4("10.1.2.3", 8080));
  addr->SetAnswer("dir", AddressAnswer::Host());
  addr->QueueAnswer(AddressAnswer::Ipv6());
  const Bytes other = AddressPeer::EncodeQuery(kRpcBinary, 3, 1234, 7, "other");
  ASSERT_TRUE(Exchange(kQuery0, 1));
  ASSERT_TRUE(Exchange(kQuery0, 2));
  ASSERT_TRUE(Exchange(other, 3));
  // The expected bytes come from the peer's own encoder, so this checks only which answer was
  // chosen. The encoding itself is pinned by hand-made bytes in the vector tests.
  EXPECT_EQ(AddressPeer::EncodeReply(kRpcBinary, 0, AddressAnswer::Ipv6()), client->received[0]);
  EXPECT_EQ(AddressPeer::EncodeReply(kRpcBinary, 0, AddressAnswer::Host()), client->received[1]);
  EXPECT_EQ(AddressPeer::EncodeReply(kRpcBinary, 3, AddressAnswer::Ipv4("10.1.2.3", 8080)),
            client->received[2]);
  EXPECT_EQ(3u, addr->QueryCount());
}

TEST_F(RpcOverSlim, EchoReplyAndTheRouteNameAreObserved) {
  Serve();
  // The extra true makes this the one send in the fixture's tests that asks for the route name,
  // which the peer then reports as calls[0].route.
  ASSERT_TRUE(client->Send(EchoCall(7), true));
  ASSERT_TRUE(Until([&] { return client->received.size() >= 1; }));
  EXPECT_EQ(EchoReply(7), client->received[0]);
  const auto calls = rpc->Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("Svc:Echo", calls[0].name);
  // The peer splits the wire name at the colon: "Svc:Echo" gives service "Svc" and method "Echo".
  // The route below is a separate value that came with the transport, not from this name.
  EXPECT_EQ("Svc", calls[0].service);
  EXPECT_EQ("Echo", calls[0].method);
  EXPECT_EQ(7, calls[0].seqid);
  EXPECT_EQ("Svc", calls[0].route);
  ASSERT_EQ(1u, calls[0].args.size());
  EXPECT_EQ("hi", calls[0].args[0].value.s);
}

// Each script's answer to one call, as the client receives it.
TEST_F(RpcOverSlim, EveryScriptedAnswerArrivesAsScripted) {
  Serve();
  struct Case {
    const char* what;
    RpcScript script;
    std::vector<Bytes> expected;  // by hand
  };
  // Seqid 2 is fixed by position: the exception is the second case in the table, and the loop
  // numbers its calls from 1. Moving or inserting a case means changing the seqids written by hand
  // in the cases after it.
  const Bytes exception = Cat({{0x00, 0x00, 0x00, 0x08},
                               Text("Svc:Echo"),
                               {0x03},
                               Be64(2),
                               {0x0B, 0x00, 0x01, 0, 0, 0, 4},
                               Text("nope"),                     // message
                               {0x08, 0x00, 0x02, 0, 0, 0, 12},  // type 12
                               {0x00}});
  // A call started by the server carries the seqid given in its script, 1000 here, and not that of
  // the call that triggered it. Its argument struct is empty, so a single 0x00 follows the header.
  const Bytes ping = Cat({{0x00, 0x00, 0x00, 0x09}, Text("Peer:Ping"), {0x01}, Be64(1000), {0x00}});
  const Bytes note = Cat({{0x00, 0x00, 0x00, 0x09}, Text("Peer:Note"), {0x04}, Be64(1001), {0x00}});
  // The default truncation drops the last three bytes, "hi" and the end marker, so 28 of 31 remain
  // and the field announces two characters that never come. Cutting to 10 leaves the name length
  // and "Svc:Ec".
  const Bytes full = EchoReply(6);
  const Bytes seventh = EchoReply(7);
  // Seqids run from 1 to 11 down this table. The fourth case answers call 4 with 4 + 5 = 9, the
  // duplicate case sends reply 5 twice, and the one-way case sends its note but no reply to call
  // 11.
  const Case cases[] = {
      {"reply", {RpcStep::Reply()}, {EchoReply(1)}},
      {"exception", {RpcStep::Exception(12, "nope")}, {exception}},
      {"wrong type", {RpcStep::WrongType(4)}, {EchoReply(3, 0x04)}},
      {"wrong seqid", {RpcStep::WrongSeqId(5)}, {EchoReply(4 + 5)}},
      {"duplicate", {RpcStep::Reply(), RpcStep::Reply()}, {EchoReply(5), EchoReply(5)}},
      {"truncated", {RpcStep::Truncated()}, {Bytes(full.begin(), full.end() - 3)}},
      {"truncated to 10", {RpcStep::Truncated(10)}, {Bytes(seventh.begin(), seventh.begin() + 10)}},
      {"malformed",
       {RpcStep::Malformed()},
       {Cat({{0x80, 0x02, 0x00, 0x02, 0, 0, 0, 3}, Text("Bad"), Be64(0)})}},
      {"own bytes", {RpcStep::Malformed({1, 2, 3})}, {{1, 2, 3}}},
      {"server call, then the reply",
       {RpcStep::ServerCall("Peer:Ping", 1000), RpcStep::Reply()},
       {ping, EchoReply(10)}},
      {"one-way", {RpcStep::OneWay("Peer:Note", 1001)}, {note}},
  };
  uint64_t seqid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing first lets the size of expected serve as the running total that Exchange waits for.
    client->received.clear();
    rpc->ScriptNext("Svc:Echo", c.script);
    ASSERT_TRUE(Exchange(EchoCall(seqid), c.expected.size())) << client->failRc;
    // Exchange stops at the expected count, so a surplus message could still be under way. These
    // rounds let it land in this case, where the comparison catches it, and not in the next one.
    Idle(10);
    EXPECT_EQ(c.expected, client->received);
    ++seqid;
  }
  // No answer: the call is seen, nothing comes back.
  client->received.clear();
  rpc->ScriptNext("Svc:Echo", {RpcStep::None()});
  const size_t before = rpc->CallCount();
  ASSERT_TRUE(client->Send(EchoCall(seqid)));
  // With no reply to wait for, the test waits for the call count to rise by one. Without that, an
  // empty received might only mean that the call had not reached the peer yet.
  ASSERT_TRUE(Until([&] { return rpc->CallCount() == before + 1; }));
  Idle();
  EXPECT_TRUE(client->received.empty());
  // Scripts queued by ScriptNext are used once: the next call gets the standing echo.
  ASSERT_TRUE(Exchange(EchoCall(seqid + 1), 1));
  EXPECT_EQ(EchoReply(seqid + 1), client->received[0]);
}

TEST_F(RpcOverSlim, StandingScriptsByNameAndForEveryName) {
  Serve();
  // The exception script serves names without a script of their own. Svc:Echo gets one on the next
  // line, which takes precedence, so call 1 comes back with seqid 101 while Svc:Other gets the
  // exception.
  rpc->SetScript("", {RpcStep::Exception(1, "unknown")});
  rpc->SetScript("Svc:Echo", {RpcStep::WrongSeqId(100)});
  ASSERT_TRUE(Exchange(EchoCall(1), 1));
  EXPECT_EQ(EchoReply(101), client->received[0]);
  const Bytes other = RpcPeer::EncodeMessage(kRpcBinary, false, "Svc:Other", 1, 2, {});
  ASSERT_TRUE(Exchange(other, 2));
  EXPECT_EQ(RpcPeer::EncodeException(kRpcBinary, false, "Svc:Other", 2, 1, "unknown"),
            client->received[1]);
  // A result writer of its own for one name.
  rpc->SetScript("Svc:Echo", {RpcStep::Reply()});
  // The writer supplies only the result struct, and the peer puts the header with name, type and
  // seqid in front of it. The binary form carries neither the struct name "r" nor the field name
  // "success", only the type and id 0.
  rpc->SetResultWriter("Svc:Echo", [](tolvo::rpc::protocol::TProtocol& out, const RpcMessageSeen&) {
    out.writeStructBegin("r");
    out.writeFieldBegin("success", tolvo::rpc::protocol::T_I32, 0);
    out.writeI32(-5);
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
  });
  ASSERT_TRUE(Exchange(EchoCall(3), 3));
  EXPECT_EQ(Cat({{0x00, 0x00, 0x00, 0x08},
                 Text("Svc:Echo"),
                 {0x02},
                 Be64(3),
                 {0x08, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFB},  // field 0: i32 -5
                 {0x00}}),
            client->received[2]);
}

TEST_F(RpcOverSlim, LateRepliesWaitAndGoOutInTheOrderReleased) {
  Serve();
  rpc->SetScript("Svc:Echo", {RpcStep::Late()});
  for (uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(client->Send(EchoCall(s)));
  // Nothing is sent for a late reply, so the held count is the only sign that all three calls have
  // been taken.
  ASSERT_TRUE(Until([&] { return rpc->HeldCount() == 3; }));
  Idle();
  EXPECT_TRUE(client->received.empty());
  EXPECT_EQ(1u, rpc->ReleaseLateSeqId(3));
  // The first release took the reply off the held list, so asking for the same seqid again finds
  // nothing and returns 0.
  EXPECT_EQ(0u, rpc->ReleaseLateSeqId(3));
  // Releases what is left in the order the calls arrived, 1 and then 2. With seqid 3 already out,
  // the client sees 3, 1, 2.
  EXPECT_EQ(2u, rpc->ReleaseLate());
  ASSERT_TRUE(Until([&] { return client->received.size() >= 3; }));
  EXPECT_EQ((std::vector<Bytes>{EchoReply(3), EchoReply(1), EchoReply(2)}), client->received);
  EXPECT_EQ(0u, rpc->HeldCount());
}

TEST_F(RpcOverSlim, LateRepliesGoBackOnTheConnectionTheCallCameFrom) {
  Serve();
  SlimClient second(server->Url());
  ASSERT_TRUE(second.Ok());
  // The fixture's Until ticks only its own client, so tests with a second client step the server
  // directly and tick whichever clients need it.
  ASSERT_TRUE(server->StepUntil([&] { return second.connected || second.failRc != 0; }, kDeadline,
                                [&] { second.Tick(); }));
  // The wait above also ends when the second client fails, so the connection has to be checked
  // separately.
  ASSERT_TRUE(second.connected) << second.failRc;
  rpc->SetScript("Svc:Echo", {RpcStep::Late()});
  ASSERT_TRUE(client->Send(EchoCall(1)));
  ASSERT_TRUE(second.Send(EchoCall(2)));
  ASSERT_TRUE(server->StepUntil([&] { return rpc->HeldCount() == 2; }, kDeadline,
                                [&] {
                                  client->Tick();
                                  second.Tick();
                                }));
  const auto calls = rpc->Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_NE(calls[0].connection, calls[1].connection);
  // Released in the opposite order to the calls, so a peer that simply answered on the latest or
  // the first connection would deliver at least one reply to the wrong client.
  EXPECT_EQ(1u, rpc->ReleaseLateSeqId(2));
  EXPECT_EQ(1u, rpc->ReleaseLateSeqId(1));
  ASSERT_TRUE(server->StepUntil(
      [&] { return client->received.size() >= 1 && second.received.size() >= 1; }, kDeadline,
      [&] {
        client->Tick();
        second.Tick();
      }));
  for (int i = 0; i < 40; ++i) {  // room for a reply that went astray
    server->Step(2);
    client->Tick();
    second.Tick();
  }
  // Whole lists are compared, not just the first entries, so a reply that also reached the other
  // client would fail the test.
  EXPECT_EQ((std::vector<Bytes>{EchoReply(1)}), client->received);
  EXPECT_EQ((std::vector<Bytes>{EchoReply(2)}), second.received);
}

TEST_F(RpcOverSlim, StopNoticeAfterTheReplyThenTheClose) {
  Serve();
  rpc->ScriptNext("Svc:Echo", {RpcStep::Reply(), RpcStep::StopNotice(3, 4, true)});
  ASSERT_TRUE(client->Send(EchoCall(1)));
  // Waits for the stop event and not for a message count. The script sends the reply first, so
  // exactly one message must already be there once the event bit is set.
  ASSERT_TRUE(server->StepUntil(
      [&] { return (client->bits & kMarlEventPeerStopped) != 0 || client->failRc != 0; }, kDeadline,
      [&] { client->Tick(); }));
  ASSERT_EQ(1u, client->received.size());
  EXPECT_EQ(EchoReply(1), client->received[0]);
  // Both start at -1, a value the script does not send, so a call that left them untouched could
  // not pass for reason 3 and code 4.
  int reason = -1, exCode = -1;
  VBase::VString name;
  ASSERT_TRUE(client->t.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(3, reason);
  EXPECT_EQ(4, exCode);
  EXPECT_TRUE(server->StepUntil([&] { return server->Counters().closedConnections >= 1; },
                                kDeadline, [&] { client->Tick(); }));
}

TEST_F(RpcOverSlim, CloseEndsTheConnectionWithoutAnAnswer) {
  Serve();
  rpc->ScriptNext("Svc:Echo", {RpcStep::Close()});
  ASSERT_TRUE(client->Send(EchoCall(1)));
  // Both ends must notice the close: the server counts it and the client reports a failure. Until
  // would not do here, because it gives up at the client's failure, which may come before the
  // server has counted.
  EXPECT_TRUE(server->StepUntil(
      [&] { return server->Counters().closedConnections >= 1 && client->failRc != 0; }, kDeadline,
      [&] { client->Tick(); }));
  EXPECT_TRUE(client->received.empty());
  // The call was still recorded, which shows that the connection was ended by the script and not
  // before the call was read.
  EXPECT_EQ(1u, rpc->CallCount());
}

TEST_F(RpcOverSlim, ClientAnswersAndStrayMessagesAreRecordedNotAnswered) {
  Serve();
  // The client's exception answer to a server call, a one-way call, a reply, garbage.
  const Bytes answer = RpcPeer::EncodeException(kRpcBinary, false, "Peer:Ping", 1000, 12,
                                                "unknown service name : Peer");
  // The four messages have types 3, 4 and 2 and then no readable header at all. Each is kept in
  // the message record, in order of arrival, but none counts as a call, so CallCount stays 0 while
  // MessageCount reaches 4.
  ASSERT_TRUE(client->Send(answer));
  ASSERT_TRUE(client->Send(EchoCall(2, 0x04)));
  ASSERT_TRUE(client->Send(EchoReply(3)));
  ASSERT_TRUE(client->Send({0xFF, 0xFF}));
  ASSERT_TRUE(Until([&] { return rpc->MessageCount() >= 4; }));
  Idle();
  EXPECT_TRUE(client->received.empty());
  const auto seen = rpc->Messages();
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ(3, seen[0].type);
  EXPECT_EQ(1000, seen[0].seqid);
  EXPECT_EQ(12, seen[0].exceptionType);
  EXPECT_EQ("unknown service name : Peer", seen[0].exceptionText);
  EXPECT_EQ(4, seen[1].type);
  EXPECT_EQ(2, seen[2].type);
  EXPECT_FALSE(seen[3].decoded);
  EXPECT_EQ(0u, rpc->CallCount());
  // On demand, a call from the server to every connection.
  EXPECT_EQ(1u, rpc->SendToAll(rpc->EncodeCall("Peer:Ping", 1, 77)));
  ASSERT_TRUE(Until([&] { return client->received.size() >= 1; }));
  EXPECT_EQ(Cat({{0x00, 0x00, 0x00, 0x09}, Text("Peer:Ping"), {0x01}, Be64(77), {0x00}}),
            client->received[0]);
}

TEST_F(RpcOverSlim, JsonPeerEchoesAndAnswersAddressQueries) {
  Serve(kRpcJson);
  // The JSON form is an array of version, name, message type, seqid and arguments. The echo takes
  // the first argument whatever its name, so "msg" goes in and "success" comes out with the same
  // value.
  ASSERT_TRUE(Exchange(Text("[1,\"Svc:Echo\",1,7,{\"msg\":{\"str\":\"hi\"}}]"), 1));
  EXPECT_EQ(Text("[1,\"Svc:Echo\",2,7,{\"success\":{\"str\":\"hi\"}}]"), client->received[0]);
  addr->SetAnswer(AddressAnswer::Host("localhost", 443));
  ASSERT_TRUE(Exchange(AddressPeer::EncodeQuery(kRpcJson, 0, 5, 6, "dir"), 2));
  // A list is written as element type, count and then the elements, so one address entry appears
  // as "rec", 1 and the object.
  EXPECT_EQ(
      Text("[1,\"QueryAddrSvr:QueryAddrInfo\",2,0,{\"success\":{\"rec\":{\"result\":{\"i32\":0},"
           "\"reason\":{\"str\":\"ok\"},\"addr_info\":{\"lst\":[\"rec\",1,{\"ip\":{\"str\":"
           "\"localhost\"},\"port\":{\"i32\":443}}]}}}}]"),
      client->received[1]);
  ASSERT_EQ(1u, addr->Queries().size());
  EXPECT_EQ("dir", addr->Queries()[0].serviceName);
  // The malformed default is a bad JSON version.
  rpc->ScriptNext("Svc:Echo", {RpcStep::Malformed()});
  ASSERT_TRUE(Exchange(Text("[1,\"Svc:Echo\",1,8,{}]"), 3));
  // The malformed answer is fixed and takes nothing from the call: it has seqid 0 although the
  // call had 8.
  EXPECT_EQ(Text("[2,\"Peer:Bad\",2,0,{}]"), client->received[2]);
}

TEST_F(RpcOverSlim, StrictWriteUsesTheVersionedHeader) {
  Serve();
  // Changes only what the peer writes. The call below still has the old header and is understood.
  // In the reply the type moves into the first four bytes, 0x80010002, so no type byte stands
  // between name and seqid.
  rpc->SetStrictWrite(true);
  ASSERT_TRUE(Exchange(EchoCall(7), 1));
  EXPECT_EQ(Cat({{0x80, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08},
                 Text("Svc:Echo"),
                 Be64(7),
                 {0x0B, 0x00, 0x00, 0, 0, 0, 2},
                 Text("hi"),
                 {0x00}}),
            client->received[0]);
}

TEST(RpcPeerThreaded, ManyCallsAnsweredInOrderWhileTheServerRunsItsThread) {
  SlimServerConfig cfg;
  cfg.gameKey = kGameKey;
  SlimAccessServer server(cfg);
  ASSERT_TRUE(server.Listen());
  // Peers and answers are set up before Start, so the server's thread finds them in place from its
  // first step.
  RpcPeer rpc(server);
  AddressPeer addr(rpc);
  addr.SetAnswer(AddressAnswer::Ipv4("127.0.0.1", 8080));
  ASSERT_TRUE(server.Start());
  SlimClient client(server.Url());
  ASSERT_TRUE(client.Ok());
  // Here the server runs by itself, so this loop only ticks the client and sleeps briefly. It
  // measures time on the steady clock and stops early if the client fails.
  const auto until = [&](const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!pred() && client.failRc == 0 && std::chrono::steady_clock::now() < end) {
      client.Tick();
      ::usleep(200);
    }
    return pred();
  };
  ASSERT_TRUE(until([&] { return client.connected; })) << client.failRc;
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    // Every tenth message is an address query, 20 of the 200, all with seqid 0. The other 180
    // carry their index as seqid, so each reply can be matched to its place in the sending order.
    ASSERT_TRUE(client.Send(i % 10 == 0 ? kQuery0 : EchoCall(static_cast<uint64_t>(i))));
    // The server's thread may be anywhere in the first 101 messages at this point, so which echo
    // takes the script is not fixed. Later echoes are still to be sent, so one surely does, and
    // the check below counts a mismatch without naming its index. Queries cannot use it up,
    // because it is tied to Svc:Echo.
    if (i == kCalls / 2) rpc.ScriptNext("Svc:Echo", {RpcStep::WrongSeqId(1000)});
  }
  ASSERT_TRUE(until([&] { return client.received.size() >= kCalls; })) << client.failRc;
  // CallCount covers both kinds of message, the 180 echoes and the 20 queries, since the address
  // peer works on top of the RPC peer.
  EXPECT_TRUE(server.WaitFor([&] { return rpc.CallCount() == kCalls; }, kDeadline));
  server.Stop();
  int wrong = 0;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 10 == 0) {
      EXPECT_EQ(kReply0, client.received[i]) << i;
    } else if (client.received[i] != EchoReply(static_cast<uint64_t>(i))) {
      ++wrong;
    }
  }
  // One call taken after the script was queued got seqid + 1000.
  EXPECT_EQ(1, wrong);
  EXPECT_EQ(20u, addr.QueryCount());
}

// ---------------------------------------------------------------------------------------------
// The access servers' own faults with the peer attached.

TEST(RpcPeerFaults, RefusedConnectAndStalledAccept) {
  {
    SlimServerConfig cfg;
    cfg.gameKey = kGameKey;
    SlimAccessServer server(cfg);
    ASSERT_TRUE(server.Listen());
    RpcPeer rpc(server);
    // The address is read while the server is still listening. Once listening stops, nothing
    // accepts on that port and a connect there is refused.
    const std::string url = server.Url();
    server.StopListening();
    SlimClient client(url);
    // A refused connect fails at the start or in one of the first updates.
    for (int i = 0; i < 2000 && client.failRc == 0 && client.Ok(); ++i) {
      client.Tick();
      ::usleep(500);
    }
    // Either outcome is accepted, because a refusal on loopback may be reported by the connect
    // call itself or only by a later update.
    EXPECT_TRUE(!client.Ok() || client.failRc != 0);
    EXPECT_FALSE(client.connected);
  }
  {
    SlimServerConfig cfg;
    cfg.gameKey = kGameKey;
    // The server takes the connection and counts the client's first handshake message, then goes
    // no further. The client must be left waiting, neither connected nor failed, and the peer must
    // have seen nothing.
    cfg.stallAt = vorna_peer::StallPoint::kOnSyn;
    SlimAccessServer server(cfg);
    ASSERT_TRUE(server.Listen());
    RpcPeer rpc(server);
    SlimClient client(server.Url());
    ASSERT_TRUE(client.Ok());
    EXPECT_TRUE(server.StepUntil([&] { return server.Counters().synCount >= 1; }, kDeadline,
                                 [&] { client.Tick(); }));
    // Gives a handshake that wrongly went on the time to show itself before the state is checked.
    for (int i = 0; i < 40; ++i) {
      server.Step(2);
      client.Tick();
    }
    EXPECT_EQ(1u, server.AcceptedCount());
    EXPECT_FALSE(client.connected);
    EXPECT_EQ(0, client.failRc);
    EXPECT_EQ(0u, rpc.MessageCount());
  }
}

// ---------------------------------------------------------------------------------------------
// Kind 2: the direct Brel transport.

int64_t g_seconds = 0;
timespec FixedClock() {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(g_seconds);
  return ts;
}

TEST(RpcOverBrel, QueryEchoStopNoticeAndClose) {
  g_seconds = 1700000000;
  // The wall clock is process-wide state, so the earlier source is kept and put back at the end of
  // the test. The waits below use the steady clock and still run out while the wall clock stands
  // still.
  auto previous = VBase::SetWallClockSource(&FixedClock);
  vorna_peer::BrelServer server;
  ASSERT_TRUE(server.Listen());
  RpcPeer rpc(server);
  AddressPeer addr(rpc);
  addr.SetAnswer(AddressAnswer::Ipv4("127.0.0.1", 8080));
  ASSERT_TRUE(server.Start());

  Vorna::BRELAPI::brelapi api;
  Vorna::Conn::GInitializeInfo info;
  info.MaxBufferSize = 1 << 16;
  info.EncMethod = 1;
  info.KeyMaking = 1;
  // This name travels with the client's upload and is what the peer later reports as the route of
  // the calls.
  info.ServiceName = "QueryAddrSvr";
  api.SetGameInfo(kGameId, "unused");
  api.SetAuthInfo("", 0, 0, "open-id-1", "", "", "");
  ASSERT_TRUE(api.Initialize(&info));
  ASSERT_EQ(0, api.Start(server.Url().c_str(), nullptr));
  std::vector<Bytes> received;
  int failRc = 0;
  bool connected = false;
  const auto until = [&](const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!pred() && failRc == 0 && std::chrono::steady_clock::now() < end) {
      MarlEvent ev{0, 0};
      const int rc = api.Update(&ev);
      if (rc != 0) {
        // Any nonzero result from Update is kept and ends the loop. The end of the test relies on
        // this, since the server's close is seen only as such a result.
        failRc = rc;
        break;
      }
      if ((ev.bits & 0x08) != 0) connected = true;
      // Messages are read only once connected, and at most 64 per round, so that a steady stream
      // cannot keep the loop from calling Update and checking the deadline.
      for (int i = 0; connected && i < 64; ++i) {
        VBase::VString data;
        if (api.Recv(&data, nullptr, nullptr, false) != 0) break;
        // Copied by length, because the binary messages contain zero bytes and would be cut short
        // if read as C text.
        received.emplace_back(reinterpret_cast<const uint8_t*>(data.data()),
                              reinterpret_cast<const uint8_t*>(data.data()) + data.length());
      }
      ::usleep(200);
    }
    return pred();
  };
  const auto send = [&](const Bytes& m) {
    return api.Send(0, reinterpret_cast<const char*>(m.data()), static_cast<int>(m.size()), 0,
                    false, nullptr) == 0;
  };
  ASSERT_TRUE(until([&] { return connected; })) << failRc;

  ASSERT_TRUE(send(kQuery0));
  ASSERT_TRUE(until([&] { return received.size() >= 1; })) << failRc;
  EXPECT_EQ(kReply0, received[0]);
  ASSERT_TRUE(send(EchoCall(5)));
  ASSERT_TRUE(until([&] { return received.size() >= 2; })) << failRc;
  EXPECT_EQ(EchoReply(5), received[1]);
  const auto calls = rpc.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("QueryAddrSvr", calls[0].route);  // the upload's service name

  // A reply, then the close notice and the close.
  rpc.ScriptNext("Svc:Echo", {RpcStep::Reply(), RpcStep::StopNotice(7, 8, true)});
  ASSERT_TRUE(send(EchoCall(6)));
  // The failure is the expected end here, so the return value is not used and failRc is checked on
  // the next line. The reply must have been read in a round before the one in which Update failed.
  until([&] { return failRc != 0; });
  EXPECT_NE(0, failRc);
  // Has to be an assertion that stops the test, since the next line reads the third message.
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(EchoReply(6), received[2]);
  // The server runs on its own thread and may count the notice after the client has seen the
  // close, so this waits instead of comparing at once.
  EXPECT_TRUE(server.WaitFor([&] { return server.Counters().closeNotices >= 1; }, kDeadline));
  server.Stop();
  VBase::SetWallClockSource(previous);
}

}  // namespace
