#pragma once

// A gate client handle as it stands after a login, for the fuzz targets: done state, AES on
// with a session key installed, and a stream that the server has closed, so that reads take
// only the bytes the target places into the receive buffer and sends go nowhere.
#include <cstring>

#include "FuzzSupport.h"
#include "marl/common/MarlCommon.h"
#include "rime/RimeCodec.h"
#include "rime/RimeError.h"
#include "rime/RimeGate.h"
#include "rime/RimeGateInternal.h"

namespace rime_fuzz {

inline rimeclt_gate_handle* LoggedInHandle(int32_t businessSize) {
  rimeclt_gate_handle* h = nullptr;
  fuzz_support::check(rimeclt_api_gate_create(&h, 1) == 0);
  fuzz_support::check(rimeclt_api_gate_init(h) == 0);
  fuzz_support::check(rimeclt_api_gate_init_encrypt(h, 3) == 0);
  fuzz_support::check(rimeclt_api_gate_init_buffer(h, businessSize) == 0);
  rimeclt_api_gate_init_compress(h, 2, 0);
  fuzz_support::check(
      rimeclt::rimeclt_internal_install_key(&h->aesKey, "FuzzSessionKey-16", 17, -32) == 0);
  h->sessionKeyInstalled = true;
  h->state = rimeclt::kRimeStateDone;
  h->networkError = rimeclt::kRimeErrPeerClosed;
  return h;
}

// Appends what fits of the bytes to the receive buffer; the count taken.
inline size_t Feed(rimeclt_gate_handle* h, const uint8_t* data, size_t size) {
  MarlStreamBuffer& r = h->recvBuffer;
  const size_t room = size_t(r.llCapacity - r.llStart - r.llLength);
  const size_t take = size < room ? size : room;
  std::memcpy(r.pBase + r.llStart + r.llLength, data, take);
  r.llLength += int64_t(take);
  return take;
}

inline bool Within(const char* p, size_t n, const rimeclt_gate_block& block) {
  const char* base = block.data.get();
  return p >= base && p + n <= base + block.capacity;
}

}  // namespace rime_fuzz
