#pragma once

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Identity of the user, kept by the central settings.
//
// Wire form (big-endian): ChannelId int32 | OpenId string (int32 count + bytes)
struct VORNA_API UserInfo : public VBase::_tagVelmarBufferBase {
  int ChannelId;
  VBase::VString OpenId;

  UserInfo();

  // Equal when both the channel and the open id text are equal.
  bool operator==(UserInfo other) const;
  bool operator!=(UserInfo other) const;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna
