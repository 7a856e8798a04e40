#pragma once

#include <cstdint>
#include <memory>

#include "base/container/VString.h"
#include "base/system/CriticalSection.h"
#include "core/buffer/MsgRingBuffer.h"

namespace Vorna {

// A receive queue of byte messages: a message ring over a block of its own, a pop buffer that
// always covers the largest message ever pushed, and a lock around every call, so that one
// producer thread and one consumer thread can use it at once.
class CLockedDataBuffer {
 public:
  // The ring's block is 2 x capacity + 4096 bytes (message area 2 x capacity + 4080 bytes),
  // laid at a 16-byte-aligned address. Capacities whose block would not fit a 32-bit size are
  // cut to the largest that does.
  explicit CLockedDataBuffer(unsigned capacity);
  // Frees both blocks under the lock; no other thread may still use the object.
  ~CLockedDataBuffer();

  // Appends one message; false when the ring has no room for it. A length the ring could never
  // hold is refused without changing anything; any other length first raises the largest
  // length remembered for the pop buffer, even when the ring is full right now.
  bool Push(const void* data, unsigned len);
  // Takes the next message into out (exactly its bytes); false with out unchanged when the ring
  // is empty.
  bool Pop(VBase::VString& out);
  bool IsEmpty();
  // The pop buffer's current size in bytes (4096 until a larger message arrives).
  int GetPopBufferSize();

 private:
  CLockedDataBuffer(const CLockedDataBuffer&) = delete;
  CLockedDataBuffer& operator=(const CLockedDataBuffer&) = delete;

  VBase::CCriticalSection m_lock;
  CMsgRingBuffer m_ring;
  // Size of the ring's message area; 0 when the block could not be made.
  int64_t m_areaSize;
  std::unique_ptr<char[]> m_popBuffer;
  int32_t m_popBufferSize;
  int32_t m_largestMessage;
  std::unique_ptr<char[]> m_ringBlock;
};

}  // namespace Vorna
