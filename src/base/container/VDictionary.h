#pragma once

#include <vector>

#include "base/container/VNumber.h"
#include "base/container/VObject.h"
#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

class CVelmarBufferReader;

// Key/value pairs (kind 4) in the order their keys were first inserted. Keys are copies the
// dictionary owns; a value is an owned copy, or an object passed by pointer that the caller
// keeps alive and frees. Keys match through the stored key's IsEqual, one by one: dictionaries
// are small. The record reader, which may meet many pairs from untrusted input, keeps an index
// of its own and stores through StoreAt.
class VORNA_API VDictionary : public VObject {
 public:
  VDictionary();
  VDictionary(const VDictionary& other);
  ~VDictionary() override;

  VObject* Clone() const override;
  // Comparing dictionaries is not supported: always false.
  bool IsEqual(const VObject* other) const override;

  void Set(const VObject& key, const VObject& value);
  void Set(const VNumber& key, const VObject& value);
  void Set(const VNumber& key, const VNumber& value);
  void Set(const char* key, const VObject& value);
  void Set(const VNumber& key, const char* value);
  void Set(const char* key, const char* value);
  void Set(const VObject& key, VObject* value);
  void Set(const VNumber& key, VObject* value);
  void Set(const char* key, VObject* value);
  void Set(VObject* key, VObject* value);
  // Replaces the content with owned copies of other's pairs.
  void Set(const VDictionary& other);
  VDictionary& operator=(const VDictionary& other);

  VObject* ObjectForKey(const VObject* key) const;
  VObject* ObjectForKey(const VObject& key) const;
  VObject* ObjectForKey(const VNumber& key) const;
  VObject* ObjectForKey(const char* key) const;

  const char* CStringForKey(const VObject* key) const;
  const char* CStringForKey(const VObject& key) const;
  const char* CStringForKey(const VNumber& key) const;
  const char* CStringForKey(const char* key) const;
  const VString& VStringForKey(const VObject* key) const;
  const VString& VStringForKey(const VObject& key) const;
  const VString& VStringForKey(const VNumber& key) const;
  const VString& VStringForKey(const char* key) const;

  // The key at that position of the insertion order, or null.
  VObject* KeyAt(int index) const;
  const char* CStringKeyAt(int index) const;
  const VString& VStringKeyAt(int index) const;

  void Remove(const VObject* key);
  void Remove(const VNumber& key);
  void RemoveAll();

  int Count() const { return static_cast<int>(m_pairs.size()); }

 private:
  struct Pair {
    VObject* key;
    VObject* value;
  };

  friend class CVelmarBufferReader;

  // Takes ownership of keyCopy; value is stored as owned or not as its flag says.
  void Store(VObject* keyCopy, VObject* value);
  // Store with the key's position already known: index -1 appends a new pair, any other index
  // replaces that pair's value (the new key copy is freed).
  void StoreAt(int index, VObject* keyCopy, VObject* value);
  void CopyFrom(const VDictionary& other);
  int IndexOf(const VObject* key) const;

  std::vector<Pair> m_pairs;
};

}  // namespace VBase
