/*
 * Writes, reads and copies the result records of the ping, route trace and name lookup probes.
 * WriteTo puts out the fields in a fixed order with nothing to name them, and ReadFrom takes them
 * back in that same order, so a change to one has to be matched in the other. Assignment and the
 * copy constructor go field by field after the base part, and Clone rests on the copy constructor.
 * A new field therefore has to be entered in all four places, or it is silently lost in copies or
 * on the wire.
 */
#include "base/system/network/NetworkCheckResults.h"

#include <algorithm>

namespace VBase {

// ---- PingResult ----

PingResult::PingResult() : Tag(0), Values{} {}

PingResult::PingResult(const PingResult& other)
    : _tagVelmarBufferBase(other), Tag(other.Tag), Host(other.Host) {
  // An array member cannot be initialized from another array in the initializer list, so the
  // elements are copied here; without this they would stay uninitialized.
  std::copy(other.Values, other.Values + kValueCount, Values);
}

PingResult& PingResult::operator=(const PingResult& other) {
  if (this == &other) return *this;
  _tagVelmarBufferBase::operator=(other);
  Tag = other.Tag;
  Host = other.Host;
  std::copy(other.Values, other.Values + kValueCount, Values);
  return *this;
}

PingResult::~PingResult() = default;

// Nothing here keeps the new object, so the caller has to delete it.
VObject* PingResult::Clone() const { return new PingResult(*this); }

void PingResult::WriteTo(CVelmarBufferWriter& writer) const {
  writer.Write(Tag);
  writer.Write(Host);
  // No count goes ahead of the values, so writer and reader must agree on kValueCount. With the
  // Host "ab" the fields take 4 + (4 + 2) + 7 * 4 = 38 bytes.
  for (int value : Values) writer.Write(value);
}

void PingResult::ReadFrom(CVelmarBufferReader& reader) {
  reader.Read(Tag);
  reader.Read(Host);
  for (int& value : Values) reader.Read(value);
}

// ---- TraceRouteMessage ----

TraceRouteMessage::TraceRouteMessage() = default;

TraceRouteMessage::TraceRouteMessage(const TraceRouteMessage& other)
    : _tagVelmarBufferBase(other), Ip(other.Ip), Delay(other.Delay) {}

TraceRouteMessage& TraceRouteMessage::operator=(const TraceRouteMessage& other) {
  if (this == &other) return *this;
  _tagVelmarBufferBase::operator=(other);
  Ip = other.Ip;
  Delay = other.Delay;
  return *this;
}

TraceRouteMessage::~TraceRouteMessage() = default;

VObject* TraceRouteMessage::Clone() const { return new TraceRouteMessage(*this); }

void TraceRouteMessage::WriteTo(CVelmarBufferWriter& writer) const {
  writer.Write(Ip);
  writer.Write(Delay);
}

void TraceRouteMessage::ReadFrom(CVelmarBufferReader& reader) {
  reader.Read(Ip);
  reader.Read(Delay);
}

// ---- TraceRouteResult ----

TraceRouteResult::TraceRouteResult() : Tag(0), Count(0), Ret(0) {}

TraceRouteResult::TraceRouteResult(const TraceRouteResult& other)
    : _tagVelmarBufferBase(other),
      Tag(other.Tag),
      Host(other.Host),
      Count(other.Count),
      Messages(other.Messages),
      Ret(other.Ret) {}

TraceRouteResult& TraceRouteResult::operator=(const TraceRouteResult& other) {
  if (this == &other) return *this;
  _tagVelmarBufferBase::operator=(other);
  Tag = other.Tag;
  Host = other.Host;
  Count = other.Count;
  Messages = other.Messages;
  Ret = other.Ret;
  return *this;
}

TraceRouteResult::~TraceRouteResult() = default;

VObject* TraceRouteResult::Clone() const { return new TraceRouteResult(*this); }

void TraceRouteResult::WriteTo(CVelmarBufferWriter& writer) const {
  writer.Write(Tag);
  writer.Write(Host);
  // Count is separate from the count the array writes for itself: a trace that announced 5 hops
  // and delivered 3 has 5 here and 3 ahead of the elements.
  writer.Write(Count);
  // Each element writes itself as a nested record after the count.
  writer.Write(Messages);
  writer.Write(Ret);
}

void TraceRouteResult::ReadFrom(CVelmarBufferReader& reader) {
  reader.Read(Tag);
  reader.Read(Host);
  reader.Read(Count);
  int hops = 0;
  // This is the array's own count, which governs the loop below; Count may differ from it and must
  // not be used instead.
  reader.Read(hops);
  if (!reader.IsEnd()) {
    Messages.RemoveAll();
    // Never more hops than bytes left: a hostile count cannot make the reader allocate
    // beyond the size of its input.
    const int limit = std::min(hops, reader.GetLeftSize());
    // The limit is fixed before the first hop is read: 1000 hops with 60 bytes left gives 60
    // passes, and a zero or negative count gives none.
    for (int i = 0; i < limit; ++i) {
      TraceRouteMessage* hop = new TraceRouteMessage();
      reader.Read(*hop);
      // The array takes ownership of the hop, so it is not deleted here.
      Messages.Add(hop, true);
    }
  }
  reader.Read(Ret);
}

// ---- NSLookupResult ----

NSLookupResult::NSLookupResult() : Tag(0), Ret(0) {}

NSLookupResult::NSLookupResult(const NSLookupResult& other)
    : _tagVelmarBufferBase(other),
      Tag(other.Tag),
      Host(other.Host),
      Ips(other.Ips),
      Ret(other.Ret) {}

NSLookupResult& NSLookupResult::operator=(const NSLookupResult& other) {
  if (this == &other) return *this;
  _tagVelmarBufferBase::operator=(other);
  Tag = other.Tag;
  Host = other.Host;
  Ips = other.Ips;
  Ret = other.Ret;
  return *this;
}

NSLookupResult::~NSLookupResult() = default;

VObject* NSLookupResult::Clone() const { return new NSLookupResult(*this); }

void NSLookupResult::WriteTo(CVelmarBufferWriter& writer) const {
  writer.Write(Tag);
  writer.Write(Host);
  writer.Write(Ips);
  writer.Write(Ret);
}

void NSLookupResult::ReadFrom(CVelmarBufferReader& reader) {
  reader.Read(Tag);
  reader.Read(Host);
  reader.Read(Ips);
  reader.Read(Ret);
}

}  // namespace VBase
