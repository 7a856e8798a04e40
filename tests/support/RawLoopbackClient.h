#pragma once

// A bare non-blocking loopback client socket for the peers' own tests: it writes the bytes the
// test gives it and collects what the server writes, with no protocol logic of its own. Each
// peer's tests wrap it with that peer's framing.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

class RawLoopbackClient {
 public:
  using Bytes = std::vector<uint8_t>;

  RawLoopbackClient() = default;
  ~RawLoopbackClient() { Close(); }
  RawLoopbackClient(const RawLoopbackClient&) = delete;
  RawLoopbackClient& operator=(const RawLoopbackClient&) = delete;

  // Connects (blocking, on loopback; the listener is already listening, so the connect
  // completes in the kernel) and returns 0, or the errno of the failure with the socket closed.
  // sendBuffer > 0 sets SO_SNDBUF before the connect.
  int Open(uint16_t port, int sendBuffer = 0) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return errno;
    if (sendBuffer > 0) {
      ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      const int err = errno;
      Close();
      return err;
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL, 0) | O_NONBLOCK);
    return 0;
  }

  // One non-blocking write: bytes written, 0 when the socket would block, -1 on failure.
  ssize_t TrySend(const uint8_t* data, size_t size) {
    for (;;) {
      const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }

  // Writes all bytes; false on a failed write, when one stall of the socket lasts longer than
  // stallMs, or when the whole write takes longer than totalMs (0: no bound).
  bool SendAll(const Bytes& bytes, int stallMs, int totalMs = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    size_t done = 0;
    while (done < bytes.size()) {
      if (totalMs > 0 && std::chrono::steady_clock::now() >= end) return false;
      const ssize_t n = TrySend(bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0) return false;
      int waitMs = stallMs;
      if (totalMs > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        waitMs =
            static_cast<int>(std::min<long long>(waitMs, std::max<long long>(left.count(), 1)));
      }
      pollfd p{m_fd, POLLOUT, 0};
      if (::poll(&p, 1, waitMs) <= 0) return false;
    }
    return true;
  }

  // Waits up to ms for bytes (or the end) to arrive: for threaded servers.
  void WaitReadable(int ms) {
    if (m_fd < 0) return;
    pollfd p{m_fd, POLLIN, 0};
    ::poll(&p, 1, ms);
  }

  // Takes what the socket has now, after waiting up to waitMs for something to arrive;
  // maxBytes bounds one call (0: no bound). Notes the end of the stream, and a reset by the peer.
  void Read(int waitMs = 0, size_t maxBytes = 0) {
    if (m_fd < 0) return;
    if (waitMs > 0) WaitReadable(waitMs);
    uint8_t buf[65536];
    size_t taken = 0;
    for (;;) {
      size_t want = sizeof(buf);
      if (maxBytes > 0) {
        if (taken >= maxBytes) return;
        want = std::min(want, maxBytes - taken);
      }
      const ssize_t n = ::recv(m_fd, buf, want, 0);
      if (n > 0) {
        m_in.insert(m_in.end(), buf, buf + n);
        taken += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == ECONNRESET) m_reset = true;
      m_eof = true;
      return;
    }
  }

  // The next complete frame of the collected bytes, consumed; false while none is complete.
  // parse(data, size, limit, out, used) is the peer's framing, ok its success code.
  template <typename Parse, typename Code, typename Frame>
  bool TakeFrame(Parse parse, Code ok, Frame& out) {
    size_t used = 0;
    if (parse(m_in.data(), m_in.size(), kFrameLimit, out, used) != ok) return false;
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
  }

  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Closed, with nothing buffered: ready for the next Open().
  void Discard() {
    Close();
    m_in.clear();
    m_eof = false;
    m_reset = false;
  }

  Bytes& In() { return m_in; }
  bool Eof() const { return m_eof; }
  bool WasReset() const { return m_reset; }

 private:
  // The largest frame a test client accepts from a peer.
  static constexpr size_t kFrameLimit = 64u << 20;

  int m_fd = -1;
  Bytes m_in;
  bool m_eof = false;
  bool m_reset = false;
};

}  // namespace test_support
