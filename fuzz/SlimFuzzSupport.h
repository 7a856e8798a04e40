#pragma once

// Pieces the slim client's fuzz targets share: a connection object that reads a scripted server
// stream, the server's packet builder and the handle's bookkeeping invariants.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "brel/tlv/VornaMarlBody.h"
#include "brel/tlv/VornaMarlPkg.h"
#include "marl/net/MarlConnection.h"
#include "marl/slim/VornaMarlHandle.h"

namespace slim_fuzz {

using fuzz_support::check;
using Bytes = std::vector<uint8_t>;

// What one connection reads: the stream, how far it got, the size of each read, and whether
// the server closes once the stream is read.
struct Wire {
  Bytes in;
  size_t pos = 0;
  size_t chunk = 1;
  bool closed = false;
};

class ScriptedConnection : public marlapi_connection_interface {
 public:
  explicit ScriptedConnection(Wire* w) : m_w(w) {}
  int marlapi_net_connect(const char*, int, int*) override { return 0; }
  int marlapi_net_connect_nonblock(const char*, int*) override { return 0; }
  int marlapi_net_get_socket() override { return 7; }
  int marlapi_check_connect(int) override { return 0; }
  int marlapi_net_set_nodelay() override { return 0; }
  int marlapi_net_set_sendbuff(int) override { return 0; }
  int marlapi_net_set_recvbuff(int) override { return 0; }
  int marlapi_net_send(const char*, int length, int) override { return length; }
  int marlapi_net_recv(char* buffer, int size, int) override {
    const size_t n = std::min({static_cast<size_t>(size), m_w->in.size() - m_w->pos, m_w->chunk});
    if (n == 0) return m_w->closed ? -4 : -3;
    std::memcpy(buffer, m_w->in.data() + m_w->pos, n);
    m_w->pos += n;
    return static_cast<int>(n);
  }
  bool send_udp(const char*, int) override { return false; }
  bool recv_udp(VBase::VString&) override { return false; }
  bool has_udp_data() override { return false; }
  const char* get_real_ip() override { return "127.0.0.1"; }

 private:
  Wire* m_w;
};

template <class T>
std::unique_ptr<T> zeroed() {
  std::unique_ptr<T> p(new T);
  std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
  return p;
}

inline void append(Bytes& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

// One server packet: head and extension, then the body (encrypted with the server's state when
// it has a method). False, with nothing appended, when the head cannot be packed or the body
// not encrypted.
inline bool packet(Bytes& out, const VornaMarlPkg& pkg, const Bytes& body,
                   marlapi_cipher_state* enc) {
  auto copy = zeroed<VornaMarlPkg>();
  std::memcpy(static_cast<void*>(copy.get()), &pkg, sizeof pkg);
  Bytes payload = body;
  if (enc != nullptr && enc->iEncMethod != 0 && !body.empty()) {
    Bytes e(body.size() + 64);
    int capacity = static_cast<int>(e.size());
    if (marlapi_encrypt(enc, body.data(), static_cast<int>(body.size()), e.data(), &capacity) !=
        0) {
      return false;
    }
    e.resize(static_cast<size_t>(capacity));
    payload = e;
    copy->stBase.bEncrypted = 1;
  }
  copy->stBase.wMagic = kVornaMarlMagic;
  copy->stBase.dwBodyLen = static_cast<uint32_t>(payload.size());
  uint8_t head[1024];
  size_t used = 0;
  if (copy->packTLV(head, sizeof head, &used, true) != 0) return false;
  append(out, head, used);
  append(out, payload.data(), payload.size());
  return true;
}

// The packed body of a command; empty when it cannot be packed.
inline Bytes body(uint32_t command, const VornaMarlBody& b) {
  Bytes out(4096);
  size_t used = 0;
  if (b.packTLV(command, out.data(), out.size(), &used, true) != 0) return {};
  out.resize(used);
  return out;
}

inline void checkHandle(const VornaMarlHandle* h) {
  for (const MarlStreamBuffer* b : {&h->stSendBuf, &h->stRecvBuf}) {
    check(b->llStart >= 0 && b->llLength >= 0 && b->llStart + b->llLength <= b->llCapacity);
  }
  check(h->iRecvPayloadLen >= 0 && h->iRecvPayloadLen <= h->llWorkSize);
}

// One update and, when it raised the data event, one peek: the code of the last call. The
// handle's bookkeeping stays in range after each, and a message handed out is no longer than
// the buffer length (plus the packet head's slack) and is touched byte by byte, so that ASan
// reports any byte outside the buffers.
inline int updateAndPeek(VornaMarlHandle* h, MarlEvent* ev, int bufferLength) {
  int rc = vorna_marlapi_update(h, ev);
  checkHandle(h);
  if (rc == 0 && (ev->bits & kMarlEventDataReady) != 0) {
    const char* out = nullptr;
    int length = 0;
    rc = vorna_marlapi_peek(h, &out, &length, 0);
    checkHandle(h);
    if (rc == 0) {
      check(out != nullptr && length >= 0 && length <= bufferLength + 64);
      volatile uint8_t sink = 0;
      for (int k = 0; k < length; ++k) sink ^= static_cast<uint8_t>(out[k]);
      (void)sink;
    }
  }
  return rc;
}

}  // namespace slim_fuzz
