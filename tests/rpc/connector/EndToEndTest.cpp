// The connector and the address service over real access connections (kinds 0, 1 and 2) to the
// loopback RPC and address server peers. The clock stands still unless a test moves it, so
// time-outs fire only when the test says so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/bundle/Bundle.h"
#include "base/system/dispatch/Dispatch.h"
#include "peers/rpc/AddressPeer.h"
#include "peers/rpc/RpcPeer.h"
#include "rpc/TException.h"
#include "rpc/address/AddressService.h"
#include "rpc/connector/EchoResult.h"
#include "rpc/connector/RpcConnector.h"
#include "rpc/connector/RpcTestSupport.h"

using namespace rpc_conn_test;
using tolvo::rpc::RpcConnector;
using tolvo::rpc::RpcConnectorOptions;
using tolvo::rpc::protocol::TProtocol;
namespace proto = tolvo::rpc::protocol;

namespace {

// Real time on the steady clock, not the fake one, so a wait that cannot succeed still ends while
// the fake clock stands still.
constexpr auto kDeadline = std::chrono::seconds(15);

// Repeats tick, then the UI thread's queue, then the test of pred, about once a millisecond. Work
// posted by tick is thus handled before pred looks, and pred is first asked after one full round.
// A state that exists just between tick and the queue cannot be seen through this helper.
bool Pump(const std::function<void()>& tick, const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < end) {
    tick();
    VBase::UpdateUIThread();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// Writes one complete call into the connector's shared protocol and flushes it, but registers
// nothing to receive the reply. The caller must follow with AddSession or Block for this call
// before writing the next one.
uint64_t WriteEcho(RpcConnector& rpc, const std::string& method, const std::string& text) {
  const uint64_t id = rpc.GenSequenceId();
  std::shared_ptr<TProtocol> p = rpc.GetProtocol();
  p->writeMessageBegin("Echo:" + method, proto::T_CALL, static_cast<int64_t>(id));
  p->writeStructBegin("args");
  p->writeFieldBegin("text", proto::T_STRING, 1);
  p->writeString(text);
  p->writeFieldEnd();
  p->writeFieldStop();
  p->writeStructEnd();
  p->writeMessageEnd();
  // The service name is set on the transport before writeEnd and flush close the message. It
  // matches the "Echo" prefix of the message name and the routeServiceName given in the options.
  p->getTransport()->setServiceName("Echo");
  p->getTransport()->writeEnd();
  p->getTransport()->flush();
  return id;
}

using Results = EchoResults;

// One combination under test. The protocolType goes to both the peer and the connector, since the
// two ends must agree on the encoding; the suite below names 33 Json and 32 Binary.
struct Param {
  int kind;
  int32_t protocolType;
};

// Runs one server, one scripted peer on it and one connected connector per test. Exactly one of
// slim and brel is set, by kind, and the tests use a null slim to tell that they run on kind 2.
class EndToEnd : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    // Kinds 0 (the threaded engine) and 1 (a common connector) both speak slim Marl.
    if (GetParam().kind != 2) {
      vorna_peer::SlimServerConfig cfg;
      cfg.checkSignature = false;
      cfg.keyMode = vorna_peer::kSlimKeyNone;
      slim.reset(new vorna_peer::SlimAccessServer(cfg));
      ASSERT_TRUE(slim->Listen());
      // The peer is attached after Listen and before Start, so it is in place when the server
      // begins to serve.
      peer.reset(new vorna_peer::RpcPeer(*slim, GetParam().protocolType));
      url = slim->Url();
      ASSERT_TRUE(slim->Start());
    } else {
      brel.reset(new vorna_peer::BrelServer());
      ASSERT_TRUE(brel->Listen());
      peer.reset(new vorna_peer::RpcPeer(*brel, GetParam().protocolType));
      url = brel->Url();
      ASSERT_TRUE(brel->Start());
    }
    RpcConnectorOptions options;
    // With direct set, the connector goes straight to the server's own URL. The last test of the
    // file leaves it unset and has its URL resolved by the address server.
    options.direct = 1;
    options.connectorKind = GetParam().kind;
    options.routeServiceName = "Echo";
    ASSERT_EQ(0, rpc.Init(url, options, 5, GetParam().protocolType, 0));
    // Init returning 0 does not mean connected: the connection comes about during the updates
    // pumped here. The test bodies rely on starting with an open connection.
    ASSERT_TRUE(Until([&] { return rpc.IsConnected(); }));
  }

  // The connector is closed and updated once more while the server still runs. The null checks
  // cover the server that this kind does not use, and a SetUp that ended early, since gtest calls
  // TearDown then too.
  void TearDown() override {
    rpc.Close();
    rpc.Update();
    if (slim) slim->Stop();
    if (brel) brel->Stop();
  }

  bool Until(const std::function<bool()>& pred) {
    return Pump([&] { rpc.Update(); }, pred);
  }

  // Member order matters: the clock is built first and outlives the rest, the peer is destroyed
  // before the server it refers to, and the connector, declared last, goes first.
  FakeClock clock;
  std::unique_ptr<vorna_peer::SlimAccessServer> slim;
  std::unique_ptr<vorna_peer::BrelServer> brel;
  std::unique_ptr<vorna_peer::RpcPeer> peer;
  std::string url;
  RpcConnector rpc;
};

// The reply to the first call is held back, so the second call's reply arrives first. Each
// callback must still get its own text, which gives "two" and then "one".
TEST_P(EndToEnd, RepliesAreMatchedOutOfOrder) {
  peer->ScriptNext("Echo:first", {vorna_peer::RpcStep::Late()});
  Results results;
  WriteEcho(rpc, "first", "one");
  rpc.AddSession(results.Callback(), 5000);
  WriteEcho(rpc, "second", "two");
  rpc.AddSession(results.Callback(), 5000);
  ASSERT_TRUE(Until([&] { return results.got.size() == 1; }));
  // ReleaseLate needs a reply to release, so the test first waits until the peer is really holding
  // the one for "first".
  ASSERT_TRUE(Until([&] { return peer->HeldCount() == 1; }));
  peer->ReleaseLate();
  ASSERT_TRUE(Until([&] { return results.got.size() == 2; }));
  EXPECT_EQ(std::make_pair(0, std::string("two")), results.got[0]);
  EXPECT_EQ(std::make_pair(0, std::string("one")), results.got[1]);
  const std::vector<vorna_peer::RpcMessageSeen> calls = peer->Calls();
  ASSERT_EQ(2u, calls.size());
  // A new connector numbers its calls from 1, and the peer sees them in the order they were
  // written, even though they were answered in reverse.
  EXPECT_EQ(1, calls[0].seqid);
  EXPECT_EQ(2, calls[1].seqid);
}

// The cases share one connection, so each also shows that the fault before it left the connection
// usable. A reply with a foreign sequence id or one that is malformed does not end the call; its
// session stays until the time-out gives -2.
TEST_P(EndToEnd, ScriptedFaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    vorna_peer::RpcScript script;
    int code;  // 1: no callback until the time-out
  };
  const std::vector<Case> cases = {
      {"exception", {vorna_peer::RpcStep::Exception(6, "boom")}, -7},
      {"truncated reply", {vorna_peer::RpcStep::Truncated()}, tolvo::rpc::kRpcReadFailed},
      {"wrong seqid", {vorna_peer::RpcStep::WrongSeqId(100)}, -2},
      {"no reply", {vorna_peer::RpcStep::None()}, -2},
      {"malformed", {vorna_peer::RpcStep::Malformed()}, -2},
      {"duplicate", {vorna_peer::RpcStep::Reply(), vorna_peer::RpcStep::Reply()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer->ScriptNext("Echo:fault", c.script);
    Results results;
    // The count runs on across the cases, so arrival of this call is judged against its value
    // before the write.
    const size_t before = peer->MessageCount();
    WriteEcho(rpc, "fault", "x");
    rpc.AddSession(results.Callback(), 2000);
    ASSERT_TRUE(Until([&] { return peer->MessageCount() > before; }));
    if (c.code == -2) {
      // Give the answer, if any, time to arrive; then move the clock past the expiry.
      for (int i = 0; i < 20; ++i) rpc.Update();
      EXPECT_TRUE(results.got.empty());
      // Two steps of the fake clock are enough to expire the 2000 given to AddSession above.
      FakeClock::Advance(2);
    }
    ASSERT_TRUE(Until([&] { return !results.got.empty(); }));
    EXPECT_EQ(c.code, results.got[0].first);
    // Further rounds would bring out a second callback, as the duplicate reply might cause. A
    // session must report once and then be gone.
    for (int i = 0; i < 20; ++i) rpc.Update();
    EXPECT_EQ(1u, results.got.size());
  }
}

// While the client's own call is open, the peer sends it a call and a one-way message for a
// service it does not have. The call must be answered under its own name and sequence id 44, and
// the pending call must still get its reply.
TEST_P(EndToEnd, ServerCallIsAnsweredWithAnExceptionReply) {
  peer->ScriptNext("Echo:ask",
                   {vorna_peer::RpcStep::ServerCall("Game:notify", 44),
                    vorna_peer::RpcStep::OneWay("Game:tick", 45), vorna_peer::RpcStep::Reply()});
  Results results;
  WriteEcho(rpc, "ask", "q");
  rpc.AddSession(results.Callback(), 5000);
  ASSERT_TRUE(Until([&] { return results.got.size() == 1; }));
  EXPECT_EQ(std::make_pair(0, std::string("q")), results.got[0]);
  // The client can have its own reply before its answer to "Game:notify" reaches the peer, so this
  // needs a wait of its own. Type 3 marks an exception message.
  ASSERT_TRUE(Until([&] {
    for (const vorna_peer::RpcMessageSeen& m : peer->Messages()) {
      if (m.type == 3) return true;
    }
    return false;
  }));
  int answers = 0;
  for (const vorna_peer::RpcMessageSeen& m : peer->Messages()) {
    if (m.type != 3) continue;
    ++answers;
    EXPECT_EQ("Game:notify", m.name);
    EXPECT_EQ(44, m.seqid);
    EXPECT_EQ(12, m.exceptionType);
    EXPECT_EQ("unknown service name : Game", m.exceptionText);
  }
  EXPECT_EQ(1, answers);  // the one-way message gets none
}

// Block takes the place of AddSession and drives the connector itself: no Update is called while
// it waits. It hands back the protocol positioned for reading the reply, or leaves the pointer
// null on a time-out.
TEST_P(EndToEnd, BlockReturnsTheReplyOrTimesOut) {
  WriteEcho(rpc, "sync", "blocking");
  TProtocol* out = nullptr;
  ASSERT_EQ(0, rpc.Block(&out, 5000));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ("blocking", ReadEchoResult(out));

  peer->ScriptNext("Echo:sync", {vorna_peer::RpcStep::None()});
  WriteEcho(rpc, "sync", "lost");
  std::atomic<bool> stop{false};
  // Block holds the test's thread, so another thread has to move the fake clock. At one step per
  // 20 ms, the 3000 passes after about three steps, some 60 ms of real time.
  std::thread mover([&] {
    while (!stop) {
      FakeClock::Advance(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  out = nullptr;
  EXPECT_EQ(-2, rpc.Block(&out, 3000));
  // The flag must be set before join, or the mover would loop on and join would not return.
  stop = true;
  mover.join();
  EXPECT_EQ(nullptr, out);
}

// A synchronous call written while the connection's transport is still closed (its login
// answer not yet handed over) is cached; the wait itself must send it once the transport opens.
TEST_P(EndToEnd, BlockSendsACallWrittenBeforeTheTransportOpened) {
  // The window lies between a slim connection's creation and its login answer reaching the
  // owner; the direct Brel connection of kind 2 is not made by this early update.
  if (GetParam().kind == 2) GTEST_SKIP() << "slim connections only";
  // The fixture's connector is already connected by now, so a second one is needed to catch the
  // state before the transport opens.
  RpcConnector early;
  RpcConnectorOptions options;
  options.direct = 1;
  options.connectorKind = GetParam().kind;
  options.routeServiceName = "Echo";
  early.EnableManualUpdate(true);
  ASSERT_EQ(0, early.Init(url, options, 5, GetParam().protocolType, 0));
  // The count is looked at right after the update that makes the connection: the engine of kind
  // 0 logs in on its own thread, and handling its posted connect (which opens the transport and
  // clears the count) in the same round would close the window this test needs.
  bool made = false;
  // Pump does not fit here, because it runs the UI thread's queue between the update and the
  // check. This loop runs the queue just when no connection has been made yet.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!made && std::chrono::steady_clock::now() < end) {
    early.Update();
    made = early.GetConnectionCount() >= 1;
    if (!made) {
      VBase::UpdateUIThread();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(made);
  // The precondition of the whole test: were the transport open already, the call would go out
  // directly and the caching would not be exercised.
  ASSERT_FALSE(early.GetProtocol()->getTransport()->isOpen());
  WriteEcho(early, "early", "written before the open");
  TProtocol* out = nullptr;
  std::atomic<bool> stop{false};
  // The moving clock bounds the wait should the call never be sent. It steps more slowly than in
  // the test above: 5000 lasts about five steps, or 250 ms of real time, and the login and the
  // reply must fit into that.
  std::thread mover([&] {
    while (!stop) {
      FakeClock::Advance(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // The result is kept and checked after the join. A failed ASSERT returns at once, and destroying
  // a thread that is still joinable would terminate the program.
  const int32_t rc = early.Block(&out, 5000);
  stop = true;
  mover.join();
  ASSERT_EQ(0, rc);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ("written before the open", ReadEchoResult(out));
  // TearDown knows just the fixture's connector, so this one is closed here, while the server
  // still runs.
  early.Close();
  early.Update();
}

TEST_P(EndToEnd, ClosedOrStoppedConnectionIsReplacedAndCallsGoOn) {
  const vorna_peer::RpcScript endings[] = {
      {vorna_peer::RpcStep::Close()},
      {vorna_peer::RpcStep::StopNotice(1, 2, true)},
  };
  // Starts at 1 for the connection made in SetUp and grows by one per ending, so the slim server
  // must have counted 3 after both.
  int expectedConnections = 1;
  for (const vorna_peer::RpcScript& ending : endings) {
    peer->ScriptNext("Echo:bye", ending);
    // The callback holds a pointer to this object, so the session must have ended before the loop
    // body does. The wait for the time-out at its end sees to that.
    Results lost;
    WriteEcho(rpc, "bye", "x");
    rpc.AddSession(lost.Callback(), 2000);
    ++expectedConnections;
    // The connector notices the end and, a successful connect having reset its count, connects
    // again at once.
    ASSERT_TRUE(Until([&] { return rpc.GetConnectionCount() == 1 || !rpc.IsConnected(); }));
    ASSERT_TRUE(Until([&] { return rpc.IsConnected(); }));
    Results after;
    WriteEcho(rpc, "again", "y");
    rpc.AddSession(after.Callback(), 5000);
    ASSERT_TRUE(Until([&] { return after.got.size() == 1; }));
    EXPECT_EQ(std::make_pair(0, std::string("y")), after.got[0]);
    // The call that got no answer ends by its time-out.
    FakeClock::Advance(3);
    // The session outlives the connection it was sent on. Three steps of the clock exceed its
    // 2000, and the second call has been answered by then, so the move cannot expire it.
    ASSERT_TRUE(Until([&] { return lost.got.size() == 1; }));
    EXPECT_EQ(-2, lost.got[0].first);
  }
  if (slim) {
    EXPECT_EQ(static_cast<uint64_t>(expectedConnections), slim->Counters().connections);
  }
}

TEST_P(EndToEnd, AMessageTooLongForTheConnectionIsReplacedAndCallsGoOn) {
  if (!slim) GTEST_SKIP() << "slim connections only";
  // Longer than any buffer of the connection: the session ends with an error instead of
  // standing connected while nothing more arrives.
  ASSERT_EQ(1u, slim->SendData(vorna_peer::Bytes(rpc.GetBufferLength() + 4096, 'x')));
  // IsConnected alone could still be true of the old connection; the server's count of 2 proves
  // that a new one was made.
  ASSERT_TRUE(Until([&] { return slim->Counters().connections >= 2 && rpc.IsConnected(); }));
  Results after;
  WriteEcho(rpc, "again", "y");
  rpc.AddSession(after.Callback(), 5000);
  ASSERT_TRUE(Until([&] { return after.got.size() == 1; }));
  EXPECT_EQ(std::make_pair(0, std::string("y")), after.got[0]);
}

TEST_P(EndToEnd, RefusedConnectsAreRetriedByTheClock) {
  if (slim) {
    // Listening stops before the notice is sent. In the other order the connector could reconnect
    // before the port closed, and the test would see no refusal.
    slim->StopListening();
    slim->SendStopNotice(1, 0, true);
  } else {
    brel->StopListening();
    brel->SendCloseNotice(1, 0, 0, 0, true);
  }
  ASSERT_TRUE(Until([&] { return !rpc.IsConnected(); }));
  // Every attempt is refused; attempts come no faster than the reconnect interval.
  const auto wait = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < wait) rpc.Update();
  // The 200 ms spent above are real time. The fake clock did not move, so the reconnect interval
  // cannot have run out and the count must stay put.
  const int before = rpc.GetConnectionCount();
  EXPECT_EQ(1, before);  // the immediate attempt after the success, then the interval holds
  FakeClock::Advance(3);
  ASSERT_TRUE(Until([&] { return rpc.GetConnectionCount() > before; }));
  // The count rose because an attempt was made, not because it succeeded: nothing listens any
  // more.
  EXPECT_FALSE(rpc.IsConnected());
}

// Kind 1 runs with both encodings, kinds 0 and 2 with 32 alone. The generator must give distinct
// names; Param{1, 33}, for example, becomes "Kind1Json".
INSTANTIATE_TEST_SUITE_P(Kinds, EndToEnd,
                         ::testing::Values(Param{0, 32}, Param{1, 32}, Param{1, 33}, Param{2, 32}),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return "Kind" + std::to_string(info.param.kind) +
                                  (info.param.protocolType == 33 ? "Json" : "Binary");
                         });

// The address server answers over a kind 1 connection; its answers feed the connector.
class AddressEndToEnd : public ::testing::Test {
 protected:
  // Builds the layers from the bottom up: the access server, the RPC peer that speaks over it, and
  // the address peer that answers queries through that. All are in place before Start.
  void SetUp() override {
    vorna_peer::SlimServerConfig cfg;
    cfg.checkSignature = false;
    cfg.keyMode = vorna_peer::kSlimKeyNone;
    addrServer.reset(new vorna_peer::SlimAccessServer(cfg));
    ASSERT_TRUE(addrServer->Listen());
    addrRpc.reset(new vorna_peer::RpcPeer(*addrServer));
    addr.reset(new vorna_peer::AddressPeer(*addrRpc));
    ASSERT_TRUE(addrServer->Start());
  }
  void TearDown() override { addrServer->Stop(); }

  // A service URL whose address server is remembered in the bundle, so that nothing needs DNS.
  std::string SeededServiceUrl(const std::string& service) {
    static int next = 0;
    const std::string url =
        "tcp://" + service + ".9.1234.e2e" + std::to_string(++next) + ".invalid:443";
    VBase::Bundle::GetInstance().SetString("address_server_address", url.c_str(),
                                           addrServer->Url().c_str());
    return url;
  }

  std::unique_ptr<vorna_peer::SlimAccessServer> addrServer;
  std::unique_ptr<vorna_peer::RpcPeer> addrRpc;
  std::unique_ptr<vorna_peer::AddressPeer> addr;
};

TEST_F(AddressEndToEnd, AnswersBecomeTcpUrls) {
  tolvo::rpc::AddressService service;
  ASSERT_EQ(0, service.Init(102400, 10, false, 1));
  // Answers are used up in the order queued. The requests below are made one at a time, so answer,
  // code and list share the same index.
  addr->QueueAnswer(vorna_peer::AddressAnswer::Ipv4("127.0.0.1", 8080));
  addr->QueueAnswer(vorna_peer::AddressAnswer::Ipv6());
  addr->QueueAnswer(vorna_peer::AddressAnswer::Host("localhost", 443).Add("10.0.0.1", 1));
  std::vector<std::vector<std::string>> answers;
  std::vector<int> codes;
  // The list pointer may be null, so an empty list is stored in its place to keep both vectors the
  // same length.
  auto callback = [&](int code, std::vector<std::string>* list) {
    codes.push_back(code);
    answers.push_back(list != nullptr ? *list : std::vector<std::string>());
  };
  const std::string first = SeededServiceUrl("a");
  ASSERT_EQ(0, service.GetServiceAddress(first, callback));
  ASSERT_TRUE(Pump([&] { service.Update(); }, [&] { return codes.size() == 1; }));
  // Later requests of other domains go over the same connection.
  ASSERT_EQ(0, service.GetServiceAddress(SeededServiceUrl("b"), callback));
  ASSERT_TRUE(Pump([&] { service.Update(); }, [&] { return codes.size() == 2; }));
  ASSERT_EQ(0, service.GetServiceAddress(SeededServiceUrl("c"), callback));
  ASSERT_TRUE(Pump([&] { service.Update(); }, [&] { return codes.size() == 3; }));
  EXPECT_EQ((std::vector<int>{0, 0, 0}), codes);
  EXPECT_EQ((std::vector<std::string>{"tcp://127.0.0.1:8080"}), answers[0]);
  EXPECT_EQ((std::vector<std::string>{"tcp://[2001:db8::1]:443"}), answers[1]);
  ASSERT_GE(answers[2].size(), 2u);
  EXPECT_EQ("tcp://10.0.0.1:1", answers[2].back());
  EXPECT_TRUE(answers[2][0] == "tcp://127.0.0.1:443" || answers[2][0] == "tcp://[::1]:443");

  const std::vector<vorna_peer::AddressQuerySeen> queries = addr->Queries();
  ASSERT_EQ(3u, queries.size());
  // The address service numbers its queries from 0, while the connector's calls start at 1.
  EXPECT_EQ(0, queries[0].seqid);
  EXPECT_EQ("a", queries[0].serviceName);
  EXPECT_EQ(9, queries[0].unitId);
  EXPECT_EQ(1234, queries[0].gameId);
  EXPECT_EQ(1, queries[1].seqid);
  EXPECT_EQ("b", queries[1].serviceName);
  EXPECT_EQ(9, queries[1].unitId);
  EXPECT_EQ(1234, queries[1].gameId);
  EXPECT_EQ(1u, addrServer->Counters().connections);
}

TEST_F(AddressEndToEnd, FailedAndUnansweredQueries) {
  // Keeps time still, so the unanswered third query cannot expire before the test moves the clock.
  FakeClock clock;
  tolvo::rpc::AddressService service;
  ASSERT_EQ(0, service.Init(102400, 10, false, 1));
  const std::string url = SeededServiceUrl("f");
  std::vector<int> codes;
  auto callback = [&](int code, std::vector<std::string>*) { codes.push_back(code); };
  addr->QueueAnswer(vorna_peer::AddressAnswer::Failure(3));
  ASSERT_EQ(0, service.GetServiceAddress(url, "x", 1, 1, callback));
  ASSERT_TRUE(Pump([&] { service.Update(); }, [&] { return codes.size() == 1; }));
  // Three failures have three codes: -11 when the server answers with a failure, -9 when the reply
  // has the wrong message type, and -2 when no reply comes in time.
  EXPECT_EQ(-11, codes[0]);
  // The failure forgot the remembered server; seed it again for the next connection.
  VBase::Bundle::GetInstance().SetString("address_server_address", url.c_str(),
                                         addrServer->Url().c_str());
  addrRpc->ScriptNext(vorna_peer::kQueryAddrInfoName, {vorna_peer::RpcStep::WrongType(3)});
  ASSERT_EQ(0, service.GetServiceAddress(url, "y", 1, 1, callback));
  ASSERT_TRUE(Pump([&] { service.Update(); }, [&] { return codes.size() == 2; }));
  EXPECT_EQ(-9, codes[1]);
  addrRpc->ScriptNext(vorna_peer::kQueryAddrInfoName, {vorna_peer::RpcStep::None()});
  // The URL is not seeded again after the -9, and the query still reaches the server, unlike after
  // the -11 above.
  ASSERT_EQ(0, service.GetServiceAddress(url, "z", 1, 1, callback));
  ASSERT_TRUE(Pump([&] { service.Update(); }, [&] { return addr->QueryCount() == 3; }));
  for (int i = 0; i < 20; ++i) service.Update();
  // The query has arrived but stays open while the clock stands still, so the callback count must
  // not have changed.
  EXPECT_EQ(2u, codes.size());
  FakeClock::Advance(10);
  // One update after the move is enough: the expiry is found and the callback run within it.
  service.Update();
  ASSERT_EQ(3u, codes.size());
  EXPECT_EQ(-2, codes[2]);
}

// Uses two servers: the fixture's answers the address query with the port of rpcServer, and the
// connector then connects there for the echo call.
TEST_F(AddressEndToEnd, ConnectorResolvesItsServiceUrlThroughTheAddressServer) {
  vorna_peer::SlimServerConfig cfg;
  cfg.checkSignature = false;
  cfg.keyMode = vorna_peer::kSlimKeyNone;
  vorna_peer::SlimAccessServer rpcServer(cfg);
  ASSERT_TRUE(rpcServer.Listen());
  vorna_peer::RpcPeer echo(rpcServer);
  ASSERT_TRUE(rpcServer.Start());
  addr->SetAnswer(vorna_peer::AddressAnswer::Ipv4("127.0.0.1", rpcServer.Port()));

  RpcConnector rpc;
  RpcConnectorOptions options;
  options.connectorKind = 1;
  options.routeServiceName = "Echo";
  const std::string url = SeededServiceUrl("echo");
  ASSERT_EQ(0, rpc.Init(url, options, 5, 32, 0));
  // The service id is taken from the URL's second label, the 9 that SeededServiceUrl puts there,
  // already during Init and before any address is known.
  EXPECT_EQ(9, rpc.GetOptions().serviceId);
  Results results;
  // Written straight after Init, with neither an address nor a connection yet. The call has to
  // wait through both steps and go out once the transport opens.
  WriteEcho(rpc, "ping", "through the address server");
  rpc.AddSession(results.Callback(), 5000);
  ASSERT_TRUE(Pump([&] { rpc.Update(); }, [&] { return results.got.size() == 1; }));
  EXPECT_EQ(std::make_pair(0, std::string("through the address server")), results.got[0]);
  // The connector now reports the resolved address, not the service URL it was given, and no
  // longer holds an address service.
  EXPECT_EQ("tcp://127.0.0.1:" + std::to_string(rpcServer.Port()), rpc.GetCurrentUrl());
  EXPECT_FALSE(rpc.HasAddressService());
  rpc.Close();
  rpc.Update();
  rpcServer.Stop();
}

}  // namespace
