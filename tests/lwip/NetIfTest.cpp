// The network interface on real UDP (127.0.0.1, ephemeral ports) against the scripted server,
// stepped by the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lwip/PassThroughIo.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/NetIf.h"
#include "lwip/core/Qel.h"
#include "peers/lwip/LwipPeer.h"
#include "peers/lwip/UdpPeerRunner.h"

namespace {

namespace peer = vorna_peer::lwip;
using namespace velmar_p2p;

using lwip_test::PassThroughIo;

// Moves every new socket above descriptor 1023, where select's sets cannot reach.
struct HighDescriptorIo : PassThroughIo {
  int open(int f, int t, int p) override {
    int fd = os.open(f, t, p);
    if (fd < 0) return fd;
    // Takes the lowest free descriptor from 1500 up. The low one is closed afterwards, so the
    // caller owns just the duplicate.
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 1500);
    ::close(fd);
    if (high >= 0) opened.push_back(high);
    return high >= 0 ? high : -errno;
  }
  std::vector<int> opened;
};

// The network refuses sends with the given error.
struct RefusingIo : PassThroughIo {
  long send_to(int h, const void* d, size_t n, const sockaddr* to, socklen_t l) override {
    // Errors travel as negative errno values, so refuse holds the positive code and 0 lets sends
    // through.
    if (refuse != 0) return -refuse;
    return os.send_to(h, d, n, to, l);
  }
  int refuse = 0;
};

// Joins a started stack and a scripted peer over loopback. Start has to run first in each test.
// After that datagrams move when the test steps the runner or polls the interface, so a test
// decides itself when each side sees traffic.
class RealUdp : public ::testing::Test {
 protected:
  void Start(velmar::DatagramIo* io = nullptr) {
    // Must come before lwip_startup, which already opens the listening socket through the
    // installed object.
    if (io != nullptr) m_previous = velmar::set_datagram_io(io);
    lwip_startup_record record;
    // Port 0 lets the system choose a free port, so the real one has to be asked for once the
    // socket is bound.
    record.m_listen_urls = "lwip://127.0.0.1:0";
    ASSERT_TRUE(lwip_startup(&record));
    ASSERT_TRUE(m_runner.Open());
    ASSERT_EQ(delif_instance()->bound_sockets().size(), 1u);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(velmar::datagram_io().local_address(BoundSocket()->handle(),
                                                  reinterpret_cast<sockaddr*>(&local), &len),
              0);
    m_bound_port = ntohs(local.sin_port);
    std::string url = "lwip://127.0.0.1:" + std::to_string(m_runner.Port());
    ASSERT_TRUE(m_server.from_str(url.c_str()));
    m_client = delif_instance()->create_udp_socket(&m_server);
    ASSERT_NE(m_client, nullptr);
    // Ties the server address to the client's socket: SendSyn passes just the address, and this
    // decides which socket the datagram leaves from.
    m_server.m_socket = m_client;
  }
  void TearDown() override {
    // The order matters. The client socket closes first, then the stack closes its own, and the
    // previous I/O object returns last, so descriptors are closed through the object that opened
    // them. Deleting a null client is harmless if Start stopped early.
    delete m_client;
    lwip_reset();
    if (m_previous != nullptr) velmar::set_datagram_io(m_previous);
  }
  velmar::cmn_udp_socket* BoundSocket() { return delif_instance()->bound_sockets().front(); }

  // Steps the peer until it holds n datagrams; false after 5 s without.
  bool PeerReceives(size_t n) {
    for (int i = 0; i < 500 && m_peer.Received().size() < n; ++i) m_runner.Step(10);
    return m_peer.Received().size() >= n;
  }
  // Sends what the peer queued and polls the interface until done() holds; false after 5 s.
  bool StackReceives(const std::function<bool()>& done) {
    m_runner.Step(0);
    // The condition is tested before the first poll, so a state already reached costs no waiting.
    for (int i = 0; i < 500 && !done(); ++i) delif_poll(10, nullptr);
    return done();
  }
  // A SYN from the client's socket, sent through the interface.
  int SendSyn(qel_util* qel = nullptr) {
    tcp_hdr_fields f;
    f.src_port = 49152;
    f.dst_port = m_runner.Port();
    f.seqno = 6510;
    f.flags = TCP_SYN | TCP_URG;
    f.window = 0xFFFF;
    write_tcp_header(m_buffer, f);
    return delif_output(qel, m_buffer, 20, &m_server);
  }

  // Outlive the test body: TearDown still closes sockets through them.
  HighDescriptorIo m_high_io;
  RefusingIo m_refusing_io;
  velmar::DatagramIo* m_previous = nullptr;
  peer::ScriptedPeer m_peer;
  peer::UdpPeerRunner m_runner{m_peer};
  // Kept in host byte order, as the peer's segments take it.
  uint16_t m_bound_port = 0;
  velmar::tag_inet_addr_info m_server;
  velmar::cmn_udp_socket* m_client = nullptr;
  uint8_t m_buffer[1024] = {};
};

TEST_F(RealUdp, DatagramsTravelBothWays) {
  Start();
  ASSERT_EQ(SendSyn(), 0);
  ASSERT_TRUE(PeerReceives(1));
  const peer::Inbound& in = m_peer.Received()[0];
  ASSERT_TRUE(in.ok()) << peer::DecodeStatusText(in.decoded.status);
  EXPECT_EQ(in.bytes.size(), 24u);
  EXPECT_EQ(in.segment().flags, peer::kSyn | peer::kUrg);
  EXPECT_EQ(in.segment().seq, 6510u);

  // The answer reaches the client's own socket, a datagram to the bound socket reaches that.
  peer::Segment answer = m_peer.ReplyTo(in, peer::kSyn | peer::kAck | peer::kUrg);
  // One past 6510, because a SYN uses up one sequence number.
  answer.ack = 6511;
  m_peer.Send(in.from, answer);
  lwip_mgr* mgr = get_lwip();
  ASSERT_TRUE(StackReceives([&] { return mgr->m_udp_recv_count == 1; }));
  peer::Segment other;
  other.srcPort = m_runner.Port();
  other.dstPort = m_bound_port;
  other.flags = peer::kAck;
  m_peer.Send({peer::kLoopback, m_bound_port}, other);
  ASSERT_TRUE(StackReceives([&] { return mgr->m_udp_recv_count == 2; }));
  // The SYN, and a reset for each answer, which finds no connection.
  EXPECT_EQ(mgr->m_udp_send_count, 3u);
  EXPECT_EQ(mgr->m_udp_recv_bad, 0u);
}

TEST_F(RealUdp, ReceivedSizesAndCheckValues) {
  Start();
  struct Case {
    const char* name;
    peer::Bytes bytes;
    // The counter this case must raise, as a pointer to member, so that one loop serves all
    // outcomes.
    uint32_t lwip_mgr::*counter;
  };
  peer::Segment big;
  big.flags = peer::kAck;
  // The 20-byte header and four-byte check value take 24, leaving 576 bytes of payload in a
  // 600-byte datagram.
  big.payload.assign(600 - 24, 0x33);
  peer::Bytes exactly600 = peer::Encode(big);
  big.payload.push_back(0x33);
  peer::Bytes over600 = peer::Encode(big);
  peer::Bytes wrong = exactly600;
  // Byte 30 lies in the payload, so the header stays intact and the check value alone gives the
  // damage away.
  wrong[30] ^= 0xFF;
  ASSERT_EQ(exactly600.size(), 600u);
  ASSERT_EQ(over600.size(), 601u);
  const std::vector<Case> cases = {
      {"600 bytes is read", exactly600, &lwip_mgr::m_udp_recv_count},
      {"601 bytes is dropped unread", over600, &lwip_mgr::m_udp_recv_oversized},
      {"a wrong check value is dropped", wrong, &lwip_mgr::m_udp_recv_bad},
      {"three bytes are dropped", {1, 2, 3}, &lwip_mgr::m_udp_recv_bad},
  };
  lwip_mgr* mgr = get_lwip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters keep running from case to case, so each case compares with the values it found.
    uint32_t read = mgr->m_udp_recv_count, oversized = mgr->m_udp_recv_oversized,
             bad = mgr->m_udp_recv_bad;
    uint32_t expected = mgr->*c.counter + 1;
    m_peer.SendRaw({peer::kLoopback, m_bound_port}, c.bytes);
    ASSERT_TRUE(StackReceives([&] { return mgr->*c.counter == expected; }));
    // The sum may grow by just one: a datagram is counted as read, oversized or bad, and not as
    // two of these.
    EXPECT_EQ(mgr->m_udp_recv_count + mgr->m_udp_recv_oversized + mgr->m_udp_recv_bad,
              read + oversized + bad + 1);
  }
}

TEST_F(RealUdp, DescriptorsAbove1023Work) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The hard limit cannot be raised without privileges, so the test is skipped. The soft limit can
  // be, and stays raised for the rest of the process. 1600 leaves a hundred descriptors above the
  // 1500 that HighDescriptorIo starts from.
  if (limit.rlim_max < 1600) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
  if (limit.rlim_cur < 1600) {
    limit.rlim_cur = 1600;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  HighDescriptorIo& io = m_high_io;
  Start(&io);
  ASSERT_GE(io.opened.size(), 2u);
  EXPECT_GT(BoundSocket()->handle(), 1023);
  EXPECT_GT(m_client->handle(), 1023);
  ASSERT_EQ(SendSyn(), 0);
  ASSERT_TRUE(PeerReceives(1));
  peer::Segment answer = m_peer.ReplyTo(m_peer.Received()[0], peer::kAck);
  m_peer.Send(m_peer.Received()[0].from, answer);
  // The same answer goes to the bound socket too, so the count reaches 2 only if polling serves
  // both high descriptors.
  m_peer.SendRaw({peer::kLoopback, m_bound_port}, peer::Encode(answer));
  lwip_mgr* mgr = get_lwip();
  ASSERT_TRUE(StackReceives([&] { return mgr->m_udp_recv_count == 2; }));
}

// A full or interrupted network loses the datagram; only a permanent failure fails the send.
TEST_F(RealUdp, TransientSendFailuresLoseTheDatagram) {
  RefusingIo& io = m_refusing_io;
  Start(&io);
  lwip_mgr* mgr = get_lwip();
  struct Case {
    int error;
    int result;
    // Running totals over the whole table, so the cases depend on their order: lost stops at 3
    // once the permanent errors begin to raise failed.
    uint32_t lost;
    uint32_t failed;
  };
  const std::vector<Case> cases = {
      {ENOBUFS, 0, 1, 0},        {EAGAIN, 0, 2, 0},        {EINTR, 0, 3, 0},
      {EHOSTUNREACH, -14, 3, 1}, {ENETUNREACH, -14, 3, 2}, {EINVAL, -14, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    io.refuse = c.error;
    EXPECT_EQ(SendSyn(), c.result);
    EXPECT_EQ(mgr->m_udp_send_lost, c.lost);
    EXPECT_EQ(mgr->m_udp_send_fail, c.failed);
  }
  io.refuse = 0;
  // The refused sends never reached the network, so this is the first datagram the peer can see,
  // and it shows the socket still works after the errors.
  EXPECT_EQ(SendSyn(), 0);
  ASSERT_TRUE(PeerReceives(1));
}

TEST_F(RealUdp, QelPrefixOnTheWire) {
  Start();
  std::string url = "lwip://127.0.0.1:" + std::to_string(m_runner.Port()) + "?qel=1";
  qel_util qel;
  ASSERT_TRUE(qel_util::init(&qel, url.c_str(), m_server));
  peer::QelParams params;
  // The peer gets the stack's own default values, so both sides compute the same prefix. It must
  // know them before the first datagram arrives.
  std::memcpy(params.identifier, kQelDefaultIdentifier, 8);
  std::memcpy(params.firstTag, kQelDefaultFirstTag, 2);
  std::memcpy(params.secondTag, kQelDefaultSecondTag, 2);
  std::memcpy(params.block, kQelDefaultParams, 20);
  m_peer.ExpectPrefix(params);
  ASSERT_EQ(SendSyn(&qel), 0);
  ASSERT_EQ(SendSyn(&qel), 0);
  ASSERT_TRUE(PeerReceives(2));
  const peer::Inbound& first = m_peer.Received()[0];
  const peer::Inbound& second = m_peer.Received()[1];
  ASSERT_TRUE(first.ok());
  // 20 bytes of prefix and the 24-byte sealed SYN.
  EXPECT_EQ(first.bytes.size(), 44u);
  EXPECT_TRUE(first.qel.ok());
  EXPECT_TRUE(second.qel.ok());
  // Both datagrams carry the same SYN; the counter moves on by one and the prefix's check changes
  // with it.
  EXPECT_EQ(second.decoded.prefix.counter, first.decoded.prefix.counter + 1);
  EXPECT_NE(second.decoded.prefix.check, first.decoded.prefix.check);

  // Prefix and datagram together stay within 1024 bytes.
  tcp_hdr_fields f;
  f.flags = TCP_ACK;
  write_tcp_header(m_buffer, f);
  // 20 prefix bytes, 1000 bytes of content and four of check value make exactly 1024. One byte
  // more is refused with the same -14 as a failed send.
  EXPECT_EQ(delif_output(&qel, m_buffer, 1000, &m_server), 0);
  EXPECT_EQ(delif_output(&qel, m_buffer, 1001, &m_server), -14);
}

TEST(NetIf, ListenUrlList) {
  std::vector<std::string> entries;
  // Entries are split at the bar and trimmed of blanks, tabs and newlines. Other schemes and the
  // empty piece after the last bar are left out.
  delif::parse_url(" lwip://127.0.0.1:1|udp://x:2|\tlwip://[::1]:3\n|", &entries);
  EXPECT_EQ(entries, (std::vector<std::string>{"lwip://127.0.0.1:1", "lwip://[::1]:3"}));
  EXPECT_EQ(delif_init("udp://127.0.0.1:0"), -15);  // no "lwip://" entry
  // An empty list is a valid start that binds nothing, so there is no socket to hand out and
  // get_socket answers -1.
  EXPECT_EQ(delif_init(""), 0);
  EXPECT_EQ(delif_instance()->get_socket(), -1);
  delif_reset();
  EXPECT_EQ(delif_poller(), nullptr);
  // Polling after the reset has nothing to wait for and answers 0 rather than an error.
  EXPECT_EQ(delif_poll(0, nullptr), 0);
}

}  // namespace
