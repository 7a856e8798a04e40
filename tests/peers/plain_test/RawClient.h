#pragma once

// A bare loopback client for the plain access server's own tests: it writes the bytes the test
// gives it and collects what the server writes, with no protocol logic of its own.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "brel/classic/MarlPkg.h"
#include "peers/plain/PlainWire.h"

namespace plain_test {

using vorna_peer::plain::Bytes;

class RawClient {
 public:
  RawClient() = default;
  ~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects (blocking, on loopback) and returns 0, or the errno of the failure.
  int Connect(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      const int err = errno;
      ::close(m_fd);
      m_fd = -1;
      return err;
    }
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL, 0) | O_NONBLOCK);
    return 0;
  }

  // Writes all bytes, waiting up to a few seconds for room.
  bool Send(const Bytes& bytes) {
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < bytes.size() && std::chrono::steady_clock::now() < end) {
      const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      pollfd p{m_fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
    return done == bytes.size();
  }

  // Takes what the socket has now; notes the end of the stream.
  void Poll(int waitMs = 0) {
    if (m_fd < 0) return;
    if (waitMs > 0) {
      pollfd p{m_fd, POLLIN, 0};
      ::poll(&p, 1, waitMs);
    }
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
      if (n > 0) {
        m_in.insert(m_in.end(), buf, buf + n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_eof = true;
      return;
    }
  }

  // The next complete server packet, consumed; false while none is complete.
  bool Next(vorna_peer::plain::ClientPacket& out) {
    size_t used = 0;
    if (vorna_peer::plain::FramePacket(m_in.data(), m_in.size(), 64u << 20, out, used) !=
        vorna_peer::plain::kWireOk) {
      return false;
    }
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
  }

  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Closed, with nothing buffered: ready for the next Connect().
  void Reset() {
    Close();
    m_in.clear();
    m_eof = false;
  }

  Bytes& In() { return m_in; }
  bool Eof() const { return m_eof; }

 private:
  int m_fd = -1;
  Bytes m_in;
  bool m_eof = false;
};

// Builds client packets the way the plain client does (sequence from 1; data and trans data
// with the 4-byte sequence prefix; payloads encrypted with the session cipher, bEncrypted 0).
class ClientWriter {
 public:
  vorna_peer::plain::PlainCipher cipher;
  uint32_t sequence = 1;

  Bytes Packet(MarlPkg& pkg, const Bytes& payload) {
    Bytes body;
    if (!payload.empty()) cipher.Encrypt(payload.data(), payload.size(), body);
    pkg.stBase.wMagic = MARL_MAGIC;
    pkg.stBase.wBodyVersion = 12;
    pkg.stBase.dwSequence = sequence++;
    pkg.stBase.dwBodyLen = static_cast<uint32_t>(body.size());
    Bytes out(8192);
    size_t used = 0;
    pkg.packToBuffer(out.data(), out.size(), &used, 11);
    out.resize(used);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  Bytes Syn(uint8_t keyMethod, uint8_t encMethod, const Bytes& dhA = {},
            const MarlRelayInfo* relay = nullptr) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_SYN;
    MarlSyn& syn = pkg->stExtend.stSyn;
    syn.bKeyMethod = keyMethod;
    if (keyMethod == 3) {
      syn.stKeyInfo.stReqByRawDH.wA_size = static_cast<uint16_t>(dhA.size());
      std::memcpy(syn.stKeyInfo.stReqByRawDH.szDH_A, dhA.data(), dhA.size());
    }
    syn.bEncMethod = encMethod;
    syn.dwServiceID = 77;
    syn.iClientType = 0x39A0;
    syn.stAccount.wType = 1;
    syn.stAccount.bFormat = 3;
    std::strcpy(syn.stAccount.stValue.szSTRING, "player");
    syn.bSupportCompressMethodList = 3;
    if (relay != nullptr) {
      syn.bHasRelayInfo = 1;
      syn.stRelayReqInfo.iRelayType = 2;
      syn.stRelayReqInfo.stRelayInfo = *relay;
    }
    return Packet(*pkg, {});
  }

  Bytes AuthReq() {
    // auth type 0, no app id, no auth data, no start transparent data
    const Bytes body = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_AUTH_REQ;
    return Packet(*pkg, body);
  }

  Bytes Data(const Bytes& data, uint8_t compressFlag = 0, int seqDelta = 0) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_DATA;
    pkg->stExtend.stData.bCompressFlag = compressFlag;
    Bytes payload(4);
    vorna_peer::plain::StoreBE32(payload.data(), sequence + static_cast<uint32_t>(seqDelta));
    payload.insert(payload.end(), data.begin(), data.end());
    return Packet(*pkg, payload);
  }

  Bytes TransData(uint32_t type, uint32_t seq, const Bytes& data) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_TRANS_DATA;
    pkg->stExtend.stTransData.dwTransType = type;
    pkg->stExtend.stTransData.dwSeq = seq;
    Bytes payload(4);
    vorna_peer::plain::StoreBE32(payload.data(), sequence);
    payload.insert(payload.end(), data.begin(), data.end());
    return Packet(*pkg, payload);
  }

  Bytes Heartbeat(uint32_t seq, uint64_t stamp) {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_HEARTBEAT;
    pkg->stExtend.stHeartBeat.dwSeq = seq;
    pkg->stExtend.stHeartBeat.ullTimeStamp = stamp;
    pkg->stExtend.stHeartBeat.dwReserve2 = 2;
    return Packet(*pkg, {});
  }

  Bytes StopRequest() {
    auto pkg = std::make_unique<MarlPkg>();
    pkg->init();
    pkg->stBase.wCommand = MARL_CMD_CSTOP;
    return Packet(*pkg, {0x00, 0x00, 0x00, 0x00});
  }
};

}  // namespace plain_test
