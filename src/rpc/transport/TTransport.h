#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "rpc/transport/TTransportException.h"

namespace tolvo {
namespace rpc {
namespace transport {

// A byte stream under a protocol. The byte operations come in pairs: a non-virtual one that
// callers use and a virtual slot (suffix _virt) that TVirtualTransport binds to a concrete
// transport's own non-virtual operation, so that code holding the concrete type skips the
// virtual call.
class TTransport {
 public:
  virtual ~TTransport();

  virtual bool isOpen() { return false; }
  // True when data may be read.
  virtual bool peek() { return isOpen(); }
  virtual void open();
  virtual void close();

  uint32_t read(uint8_t* buf, uint32_t len) { return read_virt(buf, len); }
  virtual uint32_t read_virt(uint8_t* buf, uint32_t len);
  // Exactly len bytes, or END_OF_FILE "No more data to read.".
  uint32_t readAll(uint8_t* buf, uint32_t len) { return readAll_virt(buf, len); }
  virtual uint32_t readAll_virt(uint8_t* buf, uint32_t len);
  virtual uint32_t readEnd() { return 0; }

  void write(const uint8_t* buf, uint32_t len) { write_virt(buf, len); }
  virtual void write_virt(const uint8_t* buf, uint32_t len);
  virtual uint32_t writeEnd() { return 0; }
  virtual void flush() {}

  // The service the message being written is meant for.
  virtual void setServiceName(const char* name) = 0;

  // Lends *len readable bytes without consuming them (null when it cannot); consume() then
  // takes them.
  const uint8_t* borrow(uint8_t* buf, uint32_t* len) { return borrow_virt(buf, len); }
  virtual const uint8_t* borrow_virt(uint8_t* buf, uint32_t* len);
  void consume(uint32_t len) { consume_virt(len); }
  virtual void consume_virt(uint32_t len);

  virtual const std::string getOrigin() const { return "Unknown"; }

  // Drops whatever part of an outgoing message was written but not yet ended, so that a call
  // that failed half-way is never sent glued to the next one. Callers use it in every handler
  // that catches a failure of a write. Transports without an output keep nothing to drop.
  virtual void discardOutput() {}

 protected:
  TTransport() = default;
};

// Gathers exactly len bytes from as many reads of trans as needed.
template <class Transport_>
uint32_t readAll(Transport_& trans, uint8_t* buf, uint32_t len) {
  uint32_t have = 0;
  while (have < len) {
    uint32_t got = trans.read(buf + have, len - have);
    if (got == 0)
      throw TTransportException(TTransportException::END_OF_FILE, "No more data to read.");
    have += got;
  }
  return have;
}

// The base behaviour for transports that do not have an operation of their own.
class TTransportDefaults : public TTransport {
 public:
  uint32_t read(uint8_t* buf, uint32_t len) { return TTransport::read_virt(buf, len); }
  uint32_t readAll(uint8_t* buf, uint32_t len) { return TTransport::readAll_virt(buf, len); }
  void write(const uint8_t* buf, uint32_t len) { TTransport::write_virt(buf, len); }
  const uint8_t* borrow(uint8_t* buf, uint32_t* len) { return TTransport::borrow_virt(buf, len); }
  void consume(uint32_t len) { TTransport::consume_virt(len); }

 protected:
  TTransportDefaults() = default;
};

// Binds the virtual byte slots to Transport_'s non-virtual operations.
template <class Transport_, class Super_ = TTransportDefaults>
class TVirtualTransport : public Super_ {
 public:
  uint32_t read_virt(uint8_t* buf, uint32_t len) override {
    return static_cast<Transport_*>(this)->read(buf, len);
  }
  uint32_t readAll_virt(uint8_t* buf, uint32_t len) override {
    return static_cast<Transport_*>(this)->readAll(buf, len);
  }
  void write_virt(const uint8_t* buf, uint32_t len) override {
    static_cast<Transport_*>(this)->write(buf, len);
  }
  const uint8_t* borrow_virt(uint8_t* buf, uint32_t* len) override {
    return static_cast<Transport_*>(this)->borrow(buf, len);
  }
  void consume_virt(uint32_t len) override { static_cast<Transport_*>(this)->consume(len); }

 protected:
  TVirtualTransport() = default;
};

// A transport over a memory region with four cursors: reads and writes that fit between them
// are a bounds check and one copy; everything else goes to the slow paths.
class TBufferBase : public TVirtualTransport<TBufferBase> {
 public:
  uint32_t read(uint8_t* buf, uint32_t len) {
    if (len != 0 && len <= readable()) {
      std::memcpy(buf, rBase_, len);
      rBase_ += len;
      return len;
    }
    return readSlow(buf, len);
  }

  uint32_t readAll(uint8_t* buf, uint32_t len) {
    if (len != 0 && len <= readable()) {
      std::memcpy(buf, rBase_, len);
      rBase_ += len;
      return len;
    }
    return transport::readAll(*this, buf, len);
  }

  void write(const uint8_t* buf, uint32_t len) {
    if (len != 0 && len <= static_cast<uint32_t>(wBound_ - wBase_)) {
      std::memcpy(wBase_, buf, len);
      wBase_ += len;
      return;
    }
    writeSlow(buf, len);
  }

  const uint8_t* borrow(uint8_t* buf, uint32_t* len) {
    if (rBase_ != nullptr && *len <= readable()) {
      *len = readable();
      return rBase_;
    }
    return borrowSlow(buf, len);
  }

  void consume(uint32_t len) {
    if (len <= readable()) {
      if (len != 0) rBase_ += len;
      return;
    }
    throw TTransportException(TTransportException::BAD_ARGS, "consume did not follow a borrow.");
  }

  virtual uint32_t readSlow(uint8_t* buf, uint32_t len) = 0;
  virtual void writeSlow(const uint8_t* buf, uint32_t len) = 0;
  virtual const uint8_t* borrowSlow(uint8_t* buf, uint32_t* len) = 0;

 protected:
  TBufferBase() = default;

  // Bytes between the read base and the read bound.
  uint32_t readable() const { return static_cast<uint32_t>(rBound_ - rBase_); }

  void setReadBuffer(uint8_t* buf, uint32_t len) {
    rBase_ = buf;
    rBound_ = buf + len;
  }
  void setWriteBuffer(uint8_t* buf, uint32_t len) {
    wBase_ = buf;
    wBound_ = buf + len;
  }

  uint8_t* rBase_ = nullptr;
  uint8_t* rBound_ = nullptr;
  uint8_t* wBase_ = nullptr;
  uint8_t* wBound_ = nullptr;
};

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
