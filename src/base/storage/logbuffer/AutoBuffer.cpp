/*
 * Keeps bytes in one C-heap block with a position, a used length and a capacity. Write,
 * GrowForWrite, GrowCapacity and Shift enlarge the block through Grow, while reading and seeking
 * use the buffer_cursor helpers. Growing may move the block, so a pointer taken earlier from Ptr
 * or PosPtr must be fetched again afterwards.
 */
#include "base/storage/logbuffer/AutoBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/storage/logbuffer/BufferCursor.h"

namespace VBase {

// A unit of 0 is replaced because Grow divides by it.
AutoBuffer::AutoBuffer(size_t unit)
    : parray_(nullptr), pos_(0), length_(0), capacity_(0), unit_(unit == 0 ? kDefaultUnit : unit) {}

AutoBuffer::AutoBuffer(void* ptr, size_t len, size_t unit) : AutoBuffer(unit) { Adopt(ptr, len); }

AutoBuffer::AutoBuffer(const void* data, size_t len, size_t unit) : AutoBuffer(unit) {
  Write(data, len);
  // Write left the position behind the copied bytes; the first Read must start at byte 0.
  pos_ = 0;
}

AutoBuffer::~AutoBuffer() { std::free(parray_); }

size_t AutoBuffer::Write(const void* data, size_t len) {
  size_t written = Write(data, len, pos_);
  pos_ += written;
  return written;
}

size_t AutoBuffer::Write(const void* data, size_t len, size_t offset) {
  if (data == nullptr || len == 0 || offset > length_) return 0;
  // Grow as far as possible; whatever does not fit the capacity is cut.
  size_t wanted = offset + std::min(len, kMaxCapacity);
  // With offset 20971500 and len 100, wanted is cut to 20971520 and 20 bytes get written.
  if (wanted > kMaxCapacity || wanted < offset) wanted = kMaxCapacity;
  // The result is not needed: after a failure the old capacity stands and count is cut to it.
  Grow(wanted);
  if (offset >= capacity_) return 0;
  size_t count = std::min(len, capacity_ - offset);
  std::memmove(parray_ + offset, data, count);
  length_ = std::max(length_, offset + count);
  return count;
}

size_t AutoBuffer::Read(void* data, size_t len) {
  return buffer_cursor::Read(parray_, length_, pos_, data, len);
}

void AutoBuffer::Seek(int64_t offset, PtrBuffer::SeekOrigin origin) {
  pos_ = buffer_cursor::SeekTarget(pos_, length_, offset, origin);
}

void AutoBuffer::Length(size_t pos, size_t len) {
  length_ = std::min(len, capacity_);
  pos_ = std::min(pos, length_);
}

bool AutoBuffer::GrowForWrite(size_t len, bool changeLength) {
  if (len > kMaxCapacity - pos_) return false;
  if (!Grow(pos_ + len)) return false;
  // The position stays put; CryptAsyncLog then fills the counted bytes through Ptr.
  if (changeLength) length_ = std::max(length_, pos_ + len);
  return true;
}

bool AutoBuffer::GrowCapacity(size_t count) {
  if (count > kMaxCapacity - capacity_) return false;
  return Grow(capacity_ + count);
}

void AutoBuffer::Shift(int64_t n) {
  if (n > 0) {
    size_t count = static_cast<size_t>(n);
    if (count > kMaxCapacity - length_ || !Grow(length_ + count)) return;
    std::memmove(parray_ + count, parray_, length_);
    std::memset(parray_, 0, count);
    length_ += count;
    pos_ += count;
    return;
  }
  // Adding 1 before negating keeps INT64_MIN from overflowing: n = -3 gives 2 + 1 = 3, and n = 0
  // wraps round to 0.
  size_t count = std::min(static_cast<size_t>(-(n + 1)) + 1, length_);
  if (n == 0 || count == 0) return;
  std::memmove(parray_, parray_ + count, length_ - count);
  length_ -= count;
  pos_ = pos_ > count ? pos_ - count : 0;
}

void AutoBuffer::Adopt(void* ptr, size_t len) {
  std::free(parray_);
  parray_ = static_cast<uint8_t*>(ptr);
  length_ = ptr == nullptr ? 0 : len;
  capacity_ = length_;
  pos_ = 0;
}

void AutoBuffer::Adopt(AutoBuffer& other) {
  // Adopting itself would otherwise free the bytes and end up empty.
  if (&other == this) return;
  std::free(parray_);
  parray_ = other.parray_;
  pos_ = other.pos_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  unit_ = other.unit_;
  other.parray_ = nullptr;
  other.pos_ = other.length_ = other.capacity_ = 0;
}

void AutoBuffer::Empty() {
  std::free(parray_);
  parray_ = nullptr;
  pos_ = length_ = capacity_ = 0;
}

void* AutoBuffer::HandOver(size_t* len) {
  void* ptr = parray_;
  if (len != nullptr) *len = length_;
  parray_ = nullptr;
  pos_ = length_ = capacity_ = 0;
  return ptr;
}

bool AutoBuffer::Grow(size_t size) {
  if (size <= capacity_) return true;
  if (size > kMaxCapacity) return false;
  // Rounds up to whole units: size 130 with unit 128 gives 257 / 128 * 128 = 256.
  size_t rounded = (size + unit_ - 1) / unit_ * unit_;
  if (rounded > kMaxCapacity) rounded = kMaxCapacity;
  // A failed realloc leaves the old block valid, so parray_ is replaced only after the check.
  void* grown = std::realloc(parray_, rounded);
  if (grown == nullptr) return false;
  parray_ = static_cast<uint8_t*>(grown);
  std::memset(parray_ + capacity_, 0, rounded - capacity_);
  capacity_ = rounded;
  return true;
}

}  // namespace VBase
