/*
 * Implements a list of object pointers in which ownership is a flag on each element, not a
 * property of the list. Paths that clone or create an element set the flag, the pointer form of
 * Add sets it as the caller asks, and removal deletes only flagged elements. Reads go through
 * ObjectAtIndex for the bounds check, and string reads add a kind check, so a bad index and a
 * non-string element give the same result.
 */
#include "base/container/VArray.h"

#include "base/container/VEmptyString.h"

namespace VBase {

namespace {

void DeleteIfOwned(VObject* obj) {
  if (obj != nullptr && obj->IsOwned()) delete obj;
}

// Each element is dereferenced without a check, so the list must not hold null; the pointer form
// of Add keeps it out. Elements the source only borrows become owned clones too.
std::vector<VObject*> OwnedClones(const std::vector<VObject*>& items) {
  std::vector<VObject*> clones;
  clones.reserve(items.size());
  for (VObject* obj : items) {
    VObject* copy = obj->Clone();
    copy->SetOwned(true);
    clones.push_back(copy);
  }
  return clones;
}

const VString* AsVString(const VObject* obj) {
  if (obj == nullptr || obj->GetKind() != kVObjectString) return nullptr;
  return dynamic_cast<const VString*>(obj);
}

}  // namespace

// Callers share this one object, so writing through the reference would change what later failed
// reads return.
VString& EmptyVString() {
  // Never freed: it may be handed out while the library unloads.
  static VString* empty = new VString();
  return *empty;
}

VArray::VArray() : VObject(kVObjectArray) {}

VArray::VArray(const VArray* other) : VObject(kVObjectArray) {
  if (other != nullptr) m_items = OwnedClones(other->m_items);
}

VArray::VArray(const VArray& other) : VObject(kVObjectArray), m_items(OwnedClones(other.m_items)) {}

VArray::~VArray() { RemoveAll(); }

VObject* VArray::Clone() const { return new VArray(*this); }

void VArray::Add(const VObject* obj, bool owned) {
  if (obj == nullptr) return;
  VObject* stored = const_cast<VObject*>(obj);
  // The flag is written into the object itself, hence the const_cast. An object held by two
  // containers has one flag for both, so at most one of them may be its owner.
  stored->SetOwned(owned);
  m_items.push_back(stored);
}

void VArray::Add(const VObject& obj) {
  VObject* copy = obj.Clone();
  copy->SetOwned(true);
  m_items.push_back(copy);
}

void VArray::Add(const VNumber& n) { Add(static_cast<const VObject&>(n)); }

void VArray::Add(const VArray* other) {
  if (other == nullptr) return;
  // Cloned before appending, so adding an array to itself doubles it.
  std::vector<VObject*> clones = OwnedClones(other->m_items);
  m_items.insert(m_items.end(), clones.begin(), clones.end());
}

void VArray::Add(const char* text) {
  VString* s = new VString(text);
  s->SetOwned(true);
  m_items.push_back(s);
}

void VArray::RemoveObjectAtIndex(int index) {
  if (index < 0 || index >= Count()) return;
  VObject* obj = m_items[index];
  // The element leaves the list before it is deleted, so a destructor that looks at this array
  // does not find the dying pointer.
  m_items.erase(m_items.begin() + index);
  DeleteIfOwned(obj);
}

void VArray::RemoveFirstObject() { RemoveObjectAtIndex(0); }

// On an empty array the index is -1, which the bounds check turns into no action.
void VArray::RemoveLastObject() { RemoveObjectAtIndex(Count() - 1); }

void VArray::RemoveAll() {
  // Detach first: deleting an element may reach back into this array.
  std::vector<VObject*> items;
  items.swap(m_items);
  for (VObject* obj : items) DeleteIfOwned(obj);
}

VObject* VArray::ObjectAtIndex(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return m_items[index];
}

VObject* VArray::FirstObject() const { return ObjectAtIndex(0); }

VObject* VArray::LastObject() const { return ObjectAtIndex(Count() - 1); }

const char* VArray::CStringAtIndex(int index) const {
  const VString* s = AsVString(ObjectAtIndex(index));
  return s != nullptr ? s->c_str() : nullptr;
}

const char* VArray::FirstCString() const { return CStringAtIndex(0); }

const char* VArray::LastCString() const { return CStringAtIndex(Count() - 1); }

const VString& VArray::VStringAtIndex(int index) const {
  const VString* s = AsVString(ObjectAtIndex(index));
  return s != nullptr ? *s : EmptyVString();
}

const VString& VArray::FirstVString() const { return VStringAtIndex(0); }

const VString& VArray::LastVString() const { return VStringAtIndex(Count() - 1); }

VArray& VArray::operator=(const VArray& other) {
  if (&other == this) return *this;
  // Cloned before emptying: other may be one of our own elements.
  std::vector<VObject*> clones = OwnedClones(other.m_items);
  RemoveAll();
  m_items.swap(clones);
  return *this;
}

}  // namespace VBase
