#pragma once

// The protocol an RPC decoder target reads its input with.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace fuzz_support {

// The bytes after the first (size >= 1), copied into a memory buffer, under the binary protocol
// when the first byte is even and the JSON protocol when it is odd. limit is the binary
// protocol's string and container limit (0: none).
struct RpcInput {
  RpcInput(const uint8_t* data, size_t size, int32_t limit)
      : binary((data[0] & 1) == 0),
        total(static_cast<uint32_t>(size - 1)),
        buf(std::make_shared<tolvo::rpc::transport::TMemoryBuffer>(
            const_cast<uint8_t*>(data + 1), total, tolvo::rpc::transport::TMemoryBuffer::COPY)) {
    if (binary) {
      prot =
          std::make_shared<tolvo::rpc::protocol::TBinaryProtocolT>(buf, limit, limit, false, false);
    } else {
      prot = std::make_shared<tolvo::rpc::protocol::TJSONProtocol>(buf);
    }
  }

  bool binary;
  uint32_t total;
  std::shared_ptr<tolvo::rpc::transport::TMemoryBuffer> buf;
  std::shared_ptr<tolvo::rpc::protocol::TProtocol> prot;
};

}  // namespace fuzz_support
