#pragma once

// Small helpers the protocol-client transports share.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/container/VString.h"
#include "connector/transport/NorbinAPI.h"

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

}  // namespace NorbinAPI
}  // namespace Vorna
