// Writing and sending: segmenting, the output pass, retransmission by each segment's timer,
// the pacing window and fast retransmission.

#include "TcpFixture.h"

namespace tcp_test {
namespace {

// Drives the sending side with acknowledgements that the tests script themselves. tcp_write cuts
// data into segments on m_unsent, each with its own retransmission timer; an output pass sends one
// and moves it to unacked, and the timers send the rest. Acknowledgements free segments, cancel a
// timer or set off a fast retransmission. Sequence numbers are counted from m_iss, which is read
// once the handshake is over and so belongs to the first data byte.
class Output : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    m_pcb = Established();
    ASSERT_NE(m_pcb, nullptr);
    m_iss = m_pcb->snd_nxt;
  }
  // Writing and the output pass share one guard. With output false the segments are left to their
  // timers. The length is cut to 16 bits, so data must stay within 65535 bytes: 70000 would be
  // written as 4464.
  int Write(const std::string& data, bool output = true) {
    velmar::cmn_mutex_guard guard(&m_mutex);
    int r = tcp_write(m_pcb, data.data(), static_cast<uint16_t>(data.size()), 1);
    if (output) tcp_output(m_pcb);
    return r;
  }
  // Holds one entry for each arrival of the segment starting at seq, so a retransmission shows as
  // another entry. Pure ACKs can carry the same number and are left out by their empty payload.
  std::vector<uint64_t> SendTimes(uint32_t seq) const {
    std::vector<uint64_t> at;
    for (const peer::Inbound& in : m_peer.Received()) {
      if (in.ok() && !in.segment().payload.empty() && in.segment().seq == seq)
        at.push_back(in.atMs);
    }
    return at;
  }
  // Walks the circular list until it is back at the head, so an empty list gives an empty vector.
  // The pointers are borrowed from the list and go stale once an acknowledgement frees the
  // segments; both callers hold the mutex.
  static std::vector<tcp_seg*> Segments(TLISTNODE& list) {
    std::vector<tcp_seg*> out;
    for (TLISTNODE* n = list.next(); n != &list; n = n->next()) out.push_back(seg_of(n));
    return out;
  }
  uint32_t m_iss = 0;
};

TEST_F(Output, A1200ByteWriteBecomes500And500And200WithPshOnTheLast) {
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    std::string data(1200, 'x');
    ASSERT_EQ(tcp_write(m_pcb, data.data(), 1200, 1), 0);
    std::vector<tcp_seg*> q = Segments(m_pcb->m_unsent);
    ASSERT_EQ(q.size(), 3u);
    const uint16_t lens[] = {500, 500, 200};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(q[i]->m_len, lens[i]);
      EXPECT_EQ(q[i]->seqno(), m_iss + 500 * i);
      EXPECT_EQ((q[i]->flags() & TCP_PSH) != 0, i == 2);
      EXPECT_TRUE(q[i]->m_retransmit_timer.armed());
      EXPECT_EQ(q[i]->m_retransmit_timer.interval(), 1u);
    }
    EXPECT_EQ(m_pcb->snd_tail, m_iss + 1200);
    tcp_output(m_pcb);
    // One segment per pass: the first is sent and moved, the others wait for their timers.
    EXPECT_EQ(Segments(m_pcb->unacked).size(), 1u);
    EXPECT_EQ(Segments(m_pcb->m_unsent).size(), 2u);
    EXPECT_EQ(m_pcb->snd_nxt, m_iss + 500);
  }
  ASSERT_TRUE(Run([&] { return CountFromClient(Data()) >= 3; }, 100));
  std::vector<peer::Segment> data = FromClient(Data());
  const size_t lens[] = {500, 500, 200};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(data[i].payload.size(), lens[i]);
    EXPECT_EQ(data[i].seq, m_iss + 500 * i);
    EXPECT_EQ(data[i].flags, i == 2 ? (peer::kAck | peer::kPsh) : peer::kAck);
    EXPECT_EQ(data[i].ack, kPeerIss + 1);
  }
}

// A write of 65535 bytes makes 131 full segments and a last one of 35, 132 in all; 64000 divides
// evenly into 128.
struct WriteCase {
  const char* name;
  size_t length;
  size_t segments;
  size_t last;
};

class WriteSizes : public Output, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSizes, PiecesOfTheSegmentSize) {
  velmar::cmn_mutex_guard guard(&m_mutex);
  std::string data(GetParam().length, 'a');
  double packets = m_pcb->m_stat.counter(m_total_send_packet_count);
  ASSERT_EQ(tcp_write(m_pcb, data.data(), static_cast<uint16_t>(data.size()), 1), 0);
  std::vector<tcp_seg*> q = Segments(m_pcb->m_unsent);
  ASSERT_EQ(q.size(), GetParam().segments);
  if (!q.empty()) {
    EXPECT_EQ(q.back()->m_len, GetParam().last);
    EXPECT_NE(q.back()->flags() & TCP_PSH, 0);
    EXPECT_EQ(q.front()->flags() & TCP_PSH, q.size() == 1 ? TCP_PSH : 0);
  }
  EXPECT_EQ(m_pcb->snd_tail, m_iss + GetParam().length);
  // The counter goes up once for a write, not for each segment: by one for 132 segments, and by
  // one for the empty write too.
  EXPECT_EQ(m_pcb->m_stat.counter(m_total_send_packet_count), packets + 1);
  EXPECT_EQ(m_pcb->m_send_seg_count, GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P(Lengths, WriteSizes,
                         ::testing::Values(WriteCase{"empty", 0, 0, 0},
                                           WriteCase{"one_byte", 1, 1, 1},
                                           WriteCase{"exactly_one", 500, 1, 500},
                                           WriteCase{"one_more", 501, 2, 1},
                                           WriteCase{"socket_piece_64000", 64000, 128, 500},
                                           WriteCase{"largest", 65535, 132, 35}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return i.param.name; });

TEST_F(Output, ASegmentIsRetransmittedEveryRtoWithoutALimit) {
  m_net.Path({kClientHost, 0}, kServer).Drop(lwip_test::Pick::If(lwip_test::HasPayload()));
  // The handshake's sample gave the smallest timeout.
  EXPECT_EQ(m_pcb->m_rto_ms, 60);
  ASSERT_EQ(Write(std::string(100, 'r')), 0);
  RunFor(20000);
  tcp_seg* seg = seg_of(m_pcb->unacked.next());
  // Sent by the pass, then every 60 ms for 20 s: no retry limit, no backoff.
  EXPECT_GE(seg->m_send_count, 20000u / 60);
  EXPECT_TRUE(seg->m_retransmit_timer.armed());
  EXPECT_EQ(seg->m_retransmit_timer.interval(), 60u);
  EXPECT_EQ(m_pcb->state, ESTABLISHED);
}

TEST_F(Output, TimerSendsAreOnePerPacingWindow) {
  // Two segments, no output pass: both timers expire in the same millisecond.
  ASSERT_EQ(Write(std::string(1000, 'p'), false), 0);
  ASSERT_TRUE(Run([&] { return CountFromClient(Data()) == 2; }, 100));
  std::vector<uint64_t> first = SendTimes(m_iss);
  std::vector<uint64_t> second = SendTimes(m_iss + 500);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The first send uses up the 10 ms window; the other timer finds it taken and is put off to the
  // next one.
  EXPECT_EQ(second[0] - first[0], 10u);
  EXPECT_GE(Mgr()->m_tcp.timer_deferrals, 1u);
}

TEST_F(Output, ThreeDuplicateAcksRetransmitAPendingSegmentAtOnce) {
  ASSERT_EQ(Write(std::string(500, 'f')), 0);
  ASSERT_TRUE(Run([&] { return SendTimes(m_iss).size() == 1; }, 10));
  // Each turn reads one datagram of a socket: the three arrive in three turns.
  for (int i = 0; i < 3; ++i) SendAck(m_iss);
  // Far below the 60 ms timeout, so the second send comes from the duplicates and not from the
  // timer.
  RunFor(5);
  EXPECT_EQ(SendTimes(m_iss).size(), 2u);
  EXPECT_EQ(m_pcb->m_stat.counter(m_retransmit_fast_count), 1);
  EXPECT_EQ(m_pcb->dup_ack_count, 0);
  // A fourth and fifth count again from 1.
  SendAck(m_iss);
  SendAck(m_iss);
  RunFor(4);
  EXPECT_EQ(m_pcb->dup_ack_count, 2);
}

// The SACK word names the segment's first sequence number. That disarms the timer but leaves the
// segment in unacked, and with the timer disarmed three duplicates send nothing.
TEST_F(Output, NoFastRetransmitOnceASackWordCancelledTheTimer) {
  ASSERT_EQ(Write(std::string(500, 'f')), 0);
  ASSERT_TRUE(Run([&] { return SendTimes(m_iss).size() == 1; }, 10));
  SendAck(m_iss, {m_iss});
  RunFor(2);
  tcp_seg* seg = seg_of(m_pcb->unacked.next());
  EXPECT_FALSE(seg->m_retransmit_timer.armed());
  for (int i = 0; i < 3; ++i) SendAck(m_iss);
  RunFor(500);  // past many timeouts as well
  EXPECT_EQ(SendTimes(m_iss).size(), 1u);
  EXPECT_EQ(m_pcb->m_stat.counter(m_retransmit_fast_count), 0);
  // The cumulative ACK still frees it.
  SendAck(m_iss + 500);
  RunFor(2);
  EXPECT_TRUE(m_pcb->unacked.empty());
  EXPECT_EQ(m_pcb->m_send_seg_count, 0u);
}

// No segment starts at m_iss + 12345, so the word is only counted; the acknowledgement in the same
// datagram still takes effect.
TEST_F(Output, AStaleSackWordIsIgnored) {
  ASSERT_EQ(Write(std::string(500, 's')), 0);
  SendAck(m_iss + 500, {m_iss + 12345});
  RunFor(3);
  EXPECT_EQ(Mgr()->m_tcp.stale_sacks, 1u);
  EXPECT_TRUE(m_pcb->unacked.empty());
}

TEST_F(Output, ACumulativeAckFreesTheChainWhereverItIsQueued) {
  ASSERT_EQ(Write(std::string(1500, 'c')), 0);
  // Acknowledge all three at once; two of them were never moved by an output pass.
  SendAck(m_iss + 1500);
  RunFor(2);
  // Both lists must be covered: the pass had moved only the first segment, which left 1000 bytes
  // on m_unsent.
  EXPECT_TRUE(m_pcb->m_unsent.empty());
  EXPECT_TRUE(m_pcb->unacked.empty());
  EXPECT_EQ(m_pcb->lastack, m_iss + 1500);
  // An acknowledgement inside a segment frees nothing.
  ASSERT_EQ(Write(std::string(500, 'd')), 0);
  // The new segment covers m_iss + 1500 to m_iss + 1999; 1700 falls inside it, so lastack stays at
  // the previous boundary.
  SendAck(m_iss + 1700);
  RunFor(2);
  EXPECT_EQ(m_pcb->m_send_seg_count, 1u);
  EXPECT_EQ(m_pcb->lastack, m_iss + 1500);
}

}  // namespace
}  // namespace tcp_test
