// The in-memory network: every impairment, repeatable per seed, on the virtual clock.

#include "lwip/support/LossyNetwork.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwip/support/VirtualClock.h"

namespace {

using namespace vorna_peer::lwip;
using lwip_test::LossyNetwork;
using lwip_test::Pick;
using lwip_test::Pipe;
using lwip_test::VirtualClock;

const Endpoint kA{0x0A000001, 40000};
const Endpoint kB{0x0A000002, 8000};

// The sequence number serves as the datagram's name: Collect() decodes it again to tell which
// datagrams arrived and in what order.
Bytes Numbered(uint32_t seq, uint8_t flags = kAck) {
  Segment s;
  s.srcPort = kA.port;
  s.dstPort = kB.port;
  s.seq = seq;
  s.flags = flags;
  return Encode(s);
}

// What b received, as sequence numbers ("x" for a datagram that no longer decodes), with the
// millisecond it could first be read.
struct Arrival {
  std::string what;
  int64_t atMs;
  bool operator==(const Arrival& o) const { return what == o.what && atMs == o.atMs; }
};

class LossyNetworkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    a = net.Open();
    b = net.Open();
    ASSERT_EQ(0, net.Bind(a, kA));
    ASSERT_EQ(0, net.Bind(b, kB));
  }
  // Send reports the full size even for a datagram that a pipe then drops, so this check also
  // holds in the loss tests. Only FailSend shows up in the result.
  void SendFromA(const Bytes& bytes) {
    ASSERT_EQ(static_cast<long>(bytes.size()), net.Send(a, kB, bytes.data(), bytes.size()));
  }
  // Drains b every millisecond for ms milliseconds.
  std::vector<Arrival> Collect(int64_t ms) {
    std::vector<Arrival> out;
    // The bound is inclusive: Collect(0) still reads once at the current instant, and Collect(40)
    // reads at 41 instants. The clock ends up ms + 1 milliseconds further on.
    for (int64_t i = 0; i <= ms; ++i) {
      LossyNetwork::Datagram d;
      while (net.Receive(b, &d)) {
        Decoded dec = Decode(d.bytes, false);
        // Times count from the fixture's start, not from the call to Collect(), so a test that
        // advances the clock while sending can still predict them.
        out.push_back(Arrival{
            dec.status == DecodeStatus::kOk ? std::to_string(dec.segment.seq) : std::string("x"),
            clock.NowMs() - start});
        last = d;
      }
      clock.Advance(1);
    }
    return out;
  }
  static std::vector<std::string> Whats(const std::vector<Arrival>& arrivals) {
    std::vector<std::string> out;
    for (const Arrival& x : arrivals) out.push_back(x.what);
    return out;
  }

  VirtualClock clock;
  // Members are initialised in the order of declaration, so clock has to stay above start.
  int64_t start = clock.NowMs();
  LossyNetwork net;
  int a = -1;
  int b = -1;
  LossyNetwork::Datagram last;
};

TEST_F(LossyNetworkFixture, WithoutAPipeDatagramsArriveAtOnceInOrder) {
  for (uint32_t i = 1; i <= 3; ++i) SendFromA(Numbered(i));
  EXPECT_TRUE(net.Readable(b));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), Whats(Collect(0)));
  EXPECT_EQ(kA, last.from);
  EXPECT_EQ(kB, last.to);
  EXPECT_EQ(3u, net.Log().size());
}

TEST_F(LossyNetworkFixture, DropsByNthRangeAndPredicate) {
  // Datagrams are numbered from 1 in sending order, which here equals their sequence numbers. Nth
  // drops 2, the range drops both ends 5 and 6, the flag test drops 3 (the only SYN) and SeqIs
  // drops 8. That makes 5 dropped and 4 delivered of 9.
  Pipe& pipe = net.Path(kA, kB)
                   .Drop(Pick::Nth(2))
                   .Drop(Pick::Range(5, 6))
                   .Drop(Pick::If(lwip_test::HasFlags(kSyn)))
                   .Drop(Pick::If(lwip_test::SeqIs(8)));
  for (uint32_t i = 1; i <= 9; ++i) SendFromA(Numbered(i, i == 3 ? kSyn : kAck));
  EXPECT_EQ((std::vector<std::string>{"1", "4", "7", "9"}), Whats(Collect(0)));
  EXPECT_EQ(9u, pipe.Stats().sent);
  EXPECT_EQ(5u, pipe.Stats().dropped);
  EXPECT_EQ(4u, pipe.Stats().delivered);
  // The opposite direction has no pipe: untouched.
  ASSERT_EQ(4, static_cast<int>(net.Send(b, kA, Numbered(1).data(), 4)));
  // The network doesn't look into what it carries: four bytes cut from a segment still make the
  // socket readable.
  EXPECT_TRUE(net.Readable(a));
}

TEST_F(LossyNetworkFixture, DelayAndJitterStayWithinTheirBounds) {
  // A delay of 20 with jitter 5 gives arrivals from 20 to 25 ms, both included; jitter only ever
  // adds.
  net.Path(kA, kB).Seed(3).Delay(20, 5);
  for (uint32_t i = 1; i <= 50; ++i) SendFromA(Numbered(i));
  std::vector<Arrival> got = Collect(40);
  ASSERT_EQ(50u, got.size());
  bool spread = false;
  for (const Arrival& x : got) {
    EXPECT_GE(x.atMs, 20);
    EXPECT_LE(x.atMs, 25);
    // The bounds alone would also pass with no jitter at all, so at least one arrival has to
    // differ from the first.
    spread = spread || x.atMs != got[0].atMs;
  }
  EXPECT_TRUE(spread);
  EXPECT_EQ(0u, net.InFlight());
}

TEST_F(LossyNetworkFixture, ReorderHoldsADatagramBackSoLaterOnesOvertake) {
  // The three leave at 0, 2 and 4 ms. The first arrives at 0 + 10 = 10, the third at 4 + 10 = 14,
  // and the second, held 5 ms longer, at 2 + 10 + 5 = 17.
  Pipe& pipe = net.Path(kA, kB).Delay(10).Reorder(Pick::Nth(2), 5);
  for (uint32_t i = 1; i <= 3; ++i) {
    SendFromA(Numbered(i));
    clock.Advance(2);
  }
  std::vector<Arrival> got = Collect(30);
  EXPECT_EQ((std::vector<Arrival>{{"1", 10}, {"3", 14}, {"2", 17}}), got);
  EXPECT_EQ(1u, pipe.Stats().held);
}

TEST_F(LossyNetworkFixture, DuplicatesFlipsAndGrows) {
  Pipe& pipe =
      net.Path(kA, kB).Duplicate(Pick::Nth(1)).FlipByte(Pick::Nth(2), 13).Grow(Pick::Nth(3), 700);
  SendFromA(Numbered(1));
  SendFromA(Numbered(2));
  SendFromA(Numbered(3));
  std::vector<Arrival> got = Collect(0);
  // The first datagram comes twice; the flipped second and the grown third no longer decode. Three
  // sent plus one copy give the 4 delivered below.
  EXPECT_EQ((std::vector<std::string>{"1", "1", "x", "x"}), Whats(got));
  EXPECT_EQ(700u, last.bytes.size());
  // The grown datagram keeps its bytes in front of the zero padding.
  Bytes original = Numbered(3);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), last.bytes.begin()));
  EXPECT_EQ(1u, pipe.Stats().duplicated);
  EXPECT_EQ(1u, pipe.Stats().flipped);
  EXPECT_EQ(1u, pipe.Stats().grown);
  EXPECT_EQ(4u, pipe.Stats().delivered);
}

TEST_F(LossyNetworkFixture, FailSendRefusesAtTheSender) {
  // An endpoint of zeros matches any destination. The first send returns the negative error and
  // nothing arrives for it; the second goes through the same pipe normally.
  Pipe& pipe = net.Path(kA, {0, 0}).FailSend(Pick::Nth(1), ENOBUFS);
  Bytes d = Numbered(1);
  EXPECT_EQ(-ENOBUFS, net.Send(a, kB, d.data(), d.size()));
  EXPECT_EQ(static_cast<long>(d.size()), net.Send(a, kB, d.data(), d.size()));
  EXPECT_EQ(1u, Collect(0).size());
  EXPECT_EQ(1u, pipe.Stats().failed);
}

TEST_F(LossyNetworkFixture, WildcardPathsMatchInTheOrderTheyWereMade) {
  Pipe& toB = net.Path({0, 0}, kB).Drop(Pick::All());
  Pipe& fromA = net.Path(kA, {0, 0});
  SendFromA(Numbered(1));
  // Both paths match this datagram, but only the one made first handles and counts it. Had fromA
  // been tried too, its count would be 1.
  EXPECT_EQ(1u, toB.Stats().sent);
  EXPECT_EQ(0u, fromA.Stats().sent);
  // Asking for the same pair again returns the existing pipe, so further rules add to it instead
  // of making a second one.
  EXPECT_EQ(&toB, &net.Path({0, 0}, kB));
  EXPECT_TRUE(Collect(0).empty());
}

TEST_F(LossyNetworkFixture, SocketsBindsAndUndeliverableDatagrams) {
  int c = net.Open();
  EXPECT_EQ(-EADDRINUSE, net.Bind(c, kB));
  // Port 0 asks for an ephemeral port. The fixture's sockets have fixed ports, so c gets the first
  // one and d, further down, the next, although their addresses differ.
  EXPECT_EQ(0, net.Bind(c, Endpoint{kA.ip, 0}));
  Endpoint at;
  ASSERT_TRUE(net.Local(c, &at));
  EXPECT_EQ(LossyNetwork::kFirstEphemeralPort, at.port);
  EXPECT_EQ(-EINVAL, net.Bind(c, Endpoint{kA.ip, 0}));
  // An unbound socket gets an ephemeral port on its first send.
  int d = net.Open();
  Bytes x = Numbered(1);
  // The last argument picks the source address, which Local() then reports for the socket bound by
  // this send.
  ASSERT_GT(net.Send(d, kB, x.data(), x.size(), 0x0A000003), 0);
  ASSERT_TRUE(net.Local(d, &at));
  EXPECT_EQ(0x0A000003u, at.ip);
  EXPECT_EQ(LossyNetwork::kFirstEphemeralPort + 1, at.port);
  // Nobody at the destination: the datagram is counted and lost.
  Pipe& nowhere = net.Path(kA, Endpoint{kB.ip, 9});
  ASSERT_GT(net.Send(a, Endpoint{kB.ip, 9}, x.data(), x.size()), 0);
  // Sending to an address without a socket succeeds; the loss is counted only when the network
  // tries to deliver, which Pump() brings about.
  net.Pump();
  EXPECT_EQ(1u, nowhere.Stats().undeliverable);
  EXPECT_EQ(0, net.Close(c));
  EXPECT_EQ(-EBADF, net.Close(c));
  EXPECT_EQ(-EBADF, net.Send(c, kB, x.data(), x.size()));
}

// A whole lossy run: 300 datagrams through loss, jitter, duplication and reordering by rate.
// With crossTraffic, the opposite direction carries lossy traffic of its own at the same time.
std::vector<std::string> LossyRun(uint64_t seed, lwip_test::PipeStats* stats,
                                  bool crossTraffic = false) {
  // Clock and network are new for each run, so nothing but the seed and crossTraffic can make two
  // runs differ.
  VirtualClock clock;
  LossyNetwork net;
  int a = net.Open();
  int b = net.Open();
  net.Bind(a, kA);
  net.Bind(b, kB);
  Pipe& pipe = net.Path(kA, kB)
                   .Seed(seed)
                   .Delay(5, 10)
                   .Drop(Pick::Rate(0.2))
                   .Duplicate(Pick::Rate(0.1))
                   .Reorder(Pick::Rate(0.1), 15);
  // This pipe is set up even without cross traffic, so the two modes differ only in the datagrams
  // sent.
  net.Path(kB, kA).Seed(seed + 1).Delay(1, 3).Drop(Pick::Rate(0.5));
  std::vector<std::string> got;
  for (uint32_t i = 1; i <= 300; ++i) {
    Bytes d = Numbered(i);
    net.Send(a, kB, d.data(), d.size());
    if (crossTraffic) net.Send(b, kA, d.data(), d.size());
    LossyNetwork::Datagram in;
    while (net.Receive(b, &in)) got.push_back(std::to_string(Decode(in.bytes, false).segment.seq));
    clock.Advance(1);
  }
  // Delay, jitter and hold add up to at most 5 + 10 + 15 = 30 ms, so 100 ms lets the last
  // datagrams arrive before the final drain.
  clock.Advance(100);
  LossyNetwork::Datagram in;
  while (net.Receive(b, &in)) got.push_back(std::to_string(Decode(in.bytes, false).segment.seq));
  *stats = pipe.Stats();
  return got;
}

TEST(LossyNetwork, TheSameSeedGivesTheSameRunAndAnotherSeedAnother) {
  lwip_test::PipeStats s1, s2, s3;
  std::vector<std::string> first = LossyRun(11, &s1);
  std::vector<std::string> again = LossyRun(11, &s2);
  std::vector<std::string> other = LossyRun(12, &s3);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // Each direction draws from its own generator: traffic the other way changes nothing here.
  EXPECT_EQ(first, LossyRun(11, &s2, true));
  // Every impairment happened, at about its rate.
  EXPECT_GT(s1.dropped, 30u);
  // A rate of 0.2 over 300 datagrams means about 60 drops; 30 to 90 leaves wide room for the seed.
  EXPECT_LT(s1.dropped, 90u);
  EXPECT_GT(s1.duplicated, 10u);
  EXPECT_GT(s1.held, 10u);
  // Each datagram is accounted for: those not dropped, plus the extra copies, are exactly what was
  // received.
  EXPECT_EQ(s1.sent - s1.dropped + s1.duplicated, first.size());
  bool reordered = false;
  for (size_t i = 1; i < first.size(); ++i) {
    // Compared as numbers, since as text "10" would sort before "9".
    reordered = reordered || std::stoul(first[i]) < std::stoul(first[i - 1]);
  }
  EXPECT_TRUE(reordered);
}

}  // namespace
