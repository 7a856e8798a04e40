/*
 * Sets the configuration defaults and serializes the base record and its two derived forms. A
 * derived WriteTo or ReadFrom runs the base version first, so every form starts with the same
 * fields and GInitializeInfo only appends its own. The order of the calls is the wire format: a
 * field added, moved or dropped in one direction needs the same change in the other.
 */
#include "connector/records/InitializeInfo.h"

namespace Vorna {
namespace Conn {

namespace {

// Defaults of the connect time-out (seconds) and the tick interval (milliseconds).
constexpr int kDefaultTimeout = 10;
constexpr int kDefaultLoopInterval = 10;

}  // namespace

// ---- InitializeInfo ----

InitializeInfo::InitializeInfo()
    : MaxBufferSize(0),
      MaxSendMessage(0),
      MaxRecvMessage(0),
      EncMethod(0),
      KeyMaking(0),
      Timeout(kDefaultTimeout),
      LoopInterval(kDefaultLoopInterval),
      ClearSendQueueOnReconnect(false),
      InfoType(kInitializeInfoBase) {}

InitializeInfo::InitializeInfo(const InitializeInfo& other) = default;

InitializeInfo& InitializeInfo::operator=(const InitializeInfo& other) = default;

InitializeInfo::~InitializeInfo() = default;

VBase::VObject* InitializeInfo::Clone() const { return new InitializeInfo(*this); }

void InitializeInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(MaxBufferSize);
  writer.Write(MaxSendMessage);
  writer.Write(MaxRecvMessage);
  writer.Write(EncMethod);
  writer.Write(KeyMaking);
  writer.Write(DHInfo);
  writer.Write(Timeout);
  writer.Write(LoopInterval);
  writer.Write(ClearSendQueueOnReconnect);
  writer.Write(InfoType);
}

// Each field is read in place, so a value set beforehand, such as the default time-out, stays when
// the input ends before it. The strings are the exception and come out empty.
void InitializeInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(MaxBufferSize);
  reader.Read(MaxSendMessage);
  reader.Read(MaxRecvMessage);
  reader.Read(EncMethod);
  reader.Read(KeyMaking);
  reader.Read(DHInfo);
  reader.Read(Timeout);
  reader.Read(LoopInterval);
  reader.Read(ClearSendQueueOnReconnect);
  // The type comes from the input as well and replaces what the constructor set; the class of the
  // object being filled does not change with it.
  reader.Read(InfoType);
}

// ---- GInitializeInfo ----

GInitializeInfo::GInitializeInfo() : UnitID(0) { InfoType = kInitializeInfoG; }

GInitializeInfo::GInitializeInfo(const GInitializeInfo& other) = default;

GInitializeInfo& GInitializeInfo::operator=(const GInitializeInfo& other) = default;

GInitializeInfo::~GInitializeInfo() = default;

// Overridden so that a copy made through a base pointer keeps UnitID and ServiceName; the base
// Clone would create a plain InitializeInfo without them.
VBase::VObject* GInitializeInfo::Clone() const { return new GInitializeInfo(*this); }

void GInitializeInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  InitializeInfo::WriteTo(writer);
  writer.Write(static_cast<long long>(UnitID));
  writer.Write(ServiceName);
}

void GInitializeInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  InitializeInfo::ReadFrom(reader);
  // The 64-bit id travels as a long long, and seeding the local with the current UnitID keeps it
  // on missing input.
  long long value = static_cast<long long>(UnitID);
  reader.Read(value);
  UnitID = static_cast<int64_t>(value);
  reader.Read(ServiceName);
}

// ---- TInitializeInfo ----

TInitializeInfo::TInitializeInfo() = default;

TInitializeInfo::TInitializeInfo(const TInitializeInfo& other) = default;

TInitializeInfo& TInitializeInfo::operator=(const TInitializeInfo& other) = default;

TInitializeInfo::~TInitializeInfo() = default;

VBase::VObject* TInitializeInfo::Clone() const { return new TInitializeInfo(*this); }

// Adds nothing to the base form, so the bytes match those of an InitializeInfo with equal values.
void TInitializeInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  InitializeInfo::WriteTo(writer);
}

void TInitializeInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  InitializeInfo::ReadFrom(reader);
}

}  // namespace Conn
}  // namespace Vorna
