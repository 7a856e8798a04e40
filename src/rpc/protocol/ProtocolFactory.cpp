/*
 * Turns a numeric protocol type into a protocol object that works on the given transport, so
 * callers need not know the concrete classes.
 */
#include "rpc/protocol/ProtocolFactory.h"

#include <utility>

#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"

namespace tolvo {
namespace rpc {
namespace protocol {

ProtocolFactory::~ProtocolFactory() = default;

std::shared_ptr<TProtocol> ProtocolFactory::getProtocol(int32_t type,
                                                        std::shared_ptr<TTransport> trans) {
  switch (type) {
    case kProtocolTypeBinary:
      // The message header is thus written unversioned, while both header forms are accepted on
      // reading.
      return std::make_shared<TBinaryProtocolT>(std::move(trans), kBinarySizeLimit,
                                                kBinarySizeLimit, false, false);
    case kProtocolTypeJSON:
      return std::make_shared<TJSONProtocol>(std::move(trans));
    default:
      return nullptr;
  }
}

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo
