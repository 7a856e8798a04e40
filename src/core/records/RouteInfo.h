#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Route types of the route records.
enum RouteInfoType : int {
  kRouteTypeZone = 1,
  kRouteTypeServer = 2,
  kRouteTypeName = 4,
};

// Base of the route records: routing information handed with a message.
//
// Wire form (big-endian), ahead of every route record's own fields:
//   RouteType int32 | AllowLost 1 byte
// (the flag is declared first but travels second). Decoding input that ends early sets
// RouteType to 0; the other missing fields keep their values.
struct VORNA_API RouteInfoBase : public VBase::_tagVelmarBufferBase {
  bool AllowLost;
  int RouteType;

  int GetRouteType() const { return RouteType; }

  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;

 protected:
  explicit RouteInfoBase(int routeType);
};

// Route to a zone: base, then TypeId int32 | ZoneId int32.
struct VORNA_API ZoneRouteInfo : public RouteInfoBase {
  int TypeId;
  int ZoneId;

  ZoneRouteInfo();

  // A new default zone route with only TypeId and ZoneId copied: AllowLost is false.
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Route to one server: base, then ServerId uint64.
struct VORNA_API ServerRouteInfo : public RouteInfoBase {
  uint64_t ServerId;

  ServerRouteInfo();

  // Appends "ServerId=" and the server id in unsigned decimal.
  void ToString(VBase::VString& out) const;

  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;

 protected:
  // A new default server route with only ServerId copied: AllowLost is false.
  RouteInfoBase* Clone() const override;
};

// Route by service name: base, then ServiceName string (int32 count + bytes).
struct VORNA_API NameRouteInfo : public RouteInfoBase {
  VBase::VString ServiceName;

  NameRouteInfo();

  // A full copy, AllowLost included.
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// A new heap route record of the type (1 zone, 2 server, 4 name) that the caller owns; null for
// any other type.
RouteInfoBase* CreateRouteInfo(int type);

}  // namespace Vorna
