// The scripted peer stepped by hand: rules, timed actions, timestamps of its answers, the
// prefix check and what it records.

#include <gtest/gtest.h>

#include "peers/lwip/LwipPeer.h"
#include "support/ByteText.h"

namespace {

using namespace vorna_peer::lwip;

const Endpoint kClient{0x0A000001, 49152};
const Endpoint kServer{0x0A000002, 8000};

Segment ClientSyn(uint32_t seq, uint16_t stamp) {
  Segment s;
  s.srcPort = kClient.port;
  s.dstPort = kServer.port;
  s.seq = seq;
  s.flags = kSyn | kUrg;
  s.stamp = stamp;
  return s;
}

// nowMs is also the peer's idea of the time: it dates the record and drives the stamps of replies
// sent from a rule.
void Feed(ScriptedPeer& peer, const Bytes& bytes, uint64_t nowMs) {
  peer.Input(kClient, bytes.data(), bytes.size(), nowMs);
}

class LwipPeerScript : public ::testing::Test {
 protected:
  void SetUp() override { peer.SetSelf(kServer); }
  ScriptedPeer peer;
};

TEST_F(LwipPeerScript, AnswersASynWithAStampedSynAck) {
  peer.On(FlagsAre(kSyn | kUrg), [](ScriptedPeer& p, const Inbound& in) {
    Segment s = p.ReplyTo(in, kSyn | kAck | kUrg);
    s.seq = 5000;
    // A SYN takes up one sequence number, so the answer to 6510 acknowledges 6511.
    s.ack = in.segment().seq + 1;
    p.Send(in.from, s);
  });
  Feed(peer, Encode(ClientSyn(6510, 0x0102)), 100000);
  // Taking the output empties the queue only; the log behind Sent() keeps the datagram for the
  // checks below.
  EXPECT_EQ(1u, peer.TakeOutput().size());
  ASSERT_EQ(1u, peer.Sent().size());
  const Outbound& out = peer.Sent()[0];
  EXPECT_EQ(kClient, out.to);
  Decoded d = Decode(out.bytes, false);
  ASSERT_EQ(DecodeStatus::kOk, d.status);
  EXPECT_EQ(8000, d.segment.srcPort);
  EXPECT_EQ(49152, d.segment.dstPort);
  EXPECT_EQ(kSyn | kAck | kUrg, d.segment.flags);
  EXPECT_EQ(6511u, d.segment.ack);
  EXPECT_EQ(5000u, d.segment.seq);
  // Own stamp: low 16 bits of 100000 ms (0x86A0); echo: the client's stamp, held 0 ms.
  EXPECT_EQ(0x86A0, d.segment.stamp);
  EXPECT_EQ(0x0102, d.segment.echo);
}

TEST_F(LwipPeerScript, EchoAdvancesByTheTimeHeldAndKeepsTheLastNonZeroStamp) {
  Feed(peer, Encode(ClientSyn(1, 0xFFF0)), 1000);
  Feed(peer, Encode(ClientSyn(2, 0)), 1010);  // a zero stamp leaves the held one
  Segment s;
  // Step() moves the peer's clock, so the stamp that came at 1000 has been held for 30 ms. The
  // zero stamp at 1010 doesn't restart that count. 0xFFF0 + 30 is 65550, which wraps to 14.
  peer.Step(1030);
  peer.Stamp(s, kClient);
  EXPECT_EQ(static_cast<uint16_t>(0xFFF0 + 30), s.echo);  // wraps past 0xFFFF
  EXPECT_EQ(1030 & 0xFFFF, s.stamp);
  Segment none;
  // Stamps are held per endpoint: one that has sent nothing gets echo 0.
  peer.Stamp(none, Endpoint{0x0A000009, 1});
  EXPECT_EQ(0, none.echo);
}

TEST_F(LwipPeerScript, RulesRunInOrderAndCanBeLimitedOrRemoved) {
  std::vector<std::string> calls;
  peer.On(Any(), [&](ScriptedPeer&, const Inbound&) { calls.push_back("any"); });
  // The last argument limits the rule to one run, so the second datagram with sequence number 2
  // doesn't trigger it.
  peer.On(
      SeqIs(2), [&](ScriptedPeer&, const Inbound&) { calls.push_back("seq2"); }, 1);
  int bad = peer.On(Undecodable(), [&](ScriptedPeer&, const Inbound&) { calls.push_back("bad"); });
  // A rule that adds a rule: the new one sees only later datagrams.
  peer.On(
      SeqIs(1),
      [&](ScriptedPeer& p, const Inbound&) {
        p.On(HasFlags(kSyn), [&](ScriptedPeer&, const Inbound&) { calls.push_back("late"); });
      },
      1);
  // The five datagrams yield, in turn: any; any, seq2, late; any, late; any, bad; any. The "late"
  // rule is added during the first and so misses it, and it skips the undecodable ones, which
  // Any() does match.
  Feed(peer, Encode(ClientSyn(1, 0)), 1);
  Feed(peer, Encode(ClientSyn(2, 0)), 2);
  Feed(peer, Encode(ClientSyn(2, 0)), 3);
  Feed(peer, {1, 2, 3}, 4);
  peer.Remove(bad);
  Feed(peer, {1, 2, 3}, 5);
  EXPECT_EQ(
      (std::vector<std::string>{"any", "any", "seq2", "late", "any", "late", "any", "bad", "any"}),
      calls);
  EXPECT_EQ(5u, peer.Received().size());
  // Count() and Last() search the log of received datagrams, so the limit on the seq2 rule and the
  // removal of the bad rule don't affect them.
  EXPECT_EQ(2u, peer.Count(SeqIs(2)));
  EXPECT_EQ(2u, peer.Count(Undecodable()));
  ASSERT_NE(nullptr, peer.Last(SeqIs(2)));
  EXPECT_EQ(3u, peer.Last(SeqIs(2))->atMs);
  EXPECT_EQ(nullptr, peer.Last(SeqIs(99)));
}

TEST_F(LwipPeerScript, TimedActionsRunOnceWhenDueInTimeOrder) {
  std::vector<int> order;
  peer.At(50, [&](ScriptedPeer&) { order.push_back(50); });
  peer.At(20, [&](ScriptedPeer& p) {
    order.push_back(20);
    p.At(30, [&](ScriptedPeer&) { order.push_back(30); });  // due already at this step
  });
  // It is due at 20 as well and records 21 only to be told apart: actions due at the same time run
  // in the order they were added.
  peer.At(20, [&](ScriptedPeer&) { order.push_back(21); });
  EXPECT_EQ(20u, peer.NextDueMs());
  peer.Step(19);
  EXPECT_TRUE(order.empty());
  // The step runs both actions due at 20 and then the one for 30, which was added during this very
  // step. The one for 50 has to wait.
  peer.Step(40);
  EXPECT_EQ((std::vector<int>{20, 21, 30}), order);
  peer.Step(40);
  // An action due exactly at the given time runs.
  peer.Step(50);
  EXPECT_EQ((std::vector<int>{20, 21, 30, 50}), order);
  // With nothing scheduled the due time is the largest value, so UdpPeerRunner's rounds keep their
  // full wait.
  EXPECT_EQ(UINT64_MAX, peer.NextDueMs());
}

TEST_F(LwipPeerScript, OutputIsTakenOnceAndRawBytesGoAsTheyStand) {
  peer.SendRaw(kClient, {9, 9});
  peer.Send(kClient, ClientSyn(3, 0));
  std::vector<Outbound> out = peer.TakeOutput();
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ((Bytes{9, 9}), out[0].bytes);
  // Send() encodes the segment as Encode() does, and the queue keeps the order of the calls.
  EXPECT_EQ(Encode(ClientSyn(3, 0)), out[1].bytes);
  EXPECT_TRUE(peer.TakeOutput().empty());
  EXPECT_EQ(2u, peer.Sent().size());
}

TEST_F(LwipPeerScript, ChecksThePrefixOfEveryDatagram) {
  QelParams p;
  const uint8_t firstTag[2] = {0x11, 0x22};
  ASSERT_TRUE(QelParams::FromHex(std::string(60, 'c'), firstTag, &p));
  peer.ExpectPrefix(p);
  // The prefixer mixes in the server's address and port, which have to match the endpoint given to
  // SetSelf(). Its counter starts at 1000 and goes up before use, so the first prefix carries
  // 1001.
  QelPrefixer client(p, kServer.ip, kServer.port, 1000);
  Feed(peer, Encode(client.Next(), ClientSyn(1, 0)), 1);

  QelPrefixer otherServer(p, kServer.ip, 8001, 1000);  // mixed with another port
  Feed(peer, Encode(otherServer.Next(), ClientSyn(2, 0)), 2);

  Prefix tampered = client.Next();
  // One changed bit in the identifier fails only the identifier test, while the wrong port above
  // fails only the check value. The two results are independent.
  tampered.identifier[0] ^= 1;
  Feed(peer, Encode(tampered, ClientSyn(3, 0)), 3);

  Feed(peer, Encode(ClientSyn(4, 0)), 4);  // no prefix at all

  const std::vector<Inbound>& in = peer.Received();
  ASSERT_EQ(4u, in.size());
  EXPECT_TRUE(in[0].ok());
  EXPECT_TRUE(in[0].qel.ok());
  EXPECT_EQ(1001u, in[0].decoded.prefix.counter);
  EXPECT_TRUE(in[1].ok());
  // A failed prefix test doesn't make the datagram undecodable: ok() stays true and only the qel
  // result tells. Without any prefix, as in the fourth one, decoding itself fails.
  EXPECT_FALSE(in[1].qel.checkOk);
  EXPECT_TRUE(in[1].qel.identifierOk);
  EXPECT_FALSE(in[2].qel.identifierOk);
  EXPECT_TRUE(in[2].qel.checkOk);
  EXPECT_FALSE(in[3].ok());
}

TEST_F(LwipPeerScript, RecordsAnOversizedDatagram) {
  Segment s = ClientSyn(1, 0);
  s.flags = kAck;
  // Header, check and payload together come to one byte over the limit. Dropping a byte lands
  // exactly on it, which shows that the limit itself is still allowed. The oversized datagram is
  // flagged but kept whole and decoded.
  s.payload = Bytes(kReceiveLimit - kHeaderSize - kCheckSize + 1, 0);  // 601 bytes in all
  Feed(peer, Encode(s), 1);
  s.payload.pop_back();  // 600
  Feed(peer, Encode(s), 2);
  ASSERT_EQ(2u, peer.Received().size());
  EXPECT_EQ(601u, peer.Received()[0].bytes.size());
  EXPECT_TRUE(peer.Received()[0].oversized);
  EXPECT_TRUE(peer.Received()[0].ok());
  EXPECT_FALSE(peer.Received()[1].oversized);
}

}  // namespace
