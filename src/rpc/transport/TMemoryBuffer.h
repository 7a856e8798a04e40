#pragma once

#include <cstdint>
#include <string>

#include "rpc/transport/TTransport.h"

namespace tolvo {
namespace rpc {
namespace transport {

// A growable in-memory transport. Invariant:
//   storage <= read base <= read bound <= write base <= write bound = storage + capacity.
// Written bytes become readable when a read reaches the read bound. The buffer frees, and may
// grow, only storage it owns; it grows to the smallest power of two that holds everything
// written plus the new bytes.
class TMemoryBuffer : public TVirtualTransport<TMemoryBuffer, TBufferBase> {
 public:
  enum MemoryPolicy {
    // Not owned; the bytes are readable at once.
    OBSERVE = 1,
    // An owned copy of exactly the given length, readable at once.
    COPY = 2,
    // Owned (allocated with malloc), readable at once.
    TAKE_OWNERSHIP = 3,
  };

  // Owned storage of capacity bytes (none for 0).
  explicit TMemoryBuffer(uint32_t capacity = 0);
  // A null buf with a size above 0 and a policy other than 1-3 raise BAD_ARGS.
  TMemoryBuffer(uint8_t* buf, uint32_t size, MemoryPolicy policy = OBSERVE);
  ~TMemoryBuffer() override;

  TMemoryBuffer(const TMemoryBuffer&) = delete;
  TMemoryBuffer& operator=(const TMemoryBuffer&) = delete;

  bool isOpen() override { return true; }
  bool peek() override { return rBase_ < wBase_; }
  void open() override {}
  void close() override {}
  void flush() override {}
  void setServiceName(const char*) override {}

  // Bytes read so far; once everything written has been read the buffer starts over.
  uint32_t readEnd() override;
  // Bytes written so far.
  uint32_t writeEnd() override;
  // Drops the unread bytes as resetBuffer does.
  void discardOutput() override { resetBuffer(); }

  // All cursors back to the start; storage that is not owned also loses its write room.
  void resetBuffer();
  // The readable bytes, not consumed.
  void getBuffer(uint8_t** buf, uint32_t* size);
  std::string getBufferAsString();
  // Bytes written but not yet read.
  uint32_t available_read() const { return static_cast<uint32_t>(wBase_ - rBase_); }
  uint32_t getCapacity() const { return capacity_; }
  void swap(TMemoryBuffer& other);

  uint32_t readSlow(uint8_t* buf, uint32_t len) override;
  void writeSlow(const uint8_t* buf, uint32_t len) override;
  const uint8_t* borrowSlow(uint8_t* buf, uint32_t* len) override;

 private:
  void ensureCanWrite(uint32_t len);

  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  bool owner_ = true;
};

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
