#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Initialisation data of the SDK object.
//
// Wire form (big-endian):
//   PluginName string (int32 count + bytes) | GameId uint64 | GameKey string
struct VORNA_API InitializeInfo : public VBase::_tagVelmarBufferBase {
  VBase::VString PluginName;
  uint64_t GameId;
  VBase::VString GameKey;

  InitializeInfo();
  // Note the order: the game key comes before the plug-in name. Null texts give empty texts.
  InitializeInfo(uint64_t gameId, const char* gameKey, const char* pluginName);

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna
