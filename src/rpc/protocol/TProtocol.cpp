/*
 * Implements the parts of the protocol base that do not depend on a wire format: exception texts,
 * transport ownership, the fallback skip and the nesting guard.
 */
#include "rpc/protocol/TProtocol.h"

#include <utility>

namespace tolvo {
namespace rpc {
namespace protocol {

namespace {

const char* TypeText(int32_t type) {
  switch (type) {
    case TProtocolException::UNKNOWN:
      return "TProtocolException: Unknown protocol exception";
    case TProtocolException::INVALID_DATA:
      return "TProtocolException: Invalid data";
    case TProtocolException::NEGATIVE_SIZE:
      return "TProtocolException: Negative size";
    case TProtocolException::SIZE_LIMIT:
      return "TProtocolException: Exceeded size limit";
    case TProtocolException::BAD_VERSION:
      return "TProtocolException: Invalid version";
    case TProtocolException::NOT_IMPLEMENTED:
      return "TProtocolException: Not implemented";
    case TProtocolException::EMPTY_GROUP_PROTOCOL:
      return "TProtocolException: Group protocol is empty";
    default:
      // DEPTH_LIMIT has no text of its own.
      return "TProtocolException: (Invalid exception type)";
  }
}

}  // namespace

// A message supplied with the exception wins over the fixed text for its type. The pointer may
// refer to message_, so it must not be used after the exception is gone.
const char* TProtocolException::what() const noexcept {
  if (!message_.empty()) return message_.c_str();
  return TypeText(type_);
}

TProtocol::TProtocol(std::shared_ptr<TTransport> trans) : ptrTrans_(std::move(trans)) {}

TProtocol::~TProtocol() = default;

// Instantiated for TProtocol itself, so each read inside skip goes through a virtual slot.
uint32_t TProtocol::skip_virt(TType type) { return protocol::skip(*this, type); }

std::shared_ptr<TTransport> TProtocol::getTransport() { return ptrTrans_; }

void TProtocol::setTransport(std::shared_ptr<TTransport> trans) { ptrTrans_ = std::move(trans); }

// The count rises before the test and stays raised on a throw: at limit 64, the 65th level throws
// with the depth at 65. The caller has to undo it, as TRecursionTracker does.
void TProtocol::incrementRecursionDepth() {
  if (++recursionDepth_ > recursionLimit_) {
    throw TProtocolException(TProtocolException::DEPTH_LIMIT);
  }
}

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo
