#pragma once

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "core/records/RouteInfo.h"
#include "platform/VornaExport.h"

namespace Vorna {

// The configuration type IConnectorOld::Initialize accepts; the one concrete record is
// _tagConnectorInitInfo.
class VORNA_API ConnectorInitInfoBase : public VBase::_tagVelmarBufferBase {
 public:
  ConnectorInitInfoBase();
  ConnectorInitInfoBase(const ConnectorInitInfoBase& other);
  ConnectorInitInfoBase& operator=(const ConnectorInitInfoBase& other);
  ~ConnectorInitInfoBase() override;

  VBase::VObject* Clone() const override = 0;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override = 0;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override = 0;
};

// Configuration of an older-interface connection.
//
// Wire form (big-endian; the order differs from the member order):
//   ServiceId int32 | DHInfo string (int32 count + bytes) | ClientType int32 | HeadVersion int32 |
//   BodyVersion int32 | UseNameService 1 byte | EncMethod int32 | KeyMaking int32 |
//   route type int32 (0 without a route) | the route's own fields, only with a route
// Reading makes the route from its type (1 zone, 2 server, 4 name); any other type ends the
// record after the route type and leaves it without a route.
struct VORNA_API _tagConnectorInitInfo : public ConnectorInitInfoBase {
  int ServiceId;
  // Diffie-Hellman prime as hex text; empty: no key agreement by Diffie-Hellman.
  VBase::VString DHInfo;
  int EncMethod;
  int KeyMaking;
  bool UseNameService;
  // -1 leaves the engine's own default.
  int ClientType;
  int HeadVersion;
  int BodyVersion;
  // Owned; null without a default route.
  RouteInfoBase* Route;

  _tagConnectorInitInfo();
  // The defaults, with a clone of route.
  explicit _tagConnectorInitInfo(const RouteInfoBase& route);
  _tagConnectorInitInfo(const _tagConnectorInitInfo& other);
  _tagConnectorInitInfo& operator=(const _tagConnectorInitInfo& other);
  ~_tagConnectorInitInfo() override;

  RouteInfoBase* GetRoute() const { return Route; }

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna
