#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "connector/records/ErrorCode.h"
#include "platform/VornaExport.h"

namespace Vorna {
namespace Conn {

// Outcome of a connector operation, handed to every connector callback.
//
// Wire form (big-endian, no tags, no total length):
//   errorCode int32 | reason string (int32 count + bytes) | ext int32 | ext2 int32 | ext3 int64
// Decoding input that ends early sets errorCode to 0; the other missing fields keep their
// values (a string without its bytes comes out empty).
struct VORNA_API ConnectorResult : public VBase::_tagVelmarBufferBase {
  int errorCode;  // an EErrorCode value; 0 is success
  VBase::VString reason;
  int ext;   // a session stopped by the server: its stop reason
  int ext2;  // a session stopped by the server: the server's extra code
  int64_t ext3;

  ConnectorResult();
  explicit ConnectorResult(int code);
  // A null text gives an empty reason.
  ConnectorResult(int code, const char* text);
  ConnectorResult(int code, int ext, const char* text);
  ConnectorResult(int code, int ext, int ext2, const char* text);
  ConnectorResult(const ConnectorResult& other);
  ConnectorResult& operator=(const ConnectorResult& other);
  ~ConnectorResult() override;

  // Code and reason as given, every extra value not given becomes 0 (ext3 always).
  void Reset(int code, const char* text);
  void Reset(int code, int ext, const char* text);
  void Reset(int code, int ext, int ext2, const char* text);
  // Code 0, empty reason, all extras 0.
  void Success();

  bool IsSuccess() const { return errorCode == 0; }
  bool operator==(int code) const { return errorCode == code; }
  bool operator!=(int code) const { return errorCode != code; }

  // "<code>, ext:<ext>, ext2:<ext2>, ext3:<ext3>, " cut to 49 characters, then the whole reason.
  VBase::VString ToString() const;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Conn
}  // namespace Vorna
