// Arbitrary server bytes into the slim client's receive path once its session runs. The first
// input byte picks the session's encryption method (none, 3 or 4, key in the ACK) and the
// compression method, the second the size of each read; the rest is the stream the server
// sends. The client is driven with update and peek until it reports a failure or stops making
// progress. It must never read or write out of bounds, never hand out more than its buffer
// length, and keep its buffer bookkeeping in range.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SlimFuzzSupport.h"

namespace {

using fuzz_support::check;
using slim_fuzz::append;
using slim_fuzz::body;
using slim_fuzz::packet;
using slim_fuzz::ScriptedConnection;
using slim_fuzz::Wire;
using slim_fuzz::zeroed;

constexpr int kBufferLength = 2048;

marlapi_connection_interface* makeConnection(void* context) {
  return new ScriptedConnection(static_cast<Wire*>(context));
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
  check(packet(wire.in, *pkg, {}, nullptr));
  auto b = zeroed<VornaMarlBody>();
  std::memset(static_cast<void*>(pkg.get()), 0, sizeof *pkg);
  pkg->stBase.wCommand = kVornaCmdAuthRsp;
  check(packet(wire.in, *pkg, body(kVornaCmdAuthRsp, *b), &server));
  pkg->stBase.wCommand = kVornaCmdBingo;
  b->stBingo.bCompressMethod = compress;
  check(packet(wire.in, *pkg, body(kVornaCmdBingo, *b), &server));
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
    const int rc = slim_fuzz::updateAndPeek(h, &ev, kBufferLength);
    if (rc != 0 && rc != -12 && rc != -14 && rc != -51) break;
    if (wire.pos == before && h->stRecvBuf.llLength == pendingBefore && rc == -12) break;
  }
  vorna_marlapi_stop(h);
  vorna_marlapi_destroy(&h);
  return 0;
}
