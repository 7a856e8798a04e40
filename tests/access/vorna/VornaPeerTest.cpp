// The engine connection end to end against the loopback slim access server on its own thread:
// connect, data both ways, stop and connect again, queue positions, a full server, route
// changes, peer stops, a resumed session, the connection statistics, and every observer call
// on the thread that pumps the main-thread queue.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VornaTestSupport.h"
#include "base/system/dispatch/Dispatch.h"

namespace vorna_test {
namespace {

using vorna_peer::SlimServerConfig;

std::string AsString(const VBase::VString& s) {
  return std::string(s.data(), static_cast<size_t>(s.size()));
}

std::string AsString(const vorna_peer::Bytes& b) { return std::string(b.begin(), b.end()); }

vorna_peer::Bytes AsBytes(const std::string& s) { return vorna_peer::Bytes(s.begin(), s.end()); }

// A port on the loopback address with nothing listening on it.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// One peer and one connection to it, configured as the SDK's own services do; the received
// messages are read on every data call.
class PeerTest : public VornaTest {
 protected:
  void Open(const SlimServerConfig& cfg, int bufferSize = 4096,
            const Vorna::_tagConnectorInitInfo& info = InitInfo(false)) {
    server = std::make_unique<vorna_peer::SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    ASSERT_TRUE(server->Start());
    connector = std::make_unique<Vorna::CVornaConnector>(server->Url().c_str(), bufferSize);
    ASSERT_EQ(0, connector->Initialize(&info));
    observer.onData = [this] {
      VBase::VString out;
      while (connector->Read(out) == 0) received.push_back(AsString(out));
    };
    connector->AddObserver(&observer);
  }
  void TearDown() override {
    connector.reset();
    if (server) server->Stop();
    VornaTest::TearDown();
  }
  bool WaitConnects(size_t n = 1) {
    return PumpUntil([&] {
      size_t ok = 0;
      for (int code : observer.Codes("OnConnectProc")) ok += code == 0 ? 1 : 0;
      return ok >= n;
    });
  }
  bool WaitReceived(size_t n) {
    return PumpUntil([&] { return received.size() >= n; });
  }
  int WriteText(const std::string& s) {
    return connector->Write(reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
  }

  std::unique_ptr<vorna_peer::SlimAccessServer> server;
  std::unique_ptr<Vorna::CVornaConnector> connector;
  RecordingObserver observer;
  std::vector<std::string> received;
};

TEST_F(PeerTest, ConnectsExchangesDataBothWaysStopsAndConnectsAgain) {
  Open(PeerConfig());
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  EXPECT_TRUE(connector->IsConnected());
  EXPECT_EQ(10, connector->GetConnectState());

  // The answer carries the login account and the address actually used.
  const Vorna::ConnectedInfo info = observer.Of("OnConnectProc")[0].info;
  EXPECT_EQ("vorna-none-0000", AsString(info.AccountInfo.OpenId));
  EXPECT_EQ(0, info.AccountInfo.Platform);
  EXPECT_EQ("127.0.0.1", AsString(info.ExtInfo));
  // The peer saw the unauthenticated open-id login, signed with the SDK's game key.
  const vorna_peer::SlimObserved seen = server->Observed();
  ASSERT_EQ(1u, seen.syns.size());
  EXPECT_EQ(0x1003, seen.syns[0].syn.stAccount.wType);
  EXPECT_STREQ("vorna-none-0000", seen.syns[0].syn.stAccount.stValue.szSTRING);
  ASSERT_EQ(1u, seen.auths.size());
  EXPECT_TRUE(seen.auths[0].signatureOk);

  // Client to server and back, with the configured route and with one of the call.
  ASSERT_EQ(0, WriteText("first message"));
  Vorna::NameRouteInfo byName;
  byName.ServiceName = "lobby";
  const std::string second = "second message";
  ASSERT_EQ(0, connector->Write(reinterpret_cast<const unsigned char*>(second.data()),
                                static_cast<int>(second.size()), byName));
  ASSERT_TRUE(WaitReceived(2));
  EXPECT_EQ((std::vector<std::string>{"first message", "second message"}), received);
  const std::vector<vorna_peer::Bytes> payloads = server->Payloads();
  ASSERT_EQ(2u, payloads.size());
  EXPECT_EQ("first message", AsString(payloads[0]));
  // Server to client, unasked.
  ASSERT_EQ(1u, server->SendData(AsBytes("from the server")));
  ASSERT_TRUE(WaitReceived(3));
  EXPECT_EQ("from the server", received[2]);

  // Stop: the observers hear it at once; the peer sees the session end.
  observer.Clear();
  EXPECT_EQ(0, connector->Disconnect());
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnDisconnectProc"));
  EXPECT_FALSE(connector->IsConnected());
  ASSERT_TRUE(server->WaitFor([&] { return server->Counters().closedConnections >= 1; },
                              std::chrono::seconds(30)));

  // Again, on a new engine.
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  EXPECT_EQ(2u, server->Counters().connections);
  ASSERT_EQ(0, WriteText("after the reconnect"));
  ASSERT_TRUE(WaitReceived(4));
  EXPECT_EQ("after the reconnect", received[3]);
  EXPECT_TRUE(observer.AllOn(std::this_thread::get_id()));
  EXPECT_EQ(0u, observer.Count("OnConnectorErrorProc"));
}

TEST_F(PeerTest, WriteChecksItsArgumentsOnAConnectedConnection) {
  Open(PeerConfig(), 64);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  const std::string longest(64, 'x');
  const std::string tooLong(65, 'x');
  EXPECT_EQ(4, connector->Write(reinterpret_cast<const unsigned char*>("x"), 0));
  EXPECT_EQ(4, connector->Write(nullptr, 5));
  EXPECT_EQ(4, connector->Write(nullptr, 5, Vorna::ZoneRouteInfo()));
  EXPECT_EQ(5, WriteText(tooLong));
  EXPECT_EQ(0, WriteText(longest));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(longest, received[0]);
}

TEST_F(PeerTest, WriteWithoutARouteArgumentNeedsAConfiguredRoute) {
  Vorna::_tagConnectorInitInfo info;
  info.DHInfo = kPrime512;
  info.UseNameService = false;
  Open(PeerConfig(), 4096, info);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  EXPECT_EQ(4, WriteText("no route"));
  EXPECT_EQ(1u, capture->Count("write fail route is null"));
  // With the route given, it goes.
  const std::string text = "routed";
  EXPECT_EQ(0, connector->Write(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()), Vorna::ZoneRouteInfo()));
  ASSERT_TRUE(WaitReceived(1));
}

TEST_F(PeerTest, QueuePositionsAreAnsweredWith209BeforeTheConnection) {
  SlimServerConfig cfg = PeerConfig();
  cfg.waits = {{3, 10, 30}, {2, 10, 20}, {1, 10, 10}};
  cfg.queueInterval = std::chrono::milliseconds(30);
  Open(cfg);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  const std::vector<Call> answers = observer.Of("OnConnectProc");
  ASSERT_EQ(4u, answers.size());
  const int positions[] = {3, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(209, answers[i].code);
    EXPECT_EQ(positions[i], answers[i].info.WaitingInfo.Pos);
    EXPECT_EQ(10, answers[i].info.WaitingInfo.QueueLen);
  }
  EXPECT_EQ(0, answers[3].code);
  // The address is known from the connection on; the last queue position stays.
  EXPECT_EQ("127.0.0.1", AsString(answers[3].info.ExtInfo));
  EXPECT_EQ(1, answers[3].info.WaitingInfo.Pos);
}

TEST_F(PeerTest, WhileAnAttemptRunsConnectAnswers202) {
  SlimServerConfig cfg = PeerConfig();
  cfg.stallAt = vorna_peer::StallPoint::kOnSyn;
  Open(cfg);
  ASSERT_EQ(0, connector->Connect(30));
  ASSERT_TRUE(
      server->WaitFor([&] { return server->Counters().synCount >= 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(202, connector->Connect(30));
  EXPECT_EQ(1u, capture->Count("Connector is already connecting abort"));
  // Nothing to resume yet: refused, and the observers hear 200.
  EXPECT_EQ(200, connector->Reconnect(5));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnReconnectProc") == 1; }));
  EXPECT_EQ(std::vector<int>{200}, observer.Codes("OnReconnectProc"));
  // An answer with 109 keeps the attempt going; any other ends it.
  connector->OnWexError(0, Vorna::Result(109), "");
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") == 1; }));
  EXPECT_EQ(202, connector->Connect(30));
  connector->OnWexError(0, Vorna::Result(3), "connect timeout");
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") == 2; }));
  EXPECT_EQ((std::vector<int>{109, 3}), observer.Codes("OnConnectProc"));
  EXPECT_EQ(0, connector->Connect(30));
}

TEST_F(PeerTest, AFullServerIsAnswered210) {
  SlimServerConfig cfg = PeerConfig();
  cfg.serverFull = true;
  Open(cfg);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") >= 1; }));
  EXPECT_EQ(210, observer.Codes("OnConnectProc")[0]);
  EXPECT_FALSE(connector->IsConnected());
}

TEST_F(PeerTest, ARouteChangeAndAPeerStopReachTheObservers) {
  Open(PeerConfig());
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  ASSERT_EQ(1u, server->SendRouteChange(0x55667788ull));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnRouteChangedProc") == 1; }));
  EXPECT_EQ(0x55667788ull, observer.Of("OnRouteChangedProc")[0].serverId);

  ASSERT_EQ(1u, server->SendStopNotice(3, 4));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectorErrorProc") == 1; }));
  EXPECT_EQ(std::vector<int>{205}, observer.Codes("OnConnectorErrorProc"));
  int result = 0, reason = 0, extra = 0;
  EXPECT_EQ(0, connector->GetStopReason(result, reason, extra));
  EXPECT_EQ(1, result);
  EXPECT_EQ(3, reason);
  EXPECT_EQ(4, extra);
  EXPECT_FALSE(connector->IsConnected());

  // The next attempt starts with a clear stop reason.
  ASSERT_EQ(0, connector->Connect(10));
  EXPECT_EQ(0, connector->GetStopReason(result, reason, extra));
  EXPECT_EQ(0, result);
  EXPECT_EQ(0, reason);
  EXPECT_EQ(0, extra);
  ASSERT_TRUE(WaitConnects(2));
}

TEST_F(PeerTest, CallsTheOldEngineHadPostedAreNotDeliveredAfterANewConnect) {
  Open(PeerConfig());
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  // The peer stops the session; its error is posted but not pumped before the game connects
  // again.
  ASSERT_EQ(1u, server->SendStopNotice(3, 4));
  ASSERT_TRUE(capture->WaitFor("CMarl::OnThreadExit", 1, kDeadline));
  observer.Clear();
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  ASSERT_EQ(0, WriteText("on the new engine"));
  ASSERT_TRUE(WaitReceived(1));
  PumpAWhile();
  // The new session heard only of itself: the old engine's stop did not reach it.
  EXPECT_EQ(0u, observer.Count("OnConnectorErrorProc"));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
  EXPECT_TRUE(connector->IsConnected());
}

TEST_F(PeerTest, AResetStreamIsAnErrorAndReconnectResumesTheSession) {
  Open(PeerConfig());
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitConnects());
  ASSERT_EQ(0, WriteText("before"));
  ASSERT_TRUE(WaitReceived(1));

  server->CloseAll(true);
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectorErrorProc") == 1; }));
  EXPECT_EQ(std::vector<int>{2}, observer.Codes("OnConnectorErrorProc"));
  EXPECT_FALSE(connector->IsConnected());

  EXPECT_EQ(0, connector->Reconnect(10));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnReconnectProc") == 1; }));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnReconnectProc"));
  EXPECT_EQ(1u, server->Counters().resumedWithBingo);
  ASSERT_EQ(0, WriteText("after"));
  ASSERT_TRUE(WaitReceived(2));
  EXPECT_EQ("after", received[1]);
  EXPECT_TRUE(observer.AllOn(std::this_thread::get_id()));
}

TEST_F(PeerTest, EachOutcomeIsReportedAs10070WithItsKeys) {
  if (!FakeReportAvailable()) GTEST_SKIP() << "the fake report library is not built";
  TestClock clock;
  SlimServerConfig cfg = PeerConfig();
  cfg.holdBingo = true;
  Open(cfg);
  const size_t mark = ReportLines().size();
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(
      server->WaitFor([&] { return server->Counters().authCount >= 1; }, std::chrono::seconds(30)));
  // Two seconds pass between the start and the session.
  clock.Advance(2000);
  ASSERT_TRUE(PumpUntil([&] { return server->ReleaseBingo() == 1; }));
  ASSERT_TRUE(WaitConnects());

  const std::vector<ReportEvent> events = ReportEvents("10070", mark);
  ASSERT_EQ(1u, events.size());
  const ReportEvent& e = events[0];
  EXPECT_TRUE(e.sent);
  EXPECT_EQ("0", e.keys.at(21601));
  EXPECT_EQ("0", e.keys.at(21602));
  EXPECT_EQ("0", e.keys.at(21603));
  int sum = 0;
  for (int key : {21611, 21612, 21613, 21614}) {
    const int ms = std::stoi(e.keys.at(key));
    EXPECT_GE(ms, 0) << key;
    sum += ms;
  }
  EXPECT_GE(sum, 2000);
  EXPECT_EQ("9 127.0.0.1", e.keys.at(31601));
  const std::string url = server->Url();
  EXPECT_EQ(std::to_string(url.size()) + " " + url, e.keys.at(31602));
  // The statistics keys in their order, after the common ones of every event.
  const std::vector<int> ours = {21601, 21602, 21603, 21611, 21612, 21613, 21614, 31601, 31602};
  ASSERT_GE(e.order.size(), ours.size());
  EXPECT_EQ(ours, std::vector<int>(e.order.end() - ours.size(), e.order.end()));
  EXPECT_EQ(1u, capture->Count("ConnResultStatic result[0] tcpTime["));
}

TEST_F(PeerTest, ARefusedConnectIsAnsweredAndReported) {
  // The name service holds its answer until the clock has moved past the start, so that the
  // outcome comes later than the start however fast the refusal is.
  TestClock clock;
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ClosedPort());
  Vorna::CVornaConnector refused("name://refusing", 4096);
  Vorna::_tagConnectorInitInfo info = InitInfo(true);
  ASSERT_EQ(0, refused.Initialize(&info));
  auto* names = new FakeNameService(0, {url});
  names->SetAnswering(false);
  refused.SetNameService(names);
  RecordingObserver seen;
  refused.AddObserver(&seen);
  const size_t mark = ReportLines().size();
  ASSERT_EQ(0, refused.Connect(10));
  ASSERT_TRUE(PumpUntil([&] { return names->Updates() >= 1; }));
  clock.Advance(5);
  names->SetAnswering(true);
  ASSERT_TRUE(PumpUntil([&] { return seen.Count("OnConnectProc") >= 1; }));
  const int code = seen.Codes("OnConnectProc")[0];
  EXPECT_NE(0, code);
  EXPECT_FALSE(refused.IsConnected());
  if (FakeReportAvailable()) {
    const std::vector<ReportEvent> events = ReportEvents("10070", mark);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(std::to_string(code), events[0].keys.at(21601));
    // The connector's own url, not the address the name service chose.
    EXPECT_EQ("15 name://refusing", events[0].keys.at(31602));
  }
}

// The connection is destroyed on the owner's thread while another thread pumps its posted
// calls and reads from inside them: the destructor waits for a running call and drops the
// rest.
TEST_F(PeerTest, DestroyedWhileAnotherThreadRunsItsCalls) {
  Open(PeerConfig());
  connector.reset();
  for (int round = 0; round < 3; ++round) {
    RecordingObserver reader;
    std::atomic<size_t> got{0};
    auto* c = new Vorna::CVornaConnector(server->Url().c_str(), 4096);
    Vorna::_tagConnectorInitInfo info = InitInfo(false);
    ASSERT_EQ(0, c->Initialize(&info));
    reader.onData = [&] {
      VBase::VString out;
      while (c->Read(out) == 0) ++got;
    };
    c->AddObserver(&reader);
    std::atomic<bool> stop{false};
    std::promise<std::thread::id> pumpId;
    std::thread pump([&] {
      pumpId.set_value(std::this_thread::get_id());
      while (!stop) {
        VBase::UpdateUIThread();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    ASSERT_EQ(0, c->Connect(10));
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!c->IsConnected() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(c->IsConnected());
    const std::string text(200, 'm');
    for (int i = 0; i < 300; ++i) {
      c->Write(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
    while (got.load() < 50 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delete c;
    stop = true;
    pump.join();
    EXPECT_GE(got.load(), 50u);
    EXPECT_TRUE(reader.AllOn(pumpId.get_future().get()));
  }
}

}  // namespace
}  // namespace vorna_test
