// The server TCP stepped by hand with raw datagrams: its bytes pinned by vectors worked out by
// hand from the datagram tables, then its handshake, acknowledgements, hold, retransmission,
// keep-alive answers, connection datagrams and scripted faults.

#include <gtest/gtest.h>

#include "peers/lwip/LwipTcpServer.h"
#include "support/ByteText.h"

namespace {

using namespace vorna_peer::lwip;
using test_support::Hex;

const Endpoint kClient{0x0A000001, 50000};  // the client's UDP socket
const Endpoint kServer{0x0A000002, 8000};
constexpr uint16_t kClientPort = 49152;  // the client's header port
constexpr uint32_t kClientSyn = 6510;    // iss - 1
constexpr uint32_t kClientData = 6511;   // iss: the client's first data byte
constexpr uint32_t kServerData = 1001;   // the server's first data byte (iss 1000 + 1)

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { peer.SetSelf(kServer); }

  Segment Client(uint8_t flags, uint32_t seq, uint32_t ack, Bytes payload = {},
                 uint16_t stamp = 0) {
    Segment s;
    s.srcPort = kClientPort;
    s.dstPort = kServer.port;
    s.flags = flags;
    s.seq = seq;
    s.ack = ack;
    s.stamp = stamp;
    s.payload = std::move(payload);
    return s;
  }
  std::vector<Segment> Feed(const Segment& s) { return FeedBytes(Encode(s)); }
  std::vector<Segment> FeedBytes(const Bytes& b) {
    peer.Input(kClient, b.data(), b.size(), now);
    return Out();
  }
  std::vector<Segment> Advance(uint64_t ms) {
    now += ms;
    peer.Step(now);
    return Out();
  }
  std::vector<Segment> Out() {
    std::vector<Segment> out;
    for (const Outbound& o : peer.TakeOutput()) {
      EXPECT_EQ(kClient, o.to);
      last = o.bytes;
      Decoded d = Decode(o.bytes, false);
      EXPECT_EQ(DecodeStatus::kOk, d.status);
      out.push_back(d.segment);
    }
    return out;
  }
  // The bytes of the one datagram queued (for faults that do not decode).
  Bytes TakeOne() {
    std::vector<Outbound> out = peer.TakeOutput();
    EXPECT_EQ(1u, out.size());
    return out.empty() ? Bytes() : out.back().bytes;
  }
  TcpConnection& Handshake() {
    Feed(Client(kSyn | kUrg, kClientSyn, 0, {}, 0x0102));
    Feed(Client(kAck, kClientData, kServerData));
    TcpConnection* c = server.Only();
    EXPECT_NE(nullptr, c);
    EXPECT_TRUE(c->Established());
    return *c;
  }

  ScriptedPeer peer;
  TcpServer server{peer};
  uint64_t now = 100000;  // own stamp 0x86A0
  Bytes last;             // bytes of the last datagram sent
};

// --- bytes pinned by hand ---

TEST_F(TcpServerTest, SynAckBytesForAGivenSyn) {
  struct Case {
    bool accept;
    uint8_t synFlags;
    const char* hex;
  } cases[] = {
      // ports 8000 > 49152, seq 1000, ack 6511, length 5 with SYN|ACK|URG, window, echo 0x0102
      // and own stamp 0x86A0 (LE), check value.
      {true, kSyn | kUrg, "1f40c000000003e80000196f5032ffff0201a0863bb31d49"},
      {false, kSyn | kUrg, "1f40c000000003e80000196f5012ffff0201a0861b1bd629"},
      {true, kSyn, "1f40c000000003e80000196f5012ffff0201a0861b1bd629"},
  };
  for (const Case& c : cases) {
    ScriptedPeer p;
    p.SetSelf(kServer);
    TcpServerOptions o;
    o.acceptCompression = c.accept;
    TcpServer s(p, o);
    Bytes syn = Encode(Client(c.synFlags, kClientSyn, 0, {}, 0x0102));
    p.Input(kClient, syn.data(), syn.size(), 100000);
    std::vector<Outbound> out = p.TakeOutput();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(c.hex, Hex(out[0].bytes)) << c.accept << " " << int(c.synFlags);
    ASSERT_NE(nullptr, s.Only());
    EXPECT_EQ((c.synFlags & kUrg) != 0, s.Only()->PeerOfferedCompression());
    EXPECT_EQ(kClientSyn, s.Only()->PeerSynSeq());
    EXPECT_EQ(TcpState::kSynReceived, s.Only()->State());
  }
}

TEST_F(TcpServerTest, AckWithThreeSackWordsNewestFirst) {
  Handshake();
  now = 100010;
  // 7011, 7511 and 8011 arrive as 8011, 7011, 7511 while 6511 is missing.
  Feed(Client(kAck, 8011, kServerData, Fill(500, 3)));
  Feed(Client(kAck, 7011, kServerData, Fill(500, 1)));
  std::vector<Segment> out = Feed(Client(kAck, 7511, kServerData, Fill(500, 2), 0x0200));
  ASSERT_EQ(1u, out.size());
  // seq 1001, ack 6511, length 8 words (0x80) with ACK, echo 0x0200 held 0 ms, stamp 0x86AA,
  // SACK words 7511, 7011, 8011 as u32 LE.
  EXPECT_EQ("1f40c000000003e90000196f8010ffff0002aa86571d0000631b00004b1f00008fda3027", Hex(last));
  EXPECT_EQ(3u, server.Only()->HeldSegments());
}

TEST_F(TcpServerTest, RstBytes) {
  TcpConnection& c = Handshake();
  c.SendRst();
  Out();
  // seq 1001 (snd_nxt), ack 6511 (rcv_nxt), RST|ACK, window 0xFFFF, no timestamps.
  EXPECT_EQ("1f40c000000003e90000196f5014ffff00000000f56b2813", Hex(last));
  EXPECT_EQ(TcpState::kReset, c.State());
  // A reset connection sends nothing more on its own.
  c.Write(Fill(10, 1));
  EXPECT_TRUE(Advance(5000).empty());
}

// --- handshake ---

TEST_F(TcpServerTest, SynAckAnswersEveryRepeatedSynAndNothingElse) {
  server.Options().mode = TcpMode::kSink;
  Feed(Client(kSyn | kUrg, kClientSyn, 0));
  // No timer of its own: the client's SYN repetition drives it.
  EXPECT_TRUE(Advance(2000).empty());
  std::vector<Segment> again = Feed(Client(kSyn | kUrg, kClientSyn, 0));
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(kSyn | kAck | kUrg, again[0].flags);
  EXPECT_EQ(1000u, again[0].seq);
  EXPECT_EQ(kClientData, again[0].ack);
  EXPECT_EQ(1u, server.Only()->Counters().dupSynsIn);
  // The client's data segment acknowledges the SYN-ACK as well as its pure ACK would.
  std::vector<Segment> ack = Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(5, 9)));
  EXPECT_TRUE(server.Only()->Established());
  ASSERT_EQ(1u, ack.size());
  EXPECT_EQ(kClientData + 5, ack[0].ack);
  EXPECT_TRUE(Advance(5000).empty());  // no more SYN-ACKs
}

TEST_F(TcpServerTest, WrongAcknowledgementOnTheFirstSynAckThenARightOne) {
  server.Options().wrongSynAcks = 1;
  std::vector<Segment> out = Feed(Client(kSyn | kUrg, kClientSyn, 0));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kClientData + 1, out[0].ack);
  // The client answers with RST (seq = that ack, ack = the SYN-ACK's seq + 1) and resends its
  // SYN 2 s later: the connection restarts and the SYN-ACK is right.
  Feed(Client(kRst | kAck, kClientData + 1, 1001));
  EXPECT_EQ(TcpState::kReset, server.Only()->State());
  EXPECT_TRUE(Advance(2000).empty());
  out = Feed(Client(kSyn | kUrg, kClientSyn, 0));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kClientData, out[0].ack);
  Feed(Client(kAck, kClientData, kServerData));
  EXPECT_TRUE(server.Only()->Established());
  EXPECT_EQ(1u, server.Only()->Counters().wrongSynAcksOut);
  EXPECT_EQ(1u, server.Connections().size());
}

// --- data, hold, SACK ---

TEST_F(TcpServerTest, HeldSegmentsAreDeliveredInOrderWhenTheGapFills) {
  TcpConnection& c = Handshake();
  server.Options().mode = TcpMode::kSink;
  Feed(Client(kAck, kClientData + 1000, kServerData, Fill(500, 3)));
  Feed(Client(kAck, kClientData + 1500, kServerData, Fill(500, 4)));
  std::vector<Segment> out = Feed(Client(kAck, kClientData + 1500, kServerData, Fill(500, 4)));
  EXPECT_EQ(1u, c.Counters().dupSegmentsIn);  // held already
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ((std::vector<uint32_t>{kClientData + 1500, kClientData + 1000}), out[0].sack);
  Feed(Client(kAck, kClientData + 500, kServerData, Fill(500, 2)));
  out = Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(500, 1)));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kClientData + 2000, out[0].ack);
  EXPECT_TRUE(out[0].sack.empty());
  Bytes want;
  for (uint8_t v = 1; v <= 4; ++v) want.insert(want.end(), 500, v);
  EXPECT_EQ(want, c.Stream());
  EXPECT_EQ(0u, c.HeldSegments());
  // A segment before rcv_nxt is acknowledged and counted, not delivered again.
  out = Feed(Client(kAck, kClientData, kServerData, Fill(500, 1)));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kClientData + 2000, out[0].ack);
  EXPECT_EQ(2000u, c.StreamLength());
}

TEST_F(TcpServerTest, AtMostNineSackWordsAndTheHoldIsBounded) {
  server.Options().maxHeldSegments = 12;
  server.Options().mode = TcpMode::kSink;
  TcpConnection& c = Handshake();
  std::vector<Segment> out;
  for (uint32_t i = 1; i <= 13; ++i) {
    out = Feed(Client(kAck, kClientData + 10 * i, kServerData, Fill(10, 1)));
  }
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(9u, out[0].sack.size());
  EXPECT_EQ(kClientData + 120, out[0].sack[0]);  // the 13th was dropped: the 12th is newest
  EXPECT_EQ(12u, c.HeldSegments());
  EXPECT_EQ(1u, c.Counters().droppedSegments);
  // With room again: held up to rcv_nxt + 0xFFFF, not beyond.
  server.Options().maxHeldSegments = 100;
  Feed(Client(kAck, kClientData + 0x10000, kServerData, Fill(10, 1)));
  EXPECT_EQ(2u, c.Counters().droppedSegments);
  Feed(Client(kAck, kClientData + 0xFFFE, kServerData, Fill(10, 1)));
  EXPECT_EQ(13u, c.HeldSegments());
}

TEST_F(TcpServerTest, EchoedDataIsRetransmittedOnItsTimerUntilAcknowledged) {
  TcpConnection& c = Handshake();
  Bytes data = Fill(1200, 7);
  std::vector<Segment> out = Feed(Client(kAck | kPsh, kClientData, kServerData, data));
  // The pure ACK, then the echo as 500, 500 and 200 bytes with PSH on the last.
  ASSERT_EQ(4u, out.size());
  EXPECT_EQ(kAck, out[0].flags);
  EXPECT_EQ(kClientData + 1200, out[0].ack);
  const size_t sizes[] = {500, 500, 200};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kServerData + 500u * i, out[1 + i].seq);
    EXPECT_EQ(sizes[i], out[1 + i].payload.size());
    EXPECT_EQ(i == 2 ? (kAck | kPsh) : kAck, out[1 + i].flags);
  }
  // The client acknowledges the first and SACKs the third: only the second comes again.
  Feed(Client(kAck, kClientData + 1200, kServerData + 500));
  Segment sack = Client(kAck, kClientData + 1200, kServerData + 500);
  sack.sack = {kServerData + 1000};
  Feed(sack);
  EXPECT_EQ(1u, c.Counters().sackWordsIn);
  out = Advance(300);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kServerData + 500, out[0].seq);
  EXPECT_EQ(500u, out[0].payload.size());
  // An acknowledgement beyond anything sent is counted and ignored.
  Feed(Client(kAck, kClientData + 1200, kServerData + 5000));
  EXPECT_EQ(1u, c.Counters().badAcksIn);
  Feed(Client(kAck, kClientData + 1200, kServerData + 1200));
  EXPECT_TRUE(c.AllAcked());
  EXPECT_EQ(1200u, c.BytesAcked());
  EXPECT_TRUE(Advance(5000).empty());
}

TEST_F(TcpServerTest, PausedOutputSendsChosenSegmentsOutOfOrder) {
  TcpConnection& c = Handshake();
  c.PauseOutput(true);
  c.Write(Fill(2500, 5));
  EXPECT_TRUE(Advance(1000).empty());
  for (size_t index : {2u, 3u, 4u, 1u, 0u}) ASSERT_TRUE(c.TransmitSegment(index));
  std::vector<Segment> out = Out();
  ASSERT_EQ(5u, out.size());
  EXPECT_EQ(kServerData + 1000, out[0].seq);
  EXPECT_EQ(kServerData, out[4].seq);
  EXPECT_FALSE(c.TransmitSegment(5));
}

// --- keep-alive ---

TEST_F(TcpServerTest, KeepAliveProbesAreAnswered) {
  struct Case {
    bool answer;
    size_t answers;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& k : cases) {
    ScriptedPeer p;
    p.SetSelf(kServer);
    TcpServerOptions o;
    o.answerKeepAlive = k.answer;
    TcpServer s(p, o);
    for (const Segment& seg :
         {Client(kSyn | kUrg, kClientSyn, 0), Client(kAck, kClientData, kServerData)}) {
      Bytes b = Encode(seg);
      p.Input(kClient, b.data(), b.size(), 100000);
    }
    p.TakeOutput();
    // The client's probe carries its snd_nxt - 1, which lies before the server's rcv_nxt.
    Bytes probe = Encode(Client(kAck, kClientData - 1, kServerData));
    p.Input(kClient, probe.data(), probe.size(), 110000);
    std::vector<Outbound> out = p.TakeOutput();
    ASSERT_EQ(k.answers, out.size());
    if (k.answers != 0) {
      Decoded d = Decode(out[0].bytes, false);
      EXPECT_EQ(kAck, d.segment.flags);
      EXPECT_EQ(kServerData, d.segment.seq);
      EXPECT_EQ(kClientData, d.segment.ack);
    }
    EXPECT_EQ(1u, s.Only()->Counters().keepAlivesIn);
    // A pure ACK at rcv_nxt is not a probe and draws nothing.
    Bytes ack = Encode(Client(kAck, kClientData, kServerData));
    p.Input(kClient, ack.data(), ack.size(), 110001);
    EXPECT_TRUE(p.TakeOutput().empty());
  }
}

TEST_F(TcpServerTest, OwnKeepAliveProbesAfterOutputSilence) {
  server.Options().keepAliveIntervalMs = 10000;
  TcpConnection& c = Handshake();
  EXPECT_TRUE(Advance(9999).empty());
  std::vector<Segment> out = Advance(1);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kServerData - 1, out[0].seq);
  EXPECT_EQ(kAck, out[0].flags);
  EXPECT_TRUE(out[0].payload.empty());
  // The echo is the SYN's stamp advanced by the 10 s it was held; the own stamp is the clock.
  EXPECT_EQ(static_cast<uint16_t>(0x0102 + 10000), out[0].echo);
  EXPECT_EQ(static_cast<uint16_t>(110000), out[0].stamp);
  EXPECT_EQ(1u, c.Counters().keepAlivesOut);
}

TEST_F(TcpServerTest, IdleConnectionIsClosedAndThenAnsweredWithRst) {
  TcpConnection& c = Handshake();
  Advance(59999);
  EXPECT_TRUE(c.Established());
  Advance(1);
  EXPECT_EQ(TcpState::kClosed, c.State());
  std::vector<Segment> out = Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(3, 1)));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kRst | kAck, out[0].flags);
  EXPECT_EQ(kServerData, out[0].seq);
  EXPECT_EQ(kClientData + 3, out[0].ack);
}

// --- close and faults ---

TEST_F(TcpServerTest, FinTakesOneSequenceNumberAndIsRetransmittedUntilAcknowledged) {
  TcpConnection& c = Handshake();
  c.SendFin();
  std::vector<Segment> out = Advance(1);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kFin | kAck, out[0].flags);
  EXPECT_EQ(kServerData, out[0].seq);
  out = Advance(300);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kFin | kAck, out[0].flags);
  Feed(Client(kAck, kClientData, kServerData + 1));
  EXPECT_TRUE(c.AllAcked());
  // A client FIN in order is acknowledged like one byte.
  out = Feed(Client(kFin | kAck, kClientData, kServerData + 1));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kClientData + 1, out[0].ack);
  EXPECT_TRUE(c.FinReceived());
}

TEST_F(TcpServerTest, ScriptedFaultDatagrams) {
  TcpConnection& c = Handshake();
  Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(4, 1)));
  Advance(1);
  c.PauseOutput(true);
  Feed(Client(kAck, kClientData + 4, kServerData + 4));

  c.SendStaleSack();
  Out();
  // One SACK word naming 6511, the client segment acknowledged long ago: length 6 words.
  ASSERT_EQ(4u + 24u, last.size());
  EXPECT_EQ(0x60, last[12]);
  EXPECT_EQ("6f190000", Hex(Bytes(last.begin() + 20, last.begin() + 24)));

  // Header length 4 words, and 15 words in a 32-byte datagram; the check value is right.
  for (uint8_t words : {4, 15}) {
    c.SendBadHeaderLength(words, Fill(8, 0xAB));
    last = TakeOne();
    ASSERT_EQ(20u + 8u + 4u, last.size());
    EXPECT_EQ(words << 4, last[12]);
    EXPECT_EQ(kAck | kPsh, last[13]);
    EXPECT_EQ(DecodeStatus::kBadHeaderLength, Decode(last, false).status);
  }

  c.SendAckNumber(12345);
  std::vector<Segment> out = Out();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(12345u, out[0].ack);
  EXPECT_EQ(kAck, out[0].flags);
}

TEST_F(TcpServerTest, SilentServerAnswersNothingAndKeepsItsState) {
  TcpConnection& c = Handshake();
  server.SetSilent(true);
  EXPECT_TRUE(Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(4, 1))).empty());
  EXPECT_TRUE(Feed(Client(kAck, kClientData - 1, kServerData)).empty());
  EXPECT_TRUE(Advance(30000).empty());
  EXPECT_EQ(0u, c.StreamLength());
  EXPECT_EQ(kClientData, c.RcvNxt());
  EXPECT_EQ(4u, peer.Received().size());  // still recorded by the peer
  server.SetSilent(false);
  EXPECT_EQ(2u, Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(4, 1))).size());
}

TEST_F(TcpServerTest, SegmentsForNoConnectionDrawRstAndUndecodableOnesAreCounted) {
  std::vector<Segment> out = Feed(Client(kAck | kPsh, 7000, 300, Fill(10, 1)));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kRst | kAck, out[0].flags);
  EXPECT_EQ(300u, out[0].seq);
  EXPECT_EQ(7010u, out[0].ack);
  EXPECT_EQ(kServer.port, out[0].srcPort);
  EXPECT_EQ(kClientPort, out[0].dstPort);
  EXPECT_TRUE(Feed(Client(kRst | kAck, 7000, 300)).empty());
  Bytes bad = Encode(Client(kAck, 7000, 300));
  bad.back() ^= 1;
  EXPECT_TRUE(FeedBytes(bad).empty());
  EXPECT_TRUE(FeedBytes(Bytes{1, 2, 3}).empty());
  EXPECT_EQ(2u, server.Unmatched().undecodable);
  EXPECT_EQ(2u, server.Unmatched().segments);
  EXPECT_EQ(1u, server.Unmatched().rstsOut);
  EXPECT_EQ(nullptr, server.Only());
}

TEST_F(TcpServerTest, ClosedConnectionAnswersRstAndRestartsOnANewSyn) {
  TcpConnection& c = Handshake();
  c.Close();
  std::vector<Segment> out = Feed(Client(kAck, kClientData - 1, kServerData));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kRst | kAck, out[0].flags);
  out = Feed(Client(kSyn | kUrg, 90000, 0));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(90001u, out[0].ack);
  EXPECT_EQ(TcpState::kSynReceived, c.State());
  EXPECT_EQ(&c, server.Only());
}

TEST_F(TcpServerTest, SegmentsOutsideTheQueue) {
  TcpConnection& c = Handshake();
  c.SendData(kServerData + 5000, Fill(576, 1));
  std::vector<Segment> out = Out();
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kServerData + 5000, out[0].seq);
  EXPECT_EQ(kAck | kPsh, out[0].flags);
  EXPECT_EQ(576u, out[0].payload.size());
  EXPECT_EQ(kServerData, c.SndNxt());
  EXPECT_TRUE(Advance(5000).empty());
}

TEST_F(TcpServerTest, DatagramsBehindAWrongPrefixAreDropped) {
  QelParams params;
  const uint8_t firstTag[2] = {0x11, 0x22};
  ASSERT_TRUE(QelParams::FromHex(std::string(60, 'c'), firstTag, &params));
  peer.ExpectPrefix(params);
  QelPrefixer client(params, kServer.ip, kServer.port, 1000);
  Prefix wrong = client.Next();
  wrong.check ^= 1;
  EXPECT_TRUE(FeedBytes(Encode(wrong, Client(kSyn | kUrg, kClientSyn, 0))).empty());
  EXPECT_EQ(1u, server.Unmatched().badPrefix);
  // The answer to a well-prefixed SYN carries no prefix.
  std::vector<Segment> out = FeedBytes(Encode(client.Next(), Client(kSyn | kUrg, kClientSyn, 0)));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(24u, last.size());
  EXPECT_EQ(kClientData, out[0].ack);
}

TEST_F(TcpServerTest, ConnectionsAreKeptApartByTheirHeaderPorts) {
  TcpConnection& first = Handshake();
  Segment syn = Client(kSyn | kUrg, 20000, 0);
  syn.srcPort = kClientPort + 1;
  ASSERT_EQ(1u, Feed(syn).size());
  TcpConnection* second = server.Find(kClient, kClientPort + 1, kServer.port);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(&first, second);
  EXPECT_EQ(second, server.Only());
  Segment data = Client(kAck | kPsh, 20001, kServerData, Fill(3, 2));
  data.srcPort = kClientPort + 1;
  Feed(data);  // acknowledges the second SYN-ACK and carries data
  Feed(Client(kAck | kPsh, kClientData, kServerData, Fill(2, 1)));
  EXPECT_EQ(Fill(2, 1), first.Stream());
  EXPECT_EQ(Fill(3, 2), second->Stream());
  EXPECT_EQ(2u, server.Connections().size());
  EXPECT_EQ(&first, server.Find(kClient, kClientPort, kServer.port));
}

// --- connection datagrams ---

TEST_F(TcpServerTest, ConnectionDatagramsAreRecordedAndEchoedInTheirForm) {
  TcpConnection& c = Handshake();
  Segment plain = Client(kDatagram | kAck, 0, kServerData, Fill(40, 0x11));
  Segment compressed =
      Client(kDatagram | kUrg | kAck, PackHeadFields(5, 1, 2), kServerData, Fill(20, 0x22));
  std::vector<Segment> out = Feed(plain);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(kDatagram | kAck, out[0].flags);
  EXPECT_EQ(0u, out[0].seq);
  EXPECT_EQ(Fill(40, 0x11), out[0].payload);
  out = Feed(compressed);
  ASSERT_EQ(1u, out.size());
  // The head fields travel little-endian in the sequence slot: 05 00 01 02.
  EXPECT_EQ("05000102", Hex(Bytes(last.begin() + 4, last.begin() + 8)));
  EXPECT_EQ(0x50, last[12]);
  EXPECT_EQ(0x70, last[13]);
  ASSERT_EQ(2u, c.Datagrams().size());
  EXPECT_FALSE(c.Datagrams()[0].compressed);
  EXPECT_TRUE(c.Datagrams()[1].compressed);
  HeadFields head = UnpackHeadFields(c.Datagrams()[1].slot);
  EXPECT_EQ(5, head.bodyVersion);
  EXPECT_EQ(1, head.encrypted);
  EXPECT_EQ(2, head.compressFlag);
  // A protocol server answers from the callbacks, in any mode.
  server.Options().mode = TcpMode::kSink;
  size_t pieces = 0;
  server.OnData([&](TcpConnection& conn, const Bytes& piece) {
    ++pieces;
    conn.Write(Bytes(piece.rbegin(), piece.rend()));
  });
  server.OnDatagram([&](TcpConnection& conn, const ConnectionDatagram& in) {
    conn.SendDatagram(Bytes(in.payload.begin(), in.payload.begin() + 1));
  });
  out = Feed(Client(kAck | kPsh, kClientData, kServerData, Bytes{1, 2, 3}));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ((Bytes{3, 2, 1}), out[1].payload);
  out = Feed(plain);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(Fill(1, 0x11), out[0].payload);
  EXPECT_EQ(1u, pieces);
  Feed(Client(kAck, kClientData + 3, kServerData + 3));
  // Datagrams take no sequence space on either side.
  EXPECT_EQ(kClientData + 3, c.RcvNxt());
  EXPECT_EQ(kServerData + 3, c.SndNxt());
}

}  // namespace
