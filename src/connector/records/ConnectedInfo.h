#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {
namespace Conn {

// The server a connector is connected to, as its transport reports it.
//
// Wire form (big-endian): serverAddress string (int32 count + bytes) | serverId uint64
struct VORNA_API ConnectedInfo : public VBase::_tagVelmarBufferBase {
  VBase::VString serverAddress;
  uint64_t serverId;

  ConnectedInfo();
  ConnectedInfo(const ConnectedInfo& other);
  ConnectedInfo& operator=(const ConnectedInfo& other);
  ~ConnectedInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Conn
}  // namespace Vorna
