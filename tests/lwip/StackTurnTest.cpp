// The stack turn on the in-memory network and the virtual clock: no thread, no real socket.

#include <gtest/gtest.h>

#include <cerrno>

#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/NetIf.h"
#include "lwip/core/StackTurn.h"
#include "lwip/support/NetworkDatagramIo.h"
#include "lwip/support/StackLoop.h"

namespace {

namespace peer = vorna_peer::lwip;
using namespace velmar_p2p;

constexpr uint32_t kClientHost = 0x0A000001;
const peer::Endpoint kServer{0x0A000002, 8000};

// Keeps the time of each run and does not arm itself again, so one arming gives one entry.
struct CountingTimer : velmar::cmn_timer {
  CountingTimer() : cmn_timer(__FILE__, __LINE__) {}
  void on_timer() override { fired_at.push_back(velmar::cmn_now_ms()); }
  std::vector<int64_t> fired_at;
};

// Members are built in declaration order and before SetUp runs. m_io and m_net_peer are given
// m_net, m_net_peer also m_peer, and m_loop m_clock, so those must stay declared above their
// users.
class StackTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lwip_startup(nullptr));
    ASSERT_TRUE(m_server.from_str("lwip://10.0.0.2:8000"));
    m_client = delif_instance()->create_udp_socket(&m_server);
    ASSERT_NE(m_client, nullptr);
    // delif_output is handed just the address record, so the record has to carry the socket to
    // send through.
    m_server.m_socket = m_client;
    // The turn and SendSyn take the same mutex, which guards the stack against being entered from
    // two sides.
    m_loop.SetTurn([this] { lwip_stack_turn(&m_mutex); });
    m_loop.AddPeer(m_net_peer);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped at an assertion; m_client is then still null,
    // and deleting null does nothing.
    delete m_client;
    lwip_reset();
  }
  // Builds a bare 20-byte header and sends it below the connection layer. The stack therefore has
  // no connection for port 49152, which is why an answer to this SYN brings out a reset.
  int SendSyn() {
    tcp_hdr_fields f;
    f.src_port = 49152;
    f.dst_port = kServer.port;
    f.seqno = 6510;
    f.flags = TCP_SYN | TCP_URG;
    f.window = 0xFFFF;
    write_tcp_header(m_buffer, f);
    velmar::cmn_mutex_guard guard(&m_mutex);
    return delif_output(nullptr, m_buffer, 20, &m_server);
  }
  // Every SYN is answered by one ACK.
  void AnswerSyns() {
    m_peer.On(peer::FlagsAre(peer::kSyn | peer::kUrg),
              [](peer::ScriptedPeer& p, const peer::Inbound& in) {
                p.Send(in.from, p.ReplyTo(in, peer::kSyn | peer::kAck | peer::kUrg));
              });
  }

  lwip_test::VirtualClock m_clock;
  lwip_test::LossyNetwork m_net;
  lwip_test::NetworkDatagramIo m_io{m_net, kClientHost};
  peer::ScriptedPeer m_peer;
  lwip_test::NetworkPeer m_net_peer{m_net, m_peer, kServer};
  lwip_test::StackLoop m_loop{m_clock};
  velmar::cmn_mutex m_mutex;
  velmar::tag_inet_addr_info m_server;
  velmar::cmn_udp_socket* m_client = nullptr;
  uint8_t m_buffer[64] = {};
};

TEST_F(StackTurn, DeliversTheAnswerOfTheServer) {
  AnswerSyns();
  ASSERT_EQ(SendSyn(), 0);
  lwip_mgr* mgr = get_lwip();
  // The first datagram at the peer is the SYN, the second is the stack's reaction to the answer.
  // The limit of 1000 is virtual milliseconds.
  ASSERT_TRUE(m_loop.RunUntil([&] { return m_peer.Received().size() == 2; }, 1000));
  EXPECT_EQ(mgr->m_udp_recv_count, 1u);
  EXPECT_TRUE(m_peer.Received()[0].ok());
  // The answer reached the stack, which has no connection for it: it answers with a reset.
  ASSERT_TRUE(m_peer.Received()[1].ok());
  EXPECT_EQ(m_peer.Received()[1].segment().flags, peer::kRst | peer::kAck);
  EXPECT_EQ(mgr->m_udp_recv_bad, 0u);
  EXPECT_GT(mgr->m_turns, 0u);
}

// Of three answers, the first is grown to 601 bytes, the second has byte 5 flipped and the third
// is intact. Each ends in exactly one counter, so a sum of 3 means that all have been handled.
TEST_F(StackTurn, OversizedAndDamagedAnswersAreDropped) {
  AnswerSyns();
  m_net.Path(kServer, {}).Grow(lwip_test::Pick::Nth(1), 601).FlipByte(lwip_test::Pick::Nth(2), 5);
  lwip_mgr* mgr = get_lwip();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SendSyn(), 0);
  ASSERT_TRUE(m_loop.RunUntil(
      [&] { return mgr->m_udp_recv_oversized + mgr->m_udp_recv_bad + mgr->m_udp_recv_count == 3; },
      1000));
  EXPECT_EQ(mgr->m_udp_recv_oversized, 1u);
  EXPECT_EQ(mgr->m_udp_recv_bad, 1u);
  EXPECT_EQ(mgr->m_udp_recv_count, 1u);
}

// A send refused with ENOBUFS is treated as a datagram lost on the way: SendSyn still answers 0
// and the loss shows in m_udp_send_lost alone. The peer's single datagram is the second SYN.
TEST_F(StackTurn, FullNetworkLosesOneDatagramAndTheNextGoesThrough) {
  m_net.Path({kClientHost, 0}, kServer).FailSend(lwip_test::Pick::Nth(1), ENOBUFS);
  EXPECT_EQ(SendSyn(), 0);
  EXPECT_EQ(get_lwip()->m_udp_send_lost, 1u);
  EXPECT_EQ(SendSyn(), 0);
  ASSERT_TRUE(m_loop.RunUntil([&] { return m_peer.Received().size() == 1; }, 1000));
}

// The global time manager must be driven by the stack turn, as nothing else here calls it. The
// timer has to fire at exactly 30000 ms; the limit of 31000 only ends a failing run.
TEST_F(StackTurn, StackTimersRunOnTheVirtualClock) {
  CountingTimer timer;
  int64_t start = velmar::cmn_now_ms();
  timer.set_interval(30000);
  velmar::GetTimeManager()->add_timer(&timer);
  ASSERT_TRUE(m_loop.RunUntil([&] { return !timer.fired_at.empty(); }, 31000));
  EXPECT_EQ(timer.fired_at[0] - start, 30000);
}

}  // namespace
