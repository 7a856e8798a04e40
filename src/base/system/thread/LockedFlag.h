#pragma once

#include "base/system/CriticalSection.h"

namespace VBase {

// A bool with its own critical section: every read and write takes it.
class CLockedFlag {
 public:
  explicit CLockedFlag(bool value = false);
  CLockedFlag(const CLockedFlag&) = delete;
  CLockedFlag& operator=(const CLockedFlag&) = delete;

  bool Get() const;
  void Set(bool value);

 private:
  mutable CCriticalSection m_section;
  bool m_value;
};

}  // namespace VBase
