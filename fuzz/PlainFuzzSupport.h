#pragma once

// Pieces the plain client's fuzz targets share: a handle started over the in-process connection
// of the test suite, a session made on it by hand, and the checks on what the client hands out.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "marl/plain/MarlPlainCalls.h"
#include "marl/plain/PlainTestSupport.h"
#include "marl/plain/PlainWireBytes.h"

namespace plain_fuzz {

using fuzz_support::check;

inline bool inTable(int rc) { return rc <= 0 && rc >= -68; }

// A handle started on "lwip://fuzz" over the wire, with its SYN sent; encrypted asks for method
// 3 with the key in the ACK.
inline MarlHandle* startHandle(bool encrypted) {
  MarlHandle* h = nullptr;
  check(marlapi_create(&h) == 0);
  check(marlapi_init_ex(h, 1, 2, 0, encrypted ? 3 : 0, encrypted ? 2 : 0, 2048, 2048, 1) == 0);
  check(plain_test::SetAccount(h, 2, "fuzz") == 0);
  check(marlapi_start(h, "lwip://fuzz", nullptr) == 0);
  int bits = 0;
  check(plain_test::Update(h, &bits) == 0);  // the SYN
  return h;
}

// The server's ACK (with a 16-byte key when encrypted), AUTH_RSP and a BINGO with the given
// relay position and server id, each taken by one update; the session is running afterwards.
inline void makeSession(MarlHandle* h, plain_test::FakeWire& wire, bool encrypted, uint8_t compress,
                        uint32_t position, uint64_t serverId) {
  int bits = 0;
  const std::string key(16, 'K');
  wire.toClient = encrypted ? plain_test::AckWithKey(1, key) : plain_test::AckNoKey(1);
  check(plain_test::Update(h, &bits) == 0);
  wire.toClient = plain_test::Packet(0x2002, 2, "", plain_test::AuthRspBody(2, "fuzz", 1)) +
                  plain_test::Packet(
                      0x6002, 3, "",
                      plain_test::BingoBody(position, std::string(16, 'i'), serverId, compress, 0));
  check(plain_test::Update(h, &bits) == 0);
  check(marlapi_flush(h) == 0);
}

// One peek: it ends in a code of the table, and every byte it hands out is touched (ASan
// reports any that lie outside the buffers).
inline void peekAndTouch(MarlHandle* h) {
  const char* out = nullptr;
  int len = 0;
  const int prc = marlapi_peek(h, &out, &len, 0, nullptr, nullptr);
  check(inTable(prc));
  if (prc == 0) {
    check(len >= 0);
    volatile uint8_t sum = 0;
    for (int j = 0; j < len; ++j) sum = static_cast<uint8_t>(sum + out[j]);
    (void)sum;
  }
}

}  // namespace plain_fuzz
