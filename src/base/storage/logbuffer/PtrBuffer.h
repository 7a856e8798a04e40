#pragma once

#include <cstddef>
#include <cstdint>

namespace VBase {

// A byte buffer over memory it does not own: a position, the bytes in use (length_) and the
// bytes available (max_length_). Invariant: position <= length_ <= max_length_. Writes are cut
// at max_length_, never past it.
class PtrBuffer {
 public:
  enum SeekOrigin { kSeekStart = 0, kSeekCur = 1, kSeekEnd = 2 };

  PtrBuffer();
  // Views ptr with len bytes in use out of maxLen (len is cut to maxLen).
  PtrBuffer(void* ptr, size_t len, size_t maxLen);
  // Views ptr with len bytes in use and available.
  PtrBuffer(void* ptr, size_t len);
  ~PtrBuffer() = default;
  PtrBuffer(const PtrBuffer&) = delete;
  PtrBuffer& operator=(const PtrBuffer&) = delete;

  // Writes at the position, advances it by the bytes written and returns their count.
  size_t Write(const void* data, size_t len);
  // Writes at offset (at most the length) without moving the position; returns the bytes
  // written (0 for an offset past the length).
  size_t Write(const void* data, size_t len, size_t offset);
  // Copies up to len bytes from the position, advances it and returns the count.
  size_t Read(void* data, size_t len);
  // Moves the position relative to origin, clamped to 0 .. length.
  void Seek(int64_t offset, SeekOrigin origin = kSeekStart);
  // Sets the length (at most the maximum), then the position (at most the new length).
  void Length(size_t pos, size_t len);

  void* Ptr() { return parray_; }
  const void* Ptr() const { return parray_; }
  void* PosPtr() { return parray_ == nullptr ? nullptr : parray_ + pos_; }
  size_t Pos() const { return pos_; }
  size_t PosLength() const { return length_ - pos_; }
  size_t Length() const { return length_; }
  size_t MaxLength() const { return max_length_; }

  // Views new memory, position 0.
  void Adopt(void* ptr, size_t len, size_t maxLen);
  void Adopt(void* ptr, size_t len);
  // Forgets the memory; all fields 0.
  void Empty();

 private:
  uint8_t* parray_;
  size_t pos_;
  size_t length_;
  size_t max_length_;
};

}  // namespace VBase
