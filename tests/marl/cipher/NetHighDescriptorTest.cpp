// The socket functions on a descriptor above 1023: the connect check and the waits of send and
// receive must work there (a select-based wait would write past its descriptor set).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "marl/net/MarlNet.h"

namespace {

// Well past 1023, the last descriptor a usual fd_set of 1024 bits can hold.
constexpr int kHighDescriptor = 1500;

// Moves fd to the first free descriptor at or above kHighDescriptor; -1 when that fails.
int MoveHigh(int fd) {
  // F_DUPFD makes a second descriptor for the same socket, so a connect in progress and the
  // non-blocking mode carry over. The old one is closed even when this fails, so nothing leaks.
  const int high = ::fcntl(fd, F_DUPFD, kHighDescriptor);
  ::close(fd);
  return high;
}

TEST(NetEdgeHighDescriptor, ConnectCheckSendAndReceiveWaitAboveFd1023) {
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  if (limit.rlim_cur < kHighDescriptor + 16) {
    // The hard limit caps the raise: with a maximum of 4096 the soft limit becomes 1564, with 1024
    // it stays too low and the test is skipped.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHighDescriptor + 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < kHighDescriptor + 16) GTEST_SKIP() << "descriptor limit too low";

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(listener, 4));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  // bind was given port 0, so only getsockname knows the port the kernel picked.
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  const int low = marlapi_net_connect_nonblock(url.c_str(), nullptr, 0, nullptr);
  ASSERT_GE(low, 0);
  const int client = MoveHigh(low);
  ASSERT_GE(client, kHighDescriptor);
  int connected = 1;
  // 1 means still connecting; 100 waits of 50 ms bound this to about 5 seconds.
  for (int i = 0; i < 100 && connected == 1; ++i) connected = marlapi_net_check_connect(client, 50);
  ASSERT_EQ(0, connected);
  const int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  EXPECT_EQ(4, marlapi_net_send(client, "ping", 4, 200));
  char buffer[16] = {};
  ASSERT_EQ(4, ::recv(server, buffer, sizeof buffer, 0));
  EXPECT_EQ("ping", std::string(buffer, 4));

  EXPECT_EQ(-3, marlapi_net_recv(client, buffer, sizeof buffer, 50)) << "quiet: the wait ends";
  ASSERT_EQ(4, ::send(server, "pong", 4, 0));
  EXPECT_EQ(4, marlapi_net_recv(client, buffer, sizeof buffer, 2000));
  EXPECT_EQ("pong", std::string(buffer, 4));
  ::close(server);
  int rc = -3;
  // -3 only says that nothing has come yet, so the loop goes on until the close shows as another
  // code.
  for (int i = 0; i < 100 && rc == -3; ++i)
    rc = marlapi_net_recv(client, buffer, sizeof buffer, 50);
  EXPECT_EQ(-4, rc) << "the peer's close";
  marlapi_net_close(client);
  ::close(listener);
}

}  // namespace
