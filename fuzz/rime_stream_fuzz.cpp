// Arbitrary server bytes after a login, read package by package as the owner does (receive
// until it stops answering 0 or 1). Nothing may crash or read out of bounds; the receive
// buffer's bookkeeping stays consistent; every message handed out lies inside one of the
// handle's buffers, with a route name of at most 127 bytes; and the loop ends, since every
// accepted package moves the stream forward.
#include <cstddef>
#include <cstdint>

#include "RimeFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz_support::check;
  static rimeclt_gate_handle* h = rime_fuzz::LoggedInHandle(1000);
  rimeclt::rimeclt_internal_gate_clear(h);
  h->state = rimeclt::kRimeStateDone;
  const size_t fed = rime_fuzz::Feed(h, data, size);
  int rounds = 0;
  for (;;) {
    const int64_t before = h->recvBuffer.llStart + h->recvBuffer.llLength;
    rimeclt_gate_recv_msg msg = {};
    const int rc = rimeclt_api_gate_recv(h, &msg, 0);
    check(vorna_marlapi_buffer_consistent(&h->recvBuffer));
    check(h->recvBuffer.llStart + h->recvBuffer.llLength <= before);
    if (rc == 0) {
      check(msg.length >= 0 && msg.route_name_len >= 0 && msg.route_name_len <= 127);
      check(msg.data != nullptr && msg.metadata != nullptr);
      check(rime_fuzz::Within(msg.data, size_t(msg.length), h->recvBlock) ||
            rime_fuzz::Within(msg.data, size_t(msg.length), h->decryptBlock) ||
            rime_fuzz::Within(msg.data, size_t(msg.length), h->compressBlock));
    }
    if (rc != 0 && rc != 1) break;
    check(++rounds <= int(fed / 4) + 1);
  }
  return 0;
}
