// A connector of type 0 (plain-client transport) against the loopback plain access server,
// in manual update (ticked by the test's Update) and in automatic update (ticked on the
// operation queue, callbacks pumped by the test thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "connector/connector/LoopbackConnectorTest.h"
#include "marl/lwip/MarlLwipSlot.h"
#include "marl/net/MarlConnection.h"
#include "peers/plain/PlainAccessServer.h"
#include "support/TcpStandInConnection.h"

namespace connector_test {
namespace {

using namespace std::chrono_literals;
using vorna_peer::plain::PlainAccessServer;
using vorna_peer::plain::PlainServerConfig;

// The payload of message i: its index, then a size that varies from 1 to 3000 bytes.
std::string Payload(int i) {
  const size_t size = 8 + static_cast<size_t>((i * 7919) % 3000);
  std::string s = std::to_string(i) + ":";
  while (s.size() < size) s.push_back(static_cast<char>('a' + (i + s.size()) % 26));
  return s;
}

class PlainEndToEnd : public LoopbackConnectorTest {
 protected:
  void SetUp() override {
    PlainServerConfig cfg;
    cfg.waits = {{3, 10, 5}, {2, 10, 3}};
    cfg.serverId = 0x1122;
    server.reset(new PlainAccessServer(cfg));
    ASSERT_TRUE(server->Listen());
    server->Start();
    connector = new Vorna::Conn::Connector(0, Manual(), true, 0, 7);
    connector->SetObserver(&observer);
    connector->SetPlusObserver(&observer);
    Vorna::Conn::InitializeInfo info;
    info.LoopInterval = 1;
    // Room for everything a stalled peer may flush back at once while the test thread (slow
    // under the sanitizers) reads: the receive queue's overflow is not under test here.
    info.MaxRecvMessage = 16 << 20;
    connector->Initialize(&info);
    connector->SetAuthInfo(4096, "app-1", 0, "player-1", "token-1", 0, nullptr);
  }

  void TearDown() override {
    LoopbackConnectorTest::TearDown();
    server->Stop();
  }

  void ExpectAllOnThisThread() {
    for (const ObservedCall& c : observer.Calls()) {
      EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.name;
    }
  }

  void ConnectAndWait() {
    ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
    ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
    ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;
  }

  std::unique_ptr<PlainAccessServer> server;
};

TEST_P(PlainEndToEnd, ConnectThroughTheLoginQueue) {
  ConnectAndWait();
  std::vector<ObservedCall> calls = observer.Calls();
  ASSERT_EQ(observer.Names(),
            (std::vector<std::string>{"OnStateChanged:3", "OnStateChanged:3", "OnConnected"}));
  EXPECT_EQ(calls[0].code, 209);
  EXPECT_EQ(calls[0].ext, 3);
  EXPECT_EQ(calls[0].ext2, 10);
  EXPECT_EQ(calls[1].ext, 2);
  EXPECT_TRUE(connector->IsConnected());
  Vorna::Conn::ConnectedInfo info;
  ASSERT_TRUE(connector->GetConnectedInfo(&info));
  EXPECT_EQ(std::string(info.serverAddress.c_str()).find("127.0.0.1"), 0u);
  ExpectAllOnThisThread();
}

TEST_P(PlainEndToEnd, TenThousandMixedMessagesEchoedInOrderThroughStalls) {
  test_support::ScopedLogLevel quiet(kBulkLogLevel);
  ConnectAndWait();
  constexpr int kCount = 10000;
  int written = 0;
  int received = 0;
  bool mismatch = false;
  auto drain = [&] {
    VBase::VString out;
    while (connector->Read(out)) {
      const std::string got(out.data(), out.length());
      if (received >= kCount || got != Payload(received)) mismatch = true;
      ++received;
    }
  };
  observer.onData = drain;
  auto last = std::chrono::steady_clock::now();
  bool stalled = false;
  test_support::ProgressDeadline deadline(kBulkIdle);
  while (received < kCount && !mismatch && deadline.Alive(received + server->PayloadCount())) {
    // Write ahead in bursts, so that the socket fills while the peer stalls.
    for (int n = 0; n < 200 && written < kCount && written - received < kCount; ++n, ++written) {
      const std::string p = Payload(written);
      ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
    }
    // Now and then the peer stops reading for a while: the kernel's buffers fill and the
    // transport answers sends with "bytes still waiting".
    const auto now = std::chrono::steady_clock::now();
    if (now - last > (stalled ? 150ms : 60ms)) {
      stalled = !stalled;
      last = now;
      server->Connection([&](vorna_peer::PeerConnection& c) { c.Faults().stallReads = stalled; });
    }
    Step();
    drain();
  }
  server->Connection([&](vorna_peer::PeerConnection& c) { c.Faults().stallReads = false; });
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(received, kCount);
  EXPECT_EQ(server->PayloadCount(), static_cast<uint64_t>(kCount));
  EXPECT_EQ(observer.Count("OnStateChanged"), 2u);  // the two queue positions only
  ExpectAllOnThisThread();
}

TEST_P(PlainEndToEnd, RouteChangePingTokenRefreshAndServerStop) {
  ConnectAndWait();
  ASSERT_TRUE(server->SendRouteChange(0x55));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnRouteChanged") == 1; }));
  EXPECT_EQ(observer.Calls().back().value64, 0x55u);
  Vorna::Conn::ConnectedInfo info;
  ASSERT_TRUE(connector->GetConnectedInfo(&info));
  EXPECT_EQ(info.serverId, 0x55u);

  ASSERT_TRUE(server->SendTokenRefresh(1, vorna_peer::Bytes(8, 'N'), 3600));
  const int seq = connector->SendPing();
  ASSERT_GT(seq, 0);
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnPing") == 1; }));
  EXPECT_EQ(observer.Calls().back().sequence, seq);
  EXPECT_TRUE(connector->IsConnected());

  vorna_peer::plain::StopSpec stop;
  stop.reason = 7;
  stop.exCode = 3;
  ASSERT_TRUE(server->SendStopNotice(stop));
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:4"); }));
  const ObservedCall last = observer.Calls().back();
  EXPECT_EQ(last.code, 205);
  EXPECT_EQ(last.ext, 7);
  EXPECT_EQ(last.ext2, 3);
  EXPECT_EQ(last.reason, "Game server close the connection");
  EXPECT_FALSE(connector->IsConnected());
  ExpectAllOnThisThread();
}

TEST_P(PlainEndToEnd, ReconnectsAfterThePeerDropsTheConnection) {
  ConnectAndWait();
  observer.Clear();
  ASSERT_TRUE(server->CloseConnection(true));
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:2"); }));
  std::vector<ObservedCall> calls = observer.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().state, 1);
  EXPECT_EQ(calls.back().state, 2);
  EXPECT_EQ(calls.back().code, 0);
  EXPECT_TRUE(connector->IsConnected());
  // The new session carries data.
  ASSERT_TRUE(connector->Write("again", 5, nullptr));
  VBase::VString out;
  ASSERT_TRUE(StepUntil([&] { return connector->Read(out); }));
  EXPECT_EQ(std::string(out.c_str()), "again");
  EXPECT_EQ(server->SessionsStarted(), 2u);
  ExpectAllOnThisThread();
}

// Tests that move the library's clock: the operation queue's sleeps follow that clock too, so
// these run in manual update only.
class PlainManualEndToEnd : public PlainEndToEnd {};

TEST_P(PlainManualEndToEnd, HandshakeRestartedAfterAResetIsEndedByTheConnectTimeOut) {
  FakeClock clock;
  Vorna::Conn::InitializeInfo info;
  info.Timeout = 2;
  info.LoopInterval = 1;
  connector->Initialize(&info);
  {
    auto lock = server->Lock();
    server->Config().faults = {
        {vorna_peer::plain::Stage::kAck, vorna_peer::plain::FaultKind::kStall}};
  }
  auto syns = [&] {
    return server->Read([](const vorna_peer::plain::PlainObservations& o) { return o.syns; });
  };
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  // The first handshake is reset once its SYN has arrived; the connector restarts at once, and
  // the server takes the new SYN and answers nothing.
  ASSERT_TRUE(StepUntil([&] { return syns() == 1; }));
  ASSERT_TRUE(server->CloseConnection(true));
  ASSERT_TRUE(StepUntil([&] { return syns() == 2; }));
  for (int i = 0; i < 20; ++i) Step();
  EXPECT_TRUE(observer.Names().empty());
  clock.Advance(3);
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }, 10s));
  EXPECT_EQ(observer.Calls().back().code, 3);
  EXPECT_EQ(observer.Calls().back().reason, "Connect Timeout");
  EXPECT_EQ(observer.Names(), std::vector<std::string>{"OnConnected"});
  ExpectAllOnThisThread();
}

TEST_P(PlainEndToEnd, NetworkLossAndReturnThroughTheSeam) {
  ConnectAndWait();
  observer.Clear();
  network.Change(0);
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:4"); }));
  EXPECT_EQ(observer.Calls().back().code, 2);
  EXPECT_FALSE(connector->IsConnected());
  network.Change(1);
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:2"); }));
  EXPECT_EQ(observer.Calls().back().code, 0);
  EXPECT_TRUE(connector->IsConnected());
  ExpectAllOnThisThread();
}

TEST_P(PlainEndToEnd, DisconnectAndReleaseDeliverNothingAfterwards) {
  ConnectAndWait();
  connector->Disconnect();
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnDisconnect") == 1; }));
  EXPECT_EQ(observer.Calls().back().reason, "Disconnect Successfully");
  // Work left in flight when the connector goes.
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  for (int i = 0; i < 5; ++i) Step();
  Release();
}

// A stand-in for the user-space TCP stack in the "lwip" slot: the stream is an ordinary TCP
// connection to the same address, and the datagrams the client sends are kept for the test,
// which hands them to the peer. The tick may run on a queue worker, hence the lock.
class DatagramStack {
 public:
  DatagramStack() {
    s_current = this;
    marlapi_lwip_services services{&Create, nullptr};
    marlapi_register_lwip(&services);
  }
  ~DatagramStack() {
    marlapi_register_lwip(nullptr);
    s_current = nullptr;
  }
  bool Pop(std::string& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sent.empty()) return false;
    out = std::move(m_sent.front());
    m_sent.pop_front();
    return true;
  }

 private:
  class Connection : public test_support::TcpStandInConnection {
   public:
    bool send_udp(const char* data, int length) override {
      std::lock_guard<std::mutex> lock(s_current->m_lock);
      s_current->m_sent.emplace_back(data, static_cast<size_t>(length));
      return true;
    }
    bool recv_udp(VBase::VString&) override { return false; }
    bool has_udp_data() override { return false; }
  };
  static marlapi_connection_interface* Create() { return new Connection(); }

  static DatagramStack* s_current;
  std::mutex m_lock;
  std::deque<std::string> m_sent;
};
DatagramStack* DatagramStack::s_current = nullptr;

// A datagram goes whole into the client's 4096-byte datagram buffer: the head of a data packet
// without a route (21 bytes, then the compress, allow-lost, route and splitter-count bytes of
// its extension: 25) leaves 4071 bytes for the body, the 4-byte sequence prefix and the data,
// encrypted. Without a cipher that is 4067 bytes of data. The AES trailer framing pads a body
// of m bytes to the next multiple of 16 when m % 16 < 11 and to the one after otherwise: the
// longest body within 4071 is 4064 bytes, reached by m = 4058 (4048 + 10), so 4054 bytes of
// data. One byte more is refused by WriteUDP (it could never be framed), while the stream
// path, bounded by the send length alone, still takes it.
TEST_P(PlainEndToEnd, LongestDatagramGoesOutAndOneMoreIsRefused) {
  DatagramStack stack;
  struct Case {
    int encMethod;
    int keyMaking;
    int longest;
  };
  const std::string url = "lwip://" + server->Address();
  size_t connects = 0;
  for (const Case& c : {Case{0, 0, 4067}, Case{3, 2, 4054}}) {
    SCOPED_TRACE(c.encMethod);
    Vorna::Conn::InitializeInfo info;
    info.LoopInterval = 1;
    info.MaxRecvMessage = 16 << 20;
    info.EncMethod = c.encMethod;
    info.KeyMaking = c.keyMaking;
    connector->Initialize(&info);
    ASSERT_TRUE(connector->Connect(0, url.c_str(), false));
    ++connects;
    ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == connects; }));
    ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;

    std::string longest(static_cast<size_t>(c.longest), 'D');
    for (size_t i = 0; i < longest.size(); i += 61) longest[i] = static_cast<char>('a' + i % 26);
    const std::string tooLong(static_cast<size_t>(c.longest) + 1, 'X');
    EXPECT_FALSE(connector->WriteUDP(tooLong.data(), c.longest + 1, nullptr));
    ASSERT_TRUE(connector->WriteUDP(longest.data(), c.longest, nullptr));
    std::string datagram;
    ASSERT_TRUE(StepUntil([&] { return stack.Pop(datagram); }));
    EXPECT_EQ(datagram.size(), 4096u - (c.encMethod == 0 ? 0u : 7u));
    ASSERT_TRUE(server->PushClientDatagram(vorna_peer::Bytes(datagram.begin(), datagram.end())));
    const auto payloads = server->Observe().datagramPayloads;
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(std::string(payloads.back().begin(), payloads.back().end()), longest);
    EXPECT_FALSE(stack.Pop(datagram));  // the refused one never reached the transport

    ASSERT_TRUE(connector->Write(tooLong.data(), c.longest + 1, nullptr));
    std::string echoed;
    ASSERT_TRUE(StepUntil([&] {
      VBase::VString out;
      if (connector->Read(out)) echoed.assign(out.data(), out.length());
      return !echoed.empty();
    }));
    EXPECT_EQ(echoed, tooLong);
    EXPECT_TRUE(connector->IsConnected());
    // The next case starts from a closed session, with its own settings.
    connector->Disconnect();
    ASSERT_TRUE(StepUntil([&] { return observer.Count("OnDisconnect") == connects; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Update, PlainEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Manual") : std::string("Automatic");
                         });

INSTANTIATE_TEST_SUITE_P(Update, PlainManualEndToEnd, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) {
                           return std::string("Manual");
                         });

}  // namespace
}  // namespace connector_test
