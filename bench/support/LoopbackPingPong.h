// The raw TCP ping-pong every loopback benchmark sets beside its own round trip: the same
// payload written to a loopback socket and read back, so the difference is our own cost.

#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "Percentiles.h"

namespace vorna_bench {

inline bool SendAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline bool RecvAll(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Who writes the bytes back: a thread of its own (the kernel's wake-ups are in the figure) or
// the benchmark's own thread between its write and its read (one thread, as the transports
// that step their server on the caller's thread).
enum class EchoSide { kThread, kSameThread };

// One connected pair of loopback TCP sockets, TCP_NODELAY on both ends.
class LoopbackPingPong {
 public:
  explicit LoopbackPingPong(EchoSide side) : side_(side) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    if (side_ == EchoSide::kThread) {
      echo_ = std::thread([this] { EchoLoop(); });
    }
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client_ < 0 || ::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      return;
    }
    NoDelay(client_);
    if (side_ == EchoSide::kSameThread) {
      server_ = ::accept(listener_, nullptr, nullptr);
      if (server_ < 0) return;
      NoDelay(server_);
      buffer_.resize(65536);
    }
    ok_ = true;
  }

  ~LoopbackPingPong() {
    if (client_ >= 0) {
      ::shutdown(client_, SHUT_RDWR);
      ::close(client_);
    }
    if (echo_.joinable()) {
      // A thread still waiting in accept (the connect failed) is woken by the shutdown.
      ::shutdown(listener_, SHUT_RDWR);
      echo_.join();
    }
    if (server_ >= 0) ::close(server_);
    if (listener_ >= 0) ::close(listener_);
  }

  LoopbackPingPong(const LoopbackPingPong&) = delete;
  LoopbackPingPong& operator=(const LoopbackPingPong&) = delete;

  bool Ok() const { return ok_; }

  // `n` bytes out and the same `n` bytes back into `back`; false on a failed socket call.
  bool RoundTrip(const void* data, size_t n, void* back) {
    if (!ok_ || !SendAll(client_, data, n)) return false;
    if (side_ == EchoSide::kSameThread) {
      if (buffer_.size() < n) buffer_.resize(n);
      if (!RecvAll(server_, buffer_.data(), n) || !SendAll(server_, buffer_.data(), n)) {
        return false;
      }
    }
    return RecvAll(client_, back, n);
  }

 private:
  static void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }

  // Writes back whatever arrives until the client closes.
  void EchoLoop() {
    const int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    NoDelay(c);
    std::vector<uint8_t> buf(65536);
    for (;;) {
      const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0 || !SendAll(c, buf.data(), static_cast<size_t>(n))) break;
    }
    ::close(c);
  }

  EchoSide side_;
  int listener_ = -1;
  int client_ = -1;
  int server_ = -1;
  bool ok_ = false;
  std::thread echo_;
  std::vector<uint8_t> buffer_;
};

// The ping-pong benchmark body: one round trip of `n` bytes per iteration, the latency of each
// pushed onto `us` when given. False (and the benchmark skipped with an error) on a failure.
inline bool RunRawTcpPingPong(benchmark::State& state, const void* payload, size_t n, EchoSide side,
                              std::vector<double>* us = nullptr) {
  LoopbackPingPong link(side);
  if (!link.Ok()) {
    state.SkipWithError("loopback connect failed");
    return false;
  }
  std::vector<uint8_t> back(n);
  for (auto _ : state) {
    const auto t0 = BenchClock::now();
    if (!link.RoundTrip(payload, n, back.data())) {
      state.SkipWithError("ping-pong failed");
      return false;
    }
    if (us != nullptr) us->push_back(MicrosSince(t0));
  }
  return true;
}

}  // namespace vorna_bench
