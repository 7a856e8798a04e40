/*
 * Manages a window of unread bytes inside fixed storage: bytes are taken at its front, added at
 * its end, and moved back to the start to regain space.
 */
#include "connector/transport/brel/BrelByteBuffer.h"

#include <cstring>
#include <limits>
#include <new>

namespace Vorna {
namespace BRELAPI {

BrelByteBuffer::BrelByteBuffer(int64_t requested) {
  if (requested > std::numeric_limits<int>::max()) return;  // no storage: unusable
  const int capacity =
      requested <= kBrelMinBufferSize ? kBrelMinBufferSize : static_cast<int>(requested);
  // A failed allocation leaves the capacity at 0, which callers see through IsUnusable or a null
  // Storage.
  m_pStorage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
  if (m_pStorage) m_iCapacity = capacity;
}

void BrelByteBuffer::Compact() {
  if (m_iOffset == 0 || !m_pStorage) return;
  // The old and new ranges may overlap, which memcpy does not allow.
  if (m_iUsed > 0) std::memmove(m_pStorage.get(), m_pStorage.get() + m_iOffset, size_t(m_iUsed));
  m_iOffset = 0;
}

void BrelByteBuffer::ConsumePacket() {
  m_iOffset += m_iExpected;
  m_iUsed -= m_iExpected;
  Compact();
  m_iExpected = 0;
}

bool BrelByteBuffer::IsUnusable() const {
  return !m_pStorage || int64_t(m_iOffset) + int64_t(m_iUsed) > int64_t(m_iCapacity);
}

void BrelByteBuffer::Advance(int count) {
  m_iOffset += count;
  m_iUsed -= count;
}

}  // namespace BRELAPI
}  // namespace Vorna
