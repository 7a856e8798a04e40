// Decodes arbitrary bytes into the records of the older connection interface and the name
// service. The first byte picks the record, the rest is its input. For every record:
//   - decoding never crashes and succeeds (decoding is lenient);
//   - a copy, a clone and the record after assigning it to itself encode alike (self-assignment
//     keeps a live route);
//   - the encoding of the decoded record decodes, into a fresh record, to the same bytes, and
//     copies encode as the record itself. For an init record this holds when its route is
//     canonical: hostile input can give a route its own type field at odds with its kind (or
//     a zone or server route a set flag, which their clones drop), and the record writes the
//     route's type field as the route type.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "RecordFuzzSupport.h"
#include "access/interface/ConnectorInitInfo.h"
#include "access/interface/NameService.h"
#include "base/container/VString.h"
#include "core/records/RouteInfo.h"

using fuzz_support::check;
using fuzz_support::EncodingOf;
using fuzz_support::SameBytes;
using VBase::VString;

namespace {

template <typename Record>
bool IsCanonical(const Record&) {
  return true;
}

template <>
bool IsCanonical<Vorna::_tagConnectorInitInfo>(const Vorna::_tagConnectorInitInfo& record) {
  const Vorna::RouteInfoBase* route = record.GetRoute();
  if (route == nullptr) return true;
  if (dynamic_cast<const Vorna::NameRouteInfo*>(route) != nullptr) return route->RouteType == 4;
  if (route->AllowLost) return false;
  if (dynamic_cast<const Vorna::ZoneRouteInfo*>(route) != nullptr) return route->RouteType == 1;
  return route->RouteType == 2;
}

template <typename Record>
void Exercise(const char* data, int size) {
  Record record;
  check(record.Decode(data, size));
  VString first = EncodingOf(record);
  Record copy(record);
  VString copied = EncodingOf(copy);
  std::unique_ptr<VBase::VObject> clone(record.Clone());
  check(SameBytes(copied, EncodingOf(*static_cast<Record*>(clone.get()))));
  const bool canonical = IsCanonical(record);
  Record& alias = record;
  record = alias;
  check(SameBytes(copied, EncodingOf(record)));
  if (!canonical) return;
  check(SameBytes(first, copied));
  Record again;
  check(again.Decode(first));
  check(SameBytes(first, EncodingOf(again)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* body = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);
  switch (data[0] % 3) {
    case 0:
      Exercise<Vorna::_tagConnectorInitInfo>(body, length);
      break;
    case 1:
      Exercise<Vorna::_tagVelResult>(body, length);
      break;
    default:
      Exercise<Vorna::_tagIPCollection>(body, length);
      break;
  }
  return 0;
}
