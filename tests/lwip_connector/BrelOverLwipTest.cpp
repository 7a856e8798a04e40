// A connector of type 22 (the direct Brel transport) over "lwip://127.0.0.1:PORT": the socket
// is the user-space TCP's (stack thread running, real UDP), reaching the server TCP of the test
// peers, whose stream a relay carries over kernel TCP to the loopback Brel server and back. In
// manual update (ticked here) and automatic update (ticked on the connector's own thread, beside
// the stack thread): connect, echo, stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/storage/log/Log.h"
#include "connector/connector/LoopbackConnectorTest.h"
#include "lwip/api/LwipFactory.h"
#include "peers/brel/BrelServer.h"
#include "peers/lwip/LwipTcpServer.h"
#include "peers/lwip/StreamRelay.h"
#include "peers/lwip/UdpPeerRunner.h"

namespace {

using namespace std::chrono_literals;
namespace peer = vorna_peer::lwip;

using vorna_peer::lwip::StreamRelay;

// Sends numbered messages through a connector and compares each echo with a payload rebuilt from
// its index, so no sent message has to be stored. Message i is 6 to 2505 bytes long and starts
// with its number: 0 gives "0#cdef", 1 gives 259 bytes. The fixture builds the chain from the Brel
// server outwards and joins it with the relay last. One test body then serves both update modes.
std::string Payload(int i) {
  const size_t size = 6 + static_cast<size_t>((i * 7753) % 2500);
  std::string s = std::to_string(i) + "#";
  while (s.size() < size) s.push_back(static_cast<char>('a' + (i * 5 + s.size()) % 26));
  return s;
}

class BrelOverLwip : public connector_test::LoopbackConnectorTest {
 protected:
  void SetUp() override {
    VBase::SetLogConsoleOutput(false);
    VBase::SetLogLevel(VBase::kLogError);
    m_brel = std::make_unique<vorna_peer::BrelServer>();
    ASSERT_TRUE(m_brel->Listen());
    m_brel->Start();
    peer::TcpServerOptions options;
    options.mode = peer::TcpMode::kSink;
    options.keepStream = false;
    m_peer.KeepLog(false);
    m_tcp = std::make_unique<peer::TcpServer>(m_peer, options);
    m_runner = std::make_unique<peer::UdpPeerRunner>(m_peer);
    ASSERT_TRUE(m_runner->Open());
    m_runner->Start();
    // The relay works on the runner, the server TCP and the Brel port, so all three must exist
    // before it is built.
    m_relay = std::make_unique<StreamRelay>(*m_runner, *m_tcp, m_brel->Port());
    ASSERT_TRUE(m_relay->Start());
    connector = new Vorna::Conn::Connector(22, Manual(), true, 0, 11);
    connector->SetObserver(&observer);
    Vorna::Conn::GInitializeInfo info;
    info.LoopInterval = 1;
    info.EncMethod = 1;
    info.MaxRecvMessage = 16 << 20;
    info.ServiceName = "brel-service";
    connector->Initialize(&info);
    connector->SetAuthInfo(4096, "app-3", 0, "player-3", "token-3", 0, nullptr);
  }
  void TearDown() override {
    // The client side goes first, then the relay, then the runner, which drives the peer the
    // server TCP is attached to. Another order could leave a running thread with a destroyed
    // object.
    LoopbackConnectorTest::TearDown();
    velmar_lwip::lwip_factory_reset();
    m_relay.reset();
    m_runner.reset();
    m_tcp.reset();
    m_brel->Stop();
  }
  std::string Url() const { return "lwip://127.0.0.1:" + std::to_string(m_runner->Port()); }

  std::unique_ptr<vorna_peer::BrelServer> m_brel;
  peer::ScriptedPeer m_peer;
  std::unique_ptr<peer::TcpServer> m_tcp;
  std::unique_ptr<peer::UdpPeerRunner> m_runner;
  std::unique_ptr<StreamRelay> m_relay;
};

TEST_P(BrelOverLwip, ConnectEchoStop) {
  ASSERT_TRUE(connector->Connect(0, Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;
  EXPECT_TRUE(velmar_lwip::lwip_thread_running());
  constexpr int kCount = 500;
  int written = 0;
  int received = 0;
  bool mismatch = false;
  auto last = std::chrono::steady_clock::now();
  // The 15 seconds count from the last echo, not from the start, so a slow run passes as long as
  // messages keep arriving.
  while (received < kCount && !mismatch && std::chrono::steady_clock::now() - last < 15s) {
    // At most 20 writes a round, so 500 messages take at least 25 rounds and echoes are read
    // between batches.
    for (int n = 0; n < 20 && written < kCount; ++n, ++written) {
      const std::string p = Payload(written);
      ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
    }
    Step();
    VBase::VString out;
    while (connector->Read(out)) {
      // Echoes must come back in sending order: a lost, repeated or swapped one does not match the
      // payload of the running index.
      if (std::string(out.data(), out.length()) != Payload(received)) mismatch = true;
      ++received;
      last = std::chrono::steady_clock::now();
    }
  }
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(received, kCount);
  EXPECT_EQ(m_brel->Counters().uploads, static_cast<uint64_t>(kCount));
  EXPECT_EQ(m_brel->Counters().decryptFailures, 0u);
  connector->Disconnect();
  // The connector may still report itself connected when Disconnect returns, so stepping goes on
  // until it does not.
  ASSERT_TRUE(StepUntil([&] { return !connector->IsConnected(); }));
}

INSTANTIATE_TEST_SUITE_P(Update, BrelOverLwip, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Manual") : std::string("Automatic");
                         });

}  // namespace
