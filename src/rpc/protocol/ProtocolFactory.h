#pragma once

#include <cstdint>
#include <memory>

#include "rpc/protocol/TProtocol.h"

namespace tolvo {
namespace rpc {
namespace protocol {

// Protocol types of the factory.
constexpr int32_t kProtocolTypeBinary = 32;
constexpr int32_t kProtocolTypeJSON = 33;
// The binary protocol's read limits for strings and containers.
constexpr int32_t kBinarySizeLimit = 8388608;

class ProtocolFactory {
 public:
  virtual ~ProtocolFactory();
  // 32: binary protocol (both limits kBinarySizeLimit, strict read and write off); 33: JSON;
  // any other type: an empty reference.
  virtual std::shared_ptr<TProtocol> getProtocol(int32_t type, std::shared_ptr<TTransport> trans);
};

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo
