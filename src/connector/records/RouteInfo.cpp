/*
 * Constructs, copies and serializes the route records. Each subclass constructor fixes its route
 * type through the base constructor, and each WriteTo and ReadFrom handles the base part before
 * its own fields. That puts the route type at the front of every record, ahead of the fields whose
 * layout depends on it. Both directions must keep the same order.
 */
#include "connector/records/RouteInfo.h"

namespace Vorna {
namespace Conn {

// ---- base ----

RouteInfoBase::RouteInfoBase() : allowLost(false), routeType(kRouteSpecifyNone) {}

// Lets a subclass state its type at construction; allowLost starts false for all of them.
RouteInfoBase::RouteInfoBase(int type) : allowLost(false), routeType(type) {}

RouteInfoBase::RouteInfoBase(const RouteInfoBase& other) = default;

RouteInfoBase& RouteInfoBase::operator=(const RouteInfoBase& other) = default;

RouteInfoBase::~RouteInfoBase() = default;

VBase::VObject* RouteInfoBase::Clone() const { return new RouteInfoBase(*this); }

void RouteInfoBase::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(routeType);
  writer.Write(allowLost);
}

void RouteInfoBase::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The type does not survive missing input.
  int type = 0;
  // Read through a local that starts at 0, so a missing type becomes kRouteSpecifyNone and not the
  // type the constructor set.
  reader.Read(type);
  routeType = type;
  reader.Read(allowLost);
}

// ---- zone ----

ZoneRouteInfo::ZoneRouteInfo() : RouteInfoBase(kRouteSpecifyZone), TypeID(0), ZoneID(0) {}

ZoneRouteInfo::ZoneRouteInfo(const ZoneRouteInfo& other) = default;

ZoneRouteInfo& ZoneRouteInfo::operator=(const ZoneRouteInfo& other) = default;

VBase::VObject* ZoneRouteInfo::Clone() const { return new ZoneRouteInfo(*this); }

void ZoneRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RouteInfoBase::WriteTo(writer);
  writer.Write(TypeID);
  writer.Write(ZoneID);
}

void ZoneRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // Must come first, because the base fields lead the record. It also overwrites routeType with
  // the value from the input.
  RouteInfoBase::ReadFrom(reader);
  // TypeID and ZoneID are both int32, so swapping these two reads would still decode, only with
  // the values exchanged.
  reader.Read(TypeID);
  reader.Read(ZoneID);
}

// ---- server ----

ServerRouteInfo::ServerRouteInfo() : RouteInfoBase(kRouteSpecifyServer), ServerID(0) {}

ServerRouteInfo::ServerRouteInfo(const ServerRouteInfo& other) = default;

ServerRouteInfo& ServerRouteInfo::operator=(const ServerRouteInfo& other) = default;

// Returns the derived pointer type, which C++ allows for an override, so a caller holding a
// ServerRouteInfo needs no cast; a call through the base still arrives here.
ServerRouteInfo* ServerRouteInfo::Clone() const { return new ServerRouteInfo(*this); }

void ServerRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RouteInfoBase::WriteTo(writer);
  writer.Write(static_cast<long long>(ServerID));
}

void ServerRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RouteInfoBase::ReadFrom(reader);
  // Seeded with the current ServerID, so missing input keeps it. The casts to and from long long
  // carry ids above the signed 64-bit range through with the same bits.
  long long value = static_cast<long long>(ServerID);
  reader.Read(value);
  ServerID = static_cast<uint64_t>(value);
}

// ---- name ----

NameRouteInfo::NameRouteInfo() : RouteInfoBase(kRouteSpecifyName) {}

NameRouteInfo::NameRouteInfo(const NameRouteInfo& other) = default;

NameRouteInfo& NameRouteInfo::operator=(const NameRouteInfo& other) = default;

VBase::VObject* NameRouteInfo::Clone() const { return new NameRouteInfo(*this); }

void NameRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  RouteInfoBase::WriteTo(writer);
  writer.Write(Name);
}

void NameRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RouteInfoBase::ReadFrom(reader);
  reader.Read(Name);
}

// ---- name and data ----

NameDataRouteInfo::NameDataRouteInfo() : RouteInfoBase(kRouteSpecifyNameData) {}

NameDataRouteInfo::NameDataRouteInfo(const NameDataRouteInfo& other) = default;

NameDataRouteInfo& NameDataRouteInfo::operator=(const NameDataRouteInfo& other) = default;

NameDataRouteInfo::~NameDataRouteInfo() = default;

VBase::VObject* NameDataRouteInfo::Clone() const { return new NameDataRouteInfo(*this); }

void NameDataRouteInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  // Up to this point and through Name the layout equals that of NameRouteInfo; the leading route
  // type, 5 against 4, tells the two apart.
  RouteInfoBase::WriteTo(writer);
  writer.Write(Name);
  writer.Write(Data);
}

void NameDataRouteInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  RouteInfoBase::ReadFrom(reader);
  reader.Read(Name);
  reader.Read(Data);
}

}  // namespace Conn
}  // namespace Vorna
