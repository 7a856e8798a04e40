// The client against the server TCP of the test peers: echo, and the server's scripted faults.

#include <memory>

#include "TcpFixture.h"
#include "peers/lwip/LwipTcpServer.h"

namespace tcp_test {
namespace {

// Runs the client against a working server instead of hand-made segments. The fixture puts a
// TcpServer on the test peer with a known initial sequence number; a test connects, writes or
// scripts a fault on the server's connection, then runs the clock until the effect shows. The
// server uses the base fixture's peer, so it is built after the base SetUp; it is released only
// after the base TearDown.
class Server : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    peer::TcpServerOptions options;
    options.iss = kPeerIss;
    // Called from SetUp and not from a constructor, so a derived fixture's override takes effect
    // before the server is built.
    Configure(options);
    m_server = std::make_unique<peer::TcpServer>(m_peer, options);
  }
  void TearDown() override {
    TcpTest::TearDown();
    m_server.reset();
  }
  virtual void Configure(peer::TcpServerOptions&) {}
  tcp_pcb* Connected() {
    tcp_pcb* pcb = Open();
    if (pcb == nullptr || Connect(pcb) != 0) return nullptr;
    if (!Run(
            [&] {
              // The client can be connected while the server still waits for the final ACK; both
              // must be through before a test uses Only().
              return m_connected > 0 && m_server->Only() != nullptr &&
                     m_server->Only()->Established();
            },
            5000)) {
      return nullptr;
    }
    return pcb;
  }
  void Write(tcp_pcb* pcb, const std::string& data) {
    velmar::cmn_mutex_guard guard(&m_mutex);
    ASSERT_EQ(tcp_write(pcb, data.data(), static_cast<uint16_t>(data.size()), 1), 0);
    tcp_output(pcb);
  }
  std::unique_ptr<peer::TcpServer> m_server;
};

TEST_F(Server, EchoesWhatTheClientWrites) {
  tcp_pcb* pcb = Connected();
  ASSERT_NE(pcb, nullptr);
  EXPECT_EQ(pcb->m_compressed_ok, 1);
  std::string data;
  // The pattern repeats every 256 bytes while full segments are 500 long, so two neighbouring
  // segments that changed places would show in the comparison.
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
  Write(pcb, data);
  ASSERT_TRUE(Run([&] { return m_received.size() == data.size(); }, 5000));
  EXPECT_EQ(m_received, data);
  ASSERT_TRUE(Run([&] { return pcb->m_send_seg_count == 0; }, 5000));
}

TEST_F(Server, ScriptedFaults) {
  tcp_pcb* pcb = Connected();
  ASSERT_NE(pcb, nullptr);
  peer::TcpConnection* c = m_server->Only();
  // A stale SACK word and a bad header length change nothing.
  Write(pcb, "hello");
  ASSERT_TRUE(Run([&] { return m_received == "hello"; }, 2000));
  ASSERT_TRUE(c->SendStaleSack());
  // Four words are 16 bytes, less than the 20-byte header; 15 words are 60 bytes, past the end of
  // a datagram with 10 payload bytes. Both count as short packets.
  c->SendBadHeaderLength(4, peer::Bytes(30, 'x'));
  c->SendBadHeaderLength(15, peer::Bytes(10, 'x'));
  RunFor(20);
  EXPECT_EQ(m_received, "hello");
  EXPECT_GE(Mgr()->m_tcp.stale_sacks, 1u);
  EXPECT_EQ(Mgr()->m_tcp.short_packets, 2u);
  // The server's FIN ends the stream once, with no error.
  c->SendFin();
  ASSERT_TRUE(Run([&] { return m_end_of_stream == 1; }, 2000));
  EXPECT_TRUE(m_errors.empty());
  EXPECT_EQ(pcb->m_stat.m_close_reason, m_error_close_by_peer_fin);
  // Its RST ends the connection (the FIN's reason stays the first).
  c->SendRst();
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 2000));
  EXPECT_TRUE(pcb->ended());
  EXPECT_EQ(m_end_of_stream, 1);
}

TEST_F(Server, ResetEndsWithReasonTwo) {
  tcp_pcb* pcb = Connected();
  ASSERT_NE(pcb, nullptr);
  m_server->Only()->SendRst();
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 2000));
  EXPECT_EQ(pcb->m_stat.m_close_reason, m_error_close_by_peer_rst);
}

TEST_F(Server, SilenceEndsTheConnectionAfter60s) {
  tcp_pcb* pcb = Connected();
  ASSERT_NE(pcb, nullptr);
  m_server->SetSilent(true);
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 61000));
  EXPECT_EQ(pcb->m_stat.m_close_reason, m_error_close_keepalive_timeout);
}

TEST_F(Server, KeepAliveAnswersKeepAnIdleConnection) {
  tcp_pcb* pcb = Connected();
  ASSERT_NE(pcb, nullptr);
  // Three times the 60 s after which silence ends a connection. At least 17 probes in that time
  // means about one every 10 s.
  RunFor(180000);
  EXPECT_TRUE(m_errors.empty());
  EXPECT_GE(m_server->Only()->Counters().keepAlivesIn, 17u);
}

class WrongSynAck : public Server {
  void Configure(peer::TcpServerOptions& o) override { o.wrongSynAcks = 1; }
};

// The first SYN gets a wrong acknowledgement number and draws the reset; the SYN's own timer
// repeats it after 2000 ms, well within the 5000 allowed.
TEST_F(WrongSynAck, TheClientResetsAndItsRepeatedSynConnects) {
  tcp_pcb* pcb = Open();
  ASSERT_EQ(Connect(pcb), 0);
  ASSERT_TRUE(Run([&] { return m_connected > 0; }, 5000));
  EXPECT_EQ(CountFromClient(peer::HasFlags(peer::kRst)), 1u);
  EXPECT_EQ(CountFromClient(peer::HasFlags(peer::kSyn)), 2u);
}

class NoCompression : public Server {
  void Configure(peer::TcpServerOptions& o) override { o.acceptCompression = false; }
};

TEST_F(NoCompression, TheClientKeepsThePlainForm) {
  tcp_pcb* pcb = Connected();
  ASSERT_NE(pcb, nullptr);
  EXPECT_EQ(pcb->m_compressed_ok, 0);
}

}  // namespace
}  // namespace tcp_test
