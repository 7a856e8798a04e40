#pragma once

// Helpers the direct Brel transport's tests share: a raw loopback listener whose bytes the tests
// check by hand, server frames built byte by byte (not through the codec under test), a fake
// socket for the "lwip://" slot, and a bounded pump of the transport.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/container/VString.h"
#include "connector/records/InitializeInfo.h"
#include "connector/socket/IVornaSocket.h"
#include "connector/transport/brel/BrelApi.h"

namespace brel_test {

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
inline void PutU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
inline void PutU64(Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
// A string field: int32 length counting the terminator, the bytes, the terminator.
inline void PutText(Bytes& out, const std::string& text) {
  PutU32(out, uint32_t(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The 28-byte head: magic, version, command, key mode, enc info, compress info, wPrtLen,
// dwLoadLen, game id, reserve.
inline Bytes Head(uint8_t cmd, uint16_t prtLen, uint32_t loadLen, uint64_t gameId = 0,
                  uint8_t magic = 91, uint8_t version = 1) {
  Bytes out{magic, version, cmd, 0, 0, 0};
  PutU16(out, prtLen);
  PutU32(out, loadLen);
  PutU64(out, gameId);
  PutU64(out, 0);
  return out;
}

// A server data frame (command 19) with its payload, or any command with the string body.
inline Bytes DataFrame(const std::string& payload, uint8_t cmd = 19, uint8_t magic = 91) {
  Bytes body;
  PutText(body, "svc");
  PutText(body, "u1");
  PutU64(body, 7);
  Bytes out = Head(cmd, uint16_t(28 + body.size()), uint32_t(payload.size()), 0, magic);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
// Size of DataFrame's head and body: 28 + (4 + 4) + (4 + 3) + 8.
inline constexpr int kDataFramePrt = 51;

// A close notice (command 20): reason, extra code, server id, port; no payload.
inline Bytes CloseFrame(uint32_t reason, uint32_t exCode, uint32_t serverId, uint16_t port) {
  Bytes out = Head(20, 28 + 14, 0);
  PutU32(out, reason);
  PutU32(out, exCode);
  PutU32(out, serverId);
  PutU16(out, port);
  return out;
}

// Milliseconds since an arbitrary start, for deadlines.
inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A listening TCP socket on 127.0.0.1 with an ephemeral port, and the accepted connections.
class LoopbackListener {
 public:
  LoopbackListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_fd, 8);
    socklen_t len = sizeof(addr);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    for (int fd : m_accepted) ::close(fd);
    if (m_fd >= 0) ::close(m_fd);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
  int Port() const { return m_port; }

  // The next connection within the time-out, or -1. Set to small kernel buffers when asked.
  int Accept(int timeoutMs = 5000, int rcvbuf = 0) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return -1;
    int fd = ::accept(m_fd, nullptr, nullptr);
    if (fd < 0) return -1;
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    m_accepted.push_back(fd);
    return fd;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_accepted;
};

inline bool WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads exactly count bytes within the time-out; fewer on time-out or close.
inline Bytes ReadExactly(int fd, size_t count, int timeoutMs = 5000) {
  Bytes out;
  const int64_t deadline = SteadyMs() + timeoutMs;
  while (out.size() < count) {
    const int64_t left = deadline - SteadyMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) != 1) break;
    uint8_t buf[65536];
    size_t want = std::min(sizeof(buf), count - out.size());
    ssize_t n = ::recv(fd, buf, want, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// True when the peer's side is closed (EOF) within the time-out.
inline bool SeesEof(int fd, int timeoutMs = 5000) {
  const int64_t deadline = SteadyMs() + timeoutMs;
  while (SteadyMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n == 0) return true;
    if (n < 0) return true;
  }
  return false;
}

// A GInitializeInfo with the given buffer size, methods and service name.
inline Vorna::Conn::GInitializeInfo MakeInfo(int bufferSize, int encMethod, int keyMaking,
                                             const char* service = "svc") {
  Vorna::Conn::GInitializeInfo info;
  info.MaxBufferSize = bufferSize;
  info.EncMethod = encMethod;
  info.KeyMaking = keyMaking;
  info.ServiceName = service;
  return info;
}

// Steps the transport until pred holds or the time-out passes; returns the last Update result
// through *lastRc and whether pred held. Every event raised is ORed into *bits.
inline bool UpdateUntil(Vorna::BRELAPI::brelapi& api,
                        const std::function<bool(int rc, const MarlEvent&)>& pred,
                        int timeoutMs = 5000, int* lastRc = nullptr) {
  const int64_t deadline = SteadyMs() + timeoutMs;
  while (SteadyMs() < deadline) {
    MarlEvent ev{0, 0};
    const int rc = api.Update(&ev);
    if (lastRc != nullptr) *lastRc = rc;
    if (pred(rc, ev)) return true;
    ::usleep(200);
  }
  return false;
}

// A scripted socket for the "lwip://" slot: stream bytes handed out in chunks, sends captured
// (or refused with would-block), datagrams queued.
class FakeVornaSocket : public Vorna::VSocket::IVornaSocket {
 public:
  int connectResult = 0;
  int checkResult = 0;
  std::deque<Bytes> inbound;  // each Recv takes up to one chunk
  int recvResultWhenEmpty = Vorna::VSocket::kSocketWouldBlock;
  Bytes sent;
  int sendLimit = -1;  // bytes accepted per Send; -1 all, 0 would-block
  int sendResult = 0;  // a code returned instead when non-zero
  std::deque<Bytes> datagrams;
  std::vector<Bytes> sentDatagrams;
  bool acceptDatagrams = true;

  int SetNodelay() override { return 0; }
  int SetSendbuff(int) override { return 0; }
  int SetRecvbuff(int) override { return 0; }
  int Connect(const char*, int) override { return connectResult; }
  int CheckConnect(int) override { return checkResult; }
  int Send(const char* data, int length, int) override {
    if (sendResult != 0) return sendResult;
    if (sendLimit == 0) return Vorna::VSocket::kSocketWouldBlock;
    const int n = sendLimit < 0 ? length : std::min(length, sendLimit);
    sent.insert(sent.end(), data, data + n);
    return n;
  }
  int Recv(char* buffer, int size, int) override {
    if (inbound.empty()) return recvResultWhenEmpty;
    Bytes& chunk = inbound.front();
    const int n = std::min(size, int(chunk.size()));
    std::memcpy(buffer, chunk.data(), size_t(n));
    chunk.erase(chunk.begin(), chunk.begin() + n);
    if (chunk.empty()) inbound.pop_front();
    return n;
  }
  bool SendUdp(const char* data, int length) override {
    if (!acceptDatagrams) return false;
    sentDatagrams.emplace_back(data, data + length);
    return true;
  }
  bool RecvUdp(VBase::VString& out) override {
    if (datagrams.empty()) return false;
    out.assign(reinterpret_cast<const char*>(datagrams.front().data()),
               int(datagrams.front().size()));
    datagrams.pop_front();
    return true;
  }
  bool HasUdpData() override { return !datagrams.empty(); }
  const char* GetRealIP() override { return "10.0.0.1"; }
};

}  // namespace brel_test
