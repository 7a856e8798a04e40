#include "core/buffer/LockedDataBuffer.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Vorna {

namespace {

constexpr int32_t kPopBufferStep = 4096;
constexpr int64_t kRingHeader = 16;
constexpr int64_t kRingSlack = 4096;
constexpr int64_t kAlignment = 16;
constexpr int64_t kLengthSize = 4;

}  // namespace

CLockedDataBuffer::CLockedDataBuffer(unsigned capacity)
    : m_areaSize(0),
      m_popBuffer(new (std::nothrow) char[kPopBufferStep]),
      m_popBufferSize(m_popBuffer ? kPopBufferStep : 0),
      m_largestMessage(kPopBufferStep) {
  // Room for two full buffers of the owner's size plus 4096 bytes; the extra 16 bytes of the
  // allocation let the ring start at an aligned address.
  int64_t ringSize = 2 * int64_t{capacity} + kRingSlack;
  const int64_t largest = INT32_MAX - kAlignment;
  if (ringSize > largest) ringSize = largest;
  m_ringBlock.reset(new (std::nothrow) char[static_cast<size_t>(ringSize + kAlignment)]);
  if (!m_ringBlock) return;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(m_ringBlock.get());
  const uintptr_t aligned = (raw + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1);
  if (m_ring.Init(m_ringBlock.get() + (aligned - raw), static_cast<int>(ringSize)) == 0) {
    m_areaSize = ringSize - kRingHeader;
  }
}

CLockedDataBuffer::~CLockedDataBuffer() {
  VBase::CScopedLock lock(&m_lock);
  m_popBuffer.reset();
  m_ringBlock.reset();
}

bool CLockedDataBuffer::Push(const void* data, unsigned len) {
  VBase::CScopedLock lock(&m_lock);
  // A message that could never fit, even in an empty ring, changes nothing: remembering its
  // length would make the next Pop allocate a pop buffer for it.
  if (int64_t{len} + kLengthSize >= m_areaSize) return false;
  const int32_t length = static_cast<int32_t>(len);
  if (length > m_largestMessage) m_largestMessage = length;
  return m_ring.Push(static_cast<const char*>(data), length);
}

bool CLockedDataBuffer::Pop(VBase::VString& out) {
  VBase::CScopedLock lock(&m_lock);
  // An empty ring leaves the pop buffer as it is. Without a growth due, PeekFront below finds
  // the ring empty by itself.
  if (m_popBufferSize < m_largestMessage) {
    if (m_ring.IsEmpty()) return false;
    int64_t size = int64_t{m_largestMessage} / kPopBufferStep * kPopBufferStep + kPopBufferStep;
    if (size > INT32_MAX) size = INT32_MAX;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(size)]);
    // Without a buffer that covers the message, leave it in the ring rather than lose it.
    if (!grown) return false;
    m_popBuffer = std::move(grown);
    m_popBufferSize = static_cast<int32_t>(size);
  }
  const char* first;
  const char* second;
  int firstLen;
  int secondLen;
  // A corrupt front drops the ring's content here, as a pop would.
  if (!m_ring.PeekFront(&first, &firstLen, &second, &secondLen)) return false;
  if (firstLen + int64_t{secondLen} > m_popBufferSize) {
    // Only a message that bypassed Push could be longer than the pop buffer: lost, as the
    // ring's own pop would lose it.
    m_ring.RemoveFront();
    return false;
  }
  if (secondLen == 0) {
    // One copy, straight from the ring into the caller's string.
    out.assign(first, firstLen);
  } else {
    // A payload split at the end of the area is joined in the pop buffer first.
    std::memcpy(m_popBuffer.get(), first, static_cast<size_t>(firstLen));
    std::memcpy(m_popBuffer.get() + firstLen, second, static_cast<size_t>(secondLen));
    out.assign(m_popBuffer.get(), firstLen + secondLen);
  }
  m_ring.RemoveFront();
  return true;
}

bool CLockedDataBuffer::IsEmpty() {
  VBase::CScopedLock lock(&m_lock);
  return m_ring.IsEmpty();
}

int CLockedDataBuffer::GetPopBufferSize() {
  VBase::CScopedLock lock(&m_lock);
  return m_popBufferSize;
}

}  // namespace Vorna
