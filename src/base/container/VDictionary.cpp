/*
 * Implements an ordered map as a flat list of key and value pointers. The Set overloads for a pair
 * make a private copy of the key and take either an owned copy of the value or the caller's
 * pointer marked not owned. They pass both to Store, which finds the key's position and leaves the
 * change to StoreAt. Lookups share the linear scan in IndexOf, and string reads filter the result
 * by kind. Keys are deleted with their pair, values only when flagged as owned.
 */
#include "base/container/VDictionary.h"

#include <cstddef>

#include "base/container/VEmptyString.h"

namespace VBase {

namespace {

VObject* OwnedCopy(const VObject& obj) {
  VObject* copy = obj.Clone();
  copy->SetOwned(true);
  return copy;
}

// Clears the flag on the caller's own object, so an object that was marked owned elsewhere loses
// that mark too.
VObject* NotOwned(VObject* obj) {
  obj->SetOwned(false);
  return obj;
}

const VString* AsVString(const VObject* obj) {
  if (obj == nullptr || obj->GetKind() != kVObjectString) return nullptr;
  return dynamic_cast<const VString*>(obj);
}

const char* CStringOf(const VObject* obj) {
  const VString* s = AsVString(obj);
  return s != nullptr ? s->c_str() : nullptr;
}

const VString& VStringOf(const VObject* obj) {
  const VString* s = AsVString(obj);
  return s != nullptr ? *s : EmptyVString();
}

}  // namespace

VDictionary::VDictionary() : VObject(kVObjectDictionary) {}

VDictionary::VDictionary(const VDictionary& other) : VObject(kVObjectDictionary) {
  CopyFrom(other);
}

VDictionary::~VDictionary() { RemoveAll(); }

VObject* VDictionary::Clone() const { return new VDictionary(*this); }

// Even the same object compares unequal, so a stored key that is a dictionary is not found by a
// later lookup.
bool VDictionary::IsEqual(const VObject*) const { return false; }

// The first match in insertion order wins. Number keys match by value, not by type: a stored int 1
// is found by 1.0 and also by true. With keys 7 and then 1, looking up true finds 7, since both
// count as true.
int VDictionary::IndexOf(const VObject* key) const {
  if (key == nullptr) return -1;
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    if (m_pairs[i].key->IsEqual(key)) return static_cast<int>(i);
  }
  return -1;
}

void VDictionary::Store(VObject* keyCopy, VObject* value) {
  keyCopy->SetOwned(true);
  StoreAt(IndexOf(keyCopy), keyCopy, value);
}

void VDictionary::StoreAt(int index, VObject* keyCopy, VObject* value) {
  keyCopy->SetOwned(true);
  if (index < 0) {
    m_pairs.push_back(Pair{keyCopy, value});
    return;
  }
  // The pair keeps its place and its first key; only the value changes.
  delete keyCopy;
  VObject* old = m_pairs[index].value;
  m_pairs[index].value = value;
  // Storing the pointer that the pair already holds must not free it, or the pair would keep a
  // dangling value.
  if (old != value && old->IsOwned()) delete old;
}

// Both copies exist before Store runs, so value may be the very object now stored under this key,
// which Store then deletes.
void VDictionary::Set(const VObject& key, const VObject& value) {
  Store(key.Clone(), OwnedCopy(value));
}

void VDictionary::Set(const VNumber& key, const VObject& value) {
  Store(key.Clone(), OwnedCopy(value));
}

void VDictionary::Set(const VNumber& key, const VNumber& value) {
  Store(key.Clone(), OwnedCopy(value));
}

void VDictionary::Set(const char* key, const VObject& value) {
  if (key == nullptr) return;
  Store(new VString(key), OwnedCopy(value));
}

void VDictionary::Set(const VNumber& key, const char* value) {
  if (value == nullptr) return;
  VString* v = new VString(value);
  v->SetOwned(true);
  Store(key.Clone(), v);
}

void VDictionary::Set(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  VString* v = new VString(value);
  v->SetOwned(true);
  Store(new VString(key), v);
}

// The dictionary keeps the caller's pointer, so the object must outlive its pair; even removal
// reads its owned flag.
void VDictionary::Set(const VObject& key, VObject* value) {
  if (value == nullptr) return;
  Store(key.Clone(), NotOwned(value));
}

void VDictionary::Set(const VNumber& key, VObject* value) {
  if (value == nullptr) return;
  Store(key.Clone(), NotOwned(value));
}

void VDictionary::Set(const char* key, VObject* value) {
  if (key == nullptr || value == nullptr) return;
  Store(new VString(key), NotOwned(value));
}

void VDictionary::Set(VObject* key, VObject* value) {
  if (key == nullptr || value == nullptr) return;
  Store(key->Clone(), NotOwned(value));
}

// Values that other only borrows become owned copies here, so the result does not depend on how
// long those objects live.
void VDictionary::CopyFrom(const VDictionary& other) {
  if (&other == this) return;
  // Copied before emptying: other may be one of our own values.
  std::vector<Pair> copies;
  copies.reserve(other.m_pairs.size());
  for (const Pair& p : other.m_pairs)
    copies.push_back(Pair{OwnedCopy(*p.key), OwnedCopy(*p.value)});
  RemoveAll();
  m_pairs.swap(copies);
}

void VDictionary::Set(const VDictionary& other) { CopyFrom(other); }

VDictionary& VDictionary::operator=(const VDictionary& other) {
  CopyFrom(other);
  return *this;
}

VObject* VDictionary::ObjectForKey(const VObject* key) const {
  const int index = IndexOf(key);
  return index < 0 ? nullptr : m_pairs[index].value;
}

VObject* VDictionary::ObjectForKey(const VObject& key) const { return ObjectForKey(&key); }

VObject* VDictionary::ObjectForKey(const VNumber& key) const { return ObjectForKey(&key); }

VObject* VDictionary::ObjectForKey(const char* key) const {
  if (key == nullptr) return nullptr;
  const VString k(key);
  return ObjectForKey(&k);
}

const char* VDictionary::CStringForKey(const VObject* key) const {
  return CStringOf(ObjectForKey(key));
}
const char* VDictionary::CStringForKey(const VObject& key) const {
  return CStringOf(ObjectForKey(key));
}
const char* VDictionary::CStringForKey(const VNumber& key) const {
  return CStringOf(ObjectForKey(key));
}
const char* VDictionary::CStringForKey(const char* key) const {
  return CStringOf(ObjectForKey(key));
}

// The reference is to the stored value itself, so replacing or removing an owned value under that
// key ends its life.
const VString& VDictionary::VStringForKey(const VObject* key) const {
  return VStringOf(ObjectForKey(key));
}
const VString& VDictionary::VStringForKey(const VObject& key) const {
  return VStringOf(ObjectForKey(key));
}
const VString& VDictionary::VStringForKey(const VNumber& key) const {
  return VStringOf(ObjectForKey(key));
}
const VString& VDictionary::VStringForKey(const char* key) const {
  return VStringOf(ObjectForKey(key));
}

// Positions shift down when an earlier pair is removed: after removing A from A, B, C, index 0
// gives B. A loop that removes by position must not advance after a removal.
VObject* VDictionary::KeyAt(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return m_pairs[index].key;
}

const char* VDictionary::CStringKeyAt(int index) const { return CStringOf(KeyAt(index)); }

const VString& VDictionary::VStringKeyAt(int index) const { return VStringOf(KeyAt(index)); }

void VDictionary::Remove(const VObject* key) {
  const int index = IndexOf(key);
  if (index < 0) return;
  // The pair is copied out and erased before anything is deleted, and key is not read after the
  // search, so it may be the stored key itself, as KeyAt returns it.
  const Pair p = m_pairs[index];
  m_pairs.erase(m_pairs.begin() + index);
  delete p.key;
  if (p.value->IsOwned()) delete p.value;
}

void VDictionary::Remove(const VNumber& key) { Remove(static_cast<const VObject*>(&key)); }

void VDictionary::RemoveAll() {
  std::vector<Pair> pairs;
  // The list is emptied first, so a destructor that reaches back into this dictionary finds no
  // half-deleted pairs.
  pairs.swap(m_pairs);
  for (const Pair& p : pairs) {
    delete p.key;
    if (p.value->IsOwned()) delete p.value;
  }
}

}  // namespace VBase
