/*
 * Turns an address text into a connected stream socket and moves bytes over it with plain return
 * codes. Both URL connects share ResolveAndCreate, which checks the scheme, splits host and port,
 * looks the host up and opens a socket of the address family found. From there one path waits for
 * the outcome, while the other returns at once and leaves the waiting to
 * marlapi_net_check_connect. Nothing is kept between calls except errno, so the caller owns the
 * returned descriptor and must close it.
 */
#include "marl/net/MarlNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"

namespace {

constexpr socklen_t kIpv4AddressLength = sizeof(sockaddr_in);   // 16
constexpr socklen_t kIpv6AddressLength = sizeof(sockaddr_in6);  // 28

int CountColons(const char* text) {
  int colons = 0;
  for (const char* c = text; *c != '\0'; ++c) colons += *c == ':';
  return colons;
}

bool CopyHost(const char* begin, size_t length, char* host, int hostSize) {
  // The comparison is >= because the terminator needs a byte as well: with a 128-byte buffer the
  // longest host is 127 characters. The second limit holds even when the caller's buffer is
  // larger.
  if (length >= static_cast<size_t>(hostSize) || length >= static_cast<size_t>(kMarlHostSize)) {
    return false;
  }
  std::memcpy(host, begin, length);
  host[length] = '\0';
  return true;
}

// Waits up to waitMs for the events on one socket. 1 ready (revents set), 0 nothing within the
// wait (an interrupted wait counts as nothing), -1 failure.
int WaitFor(int sock, short events, int waitMs, short* revents) {
  pollfd fd{};
  fd.fd = sock;
  fd.events = events;
  const int ready = ::poll(&fd, 1, waitMs);
  // A signal looks like a time-out to the caller, so the wait can end early; the rest of waitMs is
  // not waited out. revents is written only when 1 is returned.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  *revents = fd.revents;
  return 1;
}

socklen_t AddressLength(const sockaddr_storage* storage) {
  return storage->ss_family == AF_INET ? kIpv4AddressLength : kIpv6AddressLength;
}

// Parses the URL's scheme and address, resolves it and creates the socket: the socket and the
// filled storage, or -1.
int ResolveAndCreate(const char* url, sockaddr_storage* storage, char* realIp, int realIpSize,
                     int* resolveMs) {
  if (url == nullptr || marlapi_net_check_scheme(url) != 0) return -1;
  const char* addr = url;
  if (const char* scheme = std::strstr(url, "://")) addr = scheme + 3;
  std::memset(storage, 0, sizeof(*storage));
  if (marlapi_net_str2inet(addr, storage, realIp, realIpSize, resolveMs) != 0) return -1;
  return marlapi_net_socket(storage);
}

}  // namespace

int marlapi_net_check_scheme(const char* url) {
  if (url == nullptr) return -1;
  const char* separator = std::strstr(url, "://");
  if (separator == nullptr) return 0;
  return (separator - url == 3 && std::strncmp(url, "tcp", 3) == 0) ? 0 : -1;
}

int marlapi_net_is_ipv4_form(const char* addr) {
  if (addr == nullptr) return 0;
  return CountColons(addr) <= 1 ? 1 : 0;
}

int marlapi_parse_host(const char* addr, char* host, int hostSize, uint16_t* port) {
  if (addr == nullptr || host == nullptr || port == nullptr || hostSize <= 0) return -1;
  // At most one colon means a host name or an IPv4 address, where the colon can only introduce the
  // port. A text without one leaves *port untouched, so the caller must set a default beforehand.
  if (CountColons(addr) <= 1) {
    const char* colon = std::strchr(addr, ':');
    if (colon == nullptr) return CopyHost(addr, std::strlen(addr), host, hostSize) ? 0 : -1;
    if (!CopyHost(addr, static_cast<size_t>(colon - addr), host, hostSize)) return -1;
    *port = static_cast<uint16_t>(std::atoi(colon + 1));
    return 0;
  }
  if (addr[0] == '[') {
    const char* close = std::strchr(addr, ']');
    if (close == nullptr) return -1;
    // Brackets are accepted only together with a port: "[::1]" alone gives -1.
    if (close[1] != ':') return -1;
    // For "[::1]:8080" the closing bracket is at index 4, so 4 - 0 - 1 = 3 characters are copied
    // from index 1, giving "::1", and the port text starts two past the bracket.
    if (!CopyHost(addr + 1, static_cast<size_t>(close - addr - 1), host, hostSize)) return -1;
    *port = static_cast<uint16_t>(std::atoi(close + 2));
    return 0;
  }
  // Without brackets the last group of an IPv6 literal cannot be told from a port, so the whole
  // text is taken as the host.
  return CopyHost(addr, std::strlen(addr), host, hostSize) ? 0 : -1;
}

int marlapi_net_str2inet(const char* addr, sockaddr_storage* storage, char* realIp, int realIpSize,
                         int* resolveMs) {
  if (addr == nullptr || storage == nullptr) return -1;
  char host[kMarlHostSize] = {};
  // Stays 0 when the address names no port, and 0 is then what goes into the storage.
  uint16_t port = 0;
  if (marlapi_parse_host(addr, host, sizeof(host), &port) != 0) {
    VLOG_ERROR("marlapi_parse_host error: addr:%s host:%s", addr, host);
    return -1;
  }

  addrinfo hints{};
  // Either family may come back, and the first result decides which one is used; later results are
  // not tried if its connect fails.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  const int64_t startMs = VBase::CTime::GetTimeTick() / 1000;
  const int lookup = ::getaddrinfo(host, nullptr, &hints, &results);
  if (resolveMs != nullptr) {
    *resolveMs = static_cast<int>(VBase::CTime::GetTimeTick() / 1000 - startMs);
  }
  if (lookup != 0 || results == nullptr || results->ai_addr == nullptr) {
    if (results != nullptr) ::freeaddrinfo(results);
    return -1;
  }

  const addrinfo* first = results;
  const bool ipv4 = first->ai_family == AF_INET;
  const socklen_t wanted = ipv4 ? kIpv4AddressLength : kIpv6AddressLength;
  // Guards the copy below, which reads a full sockaddr of the chosen family from the result.
  if (first->ai_addrlen < wanted) {
    ::freeaddrinfo(results);
    return -1;
  }
  std::memcpy(storage, first->ai_addr, wanted);
  const void* rawAddress = nullptr;
  if (ipv4) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(storage);
    // The lookup was given no service name, so its result carries no port; it has to be filled in
    // after the copy, which would overwrite it.
    in4->sin_port = htons(port);
    rawAddress = &in4->sin_addr;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_port = htons(port);
    rawAddress = &in6->sin6_addr;
  }
  if (realIp != nullptr && realIpSize > 0) {
    std::memset(realIp, 0, static_cast<size_t>(realIpSize));
    ::inet_ntop(ipv4 ? AF_INET : AF_INET6, rawAddress, realIp, static_cast<socklen_t>(realIpSize));
    if (ipv4) {
      VLOG_INFO("realIP(v4):%s, port:%d", realIp, port);
    } else {
      VLOG_INFO("realIP(v6):%s, port:%d", realIp, port);
    }
  }
  ::freeaddrinfo(results);
  return 0;
}

int marlapi_net_socket(const sockaddr_storage* storage) {
  if (storage == nullptr) return -1;
  // SOCK_CLOEXEC keeps the descriptor from leaking into a program started with exec. The socket is
  // still blocking here; the connect functions switch it.
  const int sock = ::socket(storage->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return sock < 0 ? -1 : sock;
}

int marlapi_net_set_nonblock(int sock, int flag) {
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  const int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0) return -1;
  const int wanted = flag != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(sock, F_SETFL, wanted) < 0 ? -1 : 0;
}

int marlapi_net_connect_socket(int sock, const sockaddr_storage* storage) {
  if (storage == nullptr) return -1;
  if (::connect(sock, reinterpret_cast<const sockaddr*>(storage), AddressLength(storage)) == 0) {
    return 0;
  }
  switch (errno) {
    // Lets a repeated call on the same socket report success once the earlier connect has
    // finished.
    case EISCONN:
      return 0;
    case EINPROGRESS:
    case EALREADY:
    case EAGAIN:
    case EINTR:  // the connect goes on in the background
      return 2;
    default:
      return -1;
  }
}

int marlapi_net_check_connect(int sock, int waitMs) {
  // poll takes a negative time-out as waiting without end, so such a value is refused here.
  if (waitMs < 0) return -1;
  short revents = 0;
  const int ready = WaitFor(sock, POLLOUT, waitMs, &revents);
  if (ready < 0) return -1;
  if (ready == 0) return 1;
  if ((revents & POLLNVAL) != 0) return -1;
  // Writability alone does not say the connect worked: the socket's pending error does.
  int error = 0;
  socklen_t length = sizeof(error);
  // Reading SO_ERROR also clears it, so the reason for a failure can be fetched just once.
  if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  if (error != 0) {
    // getsockopt itself succeeded, so errno is set by hand to let marlapi_net_last_error give the
    // reason for the failed connect.
    errno = error;
    return -1;
  }
  // A socket that is not connecting at all reports hang-up without an error.
  if ((revents & POLLOUT) == 0 || (revents & POLLHUP) != 0) return -1;
  return 0;
}

int marlapi_net_connect_timeout(int sock, const sockaddr_storage* storage, int waitMs) {
  if (storage == nullptr || waitMs < 0) return -1;
  if (marlapi_net_set_nonblock(sock, 1) != 0) return -1;
  const int started = marlapi_net_connect_socket(sock, storage);
  if (started < 0) return started;
  // Both 0 and 2 from the start come here; a connect that is already made is writable at once and
  // passes without using up the wait.
  return marlapi_net_check_connect(sock, waitMs);
}

int marlapi_net_connect(const char* url, int waitMs, char* realIp, int realIpSize, int* resolveMs) {
  sockaddr_storage storage;
  const int sock = ResolveAndCreate(url, &storage, realIp, realIpSize, resolveMs);
  if (sock < 0) return -1;
  // A time-out (1) counts as failure just like -1. The socket has not been handed out yet, so it
  // must be closed here.
  if (marlapi_net_connect_timeout(sock, &storage, waitMs) != 0) {
    marlapi_net_close(sock);
    return -1;
  }
  return sock;
}

// Only the connect itself is left running: the name lookup is finished before this returns, and
// its duration is what resolveMs reports.
int marlapi_net_connect_nonblock(const char* url, char* realIp, int realIpSize, int* resolveMs) {
  sockaddr_storage storage;
  const int sock = ResolveAndCreate(url, &storage, realIp, realIpSize, resolveMs);
  if (sock < 0) return -1;
  if (marlapi_net_set_nonblock(sock, 1) != 0 || marlapi_net_connect_socket(sock, &storage) < 0) {
    marlapi_net_close(sock);
    return -1;
  }
  return sock;
}

int marlapi_net_recv(int sock, char* buffer, int size, int waitMs) {
  if (buffer == nullptr || size < 1) return -1;
  if (waitMs > 0) {
    short revents = 0;
    // The events are not looked at, because the receive below tells data, hang-up and error apart
    // by its own result.
    if (WaitFor(sock, POLLIN, waitMs, &revents) < 0) return -2;
  }
  const ssize_t received = ::recv(sock, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
  if (received > 0) {
    VLOG_INFO("statistic_tcp_recv_len:%d", static_cast<int>(received));
    return static_cast<int>(received);
  }
  // With size at least 1, a result of 0 can only mean that the peer ended its stream.
  if (received == 0) return -4;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -3;
  return -2;
}

int marlapi_net_send(int sock, const char* data, int length, int waitMs) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  if (waitMs > 0) {
    short revents = 0;
    const int ready = WaitFor(sock, POLLOUT, waitMs, &revents);
    if (ready < 0) return -1;
    // Nothing was taken, so the caller keeps its data and offers the same bytes again.
    if (ready == 0) return 0;
  }
  // MSG_NOSIGNAL: a peer that went away must give an error code, not kill the game.
  const ssize_t sent = ::send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) {
    VLOG_INFO("statistic_tcp_send_len:%d", static_cast<int>(sent));
    // May be less than length: after 600 of 1000 bytes the caller has to send the remaining 400
    // from data + 600.
    return static_cast<int>(sent);
  }
  if (sent == 0) return -3;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -2;
}

int marlapi_net_close(int sock) {
  if (sock < 0) return -1;
  return ::close(sock) == 0 ? 0 : -1;
}

int marlapi_net_set_nodelay(int sock) {
  // Turns off Nagle's algorithm, so small packets go out without waiting for earlier ones to be
  // acknowledged.
  const int on = 1;
  return ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

int marlapi_net_set_sendbuff(int sock, int bytes) {
  // The size is a request that the kernel may adjust, so success does not mean exactly this many
  // bytes.
  return ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

int marlapi_net_set_recvbuff(int sock, int bytes) {
  return ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

// Read it straight after the failed call, since a later library call may change errno.
int marlapi_net_last_error() { return errno; }

int vorna_marlapi_net_startup(int /*major*/, int /*minor*/) { return 0; }

int vorna_marlapi_net_cleanup() { return 0; }
