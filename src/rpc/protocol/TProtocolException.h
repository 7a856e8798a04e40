/*
 * Pairs the message kept by TException with a numeric category, so that a handler can branch on
 * getType() instead of parsing text. The number is stored as a plain int32_t, so a value outside
 * the enum is kept exactly as given.
 */
#pragma once

#include <cstdint>
#include <string>

#include "rpc/TException.h"

namespace tolvo {
namespace rpc {
namespace protocol {

// A malformed or unsupported encoding met by a protocol.
class TProtocolException : public TException {
 public:
  enum TProtocolExceptionType {
    UNKNOWN = 0,
    INVALID_DATA = 1,
    NEGATIVE_SIZE = 2,
    SIZE_LIMIT = 3,
    BAD_VERSION = 4,
    NOT_IMPLEMENTED = 5,
    DEPTH_LIMIT = 6,
    EMPTY_GROUP_PROTOCOL = 7,
  };

  // No text goes to the base here, so the type alone describes the failure.
  explicit TProtocolException(int32_t type) : type_(type) {}
  TProtocolException(int32_t type, const std::string& message) : TException(message), type_(type) {}
  TProtocolException(const TProtocolException& other) = default;
  TProtocolException& operator=(const TProtocolException& other) = default;
  ~TProtocolException() noexcept override = default;

  int32_t getType() const { return type_; }
  const char* what() const noexcept override;

 protected:
  int32_t type_;
};

}  // namespace protocol
}  // namespace rpc
}  // namespace tolvo
