#pragma once

// Pieces the targets over the record serialiser share: a record's bytes and their comparison.
#include <cstring>

#include "FuzzSupport.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

namespace fuzz_support {

inline bool SameBytes(const VBase::VString& a, const VBase::VString& b) {
  return a.GetLength() == b.GetLength() &&
         (a.GetLength() == 0 || std::memcmp(a.data(), b.data(), a.GetLength()) == 0);
}

// The record's encoding; an encoding that fails stops the run.
inline VBase::VString EncodingOf(const VBase::_tagVelmarBufferBase& record) {
  VBase::VString out;
  check(record.Encode(out));
  return out;
}

}  // namespace fuzz_support
