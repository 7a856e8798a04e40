#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace VBase {

// The network state: 0 is "not reachable", every other value "reachable" (observers test only
// for 0). This platform reports 1.
typedef int32_t VNetworkState;
enum : VNetworkState {
  kNetworkNotReachable = 0,
  kNetworkReachable = 1,
};

// The detailed network record handed to code that cannot use the classes.
//
// Wire form (big-endian):
//   State          int32
//   Reserved       int32   (0 on this platform)
//   ReservedText1  uint32 length + bytes   (empty on this platform)
//   ReservedText2  uint32 length + bytes
//   ReservedText3  uint32 length + bytes
//   ReservedText4  uint32 length + bytes
struct VORNA_API _tagVDetailNetworkInfo : public _tagVelmarBufferBase {
  _tagVDetailNetworkInfo();
  _tagVDetailNetworkInfo(const _tagVDetailNetworkInfo& other);
  _tagVDetailNetworkInfo& operator=(const _tagVDetailNetworkInfo& other);
  ~_tagVDetailNetworkInfo() override;

  VObject* Clone() const override;
  void WriteTo(CVelmarBufferWriter& writer) const override;
  void ReadFrom(CVelmarBufferReader& reader) override;

  int32_t State;
  int32_t Reserved;
  VString ReservedText1;
  VString ReservedText2;
  VString ReservedText3;
  VString ReservedText4;
};

}  // namespace VBase
