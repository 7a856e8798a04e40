#pragma once

#include <cstdint>

namespace Vorna {

// A ring of length-prefixed messages laid over one block of memory that the caller supplies
// and keeps. No lock of its own: one owner, or the owner's lock, serialises every call.
//
// Block layout (host byte order, 32-bit signed):
//   bytes 0-3    reserved, not touched
//   bytes 4-7    capacity: size of the message area (block size - 16)
//   bytes 8-11   read offset in the message area
//   bytes 12-15  write offset in the message area
//   bytes 16...  message area
// A message is a 4-byte length (host order) and that many payload bytes. Messages follow one
// another and wrap at the end of the area at any byte, inside the length too. The ring is
// empty exactly when both offsets are equal; a push never fills the last free byte.
class CMsgRingBuffer {
 public:
  CMsgRingBuffer();

  // -1 for a null block or a size of 16 or less; otherwise capacity = size - 16, both offsets
  // 0, and 0.
  int Init(void* block, int size);

  bool IsEmpty() const;
  // Appends one message; false with nothing changed when it does not fit (or len is negative).
  bool Push(const char* data, int len);
  // *len is the size of out on entry. Empty: *len = 0, false. A next message longer than *len
  // is removed and lost: *len = 0, false. Otherwise the payload goes to out, *len = its length,
  // the message is removed, true.
  bool Pop(char* out, int* len);

  // The next message's payload where it lies in the area, as the run up to the end of the area
  // and the run from offset 0 (*secondLen is 0 unless the payload wraps). False when the ring is
  // empty, and also when the front length is corrupt, in which case every message is dropped as
  // Pop would. Nothing is removed: RemoveFront does that once the caller has taken the bytes.
  bool PeekFront(const char** first, int* firstLen, const char** second, int* secondLen);
  void RemoveFront();

 private:
  // The paths for what the common case of Push, Pop and PeekFront leaves aside: a message
  // across the end of the area, a corrupt front length, a payload too long for the caller.
  void PushWrapped(const char* data, int32_t len, int64_t write, int64_t capacity);
  bool PopGeneral(char* out, int outSize, int* len);
  bool PeekGeneral(const char** first, int* firstLen, const char** second, int* secondLen);
  // The front message's length, payload offset and the read offset after it. False when empty
  // or when the length is corrupt (every message dropped).
  bool Front(int32_t* length, int64_t* payload, int64_t* next);
  // Copies n bytes in or out at an offset of the area, wrapping at its end.
  void CopyIn(int64_t offset, const void* src, int64_t n);
  void CopyOut(int64_t offset, void* dst, int64_t n) const;

  unsigned char* m_header;
  unsigned char* m_area;
};

}  // namespace Vorna
