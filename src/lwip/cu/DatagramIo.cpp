/*
 * Wraps the operating system's socket calls behind one interface and keeps the process-wide
 * pointer that selects the implementation. datagram_io() loads that pointer on each call, so a
 * replacement takes effect at the next lookup; null selects the system implementation, which is
 * built on first use.
 */
#include "lwip/cu/DatagramIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmar {

namespace {

// -EIO stands in when errno is 0, because a result of 0 would read as success.
int errno_result() { return errno != 0 ? -errno : -EIO; }

class PosixDatagramIo final : public DatagramIo {
 public:
  int open(int family, int type, int protocol) override {
    // Setting both flags at creation leaves no moment in which the descriptor could block or be
    // inherited across an exec.
    int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return fd >= 0 ? fd : errno_result();
  }

  int bind(int handle, const sockaddr* addr, socklen_t addr_len) override {
    return ::bind(handle, addr, addr_len) == 0 ? 0 : errno_result();
  }

  int local_address(int handle, sockaddr* addr, socklen_t* addr_len) override {
    return ::getsockname(handle, addr, addr_len) == 0 ? 0 : errno_result();
  }

  int set_option(int handle, int name, int value) override {
    return ::setsockopt(handle, SOL_SOCKET, name, &value, sizeof value) == 0 ? 0 : errno_result();
  }

  int set_nonblocking(int handle, bool on) override {
    int flags = ::fcntl(handle, F_GETFL, 0);
    if (flags < 0) return errno_result();
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(handle, F_SETFL, flags) == 0 ? 0 : errno_result();
  }

  long send_to(int handle, const void* data, size_t length, const sockaddr* to,
               socklen_t to_len) override {
    ssize_t sent = ::sendto(handle, data, length, MSG_NOSIGNAL, to, to_len);
    return sent >= 0 ? static_cast<long>(sent) : errno_result();
  }

  long recv_from(int handle, void* buffer, size_t size, sockaddr* from, socklen_t* from_len,
                 bool* truncated) override {
    // MSG_TRUNC makes recvfrom answer the datagram's real length, so a datagram longer than the
    // buffer is told apart from one that filled it exactly.
    ssize_t got = ::recvfrom(handle, buffer, size, MSG_TRUNC, from, from_len);
    if (got < 0) {
      if (truncated != nullptr) *truncated = false;
      return errno_result();
    }
    bool longer = static_cast<size_t>(got) > size;
    if (truncated != nullptr) *truncated = longer;
    // The count can exceed the buffer, so it is cut to size: a 1600-byte datagram read into 1500
    // bytes answers 1500 with *truncated true.
    return longer ? static_cast<long>(size) : static_cast<long>(got);
  }

  int wait(pollfd* fds, size_t count, int timeout_ms) override {
    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    return ready >= 0 ? ready : errno_result();
  }

  int close(int handle) override { return ::close(handle) == 0 ? 0 : errno_result(); }
};

std::atomic<DatagramIo*>& installed() {
  static std::atomic<DatagramIo*>* slot = new std::atomic<DatagramIo*>(nullptr);
  return *slot;
}

}  // namespace

DatagramIo& posix_datagram_io() {
  // Never deleted: sockets may still be closed through it while the process ends.
  static DatagramIo* io = new PosixDatagramIo();
  return *io;
}

DatagramIo& datagram_io() {
  // Acquire pairs with the release in set_datagram_io, so a thread that sees the new pointer also
  // sees the writes made to the object before it was installed.
  DatagramIo* io = installed().load(std::memory_order_acquire);
  return io != nullptr ? *io : posix_datagram_io();
}

DatagramIo* set_datagram_io(DatagramIo* io) {
  DatagramIo* previous = installed().exchange(io, std::memory_order_acq_rel);
  // A null slot means the default was in use, so its address is answered and can be passed back
  // later to restore it.
  return previous != nullptr ? previous : &posix_datagram_io();
}

}  // namespace velmar
