#pragma once

#include <memory>
#include <type_traits>

#include "base/system/dispatch/Selector.h"
#include "base/system/dispatch/TargetBase.h"
#include "platform/MessagePort.h"
#include "platform/VornaExport.h"

// Posting calls to the thread that owns them. A posted record waits in one of three queues:
// its target's own queue (run by the owner's UpdateSelectors), the global manual queue once
// the process is in manual-update mode (run by UpdateUIThread), or the window queue, whose
// every record posts one wake-up message to the dispatch port of the thread that created it.
// Each pump performs at most 20 records, in posting order.
namespace VBase {

// The dispatch port's messages: perform waiting records of the window queue (a record pointer
// in the last parameter: perform that record only), and perform-and-free a heap record.
constexpr uint32_t kUIMessagePerform = 2024;
constexpr uint32_t kUIMessagePerformAndFree = 2025;

// Queues a copy of the record (null is ignored) by the routing rule above. Never blocks beyond
// a queue's lock; queues are unbounded.
void PerformSelectorOnUIThread(const CSelector* selector);

// Shorthands: a record for the target's member of matching arity. The member may belong to the
// target's class or to one of its bases (U); U derives CTargetBase without a virtual base.
template <class T, class U>
void PerformSelectorOnUIThread(T* target, void (U::*method)()) {
  static_assert(std::is_base_of<U, T>::value, "the member must belong to the target");
  static_assert(std::is_base_of<CTargetBase, U>::value, "the target must derive CTargetBase");
  CSelector selector;
  selector.target = target;
  selector.callFunc = static_cast<SEL_CallFunc>(method);
  PerformSelectorOnUIThread(&selector);
}
template <class T, class U>
void PerformSelectorOnUIThread(T* target, void (U::*method)(void*), void* a1) {
  static_assert(std::is_base_of<U, T>::value, "the member must belong to the target");
  static_assert(std::is_base_of<CTargetBase, U>::value, "the target must derive CTargetBase");
  CSelector selector;
  selector.target = target;
  selector.callFuncN = static_cast<SEL_CallFuncN>(method);
  selector.arg1 = a1;
  PerformSelectorOnUIThread(&selector);
}
template <class T, class U>
void PerformSelectorOnUIThread(T* target, void (U::*method)(void*, void*), void* a1, void* a2) {
  static_assert(std::is_base_of<U, T>::value, "the member must belong to the target");
  static_assert(std::is_base_of<CTargetBase, U>::value, "the target must derive CTargetBase");
  CSelector selector;
  selector.target = target;
  selector.callFuncNN = static_cast<SEL_CallFuncNN>(method);
  selector.arg1 = a1;
  selector.arg2 = a2;
  PerformSelectorOnUIThread(&selector);
}
template <class T, class U>
void PerformSelectorOnUIThread(T* target, void (U::*method)(void*, void*, void*), void* a1,
                               void* a2, void* a3) {
  static_assert(std::is_base_of<U, T>::value, "the member must belong to the target");
  static_assert(std::is_base_of<CTargetBase, U>::value, "the target must derive CTargetBase");
  CSelector selector;
  selector.target = target;
  selector.callFuncNNN = static_cast<SEL_CallFuncNNN>(method);
  selector.arg1 = a1;
  selector.arg2 = a2;
  selector.arg3 = a3;
  PerformSelectorOnUIThread(&selector);
}

// Switches the process to manual-update mode for good: records for targets without their own
// queue then wait in the manual queue for UpdateUIThread.
void EnableManualUpdate();
bool IsManualUpdateEnabled();
// Performs at most 20 records of the manual queue on the calling thread; nothing when it does
// not exist.
void UpdateUIThread();
// Removes the target's waiting records from the active global queue: the manual queue in
// manual-update mode, else the window queue. Its own queue is left alone. It does not wait for
// a record of the target that is running: see CancelSelectorsAndWait for a destructor.
void CancelSelectorsOnUIThread(const CTargetBase* target);

// The cancel of a target that is going away: removes its waiting records from its own queue
// and from both global queues (manual and window), then waits until no other thread is
// performing a record of it (at most 10 s per queue, with an error line when that runs out).
// A record of the target that the calling thread itself performs (a target destroyed from its
// own record) is not waited for. A null target does nothing.
//
// A class whose records touch its own members and whose objects may be destroyed on a thread
// other than the one performing their records (an operation-queue worker, a timer thread)
// calls it first thing in its destructor: CTargetBase's destructor waits too, but only after
// the derived members are gone. Records posted while or after it runs are the poster's fault.
void CancelSelectorsAndWait(const CTargetBase* target);

// Creates a new dispatch port on the calling thread and makes it the current one (an earlier
// port stays alive and keeps serving the window queue). That thread must pump its messages
// (vbase_platform_pump_messages) for window-queue records to run. Returns whether a port exists.
bool CreateUIMessageWindow();
// Forgets and destroys the current dispatch port; false when there was none.
bool DestroyUIMessageWindow();
// The current dispatch port, or null.
std::shared_ptr<VPlatform::MessagePort> GetUIMessageWindow();

// The base library's release: frees the manual queue, dropping its records unperformed. The
// next record posted in manual-update mode creates a new one.
void ReleaseManualSelectorQueue();

}  // namespace VBase

// The host's switch to manual update and its per-frame pump (see above).
VORNA_C_API void vbase_target_unity_enable_ui_update();
VORNA_C_API void vbase_target_unity_update();
