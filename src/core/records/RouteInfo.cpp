/*
 * Writes, reads and copies the route records and makes an empty one from a type number. Each
 * derived WriteTo and ReadFrom runs the base version first, so the type and the flag lead every
 * record and the derived fields follow in one fixed order. A change to the order on one side has
 * to be made on the other as well.
 */
#include "core/records/RouteInfo.h"

#include <cinttypes>
#include <cstdio>

namespace Vorna {

// ---- base ----

RouteInfoBase::RouteInfoBase(int routeType) : AllowLost(false), RouteType(routeType) {}

void RouteInfoBase::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(RouteType);
  writer.Write(AllowLost);
}

void RouteInfoBase::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The type does not survive missing input.
  int type = 0;
  reader.Read(type);
  RouteType = type;
  reader.Read(AllowLost);
}

// ---- zone ----

ZoneRouteInfo::ZoneRouteInfo() : RouteInfoBase(kRouteTypeZone), TypeId(0), ZoneId(0) {}

VBase::VObject* ZoneRouteInfo::Clone() const {
  ZoneRouteInfo* copy = new ZoneRouteInfo();
  copy->TypeId = TypeId;
  copy->ZoneId = ZoneId;
  return copy;
}

void ZoneRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RouteInfoBase::WriteTo(writer);
  writer.Write(TypeId);
  writer.Write(ZoneId);
}

void ZoneRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RouteInfoBase::ReadFrom(reader);
  reader.Read(TypeId);
  reader.Read(ZoneId);
}

// ---- server ----

ServerRouteInfo::ServerRouteInfo() : RouteInfoBase(kRouteTypeServer), ServerId(0) {}

void ServerRouteInfo::ToString(VBase::VString& out) const {
  // The largest id, 18446744073709551615, has 20 digits, so 32 bytes leave room for the
  // terminator.
  char number[32];
  std::snprintf(number, sizeof(number), "%" PRIu64, ServerId);
  out += "ServerId=";
  out += number;
}

RouteInfoBase* ServerRouteInfo::Clone() const {
  ServerRouteInfo* copy = new ServerRouteInfo();
  copy->ServerId = ServerId;
  return copy;
}

void ServerRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RouteInfoBase::WriteTo(writer);
  // The cast keeps all 64 bits: the largest unsigned id travels as -1, and the cast back in
  // ReadFrom restores it.
  writer.Write(static_cast<long long>(ServerId));
}

void ServerRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RouteInfoBase::ReadFrom(reader);
  // Starting from the present id means that input ending early writes the old value back.
  long long serverId = static_cast<long long>(ServerId);
  reader.Read(serverId);
  ServerId = static_cast<uint64_t>(serverId);
}

// ---- name ----

NameRouteInfo::NameRouteInfo() : RouteInfoBase(kRouteTypeName) {}

VBase::VObject* NameRouteInfo::Clone() const {
  NameRouteInfo* copy = new NameRouteInfo();
  *copy = *this;
  return copy;
}

void NameRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RouteInfoBase::WriteTo(writer);
  writer.Write(ServiceName);
}

void NameRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RouteInfoBase::ReadFrom(reader);
  reader.Read(ServiceName);
}

// ---- factory ----

RouteInfoBase* CreateRouteInfo(int type) {
  // The values are not consecutive: 4 gives a name route, while 3 falls through to null. ReadFrom
  // of the new record takes the type from the input again, so the reader must stand at the
  // record's start.
  switch (type) {
    case kRouteTypeZone:
      return new ZoneRouteInfo();
    case kRouteTypeServer:
      return new ServerRouteInfo();
    case kRouteTypeName:
      return new NameRouteInfo();
    default:
      return nullptr;
  }
}

}  // namespace Vorna
