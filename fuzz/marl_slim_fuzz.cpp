// Arbitrary server bytes into the slim client's receive path once its session runs. The first
// input byte picks the session's encryption method (none, 3 or 4, key in the ACK) and the
// compression method, the second the size of each read; the rest is the stream the server
// sends. The client is driven with update and peek until it reports a failure or stops making
// progress. It must never read or write out of bounds, never hand out more than its buffer
// length, and keep its buffer bookkeeping in range.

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

namespace {

using fuzz_support::check;
using Bytes = std::vector<uint8_t>;

constexpr int kBufferLength = 2048;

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

marlapi_connection_interface* makeConnection(void* context) {
  return new ScriptedConnection(static_cast<Wire*>(context));
}

template <class T>
std::unique_ptr<T> zeroed() {
  std::unique_ptr<T> p(new T);
  std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
  return p;
}

void append(Bytes& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

// One server packet: head and extension, then the body (encrypted with the server's state).
void packet(Bytes& out, const VornaMarlPkg& pkg, const Bytes& body, marlapi_cipher_state* enc) {
  auto copy = zeroed<VornaMarlPkg>();
  std::memcpy(static_cast<void*>(copy.get()), &pkg, sizeof pkg);
  Bytes payload = body;
  if (enc != nullptr && enc->iEncMethod != 0 && !body.empty()) {
    Bytes e(body.size() + 64);
    int capacity = static_cast<int>(e.size());
    check(marlapi_encrypt(enc, body.data(), static_cast<int>(body.size()), e.data(), &capacity) ==
          0);
    e.resize(static_cast<size_t>(capacity));
    payload = e;
    copy->stBase.bEncrypted = 1;
  }
  copy->stBase.wMagic = kVornaMarlMagic;
  copy->stBase.dwBodyLen = static_cast<uint32_t>(payload.size());
  uint8_t head[1024];
  size_t used = 0;
  check(copy->packTLV(head, sizeof head, &used, true) == 0);
  append(out, head, used);
  append(out, payload.data(), payload.size());
}

Bytes body(uint32_t command, const VornaMarlBody& b) {
  Bytes out(4096);
  size_t used = 0;
  check(b.packTLV(command, out.data(), out.size(), &used, true) == 0);
  out.resize(used);
  return out;
}

void checkHandle(const VornaMarlHandle* h) {
  for (const MarlStreamBuffer* b : {&h->stSendBuf, &h->stRecvBuf}) {
    check(b->llStart >= 0 && b->llLength >= 0 && b->llStart + b->llLength <= b->llCapacity);
  }
  check(h->iRecvPayloadLen >= 0 && h->iRecvPayloadLen <= h->llWorkSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kMethods[] = {0, 3, 4};
  const int method = kMethods[data[0] % 3];
  const uint8_t compress = (data[0] >> 2) & 1;
  Wire wire;
  wire.chunk = 1 + data[1] % 64;

  static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  marlapi_cipher_state server;
  server.iEncMethod = method;
  check(marlapi_set_session_key(&server, kKey, 16) == 0);

  VornaMarlHandle* h = nullptr;
  check(vorna_marlapi_create(&h) == 0);
  check(vorna_marlapi_init(h, 1, 2, "key", 3, kBufferLength, nullptr, nullptr, nullptr) == 0);
  check(vorna_marlapi_set_key_mode(h, kVornaMarlKeyInAck) == 0);
  check(vorna_marlapi_set_connection_factory(h, &makeConnection, &wire) == 0);

  // The handshake the server answers: ACK (key in the ACK), AUTH_RSP, BINGO.
  auto pkg = zeroed<VornaMarlPkg>();
  pkg->stBase.wCommand = kVornaCmdAck;
  pkg->stExtend.stAck.bEncMethod = static_cast<uint8_t>(method);
  pkg->stExtend.stAck.bKeyMethod = kVornaMarlKeyInAck;
  pkg->stExtend.stAck.stKeyInfo.stKey.bLength = 16;
  std::memcpy(pkg->stExtend.stAck.stKeyInfo.stKey.szValue, kKey, 16);
  packet(wire.in, *pkg, {}, nullptr);
  auto b = zeroed<VornaMarlBody>();
  std::memset(static_cast<void*>(pkg.get()), 0, sizeof *pkg);
  pkg->stBase.wCommand = kVornaCmdAuthRsp;
  packet(wire.in, *pkg, body(kVornaCmdAuthRsp, *b), &server);
  pkg->stBase.wCommand = kVornaCmdBingo;
  b->stBingo.bCompressMethod = compress;
  packet(wire.in, *pkg, body(kVornaCmdBingo, *b), &server);
  const size_t handshake = wire.in.size();
  wire.chunk = handshake;

  MarlEvent ev{};
  check(vorna_marlapi_start(h, "tcp://127.0.0.1:1", nullptr) == 0);
  for (int i = 0; i < 8 && h->iState != kMarlStateDone; ++i)
    check(vorna_marlapi_update(h, &ev) == 0);
  check(h->iState == kMarlStateDone);

  wire.chunk = 1 + data[1] % 64;
  append(wire.in, data + 2, size - 2);
  wire.closed = (data[1] & 0x80) != 0;

  // Bounded: every round either reads input or consumes a packet; a stuck round ends the run.
  const size_t rounds = 4 * (size / wire.chunk + 8);
  for (size_t i = 0; i < rounds; ++i) {
    const size_t before = wire.pos;
    const int64_t pendingBefore = h->stRecvBuf.llLength;
    int rc = vorna_marlapi_update(h, &ev);
    checkHandle(h);
    if (rc == 0 && (ev.bits & kMarlEventDataReady)) {
      const char* out = nullptr;
      int length = 0;
      rc = vorna_marlapi_peek(h, &out, &length, 0);
      checkHandle(h);
      if (rc == 0) {
        check(out != nullptr && length >= 0 && length <= kBufferLength + 64);
        volatile uint8_t sink = 0;
        for (int k = 0; k < length; ++k) sink ^= static_cast<uint8_t>(out[k]);
        (void)sink;
      }
    }
    if (rc != 0 && rc != -12 && rc != -14 && rc != -51) break;
    if (wire.pos == before && h->stRecvBuf.llLength == pendingBefore && rc == -12) break;
  }
  vorna_marlapi_stop(h);
  vorna_marlapi_destroy(&h);
  return 0;
}
