/*
 * Supplies the fallback behaviour for transports that lack an operation of their own, reached
 * directly or through TTransportDefaults. Opening, closing, reading, writing and consuming throw
 * NOT_OPEN, whereas borrowing just declines and readAll is built on the transport's own read. The
 * text of transport exceptions is also chosen here.
 */
#include "rpc/transport/TTransport.h"

namespace tolvo {
namespace rpc {
namespace transport {

namespace {

// Returns string literals, so what() can hand them out without allocating. Numbers outside the
// enum fall to the default text.
const char* TypeText(int32_t type) {
  switch (type) {
    case TTransportException::UNKNOWN:
      return "TTransportException: Unknown transport exception";
    case TTransportException::NOT_OPEN:
      return "TTransportException: Transport not open";
    case TTransportException::TIMED_OUT:
      return "TTransportException: Timed out";
    case TTransportException::END_OF_FILE:
      return "TTransportException: End of file";
    case TTransportException::INTERRUPTED:
      return "TTransportException: Interrupted";
    case TTransportException::BAD_ARGS:
      return "TTransportException: Invalid arguments";
    case TTransportException::CORRUPTED_DATA:
      return "TTransportException: Corrupted Data";
    case TTransportException::INTERNAL_ERROR:
      return "TTransportException: Internal error";
    case TTransportException::BUFF_NOT_ENOUGH:
      return "TTransportException: Buff not enough";
    case TTransportException::SEND_FAILED:
      return "TTransportException: Send failed";
    default:
      return "TTransportException: (Invalid exception type)";
  }
}

}  // namespace

// A given message wins over the type's text. Its pointer refers to this object's storage and must
// not outlive the exception.
const char* TTransportException::what() const noexcept {
  if (!message_.empty()) return message_.c_str();
  return TypeText(type_);
}

TTransport::~TTransport() = default;

void TTransport::open() {
  throw TTransportException(TTransportException::NOT_OPEN, "Cannot open base TTransport.");
}

void TTransport::close() {
  throw TTransportException(TTransportException::NOT_OPEN, "Cannot close base TTransport.");
}

uint32_t TTransport::read_virt(uint8_t*, uint32_t) {
  throw TTransportException(TTransportException::NOT_OPEN, "Base TTransport cannot read.");
}

uint32_t TTransport::readAll_virt(uint8_t* buf, uint32_t len) {
  // The qualified name selects the free template, since the plain name would find the member
  // instead. Its read calls go through read_virt and so reach the concrete transport.
  return transport::readAll(*this, buf, len);
}

void TTransport::write_virt(const uint8_t*, uint32_t) {
  throw TTransportException(TTransportException::NOT_OPEN, "Base TTransport cannot write.");
}

// Null is an ordinary answer, telling the caller to copy with read() instead.
const uint8_t* TTransport::borrow_virt(uint8_t*, uint32_t*) { return nullptr; }

void TTransport::consume_virt(uint32_t) {
  throw TTransportException(TTransportException::NOT_OPEN, "Base TTransport cannot consume.");
}

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
