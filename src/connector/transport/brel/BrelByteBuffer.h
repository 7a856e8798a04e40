#pragma once

// One byte buffer of the direct Brel transport (send, receive, datagram and cipher buffers):
// storage, capacity, the read offset, the bytes used from the offset on, and the length of the
// packet whose head has been read (0 until then).

#include <cstdint>
#include <memory>

namespace Vorna {
namespace BRELAPI {

// Requests of this size or less get this capacity.
inline constexpr int kBrelMinBufferSize = 4096;

class BrelByteBuffer {
 public:
  // The capacity is the request, or kBrelMinBufferSize when the request is not above it.
  // Storage that cannot be had leaves the buffer unusable.
  explicit BrelByteBuffer(int64_t requested);

  void Reset() {
    m_iOffset = 0;
    m_iUsed = 0;
    m_iExpected = 0;
  }
  // Moves the used bytes to the start.
  void Compact();
  // Drops the expected packet from the front: offset += expected, used -= expected, compact.
  void ConsumePacket();
  // No storage, or offset + used beyond the capacity.
  bool IsUnusable() const;

  uint8_t* Storage() { return m_pStorage.get(); }
  const uint8_t* Data() const { return m_pStorage.get() + m_iOffset; }  // first unread byte
  uint8_t* FreeSpace() { return m_pStorage.get() + m_iOffset + m_iUsed; }
  int Capacity() const { return m_iCapacity; }
  int Offset() const { return m_iOffset; }
  int Used() const { return m_iUsed; }
  int FreeSize() const { return m_iCapacity - m_iOffset - m_iUsed; }
  int Expected() const { return m_iExpected; }

  void Advance(int count);  // count bytes at the front have been taken
  void Grow(int count) { m_iUsed += count; }
  void SetExpected(int expected) { m_iExpected = expected; }

 private:
  std::unique_ptr<uint8_t[]> m_pStorage;
  int m_iCapacity = 0;
  int m_iOffset = 0;
  int m_iUsed = 0;
  int m_iExpected = 0;
};

}  // namespace BRELAPI
}  // namespace Vorna
