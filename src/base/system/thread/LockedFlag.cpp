/*
 * Lets threads share one bool through scoped locking.
 */
#include "base/system/thread/LockedFlag.h"

namespace VBase {

CLockedFlag::CLockedFlag(bool value) : m_value(value) {}

bool CLockedFlag::Get() const {
  CScopedLock lock(&m_section);
  // Copied before the lock is released; may be stale on return.
  return m_value;
}

void CLockedFlag::Set(bool value) {
  CScopedLock lock(&m_section);
  m_value = value;
}

}  // namespace VBase
