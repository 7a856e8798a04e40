#pragma once

// The datagram I/O underneath the stack's UDP sockets. Every socket call of the user-space TCP
// (create, options, bind, send, receive, readiness wait, close) goes through the one process-wide
// DatagramIo; by default it is the operating system's UDP (socket, sendto, recvfrom, poll).
// Tests install an in-memory network in its place, so the whole stack runs against scripted
// peers on a virtual clock with no real socket and no thread.
//
// Conventions: a handle is a non-negative int that only this interface interprets (a file
// descriptor for the default). Calls that can fail answer a negative errno value (-EAGAIN,
// -ENOBUFS, -EINVAL, ...) and never rely on the global errno.

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace velmar {

class DatagramIo {
 public:
  virtual ~DatagramIo() = default;

  // A new datagram endpoint, not yet bound, non-blocking. Answers the handle, or -errno.
  // The stack always passes SOCK_DGRAM; family is AF_INET or AF_INET6.
  virtual int open(int family, int type, int protocol) = 0;

  // Binds the endpoint to a local address (port 0 picks a free port). 0 or -errno.
  virtual int bind(int handle, const sockaddr* addr, socklen_t addr_len) = 0;

  // The local address of the endpoint (after bind, or after the first send chose one).
  // 0 or -errno; *addr_len is in/out as for getsockname.
  virtual int local_address(int handle, sockaddr* addr, socklen_t* addr_len) = 0;

  // Socket-level options the stack uses: SO_BROADCAST and SO_REUSEADDR (level SOL_SOCKET) with
  // an int value. 0 or -errno.
  virtual int set_option(int handle, int name, int value) = 0;

  // Switches the endpoint to non-blocking (or back). 0 or -errno.
  virtual int set_nonblocking(int handle, bool on) = 0;

  // Sends one datagram to the address. Answers the number of bytes sent (the whole datagram) or
  // -errno: -EAGAIN, -ENOBUFS and -EINTR are transient (the datagram is lost, the endpoint stays
  // usable); others such as -ENETUNREACH, -EHOSTUNREACH, -EINVAL, -EBADF are permanent.
  virtual long send_to(int handle, const void* data, size_t length, const sockaddr* to,
                       socklen_t to_len) = 0;

  // Takes the next waiting datagram. Copies at most `size` bytes into `buffer` and answers the
  // number copied, or -errno (-EAGAIN when none waits). *truncated is set to true when the
  // datagram was longer than `size` (the rest of it is discarded), else false. The sender's
  // address is written to `from` (may be null); *from_len is in/out as for recvfrom.
  virtual long recv_from(int handle, void* buffer, size_t size, sockaddr* from, socklen_t* from_len,
                         bool* truncated) = 0;

  // Waits until one of the endpoints is ready or `timeout_ms` passes (0: do not wait), with the
  // meaning of poll(2): reads fds[i].fd as a handle and fds[i].events (POLLIN, POLLOUT), sets
  // fds[i].revents (POLLIN, POLLOUT, POLLERR, POLLNVAL). Any number of endpoints. Answers the
  // number of entries with a non-zero revents, 0 on time-out, or -errno. With count 0 (fds may
  // be null) it only waits: the stack's poller sleeps its 1-ms resolution this way when no
  // socket is open, so a replacement that never blocks keeps a virtual-clock loop fast.
  virtual int wait(pollfd* fds, size_t count, int timeout_ms) = 0;

  // Closes the endpoint; the handle may be reused by a later open. 0 or -errno.
  virtual int close(int handle) = 0;
};

// The operating system's UDP: socket, bind, getsockname, setsockopt, fcntl(O_NONBLOCK), sendto
// with MSG_NOSIGNAL, recvfrom with MSG_TRUNC, poll, close.
DatagramIo& posix_datagram_io();

// The datagram I/O in use (posix_datagram_io() unless replaced).
DatagramIo& datagram_io();

// Replaces the datagram I/O for the whole process; null restores the operating system's.
// Answers the previous one. The caller keeps ownership and keeps `io` alive while installed.
// Install it before the stack opens sockets and restore it after the stack closed them: handles
// of one DatagramIo mean nothing to another.
DatagramIo* set_datagram_io(DatagramIo* io);

}  // namespace velmar
