#include "base/system/Condition.h"

#include <cassert>
#include <chrono>

namespace VBase {

CCondition::CCondition(CCriticalSection* section, bool waitTakesLock)
    : m_section(section), m_waitTakesLock(waitTakesLock) {}

CCondition::~CCondition() = default;

void CCondition::Wait(uint32_t milliseconds) {
  if (m_section == nullptr) return;
  CScopedLock lock(m_section);
  AllLevels levels(m_section);
  m_condition.wait_for(levels, std::chrono::milliseconds(milliseconds));
}

void CCondition::Wait() {
  if (m_section == nullptr) return;
  bool enter = m_waitTakesLock;
  if (!enter && !m_section->IsHeldByCurrentThread()) {
    // A caller error: sleeping would leave a section this thread never entered. Debug builds
    // stop here; release builds enter the section for the wait instead.
    assert(false && "CCondition::Wait() without holding the section");
    enter = true;
  }
  if (enter) m_section->Lock();
  AllLevels levels(m_section);
  m_condition.wait(levels);
  if (enter) m_section->Unlock();
}

void CCondition::Signal() {
  if (m_section == nullptr) return;
  // Under the section, so that a waiter between its own state check and its sleep (it holds
  // the section there) cannot miss the wake.
  CScopedLock lock(m_section);
  m_condition.notify_one();
}

}  // namespace VBase
