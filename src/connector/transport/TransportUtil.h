#pragma once

// Small helpers the protocol-client transports share.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/container/VString.h"
#include "connector/transport/NorbinAPI.h"
#include "marl/common/MarlCommon.h"

namespace Vorna {
namespace NorbinAPI {

// One phase duration: later minus earlier, -1 when negative (a phase not reached, or a clock
// step), clamped into 32 bits.
inline int32_t PhaseDuration(int64_t later, int64_t earlier) {
  const int64_t d = later - earlier;
  if (d < 0) return -1;
  if (d > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// The four durations of a connect from the client's five phase times; the DNS value is the
// connector's and stays as it is.
inline void FillConnectTime(NorbinConnectTime* times, int64_t start, int64_t connected,
                            int64_t keyDone, int64_t authDone, int64_t lastDoneStep) {
  times->iTCP = PhaseDuration(connected, start);
  times->iKEY = PhaseDuration(keyDone, connected);
  times->iAUTH = PhaseDuration(authDone, keyDone);
  times->iBINGO = PhaseDuration(lastDoneStep, authDone);
}

// Copies a text into a fixed field with a terminator, cut to size - 1 characters.
inline void CopyCut(char* field, size_t size, const VBase::VString& text) {
  size_t n = std::strlen(text.c_str());
  if (n > size - 1) n = size - 1;
  std::memcpy(field, text.c_str(), n);
  field[n] = '\0';
}

// Copies a text into a fixed field without cutting it: a text of size characters or more
// fills the field without a terminator, which the protocol clients refuse with their own code
// rather than act on a shortened value (an account or a token that is not the caller's).
inline void CopyWhole(char* field, size_t size, const VBase::VString& text) {
  size_t n = std::strlen(text.c_str());
  if (n >= size) {
    std::memcpy(field, text.c_str(), size);
    return;
  }
  std::memcpy(field, text.c_str(), n);
  std::memset(field + n, 0, size - n);
}

// A client's text, or "" for none, for a log line.
inline const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The platform's network state for a log line, 0 when there is no network service.
int NetworkState();

// The account record both protocol clients log in with: a text account (format 3) of the given
// type holding the open id whole (CopyWhole), everything else zero.
MarlAccount TextAccount(uint16_t type, const VBase::VString& openId);

// Copies a client's login-queue position; false when the client has none.
bool CopyQueueInfo(const MarlQueueInfo* queue, MarlQueueInfo* info);

// Takes bytes a client's peek handed out into data (nothing for none or a negative size).
inline void AssignPeeked(VBase::VString* data, const char* bytes, int size) {
  data->assign(bytes, bytes != nullptr && size > 0 ? size : 0);
}

// One update of a client handle through its update call: -1 without a handle; the event bits
// are passed on only when the update succeeded.
template <typename Handle>
int UpdateClient(Handle* handle, int (*update)(Handle*, MarlEvent*), MarlEvent* event) {
  if (handle == nullptr) return -1;
  MarlEvent step{0, 0};
  const int ret = update(handle, &step);
  if (ret == 0 && event != nullptr) {
    event->count = step.count;
    event->bits = step.bits;
  }
  return ret;
}

// Stops, finishes and destroys a client handle through its three calls (no-op without one).
template <typename Handle>
void ReleaseClient(Handle*& handle, int (*stop)(Handle*), int (*fini)(Handle*),
                   int (*destroy)(Handle**)) {
  if (handle == nullptr) return;
  stop(handle);
  fini(handle);
  destroy(&handle);
  handle = nullptr;
}

// A client's stop reason through its two calls: the reason (and its name) always, the extra
// code only when the client reported a stop reason; false without a handle or a reason.
template <typename Handle>
bool ReadStopReason(Handle* handle, int (*getReason)(Handle*, int*, int*),
                    int (*getExError)(Handle*), int* reason, int* exCode,
                    VBase::VString* reasonName) {
  if (handle == nullptr) return false;
  int stopped = 0;
  int why = 0;
  const int ret = getReason(handle, &stopped, &why);
  if (reason != nullptr) *reason = why;
  if (ret == 0 && exCode != nullptr) *exCode = getExError(handle);
  if (reasonName != nullptr) *reasonName = GetStopReasonName(why);
  return ret == 0;
}

}  // namespace NorbinAPI
}  // namespace Vorna
