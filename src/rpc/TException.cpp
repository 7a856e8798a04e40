/*
 * Supplies the text of the RPC exceptions and carries a TApplicationException across a TProtocol.
 * write emits the message and the numeric type as two struct fields, and read takes the same two
 * back in whatever order they arrive. The type matters to what() when the message is empty: it
 * then selects a fixed text.
 */
#include "rpc/TException.h"

#include "rpc/protocol/TProtocol.h"

namespace tolvo {
namespace rpc {

namespace {

// Returns string literals, so the pointer stays valid after the exception is gone. read stores the
// type without a range check, so a number such as 99 can get here and ends in the default case.
const char* ApplicationTypeText(int32_t type) {
  switch (type) {
    case TApplicationException::UNKNOWN:
      return "TApplicationException: Unknown application exception";
    case TApplicationException::UNKNOWN_METHOD:
      return "TApplicationException: Unknown method";
    case TApplicationException::INVALID_MESSAGE_TYPE:
      return "TApplicationException: Invalid message type";
    case TApplicationException::WRONG_METHOD_NAME:
      return "TApplicationException: Wrong method name";
    case TApplicationException::BAD_SEQUENCE_ID:
      return "TApplicationException: Bad sequence identifier";
    case TApplicationException::MISSING_RESULT:
      return "TApplicationException: Missing result";
    case TApplicationException::INTERNAL_ERROR:
      return "TApplicationException: Internal error";
    case TApplicationException::PROTOCOL_ERROR:
      return "TApplicationException: Protocol error";
    case TApplicationException::INVALID_TRANSFORM:
      return "TApplicationException: Invalid transform";
    case TApplicationException::INVALID_PROTOCOL:
      return "TApplicationException: Invalid protocol";
    case TApplicationException::UNSUPPORTED_CLIENT_TYPE:
      return "TApplicationException: Unsupported client type";
    case TApplicationException::REQUEST_TIMEOUT:
      return "TApplicationException: Request time out";
    case TApplicationException::UNKNOWN_SERVICE:
      return "TApplicationException: Unknown service";
    case TApplicationException::TRANSPORT_EXCEPTION:
      return "TApplicationException: transport exception";
    case TApplicationException::PROTOCOL_EXCEPTION:
      return "TApplicationException: protocol exception";
    case TApplicationException::ACCESS_DENIED:
      return "TApplicationException: access denied";
    default:
      return "TApplicationException: (Invalid exception type)";
  }
}

// Field names of the exception struct; the JSON form delivers fields by name only.
constexpr char kMessageFieldName[] = "message";
constexpr char kTypeFieldName[] = "type";

}  // namespace

// The pointer refers to message_ itself, so it holds only while this exception lives and its
// message is unchanged.
const char* TException::what() const noexcept {
  if (!message_.empty()) return message_.c_str();
  return "Default TException.";
}

// With type 1 and no message this gives "TApplicationException: Unknown method".
const char* TApplicationException::what() const noexcept {
  if (!message_.empty()) return message_.c_str();
  return ApplicationTypeText(type_);
}

// A field that does not arrive keeps the value the object had before, and if one arrives twice the
// later value wins.
uint32_t TApplicationException::read(protocol::TProtocol* iprot) {
  using protocol::TType;
  protocol::TRecursionTracker tracker(*iprot);
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    // Without this, a protocol that leaves the name unset would let the previous field's name take
    // part in the match below.
    fname.clear();
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == protocol::T_STOP) break;
    // The name counts only when the id is -1: a field with id 5 called "message" is skipped.
    const bool isMessage = fid == 1 || (fid == -1 && fname == kMessageFieldName);
    const bool isType = fid == 2 || (fid == -1 && fname == kTypeFieldName);
    if (isMessage && ftype == protocol::T_STRING) {
      xfer += iprot->readString(message_);
    } else if (isType && ftype == protocol::T_I32) {
      // Reading into a local leaves type_ unchanged if readI32 throws.
      int32_t type;
      xfer += iprot->readI32(type);
      type_ = type;
    } else {
      // The value must still be consumed, or the next readFieldBegin would start in the middle of
      // it.
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

// Both fields are written even when the message is empty; the receiver's what() then falls back to
// the text of the type.
uint32_t TApplicationException::write(protocol::TProtocol* oprot) const {
  uint32_t xfer = 0;
  xfer += oprot->writeStructBegin("TApplicationException");
  xfer += oprot->writeFieldBegin(kMessageFieldName, protocol::T_STRING, 1);
  xfer += oprot->writeString(message_);
  xfer += oprot->writeFieldEnd();
  xfer += oprot->writeFieldBegin(kTypeFieldName, protocol::T_I32, 2);
  xfer += oprot->writeI32(type_);
  xfer += oprot->writeFieldEnd();
  // This marker is what ends the loop in read.
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

}  // namespace rpc
}  // namespace tolvo
