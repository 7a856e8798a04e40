#pragma once

// A datagram I/O that hands every call to the operating system's; tests derive from it to
// change one call (refuse sends, move descriptors, count waits).

#include "lwip/cu/DatagramIo.h"

namespace lwip_test {

struct PassThroughIo : velmar::DatagramIo {
  velmar::DatagramIo& os = velmar::posix_datagram_io();
  int open(int f, int t, int p) override { return os.open(f, t, p); }
  int bind(int h, const sockaddr* a, socklen_t l) override { return os.bind(h, a, l); }
  int local_address(int h, sockaddr* a, socklen_t* l) override { return os.local_address(h, a, l); }
  int set_option(int h, int n, int v) override { return os.set_option(h, n, v); }
  int set_nonblocking(int h, bool on) override { return os.set_nonblocking(h, on); }
  long send_to(int h, const void* d, size_t n, const sockaddr* to, socklen_t l) override {
    return os.send_to(h, d, n, to, l);
  }
  long recv_from(int h, void* b, size_t n, sockaddr* f, socklen_t* l, bool* t) override {
    return os.recv_from(h, b, n, f, l, t);
  }
  int wait(pollfd* fds, size_t count, int timeout_ms) override {
    return os.wait(fds, count, timeout_ms);
  }
  int close(int h) override { return os.close(h); }
};

}  // namespace lwip_test
