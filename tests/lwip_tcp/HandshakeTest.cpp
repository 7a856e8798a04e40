// Opening a connection: the SYN, the SYN-ACK and what goes wrong with it.

#include "TcpFixture.h"

namespace tcp_test {
namespace {

// Connect at a clock whose low 32 bits are 0: the initial sequence numbers stay at their base.
class Handshake : public TcpTest {
 protected:
  void SetUp() override {
    m_clock.Set(int64_t{411} << 32);
    TcpTest::SetUp();
  }
};

TEST_F(Handshake, TheSynIsTwentyFourBytesWithSynUrgAndTheSequenceNumberBeforeIss) {
  tcp_pcb* pcb = Open();
  ASSERT_NE(pcb, nullptr);
  pcb->local_port = 49152;
  ASSERT_EQ(Connect(pcb), 0);
  EXPECT_EQ(pcb->state, SYN_SENT);
  ASSERT_TRUE(Run([&] { return !m_peer.Received().empty(); }, 100));
  // iss = 6510 + clock twice (allocation, connect), the clock's low bits being 0.
  EXPECT_EQ(pcb->snd_nxt, 6510u);
  EXPECT_EQ(pcb->snd_tail, 6510u);
  const peer::Bytes expected_head = {0xc0, 0x00, 0x1f, 0x40, 0x00, 0x00, 0x19, 0x6d, 0x00, 0x00,
                                     0x00, 0x00, 0x50, 0x22, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00};
  const peer::Bytes& got = m_peer.Received()[0].bytes;
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(peer::Bytes(got.begin(), got.begin() + 20), expected_head);
  uint32_t check = peer::CheckValue(expected_head);
  EXPECT_EQ(peer::Bytes(got.begin() + 20, got.end()),
            (peer::Bytes{static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8),
                         static_cast<uint8_t>(check >> 16), static_cast<uint8_t>(check >> 24)}));
}

struct SynAckCase {
  const char* name;
  bool urg;
  uint8_t compressed_ok;
};

class SynAck : public TcpTest, public ::testing::WithParamInterface<SynAckCase> {};

TEST_P(SynAck, EstablishesAndRecordsTheCompressedForm) {
  tcp_pcb* pcb = Established(GetParam().urg);
  ASSERT_NE(pcb, nullptr);
  EXPECT_EQ(pcb->state, ESTABLISHED);
  EXPECT_EQ(pcb->m_compressed_ok, GetParam().compressed_ok);
  EXPECT_EQ(m_connected, 1);
  EXPECT_EQ(m_connect_result, 0);
  EXPECT_EQ(pcb->rcv_nxt, kPeerIss + 1);
  EXPECT_EQ(pcb->lastack, pcb->snd_nxt);
  EXPECT_EQ(pcb->ssthresh, 30000);
  // The SYN is freed; its acknowledgement went out as a pure ACK.
  EXPECT_TRUE(pcb->unacked.empty());
  EXPECT_EQ(pcb->m_send_seg_count, 0u);
  std::vector<peer::Segment> acks = FromClient(peer::FlagsAre(peer::kAck));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].ack, kPeerIss + 1);
  EXPECT_EQ(acks[0].seq, pcb->snd_nxt);
}

INSTANTIATE_TEST_SUITE_P(Urg, SynAck,
                         ::testing::Values(SynAckCase{"with_urg", true, 1},
                                           SynAckCase{"without_urg", false, 0}),
                         [](const ::testing::TestParamInfo<SynAckCase>& i) {
                           return i.param.name;
                         });

TEST_F(TcpTest, AWrongAcknowledgementNumberDrawsAResetAndTheConnectionKeepsTrying) {
  AnswerSyn(true, 5);
  tcp_pcb* pcb = Open();
  ASSERT_EQ(Connect(pcb), 0);
  ASSERT_TRUE(Run([&] { return CountFromClient(peer::HasFlags(peer::kRst)) == 1; }, 100));
  peer::Segment rst = FromClient(peer::HasFlags(peer::kRst))[0];
  uint32_t syn_seq = FromClient(peer::HasFlags(peer::kSyn))[0].seq;
  EXPECT_EQ(rst.flags, peer::kRst | peer::kAck);
  EXPECT_EQ(rst.seq, syn_seq + 1 + 5);  // the wrong acknowledgement number
  EXPECT_EQ(rst.ack, kPeerIss + 1);     // its sequence number + SYN
  EXPECT_EQ(rst.srcPort, pcb->local_port);
  EXPECT_EQ(rst.dstPort, kServer.port);
  EXPECT_EQ(pcb->state, SYN_SENT);
  EXPECT_EQ(m_connected, 0);
  // The SYN's own timer sends it again.
  ASSERT_TRUE(Run([&] { return CountFromClient(peer::HasFlags(peer::kSyn)) == 2; }, 2100));
}

TEST_F(TcpTest, AnUnansweredSynIsSentEvery2000MsAndTheConnectionEndsAfter30s) {
  tcp_pcb* pcb = Open();
  ASSERT_EQ(Connect(pcb), 0);
  ASSERT_TRUE(Run([&] { return !m_errors.empty(); }, 31000));
  std::vector<uint64_t> at;
  for (const peer::Inbound& in : m_peer.Received()) {
    if (in.ok() && in.segment().Has(peer::kSyn)) at.push_back(in.atMs);
  }
  ASSERT_GE(at.size(), 14u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 2000u) << i;
  EXPECT_EQ(pcb->m_stat.m_close_reason, m_error_close_keepalive_timeout);
  EXPECT_EQ(m_errors, std::vector<int>{ERR_RST});
  // Ended: nothing more is sent.
  size_t sent = m_peer.Received().size();
  RunFor(5000);
  EXPECT_EQ(m_peer.Received().size(), sent);
}

TEST_F(TcpTest, ASecondConnectIsRefused) {
  tcp_pcb* pcb = Open();
  ASSERT_EQ(Connect(pcb), 0);
  uint32_t nxt = pcb->snd_nxt;
  EXPECT_EQ(Connect(pcb), ERR_ISCONN);
  EXPECT_EQ(pcb->snd_nxt, nxt);
  EXPECT_EQ(pcb->state, SYN_SENT);
}

TEST_F(TcpTest, DatagramsFromTheRightPortOnAnotherSocketFindNoConnection) {
  tcp_pcb* pcb = Established();
  ASSERT_NE(pcb, nullptr);
  // A second connection to the same server: its own socket and local port.
  tcp_pcb* other = nullptr;
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    other = tcp_alloc(kClientPriority);
    other->local_port = pcb->local_port;  // same ports, other socket
    tcp_connect(other, &m_server_addr, kServer.port, nullptr);
  }
  ASSERT_TRUE(Run([&] { return CountFromClient(peer::HasFlags(peer::kSyn)) == 2; }, 100));
  peer::Endpoint other_from;
  for (const peer::Inbound& in : m_peer.Received()) {
    if (in.segment().Has(peer::kSyn)) other_from = in.from;
  }
  ASSERT_NE(other_from, m_client);
  // Data addressed to the first connection's port, but arriving on the second one's socket.
  peer::Segment s = FromServer(peer::kAck, kPeerIss + 1, pcb->snd_nxt);
  s.payload = {1, 2, 3};
  m_peer.Send(other_from, s);
  RunFor(5);
  EXPECT_TRUE(m_received.empty());
  EXPECT_EQ(pcb->rcv_nxt, kPeerIss + 1);
}

}  // namespace
}  // namespace tcp_test

namespace tcp_test {
namespace {

TEST_F(TcpTest, LocalPortsCountUpWrapTo0xC000AndSkipPortsInUse) {
  velmar::cmn_mutex_guard guard(&m_mutex);
  uint16_t first = choose_local_port();
  EXPECT_NE(first, 0);
  uint16_t second = choose_local_port();
  EXPECT_EQ(second, static_cast<uint16_t>(first + 1));
  // A port held by an active connection is skipped.
  tcp_pcb* holder = tcp_alloc(kClientPriority);
  holder->local_port = static_cast<uint16_t>(second + 1);
  TCP_REG_ACTIVE(holder);
  EXPECT_EQ(choose_local_port(), static_cast<uint16_t>(second + 2));
  TCP_UNREG_ACTIVE(holder);
  // Counting up to 0xFFFF, then 0xC000, then a fresh start.
  uint16_t previous = 0;
  uint16_t port = 0;
  for (int i = 0; i < 0x40000 && !(port == 0xC000 && previous == 0xFFFF); ++i) {
    previous = port;
    port = choose_local_port();
  }
  ASSERT_EQ(port, 0xC000);
  EXPECT_EQ(previous, 0xFFFF);
  EXPECT_NE(choose_local_port(), 0xC001);
}

}  // namespace
}  // namespace tcp_test
