// Whole gate sessions against the loopback gate server peer, driven step by step on the test's
// thread: the client is ticked as its owner ticks it (one update, then at most 20 sends on the
// send-room event and at most 20 receives on the package event). Every scripted server fault
// ends in its code within a bounded number of steps.
#include <array>
#include <deque>
#include <functional>

#include "peers/gate/GateServer.h"
#include "rime/RimeGateTestSupport.h"

using namespace rime_test;
using namespace rimeclt;
namespace peer = vorna_peer::gate;

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

struct Outgoing {
  std::string data;
  uint8_t type = 2;
  bool metadata = false;
};

class GatePeer : public ::testing::Test {
 protected:
  void Begin(peer::GateServerConfig config = {}) {
    config.loginKey = kLoginKey;
    config.loginTicket = ToBytes(kTicketBytes);
    server.reset(new peer::GateServer(config));
    ASSERT_TRUE(server->Listen());
    if (!m_clockSet) m_previousClock = VBase::SetWallClockSource(&FakeClock);
    m_clockSet = true;
    ASSERT_EQ(rimeclt_api_gate_create(&h, 77), 0);
    ASSERT_EQ(rimeclt_api_gate_init(h), 0);
    ASSERT_EQ(rimeclt_api_gate_init_encrypt(h, 3), 0);
    ASSERT_EQ(rimeclt_api_gate_init_buffer(h, 10000), 0);
    ASSERT_EQ(rimeclt_api_gate_init_compress(h, 2, 0), 0);
    rimeclt_api_gate_set_uid(h, kUid);
    rimeclt_api_gate_set_openid(h, "open-id-7");
    rimeclt_api_gate_set_login_ticket(h, B64(kTicketBytes).c_str());
    rimeclt_api_gate_set_login_key(h, kLoginKey.c_str());
    rimeclt_api_gate_set_login_service_name(h, kServiceName.c_str());
    ASSERT_EQ(rimeclt_api_gate_set_address(h, server->Url().c_str()), 0);
  }
  void TearDown() override {
    if (h != nullptr) rimeclt_api_gate_destroy(&h);
    if (m_clockSet) VBase::SetWallClockSource(m_previousClock);
    if (!server) return;
    // No key, ticket or token of the session reached the log.
    const peer::GateObservations seen = server->Observe();
    std::vector<std::string> secrets = {kLoginKey.substr(0, 16), B64(kTicketBytes), kTicketBytes,
                                        kToken};
    for (const auto& session : seen.sessions) secrets.push_back(session.key.substr(0, 16));
    for (const auto& ticket : seen.tickets) {
      secrets.push_back(B64(std::string(ticket.begin(), ticket.end())));
    }
    const std::string text = log.Text();
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "leaked: " << secret;
    }
  }

  // One tick of the owner: update, then sends and receives as the events say. The first code
  // that is not a plain success ends the tick and is kept.
  void Tick() {
    ev = {};
    int rc = rimeclt_api_gate_update(h, &ev);
    if (rc != 0) {
      last = rc;
      return;
    }
    events |= ev.bits;
    if (ev.bits & kRimeEventConnectResult) results.push_back({ev.a, ev.b, ev.c});
    if (ev.bits & kRimeEventQueueInfo) queue.push_back({ev.a, ev.b, ev.c});
    if (ev.bits & kRimeEventTicketRenewed) ++renewed;
    if (ev.bits & kRimeEventSendRoom) {
      for (int i = 0; i < 20 && !out.empty(); ++i) {
        const Outgoing& o = out.front();
        rimeclt_gate_send_msg msg = {};
        msg.msg_type = o.type;
        msg.length = int32_t(o.data.size());
        msg.data = o.data.data();
        msg.metadata = o.metadata ? &m_metadata : nullptr;
        const int64_t before = h->sendBuffer.llLength;
        rc = rimeclt_api_gate_send(h, &msg);
        // -24 both refuses a message (behind unsent bytes) and reports one taken but not yet
        // written: the send buffer tells which.
        const bool taken = rc == 0 || rc == kRimeErrPartlySent ||
                           (rc == kRimeErrSendBufferFull && h->sendBuffer.llLength > before);
        if (!taken && rc != kRimeErrSendBufferFull) {
          last = rc;
          return;
        }
        if (taken) {
          sent.push_back(o);
          out.pop_front();
        }
        if (rc != 0) break;
      }
    }
    if (ev.bits & kRimeEventPackageReady) {
      for (int i = 0; i < 20; ++i) {
        rimeclt_gate_recv_msg msg = {};
        rc = rimeclt_api_gate_recv(h, &msg, 0);
        if (rc == 0) {
          got.push_back({std::string(msg.data, size_t(msg.length)), uint8_t(msg.msg_type),
                         msg.metadata->Count() > 0});
          continue;
        }
        if (rc == kRimeControlHandled) continue;
        if (rc != kRimeErrPkgIncomplete) last = rc;
        break;
      }
    }
  }

  bool Run(const std::function<bool()>& until) {
    return server->StepUntil(until, kDeadline, [&] { Tick(); });
  }

  void LogIn() {
    ASSERT_EQ(rimeclt_api_gate_start(h), 0);
    ASSERT_TRUE(Run([&] { return !results.empty() || last != 0; }));
    ASSERT_EQ(last, 0);
    ASSERT_EQ(results.back(), (std::array<int32_t, 3>{0, 0, 0}));
    ASSERT_EQ(h->state, kRimeStateDone);
  }

  test_support::DebugCapture log;
  std::unique_ptr<peer::GateServer> server;
  rimeclt_gate_handle* h = nullptr;
  rimeclt_gate_event ev = {};
  uint32_t events = 0;
  int last = 0;
  int renewed = 0;
  std::vector<std::array<int32_t, 3>> results, queue;
  std::deque<Outgoing> out;
  std::vector<Outgoing> sent, got;

 private:
  VBase::WallClockSource m_previousClock = nullptr;
  bool m_clockSet = false;

 protected:
  VBase::VDictionary m_metadata;
};

std::string Payload(size_t size, uint32_t seed) {
  const Bytes b = Pattern(size, seed, seed % 3 == 0 ? 256 : 8);
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST_F(GatePeer, ThousandEchoesHeartbeatsRefreshAndLogout) {
  peer::GateServerConfig config;
  config.ticketEvery = 1;
  config.routeId = 31;
  Begin(config);
  m_metadata.Set("trace", "t-1");
  m_metadata.Set("k", std::string(150, 'v').c_str());
  LogIn();
  const peer::GateObservations afterLogin = server->Observe();
  ASSERT_EQ(afterLogin.sessions.size(), 1u);
  EXPECT_EQ(h->sessionId, afterLogin.sessions[0].sessionId);
  EXPECT_EQ(rimeclt_api_gate_get_route_id(h), 31);
  ASSERT_NE(afterLogin.lastLoginReq, nullptr);
  EXPECT_EQ(afterLogin.lastLoginReq->uid(), kUid);
  EXPECT_EQ(afterLogin.lastLoginReq->open_id(), "open-id-7");
  EXPECT_EQ(Str(afterLogin.lastLoginTicket), kTicketBytes);

  // Up to 9,900 bytes: LZ4's worst-case bound of a package near B = 10,000 exceeds the compress
  // buffer (B + 64), so such a message is refused with -49 before it is sent.
  const size_t sizes[] = {1, 2, 15, 16, 17, 100, 255, 256, 1000, 4000, 9000, 9900};
  for (uint32_t i = 0; i < 1000; ++i) {
    Outgoing o;
    o.data = Payload(sizes[i % 12], i);
    o.type = uint8_t(2 + i % 3);
    o.metadata = i % 4 == 0;
    out.push_back(o);
  }
  int heartbeatsDue = 0;
  ASSERT_TRUE(Run([&] {
    // Every 100 echoes another 20 s pass: a heartbeat, answered with a new ticket.
    if (got.size() / 100 > size_t(heartbeatsDue)) {
      ++heartbeatsDue;
      FakeNow() += 20;
    }
    return got.size() == 1000 || last != 0;
  }));
  ASSERT_EQ(last, 0);
  ASSERT_EQ(got.size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(got[i].data, sent[i].data) << i;
    ASSERT_EQ(got[i].type, sent[i].type) << i;
    ASSERT_EQ(got[i].metadata, sent[i].metadata) << i;
  }
  // The client holds the last ticket the server issued; renewals read in one tick are
  // reported by one event.
  auto holdsLastTicket = [&] {
    const peer::GateObservations now = server->Observe();
    return !now.tickets.empty() &&
           Str(h->sessionTicket.data(), h->sessionTicket.GetLength()) ==
               B64(Str(now.tickets.back())) &&
           now.ticketsRenewed == now.heartbeats;
  };
  ASSERT_TRUE(Run([&] { return last != 0 || (renewed >= 1 && holdsLastTicket()); }));
  EXPECT_EQ(last, 0);
  const peer::GateObservations seen = server->Observe();
  EXPECT_EQ(seen.dataMessages, 1000u);
  EXPECT_EQ(seen.protocolErrors + seen.decryptErrors + seen.decompressErrors, 0u);
  EXPECT_GE(seen.heartbeats, 5u);
  ASSERT_FALSE(seen.tickets.empty());
  EXPECT_EQ(Str(h->sessionTicket.data(), h->sessionTicket.GetLength()),
            B64(Str(seen.tickets.back())));
  // Every data package went encrypted and compressed, in seq order after the login's 0.
  uint32_t expectSeq = 1;
  for (const auto& m : seen.messages) {
    EXPECT_EQ(m.cryptoType, 2);
    EXPECT_EQ(m.compressType, 2);
    if (m.seq != expectSeq) {
      // heartbeats take seqs in between
      EXPECT_GT(m.seq, expectSeq);
    }
    expectSeq = m.seq + 1;
  }

  ASSERT_EQ(rimeclt_api_refresh_token(h, kToken, 777), 0);
  ASSERT_TRUE(Run([&] { return server->Observe().refreshes == 1; }));
  EXPECT_EQ(server->Observe().refreshTokens.back().token, kToken);
  EXPECT_EQ(server->Observe().refreshTokens.back().expire, 777);
  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  ASSERT_TRUE(server->StepUntil([&] { return server->Observe().logouts == 1; }, kDeadline));
}

TEST_F(GatePeer, QueueEventsInOrderThenThePass) {
  peer::GateServerConfig config;
  config.queue = {{15, 40, 90}, {3, 40, 20}};
  Begin(config);
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(Run([&] { return !results.empty() || last != 0; }));
  ASSERT_EQ(last, 0);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0], (std::array<int32_t, 3>{15, 40, 90}));
  EXPECT_EQ(queue[1], (std::array<int32_t, 3>{3, 40, 20}));
  EXPECT_EQ(results.back(), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(h->state, kRimeStateDone);
  EXPECT_GE(server->Observe().queueQueries, 1u);
}

TEST_F(GatePeer, QueuePerQueryAdvancesOnTheClientsQueries) {
  peer::GateServerConfig config;
  config.queue = {{9, 9, 9}, {8, 9, 8}};
  config.queueMode = peer::QueueMode::kPerQuery;
  Begin(config);
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  // The client queries right after a notice when 30 s passed since its last query: each
  // notice is read 30 s after the one before, so each one is answered.
  size_t seenNotices = 0;
  ASSERT_TRUE(Run([&] {
    if (queue.size() > seenNotices) {
      seenNotices = queue.size();
      FakeNow() += 30;
    }
    return !results.empty() || last != 0;
  })) << "queue events "
      << queue.size() << ", queries " << server->Observe().queueQueries << ", pushes "
      << server->Observe().queuePushes << ", state " << h->state;
  ASSERT_EQ(last, 0);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[1], (std::array<int32_t, 3>{8, 9, 8}));
  EXPECT_EQ(h->state, kRimeStateDone);
}

TEST_F(GatePeer, ResumeOfAKnownAndAnUnknownSession) {
  Begin();
  LogIn();
  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  ASSERT_TRUE(server->StepUntil([&] { return server->Observe().logouts == 1; }, kDeadline));
  results.clear();
  ASSERT_EQ(rimeclt_api_gate_init_buffer(h, 10000), 0);
  ASSERT_EQ(rimeclt_api_gate_reconnect(h, server->Url().c_str()), 0);
  ASSERT_TRUE(Run([&] { return !results.empty() || last != 0; }));
  ASSERT_EQ(last, 0);
  EXPECT_EQ(results.back(), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(server->Observe().resumed, 1u);
  // The resumed session echoes under the kept session key.
  out.push_back({"after resume", 2, false});
  ASSERT_TRUE(Run([&] { return got.size() == 1 || last != 0; }));
  EXPECT_EQ(got.at(0).data, "after resume");

  ASSERT_EQ(rimeclt_api_gate_stop(h), 0);
  server->ForgetSessions();
  results.clear();
  ASSERT_EQ(rimeclt_api_gate_reconnect(h, server->Url().c_str()), 0);
  ASSERT_TRUE(Run([&] { return !results.empty() || last != 0; }));
  EXPECT_EQ(results.back(), (std::array<int32_t, 3>{peer::kUnknownSessionCode, 0, 0}));
  EXPECT_EQ(h->sessionTicket.GetLength(), 0);
  EXPECT_EQ(h->state, kRimeStateReconnecting);
}

TEST_F(GatePeer, StopNoticeEndsTheSessionWithItsCode) {
  Begin();
  LogIn();
  ASSERT_TRUE(server->SendStop(61, "maintenance"));
  ASSERT_TRUE(Run([&] { return last != 0; }));
  EXPECT_EQ(last, kRimeErrPeerStopped);
  int32_t code = 0, reason = -1;
  ASSERT_EQ(rimeclt_api_gate_query_stopped(h, &code, &reason, nullptr), 0);
  EXPECT_EQ(code, 61);
}

// Each scripted fault ends in the client's code within the deadline.
TEST_F(GatePeer, ScriptedFaultsEndInTheirCodes) {
  struct Case {
    const char* name;
    peer::Fault fault;
    bool echo;  // the fault hits the first echo (else the login answer)
    int code;   // the code a tick ends with (0: see b)
    int b;      // the connect result's client code
  } cases[] = {
      {"login answer closed",
       {peer::Stage::kLoginRsp, peer::FaultKind::kClose, 0, 0},
       false,
       kRimeErrPeerClosed,
       0},
      {"login answer cut",
       {peer::Stage::kLoginRsp, peer::FaultKind::kCut, 20, 0},
       false,
       kRimeErrPeerClosed,
       0},
      {"login answer body",
       {peer::Stage::kLoginRsp, peer::FaultKind::kBadBody, 0, 0},
       false,
       kRimeErrUnpack,
       0},
      {"login answer inner",
       {peer::Stage::kLoginRsp, peer::FaultKind::kBadInner, 0, 0},
       false,
       0,
       kRimeErrUnpack},
      {"login answer wrong key",
       {peer::Stage::kLoginRsp, peer::FaultKind::kWrongKey, 0, 0},
       false,
       0,
       kRimeErrDecrypt},
      {"login answer pkg_len 2",
       {peer::Stage::kLoginRsp, peer::FaultKind::kShortLength, 2, 0},
       false,
       kRimeErrPkgIllegal,
       0},
      {"echo cut", {peer::Stage::kEcho, peer::FaultKind::kCut, 30, 0}, true, kRimeErrPeerClosed, 0},
      {"echo pkg_len 0",
       {peer::Stage::kEcho, peer::FaultKind::kShortLength, 0, 0},
       true,
       kRimeErrPkgIllegal,
       0},
      {"echo pkg_len 3",
       {peer::Stage::kEcho, peer::FaultKind::kShortLength, 3, 0},
       true,
       kRimeErrPkgIllegal,
       0},
      {"echo over the buffer",
       {peer::Stage::kEcho, peer::FaultKind::kHugeLength, 20385, 0},
       true,
       kRimeErrPkgIllegal,
       0},
      {"echo route 128",
       {peer::Stage::kEcho, peer::FaultKind::kLongRoute, 128, 0},
       true,
       kRimeErrUnpack,
       0},
      {"echo route 255",
       {peer::Stage::kEcho, peer::FaultKind::kLongRoute, 255, 0},
       true,
       kRimeErrUnpack,
       0},
      {"echo wrong key",
       {peer::Stage::kEcho, peer::FaultKind::kWrongKey, 0, 0},
       true,
       kRimeErrDecrypt,
       0},
      {"echo stop notice",
       {peer::Stage::kEcho, peer::FaultKind::kStopNotice, 12, 0},
       true,
       kRimeErrPeerStopped,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (h != nullptr) rimeclt_api_gate_destroy(&h);
    results.clear();
    got.clear();
    out.clear();
    sent.clear();
    last = 0;
    peer::GateServerConfig config;
    config.faults = {c.fault};
    Begin(config);
    ASSERT_EQ(rimeclt_api_gate_start(h), 0);
    if (c.echo) {
      ASSERT_TRUE(Run([&] { return !results.empty() || last != 0; }));
      ASSERT_EQ(last, 0);
      out.push_back({"echo me", 2, true});
    }
    ASSERT_TRUE(Run([&] { return last != 0 || (c.code == 0 && !results.empty()); }));
    if (c.code != 0) {
      EXPECT_EQ(last, c.code);
    } else {
      ASSERT_FALSE(results.empty());
      EXPECT_EQ(results.back()[1], c.b);
      EXPECT_EQ(h->state, kRimeStateStarting);
    }
  }
}

// A silent server: the client waits (no time-out of its own) until its owner stops it.
TEST_F(GatePeer, StallIsEndedByTheOwner) {
  peer::GateServerConfig config;
  config.faults = {{peer::Stage::kLoginRsp, peer::FaultKind::kStall, 0, 0}};
  Begin(config);
  ASSERT_EQ(rimeclt_api_gate_start(h), 0);
  ASSERT_TRUE(Run([&] { return server->Observe().logins == 1; }));
  for (int i = 0; i < 50; ++i) {
    server->Step(1);
    Tick();
  }
  EXPECT_EQ(last, 0);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(h->state, kRimeStateStarting);
  EXPECT_EQ(rimeclt_api_gate_stop(h), 0);
  EXPECT_EQ(h->state, kRimeStateStopped);
}
