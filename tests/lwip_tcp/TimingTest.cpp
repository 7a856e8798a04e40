// Timestamps, round-trip samples and the retransmission timeout; statistics records.

#include "TcpFixture.h"

namespace tcp_test {
namespace {

// Checks how the stack turns 16-bit timestamps into a retransmission timeout, how it echoes a
// peer's stamp, and what it counts on the way. The timeout tests call update_rtt directly on a
// freshly allocated pcb, so they need no handshake. The exchange tests connect first, write under
// the stack mutex, release it so that the loop's turns can use it, and read the pcb's statistics
// after some virtual time. The accumulators and text helpers are tested on fixed inputs without a
// stack.
struct RtoCase {
  const char* name;
  uint16_t now_low;  // low 16 bits of the clock when the sample is taken
  uint16_t echo;
  int16_t rto;
};

class Rto : public TcpTest, public ::testing::WithParamInterface<RtoCase> {};

TEST_P(Rto, OneSampleTimesTheRateWithinTheBounds) {
  // Rounds the clock up to the next multiple of 65536, so adding now_low sets the low 16 bits
  // exactly and the clock only moves forward.
  int64_t base = (m_clock.NowMs() & ~int64_t{0xFFFF}) + 0x10000;
  m_clock.Set(base + GetParam().now_low);
  velmar::cmn_mutex_guard guard(&m_mutex);
  tcp_pcb* pcb = tcp_alloc(kClientPriority);
  ASSERT_NE(pcb, nullptr);
  EXPECT_EQ(pcb->m_rto_ms, 2000);
  pcb->update_rtt(0, GetParam().echo);
  EXPECT_EQ(pcb->m_rto_ms, GetParam().rto);
  EXPECT_EQ(pcb->m_stat.rtt_stat.m_count, 1u);
}

// The timeout is 1.3 times the sample, kept between 60 and 1000 ms: 40 gives 52 and is raised, 500
// gives 650, 800 gives 1040 and is cut. The sample is a difference modulo 65536, so echo 65000 at
// clock 100 means 636 ms, and 826.8 loses its fraction.
INSTANTIATE_TEST_SUITE_P(
    Samples, Rto,
    ::testing::Values(RtoCase{"rtt_40_raised_to_60", 1040, 1000, 60},
                      RtoCase{"rtt_500", 1500, 1000, 650},
                      RtoCase{"rtt_800_lowered_to_1000", 1800, 1000, 1000},
                      RtoCase{"rtt_0", 5000, 5000, 60},
                      RtoCase{"echo_from_the_future_wraps_to_636", 100, 65000, 826},
                      // 65 000 before the clamp: it must not be stored in 16 bits first.
                      RtoCase{"rtt_50000_clamped_at_full_width", 50000 + 3000, 3000, 1000}),
    [](const ::testing::TestParamInfo<RtoCase>& i) { return i.param.name; });

// Zero means "absent" in both arguments, the peer's stamp first and the echo second. The timeout
// still at its initial 2000 shows that no sample was taken from the zero echo.
TEST_F(TcpTest, AZeroEchoIsNoSampleAndAZeroStampKeepsTheLastOne) {
  velmar::cmn_mutex_guard guard(&m_mutex);
  tcp_pcb* pcb = tcp_alloc(kClientPriority);
  pcb->update_rtt(1234, 0);
  EXPECT_EQ(pcb->ts_recent, 1234);
  EXPECT_EQ(pcb->m_rto_ms, 2000);
  pcb->update_rtt(0, 0);
  EXPECT_EQ(pcb->ts_recent, 1234);
}

// The client sits on the stamp for about 50 ms before it has data to send. Without adding that
// time to the echo, the server would count the idle wait as part of the round trip.
TEST_F(TcpTest, TheEchoIsAdvancedByTheTimeTheStampWasHeld) {
  tcp_pcb* pcb = Established();
  ASSERT_NE(pcb, nullptr);
  peer::Segment ack = FromServer(peer::kAck, kPeerIss + 1, pcb->snd_nxt);
  ack.stamp = 4242;
  Send(ack);
  RunFor(2);
  ASSERT_EQ(pcb->ts_recent, 4242);
  RunFor(48);
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    ASSERT_EQ(tcp_write(pcb, "t", 1, 1), 0);
    tcp_output(pcb);
  }
  RunFor(2);
  const peer::Inbound* data = m_peer.Last(Data());
  ASSERT_NE(data, nullptr);
  // Read after the segment has left, so this is at least the holding time used in the echo and can
  // serve as its upper bound.
  uint32_t held = static_cast<uint32_t>(velmar::cmn_now_ms()) - pcb->m_ts_recent_ms;
  // Sent within the rounds above; the echo carries the holding time of that moment.
  EXPECT_GE(data->segment().echo, 4242 + 49);
  EXPECT_LE(data->segment().echo, 4242 + held);
  EXPECT_EQ(data->segment().stamp, static_cast<uint16_t>(data->atMs));
}

// The variance divides by the count, not by the count minus one: the squared distances from 5 add
// up to 32, and 32 / 8 is 4.
TEST(RunStat, MeanVarianceAndBounds) {
  run_stat s;
  for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) s.add(x);
  EXPECT_EQ(s.m_count, 8u);
  EXPECT_DOUBLE_EQ(s.m_mean, 5.0);
  EXPECT_NEAR(s.m_var, 4.0, 1e-9);
  EXPECT_EQ(s.m_min, 2.0);
  EXPECT_EQ(s.m_max, 9.0);
}

TEST(Histogram, SevenBucketsOfFifty) {
  histogram h(kStatHistBuckets, kStatHistWidth);
  const struct {
    double x;
    uint32_t bucket;
  } cases[] = {{0, 0}, {49, 0}, {50, 1}, {299, 5}, {300, 6}, {1000, 6}};
  // Values past the end land in the last bucket: 299 / 50 gives 5, 300 / 50 gives 6, and 1000 also
  // goes to 6.
  for (const auto& c : cases) {
    uint32_t before = h.bucket(c.bucket);
    h.add(c.x);
    EXPECT_EQ(h.bucket(c.bucket), before + 1) << c.x;
  }
  EXPECT_EQ(h.samples(), 6u);
  EXPECT_DOUBLE_EQ(h.sum(), 0 + 49 + 50 + 299 + 300 + 1000);
  // With a width this small the histogram is off, and add leaves it empty.
  histogram off(7, 0.001);
  off.add(5);
  EXPECT_EQ(off.samples(), 0u);
}

TEST_F(TcpTest, StatisticsOfAnExchange) {
  tcp_pcb* pcb = Established();
  ASSERT_NE(pcb, nullptr);
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    std::string data(1200, 'k');
    ASSERT_EQ(tcp_write(pcb, data.data(), 1200, 1), 0);
    tcp_output(pcb);
  }
  RunFor(30);
  SendAck(pcb->snd_nxt + 0);  // whatever was moved by then
  SendData(kPeerIss + 1, std::string(300, 'r'));
  RunFor(5);
  const lwip_statistic& st = pcb->m_stat;
  EXPECT_EQ(st.counter(m_total_send_packet_count), 1);
  EXPECT_EQ(st.counter(m_total_send_segment_count), 1 + 3);  // the SYN and three pieces
  EXPECT_GE(st.counter(m_total_dupsend_segment_count), 1 + 3);
  EXPECT_EQ(st.counter(m_total_recv_packet_count), 1);
  EXPECT_EQ(st.counter(m_total_recv_segment_count), 1);
  EXPECT_EQ(st.counter(m_total_udp_recv_len), 300);
  EXPECT_GE(st.counter(m_total_send_ack_count), 2);  // the SYN-ACK's and the data's
  EXPECT_GE(st.counter(m_total_dupsend_ack_count), st.counter(m_total_send_ack_count));
  EXPECT_GE(st.counter(m_total_recv_ack_count), 1);
  EXPECT_GE(st.counter(m_total_duprecv_ack_count), st.counter(m_total_recv_ack_count));
  // 1200 payload bytes and four 20-byte headers make 1280; the client's pure ACKs come on top,
  // hence strictly greater.
  EXPECT_GT(st.counter(m_total_udp_send_len), 1200 + 20 * 4);
  // Filled only at destruction.
  EXPECT_EQ(st.counter(m_rtt_ave), 0);
  EXPECT_GE(st.rtt_stat.m_count, 2u);
  EXPECT_GT(st.packet_in_hist.samples(), 0u);
  EXPECT_GT(st.packet_out_hist.samples(), 0u);
  std::string text = st.stat_text();
  EXPECT_EQ(text.find(" m_retransmit_fast_count=[ 0.000000 ] "), 0u);
  EXPECT_NE(text.find(" m_total_udp_recv_len=[ 300.000000 ] "), std::string::npos);
}

// A segment enters the lifetime record when an acknowledgement frees it, not when it is sent. The
// 40 ms run before the ACK therefore sets the minimum for the longest life.
TEST_F(TcpTest, SegmentLifetimesFeedTheRecordWhenFreed) {
  tcp_pcb* pcb = Established();
  ASSERT_NE(pcb, nullptr);
  uint32_t first = pcb->snd_nxt;
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    ASSERT_EQ(tcp_write(pcb, "abc", 3, 1), 0);
    tcp_output(pcb);
  }
  RunFor(40);
  SendAck(first + 3);
  RunFor(3);
  EXPECT_EQ(pcb->m_send_seg_count, 0u);
  // The SYN (freed by the SYN-ACK) and the data segment.
  EXPECT_EQ(pcb->m_stat.seg_life_stat.m_count, 2u);
  EXPECT_GE(pcb->m_stat.seg_life_stat.m_max, 40);
  EXPECT_GE(pcb->m_stat.seg_send_stat.m_max, 1);
}

}  // namespace
}  // namespace tcp_test

namespace tcp_test {
namespace {

TEST(DiagnosticTexts, FlagsStatesAndTheHeaderLine) {
  // Names follow the bits from the lowest up, each with a trailing space: 0x12 is 0x02 (SYN) plus
  // 0x10 (ACK).
  EXPECT_EQ(tcp_flags_text(0x12), "SYN ACK ");
  EXPECT_EQ(tcp_flags_text(0xFF), "FIN SYN RST PSH ACK URG URL CWR ");
  EXPECT_EQ(tcp_flags_text(0), "");
  EXPECT_STREQ(tcp_state_name(ESTABLISHED), "ESTABLISHED");
  EXPECT_STREQ(tcp_state_name(TIME_WAIT), "TIME_WAIT");
  const uint8_t syn[20] = {0xc0, 0x00, 0x1f, 0x40, 0x00, 0x00, 0x19, 0x6e, 0x00, 0x00,
                           0x00, 0x00, 0x50, 0x22, 0xff, 0xff, 0x02, 0x00, 0x01, 0x00};
  // Ports and sequence numbers are zero-padded to a fixed width. The header length is in 32-bit
  // words, so 5 stands for 20 bytes.
  EXPECT_EQ(tcp_header_text(syn),
            " src[49152]DST[08000]|SEQ[0000006510]|ACK[0000000000]| hdrlen[ 5] |   |100010|    "
            "win [65535] local_ts[1] remote_ts[2] SYN URG ");
}

}  // namespace
}  // namespace tcp_test
