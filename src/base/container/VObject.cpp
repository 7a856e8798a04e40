/*
 * Holds the root of the value family: copying and assigning carry the kind and the owned flag over
 * together, and equality is identity until a subclass overrides it.
 */
#include "base/container/VObject.h"

namespace VBase {

VObject::VObject() : m_kind(kVObjectRecord), m_owned(false) {}

VObject::VObject(int kind) : m_kind(kind), m_owned(false) {}

VObject::VObject(const VObject& other) : m_kind(other.m_kind), m_owned(other.m_owned) {}

VObject& VObject::operator=(const VObject& other) {
  m_kind = other.m_kind;
  m_owned = other.m_owned;
  return *this;
}

VObject::~VObject() = default;

bool VObject::IsEqual(const VObject* other) const { return other == this; }

}  // namespace VBase
