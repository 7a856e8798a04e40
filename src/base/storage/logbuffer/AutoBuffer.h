#pragma once

#include <cstddef>
#include <cstdint>

#include "base/storage/logbuffer/PtrBuffer.h"

namespace VBase {

// A byte buffer that owns its memory (C heap) and grows it: a position, the bytes in use and
// the capacity. Invariant: position <= length <= capacity. The capacity grows in whole multiples
// of the allocation unit, never beyond kMaxCapacity; newly gained bytes are zero. When it cannot
// grow, writes are cut at the capacity.
class AutoBuffer {
 public:
  static constexpr size_t kDefaultUnit = 128;
  static constexpr size_t kMaxCapacity = 20u * 1024u * 1024u;

  explicit AutoBuffer(size_t unit = kDefaultUnit);
  // Takes over ptr (from malloc) holding len bytes.
  AutoBuffer(void* ptr, size_t len, size_t unit = kDefaultUnit);
  // Copies len bytes of data.
  AutoBuffer(const void* data, size_t len, size_t unit = kDefaultUnit);
  ~AutoBuffer();
  AutoBuffer(const AutoBuffer&) = delete;
  AutoBuffer& operator=(const AutoBuffer&) = delete;

  // Writes at the position, advances it and returns the bytes written.
  size_t Write(const void* data, size_t len);
  // Writes at offset (at most the length) without moving the position; returns the bytes
  // written. The length becomes the larger of itself and offset plus the bytes written.
  size_t Write(const void* data, size_t len, size_t offset);
  size_t Read(void* data, size_t len);
  void Seek(int64_t offset, PtrBuffer::SeekOrigin origin = PtrBuffer::kSeekStart);
  // Sets the length (at most the capacity), then the position (at most the new length).
  void Length(size_t pos, size_t len);

  // Ensures capacity for position + len; with changeLength the length becomes at least that.
  // False when the buffer cannot grow so far.
  bool GrowForWrite(size_t len, bool changeLength = false);
  // Grows the capacity by count bytes; false when it cannot.
  bool GrowCapacity(size_t count);
  // n > 0 inserts n zero bytes at the front (position and length grow by n); n <= 0 removes the
  // first -n bytes (at most the length), moving the position back as far, not below 0.
  void Shift(int64_t n);

  void* Ptr() { return parray_; }
  const void* Ptr() const { return parray_; }
  void* PosPtr() { return parray_ == nullptr ? nullptr : parray_ + pos_; }
  size_t Pos() const { return pos_; }
  size_t PosLength() const { return length_ - pos_; }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }

  // Frees the memory and takes over ptr (from malloc) holding len bytes.
  void Adopt(void* ptr, size_t len);
  // Takes everything from other, which is left empty.
  void Adopt(AutoBuffer& other);
  // Frees the memory; all fields 0.
  void Empty();
  // Hands the memory (to be freed with free) and its length to the caller; the buffer is left
  // empty.
  void* HandOver(size_t* len);

 private:
  // Grows the capacity to at least size bytes; false when it cannot.
  bool Grow(size_t size);

  uint8_t* parray_;
  size_t pos_;
  size_t length_;
  size_t capacity_;
  size_t unit_;
};

}  // namespace VBase
