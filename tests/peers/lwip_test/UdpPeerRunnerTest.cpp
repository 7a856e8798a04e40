// The scripted peer on real UDP (127.0.0.1, ephemeral port), stepped and on its own thread.

#include "peers/lwip/UdpPeerRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace vorna_peer::lwip;

// A plain UDP socket on 127.0.0.1 playing the client.
class UdpClient {
 public:
  // Binding with port 0 lets the kernel pick a free port. The same struct is then overwritten by
  // getsockname, which is how the chosen port gets into m_port.
  UdpClient() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof(a);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~UdpClient() { close(m_fd); }
  uint16_t Port() const { return m_port; }
  // True means the local socket accepted the whole datagram, not that the peer has read it.
  bool SendTo(uint16_t port, const Bytes& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(port);
    return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
  }
  // One datagram within timeoutMs, or an empty vector.
  Bytes Receive(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    // A timeout gives 0 and an error -1; both end here, so recv runs only when poll has reported
    // something and the test cannot hang in it.
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    uint8_t buffer[2048];
    ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// The tests check these numbers in the answer: seq 6510 comes back as ack 6511, and stamp 77 as
// echo 77.
Bytes SynFrom(uint16_t port, uint16_t to) {
  Segment s;
  s.srcPort = port;
  s.dstPort = to;
  s.seq = 6510;
  s.flags = kSyn | kUrg;
  s.stamp = 77;
  return Encode(s);
}

// A SYN takes up one sequence number, hence the + 1. Both tests install this rule before the
// runner opens, so it is in place for the first datagram.
void AnswerSyns(ScriptedPeer& peer) {
  peer.On(FlagsAre(kSyn | kUrg), [](ScriptedPeer& p, const Inbound& in) {
    Segment s = p.ReplyTo(in, kSyn | kAck | kUrg);
    s.seq = 900;
    s.ack = in.segment().seq + 1;
    p.Send(in.from, s);
  });
}

TEST(UdpPeerRunner, SteppedRoundTrip) {
  ScriptedPeer peer;
  AnswerSyns(peer);
  UdpPeerRunner runner(peer);
  ASSERT_TRUE(runner.Open());
  ASSERT_NE(0, runner.Port());
  EXPECT_EQ(runner.Self(), peer.Self());
  UdpClient client;
  ASSERT_TRUE(client.SendTo(runner.Port(), SynFrom(client.Port(), runner.Port())));
  // A step may pass with nothing received, so it is repeated until the SYN is recorded; 500 rounds
  // bound the loop if it never comes.
  for (int i = 0; i < 500 && peer.Received().empty(); ++i) runner.Step(10);
  ASSERT_EQ(1u, peer.Received().size());
  EXPECT_EQ((Endpoint{kLoopback, client.Port()}), peer.Received()[0].from);
  // No step runs after the loop, so the answer must already have left in the step that recorded
  // the SYN.
  Decoded answer = Decode(client.Receive(5000), false);
  ASSERT_EQ(DecodeStatus::kOk, answer.status);
  EXPECT_EQ(6511u, answer.segment.ack);
  EXPECT_EQ(77, answer.segment.echo);
  EXPECT_EQ(runner.Port(), answer.segment.srcPort);
}

TEST(UdpPeerRunner, ThreadedPeerAnswersReadsWholeDatagramsAndStops) {
  ScriptedPeer peer;
  AnswerSyns(peer);
  UdpPeerRunner runner(peer);
  ASSERT_TRUE(runner.Open());
  runner.Start();
  UdpClient client;
  ASSERT_TRUE(client.SendTo(runner.Port(), SynFrom(client.Port(), runner.Port())));
  Decoded answer = Decode(client.Receive(5000), false);
  ASSERT_EQ(DecodeStatus::kOk, answer.status);
  EXPECT_EQ(kSyn | kAck | kUrg, answer.segment.flags);

  // An oversized datagram reaches the peer whole.
  ASSERT_TRUE(client.SendTo(runner.Port(), Bytes(700, 1)));
  // The SYN is the first record, so the oversized datagram makes the count 2 and sits at index 1.
  ASSERT_TRUE(
      runner.WaitFor([&] { return peer.Received().size() == 2; }, std::chrono::seconds(10)));
  {
    // The block ends before the Receive below: with the lock still held there, the datagram would
    // not leave and Receive would time out.
    auto locked = runner.Lock();
    EXPECT_TRUE(peer.Received()[1].oversized);
    EXPECT_EQ(700u, peer.Received()[1].bytes.size());
    // Sent from the test thread: leaves when the lock is released.
    peer.SendRaw(Endpoint{kLoopback, client.Port()}, Bytes{4, 5, 6});
  }
  EXPECT_EQ((Bytes{4, 5, 6}), client.Receive(5000));
  runner.Stop();
  runner.Stop();
  EXPECT_EQ(0u, runner.SendErrors());
  // Stopped: nothing is read any more.
  ASSERT_TRUE(client.SendTo(runner.Port(), SynFrom(client.Port(), runner.Port())));
  // Silence is the expected result, so a passing run spends this whole timeout; it is kept short
  // for that reason.
  EXPECT_TRUE(client.Receive(50).empty());
  EXPECT_EQ(2u, peer.Received().size());
}

}  // namespace
