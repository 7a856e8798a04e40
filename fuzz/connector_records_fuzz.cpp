// Decodes arbitrary bytes into the connector's records. The first byte picks the record, the
// rest is its input. For every record:
//   - decoding never crashes and always succeeds (decoding is lenient);
//   - the encoding of the decoded record decodes, into a fresh record and into one holding other
//     values, to the same bytes (a complete encoding leaves nothing of the old values);
//   - the encoding is bounded: its fixed-width fields plus the input's bytes (texts are copied
//     from the input, never sized by a count alone);
//   - a copy, an assigned record and a clone encode alike;
//   - an empty input leaves errorCode or routeType 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "RecordFuzzSupport.h"
#include "base/container/VString.h"
#include "connector/records/ConnectorRecords.h"

using namespace Vorna::Conn;
using VBase::VString;

namespace {

using fuzz_support::check;
using fuzz_support::EncodingOf;
using fuzz_support::SameBytes;

void Pollute(ConnectorResult& r) {
  r = ConnectorResult(77, 5, 6, "stale");
  r.ext3 = -3;
}
void Pollute(RouteInfoBase& r) {
  r.routeType = 77;
  r.allowLost = true;
}
void Pollute(ZoneRouteInfo& r) {
  Pollute(static_cast<RouteInfoBase&>(r));
  r.TypeID = 5;
  r.ZoneID = 6;
}
void Pollute(ServerRouteInfo& r) {
  Pollute(static_cast<RouteInfoBase&>(r));
  r.ServerID = 99;
}
void Pollute(NameRouteInfo& r) {
  Pollute(static_cast<RouteInfoBase&>(r));
  r.Name = "stale";
}
void Pollute(NameDataRouteInfo& r) {
  Pollute(static_cast<RouteInfoBase&>(r));
  r.Name = "stale";
  r.Data = "stale";
}
void Pollute(ConnectedInfo& r) {
  r.serverAddress = "stale";
  r.serverId = 5;
}
void Pollute(InitializeInfo& r) {
  r.MaxBufferSize = r.MaxSendMessage = r.MaxRecvMessage = r.EncMethod = r.KeyMaking = 9;
  r.DHInfo = "stale";
  r.Timeout = r.LoopInterval = r.InfoType = 9;
  r.ClearSendQueueOnReconnect = true;
}
void Pollute(GInitializeInfo& r) {
  Pollute(static_cast<InitializeInfo&>(r));
  r.UnitID = 9;
  r.ServiceName = "stale";
}
void Pollute(TInitializeInfo& r) { Pollute(static_cast<InitializeInfo&>(r)); }

int LeadingField(const ConnectorResult& r) { return r.errorCode; }
int LeadingField(const RouteInfoBase& r) { return r.routeType; }
template <typename T>
int LeadingField(const T&) {
  return 0;
}

template <typename Record>
void Check(const char* data, int length, int fixedSize, bool zeroLead) {
  Record record;
  Pollute(record);
  check(record.Decode(data, length));
  if (length == 0 && zeroLead) check(LeadingField(record) == 0);
  const VString encoded = EncodingOf(record);
  check(encoded.GetLength() <= fixedSize + length);

  Record fresh;
  check(fresh.Decode(encoded));
  check(SameBytes(encoded, EncodingOf(fresh)));
  Record polluted;
  Pollute(polluted);
  check(polluted.Decode(encoded));
  check(SameBytes(encoded, EncodingOf(polluted)));

  Record copy(record);
  Record assigned;
  assigned = record;
  std::unique_ptr<VBase::VObject> clone(record.Clone());
  const auto* cloned = dynamic_cast<const Record*>(clone.get());
  check(cloned != nullptr);
  check(SameBytes(encoded, EncodingOf(copy)));
  check(SameBytes(encoded, EncodingOf(assigned)));
  check(SameBytes(encoded, EncodingOf(*cloned)));
  check(!record.IsEqual(cloned));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const char* data = reinterpret_cast<const char*>(bytes) + 1;
  const int length = static_cast<int>(size - 1);
  // Fixed-width bytes of each record: ints 4, int64 8, bool 1, each string's count 4.
  switch (bytes[0] % 10) {
    case 0:
      Check<ConnectorResult>(data, length, 24, true);
      break;
    case 1:
      Check<RouteInfoBase>(data, length, 5, true);
      break;
    case 2:
      Check<ZoneRouteInfo>(data, length, 13, true);
      break;
    case 3:
      Check<ServerRouteInfo>(data, length, 13, true);
      break;
    case 4:
      Check<NameRouteInfo>(data, length, 9, true);
      break;
    case 5:
      Check<NameDataRouteInfo>(data, length, 13, true);
      break;
    case 6:
      Check<ConnectedInfo>(data, length, 12, false);
      break;
    case 7:
      Check<InitializeInfo>(data, length, 37, false);
      break;
    case 8:
      Check<GInitializeInfo>(data, length, 49, false);
      break;
    default:
      Check<TInitializeInfo>(data, length, 37, false);
      break;
  }
  return 0;
}
