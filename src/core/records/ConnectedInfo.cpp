/*
 * Copies and serialises the queue position and the connection record that contains it, with
 * WriteTo and ReadFrom taking the fields in the same order, so a change to one must be matched in
 * the other.
 */
#include "core/records/ConnectedInfo.h"

namespace Vorna {

// ---- WaitingInfo ----

WaitingInfo::WaitingInfo() : Pos(0), QueueLen(0), EstimateTime(0) {}

VBase::VObject* WaitingInfo::Clone() const {
  WaitingInfo* copy = new WaitingInfo();
  *copy = *this;
  return copy;
}

void WaitingInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Pos);
  writer.Write(QueueLen);
  writer.Write(EstimateTime);
}

void WaitingInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Pos);
  reader.Read(QueueLen);
  reader.Read(EstimateTime);
}

// ---- ConnectedInfo ----

ConnectedInfo::ConnectedInfo() = default;

void ConnectedInfo::Reset() { AccountInfo.Reset(); }

VBase::VObject* ConnectedInfo::Clone() const {
  ConnectedInfo* copy = new ConnectedInfo();
  *copy = *this;
  return copy;
}

void ConnectedInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(AccountInfo);
  writer.Write(RouteInfo);
  writer.Write(WaitingInfo);
  writer.Write(ExtInfo);
}

void ConnectedInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The token count inside the account has to be exact, since its loop goes by that count and
  // would otherwise read route bytes as tokens.
  reader.Read(AccountInfo);
  reader.Read(RouteInfo);
  reader.Read(WaitingInfo);
  reader.Read(ExtInfo);
}

}  // namespace Vorna
