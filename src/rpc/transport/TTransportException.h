/*
 * Reports transport failures as a numeric type plus a message, so that callers can tell, for
 * instance, the end of input from a refused send through getType(). When the message is empty,
 * what() falls back to a fixed text for the type.
 */
#pragma once

#include <cstdint>
#include <string>

#include "rpc/TException.h"

namespace tolvo {
namespace rpc {
namespace transport {

// A transport that cannot deliver or take bytes.
class TTransportException : public TException {
 public:
  enum TTransportExceptionType {
    UNKNOWN = 0,
    NOT_OPEN = 1,
    TIMED_OUT = 2,
    END_OF_FILE = 3,
    INTERRUPTED = 4,
    BAD_ARGS = 5,
    CORRUPTED_DATA = 6,
    INTERNAL_ERROR = 7,
    BUFF_NOT_ENOUGH = 8,
    SEND_FAILED = 9,
  };

  // Errors raised with text alone report UNKNOWN, as TMemoryBuffer's insufficient space failures
  // do.
  explicit TTransportException(const std::string& message) : TException(message), type_(UNKNOWN) {}
  TTransportException(int32_t type, const std::string& message)
      : TException(message), type_(type) {}
  TTransportException(const TTransportException& other) = default;
  TTransportException& operator=(const TTransportException& other) = default;
  ~TTransportException() noexcept override = default;

  int32_t getType() const { return type_; }
  const char* what() const noexcept override;

 protected:
  int32_t type_;
};

}  // namespace transport
}  // namespace rpc
}  // namespace tolvo
