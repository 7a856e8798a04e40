// The socket functions and the TCP connection against loopback listeners the tests start:
// address parsing, resolution, connect (done, refused, timed out), send and receive with their
// codes, and the connection object's slots.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "marl/net/MarlConnection.h"
#include "marl/net/MarlNet.h"
#include "support/DebugCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock never goes back, so a change of the system time can't spoil the measured waits.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listening socket on an ephemeral loopback port.
class Listener {
 public:
  // The constructor can't return an error, so a failure at any step is kept in ok_, which tests
  // check before they use the port. IPv6 may be absent on a machine; ok() is then false and the
  // caller can leave that part out.
  explicit Listener(int family = AF_INET, int backlog = 16) : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&addr);
      in4->sin_family = AF_INET;
      in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    }
    // The chain stops at the first failing call. The address was bound with port 0, so getsockname
    // must come last: it overwrites addr with the port the kernel chose.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
          ::listen(fd_, backlog) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  }
  ~Listener() {
    // Accepted descriptors belong to this object. Tests use the numbers they get from Accept but
    // must not close them directly, or the destructor would close a number that may since have
    // been given to something else.
    for (int fd : accepted_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string Url(const char* prefix = "") const {
    return std::string(prefix) + (family_ == AF_INET ? "127.0.0.1:" : "[::1]:") +
           std::to_string(port_);
  }
  // Accepts one connection within the wait; -1 when none came.
  int Accept(int waitMs = 5000) {
    // Polling first keeps a test from hanging in accept when the client never connects.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return -1;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) accepted_.push_back(fd);
    return fd;
  }
  // Closes an accepted connection now.
  void CloseAccepted(int fd) {
    // The entry is removed together with the close, so the destructor doesn't close the same
    // number a second time. A descriptor that isn't in the list is left alone.
    for (auto it = accepted_.begin(); it != accepted_.end(); ++it) {
      if (*it == fd) {
        ::close(fd);
        accepted_.erase(it);
        return;
      }
    }
  }

 private:
  int family_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> accepted_;
};

// A port on which nothing listens: bound, then released.
int FreePort() {
  // The port is copied before l goes out of scope; its destructor closes the listener, and a
  // connect to that port is then refused.
  Listener l;
  const int port = l.port();
  return port;
}

// Reads from a descriptor until count bytes came or the deadline passed.
std::string ReadSome(int fd, size_t count, int waitMs = 5000) {
  std::string got;
  const auto start = Clock::now();
  // The result can be longer than count, since one recv takes up to 4096 bytes, and shorter after
  // a close, an error or the deadline. Callers therefore compare the whole string or its size.
  while (got.size() < count && MsSince(start) < waitMs) {
    pollfd p{fd, POLLIN, 0};
    // Slices of 100 ms let the loop look at the deadline again even when the peer sends nothing.
    if (::poll(&p, 1, 100) != 1) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

// True when the peer of fd closed (EOF) within the wait.
bool SeesEof(int fd, int waitMs = 5000) {
  const auto start = Clock::now();
  // Data that arrives before the close is read and dropped. A receive error, such as a reset,
  // counts as false, so true stands for an orderly close only.
  while (MsSince(start) < waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
  return false;
}

// --- parsing ---

TEST(NetParse, Scheme) {
  EXPECT_EQ(marlapi_net_check_scheme("tcp://10.0.0.1:8000"), 0);
  EXPECT_EQ(marlapi_net_check_scheme("10.0.0.1:8000"), 0);
  EXPECT_EQ(marlapi_net_check_scheme("udp://10.0.0.1:8000"), -1);
  EXPECT_EQ(marlapi_net_check_scheme("TCP://10.0.0.1:8000"), -1);
  EXPECT_EQ(marlapi_net_check_scheme("tcps://10.0.0.1:8000"), -1);
  EXPECT_EQ(marlapi_net_check_scheme("://10.0.0.1"), -1);
  EXPECT_EQ(marlapi_net_check_scheme(nullptr), -1);
  EXPECT_EQ(marlapi_net_is_ipv4_form("10.0.0.1:80"), 1);
  EXPECT_EQ(marlapi_net_is_ipv4_form("host"), 1);
  EXPECT_EQ(marlapi_net_is_ipv4_form("::1"), 0);
  EXPECT_EQ(marlapi_net_is_ipv4_form("[::1]:80"), 0);
}

TEST(NetParse, HostAndPort) {
  struct Row {
    std::string addr;
    int size;
    int expected;
    std::string host;
    int port;  // 77 = left unchanged
  };
  // The buffer size includes the closing NUL: 127 characters fill a buffer of 128, and 128
  // characters no longer fit. The rows with size 4 show the same edge, where "abc" fits and
  // "abcdef" doesn't.
  const std::string h127(127, 'h'), h128(128, 'h');
  const std::vector<Row> rows = {
      {"10.0.0.1:8000", 128, 0, "10.0.0.1", 8000},
      {"example.com:443", 128, 0, "example.com", 443},
      {"host", 128, 0, "host", 77},
      {"host:", 128, 0, "host", 0},
      {"host:70000", 128, 0, "host", 70000 & 0xFFFF},  // read into 16 bits
      {"[::1]:8000", 128, 0, "::1", 8000},
      {"[fe80::1:2]:1", 128, 0, "fe80::1:2", 1},
      {"::1", 128, 0, "::1", 77},
      {"[::1]8000", 128, -1, "", 77},
      {"[::1]", 128, -1, "", 77},
      {"[::1:8000", 128, -1, "", 77},
      {h127, 128, 0, h127, 77},
      {h128, 128, -1, "", 77},
      {h128 + ":80", 128, -1, "", 77},
      {"abcdef:1", 4, -1, "", 77},
      {"abc:1", 4, 0, "abc", 1},
      {"host", 0, -1, "", 77},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.addr);
    // The buffer has just the size that is passed on. Size 0 still gets one byte, so data() points
    // to real memory and the row tests the size, not a null pointer.
    std::vector<char> host(size_t(r.size > 0 ? r.size : 1), 'X');
    // 77 shows whether the port was written at all: "host" leaves it, "host:" sets it to 0, and
    // 70000 ends up as 70000 - 65536 = 4464. Refused addresses must leave it alone too.
    uint16_t port = 77;
    EXPECT_EQ(marlapi_parse_host(r.addr.c_str(), host.data(), r.size, &port), r.expected);
    if (r.expected == 0) {
      EXPECT_EQ(std::string(host.data()), r.host);
    }
    EXPECT_EQ(port, r.port);
  }
  char host[128];
  uint16_t port = 0;
  EXPECT_EQ(marlapi_parse_host(nullptr, host, 128, &port), -1);
  EXPECT_EQ(marlapi_parse_host("a:1", nullptr, 128, &port), -1);
  EXPECT_EQ(marlapi_parse_host("a:1", host, 128, nullptr), -1);
}

TEST(NetParse, Resolution) {
  struct Row {
    const char* addr;
    int family;
    const char* ip;
    int port;
  };
  const Row rows[] = {
      {"10.0.0.1:8000", AF_INET, "10.0.0.1", 8000},
      {"[::1]:8000", AF_INET6, "::1", 8000},
      {"::1", AF_INET6, "::1", 0},
      {"127.0.0.1", AF_INET, "127.0.0.1", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.addr);
    sockaddr_storage storage{};
    char realIp[kMarlRealIpSize];
    // Filled with 'X' so that the check of the last byte proves the function cleared the whole
    // buffer and didn't just end the text with a NUL.
    std::memset(realIp, 'X', sizeof(realIp));
    // No real duration is negative, so a result of 0 or more proves that the time was written.
    int resolveMs = -7;
    ASSERT_EQ(marlapi_net_str2inet(r.addr, &storage, realIp, sizeof(realIp), &resolveMs), 0);
    EXPECT_GE(resolveMs, 0);
    EXPECT_EQ(storage.ss_family, r.family);
    EXPECT_STREQ(realIp, r.ip);
    EXPECT_EQ(realIp[sizeof(realIp) - 1], 0);  // zero-filled first
    const uint16_t port = r.family == AF_INET
                              ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                              : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port;
    EXPECT_EQ(ntohs(port), r.port);
  }
  sockaddr_storage storage{};
  int resolveMs = -7;
  // No real-IP buffer is fine.
  EXPECT_EQ(marlapi_net_str2inet("127.0.0.1:1", &storage, nullptr, 0, nullptr), 0);
  // An empty host resolves to nothing; the time is still reported.
  EXPECT_EQ(marlapi_net_str2inet(":80", &storage, nullptr, 0, &resolveMs), -1);
  EXPECT_GE(resolveMs, 0);
  // The capture starts just before the bad address, so the count of 1 belongs to this one call.
  test_support::DebugCapture capture;
  EXPECT_EQ(marlapi_net_str2inet("[::1]8000", &storage, nullptr, 0, nullptr), -1);
  EXPECT_EQ(capture.Count("marlapi_parse_host error: addr:[::1]8000"), 1u);
  EXPECT_EQ(marlapi_net_str2inet(nullptr, &storage, nullptr, 0, nullptr), -1);
  EXPECT_EQ(marlapi_net_socket(nullptr), -1);
}

// --- connects ---

TEST(NetConnect, ConnectsEveryUrlForm) {
  Listener v4;
  ASSERT_TRUE(v4.ok());
  // Each URL is paired with the listener it must reach; the pointer also decides which real IP is
  // expected.
  std::vector<std::pair<std::string, Listener*>> urls = {
      {v4.Url("tcp://"), &v4},
      {v4.Url(), &v4},
  };
  Listener v6(AF_INET6);
  // On a machine without IPv6 loopback the list keeps just the two IPv4 forms.
  if (v6.ok()) urls.push_back({v6.Url("tcp://"), &v6});
  for (const auto& u : urls) {
    SCOPED_TRACE(u.first);
    char realIp[kMarlRealIpSize];
    int resolveMs = -1;
    const int sock = marlapi_net_connect(u.first.c_str(), 3000, realIp, sizeof(realIp), &resolveMs);
    ASSERT_GE(sock, 0);
    EXPECT_GE(resolveMs, 0);
    EXPECT_STREQ(realIp, u.second == &v4 ? "127.0.0.1" : "::1");
    EXPECT_GE(u.second->Accept(), 0);
    // With a wait of 0 this is a pure state query; after a finished connect it has to answer 0 at
    // once.
    EXPECT_EQ(marlapi_net_check_connect(sock, 0), 0);
    EXPECT_EQ(marlapi_net_close(sock), 0);
  }
  char realIp[kMarlRealIpSize];
  // The listener is up and the address is good in this call and in the one with the negative
  // timeout, so the -1 can only come from the scheme or the timeout.
  EXPECT_EQ(marlapi_net_connect(v4.Url("udp://").c_str(), 1000, realIp, sizeof(realIp), nullptr),
            -1);
  EXPECT_EQ(marlapi_net_connect(nullptr, 1000, realIp, sizeof(realIp), nullptr), -1);
  EXPECT_EQ(marlapi_net_connect(v4.Url().c_str(), -1, realIp, sizeof(realIp), nullptr), -1);
}

TEST(NetConnect, NonblockingConnectCompletes) {
  Listener l;
  ASSERT_TRUE(l.ok());
  const int sock = marlapi_net_connect_nonblock(l.Url().c_str(), nullptr, 0, nullptr);
  ASSERT_GE(sock, 0);
  int state = 1;
  // The state stays 1 while the handshake runs; 50 waits of 100 ms give it about 5 seconds.
  for (int i = 0; i < 50 && state == 1; ++i) state = marlapi_net_check_connect(sock, 100);
  EXPECT_EQ(state, 0);
  EXPECT_GE(l.Accept(), 0);
  // Connecting a connected socket again reports "connected".
  sockaddr_storage storage{};
  // The non-blocking connect gives back just the socket, so the address has to be resolved again
  // for the second connect.
  ASSERT_EQ(marlapi_net_str2inet(l.Url().c_str(), &storage, nullptr, 0, nullptr), 0);
  EXPECT_EQ(marlapi_net_connect_socket(sock, &storage), 0);
  marlapi_net_close(sock);
}

TEST(NetConnect, RefusedConnectFails) {
  // One port serves both halves: the blocking connect must turn the refusal into -1 itself, the
  // non-blocking one may leave it to the later check.
  const std::string url = "127.0.0.1:" + std::to_string(FreePort());
  char realIp[kMarlRealIpSize];
  EXPECT_EQ(marlapi_net_connect(url.c_str(), 2000, realIp, sizeof(realIp), nullptr), -1);

  const int sock = marlapi_net_connect_nonblock(url.c_str(), nullptr, 0, nullptr);
  if (sock >= 0) {  // else refused at once, which is as good
    int state = 1;
    for (int i = 0; i < 50 && state == 1; ++i) state = marlapi_net_check_connect(sock, 100);
    EXPECT_EQ(state, -1);
    marlapi_net_close(sock);
  }
}

TEST(NetConnect, ConnectTimesOutOnAFullBacklog) {
  // A listener that never accepts and has a backlog of 0 drops the SYNs once its queue holds a
  // connection, so later connects stay pending.
  Listener l(AF_INET, 0);
  ASSERT_TRUE(l.ok());
  sockaddr_storage storage{};
  ASSERT_EQ(marlapi_net_str2inet(l.Url().c_str(), &storage, nullptr, 0, nullptr), 0);
  std::vector<int> fillers;
  int pending = -1;
  // How many connections the kernel queues for a backlog of 0 isn't fixed here, so sockets are
  // added one by one until one stays pending, 16 at most.
  for (int i = 0; i < 16 && pending < 0; ++i) {
    const int sock = marlapi_net_socket(&storage);
    ASSERT_GE(sock, 0);
    // Stored before the connect, so the list also holds the pending socket, and the loop at the
    // end closes that one too.
    fillers.push_back(sock);
    ASSERT_GE(marlapi_net_connect_timeout(sock, &storage, 0), 0);
    // A loopback handshake is done far sooner than 300 ms; an answer of 1 after that wait means
    // the queue is full.
    if (marlapi_net_check_connect(sock, 300) == 1) pending = sock;
  }
  ASSERT_GE(pending, 0) << "could not fill the listener's queue";
  // Still connecting: a wait of 0 answers 1 at once; a negative wait -1 without waiting.
  EXPECT_EQ(marlapi_net_check_connect(pending, 0), 1);
  // Timed because the code alone would not show whether the negative wait was spent or refused.
  const auto start = Clock::now();
  EXPECT_EQ(marlapi_net_check_connect(pending, -5), -1);
  EXPECT_LT(MsSince(start), 200);

  char realIp[kMarlRealIpSize];
  const auto connectStart = Clock::now();
  EXPECT_EQ(marlapi_net_connect(l.Url().c_str(), 300, realIp, sizeof(realIp), nullptr), -1);
  // The limit is 50 ms below the 300 ms asked for, to allow for coarse timers.
  EXPECT_GE(MsSince(connectStart), 250);  // the wait was spent, not cut short
  for (int fd : fillers) marlapi_net_close(fd);
}

// --- send and receive ---

class NetPair : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so the tests can rely on both
  // descriptors. The connect returns before Accept is called because the kernel finishes the
  // handshake from the listen queue.
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    client_ = marlapi_net_connect(listener_.Url().c_str(), 3000, nullptr, 0, nullptr);
    ASSERT_GE(client_, 0);
    server_ = listener_.Accept();
    ASSERT_GE(server_, 0);
  }
  void TearDown() override {
    // Only the client end is closed here; server_ belongs to listener_, whose destructor closes
    // it. A test that closes client_ itself must set it to -1.
    if (client_ >= 0) marlapi_net_close(client_);
  }
  Listener listener_;
  int client_ = -1;
  int server_ = -1;
};

TEST_F(NetPair, SendAndReceive) {
  EXPECT_EQ(marlapi_net_send(client_, "hello", 5, 0), 5);
  EXPECT_EQ(ReadSome(server_, 5), "hello");
  EXPECT_EQ(marlapi_net_send(client_, "again", 5, 100), 5);
  EXPECT_EQ(ReadSome(server_, 5), "again");

  ASSERT_EQ(::send(server_, "world!", 6, 0), 6);
  char buffer[64];
  EXPECT_EQ(marlapi_net_recv(client_, buffer, sizeof(buffer), 2000), 6);
  EXPECT_EQ(std::string(buffer, 6), "world!");
  // At most size bytes per call.
  ASSERT_EQ(::send(server_, "abcdef", 6, 0), 6);
  ASSERT_EQ(marlapi_net_recv(client_, buffer, 4, 2000), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // The two bytes left over from "abcdef" come with the next call. Fewer bytes than asked for is a
  // normal result, not an error.
  EXPECT_EQ(marlapi_net_recv(client_, buffer, 4, 2000), 2);

  // Bad arguments give -1, which callers can tell from -3 for a quiet socket and -4 for a closed
  // one.
  EXPECT_EQ(marlapi_net_recv(client_, nullptr, 4, 0), -1);
  EXPECT_EQ(marlapi_net_recv(client_, buffer, 0, 0), -1);
  EXPECT_EQ(marlapi_net_send(client_, nullptr, 4, 0), -1);
}

TEST_F(NetPair, QuietSocketAnswersNothingYetAfterTheWait) {
  char buffer[16];
  // A wait of 0 makes this a poll: the same -3, but without any delay.
  EXPECT_EQ(marlapi_net_recv(client_, buffer, sizeof(buffer), 0), -3);
  const auto start = Clock::now();
  EXPECT_EQ(marlapi_net_recv(client_, buffer, sizeof(buffer), 100), -3);
  EXPECT_GE(MsSince(start), 90);
}

TEST_F(NetPair, PeerCloseIsReportedAndSendsFailWithoutSignal) {
  listener_.CloseAccepted(server_);
  char buffer[16];
  int result = 0;
  // -3 only means that the close hasn't reached this end yet, so the receive is repeated.
  for (int i = 0; i < 50 && (result == 0 || result == -3); ++i) {
    result = marlapi_net_recv(client_, buffer, sizeof(buffer), 100);
  }
  EXPECT_EQ(result, -4);
  // Writing to a closed peer ends in an error code; SIGPIPE would end this test program.
  int sent = 1;
  // The first sends can still succeed, since the kernel takes the byte before the peer answers
  // with a reset. Only a send after that reset fails, so the loop runs until the code turns
  // negative.
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = marlapi_net_send(client_, "x", 1, 10);
  EXPECT_EQ(sent, -2);
}

TEST_F(NetPair, FullSendBufferTakesNothingThenRecovers) {
  // Small buffers on both ends let the connection fill after little data.
  ASSERT_EQ(marlapi_net_set_sendbuff(client_, 4096), 0);
  ASSERT_EQ(marlapi_net_set_recvbuff(server_, 4096), 0);
  const std::string chunk(65536, 'z');
  int result = 1;
  size_t total = 0;
  for (int i = 0; i < 10000 && result > 0; ++i) {
    result = marlapi_net_send(client_, chunk.data(), int(chunk.size()), 0);
    // A send may take just part of the chunk. Only the reported count is added up, and the next
    // round starts with a fresh chunk, which is fine because the bytes are all alike.
    if (result > 0) total += size_t(result);
  }
  EXPECT_EQ(result, 0);
  EXPECT_GT(total, 0u);
  // With a wait, a send that stays blocked answers 0 once the wait runs out.
  EXPECT_EQ(marlapi_net_send(client_, chunk.data(), int(chunk.size()), 50), 0);
  // Every byte the function reported is on the wire: the peer reads exactly that many.
  const std::string got = ReadSome(server_, total, 10000);
  // ReadSome may return more than it was asked for, so this equality can also reveal bytes that
  // were sent but not reported.
  EXPECT_EQ(got.size(), total);
  // The peer has drained its side, but the news of the free space takes a moment to arrive, hence
  // the wait of up to a second.
  EXPECT_GT(marlapi_net_send(client_, "y", 1, 1000), 0);
}

TEST_F(NetPair, OptionsAndClose) {
  EXPECT_EQ(marlapi_net_set_nodelay(client_), 0);
  EXPECT_EQ(marlapi_net_set_sendbuff(client_, 65536), 0);
  EXPECT_EQ(marlapi_net_set_recvbuff(client_, 65536), 0);
  EXPECT_EQ(marlapi_net_set_nonblock(client_, 0), 0);
  EXPECT_EQ(marlapi_net_set_nonblock(client_, 1), 0);
  EXPECT_EQ(marlapi_net_close(client_), 0);
  // The end of file at the other end proves that the descriptor was really closed and not just
  // reported so.
  EXPECT_TRUE(SeesEof(server_));
  // Keeps TearDown from closing the number again.
  client_ = -1;
  EXPECT_EQ(marlapi_net_close(-1), -1);
  EXPECT_EQ(marlapi_net_set_nodelay(-1), -1);
  EXPECT_EQ(vorna_marlapi_net_startup(2, 2), 0);
  EXPECT_EQ(vorna_marlapi_net_cleanup(), 0);
}

// --- the TCP connection object ---

TEST(TcpConnection, RefusedConnectKeepsNoSocket) {
  marlapi_tcp_connection connection;
  // Before a connect the object has no socket and an empty real IP, never a null pointer, so
  // callers can print the address at any time.
  EXPECT_EQ(connection.marlapi_net_get_socket(), -1);
  EXPECT_STREQ(connection.get_real_ip(), "");
  const std::string url = "127.0.0.1:" + std::to_string(FreePort());
  EXPECT_EQ(connection.marlapi_net_connect(url.c_str(), 2000, nullptr), -1);
  // A failed connect must put the slot back to -1; a stale number would later be used or closed as
  // if it were this object's.
  EXPECT_EQ(connection.marlapi_net_get_socket(), -1);
}

TEST(TcpConnection, SlotsWorkThroughTheInterface) {
  Listener l;
  ASSERT_TRUE(l.ok());
  // Held through the interface pointer so that each call, and the delete at the end, goes through
  // the virtual table to the TCP class.
  marlapi_connection_interface* connection = new marlapi_tcp_connection();
  int resolveMs = -1;
  ASSERT_EQ(connection->marlapi_net_connect(l.Url("tcp://").c_str(), 3000, &resolveMs), 0);
  EXPECT_GE(resolveMs, 0);
  EXPECT_GE(connection->marlapi_net_get_socket(), 0);
  EXPECT_STREQ(connection->get_real_ip(), "127.0.0.1");
  const int server = l.Accept();
  ASSERT_GE(server, 0);
  EXPECT_EQ(connection->marlapi_check_connect(0), 0);
  EXPECT_EQ(connection->marlapi_net_set_nodelay(), 0);
  EXPECT_EQ(connection->marlapi_net_set_sendbuff(32768), 0);
  EXPECT_EQ(connection->marlapi_net_set_recvbuff(32768), 0);
  EXPECT_EQ(connection->marlapi_net_send("ping", 4, 0), 4);
  EXPECT_EQ(ReadSome(server, 4), "ping");
  ASSERT_EQ(::send(server, "pong", 4, 0), 4);
  char buffer[8];
  EXPECT_EQ(connection->marlapi_net_recv(buffer, sizeof(buffer), 2000), 4);

  {
    // The datagram calls exist in the interface, so the TCP class has to answer them: it returns
    // false, and send and receive each write one message. The block ends the capture before the
    // object is destroyed.
    test_support::DebugCapture capture;
    VBase::VString datagram;
    EXPECT_FALSE(connection->send_udp("x", 1));
    EXPECT_FALSE(connection->recv_udp(datagram));
    EXPECT_FALSE(connection->has_udp_data());
    EXPECT_EQ(capture.Count("Tcp does not support send udp"), 1u);
    EXPECT_EQ(capture.Count("Tcp does not support recv udp"), 1u);
  }

  // Destroying the connection closes its socket.
  delete connection;
  EXPECT_TRUE(SeesEof(server));
}

TEST(TcpConnection, NonblockingConnectAndReconnectCloseTheOldSocket) {
  Listener l;
  ASSERT_TRUE(l.ok());
  marlapi_tcp_connection connection;
  ASSERT_EQ(connection.marlapi_net_connect_nonblock(l.Url().c_str(), nullptr), 0);
  int state = 1;
  for (int i = 0; i < 50 && state == 1; ++i) state = connection.marlapi_check_connect(100);
  EXPECT_EQ(state, 0);
  const int first = l.Accept();
  ASSERT_GE(first, 0);
  // A second connect on the same object must not leak the first socket.
  ASSERT_EQ(connection.marlapi_net_connect(l.Url().c_str(), 3000, nullptr), 0);
  // The first server-side connection sees an end of file only if the object closed its old socket
  // when it connected again.
  EXPECT_TRUE(SeesEof(first));
  EXPECT_GE(l.Accept(), 0);
}

}  // namespace
