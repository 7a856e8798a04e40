/*
 * Copies the detailed network record and moves it to and from its wire form. The field order in
 * WriteTo and ReadFrom is the format itself, as nothing on the wire names a field. Copy
 * constructor and assignment list the fields by hand, and Clone builds on the former.
 */
#include "base/system/network/NetworkInfo.h"

namespace VBase {

_tagVDetailNetworkInfo::_tagVDetailNetworkInfo() : State(0), Reserved(0) {}

_tagVDetailNetworkInfo::_tagVDetailNetworkInfo(const _tagVDetailNetworkInfo& other)
    : _tagVelmarBufferBase(other),
      State(other.State),
      Reserved(other.Reserved),
      ReservedText1(other.ReservedText1),
      ReservedText2(other.ReservedText2),
      ReservedText3(other.ReservedText3),
      ReservedText4(other.ReservedText4) {}

_tagVDetailNetworkInfo& _tagVDetailNetworkInfo::operator=(const _tagVDetailNetworkInfo& other) {
  if (this == &other) return *this;
  _tagVelmarBufferBase::operator=(other);
  State = other.State;
  Reserved = other.Reserved;
  ReservedText1 = other.ReservedText1;
  ReservedText2 = other.ReservedText2;
  ReservedText3 = other.ReservedText3;
  ReservedText4 = other.ReservedText4;
  return *this;
}

_tagVDetailNetworkInfo::~_tagVDetailNetworkInfo() = default;

VObject* _tagVDetailNetworkInfo::Clone() const { return new _tagVDetailNetworkInfo(*this); }

// The reserved fields are written even when empty, which keeps the later ones in place: with four
// empty texts the fields take 4 + 4 + 4 * 4 = 24 bytes.
void _tagVDetailNetworkInfo::WriteTo(CVelmarBufferWriter& writer) const {
  writer.Write(State);
  writer.Write(Reserved);
  writer.Write(ReservedText1);
  writer.Write(ReservedText2);
  writer.Write(ReservedText3);
  writer.Write(ReservedText4);
}

void _tagVDetailNetworkInfo::ReadFrom(CVelmarBufferReader& reader) {
  reader.Read(State);
  reader.Read(Reserved);
  reader.Read(ReservedText1);
  reader.Read(ReservedText2);
  reader.Read(ReservedText3);
  reader.Read(ReservedText4);
}

}  // namespace VBase
