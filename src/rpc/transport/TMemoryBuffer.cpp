/*
 * Manages one block of bytes through the cursors inherited from TBufferBase. Writes advance
 * wBase_, while rBound_ may lag behind it until readSlow() or borrowSlow() raises it. The inline
 * operations of the base handle what fits between the cursors, and the slow versions here take the
 * rest. Growth may move the block, so a pointer obtained from getBuffer() or borrow() must not be
 * used after a write that grows it.
 */
#include "rpc/transport/TMemoryBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tolvo {
namespace rpc {
namespace transport {

namespace {

// The largest total the buffer may reach.
constexpr uint64_t kMaxMemoryBufferSize = 0x7FFFFFFF;

}  // namespace

TMemoryBuffer::TMemoryBuffer(uint32_t capacity) {
  if (capacity != 0) {
    buffer_ = static_cast<uint8_t*>(std::malloc(capacity));
    if (buffer_ == nullptr) throw std::bad_alloc();
  }
  capacity_ = capacity;
  owner_ = true;
  setReadBuffer(buffer_, 0);
  setWriteBuffer(buffer_, capacity_);
}

TMemoryBuffer::TMemoryBuffer(uint8_t* buf, uint32_t size, MemoryPolicy policy) {
  if (buf == nullptr && size != 0) {
    throw TTransportException(TTransportException::BAD_ARGS,
                              "TMemoryBuffer given null buffer with non-zero size.");
  }
  switch (policy) {
    case OBSERVE:
    case TAKE_OWNERSHIP:
      buffer_ = buf;
      capacity_ = size;
      owner_ = policy == TAKE_OWNERSHIP;
      setReadBuffer(buffer_, size);
      // The write room starts empty at the end of the data, so the next non-empty write reaches
      // ensureCanWrite(), which grows an owned block and refuses an observed one.
      setWriteBuffer(buffer_ + size, 0);
      break;
    case COPY:
      if (size != 0) {
        buffer_ = static_cast<uint8_t*>(std::malloc(size));
        if (buffer_ == nullptr) throw std::bad_alloc();
      }
      capacity_ = size;
      owner_ = true;
      setReadBuffer(buffer_, 0);
      setWriteBuffer(buffer_, capacity_);
      // This moves wBase_ past the copied bytes but leaves rBound_ at the start, so the first read
      // goes through readSlow().
      write(buf, size);
      break;
    default:
      throw TTransportException(TTransportException::BAD_ARGS,
                                "Invalid MemoryPolicy for TMemoryBuffer");
  }
}

TMemoryBuffer::~TMemoryBuffer() {
  if (owner_) std::free(buffer_);
}

uint32_t TMemoryBuffer::readEnd() {
  // Measured from the start of the block, so it covers all reads since the last reset and has to
  // be computed before the next one.
  uint32_t bytes = static_cast<uint32_t>(rBase_ - buffer_);
  if (rBase_ == wBase_) resetBuffer();
  return bytes;
}

uint32_t TMemoryBuffer::writeEnd() { return static_cast<uint32_t>(wBase_ - buffer_); }

void TMemoryBuffer::resetBuffer() {
  // Zero capacity makes later writes fail in ensureCanWrite() instead of overwriting memory that
  // belongs to someone else.
  if (!owner_) capacity_ = 0;
  setReadBuffer(buffer_, 0);
  setWriteBuffer(buffer_, capacity_);
}

void TMemoryBuffer::getBuffer(uint8_t** buf, uint32_t* size) {
  *buf = rBase_;
  *size = available_read();
}

std::string TMemoryBuffer::getBufferAsString() {
  if (available_read() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(rBase_), available_read());
}

// Ownership travels with the block, so each destructor still frees the right storage.
void TMemoryBuffer::swap(TMemoryBuffer& other) {
  std::swap(buffer_, other.buffer_);
  std::swap(capacity_, other.capacity_);
  std::swap(rBase_, other.rBase_);
  std::swap(rBound_, other.rBound_);
  std::swap(wBase_, other.wBase_);
  std::swap(wBound_, other.wBound_);
  std::swap(owner_, other.owner_);
}

void TMemoryBuffer::ensureCanWrite(uint32_t len) {
  uint32_t avail = static_cast<uint32_t>(wBound_ - wBase_);
  if (len <= avail) return;
  if (!owner_) throw TTransportException("Insufficient space in external MemoryBuffer");
  // Everything written so far plus the new bytes; counted in 64 bits so that a huge request
  // cannot wrap around to a small need.
  uint64_t need = static_cast<uint64_t>(len) + capacity_ - avail;
  if (need > kMaxMemoryBufferSize) {
    throw TTransportException("Insufficient space in external MemoryBuffer");
  }
  // With capacity 8, 6 bytes written and 5 more to come, avail is 2, need is 5 + 8 - 2 = 11 and
  // the new capacity is 16. The limit on need keeps the result at or below 2^31, which fits
  // capacity_.
  uint64_t newCapacity = 1;
  while (newCapacity < need) newCapacity <<= 1;
  // A failed realloc leaves the old block valid, and buffer_ is not yet changed, so the throw
  // leaves the contents intact.
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer_, static_cast<size_t>(newCapacity)));
  if (grown == nullptr) throw std::bad_alloc();
  // The cursors keep their offsets in the moved storage.
  size_t rBaseOff = static_cast<size_t>(rBase_ - buffer_);
  size_t rBoundOff = static_cast<size_t>(rBound_ - buffer_);
  size_t wBaseOff = static_cast<size_t>(wBase_ - buffer_);
  buffer_ = grown;
  capacity_ = static_cast<uint32_t>(newCapacity);
  rBase_ = buffer_ + rBaseOff;
  rBound_ = buffer_ + rBoundOff;
  wBase_ = buffer_ + wBaseOff;
  wBound_ = buffer_ + capacity_;
}

void TMemoryBuffer::writeSlow(const uint8_t* buf, uint32_t len) {
  ensureCanWrite(len);
  if (len == 0) return;
  std::memcpy(wBase_, buf, len);
  wBase_ += len;
}

// May return less than asked: with 3 unread bytes, a request for 10 yields 3, and the following
// one throws END_OF_FILE. readAll() loops over such short reads.
uint32_t TMemoryBuffer::readSlow(uint8_t* buf, uint32_t len) {
  rBound_ = wBase_;
  uint32_t give = std::min(len, available_read());
  if (give == 0)
    throw TTransportException(TTransportException::END_OF_FILE, "No more data to read.");
  std::memcpy(buf, rBase_, give);
  rBase_ += give;
  return give;
}

// On entry *len is the minimum wanted; on success it becomes everything readable, and on null it
// is left unchanged.
const uint8_t* TMemoryBuffer::borrowSlow(uint8_t*, uint32_t* len) {
  rBound_ = wBase_;
  if (available_read() >= *len && rBase_ != nullptr) {
    *len = available_read();
    return rBase_;
  }
  return nullptr;
}

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
