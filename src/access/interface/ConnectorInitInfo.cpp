/*
 * Copies, destroys and serialises the settings record of an older-interface connection. The record
 * owns its route through a raw pointer, so copies go through CloneRoute and two records do not
 * share a route. Copy construction sets the defaults and then runs the assignment operator, and
 * Clone runs the copy constructor. A new field therefore needs a default, a line in the
 * assignment, and matching places in WriteTo and ReadFrom.
 */
#include "access/interface/ConnectorInitInfo.h"

namespace Vorna {

namespace {

// Clone is declared to return the base VObject, so the cast relies on a route's Clone making a
// route again.
RouteInfoBase* CloneRoute(const RouteInfoBase* route) {
  if (route == nullptr) return nullptr;
  return static_cast<RouteInfoBase*>(route->Clone());
}

}  // namespace

ConnectorInitInfoBase::ConnectorInitInfoBase() = default;

ConnectorInitInfoBase::ConnectorInitInfoBase(const ConnectorInitInfoBase& other)
    : VBase::_tagVelmarBufferBase(other) {}

ConnectorInitInfoBase& ConnectorInitInfoBase::operator=(const ConnectorInitInfoBase& other) {
  VBase::_tagVelmarBufferBase::operator=(other);
  return *this;
}

ConnectorInitInfoBase::~ConnectorInitInfoBase() = default;

_tagConnectorInitInfo::_tagConnectorInitInfo()
    : ServiceId(0),
      EncMethod(3),
      KeyMaking(3),
      UseNameService(true),
      ClientType(-1),
      HeadVersion(-1),
      BodyVersion(-1),
      Route(nullptr) {}

_tagConnectorInitInfo::_tagConnectorInitInfo(const RouteInfoBase& route) : _tagConnectorInitInfo() {
  Route = CloneRoute(&route);
}

// The delegated constructor sets Route to null first. The assignment needs that, because it
// deletes the old Route before it stores the clone.
_tagConnectorInitInfo::_tagConnectorInitInfo(const _tagConnectorInitInfo& other)
    : _tagConnectorInitInfo() {
  *this = other;
}

_tagConnectorInitInfo& _tagConnectorInitInfo::operator=(const _tagConnectorInitInfo& other) {
  // The clone is taken before the own route goes: on self-assignment the two are the same.
  RouteInfoBase* route = CloneRoute(other.Route);
  ConnectorInitInfoBase::operator=(other);
  ServiceId = other.ServiceId;
  DHInfo = other.DHInfo;
  EncMethod = other.EncMethod;
  KeyMaking = other.KeyMaking;
  UseNameService = other.UseNameService;
  ClientType = other.ClientType;
  HeadVersion = other.HeadVersion;
  BodyVersion = other.BodyVersion;
  delete Route;
  Route = route;
  return *this;
}

_tagConnectorInitInfo::~_tagConnectorInitInfo() { delete Route; }

VBase::VObject* _tagConnectorInitInfo::Clone() const { return new _tagConnectorInitInfo(*this); }

void _tagConnectorInitInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(ServiceId);
  writer.Write(DHInfo);
  writer.Write(ClientType);
  writer.Write(HeadVersion);
  writer.Write(BodyVersion);
  writer.Write(UseNameService);
  writer.Write(EncMethod);
  writer.Write(KeyMaking);
  writer.Write(Route != nullptr ? Route->GetRouteType() : 0);
  if (Route != nullptr) writer.Write(*Route);
}

void _tagConnectorInitInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(ServiceId);
  reader.Read(DHInfo);
  reader.Read(ClientType);
  reader.Read(HeadVersion);
  reader.Read(BodyVersion);
  reader.Read(UseNameService);
  reader.Read(EncMethod);
  reader.Read(KeyMaking);
  int routeType = 0;
  reader.Read(routeType);
  RouteInfoBase* route = CreateRouteInfo(routeType);
  if (route != nullptr) reader.Read(*route);
  // The old route goes only after the new one has been read, so reading into a record that is
  // already filled leaks nothing. With route type 0 the record ends up with a null Route, even if
  // it had a route before.
  delete Route;
  Route = route;
}

}  // namespace Vorna
