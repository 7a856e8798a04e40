#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rpc/transport/TMemoryBuffer.h"

namespace rpc_test {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::string StringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The readable bytes of a memory buffer, left unread.
inline Bytes Contents(tolvo::rpc::transport::TMemoryBuffer& buffer) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  buffer.getBuffer(&data, &size);
  return size == 0 ? Bytes() : Bytes(data, data + size);
}

// A memory buffer holding a copy of the bytes, readable at once.
inline std::shared_ptr<tolvo::rpc::transport::TMemoryBuffer> BufferOf(const Bytes& bytes) {
  return std::make_shared<tolvo::rpc::transport::TMemoryBuffer>(
      const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
      tolvo::rpc::transport::TMemoryBuffer::COPY);
}

inline std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
    out.push_back(' ');
  }
  return out;
}

}  // namespace rpc_test
