#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tolvo {
namespace rpc {

namespace protocol {
class TProtocol;
}

// Root of every failure of the RPC framework: operations raise these, never return codes.
class TException : public std::exception {
 public:
  TException() = default;
  explicit TException(const std::string& message) : message_(message) {}
  TException(const TException& other) = default;
  TException& operator=(const TException& other) = default;
  ~TException() noexcept override = default;

  // The message, or "Default TException." without one.
  const char* what() const noexcept override;

 protected:
  std::string message_;
};

// A failure reported to the other side of a call (message type T_EXCEPTION), or raised locally
// for a call that could not be completed.
class TApplicationException : public TException {
 public:
  enum TApplicationExceptionType {
    UNKNOWN = 0,
    UNKNOWN_METHOD = 1,
    INVALID_MESSAGE_TYPE = 2,
    WRONG_METHOD_NAME = 3,
    BAD_SEQUENCE_ID = 4,
    MISSING_RESULT = 5,
    INTERNAL_ERROR = 6,
    PROTOCOL_ERROR = 7,
    INVALID_TRANSFORM = 8,
    INVALID_PROTOCOL = 9,
    UNSUPPORTED_CLIENT_TYPE = 10,
    REQUEST_TIMEOUT = 11,
    UNKNOWN_SERVICE = 12,
    TRANSPORT_EXCEPTION = 13,
    PROTOCOL_EXCEPTION = 14,
    ACCESS_DENIED = 15,
  };

  TApplicationException() : type_(UNKNOWN) {}
  TApplicationException(int32_t type, const std::string& message)
      : TException(message), type_(type) {}
  TApplicationException(const TApplicationException& other) = default;
  TApplicationException& operator=(const TApplicationException& other) = default;
  ~TApplicationException() noexcept override = default;

  int32_t getType() const { return type_; }
  // The message, or the text of the type.
  const char* what() const noexcept override;

  // Struct "TApplicationException": field 1 "message" (string), field 2 "type" (i32). Reading
  // matches a field by its id, or by its name when it arrives without one (id -1, the JSON
  // form); fields of another type are skipped. Both return the bytes consumed or produced.
  uint32_t read(protocol::TProtocol* iprot);
  uint32_t write(protocol::TProtocol* oprot) const;

 protected:
  int32_t type_;
};

}  // namespace rpc
}  // namespace tolvo
