// The slim-client transport driven through the transport interface against the loopback slim
// access server: a whole session (queue, 1,000 echoed messages in order, route change, stop
// notice and stop), what the server sees of the settings (game id and key of the SDK, unit id,
// service name route, account and auth texts), the slots it does not offer, restarts that close
// the old connection, and every scripted fault ending in its code.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "connector/records/InitializeInfo.h"
#include "connector/records/RouteInfo.h"
#include "connector/transport/TransportTestSupport.h"
#include "connector/transport/slim/WexApiG.h"
#include "core/common/VornaCommon.h"
#include "core/records/InitializeInfo.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/DebugCapture.h"

using namespace std::chrono_literals;
using transport_test::Driver;
using transport_test::kDeadline;
using transport_test::Message;
using Vorna::g::wexapi_g;
using vorna_peer::Bytes;
using vorna_peer::PacketFault;
using vorna_peer::SlimAccessServer;
using vorna_peer::SlimServerConfig;

namespace {

constexpr int kBuffer = 8192;
constexpr uint64_t kGameId = 4242;
constexpr char kGameKey[] = "transport-game-key";
// A 512-bit prime with generator 2, shared by the server and the client.
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";

Vorna::Conn::GInitializeInfo Settings(const char* prime = nullptr) {
  Vorna::Conn::GInitializeInfo info;
  info.MaxBufferSize = kBuffer;
  info.MaxSendMessage = kBuffer;
  info.MaxRecvMessage = kBuffer;
  info.UnitID = 77;
  info.ServiceName = "svc-name";
  if (prime != nullptr) info.DHInfo = prime;
  return info;
}

std::string Text(const char* field) { return std::string(field); }

class SlimTransport : public transport_test::TransportFixture<SlimAccessServer, wexapi_g> {
 protected:
  void SetUp() override {
    // The transport takes the game id and key from the SDK's own initialisation.
    Vorna::CVornaCommon::GetInstance().SetInitializeInfo(
        Vorna::InitializeInfo(kGameId, kGameKey, "plugin"));
  }
  void Serve(SlimServerConfig cfg) {
    if (cfg.gameKey.empty()) cfg.gameKey = kGameKey;
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
  }
  void Init(const Vorna::Conn::InitializeInfo& info, int channel = 2) {
    ASSERT_TRUE(t.Initialize(&info));
    t.SetAuthInfo("app", 0, channel, "player-1", "access-token-1", "", "");
  }
};

TEST_F(SlimTransport, EverySlotBeforeStartAnswersAsNeverStarted) {
  int a = 0, b = 0;
  uint64_t rtt = 0;
  EXPECT_EQ(-1, t.GetRecvPkgLen());
  EXPECT_EQ(-1, t.GetSendFreeSize());
  EXPECT_EQ(-56, t.SendHeart(1, 1));
  EXPECT_EQ(-56, t.RecvHeart(&a, &b, &rtt));
  transport_test::ExpectNeverStartedSlots(t);
}

TEST_F(SlimTransport, SessionQueueThousandEchoesNoticesAndStop) {
  SlimServerConfig cfg;
  cfg.keyMode = vorna_peer::kSlimKeyRawDh;
  cfg.encMethod = 3;
  cfg.dhPrimeHex = kPrime512;
  cfg.compressMethod = 1;
  cfg.compressThreshold = 64;
  cfg.echoCompressed = true;
  cfg.waits = {{3, 10, 30}, {2, 10, 20}, {1, 10, 10}};
  Serve(cfg);
  Init(Settings(kPrime512));
  t.SetClientType(5);
  ASSERT_TRUE(Connect()) << d.failRc;
  EXPECT_NE(0, d.seenBits & kMarlEventQueued);
  {
    const vorna_peer::SlimObserved seen = server->Observed();
    ASSERT_EQ(1u, seen.syns.size());
    const VornaMarlSyn& syn = seen.syns[0].syn;
    EXPECT_EQ(static_cast<int64_t>(kGameId), syn.llGameID);
    EXPECT_EQ(77, syn.iUnitID);
    EXPECT_EQ(5, syn.iClientType);
    EXPECT_EQ(3, syn.bKeyMethod);
    EXPECT_EQ(0x1003, syn.stAccount.wType);  // channel 2
    EXPECT_EQ("player-1", Text(syn.stAccount.stValue.szSTRING));
    EXPECT_EQ(4, syn.bRouteFlag);
    EXPECT_EQ("svc-name", Text(syn.stRouteInfo.stSpecifyName.szServiceName));
    ASSERT_EQ(1u, seen.auths.size());
    EXPECT_TRUE(seen.auths[0].signatureOk);  // made from the SDK's game id and key
    EXPECT_EQ("access-token-1", seen.auths[0].text1);
    EXPECT_EQ("access-token-1", seen.auths[0].text2);
  }
  MarlQueueInfo queue{};
  ASSERT_TRUE(t.GetQueueInfo(&queue));
  EXPECT_EQ(1, queue.iPos);
  EXPECT_EQ(10, queue.iQueueLen);
  EXPECT_EQ(10, queue.iEstimateTime);
  ASSERT_NE(nullptr, t.GetRemoteIP());
  EXPECT_NE(std::string::npos, std::string(t.GetRemoteIP()).find("127.0.0.1"));

  constexpr int kCount = 1000;
  int sent = 0;
  ASSERT_TRUE(UntilWhileProgressing(
      [&] { return transport_test::SendInWindow(t, d, kCount, 8, sent, false); },
      [&] { return d.received.size() + static_cast<uint64_t>(sent); }));
  ASSERT_EQ(0, d.failRc);
  ASSERT_EQ(static_cast<size_t>(kCount), d.received.size());
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(Message(i), d.received[i]) << i;
    ASSERT_EQ(0, d.types[i]);
    ASSERT_EQ(0, d.tags[i]);
  }
  EXPECT_EQ(0u, server->Counters().sequenceErrors);
  transport_test::ExpectConnectTimes(t, 55);
  ASSERT_FALSE(HasFatalFailure());

  // No heartbeat, no transparent messages, no datagrams: a datagram send goes as stream data.
  EXPECT_EQ(-56, t.SendHeart(1, 1));
  EXPECT_EQ(0u, t.GetTransMask());
  {
    test_support::DebugCapture capture;
    EXPECT_EQ(-56, t.Send(5, "typed", 5, 0, false, nullptr));
    EXPECT_EQ(0u, capture.Lines().size());  // nothing logged
  }
  {
    test_support::DebugCapture capture;
    VBase::VString data;
    int type = 9, tag = 9;
    EXPECT_EQ(-56, t.Recv(&data, &type, &tag, true));
    EXPECT_EQ(0, type);
    EXPECT_EQ(0, tag);
    EXPECT_EQ(1u, capture.Count("Unsupported!"));
  }
  d.received.clear();
  ASSERT_EQ(0, t.Send(0, "dgram", 5, 3, true, nullptr));
  ASSERT_TRUE(Until([&] { return !d.received.empty() || d.failRc != 0; }));
  ASSERT_EQ(1u, d.received.size());
  EXPECT_EQ("dgram", d.received[0]);

  // Route change: 0x40 and the server id.
  server->SendRouteChange(0x5566);
  ASSERT_TRUE(Until([&] { return (d.seenBits & kMarlEventRouteChanged) != 0 || d.failRc; }));
  EXPECT_EQ(0x5566u, t.GetServerID());

  // Stop notice: reason, extra code and the reason's name.
  server->SendStopNotice(3, 4);
  ASSERT_TRUE(Until([&] {
    return (d.seenBits & kMarlEventPeerStopped) != 0 || d.recvRc == -11 || d.failRc != 0;
  }));
  int reason = -1, exCode = -1;
  VBase::VString name;
  ASSERT_TRUE(t.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(3, reason);
  EXPECT_EQ(4, exCode);
  EXPECT_STREQ("NetworkFailed", name.c_str());

  t.Stop();
  EXPECT_TRUE(server->StepUntil([&] { return server->Counters().stopRequests >= 1; }, kDeadline));
  EXPECT_TRUE(t.GetStopReason(&reason, &exCode, &name));  // the handle stays for the getters
}

TEST_F(SlimTransport, AccountTypeAndAuthInfoFollowTheChannel) {
  struct Case {
    int channel;
    uint16_t account;
    bool authTexts;
  };
  const Case cases[] = {{1, 0x1002, true}, {2, 0x1003, true}, {3, 0x2001, true},
                        {0, 0, false},     {7, 7, true},      {0x10009, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    SlimServerConfig cfg;
    cfg.checkSignature = false;
    Serve(cfg);
    d.Reset();
    Init(Settings(), c.channel);
    ASSERT_EQ(0, t.Start(server->Url().c_str(), nullptr));
    ASSERT_TRUE(Until([&] { return server->Counters().authCount >= 1 || d.failRc != 0; }));
    const vorna_peer::SlimObserved seen = server->Observed();
    ASSERT_EQ(1u, seen.syns.size());
    EXPECT_EQ(c.account, seen.syns[0].syn.stAccount.wType);
    ASSERT_EQ(1u, seen.auths.size());
    EXPECT_EQ(c.authTexts ? "access-token-1" : "", seen.auths[0].text1);
  }
}

TEST_F(SlimTransport, ServiceNameIsCutAndAPlainRecordGivesNone) {
  Serve({});
  Vorna::Conn::GInitializeInfo info = Settings();
  info.ServiceName = std::string(200, 's').c_str();
  Init(info);
  ASSERT_TRUE(Connect()) << d.failRc;
  EXPECT_EQ(std::string(127, 's'),
            Text(server->Observed().syns[0].syn.stRouteInfo.stSpecifyName.szServiceName));

  // A plain InitializeInfo: unit id 0 and an empty service name.
  Serve({});
  d.Reset();
  Vorna::Conn::InitializeInfo plain;
  plain.MaxBufferSize = kBuffer;
  Init(plain);
  ASSERT_TRUE(Connect()) << d.failRc;
  const vorna_peer::SlimObserved seen = server->Observed();
  EXPECT_EQ(0, seen.syns[0].syn.iUnitID);
  EXPECT_EQ("", Text(seen.syns[0].syn.stRouteInfo.stSpecifyName.szServiceName));
}

TEST_F(SlimTransport, SendRoutesZoneAndDropsNameDataWithALog) {
  Serve({});
  Init(Settings());
  ASSERT_TRUE(Connect()) << d.failRc;
  Vorna::Conn::ZoneRouteInfo zone;
  zone.TypeID = 7;
  zone.ZoneID = 9;
  zone.allowLost = true;
  ASSERT_EQ(0, t.Send(0, "zone", 4, 0, false, &zone));
  Vorna::Conn::NameDataRouteInfo nameData;
  nameData.Name = "svc";
  nameData.Data = "data";
  {
    test_support::DebugCapture capture;
    ASSERT_EQ(0, t.Send(0, "namedata", 8, 0, false, &nameData));
    EXPECT_EQ(1u, capture.Count("vnorbin Not support kRouteSpecifyNameData"));
  }
  ASSERT_TRUE(Until([&] { return d.received.size() >= 2 || d.failRc != 0; }));
  const vorna_peer::SlimObserved seen = server->Observed();
  ASSERT_EQ(2u, seen.data.size());
  EXPECT_EQ(1, seen.data[0].routeFlag);
  EXPECT_EQ(1, seen.data[0].allowLost);
  EXPECT_EQ(7u, seen.data[0].route.stSpecifyZone.dwTypeID);
  EXPECT_EQ(9u, seen.data[0].route.stSpecifyZone.dwZoneID);
  EXPECT_EQ(0, seen.data[1].routeFlag);  // sent without a route
}

TEST_F(SlimTransport, FlushBeforeTheSessionIsEstablishedGivesMinus8) {
  Serve({});
  Init(Settings());
  ASSERT_EQ(0, t.Start(server->Url().c_str(), nullptr));
  EXPECT_EQ(-8, t.Flush());
}

// A restart of a running session stops the old client first: its connection is closed (the
// server sees the stop request and the close) and no descriptor is left behind.
TEST_F(SlimTransport, StartOnARunningTransportClosesTheOldConnection) {
  Serve({});
  Init(Settings());
  ExpectRestartsCloseTheOldConnection(10);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(10u, server->Counters().stopRequests);
  EXPECT_EQ(11u, server->Counters().bingos);
}

TEST_F(SlimTransport, TextsThatDoNotFitAreRefusedNotShortened) {
  Serve({});
  Init(Settings());
  t.SetAuthInfo("app", 0, 2, std::string(300, 'o').c_str(), "atk", "", "");
  EXPECT_EQ(-21, t.Start(server->Url().c_str(), nullptr));
  t.SetAuthInfo("app", 0, 2, "open", std::string(300, 'k').c_str(), "", "");
  EXPECT_EQ(-57, t.Start(server->Url().c_str(), nullptr));
  // Neither start reached the network; a start with fitting texts does.
  server->Step(0);
  EXPECT_EQ(0u, server->AcceptedCount());
  t.SetAuthInfo("app", 0, 2, "open", "atk", "", "");
  EXPECT_TRUE(Connect()) << d.failRc;
}

struct FaultCase {
  const char* name;
  std::function<void(SlimServerConfig&)> script;
  int expectedRc;    // the failure of Update or Recv (0: look at the bits)
  int expectedBits;  // bits that must have been raised
  bool sendData;     // send one message once connected
  int stopReason;    // -1: not looked at
};

TEST_F(SlimTransport, EveryScriptedFaultEndsInItsCodeWithinTheDeadline) {
  auto fault = [](PacketFault::Kind kind, uint32_t value = 0, size_t offset = 0) {
    PacketFault f;
    f.kind = kind;
    f.command = vorna_peer::kSlimCmdData;
    f.value = value;
    f.offset = offset;
    return f;
  };
  auto dh = [](SlimServerConfig& c) {
    c.keyMode = vorna_peer::kSlimKeyRawDh;
    c.encMethod = 3;
    c.dhPrimeHex = kPrime512;
  };
  const FaultCase cases[] = {
      {"server full", [](SlimServerConfig& c) { c.serverFull = true; }, 0,
       kMarlEventServerFull | kMarlEventPeerStopped, false, 10001},
      {"authentication refused", [](SlimServerConfig& c) { c.refuseAuth = true; }, 0,
       kMarlEventPeerStopped, false, 8},
      // Without the game's choice of that key making, a session key sent in clear is refused.
      {"key in the ACK", [](SlimServerConfig& c) { c.keyMode = vorna_peer::kSlimKeyInAck; }, -30, 0,
       false, -1},
      {"unsupported key mode",
       [](SlimServerConfig& c) { c.keyMode = vorna_peer::kSlimKeyEncrypted; }, -30, 0, false, -1},
      {"wrong key",
       [&](SlimServerConfig& c) {
         dh(c);
         c.faults = {fault(PacketFault::kWrongKey)};
       },
       -33, 0, true, -1},
      {"bad first byte",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kBadFirstByte)}; }, -18, 0, true,
       -1},
      {"bad head magic",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kBadHeadMagic)}; }, -13, 0, true,
       -1},
      {"oversized body length",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kOversize, 0x7FFFFFF0u)}; }, -18,
       0, true, -1},
      {"close mid-packet",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kCut, 0, 9)}; }, -10, 0, true, -1},
  };
  for (const FaultCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    SlimServerConfig cfg;
    fc.script(cfg);
    Serve(cfg);
    d.Reset();
    Init(Settings(cfg.dhPrimeHex.empty() ? nullptr : kPrime512));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(0, t.Start(server->Url().c_str(), nullptr));
    bool sent = false;
    const bool ended = Until([&] {
      if (fc.sendData && d.Connected() && !sent) {
        sent = t.Send(0, std::string(30, 'a').c_str(), 30, 0, false, nullptr) == 0;
      }
      if (d.failRc != 0) return true;
      return fc.expectedRc == 0 && (d.seenBits & fc.expectedBits) == fc.expectedBits;
    });
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kDeadline);
    EXPECT_EQ(fc.expectedRc, d.failRc) << t.GetErrorString(d.failRc);
    EXPECT_EQ(fc.expectedBits, d.seenBits & fc.expectedBits);
    if (fc.stopReason >= 0) {
      int reason = -1, exCode = -1;
      VBase::VString name;
      ASSERT_TRUE(t.GetStopReason(&reason, &exCode, &name));
      EXPECT_EQ(fc.stopReason, reason);
      EXPECT_STREQ(Vorna::NorbinAPI::GetStopReasonName(fc.stopReason), name.c_str());
      EXPECT_EQ(fc.stopReason == 8, t.IsAuthFailed());
    }
  }
}

// Key making 2 is the game's choice of a key handed over in the ACK: the session then runs
// under the server's key, in both directions.
TEST_F(SlimTransport, KeyMakingTwoAcceptsTheKeyFromTheAck) {
  SlimServerConfig cfg;
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = 3;
  Serve(cfg);
  Vorna::Conn::GInitializeInfo info = Settings();
  info.KeyMaking = 2;
  Init(info);
  ASSERT_TRUE(Connect()) << t.GetErrorString(d.failRc);
  ASSERT_EQ(0, t.Send(0, "in-clear-key", 12, 0, false, nullptr));
  EXPECT_TRUE(Until([&] { return server->Payloads().size() == 1; }));
  const auto payloads = server->Payloads();
  ASSERT_EQ(1u, payloads.size());
  EXPECT_EQ("in-clear-key", std::string(payloads[0].begin(), payloads[0].end()));
}

TEST_F(SlimTransport, RefusedConnectEndsInMinus6) {
  Serve({});
  Init(Settings());
  const uint16_t port = server->Port();
  server.reset();  // nobody listens on the port any more
  Serve({});
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(0, t.Start(url.c_str(), nullptr));
  EXPECT_TRUE(Until([&] { return d.failRc != 0; }));
  EXPECT_EQ(-6, d.failRc);
  EXPECT_NE(nullptr, t.GetErrorString(d.failRc));
}

}  // namespace
