/*
 * Covers the path from a url to a working UDP socket: parsing the address and the options,
 * binding, and having a poller call the handler when a socket is readable or writable. The socket
 * tests use real loopback sockets on ports the system picks, read back through the datagram I/O,
 * so nothing depends on a fixed port being free. Sockets register with the poller given at
 * construction, and callbacks run inside poll on the test's own thread. The datagram I/O is one
 * process-wide object, which a test that replaces it must put back.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lwip/PassThroughIo.h"
#include "lwip/cu/DatagramIo.h"
#include "lwip/cu/Socket.h"
#include "support/DebugCapture.h"

namespace {

using velmar::cmn_udp_socket;
using velmar::tag_inet_addr_info;

// The port sits at bytes 2 and 3 in network order in both sockaddr_in and sockaddr_in6, so one
// read serves both families.
int Port(const tag_inet_addr_info& a) {
  uint16_t p = 0;
  std::memcpy(&p, a.m_sock_addr + 2, 2);
  return ntohs(p);
}

// The tcp scheme gives socket type 1; udp, lwip and a bare host:port give 2. The query part has no
// effect on the address.
TEST(Address, UrlParsing) {
  struct Case {
    const char* url;
    int family;
    int socktype;
    int port;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"lwip://[::1]:8000?qel=1", AF_INET6, 2, 8000, "[::1]:8000"},
      {"tcp://127.0.0.1:80", AF_INET, 1, 80, "127.0.0.1:80"},
      {"udp://127.0.0.1:9000?broadcast=1", AF_INET, 2, 9000, "127.0.0.1:9000"},
      {"lwip://127.0.0.1:8000?qel=1&x=2", AF_INET, 2, 8000, "127.0.0.1:8000"},
      {"127.0.0.1:1234", AF_INET, 2, 1234, "127.0.0.1:1234"},
      {"[::1]:99", AF_INET6, 2, 99, "[::1]:99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    tag_inet_addr_info a;
    // Starts at -1 so that a value of 0 or more proves from_str wrote it.
    int resolve_ms = -1;
    ASSERT_TRUE(a.from_str(c.url, &resolve_ms));
    EXPECT_GE(resolve_ms, 0);
    EXPECT_EQ(a.m_family, c.family);
    EXPECT_EQ(a.addr_family(), c.family);
    EXPECT_EQ(a.m_socktype, c.socktype);
    EXPECT_EQ(Port(a), c.port);
    EXPECT_EQ(a.get_port(), c.port);
    EXPECT_EQ(velmar::addr_to_string(a), c.text);
  }
}

// After a failed parse the record must look unused, with family 0 and length 128, and not keep
// half of an address. A null url is a plain failure too.
TEST(Address, FailuresLogAndLeaveTheRecordCleared) {
  test_support::DebugCapture capture;
  tag_inet_addr_info a;
  EXPECT_FALSE(a.from_str("lwip://[not an address]:80"));
  EXPECT_EQ(capture.Count("Failed to parse addr[not an address]"), 1u) << capture.Text();
  EXPECT_EQ(a.m_family, 0);
  EXPECT_EQ(a.m_addrlen, 128);
  EXPECT_FALSE(a.from_str(nullptr));
}

// An option is on for a nonzero number, so broadcast=7 counts as true and reuse=0 as false. A url
// without a scheme does not parse here, although from_str accepts it as an address.
TEST(Address, SocketUrlOptions) {
  struct Case {
    const char* url;
    bool parsed;
    const char* scheme;
    bool broadcast;
    bool reuse;
  };
  const std::vector<Case> cases = {
      {"udp://127.0.0.1:9000?broadcast=1", true, "udp", true, false},
      {"udp://127.0.0.1:9000?broadcast=0", true, "udp", false, false},
      {"udp://127.0.0.1:9000?reuse=1&broadcast=7", true, "udp", true, true},
      {"udp://127.0.0.1:9000?reuse=0", true, "udp", false, false},
      {"lwip://[::1]:8000", true, "lwip", false, false},
      {"127.0.0.1:9000", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    velmar::cmn_url_info info;
    EXPECT_EQ(velmar::cmn_url_info::parse(c.url, &info), c.parsed);
    if (!c.parsed) continue;
    EXPECT_TRUE(info.m_scheme.equals(c.scheme));
    EXPECT_EQ(info.m_broadcast, c.broadcast);
    EXPECT_EQ(info.m_reuse, c.reuse);
    // broadcast and reuse go into their own fields and are not left in m_options.
    EXPECT_TRUE(info.m_options.empty());
  }
}

// Counts the callbacks; an action may run inside on_read.
struct Handler : velmar::cmn_udp_socket_handler {
  void on_write(cmn_udp_socket* s) override { writes.push_back(s); }
  // The datagram is taken out before the action runs: the action may close the socket, and a
  // datagram left unread would make the socket readable again at the next poll.
  bool on_read(cmn_udp_socket* s) override {
    reads.push_back(s);
    uint8_t buf[64];
    tag_inet_addr_info from;
    s->recv_from(&from, buf, sizeof buf);
    if (action) action(s);
    return true;
  }
  std::vector<cmn_udp_socket*> reads, writes;
  std::function<void(cmn_udp_socket*)> action;
};

// Asks the socket for the port it got after binding to port 0. The result fits IPv4 only, and the
// host part is fixed to loopback.
std::string LocalUrl(const cmn_udp_socket& s) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  EXPECT_EQ(
      velmar::datagram_io().local_address(s.handle(), reinterpret_cast<sockaddr*>(&local), &len),
      0);
  return "udp://127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

TEST(UdpSocket, BindErrors) {
  velmar::cmn_socket_poller_t poller;
  Handler h;
  cmn_udp_socket s(&h, &poller, __FILE__, __LINE__);
  EXPECT_FALSE(s.bind("tcp://127.0.0.1:0"));
  EXPECT_TRUE(s.error_text().equals("Listen on non tcp url"));
  EXPECT_FALSE(s.bind("no-scheme"));
  EXPECT_TRUE(s.error_text().equals("Failed to parse url()"));
  // The same object binds after two refused attempts, so a failed bind must leave the socket
  // usable.
  ASSERT_TRUE(s.bind("udp://127.0.0.1:0"));
  // The port is still held by s, and neither url asks for reuse, so the system refuses the second
  // bind.
  cmn_udp_socket taken(&h, &poller, __FILE__, __LINE__);
  EXPECT_FALSE(taken.bind(LocalUrl(s).c_str()));
  EXPECT_TRUE(taken.error_text().starts_with("Failed to bind["));
}

// Sends one datagram from a fresh socket to each url.
void SendTo(const std::vector<std::string>& urls) {
  // The senders get a poller of their own, so they cause no callbacks in the poller under test. It
  // is declared first and thus outlives them.
  velmar::cmn_socket_poller_t scratch;
  Handler none;
  for (const std::string& url : urls) {
    cmn_udp_socket sender(&none, &scratch, __FILE__, __LINE__);
    ASSERT_TRUE(sender.open(url.c_str()));
    ASSERT_TRUE(sender.sendto("x", 1));
  }
}

// Polls until the condition holds; false after 5 s without it.
bool PollUntil(velmar::cmn_socket_poller_t& poller, const std::function<bool()>& done) {
  // 500 rounds of at most 10 ms make the 5 s. The condition is tested before each poll, and once
  // more after the loop so that the last poll counts.
  for (int i = 0; i < 500 && !done(); ++i) poller.poll(10, nullptr);
  return done();
}

TEST(Poller, WatchesMoreThan64Sockets) {
  velmar::cmn_socket_poller_t poller;
  Handler h;
  std::vector<std::unique_ptr<cmn_udp_socket>> sockets;
  std::vector<std::string> urls;
  for (int i = 0; i < 80; ++i) {
    sockets.push_back(std::make_unique<cmn_udp_socket>(&h, &poller, __FILE__, __LINE__));
    ASSERT_TRUE(sockets.back()->bind("udp://127.0.0.1:0"));
    urls.push_back(LocalUrl(*sockets.back()));
  }
  SendTo(urls);
  ASSERT_TRUE(PollUntil(poller, [&] { return h.reads.size() >= 80; })) << h.reads.size();
  // 80 reads could include one socket twice; sorting the pointers and counting the distinct ones
  // proves that all 80 sockets were served.
  std::sort(h.reads.begin(), h.reads.end());
  EXPECT_EQ(std::unique(h.reads.begin(), h.reads.end()) - h.reads.begin(), 80);
}

TEST(Poller, SocketClosedInOnReadIsNotOfferedToOnWrite) {
  velmar::cmn_socket_poller_t poller;
  Handler h;
  cmn_udp_socket s(&h, &poller, __FILE__, __LINE__);
  ASSERT_TRUE(s.bind("udp://127.0.0.1:0"));
  s.set_write(true);  // writable at once, readable when the datagram is in
  // The close happens while the poller is still inside its round for this socket, so the poller
  // must not rely on the socket staying open across a callback.
  h.action = [](cmn_udp_socket* self) { self->close(); };
  SendTo({LocalUrl(s)});
  ASSERT_TRUE(PollUntil(poller, [&] { return !h.reads.empty(); }));
  EXPECT_FALSE(s.is_open());
  // Writes offered before the datagram arrived are fine; none after the close.
  size_t writes = h.writes.size();
  poller.poll(0, nullptr);
  EXPECT_EQ(h.writes.size(), writes);
}

// Counts the waits of the datagram I/O with nothing to wait for.
struct CountingIo : lwip_test::PassThroughIo {
  int empty_waits = 0;
  int wait(pollfd* fds, size_t count, int timeout_ms) override {
    // Counts just the call with no descriptors and a 1 ms limit, then forwards it so the sleep
    // really takes place.
    if (count == 0 && timeout_ms == 1) ++empty_waits;
    return os.wait(fds, count, timeout_ms);
  }
};

TEST(Poller, NothingToWaitForSleepsOneMillisecondThroughTheDatagramIo) {
  CountingIo io;
  velmar::DatagramIo* previous = velmar::set_datagram_io(&io);
  velmar::cmn_socket_poller_t poller;
  // With no socket registered, poll answers 0 after a 1 ms wait and does not use up the 50 ms it
  // was given.
  EXPECT_EQ(poller.poll(50, nullptr), 0);
  EXPECT_EQ(io.empty_waits, 1);
  // io is a local object, so the global pointer must be put back before it goes out of scope.
  velmar::set_datagram_io(previous);
}

}  // namespace
