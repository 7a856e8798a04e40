/*
 * Copies and serialises the two records that answer a name query: an outcome with its reason, and
 * a list of addresses. In both, WriteTo and ReadFrom handle the fields in the same order, and that
 * order is the wire form, so the two have to change together. Clone goes through the copy
 * constructor, which names its fields by hand just as the assignment does; a field left out there
 * would be lost in copies.
 */
#include "access/interface/NameService.h"

namespace Vorna {

_tagVelResult::_tagVelResult() : ErrorCode(0), ExtCode(0) {}

_tagVelResult::_tagVelResult(int code) : ErrorCode(code), ExtCode(0) {}

_tagVelResult::_tagVelResult(const _tagVelResult& other)
    : VBase::_tagVelmarBufferBase(other),
      ErrorCode(other.ErrorCode),
      Reason(other.Reason),
      ExtCode(other.ExtCode) {}

_tagVelResult& _tagVelResult::operator=(const _tagVelResult& other) {
  // Self-assignment leaves early, so Reason is not assigned from itself.
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  ErrorCode = other.ErrorCode;
  Reason = other.Reason;
  ExtCode = other.ExtCode;
  return *this;
}

_tagVelResult::~_tagVelResult() = default;

VBase::VObject* _tagVelResult::Clone() const { return new _tagVelResult(*this); }

void _tagVelResult::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(ErrorCode);
  writer.Write(Reason);
  writer.Write(ExtCode);
}

void _tagVelResult::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(ErrorCode);
  reader.Read(Reason);
  reader.Read(ExtCode);
}

_tagIPCollection::_tagIPCollection() = default;

// The independence of the copied list rests on VArray's own copy constructor.
_tagIPCollection::_tagIPCollection(const _tagIPCollection& other)
    : VBase::_tagVelmarBufferBase(other), IPList(other.IPList) {}

_tagIPCollection& _tagIPCollection::operator=(const _tagIPCollection& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  IPList = other.IPList;
  return *this;
}

_tagIPCollection::~_tagIPCollection() = default;

VBase::VObject* _tagIPCollection::Clone() const { return new _tagIPCollection(*this); }

void _tagIPCollection::WriteTo(VBase::CVelmarBufferWriter& writer) const { writer.Write(IPList); }

void _tagIPCollection::ReadFrom(VBase::CVelmarBufferReader& reader) { reader.Read(IPList); }

}  // namespace Vorna
