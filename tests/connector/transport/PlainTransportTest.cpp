// The plain-client transport driven through the transport interface against the loopback plain
// access server: a whole session (queue, 1,000 echoed messages in order, transparent messages,
// heartbeat, route change, stop notice and stop), the account and route settings as the server
// sees them, restarts that close the old connection, and every scripted fault ending in its
// code.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "base/system/Clock.h"
#include "connector/records/InitializeInfo.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/TransportTestSupport.h"
#include "connector/transport/plain/WexApiT.h"
#include "marl/lwip/MarlLwipSlot.h"
#include "marl/net/MarlConnection.h"
#include "peers/plain/PlainAccessServer.h"
#include "support/TcpStandInConnection.h"

using namespace std::chrono_literals;
using namespace vorna_peer::plain;
using transport_test::Driver;
using transport_test::kDeadline;
using transport_test::Message;
using Vorna::t::wexapi_t;

namespace {

constexpr int kBuffer = 8192;

Vorna::Conn::InitializeInfo Settings(int encMethod, int keyMaking) {
  Vorna::Conn::InitializeInfo info;
  info.MaxBufferSize = kBuffer;
  info.MaxSendMessage = kBuffer;
  info.MaxRecvMessage = kBuffer;
  info.EncMethod = encMethod;
  info.KeyMaking = keyMaking;
  return info;
}

class PlainTransport : public transport_test::TransportFixture<PlainAccessServer, wexapi_t> {
 protected:
  void Serve(PlainServerConfig cfg) {
    server = std::make_unique<PlainAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
  }
  void Init(int encMethod = 0, int keyMaking = 0) {
    const Vorna::Conn::InitializeInfo info = Settings(encMethod, keyMaking);
    ASSERT_TRUE(t.Initialize(&info));
    t.SetAuthInfo("app-1", 0, 0, "player-1", "access-token-1", "", "");
  }
};

TEST_F(PlainTransport, EverySlotBeforeStartAnswersAsNeverStarted) {
  VBase::VString data;
  int a = 0, b = 0;
  uint64_t rtt = 5;
  EXPECT_EQ(-1, t.Send(0, "x", 1, 0, false, nullptr));
  EXPECT_EQ(-1, t.Flush());
  EXPECT_EQ(-1, t.Recv(&data, &a, &b, false));
  EXPECT_EQ(-1, t.SendHeart(1, 1));
  EXPECT_EQ(-1, t.RecvHeart(&a, &b, &rtt));
  EXPECT_EQ(0u, rtt);
  EXPECT_EQ(-1, t.GetRecvPkgLen());
  EXPECT_EQ(-1, t.GetSendFreeSize());
  EXPECT_EQ(-1, t.GetUrlKind());
  transport_test::ExpectNeverStartedSlots(t);
}

TEST_F(PlainTransport, SessionQueueThousandEchoesHeartbeatNoticesAndStop) {
  PlainServerConfig cfg;
  cfg.waits = {{3, 9, 30}, {1, 9, 10}};
  cfg.transMask = 0x55;
  cfg.serverId = 0x0A0B0C0D0E0F1011ull;
  Serve(cfg);
  Init(3, 2);
  t.SetMsgMask(0x3);
  int resolveMs = -7;
  ASSERT_EQ(0, t.Start(server->Url().c_str(), &resolveMs));
  EXPECT_EQ(2, t.GetUrlKind());
  ASSERT_TRUE(Until([&] { return d.Connected() || d.failRc != 0; })) << d.failRc;
  ASSERT_EQ(0, d.failRc);
  EXPECT_NE(0, d.seenBits & kMarlEventQueued);

  MarlQueueInfo queue{};
  ASSERT_TRUE(t.GetQueueInfo(&queue));
  EXPECT_EQ(1, queue.iPos);
  EXPECT_EQ(9, queue.iQueueLen);
  EXPECT_EQ(10, queue.iEstimateTime);
  EXPECT_FALSE(t.GetQueueInfo(nullptr));
  EXPECT_EQ(0x55u, t.GetTransMask());
  ASSERT_NE(nullptr, t.GetRemoteIP());
  EXPECT_NE(std::string::npos, std::string(t.GetRemoteIP()).find("127.0.0.1"));
  {
    // No heartbeat reply has come yet: the client answers with empty values, and there is no
    // round trip to report (not "now minus zero").
    int seq = 0, type = 0;
    uint64_t rtt = 5;
    t.RecvHeart(&seq, &type, &rtt);
    EXPECT_EQ(0u, rtt);
  }
  {
    const PlainObservations seen = server->Observe();
    ASSERT_TRUE(seen.lastSyn);
    EXPECT_EQ(10000u, seen.lastSyn->dwServiceID);
    EXPECT_EQ(3, seen.lastSyn->bEncMethod);
    EXPECT_EQ(0x3u, seen.lastSyn->dwTransMask);
  }

  // 1,000 messages of mixed sizes with up to 8 in flight, echoed back in order.
  constexpr int kCount = 1000;
  int sent = 0;
  ASSERT_TRUE(UntilWhileProgressing(
      [&] { return transport_test::SendInWindow(t, d, kCount, 8, sent, true); },
      [&] { return d.received.size() + static_cast<uint64_t>(sent); }));
  ASSERT_EQ(0, d.failRc);
  ASSERT_EQ(static_cast<size_t>(kCount), d.received.size());
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(Message(i), d.received[i]) << i;
    ASSERT_EQ(0, d.types[i]) << i;
  }
  EXPECT_EQ(0u, server->Observe().sequenceErrors);
  transport_test::ExpectConnectTimes(t, 123);
  ASSERT_FALSE(HasFatalFailure());

  // A transparent message: type 3 and tag 9 whatever the datagram flag, echoed as such.
  d.received.clear();
  d.types.clear();
  d.tags.clear();
  ASSERT_EQ(0, t.Send(3, "trans", 5, 9, true, nullptr));
  ASSERT_TRUE(Until([&] { return !d.received.empty() || d.failRc != 0; }));
  ASSERT_EQ(1u, d.received.size());
  EXPECT_EQ("trans", d.received[0]);
  EXPECT_EQ(3, d.types[0]);
  EXPECT_EQ(9, d.tags[0]);
  {
    const PlainObservations seen = server->Observe();
    ASSERT_EQ(1u, seen.trans.size());
    EXPECT_EQ(3u, seen.trans[0].transType);
    EXPECT_EQ(9u, seen.trans[0].seq);
  }

  // A datagram request on a "tcp://" URL travels as stream data.
  d.received.clear();
  ASSERT_EQ(0, t.Send(0, "dgram", 5, 0, true, nullptr));
  ASSERT_TRUE(Until([&] { return !d.received.empty() || d.failRc != 0; }));
  ASSERT_EQ(1u, d.received.size());
  EXPECT_EQ("dgram", d.received[0]);
  EXPECT_EQ(0u, server->Observe().datagrams);

  // Heartbeat: the current time goes out, the reply gives sequence, type and round trip.
  const int64_t before = VBase::CTime::GetTimeTick();
  ASSERT_EQ(0, t.SendHeart(41, 6));
  const int64_t after = VBase::CTime::GetTimeTick();
  ASSERT_TRUE(Until([&] { return (d.seenBits & kMarlEventHeartbeatReply) != 0 || d.failRc; }));
  int seq = 0, type = 0;
  uint64_t rtt = 1ull << 60;
  ASSERT_EQ(0, t.RecvHeart(&seq, &type, &rtt));
  EXPECT_EQ(41, seq);
  EXPECT_EQ(6, type);
  EXPECT_LT(rtt, 10'000'000u);
  {
    const PlainObservations seen = server->Observe();
    ASSERT_EQ(1u, seen.heartbeatsSeen.size());
    EXPECT_EQ(41u, seen.heartbeatsSeen[0].dwSeq);
    EXPECT_EQ(6u, seen.heartbeatsSeen[0].dwReserve1);
    EXPECT_GE(seen.heartbeatsSeen[0].ullTimeStamp, static_cast<uint64_t>(before));
    EXPECT_LE(seen.heartbeatsSeen[0].ullTimeStamp, static_cast<uint64_t>(after));
  }

  // Route change: 0x40 and the server id.
  ASSERT_TRUE(server->SendRouteChange(0x99AA));
  ASSERT_TRUE(Until([&] { return (d.seenBits & kMarlEventRouteChanged) != 0 || d.failRc; }));
  EXPECT_EQ(0x99AAu, t.GetServerID());

  // Stop notice: 0x01 (or -11 from Recv), then reason, extra code and the reason's name.
  StopSpec stop;
  stop.reason = 3;
  stop.exCode = 4;
  ASSERT_TRUE(server->SendStopNotice(stop));
  ASSERT_TRUE(Until([&] {
    return (d.seenBits & kMarlEventPeerStopped) != 0 || d.recvRc == -11 || d.failRc != 0;
  }));
  int reason = -1, exCode = -1;
  VBase::VString name;
  ASSERT_TRUE(t.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(3, reason);
  EXPECT_EQ(4, exCode);
  EXPECT_STREQ("NetworkFailed", name.c_str());
  EXPECT_FALSE(t.IsAuthFailed());

  // Stop ends the session; the handle stays for the getters.
  t.Stop();
  EXPECT_TRUE(server->StepUntil([&] { return server->OpenConnections() == 0; }, kDeadline));
  EXPECT_TRUE(t.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(3, reason);
  t.Stop();  // a second stop is harmless
  EXPECT_EQ(3, reason);
}

// The auth type and account type the server receives for each channel and auth type.
TEST_F(PlainTransport, AccountTypeFollowsChannelAndAuthType) {
  struct Case {
    int channel;
    int authType;
    uint16_t wireAuthType;  // AUTH_REQ
    uint16_t wireAccount;   // SYN account type
  };
  const Case cases[] = {
      {0, 4105, 0, 0},              // channel 0: no auth type, account type 0
      {1, 4105, 4105, 4098},        // account type 3, stored by the client as 4098
      {1, 1, 1, 1},                 // other auth types: the channel itself
      {2, 4112, 4112, 4099},        // account type 2, stored as 4099
      {3, 0x7FFF, 0xFFFF, 0x2001},  // the client sends the all-types value as 0xFFFF
      {7, 4100, 4100, 7},
      {0x10005, 1, 1, 5},  // the channel's low 16 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " auth " << c.authType);
    Serve({});
    d.Reset();
    const Vorna::Conn::InitializeInfo info = Settings(0, 0);
    ASSERT_TRUE(t.Initialize(&info));
    t.SetAuthInfo("app", c.authType, c.channel, "open-id", "atk", "", "");
    ASSERT_EQ(0, t.Start(server->Url().c_str(), nullptr));
    ASSERT_TRUE(Until([&] { return server->Observe().authReqs >= 1 || d.failRc != 0; }));
    const PlainObservations seen = server->Observe();
    ASSERT_TRUE(seen.lastSyn);
    ASSERT_TRUE(seen.lastAuthReq);
    EXPECT_EQ(c.wireAccount, seen.lastSyn->stAccount.wType);
    EXPECT_STREQ("open-id",
                 reinterpret_cast<const char*>(seen.lastSyn->stAccount.stValue.szSTRING));
    EXPECT_EQ(c.wireAuthType, seen.lastAuthReq->stAuthContent.wAuthType);
    t.Stop();
  }
}

TEST_F(PlainTransport, HeldRouteReachesTheSynAndASendRouteTheDataPacket) {
  Serve({});
  Init();
  Vorna::Conn::NameDataRouteInfo route;
  route.Name = std::string(200, 'n').c_str();  // cut to 127 characters
  route.Data = "user-data";
  t.SetRouteInfo(&route);
  ASSERT_TRUE(Connect()) << d.failRc;
  {
    const PlainObservations seen = server->Observe();
    ASSERT_TRUE(seen.lastSyn);
    EXPECT_EQ(6, seen.lastSyn->bRouteFlag);  // the wire's selector of a name with data
    EXPECT_EQ(
        std::string(127, 'n'),
        reinterpret_cast<const char*>(seen.lastSyn->stRouteInfo.stSpecifyNameData.szServiceName));
    EXPECT_STREQ("user-data", reinterpret_cast<const char*>(
                                  seen.lastSyn->stRouteInfo.stSpecifyNameData.szUserData));
  }
  Vorna::Conn::ZoneRouteInfo zone;
  zone.TypeID = 7;
  zone.ZoneID = 9;
  zone.allowLost = true;
  ASSERT_EQ(0, t.Send(0, "routed", 6, 0, false, &zone));
  ASSERT_TRUE(Until([&] { return !d.received.empty() || d.failRc != 0; }));
  const PlainObservations seen = server->Observe();
  bool found = false;
  for (const PacketRecord& p : seen.packets) {
    if (p.command != 0x4013) continue;
    found = true;
    EXPECT_EQ(1, p.routeFlag);
    EXPECT_EQ(1, p.allowLost);
  }
  EXPECT_TRUE(found);
}

// A restart of a running session stops the old client first: its connection is closed (the
// server sees the stop request and the close) and no descriptor is left behind.
TEST_F(PlainTransport, StartOnARunningTransportClosesTheOldConnection) {
  Serve({});
  Init();
  ExpectRestartsCloseTheOldConnection(10);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(10u, server->Observe().stopRequests);
  EXPECT_EQ(11u, server->SessionsStarted());
}

TEST_F(PlainTransport, RefusedConnectAndLwipWithoutAStackFailCleanly) {
  Serve({});
  Init();
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(PlainAccessServer::RefusedPort());
  ASSERT_EQ(0, t.Start(refused.c_str(), nullptr));
  EXPECT_TRUE(Until([&] { return d.failRc != 0; }));
  EXPECT_EQ(-6, d.failRc);

  // No user-space TCP is registered: the connection cannot be made and the start fails.
  d.Reset();
  EXPECT_EQ(-6, t.Start("lwip://127.0.0.1:9", nullptr));
  EXPECT_EQ(1, t.GetUrlKind());
  VBase::VString data;
  EXPECT_NE(0, t.Recv(&data, nullptr, nullptr, true));  // the datagram path fails, no crash
  EXPECT_NE(0, t.Send(0, "x", 1, 0, true, nullptr));
}

TEST_F(PlainTransport, StartStopsOnAClientRefusalAndReturnsItsCode) {
  Serve({});
  Init();
  // An open id that does not fit the account text is refused, never shortened.
  t.SetAuthInfo("app", 0, 0, std::string(300, 'o').c_str(), "atk", "", "");
  EXPECT_EQ(-21, t.Start(server->Url().c_str(), nullptr));
  EXPECT_EQ(0u, server->Observe().syns);
  // A start after the refusal replaces the handle and works.
  t.SetAuthInfo("app", 0, 0, "open", "atk", "", "");
  EXPECT_TRUE(Connect()) << d.failRc;
}

struct FaultCase {
  const char* name;
  Fault fault;
  int encMethod;
  int expectedRc;    // the failure of Update or Recv (0: look at the bits)
  int expectedBits;  // bits that must have been raised
  bool inSession;    // the fault shows after one message is sent
};

class PlainTransportFault : public PlainTransport,
                            public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlainTransportFault, EndsInItsCodeWithinTheDeadline) {
  const FaultCase p = GetParam();
  PlainServerConfig cfg;
  cfg.faults = {p.fault};
  cfg.waits = {{2, 5, 1}};
  Serve(cfg);
  Init(p.encMethod, p.encMethod == 0 ? 0 : 2);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(0, t.Start(server->Url().c_str(), nullptr));
  bool sent = false;
  const bool ended = Until([&] {
    if (p.inSession && d.Connected() && !sent) {
      sent = t.Send(0, "one", 3, 0, false, nullptr) == 0;
    }
    if (d.failRc != 0) return true;
    return p.expectedRc == 0 && (d.seenBits & p.expectedBits) == p.expectedBits;
  });
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kDeadline);
  EXPECT_EQ(p.expectedRc, d.failRc) << t.GetErrorString(d.failRc);
  EXPECT_EQ(p.expectedBits, d.seenBits & p.expectedBits);
  if (p.expectedRc != 0) {
    ASSERT_NE(nullptr, t.GetErrorString(p.expectedRc));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, PlainTransportFault,
    ::testing::Values(
        FaultCase{"AckClose", {Stage::kAck, FaultKind::kClose}, 0, -10, 0, false},
        FaultCase{"AuthRspClose", {Stage::kAuthRsp, FaultKind::kClose}, 0, -7, 0, false},
        FaultCase{"AckCut", {Stage::kAck, FaultKind::kCut, 25}, 0, -10, 0, false},
        FaultCase{"AckBadMagic", {Stage::kAck, FaultKind::kBadMagic}, 0, -13, 0, false},
        FaultCase{"AckHuge", {Stage::kAck, FaultKind::kHugeLength, 0x7FFFFFF0u}, 0, -68, 0, false},
        FaultCase{"AckWrapped", {Stage::kAck, FaultKind::kWrappedLength, 10}, 0, -68, 0, false},
        FaultCase{"AuthRspWrongKey", {Stage::kAuthRsp, FaultKind::kWrongKey}, 3, -33, 0, false},
        FaultCase{"ServerFull", Fault::ServerFull(), 0, 0, 0x21, false},
        FaultCase{"WaitClose", {Stage::kWait, FaultKind::kClose}, 0, -10, 0, false},
        FaultCase{"BingoBadMagic", {Stage::kBingo, FaultKind::kBadMagic}, 0, -13, 0, false},
        FaultCase{"EchoBadSplitters", {Stage::kEcho, FaultKind::kBadSplitters}, 0, -56, 0, true},
        FaultCase{"EchoHuge", {Stage::kEcho, FaultKind::kHugeLength, 0xFFFFFFF0u}, 4, -68, 0, true},
        FaultCase{"EchoWrongKey", {Stage::kEcho, FaultKind::kWrongKey}, 4, -33, 0, true},
        FaultCase{"EchoClose", {Stage::kEcho, FaultKind::kClose}, 3, -10, 0, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(PlainTransport, AuthRefusalIsReportedWithReasonAndExtraCode) {
  PlainServerConfig cfg;
  cfg.faults = {Fault::AuthRefused(5)};
  Serve(cfg);
  Init();
  ASSERT_EQ(0, t.Start(server->Url().c_str(), nullptr));
  ASSERT_TRUE(Until([&] { return (d.seenBits & kMarlEventPeerStopped) != 0 || d.failRc; }));
  EXPECT_TRUE(t.IsAuthFailed());
  int reason = 0, exCode = 0;
  VBase::VString name;
  ASSERT_TRUE(t.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(8, reason);
  EXPECT_EQ(5, exCode);
  EXPECT_STREQ("Auth failed", name.c_str());
}

}  // namespace

namespace {

// A stand-in for the user-space TCP: the stream is an ordinary TCP connection, the datagrams
// go through two queues that the test moves between the client and the peer.
struct DatagramQueues {
  std::deque<std::string> fromClient;
  std::deque<std::string> toClient;
};
DatagramQueues* g_queues = nullptr;

class DatagramTcpConnection : public test_support::TcpStandInConnection {
 public:
  bool send_udp(const char* data, int length) override {
    g_queues->fromClient.emplace_back(data, static_cast<size_t>(length));
    return true;
  }
  bool recv_udp(VBase::VString& datagram) override {
    if (g_queues->toClient.empty()) return false;
    const std::string d = g_queues->toClient.front();
    g_queues->toClient.pop_front();
    datagram.assign(d.data(), static_cast<int>(d.size()));
    return true;
  }
  bool has_udp_data() override { return !g_queues->toClient.empty(); }
};

marlapi_connection_interface* MakeDatagramConnection() { return new DatagramTcpConnection(); }

// Fills the "lwip" slot for one test and empties it again.
class FakeStackScope {
 public:
  FakeStackScope() {
    g_queues = &queues;
    marlapi_lwip_services services{&MakeDatagramConnection, nullptr};
    marlapi_register_lwip(&services);
  }
  ~FakeStackScope() {
    marlapi_register_lwip(nullptr);
    g_queues = nullptr;
  }
  DatagramQueues queues;
};

vorna_peer::Bytes ToBytes(const std::string& s) { return vorna_peer::Bytes(s.begin(), s.end()); }

// On a URL other than "tcp://" datagram requests take the client's datagram calls; on "tcp://"
// the same requests travel as stream data (see the session test).
TEST_F(PlainTransport, DatagramRequestsOnAnLwipUrlTakeTheDatagramCalls) {
  FakeStackScope stack;
  Serve({});
  Init();
  const std::string url = "lwip://" + server->Address();
  ASSERT_EQ(0, t.Start(url.c_str(), nullptr));
  EXPECT_EQ(1, t.GetUrlKind());
  ASSERT_TRUE(Until([&] { return d.Connected() || d.failRc != 0; })) << d.failRc;
  ASSERT_TRUE(d.Connected()) << d.failRc;

  ASSERT_EQ(0, t.Send(0, "dgram-1", 7, 0, true, nullptr));
  Vorna::Conn::ServerRouteInfo route;
  route.ServerID = 0x1234;
  ASSERT_EQ(0, t.Send(0, "dgram-2", 7, 0, true, &route));
  ASSERT_EQ(2u, stack.queues.fromClient.size());
  EXPECT_EQ(0u, server->Observe().dataPackets);  // nothing went over the stream
  for (const std::string& dg : stack.queues.fromClient) {
    ASSERT_TRUE(server->PushClientDatagram(ToBytes(dg)));
  }
  stack.queues.fromClient.clear();
  ASSERT_TRUE(Until([&] {
    vorna_peer::Bytes out;
    while (server->PopServerDatagram(out))
      stack.queues.toClient.emplace_back(out.begin(), out.end());
    return stack.queues.toClient.size() >= 2;
  }));
  {
    const PlainObservations seen = server->Observe();
    ASSERT_EQ(2u, seen.datagramPayloads.size());
    EXPECT_EQ(ToBytes("dgram-1"), seen.datagramPayloads[0]);
    EXPECT_EQ(ToBytes("dgram-2"), seen.datagramPayloads[1]);
  }
  std::vector<std::string> got;
  ASSERT_TRUE(Until([&] {
    VBase::VString data;
    if (t.Recv(&data, nullptr, nullptr, true) == 0) got.emplace_back(data.data(), data.length());
    return got.size() >= 2;
  }));
  EXPECT_EQ("dgram-1", got[0]);
  EXPECT_EQ("dgram-2", got[1]);

  // A "udp://" URL also takes the datagram path (the plain client connects no stream for it).
  EXPECT_EQ(0, Vorna::NorbinAPI::GetUrlScheme("udp://127.0.0.1:1"));
}

// After the server drops the connection, Resume reconnects the same session in relay mode.
TEST_F(PlainTransport, ResumeAfterALostConnectionContinuesTheSession) {
  Serve({});
  Init(3, 2);
  ASSERT_TRUE(Connect()) << d.failRc;
  ASSERT_TRUE(server->CloseConnection());
  ASSERT_TRUE(Until([&] { return d.failRc != 0; }));
  EXPECT_EQ(-10, d.failRc);
  d.Reset();
  ASSERT_EQ(0, t.Resume(server->Url().c_str(), nullptr));
  ASSERT_TRUE(Until([&] { return d.Connected() || d.failRc != 0; })) << d.failRc;
  ASSERT_TRUE(d.Connected()) << d.failRc;
  EXPECT_EQ(1u, server->Observe().resumedByBingo);
  ASSERT_EQ(0, t.Send(0, "again", 5, 0, false, nullptr));
  ASSERT_TRUE(Until([&] { return !d.received.empty() || d.failRc != 0; }));
  ASSERT_EQ(1u, d.received.size());
  EXPECT_EQ("again", d.received[0]);
}

}  // namespace
