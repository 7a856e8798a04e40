// Receiving: in-order delivery, held out-of-order segments and their SACK words, duplicates,
// the end of the peer's stream, and the datagrams the input stage refuses.

#include "TcpFixture.h"

namespace tcp_test {
namespace {

class Input : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    m_pcb = Established();
    ASSERT_NE(m_pcb, nullptr);
  }
  // Piece i (from 0) of a stream of 100-byte pieces.
  static std::string Piece(int i) { return std::string(100, static_cast<char>('a' + i)); }
  uint32_t PieceSeq(int i) const { return kPeerIss + 1 + 100 * i; }
  // Sends piece i and lets the client answer.
  void Deliver(int i, uint8_t extra = 0) {
    SendData(PieceSeq(i), Piece(i), extra);
    RunFor(2);
  }
  peer::Segment LastAck() const {
    std::vector<peer::Segment> acks = FromClient(PureAck());
    return acks.empty() ? peer::Segment() : acks.back();
  }
};

TEST_F(Input, SegmentsHeldOutOfOrderAreSackedNewestFirstAndDeliveredInOrder) {
  Deliver(0);
  EXPECT_EQ(LastAck().ack, PieceSeq(1));
  struct Step {
    int piece;
    std::vector<uint32_t> sack;
  };
  const Step steps[] = {{2, {PieceSeq(2)}},
                        {3, {PieceSeq(3), PieceSeq(2)}},
                        {4, {PieceSeq(4), PieceSeq(3), PieceSeq(2)}}};
  for (const Step& step : steps) {
    Deliver(step.piece);
    peer::Segment ack = LastAck();
    EXPECT_EQ(ack.ack, PieceSeq(1)) << step.piece;
    EXPECT_EQ(ack.sack, step.sack) << step.piece;
  }
  // Three SACK words: a header of 8 words.
  const peer::Inbound* last = m_peer.Last(PureAck());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->bytes[12], 0x80);
  EXPECT_EQ(last->bytes.size(), 20u + 12 + 4);
  EXPECT_EQ(m_received, Piece(0));
  Deliver(1);
  EXPECT_EQ(m_received, Piece(0) + Piece(1) + Piece(2) + Piece(3) + Piece(4));
  EXPECT_EQ(m_recv_pieces, (std::vector<size_t>{100, 100, 100, 100, 100}));
  EXPECT_EQ(LastAck().ack, PieceSeq(5));
  EXPECT_TRUE(LastAck().sack.empty());
  EXPECT_EQ(m_pcb->m_recv_seg_count, 0u);
  EXPECT_TRUE(m_pcb->m_ooseq_list.empty());
}

TEST_F(Input, AtMostNineSackWords) {
  for (int i = 1; i <= 12; ++i) Deliver(i);
  peer::Segment ack = LastAck();
  ASSERT_EQ(ack.sack.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ack.sack[i], PieceSeq(12 - i));
  EXPECT_EQ(m_peer.Last(PureAck())->bytes[12], 0xE0);  // 14 words
  EXPECT_EQ(m_pcb->m_recv_seg_count, 12u);
}

TEST_F(Input, DuplicatesAreAcknowledgedAndCountedNotStored) {
  Deliver(0);
  Deliver(2);
  Deliver(2);  // held already
  Deliver(0);  // below rcv_nxt
  EXPECT_EQ(m_pcb->m_recv_seg_count, 1u);
  EXPECT_EQ(Mgr()->m_tcp.duplicates, 2u);
  EXPECT_EQ(m_pcb->m_stat.counter(m_total_duprecv_segment_count), 1);
  EXPECT_EQ(m_received, Piece(0));
  EXPECT_EQ(CountFromClient(PureAck()), 1u + 4u);  // the handshake's and one per segment
}

struct FinCase {
  const char* name;
  bool held;  // the FIN segment arrives before the data in front of it
};

class PeerFin : public Input, public ::testing::WithParamInterface<FinCase> {};

TEST_P(PeerFin, EndsTheStreamOnceWithReasonOneAndNoError) {
  if (GetParam().held) {
    Deliver(1, peer::kFin);
    EXPECT_EQ(m_end_of_stream, 0);
    Deliver(0);
  } else {
    Deliver(0);
    Deliver(1, peer::kFin);
  }
  EXPECT_EQ(m_received, Piece(0) + Piece(1));
  EXPECT_EQ(m_end_of_stream, 1);
  EXPECT_TRUE(m_errors.empty());
  EXPECT_EQ(m_pcb->m_stat.m_close_reason, m_error_close_by_peer_fin);
  // The FIN counts one sequence number.
  EXPECT_EQ(m_pcb->rcv_nxt, PieceSeq(2) + 1);
  EXPECT_EQ(LastAck().ack, PieceSeq(2) + 1);
  EXPECT_EQ(m_pcb->state, ESTABLISHED);
  // A retransmitted FIN is a duplicate: no second end of stream.
  Deliver(1, peer::kFin);
  EXPECT_EQ(m_end_of_stream, 1);
}

INSTANTIATE_TEST_SUITE_P(Order, PeerFin,
                         ::testing::Values(FinCase{"in_order", false}, FinCase{"held", true}),
                         [](const ::testing::TestParamInfo<FinCase>& i) { return i.param.name; });

TEST_F(Input, WithoutASocketObjectAPeerFinClosesTheConnection) {
  // The default receive callback closes on the end of the stream; the FIN's reason stays.
  m_pcb->m_socket_link.unlink();
  tcp_recv(m_pcb, default_recv);
  uint32_t live = Mgr()->m_session_count;
  Deliver(0, peer::kFin);
  RunFor(3);
  EXPECT_EQ(Mgr()->m_session_count, live - 1);
}

TEST_F(Input, AHeldSegmentLargerThanItsHolderIsDroppedNotCopied) {
  const std::string big(576, 'B');  // the most a 600-byte datagram carries
  SendData(PieceSeq(1), big);
  RunFor(2);
  EXPECT_EQ(m_pcb->m_recv_seg_count, 0u);
  EXPECT_EQ(Mgr()->m_tcp.ooseq_dropped, 1u);
  EXPECT_EQ(LastAck().ack, PieceSeq(0));
  EXPECT_TRUE(LastAck().sack.empty());
  // In order, the same size is delivered from the receive buffer.
  SendData(PieceSeq(0), big);
  RunFor(2);
  EXPECT_EQ(m_received, big);
}

TEST_F(Input, HeldSegmentsStayWithinTheWindowAndThePerConnectionLimit) {
  // Beyond rcv_nxt + 0xFFFF.
  SendData(PieceSeq(0) + 0xFFFF, "x");
  RunFor(2);
  EXPECT_EQ(m_pcb->m_recv_seg_count, 0u);
  SendData(PieceSeq(0) + 0xFFFE, "x");
  RunFor(2);
  EXPECT_EQ(m_pcb->m_recv_seg_count, 1u);
  // At most m_max_recv_seg_per_pcb (100) per connection.
  for (int i = 1; i <= 120; ++i) {
    SendData(PieceSeq(0) + 10 * i, "y");
    RunFor(2);
  }
  EXPECT_EQ(m_pcb->m_recv_seg_count, 100u);
  EXPECT_EQ(Mgr()->m_tcp.ooseq_dropped, 1u + 21u);
}

struct BadHeaderCase {
  const char* name;
  uint8_t words;
};

// words 16 writes a field of 0 (0 itself asks the encoder for 5 + SACK words).
class BadHeaderLength : public Input, public ::testing::WithParamInterface<BadHeaderCase> {};

TEST_P(BadHeaderLength, TheDatagramIsDropped) {
  peer::Segment s = FromServer(peer::kAck, PieceSeq(0), m_pcb->snd_nxt);
  s.payload.assign(40, 'h');
  s.headerWords = GetParam().words;
  Send(s);
  RunFor(3);
  EXPECT_TRUE(m_received.empty());
  EXPECT_EQ(m_pcb->rcv_nxt, PieceSeq(0));
  EXPECT_EQ(CountFromClient(PureAck()), 1u);  // only the handshake's
}

INSTANTIATE_TEST_SUITE_P(Words, BadHeaderLength,
                         ::testing::Values(BadHeaderCase{"zero", 16}, BadHeaderCase{"four", 4},
                                           BadHeaderCase{"one", 1},
                                           BadHeaderCase{"past_the_end", 15}),
                         [](const ::testing::TestParamInfo<BadHeaderCase>& i) {
                           return i.param.name;
                         });

TEST_F(Input, TheReceiveWindowReopensByWhatWasDelivered) {
  // 65 535 bytes in order: a window that only shrank would be 0 now.
  uint32_t seq = PieceSeq(0);
  size_t left = 65535;
  while (left > 0) {
    size_t n = left < 500 ? left : 500;
    SendData(seq, std::string(n, 'w'));
    RunFor(2);
    seq += static_cast<uint32_t>(n);
    left -= n;
  }
  ASSERT_EQ(m_received.size(), 65535u);
  EXPECT_EQ(m_pcb->rcv_window, 0xFFFF);
  size_t acks = CountFromClient(PureAck());
  // A pure ACK of the peer at rcv_nxt lies in the window and draws no answer.
  peer::Segment pure = FromServer(peer::kAck, seq, m_pcb->snd_nxt);
  Send(pure);
  RunFor(3);
  EXPECT_EQ(CountFromClient(PureAck()), acks);
}

TEST_F(Input, APeerKeepAliveProbeIsAnswered) {
  Deliver(0);
  size_t acks = CountFromClient(PureAck());
  Send(FromServer(peer::kAck, PieceSeq(1) - 1, m_pcb->snd_nxt));
  RunFor(3);
  ASSERT_EQ(CountFromClient(PureAck()), acks + 1);
  EXPECT_EQ(LastAck().ack, PieceSeq(1));
}

TEST_F(Input, AnAckDueWithDataWaitingRidesOnTheNextDataSegment) {
  {
    velmar::cmn_mutex_guard guard(&m_mutex);
    std::string data(1500, 'u');
    ASSERT_EQ(tcp_write(m_pcb, data.data(), 1500, 1), 0);
    tcp_output(m_pcb);
  }
  RunFor(30);
  ASSERT_FALSE(m_pcb->m_unsent.empty());
  size_t acks = CountFromClient(PureAck());
  size_t data = CountFromClient(Data());
  // A probe of the server: it draws an acknowledgement, which the next data segment carries.
  Send(FromServer(peer::kAck, PieceSeq(0) - 1, m_pcb->snd_nxt));
  RunFor(2);
  EXPECT_EQ(CountFromClient(PureAck()), acks);
  EXPECT_EQ(CountFromClient(Data()), data + 1);
  EXPECT_EQ((m_pcb->flags & TF_ACK_NOW), 0);
}

}  // namespace
}  // namespace tcp_test
