#pragma once

#include "platform/VornaExport.h"

namespace VBase {

// Value kinds carried by every value object. Records and VStringBuilder share kind 0.
enum VObjectKind : int {
  kVObjectRecord = 0,
  kVObjectString = 1,
  kVObjectNumber = 2,
  kVObjectArray = 3,
  kVObjectDictionary = 4,
  kVObjectData = 5,
};

// Root of the value family. The owned flag is set by the container that stores the object:
// a container deletes on removal only the objects marked owned.
class VORNA_API VObject {
 public:
  VObject(const VObject& other);
  VObject& operator=(const VObject& other);
  virtual ~VObject();

  // In the root an object equals only itself.
  virtual bool IsEqual(const VObject* other) const;
  // A new heap copy that the caller owns.
  virtual VObject* Clone() const = 0;

  int GetKind() const { return m_kind; }
  bool IsOwned() const { return m_owned; }
  void SetOwned(bool owned) { m_owned = owned; }

 protected:
  VObject();
  explicit VObject(int kind);

 private:
  int m_kind;
  bool m_owned;
};

}  // namespace VBase
