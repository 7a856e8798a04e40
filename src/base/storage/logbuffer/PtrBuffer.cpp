/*
 * Reads and writes through a position in memory the caller supplies, and frees none of it. Adopt
 * sets the bounds that later calls rely on, and the sequential Write delegates to the offset form,
 * then advances the position.
 */
#include "base/storage/logbuffer/PtrBuffer.h"

#include <algorithm>
#include <cstring>

#include "base/storage/logbuffer/BufferCursor.h"

namespace VBase {

PtrBuffer::PtrBuffer() : parray_(nullptr), pos_(0), length_(0), max_length_(0) {}

PtrBuffer::PtrBuffer(void* ptr, size_t len, size_t maxLen) : PtrBuffer() {
  Adopt(ptr, len, maxLen);
}

PtrBuffer::PtrBuffer(void* ptr, size_t len) : PtrBuffer() { Adopt(ptr, len, len); }

size_t PtrBuffer::Write(const void* data, size_t len) {
  size_t written = Write(data, len, pos_);
  pos_ += written;
  return written;
}

size_t PtrBuffer::Write(const void* data, size_t len, size_t offset) {
  if (data == nullptr || parray_ == nullptr || offset > length_) return 0;
  // The check above keeps offset within length_, which never exceeds max_length_, so the
  // subtraction cannot wrap. With a maximum of 10, offset 8 and len 5, count is 2.
  size_t count = std::min(len, max_length_ - offset);
  if (count == 0) return 0;
  std::memmove(parray_ + offset, data, count);
  length_ = std::max(length_, offset + count);
  return count;
}

size_t PtrBuffer::Read(void* data, size_t len) {
  return buffer_cursor::Read(parray_, length_, pos_, data, len);
}

void PtrBuffer::Seek(int64_t offset, SeekOrigin origin) {
  pos_ = buffer_cursor::SeekTarget(pos_, length_, offset, origin);
}

void PtrBuffer::Length(size_t pos, size_t len) {
  // The length is cut first because the position is then limited by the new value.
  length_ = std::min(len, max_length_);
  pos_ = std::min(pos, length_);
}

void PtrBuffer::Adopt(void* ptr, size_t len, size_t maxLen) {
  parray_ = static_cast<uint8_t*>(ptr);
  max_length_ = ptr == nullptr ? 0 : maxLen;
  length_ = std::min(len, max_length_);
  pos_ = 0;
}

void PtrBuffer::Adopt(void* ptr, size_t len) { Adopt(ptr, len, len); }

void PtrBuffer::Empty() {
  parray_ = nullptr;
  pos_ = 0;
  length_ = 0;
  max_length_ = 0;
}

}  // namespace VBase
