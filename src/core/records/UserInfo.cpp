/*
 * Compares, copies and serialises a user identity; WriteTo and ReadFrom both take the channel
 * before the open id, and inequality is derived from equality so the two cannot disagree.
 */
#include "core/records/UserInfo.h"

namespace Vorna {

UserInfo::UserInfo() : ChannelId(0) {}

bool UserInfo::operator==(UserInfo other) const {
  return OpenId == other.OpenId && ChannelId == other.ChannelId;
}

bool UserInfo::operator!=(UserInfo other) const { return !(*this == other); }

VBase::VObject* UserInfo::Clone() const {
  UserInfo* copy = new UserInfo();
  *copy = *this;
  return copy;
}

void UserInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(ChannelId);
  writer.Write(OpenId);
}

void UserInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(ChannelId);
  reader.Read(OpenId);
}

}  // namespace Vorna
