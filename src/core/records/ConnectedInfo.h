#pragma once

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "core/records/AccountInfo.h"
#include "core/records/RouteInfo.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Position in a server's login queue.
//
// Wire form (big-endian): Pos int32 | QueueLen int32 | EstimateTime int32
struct VORNA_API WaitingInfo : public VBase::_tagVelmarBufferBase {
  int Pos;
  int QueueLen;
  int EstimateTime;

  WaitingInfo();

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Data of an established access connection.
//
// Wire form: the nested records' fields inline, in this order, then the text:
//   AccountInfo | RouteInfo (type, flag byte, server id) | WaitingInfo | ExtInfo string
struct VORNA_API ConnectedInfo : public VBase::_tagVelmarBufferBase {
  Vorna::AccountInfo AccountInfo;
  Vorna::ServerRouteInfo RouteInfo;
  Vorna::WaitingInfo WaitingInfo;
  VBase::VString ExtInfo;

  ConnectedInfo();

  // Resets the account as AccountInfo::Reset does; route, queue position and text stay.
  void Reset();

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna
