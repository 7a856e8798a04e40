#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {
namespace Conn {

// Route types: which game server behind the access server receives a message.
enum ERouteType : int {
  kRouteSpecifyNone = 0,
  kRouteSpecifyZone = 1,
  kRouteSpecifyServer = 2,
  kRouteSpecifyName = 4,
  kRouteSpecifyNameData = 5,
};

// Base of the route records.
//
// Wire form (big-endian), ahead of every subclass's own fields:
//   routeType int32 | allowLost 1 byte
// (allowLost is declared first but travels second). Decoding input that ends early sets
// routeType to 0; the other missing fields keep their values.
struct VORNA_API RouteInfoBase : public VBase::_tagVelmarBufferBase {
  bool allowLost;  // the message may be dropped when the route cannot be served
  int routeType;   // an ERouteType value

  RouteInfoBase();
  explicit RouteInfoBase(int type);
  RouteInfoBase(const RouteInfoBase& other);
  RouteInfoBase& operator=(const RouteInfoBase& other);
  ~RouteInfoBase() override;

  int GetRouteType() const { return routeType; }

  // Every Clone is a full copy of the same class, route type and allowLost included.
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Route to a zone: base, then TypeID int32 | ZoneID int32.
struct VORNA_API ZoneRouteInfo : public RouteInfoBase {
  int TypeID;
  int ZoneID;

  ZoneRouteInfo();
  ZoneRouteInfo(const ZoneRouteInfo& other);
  ZoneRouteInfo& operator=(const ZoneRouteInfo& other);

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Route to one server: base, then ServerID uint64.
struct VORNA_API ServerRouteInfo : public RouteInfoBase {
  uint64_t ServerID;

  ServerRouteInfo();
  ServerRouteInfo(const ServerRouteInfo& other);
  ServerRouteInfo& operator=(const ServerRouteInfo& other);

  ServerRouteInfo* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Route by service name: base, then Name string (int32 count + bytes).
struct VORNA_API NameRouteInfo : public RouteInfoBase {
  VBase::VString Name;

  NameRouteInfo();
  NameRouteInfo(const NameRouteInfo& other);
  NameRouteInfo& operator=(const NameRouteInfo& other);

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Route by service name with user data: base, then Name string | Data string.
struct VORNA_API NameDataRouteInfo : public RouteInfoBase {
  VBase::VString Name;
  VBase::VString Data;

  NameDataRouteInfo();
  NameDataRouteInfo(const NameDataRouteInfo& other);
  NameDataRouteInfo& operator=(const NameDataRouteInfo& other);
  ~NameDataRouteInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Conn
}  // namespace Vorna
