// The socket abstraction: URL kinds and splits, the socket's own name resolution, and the TCP
// socket against loopback listeners that each test starts (connect, refused, time-out, send and
// receive, would-block, peer close); the user-space socket's registration slot.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeResolver.h"
#include "connector/socket/IVornaSocket.h"
#include "connector/socket/VSocketLWIP.h"
#include "connector/socket/VSocketTCP.h"

namespace {

using connector_test::FakeResolver;
using Vorna::VSocket::IVornaSocket;
using Vorna::VSocket::VSocketTCP;

// Upper bound for the waits on the kernel. The loops leave as soon as the awaited event arrives,
// so the full ten seconds pass only when something fails.
constexpr auto kDeadline = std::chrono::seconds(10);

// A loopback listener on an ephemeral port.
class Listener {
 public:
  // Any failed step leaves m_fd at -1, which Ok reports. Port 0 lets the kernel choose a free
  // port, so the real number is known only after getsockname has overwritten the address.
  explicit Listener(int family = AF_INET, int backlog = 16) : m_family(family) {
    m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_storage address;
    socklen_t length = Loopback(family, 0, address);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_fd, backlog) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~Listener() {
    // Accepted descriptors belong to the listener. Tests use the value Accept returns but must not
    // close it, or it would be closed twice.
    for (int fd : m_accepted) close(fd);
    if (m_fd >= 0) close(m_fd);
  }

  bool Ok() const { return m_fd >= 0; }
  int Port() const { return m_port; }
  std::string Url() const {
    // An IPv6 address needs brackets in the URL, so that its own colons are not mixed up with the
    // one before the port.
    return m_family == AF_INET ? "tcp://127.0.0.1:" + std::to_string(m_port)
                               : "tcp://[::1]:" + std::to_string(m_port);
  }

  // The next connection, or -1 when none arrives within the deadline.
  int Accept() {
    pollfd entry = {m_fd, POLLIN, 0};
    // A time-out (0) and a poll error (-1) both count as no connection. Without this wait, accept4
    // on the blocking listener could hang the test.
    if (poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) != 1) {
      return -1;
    }
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) m_accepted.push_back(fd);
    return fd;
  }

  // Fills the storage with the loopback address and returns the length of the concrete type, which
  // bind expects instead of the size of the storage. Any family other than AF_INET is treated as
  // IPv6. A port of 0 leaves the choice to the kernel when the address is bound.
  static socklen_t Loopback(int family, int port, sockaddr_storage& address) {
    std::memset(&address, 0, sizeof(address));
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return sizeof(*v4);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    return sizeof(*v6);
  }

 private:
  int m_family;
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_accepted;
};

// Polls CheckConnect (wait 0) until it leaves -1 or the deadline passes.
int CheckUntilDecided(IVornaSocket& socket) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  int result = -1;
  // The check runs before the clock is read, so at least one result is always taken. A return of
  // -1 means the connect was still pending at the deadline; any other value is final.
  while ((result = socket.CheckConnect(0)) == -1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

// Connects and waits for completion; 0 when connected.
int ConnectAndWait(VSocketTCP& socket, const std::string& url) {
  const int started = socket.Connect(url.c_str(), 0);
  // -21 means the connect is under way. Every other start result, 0 included, is already the
  // outcome and is passed on without polling.
  if (started != -21) return started;
  return CheckUntilDecided(socket);
}

// Reads exactly n bytes from a kernel socket within the deadline.
std::string ReadExactly(int fd, size_t n) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd entry = {fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again even when no data
    // comes.
    if (poll(&entry, 1, 100) != 1) continue;
    char buffer[4096];
    // Capped at what is still missing, so bytes beyond n stay in the kernel for a later read.
    const ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

// A port on which nothing listens: bound and released again.
int ClosedPort() {
  // The socket is bound but never put into listening state. After the close a connect to the port
  // is refused, provided nothing else takes the port in between.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage address;
  socklen_t length = Listener::Loopback(AF_INET, 0, address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  close(fd);
  return port;
}

bool HasIPv6Loopback() {
  // Binding a real listener to ::1 is the test for support, so a machine without an IPv6 loopback
  // skips the IPv6 case instead of failing it.
  Listener probe(AF_INET6);
  return probe.Ok();
}

// ---- static functions ----

TEST(SocketUrlTest, UrlKinds) {
  // The prefix is matched exactly: upper case and a single slash give 0, just like an unknown
  // scheme. Empty and null URLs are valid input and give 0 too.
  const struct {
    const char* url;
    int kind;
  } cases[] = {{"tcp://h:1", 1}, {"lwip://h:1", 2}, {"udp://h:1", 0}, {"TCP://h:1", 0},
               {"tcp:/h:1", 0},  {"", 0},           {nullptr, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind, IVornaSocket::GetUrlKind(c.url)) << (c.url ? c.url : "null");
  }
}

TEST(SocketUrlTest, SplitUrl) {
  char scheme[10];
  char host[128];
  int port = 0;
  ASSERT_TRUE(IVornaSocket::SplitUrl("tcp://example:80", scheme, 10, host, 128, port));
  EXPECT_STREQ("tcp", scheme);
  EXPECT_STREQ("example", host);
  EXPECT_EQ(80, port);
  // The brackets are stripped from the host, and the port is read after the closing one, so the
  // colons inside ::1 do not end the host early.
  ASSERT_TRUE(IVornaSocket::SplitUrl("tcp://[::1]:8080", scheme, 10, host, 128, port));
  EXPECT_STREQ("::1", host);
  EXPECT_EQ(8080, port);
  // Three refusals: no port at all, no colon between the bracket and the port, and a scheme buffer
  // of 3 where "tcp" with its terminator needs 4.
  EXPECT_FALSE(IVornaSocket::SplitUrl("tcp://example", scheme, 10, host, 128, port));
  EXPECT_FALSE(IVornaSocket::SplitUrl("tcp://[::1]8080", scheme, 10, host, 128, port));
  EXPECT_FALSE(IVornaSocket::SplitUrl("tcp://h:1", scheme, 3, host, 128, port));
}

TEST(SocketUrlTest, AddressTexts) {
  // Null and any family other than IPv4 or IPv6 share one fallback text, so callers get a
  // printable address for them as well.
  EXPECT_STREQ("0.0.0.0", IVornaSocket::GetIPBySockaddr(nullptr).c_str());
  sockaddr_un unixAddress;
  std::memset(&unixAddress, 0, sizeof(unixAddress));
  unixAddress.sun_family = AF_UNIX;
  EXPECT_STREQ("0.0.0.0",
               IVornaSocket::GetIPBySockaddr(reinterpret_cast<sockaddr*>(&unixAddress)).c_str());
  sockaddr_storage address;
  Listener::Loopback(AF_INET, 1, address);
  EXPECT_STREQ("127.0.0.1",
               IVornaSocket::GetIPBySockaddr(reinterpret_cast<sockaddr*>(&address)).c_str());
  Listener::Loopback(AF_INET6, 1, address);
  EXPECT_STREQ("::1", IVornaSocket::GetIPBySockaddr(reinterpret_cast<sockaddr*>(&address)).c_str());
}

TEST(SocketLocalDNSTest, TakesTheFirstAnswerWithThePort) {
  FakeResolver fake;
  // The two hosts hold the same families in opposite order. Both checks can pass only if the
  // resolver's order decides, not a preference for IPv4 or IPv6.
  fake.Set("first-v6.test", {{AF_INET6, "2001:db8::5"}, {AF_INET, "10.0.0.5"}});
  fake.Set("first-v4.test", {{AF_INET, "10.0.0.6"}, {AF_INET6, "2001:db8::6"}});
  fake.Set("odd.test", {{AF_UNIX, ""}, {AF_INET, "10.0.0.7"}});
  fake.Fail("down.test", EAI_NONAME);

  sockaddr_storage out;
  ASSERT_TRUE(IVornaSocket::LocalDNS("first-v6.test", 443, out));
  ASSERT_EQ(AF_INET6, out.ss_family);
  EXPECT_EQ(443, ntohs(reinterpret_cast<sockaddr_in6*>(&out)->sin6_port));
  EXPECT_STREQ("2001:db8::5",
               IVornaSocket::GetIPBySockaddr(reinterpret_cast<sockaddr*>(&out)).c_str());

  ASSERT_TRUE(IVornaSocket::LocalDNS("first-v4.test", 80, out));
  ASSERT_EQ(AF_INET, out.ss_family);
  EXPECT_EQ(80, ntohs(reinterpret_cast<sockaddr_in*>(&out)->sin_port));
  EXPECT_STREQ("10.0.0.6",
               IVornaSocket::GetIPBySockaddr(reinterpret_cast<sockaddr*>(&out)).c_str());

  // A first answer of another family copies nothing: the address stays zeroed.
  ASSERT_TRUE(IVornaSocket::LocalDNS("odd.test", 80, out));
  EXPECT_EQ(0, out.ss_family);

  EXPECT_FALSE(IVornaSocket::LocalDNS("down.test", 80, out));
  EXPECT_FALSE(IVornaSocket::LocalDNS(nullptr, 80, out));
  // The lists of all three successful lookups were handed back, including the one whose first
  // answer could not be used.
  EXPECT_EQ(0, fake.Outstanding());
}

// ---- TCP socket ----

TEST(SocketTCPTest, ConnectsToALoopbackListenerAndExchangesBytes) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  VSocketTCP socket;
  EXPECT_STREQ("", socket.GetRealIP());
  EXPECT_EQ(-1, socket.SetNodelay());  // no socket yet

  const int started = socket.Connect(listener.Url().c_str(), 0);
  // A connect to loopback may finish at once or still be under way. Both are correct, so the
  // outcome is settled by the check that follows.
  ASSERT_TRUE(started == 0 || started == -21) << started;
  EXPECT_EQ(0, CheckUntilDecided(socket));
  EXPECT_EQ(0, socket.CheckConnect(0));  // stays connected
  EXPECT_STREQ("127.0.0.1", socket.GetRealIP());
  EXPECT_EQ(0, socket.SetNodelay());
  EXPECT_EQ(0, socket.SetSendbuff(65536));
  EXPECT_EQ(0, socket.SetRecvbuff(65536));
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  EXPECT_EQ(5, socket.Send("hello", 5, 0));
  EXPECT_EQ("hello", ReadExactly(peer, 5));

  char buffer[64];
  // Nothing there: would-block at once, or the wait expires.
  EXPECT_EQ(-24, socket.Recv(buffer, sizeof(buffer), 0));
  EXPECT_EQ(-1, socket.Recv(buffer, sizeof(buffer), 20));

  ASSERT_EQ(6, send(peer, "world!", 6, 0));
  std::string got;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // TCP keeps no message boundaries, so the six bytes may come in several pieces and are gathered
  // until complete. A receive that times out adds nothing and is tried again.
  while (got.size() < 6 && std::chrono::steady_clock::now() < end) {
    const int n = socket.Recv(buffer, sizeof(buffer), 100);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ("world!", got);

  // A receive smaller than what is there takes only its size.
  ASSERT_EQ(4, send(peer, "abcd", 4, 0));
  int n = -1;
  const auto end2 = std::chrono::steady_clock::now() + kDeadline;
  // Only -1, an expired wait, is retried. Of the four bytes sent, "abc" is taken and "d" stays
  // queued in the socket.
  while ((n = socket.Recv(buffer, 3, 100)) == -1 && std::chrono::steady_clock::now() < end2) {
  }
  EXPECT_EQ(3, n);
  EXPECT_EQ("abc", std::string(buffer, 3));

  // The datagram calls are part of the common interface; on a TCP socket they report false even
  // while it is connected.
  EXPECT_FALSE(socket.SendUdp("x", 1));
  VBase::VString datagram;
  EXPECT_FALSE(socket.RecvUdp(datagram));
  EXPECT_FALSE(socket.HasUdpData());
}

TEST(SocketTCPTest, ConnectWithATimeOutWaitsForCompletion) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  VSocketTCP socket;
  // With a positive time-out Connect does the waiting itself, so the result is 0 and never the
  // in-progress -21, and no CheckConnect is needed.
  EXPECT_EQ(0, socket.Connect(listener.Url().c_str(), 5000));
  EXPECT_GE(listener.Accept(), 0);
}

TEST(SocketTCPTest, IPv6LoopbackConnects) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Listener listener(AF_INET6);
  VSocketTCP socket;
  EXPECT_EQ(0, ConnectAndWait(socket, listener.Url()));
  EXPECT_STREQ("::1", socket.GetRealIP());
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(3, socket.Send("six", 3, 1000));
  EXPECT_EQ("six", ReadExactly(peer, 3));
}

TEST(SocketTCPTest, RefusedConnectFailsAndStaysFailed) {
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ClosedPort());
  VSocketTCP socket;
  const int started = socket.Connect(url.c_str(), 0);
  // A refusal can show up after the connect has started or directly in the call. The late one is
  // reported by CheckConnect as -12, the direct one by Connect as -14 with no handle left.
  if (started == -21) {
    EXPECT_EQ(-12, CheckUntilDecided(socket));
    // The outcome is not lost once the kernel's error has been read.
    EXPECT_EQ(-12, socket.CheckConnect(0));
    EXPECT_EQ(-12, socket.CheckConnect(10));
  } else {
    EXPECT_EQ(-14, started);
    EXPECT_EQ(-1, socket.GetHandle());
  }
  // With a time-out the failure is the result and nothing stays open.
  const int waited = socket.Connect(url.c_str(), 2000);
  // The code again depends on when the refusal is noticed: -14 at the start of the connect, -12
  // during the wait.
  EXPECT_TRUE(waited == -14 || waited == -12) << waited;
  EXPECT_EQ(-1, socket.GetHandle());
  EXPECT_EQ(-12, socket.CheckConnect(0));
}

TEST(SocketTCPTest, ConnectTimesOutAgainstAListenerThatTakesNoMore) {
  // A listener that never accepts, with its queue filled by connections of its own: further
  // handshakes get no answer and stay pending.
  Listener listener(AF_INET, 0);
  ASSERT_TRUE(listener.Ok());
  // The fillers are kept until the test ends, because closing one could free its place in the
  // queue and let a later handshake complete.
  std::vector<std::unique_ptr<VSocketTCP>> fillers;
  bool pending = false;
  // How many connections a backlog of 0 admits is up to the kernel, so fillers are added until one
  // stays pending, with 16 as the limit.
  for (int i = 0; i < 16 && !pending; ++i) {
    auto filler = std::make_unique<VSocketTCP>();
    const int started = filler->Connect(listener.Url().c_str(), 0);
    ASSERT_TRUE(started == 0 || started == -21) << started;
    // The check runs only for a connect that is under way; still -1 after 300 ms means its
    // handshake got no answer.
    pending = started == -21 && filler->CheckConnect(300) == -1;
    fillers.push_back(std::move(filler));
  }
  if (!pending) GTEST_SKIP() << "this kernel completes every handshake";

  VSocketTCP socket;
  EXPECT_EQ(-21, socket.Connect(listener.Url().c_str(), 0));
  // An expired check does not give up the attempt: both calls return -1 and the handle stays open,
  // so the caller may go on polling.
  EXPECT_EQ(-1, socket.CheckConnect(0));
  EXPECT_EQ(-1, socket.CheckConnect(50));
  EXPECT_GE(socket.GetHandle(), 0);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, socket.Connect(listener.Url().c_str(), 200));
  // The bound lies 50 ms below the requested 200, which tolerates timer differences but still
  // proves that the call waited.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  // An expired connect leaves nothing open.
  EXPECT_EQ(-1, socket.GetHandle());
}

TEST(SocketTCPTest, SendWouldBlockOnceThePeerStopsReading) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  VSocketTCP socket;
  ASSERT_EQ(0, ConnectAndWait(socket, listener.Url()));
  ASSERT_GE(listener.Accept(), 0);
  // A small send buffer holds less unsent data, so the full state is reached sooner.
  socket.SetSendbuff(4096);
  const std::string chunk(65536, 'z');
  int result = 0;
  long long total = 0;
  // The peer never reads, so its receive buffer fills first and then the send buffer here. The
  // loop normally ends on the first negative result; the count only keeps it finite, at roughly
  // 6.5 GB.
  for (int i = 0; i < 100000; ++i) {
    result = socket.Send(chunk.data(), static_cast<int>(chunk.size()), 0);
    if (result < 0) break;
    total += result;
  }
  EXPECT_EQ(-24, result);
  // Bytes must have gone out before the would-block, which rules out a socket that refused to send
  // from the start.
  EXPECT_GT(total, 0);
  // With a wait the full buffer makes the wait expire instead.
  EXPECT_EQ(-1, socket.Send(chunk.data(), 1, 20));
}

TEST(SocketTCPTest, PeerCloseIsReportedOnReceiveAndSendRaisesNoSignal) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  VSocketTCP socket;
  ASSERT_EQ(0, ConnectAndWait(socket, listener.Url()));
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // Ends the connection without giving up the descriptor, which the listener still owns and closes
  // later.
  shutdown(peer, SHUT_RDWR);

  char buffer[16];
  int received = -1;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while ((received = socket.Recv(buffer, sizeof(buffer), 100)) == -1 &&
         std::chrono::steady_clock::now() < end) {
  }
  // An orderly close has a code of its own, so it cannot be mistaken for an expired wait (-1) or
  // for no data yet (-24).
  EXPECT_EQ(-25, received);

  // Sending into the closed connection ends in a send error, not in SIGPIPE.
  int sent = 0;
  const auto end2 = std::chrono::steady_clock::now() + kDeadline;
  // The first sends may still succeed, since the local kernel accepts the byte before it learns
  // that the peer takes no more. The pause gives that answer time to arrive.
  while ((sent = socket.Send("x", 1, 0)) > 0 && std::chrono::steady_clock::now() < end2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(-15, sent);
}

TEST(SocketTCPTest, ANewConnectClosesThePreviousConnection) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  VSocketTCP socket;
  ASSERT_EQ(0, ConnectAndWait(socket, listener.Url()));
  const int first = listener.Accept();
  ASSERT_GE(first, 0);
  // The same object connects again with no explicit close in between, so Connect itself has to
  // drop the old connection.
  ASSERT_EQ(0, ConnectAndWait(socket, listener.Url()));
  ASSERT_GE(listener.Accept(), 0);
  // The first connection sees its end.
  pollfd entry = {first, POLLIN, 0};
  ASSERT_EQ(1, poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())));
  char byte;
  // End of stream makes the descriptor readable, so poll returns 1, and recv then gives 0 instead
  // of a byte.
  EXPECT_EQ(0, recv(first, &byte, 1, 0));
}

TEST(SocketTCPTest, BadArgumentsAndUrls) {
  VSocketTCP socket;
  char buffer[4];
  // Invalid arguments share the code -23, which keeps misuse apart from network failures. A null
  // URL, a missing port and a missing scheme all count as such.
  EXPECT_EQ(-23, socket.Connect(nullptr, 0));
  EXPECT_EQ(-23, socket.Connect("tcp://127.0.0.1", 0));  // no port
  EXPECT_EQ(-23, socket.Connect("127.0.0.1:80", 0));     // no scheme
  EXPECT_EQ(-23, socket.CheckConnect(-1));
  EXPECT_EQ(-23, socket.Send(nullptr, 1, 0));
  // A length of zero is rejected, not treated as an empty send that succeeds; the same holds for a
  // receive of size 0.
  EXPECT_EQ(-23, socket.Send("x", 0, 0));
  EXPECT_EQ(-23, socket.Send("x", 1, -1));
  EXPECT_EQ(-23, socket.Recv(nullptr, 4, 0));
  EXPECT_EQ(-23, socket.Recv(buffer, 0, 0));
  EXPECT_EQ(-23, socket.Recv(buffer, 4, -1));
  // Without a connection nothing can be sent, waited for, or completed.
  EXPECT_EQ(-15, socket.Send("x", 1, 0));
  // The same missing connection gives different codes: -16 when the receive is tried at once, -13
  // when a wait was asked for.
  EXPECT_EQ(-16, socket.Recv(buffer, 4, 0));
  EXPECT_EQ(-13, socket.Recv(buffer, 4, 10));
  EXPECT_EQ(-12, socket.CheckConnect(0));
}

TEST(SocketTCPTest, UnresolvableHostsFailTheConnect) {
  FakeResolver fake;
  fake.Fail("down.test", EAI_NONAME);
  fake.Set("odd.test", {{AF_UNIX, ""}});
  VSocketTCP socket;
  // A failed lookup has its own code, -11, so it can be told from a refused connection.
  EXPECT_EQ(-11, socket.Connect("tcp://down.test:80", 0));
  EXPECT_EQ(-1, socket.GetHandle());
  // An address of no usable family gives no socket.
  const int odd = socket.Connect("tcp://odd.test:80", 0);
  EXPECT_LT(odd, 0);
  // The exact code is left open. What matters is that it is an error and not -21, which would set
  // a caller polling for a connection that cannot come.
  EXPECT_NE(-21, odd);
  EXPECT_EQ(-1, socket.GetHandle());
}

// ---- user-space socket slot ----

class FakeLwipSocket : public IVornaSocket {
 public:
  // Counts constructions, so the test can tell that one create call ran the factory exactly once.
  static int s_made;
  FakeLwipSocket() { ++s_made; }
  int SetNodelay() override { return 0; }
  int SetSendbuff(int) override { return 0; }
  int SetRecvbuff(int) override { return 0; }
  // The fixed results here and in GetRealIP let the test recognise that calls through the
  // interface reach this class.
  int Connect(const char*, int) override { return -21; }
  int CheckConnect(int) override { return 0; }
  int Send(const char*, int length, int) override { return length; }
  int Recv(char*, int, int) override { return -24; }
  bool SendUdp(const char*, int) override { return true; }
  bool RecvUdp(VBase::VString&) override { return false; }
  bool HasUdpData() override { return false; }
  const char* GetRealIP() override { return "10.9.8.7"; }
};
int FakeLwipSocket::s_made = 0;

// Each call makes a new object that the caller owns; the test holds it in a unique_ptr.
IVornaSocket* MakeFakeLwip() { return new FakeLwipSocket(); }
IVornaSocket* MakeNothing() { return nullptr; }

TEST(SocketLWIPSlotTest, EmptySlotMakesNoSocketUntilFilled) {
  using namespace Vorna::VSocket;
  // The slot outlives a single test, so it is emptied at the start whatever ran before, and left
  // empty at the end.
  RegisterVSocketLWIP(nullptr);
  EXPECT_EQ(nullptr, CreateVSocketLWIP());
  EXPECT_EQ(nullptr, CreateVSocket(kUrlKindLWIP));
  EXPECT_EQ(nullptr, CreateVSocket(kUrlKindUnknown));
  std::unique_ptr<IVornaSocket> tcp(CreateVSocket(kUrlKindTCP));
  // Checks the concrete type, since a pointer that is merely not null would not show which kind of
  // socket was made. A null pointer fails here as well.
  EXPECT_NE(nullptr, dynamic_cast<VSocketTCP*>(tcp.get()));

  RegisterVSocketLWIP(&MakeFakeLwip);
  // Reset just before the create call, so that the count of 1 below covers that call alone.
  FakeLwipSocket::s_made = 0;
  std::unique_ptr<IVornaSocket> lwip(CreateVSocket(kUrlKindLWIP));
  ASSERT_NE(nullptr, lwip);
  EXPECT_EQ(1, FakeLwipSocket::s_made);
  EXPECT_EQ(-21, lwip->Connect("lwip://10.9.8.7:1", 0));
  EXPECT_STREQ("10.9.8.7", lwip->GetRealIP());

  // A factory that makes nothing, then the slot emptied again.
  RegisterVSocketLWIP(&MakeNothing);
  // A null from the factory is passed on as it is, so callers have to test for null even when the
  // slot is filled.
  EXPECT_EQ(nullptr, CreateVSocketLWIP());
  RegisterVSocketLWIP(nullptr);
  EXPECT_EQ(nullptr, CreateVSocket(kUrlKindLWIP));
}

}  // namespace
