#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "platform/VornaExport.h"

namespace Vorna {
namespace Conn {

// Values of InitializeInfo::InfoType.
enum EInitializeInfoType : int {
  kInitializeInfoBase = 0,  // InitializeInfo or TInitializeInfo
  kInitializeInfoG = 1,     // GInitializeInfo
};

// A connector's configuration.
//
// Wire form (big-endian):
//   MaxBufferSize int32 | MaxSendMessage int32 | MaxRecvMessage int32 | EncMethod int32 |
//   KeyMaking int32 | DHInfo string (int32 count + bytes) | Timeout int32 | LoopInterval int32 |
//   ClearSendQueueOnReconnect 1 byte | InfoType int32
// Missing input leaves the missing fields as they were (a string comes out empty).
struct VORNA_API InitializeInfo : public VBase::_tagVelmarBufferBase {
  int MaxBufferSize;   // bytes; the connector turns 0 into its default
  int MaxSendMessage;  // the plain client's send buffer length
  int MaxRecvMessage;  // the plain client's receive buffer length, the receive queue capacity
  int EncMethod;
  int KeyMaking;
  VBase::VString DHInfo;  // Diffie-Hellman prime, hexadecimal text
  int Timeout;            // connect time-out in seconds, 10
  int LoopInterval;       // tick interval of an automatically updated connector in ms, 10
  bool ClearSendQueueOnReconnect;
  int InfoType;  // an EInitializeInfoType value

  InitializeInfo();
  InitializeInfo(const InitializeInfo& other);
  InitializeInfo& operator=(const InitializeInfo& other);
  ~InitializeInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The slim-client and direct Brel configuration (InfoType 1): the base fields, then
//   UnitID int64 | ServiceName string
struct VORNA_API GInitializeInfo : public InitializeInfo {
  int64_t UnitID;              // service id handed to the slim client
  VBase::VString ServiceName;  // the slim client's name route; the Brel messages' service name

  GInitializeInfo();
  GInitializeInfo(const GInitializeInfo& other);
  GInitializeInfo& operator=(const GInitializeInfo& other);
  ~GInitializeInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The plain-client transport's own copy of the configuration: no field of its own, InfoType 0,
// the base's wire form.
struct VORNA_API TInitializeInfo : public InitializeInfo {
  TInitializeInfo();
  TInitializeInfo(const TInitializeInfo& other);
  TInitializeInfo& operator=(const TInitializeInfo& other);
  ~TInitializeInfo() override;

  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Conn
}  // namespace Vorna
