#include "core/buffer/MsgRingBuffer.h"

#include <cstring>

namespace Vorna {

namespace {

constexpr int kHeaderSize = 16;
constexpr int kLengthSize = 4;
// Header fields, as byte offsets in the block.
constexpr int kCapacityOffset = 4;
constexpr int kReadOffset = 8;
constexpr int kWriteOffset = 12;

// The block may be at any address: fields and lengths are copied, never dereferenced in place.
inline int32_t Load32(const unsigned char* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

inline void Store32(unsigned char* at, int32_t value) { std::memcpy(at, &value, sizeof(value)); }

// The header lies in the caller's memory: offsets outside the area are never used. As unsigned,
// a negative offset is at least 2^31 and fails the bound with the same compare.
inline bool IsConsistent(int32_t capacity, int32_t read, int32_t write) {
  // The larger offset decides: one compare for both.
  const uint32_t larger = static_cast<uint32_t>(read) > static_cast<uint32_t>(write)
                              ? static_cast<uint32_t>(read)
                              : static_cast<uint32_t>(write);
  return capacity > 0 && larger < static_cast<uint32_t>(capacity);
}

inline bool Likely(bool c) { return __builtin_expect(c, 1); }
inline bool Unlikely(bool c) { return __builtin_expect(c, 0); }

// Bytes held between two consistent offsets.
inline int32_t UsedBytes(int32_t capacity, int32_t read, int32_t write) {
  const int32_t used = write - read;
  return used < 0 ? used + capacity : used;
}

// A front length the used bytes cannot hold (negative ones included) was written over the ring
// from outside.
inline bool IsCorruptLength(int32_t length, int32_t used) {
  return uint64_t{static_cast<uint32_t>(length)} + kLengthSize > static_cast<uint64_t>(used);
}

}  // namespace

CMsgRingBuffer::CMsgRingBuffer() : m_header(nullptr), m_area(nullptr) {}

int CMsgRingBuffer::Init(void* block, int size) {
  if (block == nullptr || size <= kHeaderSize) return -1;
  m_header = static_cast<unsigned char*>(block);
  m_area = m_header + kHeaderSize;
  Store32(m_header + kCapacityOffset, size - kHeaderSize);
  Store32(m_header + kReadOffset, 0);
  Store32(m_header + kWriteOffset, 0);
  return 0;
}

bool CMsgRingBuffer::IsEmpty() const {
  if (m_header == nullptr) return true;
  return Load32(m_header + kReadOffset) == Load32(m_header + kWriteOffset);
}

// Offsets passed here are below the capacity and n is below it too (a message never fills the
// ring), so every sum stays under twice the capacity: one compare-and-subtract wraps it.
void CMsgRingBuffer::CopyIn(int64_t offset, const void* src, int64_t n) {
  const int64_t capacity = Load32(m_header + kCapacityOffset);
  const int64_t first = n < capacity - offset ? n : capacity - offset;
  const unsigned char* bytes = static_cast<const unsigned char*>(src);
  if (first > 0) std::memcpy(m_area + offset, bytes, static_cast<size_t>(first));
  if (n > first) std::memcpy(m_area, bytes + first, static_cast<size_t>(n - first));
}

void CMsgRingBuffer::CopyOut(int64_t offset, void* dst, int64_t n) const {
  const int64_t capacity = Load32(m_header + kCapacityOffset);
  const int64_t first = n < capacity - offset ? n : capacity - offset;
  unsigned char* bytes = static_cast<unsigned char*>(dst);
  if (first > 0) std::memcpy(bytes, m_area + offset, static_cast<size_t>(first));
  if (n > first) std::memcpy(bytes + first, m_area, static_cast<size_t>(n - first));
}

// Every call reads the three header fields once and goes through at most one call to memcpy
// when the message lies whole before the end of the area; the wrap, which comes once per lap
// of the area, has a function of its own so that the common path keeps its few registers.
bool CMsgRingBuffer::Push(const char* data, int len) {
  unsigned char* const header = m_header;
  if (Unlikely(header == nullptr)) return false;
  const int32_t capacity = Load32(header + kCapacityOffset);
  const int32_t read = Load32(header + kReadOffset);
  const int32_t write = Load32(header + kWriteOffset);
  if (Unlikely(!IsConsistent(capacity, read, write))) return false;
  // Between 1 and the capacity; the whole capacity when the ring is empty.
  const int32_t free = capacity - UsedBytes(capacity, read, write);
  // 64-bit and unsigned: a length near 2^31 must not wrap into a small need, and a negative one
  // becomes a huge one. Strictly less: the last free byte stays free, so a full ring never
  // looks empty.
  const uint64_t need = uint64_t{static_cast<uint32_t>(len)} + kLengthSize;
  if (Unlikely(need >= static_cast<uint64_t>(free))) return false;
  if (Unlikely(data == nullptr) && len > 0) return false;

  const int64_t end = write + static_cast<int64_t>(need);
  if (Unlikely(end > capacity)) {
    PushWrapped(data, len, write, capacity);
    return true;
  }
  // The whole message lies before the end of the area: the length is a fixed 4-byte store.
  const int32_t next = end == capacity ? 0 : static_cast<int32_t>(end);
  unsigned char* const at = header + kHeaderSize + write;
  Store32(at, len);
  if (Likely(len > 0)) std::memcpy(at + kLengthSize, data, static_cast<size_t>(len));
  Store32(header + kWriteOffset, next);
  return true;
}

// The length and the payload go in as one run that may wrap anywhere, inside the length too.
void CMsgRingBuffer::PushWrapped(const char* data, int32_t len, int64_t write, int64_t capacity) {
  CopyIn(write, &len, kLengthSize);
  int64_t payload = write + kLengthSize;
  if (payload >= capacity) payload -= capacity;
  CopyIn(payload, data, len);
  int64_t end = write + kLengthSize + len;
  if (end >= capacity) end -= capacity;
  Store32(m_header + kWriteOffset, static_cast<int32_t>(end));
}

bool CMsgRingBuffer::Pop(char* out, int* len) {
  if (Unlikely(len == nullptr)) return false;
  const int outSize = *len;
  unsigned char* const header = m_header;
  if (Unlikely(header == nullptr)) {
    *len = 0;
    return false;
  }
  const int32_t capacity = Load32(header + kCapacityOffset);
  const int32_t read = Load32(header + kReadOffset);
  const int32_t write = Load32(header + kWriteOffset);
  if (Unlikely(read == write || !IsConsistent(capacity, read, write))) {
    *len = 0;
    return false;
  }
  // Here only a sound front message lying whole before the end of the area, for a caller's
  // buffer that takes it. A length or payload across the end, a corrupt length and a payload
  // too long for the caller go the general way, which reads the header again.
  if (Unlikely(read > capacity - kLengthSize)) return PopGeneral(out, outSize, len);
  const unsigned char* const at = header + kHeaderSize + read;
  const int32_t length = Load32(at);
  const int32_t used = UsedBytes(capacity, read, write);
  const int64_t end = int64_t{read} + kLengthSize + length;
  if (Unlikely(IsCorruptLength(length, used))) return PopGeneral(out, outSize, len);
  if (Unlikely(end > capacity)) return PopGeneral(out, outSize, len);
  if (Unlikely(length > outSize)) return PopGeneral(out, outSize, len);
  if (Unlikely(out == nullptr)) return PopGeneral(out, outSize, len);
  int32_t next;
  if (length + kLengthSize == used) {
    // The last message: the ring is left empty. Its new read offset is the write offset
    // rather than a sum over the length just loaded, so that the next call does not wait on
    // that load.
    next = write;
  } else {
    next = end == capacity ? 0 : static_cast<int32_t>(end);
  }
  std::memcpy(out, at + kLengthSize, static_cast<size_t>(length));
  Store32(header + kReadOffset, next);
  *len = length;
  return true;
}

bool CMsgRingBuffer::PopGeneral(char* out, int outSize, int* len) {
  *len = 0;
  int32_t length;
  int64_t payload;
  int64_t next;
  if (!Front(&length, &payload, &next)) return false;
  if (length > outSize || (out == nullptr && length > 0)) {
    // Too long for the caller: the message is dropped.
    Store32(m_header + kReadOffset, static_cast<int32_t>(next));
    return false;
  }
  const int64_t capacity = Load32(m_header + kCapacityOffset);
  if (payload + length <= capacity) {
    if (length > 0) std::memcpy(out, m_area + payload, static_cast<size_t>(length));
  } else {
    CopyOut(payload, out, length);
  }
  Store32(m_header + kReadOffset, static_cast<int32_t>(next));
  *len = length;
  return true;
}

bool CMsgRingBuffer::Front(int32_t* length, int64_t* payload, int64_t* next) {
  if (m_header == nullptr) return false;
  const int64_t capacity = Load32(m_header + kCapacityOffset);
  const int64_t read = Load32(m_header + kReadOffset);
  const int64_t write = Load32(m_header + kWriteOffset);
  if (read == write || !IsConsistent(static_cast<int32_t>(capacity), static_cast<int32_t>(read),
                                     static_cast<int32_t>(write))) {
    return false;
  }
  const int64_t used = read < write ? write - read : capacity - read + write;

  if (read + kLengthSize <= capacity) {
    std::memcpy(length, m_area + read, kLengthSize);
  } else {
    CopyOut(read, length, kLengthSize);
  }
  // The block is the caller's memory: a length that the used bytes cannot hold means the ring
  // was overwritten from outside. Drop everything rather than read past the messages.
  if (*length < 0 || int64_t{*length} + kLengthSize > used) {
    Store32(m_header + kReadOffset, static_cast<int32_t>(write));
    return false;
  }
  *payload = read + kLengthSize;
  if (*payload >= capacity) *payload -= capacity;
  *next = read + kLengthSize + *length;
  if (*next >= capacity) *next -= capacity;
  return true;
}

bool CMsgRingBuffer::PeekFront(const char** first, int* firstLen, const char** second,
                               int* secondLen) {
  const unsigned char* const header = m_header;
  if (header == nullptr) return false;
  const int32_t capacity = Load32(header + kCapacityOffset);
  const int32_t read = Load32(header + kReadOffset);
  const int32_t write = Load32(header + kWriteOffset);
  if (read == write || !IsConsistent(capacity, read, write)) return false;
  if (read < capacity - kLengthSize) {
    // The same shortcut as Pop's: a sound front message whose payload starts and ends before
    // the end of the area (a payload that starts at offset 0 is left to the general path, which
    // points both runs there).
    const unsigned char* const at = header + kHeaderSize + read;
    const int32_t length = Load32(at);
    if (!IsCorruptLength(length, UsedBytes(capacity, read, write)) &&
        int64_t{read} + kLengthSize + length <= capacity) {
      *first = reinterpret_cast<const char*>(at + kLengthSize);
      *firstLen = length;
      *second = reinterpret_cast<const char*>(header + kHeaderSize);
      *secondLen = 0;
      return true;
    }
  }
  return PeekGeneral(first, firstLen, second, secondLen);
}

bool CMsgRingBuffer::PeekGeneral(const char** first, int* firstLen, const char** second,
                                 int* secondLen) {
  int32_t length;
  int64_t payload;
  int64_t next;
  if (!Front(&length, &payload, &next)) return false;
  const int64_t capacity = Load32(m_header + kCapacityOffset);
  const int64_t head = length < capacity - payload ? length : capacity - payload;
  *first = reinterpret_cast<const char*>(m_area + payload);
  *firstLen = static_cast<int>(head);
  *second = reinterpret_cast<const char*>(m_area);
  *secondLen = static_cast<int>(length - head);
  return true;
}

void CMsgRingBuffer::RemoveFront() {
  unsigned char* const header = m_header;
  if (header == nullptr) return;
  const int32_t capacity = Load32(header + kCapacityOffset);
  const int32_t read = Load32(header + kReadOffset);
  const int32_t write = Load32(header + kWriteOffset);
  if (read == write || !IsConsistent(capacity, read, write)) return;
  if (read <= capacity - kLengthSize) {
    const int32_t length = Load32(header + kHeaderSize + read);
    const int32_t used = UsedBytes(capacity, read, write);
    if (!IsCorruptLength(length, used)) {
      if (length + kLengthSize == used) {
        // The last message, as in Pop: the ring is left empty.
        Store32(header + kReadOffset, write);
      } else {
        // The sum stays below twice the capacity: one compare-and-subtract wraps it.
        const int64_t end = int64_t{read} + kLengthSize + length;
        Store32(header + kReadOffset, static_cast<int32_t>(end >= capacity ? end - capacity : end));
      }
      return;
    }
  }
  int32_t length;
  int64_t payload;
  int64_t next;
  if (Front(&length, &payload, &next)) Store32(m_header + kReadOffset, static_cast<int32_t>(next));
}

}  // namespace Vorna
