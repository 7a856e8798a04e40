/*
 * Runs one kernel TCP connection through its life: parse the URL, resolve the host, create a
 * non-blocking socket, connect, then send and receive. Connect either waits for completion itself
 * or leaves a pending connect for CheckConnect to poll; both end in the same check. Send and Recv
 * share one pattern, an optional wait for readiness and then a single transfer. The state is the
 * handle, -1 while closed, and the address text of the last resolved connect. Socket options act
 * on the current handle, so they must be set again after each Connect.
 */
#include "connector/socket/VSocketTCP.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/storage/log/Log.h"
#include "connector/dns/DNSService.h"

namespace Vorna {
namespace VSocket {

namespace {

// poll for one socket, resuming after a signal with the time that is left: >0 ready, 0 time-out,
// <0 failure.
int PollOne(int fd, short events, int timeoutMs, short& revents) {
  // The fixed deadline keeps repeated signals from stretching the wait: with 500 ms asked and a
  // signal after 200 ms, the next poll gets about 300 ms. The steady clock keeps wall-clock
  // changes out of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd entry;
    entry.fd = fd;
    entry.events = events;
    entry.revents = 0;
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready >= 0) {
      // May hold POLLERR, POLLHUP or POLLNVAL, which poll reports unasked, so a positive result
      // alone does not prove the requested readiness.
      revents = entry.revents;
      return ready;
    }
    if (errno != EINTR) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Floored at 0 because poll takes a negative time-out as "wait forever"; 0 still gives one
    // last look.
    timeoutMs = left > 0 ? static_cast<int>(left) : 0;
  }
}

// Gives connect the size of the family's own structure instead of the larger storage it sits in.
socklen_t AddressLength(const sockaddr_storage& address) {
  switch (address.ss_family) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return sizeof(sockaddr_storage);
  }
}

}  // namespace

VSocketTCP::VSocketTCP() : mSocket(-1) {}

VSocketTCP::~VSocketTCP() { closeSocket(); }

// Fails with -1 while no socket is open, since the handle is then -1.
int VSocketTCP::SetNodelay() {
  const int on = 1;
  return setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 0 : -1;
}

int VSocketTCP::SetSendbuff(int size) {
  return setsockopt(mSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) == 0 ? 0 : -1;
}

int VSocketTCP::SetRecvbuff(int size) {
  return setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) == 0 ? 0 : -1;
}

// A null URL returns before the close and leaves the previous connection alone; a malformed one is
// noticed only after that connection is gone.
int VSocketTCP::Connect(const char* url, int timeoutMs) {
  if (url == nullptr) return kSocketInvalidArgument;
  closeSocket();

  char scheme[DNSService::kSchemeBufferSize];
  char host[DNSService::kHostBufferSize];
  int port = 0;
  if (!SplitUrl(url, scheme, sizeof(scheme), host, sizeof(host), port)) {
    return kSocketInvalidArgument;
  }
  VLOG_INFO("url:%s, scheme:%s, host:%s, port:%d", url, scheme, host, port);

  sockaddr_storage address;
  if (!LocalDNS(host, port, address)) return kSocketResolveFailed;
  // Stored before the connect is tried and not cleared by closeSocket, so GetRealIP still names
  // the address after a failed attempt.
  mRealIP = GetIPBySockaddr(reinterpret_cast<const sockaddr*>(&address));

  mSocket = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mSocket < 0) {
    VLOG_INFO("socket create failed, family:%d, errno:%d", address.ss_family, errno);
    mSocket = -1;
    return kSocketConnectFailed;
  }
  const int result = connectNonblock(address, timeoutMs);
  VLOG_INFO("mSocket:%d, inner connect ret:%d", mSocket, result);
  // Only a connected or pending socket survives. With a positive time-out an expired wait (-1)
  // closes it as well, while with time-out 0 a pending connect returns -21 and stays open for
  // CheckConnect.
  if (result != kSocketOK && result != kSocketInProgress) closeSocket();
  return result;
}

// Does not close the socket on failure; the handle stays until the next Connect or the destructor.
int VSocketTCP::CheckConnect(int timeoutMs) { return checkConnect(timeoutMs); }

// May accept fewer bytes than given: 400 of 1000 returns 400, and the caller must offer the other
// 600 again. Codes from the wait are passed through unchanged.
int VSocketTCP::Send(const char* data, int length, int waitMs) {
  if (data == nullptr || length < 1 || waitMs < 0) return kSocketInvalidArgument;
  const int ready = selectCheck(kSelectWrite, waitMs);
  if (ready != 0) return ready;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error, reported as
    // kSocketSendError, instead of a SIGPIPE that would end the process by default.
    const ssize_t sent = send(mSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent > 0) {
      VLOG_INFO("socket send success len:%d", static_cast<int>(sent));
      return static_cast<int>(sent);
    }
    if (sent == 0) return kSocketPeerClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kSocketWouldBlock;
    VLOG_INFO("socket send ret:%d, errno:%d", static_cast<int>(sent), errno);
    return kSocketSendError;
  }
}

int VSocketTCP::Recv(char* buffer, int size, int waitMs) {
  // A size of 0 must be refused here: recv would return 0 for it, which below means that the peer
  // closed.
  if (buffer == nullptr || size < 1 || waitMs < 0) return kSocketInvalidArgument;
  const int ready = selectCheck(kSelectRead, waitMs);
  if (ready != 0) {
    VLOG_INFO("selectCheck(READ) ret:%d", ready);
    return ready;
  }
  for (;;) {
    const ssize_t received = recv(mSocket, buffer, static_cast<size_t>(size), 0);
    if (received > 0) {
      VLOG_INFO("socket recv success len:%d", static_cast<int>(received));
      return static_cast<int>(received);
    }
    if (received == 0) return kSocketPeerClosed;
    if (errno == EINTR) continue;
    // Reached when nothing has arrived, typically with a wait of 0, where selectCheck does not
    // poll. It is no failure; the caller tries again later.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kSocketWouldBlock;
    VLOG_INFO("socket recv ret:%d, errno:%d", static_cast<int>(received), errno);
    return kSocketRecvError;
  }
}

bool VSocketTCP::SendUdp(const char*, int) { return false; }

bool VSocketTCP::RecvUdp(VBase::VString&) { return false; }

bool VSocketTCP::HasUdpData() { return false; }

// The pointer refers to the member's own text, so copy it if it must outlast the next Connect.
const char* VSocketTCP::GetRealIP() { return mRealIP.c_str(); }

// Non-blocking mode has to be set before connect, or connect itself would block and the time-out
// would come too late.
int VSocketTCP::connectNonblock(const sockaddr_storage& address, int timeoutMs) {
  setBlockMode(1);
  int result = connectSocket(&address);
  if (result == kSocketInProgress && timeoutMs > 0) result = checkConnect(timeoutMs);
  return result;
}

int VSocketTCP::setBlockMode(int nonBlocking) {
  VLOG_INFO("socket set Block(%d)", nonBlocking);
  int value = nonBlocking;
  const int result = ioctl(mSocket, FIONBIO, &value);
  // A socket left blocking still connects, only without the time-out.
  if (result != 0) VLOG_ERROR("setBlockMode failed %d", errno);
  return result;
}

int VSocketTCP::connectSocket(const sockaddr_storage* address) {
  if (address == nullptr) return kSocketInvalidArgument;
  const int result =
      connect(mSocket, reinterpret_cast<const sockaddr*>(address), AddressLength(*address));
  if (result == 0) return kSocketOK;
  // Saved at once, because the logging call may change errno before the switch reads it.
  const int error = errno;
  VLOG_INFO("socket connect ret:%d, errno:%d", result, error);
  switch (error) {
    case EINPROGRESS:
    case EALREADY:
    // An interrupted non-blocking connect goes on in the background.
    case EINTR:
      return kSocketInProgress;
    case EISCONN:
      return kSocketOK;
    default:
      return kSocketRefused;
  }
}

// A time-out of 0 makes this a pure poll. Writability only says that the attempt has ended, well
// or badly, so the outcome is then read from the socket error, the event marks and the peer
// address, in that order.
int VSocketTCP::checkConnect(int timeoutMs) {
  if (timeoutMs < 0) return kSocketInvalidArgument;
  // Without a socket there is nothing that could still connect.
  if (mSocket < 0) return kSocketConnectFailed;
  short revents = 0;
  const int ready = PollOne(mSocket, POLLOUT, timeoutMs, revents);
  if (ready < 0) return kSocketWaitFailed;
  if (ready == 0) return kSocketWaitExpired;
  // The kernel reports the outcome in SO_ERROR, which reading clears: the hang-up and error
  // marks and the peer address keep a failed connect failed on every later check.
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return kSocketConnectFailed;
  }
  if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return kSocketConnectFailed;
  sockaddr_storage peer;
  socklen_t peerLength = sizeof(peer);
  if (getpeername(mSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return kSocketConnectFailed;
  }
  return kSocketOK;
}

// Without a wait it reports ready unchecked and lets send or recv find out. Error marks count as
// ready too, so the following call picks up the actual error.
int VSocketTCP::selectCheck(int direction, int timeoutMs) {
  if (timeoutMs <= 0) return 0;
  // poll skips a negative handle and would only sit out the wait.
  if (mSocket < 0) return kSocketWaitFailed;
  short revents = 0;
  const int ready =
      PollOne(mSocket, direction == kSelectRead ? POLLIN : POLLOUT, timeoutMs, revents);
  if (ready < 0) return kSocketWaitFailed;
  if (ready == 0) return kSocketWaitExpired;
  return 0;
}

void VSocketTCP::closeSocket() {
  if (mSocket < 0) return;
  VLOG_INFO("socket close");
  close(mSocket);
  // Makes a second close a no-op; the system may already have given the old number to another
  // descriptor.
  mSocket = -1;
}

}  // namespace VSocket
}  // namespace Vorna
