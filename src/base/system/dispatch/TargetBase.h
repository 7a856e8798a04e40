#pragma once

#include <memory>
#include <mutex>

#include "base/system/dispatch/Selector.h"

namespace VBase {

// The base of every object that receives posted calls. A target may keep its own queue of
// posted records (manual update): every record posted for it then waits there, in every mode,
// until its owner calls UpdateSelectors.
class CTargetBase {
 public:
  // manualUpdate: whether the target starts with its own queue.
  explicit CTargetBase(bool manualUpdate = false);
  // Drops the own queue and removes the target's records from the global queues as well, so
  // that nothing posted for it runs once it is freed. A record of this target that another
  // thread is performing at that moment is waited for (bounded). A derived class whose
  // performed calls touch its own members calls CancelSelectorsAndWait (Dispatch.h) first in
  // its own destructor, before those members go.
  virtual ~CTargetBase();
  CTargetBase(const CTargetBase&) = delete;
  CTargetBase& operator=(const CTargetBase&) = delete;

  // on: creates the own queue if there is none; off: deletes it, dropping its records
  // unperformed.
  void EnableManualUpdate(bool on);
  // Performs at most 20 records of the own queue on the calling thread; nothing without one.
  void UpdateSelectors();
  // Whether the target has its own queue.
  bool HasOwnSelectorQueue() const;

  // The own queue (shared, so that a poster keeps it while it adds), or null.
  std::shared_ptr<CSelectorManager> GetOwnSelectorQueue() const;

 private:
  mutable std::mutex m_queueLock;  // guards the pointer, not the queue
  std::shared_ptr<CSelectorManager> m_selectorManager;
};

}  // namespace VBase
