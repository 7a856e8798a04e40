#include "base/system/dispatch/TargetBase.h"

#include "base/system/dispatch/Dispatch.h"
#include "base/system/dispatch/DispatchInternal.h"

namespace VBase {

CTargetBase::CTargetBase(bool manualUpdate) { EnableManualUpdate(manualUpdate); }

CTargetBase::~CTargetBase() {
  std::shared_ptr<CSelectorManager> own;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    own.swap(m_selectorManager);
  }
  if (own) own->RemoveSelectorsOfTargetAndWait(this);
  own.reset();
  RemoveSelectorsOfTargetEverywhere(this);
}

void CTargetBase::EnableManualUpdate(bool on) {
  std::shared_ptr<CSelectorManager> dropped;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (on) {
      if (!m_selectorManager) m_selectorManager = std::make_shared<CSelectorManager>();
      return;
    }
    dropped.swap(m_selectorManager);
  }
  // A pump running the queue (this target's own record may be what switched it off) holds it
  // until its record returns: the waiting records go now, so that it finds nothing more.
  if (dropped) dropped->RemoveSelectorsOfTarget(this);
  // Freed outside the pointer's lock: a pump of the queue on another thread is waited for.
}

void CTargetBase::UpdateSelectors() {
  std::shared_ptr<CSelectorManager> own = GetOwnSelectorQueue();
  if (own) own->PerformSelectors();
}

bool CTargetBase::HasOwnSelectorQueue() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_selectorManager != nullptr;
}

std::shared_ptr<CSelectorManager> CTargetBase::GetOwnSelectorQueue() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_selectorManager;
}

}  // namespace VBase
