#pragma once

#include <vector>

#include "base/container/VNumber.h"
#include "base/container/VObject.h"
#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

class CVelmarBufferReader;

// An ordered list of value objects (kind 3). An element's owned flag says whether the array
// deletes it when it is removed or the array is emptied or destroyed.
class VORNA_API VArray : public VObject {
 public:
  VArray();
  explicit VArray(const VArray* other);
  VArray(const VArray& other);
  ~VArray() override;

  VObject* Clone() const override;

  // Stores obj itself and marks it owned or not; null is ignored.
  void Add(const VObject* obj, bool owned);
  void Add(const VObject& obj);
  void Add(const VNumber& n);
  // Appends owned clones of other's elements, not other as one element.
  void Add(const VArray* other);
  // An owned VString of text; null appends an empty string.
  void Add(const char* text);

  void RemoveObjectAtIndex(int index);
  void RemoveFirstObject();
  void RemoveLastObject();
  void RemoveAll();

  VObject* ObjectAtIndex(int index) const;
  VObject* operator[](int index) const { return ObjectAtIndex(index); }
  VObject* FirstObject() const;
  VObject* LastObject() const;

  // For elements that are strings; null (or an empty string for the reference forms) otherwise.
  const char* CStringAtIndex(int index) const;
  const char* FirstCString() const;
  const char* LastCString() const;
  const VString& VStringAtIndex(int index) const;
  const VString& FirstVString() const;
  const VString& LastVString() const;

  int Count() const { return static_cast<int>(m_items.size()); }

  VArray& operator=(const VArray& other);

 private:
  // The record reader sizes the list once for the elements it is about to add.
  friend class CVelmarBufferReader;

  std::vector<VObject*> m_items;
};

}  // namespace VBase
