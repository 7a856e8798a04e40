#pragma once

// The reading side both log buffers share: bytes [0, length) in use, a position within them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/storage/logbuffer/PtrBuffer.h"

namespace VBase {
namespace buffer_cursor {

// Copies up to len bytes from the position into data, advances the position and returns the
// count (0 without data or bytes).
inline size_t Read(const uint8_t* bytes, size_t length, size_t& pos, void* data, size_t len) {
  if (data == nullptr || bytes == nullptr) return 0;
  size_t count = std::min(len, length - pos);
  if (count == 0) return 0;
  std::memcpy(data, bytes + pos, count);
  pos += count;
  return count;
}

// The position offset bytes from origin, clamped to 0 .. length.
inline size_t SeekTarget(size_t pos, size_t length, int64_t offset, PtrBuffer::SeekOrigin origin) {
  int64_t base = 0;
  if (origin == PtrBuffer::kSeekCur) base = static_cast<int64_t>(pos);
  if (origin == PtrBuffer::kSeekEnd) base = static_cast<int64_t>(length);
  int64_t target = base + offset;
  if (target < 0) target = 0;
  return std::min(static_cast<size_t>(target), length);
}

}  // namespace buffer_cursor
}  // namespace VBase
