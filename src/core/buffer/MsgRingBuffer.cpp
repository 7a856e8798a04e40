#include "core/buffer/MsgRingBuffer.h"

#include <cstring>

namespace Vorna {

namespace {

constexpr int kHeaderSize = 16;
constexpr int kLengthSize = 4;
// Header fields, as 32-bit slots.
constexpr int kCapacityField = 1;
constexpr int kReadField = 2;
constexpr int kWriteField = 3;

// The header lies in the caller's memory: offsets outside the area are never used.
bool IsConsistent(int64_t capacity, int64_t read, int64_t write) {
  return capacity > 0 && read >= 0 && read < capacity && write >= 0 && write < capacity;
}

}  // namespace

CMsgRingBuffer::CMsgRingBuffer() : m_header(nullptr), m_area(nullptr) {}

// The block may be at any address: header fields are copied, never dereferenced in place.
int32_t CMsgRingBuffer::ReadField(int index) const {
  int32_t value;
  std::memcpy(&value, m_header + 4 * index, sizeof(value));
  return value;
}

void CMsgRingBuffer::WriteField(int index, int32_t value) {
  std::memcpy(m_header + 4 * index, &value, sizeof(value));
}

int CMsgRingBuffer::Init(void* block, int size) {
  if (block == nullptr || size <= kHeaderSize) return -1;
  m_header = static_cast<unsigned char*>(block);
  m_area = m_header + kHeaderSize;
  WriteField(kCapacityField, size - kHeaderSize);
  WriteField(kReadField, 0);
  WriteField(kWriteField, 0);
  return 0;
}

bool CMsgRingBuffer::IsEmpty() const {
  if (m_header == nullptr) return true;
  return ReadField(kReadField) == ReadField(kWriteField);
}

// Offsets passed here are below the capacity and n is below it too (a message never fills the
// ring), so every sum stays under twice the capacity: one compare-and-subtract wraps it.
void CMsgRingBuffer::CopyIn(int64_t offset, const void* src, int64_t n) {
  const int64_t capacity = ReadField(kCapacityField);
  const int64_t first = n < capacity - offset ? n : capacity - offset;
  const unsigned char* bytes = static_cast<const unsigned char*>(src);
  if (first > 0) std::memcpy(m_area + offset, bytes, static_cast<size_t>(first));
  if (n > first) std::memcpy(m_area, bytes + first, static_cast<size_t>(n - first));
}

void CMsgRingBuffer::CopyOut(int64_t offset, void* dst, int64_t n) const {
  const int64_t capacity = ReadField(kCapacityField);
  const int64_t first = n < capacity - offset ? n : capacity - offset;
  unsigned char* bytes = static_cast<unsigned char*>(dst);
  if (first > 0) std::memcpy(bytes, m_area + offset, static_cast<size_t>(first));
  if (n > first) std::memcpy(bytes + first, m_area, static_cast<size_t>(n - first));
}

bool CMsgRingBuffer::Push(const char* data, int len) {
  if (m_header == nullptr || len < 0 || (data == nullptr && len > 0)) return false;
  // 64-bit throughout: a length near 2^31 must not wrap into a small need.
  const int64_t capacity = ReadField(kCapacityField);
  const int64_t read = ReadField(kReadField);
  const int64_t write = ReadField(kWriteField);
  if (!IsConsistent(capacity, read, write)) return false;
  int64_t free;
  if (read == write) {
    free = capacity;
  } else if (read < write) {
    free = capacity - (write - read);
  } else {
    free = read - write;
  }
  const int64_t need = int64_t{len} + kLengthSize;
  // Strictly less: the last free byte stays free, so a full ring never looks empty.
  if (need >= free) return false;

  const int32_t length = len;
  int64_t end = write + need;
  if (end <= capacity) {
    // The whole message lies before the end of the area: the length is a fixed 4-byte store.
    std::memcpy(m_area + write, &length, kLengthSize);
    if (len > 0) std::memcpy(m_area + write + kLengthSize, data, static_cast<size_t>(len));
  } else {
    // The length and the payload go in as one run that may wrap anywhere, inside the length
    // too.
    CopyIn(write, &length, kLengthSize);
    int64_t payload = write + kLengthSize;
    if (payload >= capacity) payload -= capacity;
    CopyIn(payload, data, len);
  }
  if (end >= capacity) end -= capacity;
  WriteField(kWriteField, static_cast<int32_t>(end));
  return true;
}

bool CMsgRingBuffer::Pop(char* out, int* len) {
  if (len == nullptr) return false;
  const int outSize = *len;
  *len = 0;
  int32_t length;
  int64_t payload;
  int64_t next;
  if (!Front(&length, &payload, &next)) return false;
  if (length > outSize || (out == nullptr && length > 0)) {
    // Too long for the caller: the message is dropped.
    WriteField(kReadField, static_cast<int32_t>(next));
    return false;
  }
  const int64_t capacity = ReadField(kCapacityField);
  if (payload + length <= capacity) {
    if (length > 0) std::memcpy(out, m_area + payload, static_cast<size_t>(length));
  } else {
    CopyOut(payload, out, length);
  }
  WriteField(kReadField, static_cast<int32_t>(next));
  *len = length;
  return true;
}

bool CMsgRingBuffer::Front(int32_t* length, int64_t* payload, int64_t* next) {
  if (m_header == nullptr) return false;
  const int64_t capacity = ReadField(kCapacityField);
  const int64_t read = ReadField(kReadField);
  const int64_t write = ReadField(kWriteField);
  if (read == write || !IsConsistent(capacity, read, write)) return false;
  const int64_t used = read < write ? write - read : capacity - read + write;

  if (read + kLengthSize <= capacity) {
    std::memcpy(length, m_area + read, kLengthSize);
  } else {
    CopyOut(read, length, kLengthSize);
  }
  // The block is the caller's memory: a length that the used bytes cannot hold means the ring
  // was overwritten from outside. Drop everything rather than read past the messages.
  if (*length < 0 || int64_t{*length} + kLengthSize > used) {
    WriteField(kReadField, static_cast<int32_t>(write));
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
  int32_t length;
  int64_t payload;
  int64_t next;
  if (!Front(&length, &payload, &next)) return false;
  const int64_t capacity = ReadField(kCapacityField);
  const int64_t head = length < capacity - payload ? length : capacity - payload;
  *first = reinterpret_cast<const char*>(m_area + payload);
  *firstLen = static_cast<int>(head);
  *second = reinterpret_cast<const char*>(m_area);
  *secondLen = static_cast<int>(length - head);
  return true;
}

void CMsgRingBuffer::RemoveFront() {
  int32_t length;
  int64_t payload;
  int64_t next;
  if (Front(&length, &payload, &next)) WriteField(kReadField, static_cast<int32_t>(next));
}

}  // namespace Vorna
