#pragma once

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Outcome of an operation: a result code (0 = success), a reason text and two extension codes.
//
// Wire form (big-endian):
//   ErrorCode int32 | Reason string (int32 count + bytes) | Ext int32 | Ext2 int32
// Decoding input that ends early leaves the missing fields as they were, except ErrorCode,
// which becomes 0.
struct VORNA_API Result : public VBase::_tagVelmarBufferBase {
  int ErrorCode;
  VBase::VString Reason;
  int Ext;
  int Ext2;

  Result();
  explicit Result(int code);
  // A null reason gives an empty reason.
  Result(int code, const char* reason);
  Result(int code, int ext, const char* reason);
  Result(int code, int ext, int ext2, const char* reason);

  // Sets code and reason; both extension codes become 0.
  void Reset(int code, const char* reason);
  // Code 0, empty reason, both extension codes 0.
  void Success();

  bool IsSuccess() const { return ErrorCode == 0; }
  bool operator==(int code) const { return ErrorCode == code; }
  bool operator!=(int code) const { return ErrorCode != code; }

  // "<code>, ext:<ext>, ext2:<ext2>, " followed by the reason.
  VBase::VString ToString() const;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna
