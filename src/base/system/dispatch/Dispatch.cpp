#include "base/system/dispatch/Dispatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/system/dispatch/DispatchInternal.h"

namespace VBase {
namespace {

std::atomic<bool> g_manualUpdate{false};

// The window queue: created on first use and never freed (records posted for a window that
// is never pumped stay queued for good).
std::atomic<CSelectorManager*> g_windowQueue{nullptr};

CSelectorManager* WindowQueue(bool create) {
  CSelectorManager* queue = g_windowQueue.load(std::memory_order_acquire);
  if (queue != nullptr || !create) return queue;
  CSelectorManager* fresh = new CSelectorManager();
  if (g_windowQueue.compare_exchange_strong(queue, fresh, std::memory_order_acq_rel)) {
    return fresh;
  }
  delete fresh;  // another producer created it first
  return queue;
}

// The manual queue, behind a lock of its own so that first use from many producers creates it
// once and the base library's release may free it; pumps and posters hold a shared reference.
std::mutex& ManualQueueLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
std::shared_ptr<CSelectorManager>* g_manualQueue = nullptr;

std::shared_ptr<CSelectorManager> ManualQueue(bool create) {
  std::lock_guard<std::mutex> lock(ManualQueueLock());
  if (g_manualQueue == nullptr) {
    if (!create) return nullptr;
    g_manualQueue = new std::shared_ptr<CSelectorManager>(std::make_shared<CSelectorManager>());
  }
  return *g_manualQueue;
}

// The current dispatch port, and every earlier one, which stays alive and keeps serving the
// window queue (a port's thread may still pump it).
std::mutex& WindowLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}
// Producers read the current port without the lock (atomic shared-pointer access), so a port
// destroyed meanwhile stays alive until their post is done.
std::shared_ptr<VPlatform::MessagePort>* WindowSlot() {
  static auto* slot = new std::shared_ptr<VPlatform::MessagePort>();
  return slot;
}
std::vector<std::shared_ptr<VPlatform::MessagePort>>* g_earlierWindows = nullptr;

std::shared_ptr<VPlatform::MessagePort> CurrentWindow() { return std::atomic_load(WindowSlot()); }

intptr_t WindowProc(VPlatform::MessagePort* /*port*/, uint32_t message, uintptr_t /*wParam*/,
                    intptr_t lParam, void* /*context*/) {
  CSelector* selector = reinterpret_cast<CSelector*>(lParam);
  switch (message) {
    case kUIMessagePerform:
      if (selector != nullptr) {
        selector->Perform();
      } else if (CSelectorManager* queue = WindowQueue(false)) {
        queue->PerformSelectors();
      }
      return 0;
    case kUIMessagePerformAndFree:
      if (selector != nullptr) {
        selector->Perform();
        delete selector;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void PerformSelectorOnUIThread(const CSelector* selector) {
  if (selector == nullptr) return;
  if (selector->target != nullptr) {
    std::shared_ptr<CSelectorManager> own = selector->target->GetOwnSelectorQueue();
    if (own) {
      own->AddSelector(*selector);
      return;
    }
  }
  if (g_manualUpdate.load(std::memory_order_acquire)) {
    ManualQueue(true)->AddSelector(*selector);
    return;
  }
  WindowQueue(true)->AddSelector(*selector);
  // One wake-up per record; each performs up to 20, so surplus wake-ups find the queue empty.
  if (std::shared_ptr<VPlatform::MessagePort> window = CurrentWindow()) {
    window->Post(kUIMessagePerform, 0, 0);
  }
}

void EnableManualUpdate() { g_manualUpdate.store(true, std::memory_order_release); }

bool IsManualUpdateEnabled() { return g_manualUpdate.load(std::memory_order_acquire); }

void UpdateUIThread() {
  std::shared_ptr<CSelectorManager> queue = ManualQueue(false);
  if (queue) queue->PerformSelectors();
}

void CancelSelectorsOnUIThread(const CTargetBase* target) {
  if (g_manualUpdate.load(std::memory_order_acquire)) {
    std::shared_ptr<CSelectorManager> queue = ManualQueue(false);
    if (queue) queue->RemoveSelectorsOfTarget(target);
  } else if (CSelectorManager* queue = WindowQueue(false)) {
    queue->RemoveSelectorsOfTarget(target);
  }
}

void CancelSelectorsAndWait(const CTargetBase* target) {
  if (target == nullptr) return;
  if (std::shared_ptr<CSelectorManager> own = target->GetOwnSelectorQueue()) {
    own->RemoveSelectorsOfTargetAndWait(target);
  }
  RemoveSelectorsOfTargetEverywhere(target);
}

void RemoveSelectorsOfTargetEverywhere(const CTargetBase* target) {
  if (std::shared_ptr<CSelectorManager> manual = ManualQueue(false)) {
    manual->RemoveSelectorsOfTargetAndWait(target);
  }
  if (CSelectorManager* window = WindowQueue(false)) window->RemoveSelectorsOfTargetAndWait(target);
}

bool CreateUIMessageWindow() {
  std::lock_guard<std::mutex> lock(WindowLock());
  auto port = std::make_shared<VPlatform::MessagePort>(&WindowProc, nullptr);
  std::shared_ptr<VPlatform::MessagePort> previous = std::atomic_exchange(WindowSlot(), port);
  if (previous) {
    if (g_earlierWindows == nullptr) {
      g_earlierWindows = new std::vector<std::shared_ptr<VPlatform::MessagePort>>();
    }
    g_earlierWindows->push_back(std::move(previous));
  }
  return true;
}

bool DestroyUIMessageWindow() {
  std::lock_guard<std::mutex> lock(WindowLock());
  std::shared_ptr<VPlatform::MessagePort> window =
      std::atomic_exchange(WindowSlot(), std::shared_ptr<VPlatform::MessagePort>());
  return window != nullptr;
}

std::shared_ptr<VPlatform::MessagePort> GetUIMessageWindow() { return CurrentWindow(); }

void ReleaseManualSelectorQueue() {
  std::shared_ptr<CSelectorManager> dropped;
  {
    std::lock_guard<std::mutex> lock(ManualQueueLock());
    if (g_manualQueue == nullptr) return;
    dropped = *g_manualQueue;
    delete g_manualQueue;
    g_manualQueue = nullptr;
  }
}

}  // namespace VBase

void vbase_target_unity_enable_ui_update() { VBase::EnableManualUpdate(); }

void vbase_target_unity_update() { VBase::UpdateUIThread(); }
