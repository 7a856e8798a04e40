#pragma once

#include <cstdint>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

// Result records of the network checker's probes. Wire form of every field: integers int32
// big-endian, texts uint32 length + bytes, arrays uint32 count + elements.
namespace VBase {

// Tag int32 | Host text | Values[0..6] int32 x 7
struct PingResult : public _tagVelmarBufferBase {
  static constexpr int kValueCount = 7;

  PingResult();
  PingResult(const PingResult& other);
  PingResult& operator=(const PingResult& other);
  ~PingResult() override;

  VObject* Clone() const override;
  void WriteTo(CVelmarBufferWriter& writer) const override;
  void ReadFrom(CVelmarBufferReader& reader) override;

  int32_t Tag;
  VString Host;
  int32_t Values[kValueCount];
};

// One hop of a route trace. Ip text | Delay text
struct TraceRouteMessage : public _tagVelmarBufferBase {
  TraceRouteMessage();
  TraceRouteMessage(const TraceRouteMessage& other);
  TraceRouteMessage& operator=(const TraceRouteMessage& other);
  ~TraceRouteMessage() override;

  VObject* Clone() const override;
  void WriteTo(CVelmarBufferWriter& writer) const override;
  void ReadFrom(CVelmarBufferReader& reader) override;

  VString Ip;
  VString Delay;
};

// Tag int32 | Host text | Count int32 | Messages: count + TraceRouteMessage... | Ret int32
// Count is the number of hops the probe announced; Messages holds the hops it delivered.
struct TraceRouteResult : public _tagVelmarBufferBase {
  TraceRouteResult();
  TraceRouteResult(const TraceRouteResult& other);
  TraceRouteResult& operator=(const TraceRouteResult& other);
  ~TraceRouteResult() override;

  VObject* Clone() const override;
  void WriteTo(CVelmarBufferWriter& writer) const override;
  void ReadFrom(CVelmarBufferReader& reader) override;

  int32_t Tag;
  VString Host;
  int32_t Count;
  VArray Messages;  // owned TraceRouteMessage elements
  int32_t Ret;
};

// Tag int32 | Host text | Ips: count + texts | Ret int32
struct NSLookupResult : public _tagVelmarBufferBase {
  NSLookupResult();
  NSLookupResult(const NSLookupResult& other);
  NSLookupResult& operator=(const NSLookupResult& other);
  ~NSLookupResult() override;

  VObject* Clone() const override;
  void WriteTo(CVelmarBufferWriter& writer) const override;
  void ReadFrom(CVelmarBufferReader& reader) override;

  int32_t Tag;
  VString Host;
  VArray Ips;  // owned VString elements
  int32_t Ret;
};

}  // namespace VBase
