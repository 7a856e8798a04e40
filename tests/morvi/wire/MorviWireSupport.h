#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace morvi_test {

// Bytes from spaced hex ("aa 00 1a").
inline std::string FromHex(const std::string& hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// A readable memory buffer holding a copy of the bytes.
inline std::shared_ptr<tolvo::rpc::transport::TMemoryBuffer> BufferOf(const std::string& bytes) {
  return std::make_shared<tolvo::rpc::transport::TMemoryBuffer>(
      reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
      static_cast<uint32_t>(bytes.size()), tolvo::rpc::transport::TMemoryBuffer::COPY);
}

inline std::string Contents(tolvo::rpc::transport::TMemoryBuffer& buffer) {
  return buffer.getBufferAsString();
}

// The binary protocol as the connector makes it (message heads without the version word), with
// no size limits, so that the readers' own bounds are what a test sees.
inline std::shared_ptr<tolvo::rpc::protocol::TBinaryProtocolT> BinaryOver(
    std::shared_ptr<tolvo::rpc::transport::TMemoryBuffer> buffer) {
  return std::make_shared<tolvo::rpc::protocol::TBinaryProtocolT>(buffer, 0, 0, false, false);
}

}  // namespace morvi_test
