// The stack's datagram I/O on the in-memory network, and the loop that runs a stack turn and
// the scripted peer on the virtual clock.

#include <gtest/gtest.h>

#include <optional>

#include "lwip/cu/DatagramIo.h"
#include "lwip/support/NetworkDatagramIo.h"
#include "lwip/support/StackLoop.h"

namespace {

using namespace vorna_peer::lwip;
using lwip_test::LossyNetwork;
using lwip_test::NetworkDatagramIo;
using lwip_test::NetworkPeer;
using lwip_test::Pick;
using lwip_test::StackLoop;
using lwip_test::VirtualClock;

constexpr uint32_t kClientHost = 0x0A000001;
const Endpoint kServer{0x0A000002, 8000};

sockaddr_in Addr(const Endpoint& e) { return NetworkDatagramIo::ToSockaddr(e); }

// The server side of a handshake: every SYN|URG gets a SYN|ACK|URG acknowledging it.
void AnswerSyns(ScriptedPeer& peer) {
  peer.On(FlagsAre(kSyn | kUrg), [](ScriptedPeer& p, const Inbound& in) {
    Segment s = p.ReplyTo(in, kSyn | kAck | kUrg);
    s.seq = 900;
    s.ack = in.segment().seq + 1;
    p.Send(in.from, s);
  });
}

class NetworkIoLoop : public ::testing::Test {
 protected:
  VirtualClock clock;
  LossyNetwork net;
  NetworkDatagramIo io{net, kClientHost};
  ScriptedPeer peer;
  NetworkPeer server{net, peer, kServer};
  StackLoop loop{clock};
};

TEST_F(NetworkIoLoop, InstallsItselfForItsLifetime) {
  velmar::DatagramIo* before = nullptr;
  {
    LossyNetwork other;
    EXPECT_EQ(&io, &velmar::datagram_io());
    NetworkDatagramIo inner(other, 1);
    EXPECT_EQ(&inner, &velmar::datagram_io());
    before = &velmar::datagram_io();
  }
  EXPECT_NE(before, &velmar::datagram_io());
  EXPECT_EQ(&io, &velmar::datagram_io());
}

TEST_F(NetworkIoLoop, SocketCallsOfTheStack) {
  velmar::DatagramIo& d = velmar::datagram_io();
  EXPECT_EQ(-EAFNOSUPPORT, d.open(AF_INET6, SOCK_DGRAM, 0));
  int h = d.open(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(0, d.set_nonblocking(h, true));
  EXPECT_EQ(0, d.set_option(h, SO_REUSEADDR, 1));
  EXPECT_EQ(1, io.Option(h, SO_REUSEADDR));
  sockaddr_in any = Addr(Endpoint{0, 0});
  ASSERT_EQ(0, d.bind(h, reinterpret_cast<sockaddr*>(&any), sizeof(any)));
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  ASSERT_EQ(0, d.local_address(h, reinterpret_cast<sockaddr*>(&local), &len));
  EXPECT_EQ(htonl(kClientHost), local.sin_addr.s_addr);
  EXPECT_EQ(htons(LossyNetwork::kFirstEphemeralPort), local.sin_port);

  pollfd fds[2] = {{h, POLLIN | POLLOUT, 0}, {12345, POLLIN, 0}};
  EXPECT_EQ(2, d.wait(fds, 2, 1000));  // never blocks
  EXPECT_EQ(POLLOUT, fds[0].revents);
  EXPECT_EQ(POLLNVAL, fds[1].revents);

  // A 601-byte datagram into a 600-byte buffer: 600 copied, reported truncated.
  ScriptedPeer::Action big = [](ScriptedPeer& p, const Inbound& in) {
    p.SendRaw(in.from, Bytes(601, 0x42));
  };
  peer.On(Any(), big, 1);
  sockaddr_in to = Addr(kServer);
  Bytes syn = Encode(Segment{});
  ASSERT_EQ(static_cast<long>(syn.size()),
            d.send_to(h, syn.data(), syn.size(), reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  server.Step();
  fds[0].events = POLLIN;
  EXPECT_EQ(1, d.wait(fds, 1, 0));
  EXPECT_EQ(POLLIN, fds[0].revents);
  uint8_t buffer[600];
  sockaddr_in from{};
  socklen_t fromLen = sizeof(from);
  bool truncated = false;
  EXPECT_EQ(600, d.recv_from(h, buffer, sizeof(buffer), reinterpret_cast<sockaddr*>(&from),
                             &fromLen, &truncated));
  EXPECT_TRUE(truncated);
  EXPECT_EQ(htons(kServer.port), from.sin_port);
  EXPECT_EQ(-EAGAIN, d.recv_from(h, buffer, sizeof(buffer), nullptr, nullptr, &truncated));
  EXPECT_EQ(1u, io.OpenCount());
  EXPECT_EQ(0, d.close(h));
  EXPECT_EQ(0u, io.OpenCount());
  EXPECT_EQ(-EBADF, d.recv_from(h, buffer, sizeof(buffer), nullptr, nullptr, &truncated));
}

// A stand-in for the stack's turn: sends one SYN on its first turn through the installed
// datagram I/O, then reads what comes back.
struct MiniClient {
  int handle = -1;
  std::optional<Segment> answer;
  void Turn() {
    velmar::DatagramIo& d = velmar::datagram_io();
    if (handle < 0) {
      handle = d.open(AF_INET, SOCK_DGRAM, 0);
      Segment syn;
      syn.srcPort = 49152;
      syn.dstPort = kServer.port;
      syn.seq = 6510;
      syn.flags = kSyn | kUrg;
      syn.stamp = static_cast<uint16_t>(NowMs());
      Bytes b = Encode(syn);
      sockaddr_in to = Addr(kServer);
      d.send_to(handle, b.data(), b.size(), reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    uint8_t buffer[600];
    bool truncated = false;
    long n = d.recv_from(handle, buffer, sizeof(buffer), nullptr, nullptr, &truncated);
    if (n > 0) answer = Decode(buffer, static_cast<size_t>(n), false).segment;
  }
};

TEST_F(NetworkIoLoop, HandshakeThroughDelayedPipesTakesTheRoundTrip) {
  AnswerSyns(peer);
  net.Path({0, 0}, kServer).Delay(20);
  net.Path(kServer, {0, 0}).Delay(30);
  MiniClient client;
  loop.SetTurn([&] { client.Turn(); });
  loop.AddPeer(server);
  int64_t t0 = clock.NowMs();
  ASSERT_TRUE(loop.RunUntil([&] { return client.answer.has_value(); }, 1000));
  EXPECT_EQ(kSyn | kAck | kUrg, client.answer->flags);
  EXPECT_EQ(6511u, client.answer->ack);
  // The SYN left at t0 and reached the peer at t0 + 20; its answer echoes the SYN's stamp.
  EXPECT_EQ(static_cast<uint16_t>(t0), client.answer->echo);
  EXPECT_EQ(static_cast<uint16_t>(t0 + 20), client.answer->stamp);
  // Read on the client's turn of t0 + 50.
  EXPECT_EQ(t0 + 51, clock.NowMs());
}

TEST_F(NetworkIoLoop, ThirtyVirtualSecondsRunWithoutWaiting) {
  MiniClient client;
  loop.SetTurn([&] { client.Turn(); });
  loop.AddPeer(server);
  // The SYN is lost; the peer speaks up on its own 30 s later.
  net.Path({0, 0}, kServer).Drop(Pick::All());
  peer.At(static_cast<uint64_t>(clock.NowMs()) + 30000, [](ScriptedPeer& p) {
    Segment s;
    s.srcPort = kServer.port;
    s.dstPort = 49152;
    s.flags = kRst | kAck;
    p.Send(Endpoint{kClientHost, LossyNetwork::kFirstEphemeralPort}, s);
  });
  EXPECT_FALSE(loop.RunUntil([&] { return client.answer.has_value(); }, 29999));
  ASSERT_TRUE(loop.RunUntil([&] { return client.answer.has_value(); }, 10));
  EXPECT_EQ(kRst | kAck, client.answer->flags);
  EXPECT_EQ(30002u, loop.Rounds());
  EXPECT_EQ(0u, peer.Received().size());
}

}  // namespace
