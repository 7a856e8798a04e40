/*
 * Queues posted calls, performs them on the pumping thread and lets other threads withdraw a
 * target's calls. Under one lock a record moves from the waiting queue to an in-flight list; it
 * runs with the lock free, then leaves the list and wakes the waiters. Tearing down a manager or
 * target removes waiting records first, then waits for other threads' in-flight entries. The state
 * is reference-counted, so a running pump can outlive its manager.
 */
#include "base/system/dispatch/Selector.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/Condition.h"
#include "base/system/CriticalSection.h"
#include "base/system/dispatch/TargetBase.h"

namespace VBase {

void CSelector::Perform() const {
  // A target with no member slot set falls through to the plain functions. With callFuncN and func
  // both set, only callFuncN(arg1) runs.
  if (target != nullptr) {
    if (callFunc != nullptr) {
      (target->*callFunc)();
      return;
    }
    if (callFuncN != nullptr) {
      (target->*callFuncN)(arg1);
      return;
    }
    if (callFuncNN != nullptr) {
      (target->*callFuncNN)(arg1, arg2);
      return;
    }
    if (callFuncNNN != nullptr) {
      (target->*callFuncNNN)(arg1, arg2, arg3);
      return;
    }
  }
  if (func != nullptr) {
    func();
  } else if (funcN != nullptr) {
    funcN(arg1);
  } else if (funcNN != nullptr) {
    funcNN(arg1, arg2);
  } else if (funcNNN != nullptr) {
    funcNNN(arg1, arg2, arg3);
  }
}

namespace {

// How long a destroyed target waits for its record that another thread is performing.
constexpr int64_t kInFlightWaitMilliseconds = 10000;

int64_t MonotonicMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Everything a pump touches, shared between the manager and every pump running on it, so that
// a record that deletes the manager leaves the pump with valid state to finish on.
struct CSelectorManager::State {
  State() : condition(&lock, false) {}
  ~State() = default;

  struct InFlight {
    const CTargetBase* target;
    std::thread::id thread;
  };

  // The calling thread's own entries do not count: a record that deletes its target would
  // otherwise wait for itself until the deadline.
  bool IsPerformedElsewhere(const CTargetBase* target) const {
    std::thread::id self = std::this_thread::get_id();
    return std::any_of(inFlight.begin(), inFlight.end(), [&](const InFlight& entry) {
      return entry.target == target && entry.thread != self;
    });
  }
  bool IsPumpedElsewhere() const {
    std::thread::id self = std::this_thread::get_id();
    return std::any_of(inFlight.begin(), inFlight.end(),
                       [&](const InFlight& entry) { return entry.thread != self; });
  }
  // Waits under the held lock until done() or the deadline; the waiters are counted so that a
  // finished record wakes every one of them.
  template <class Done>
  bool WaitUntil(Done done) {
    // Fixed once, so wake-ups for other records do not extend it: woken after 3000 ms with done()
    // still false, the loop waits at most 7000 ms more.
    int64_t deadline = MonotonicMilliseconds() + kInFlightWaitMilliseconds;
    while (!done()) {
      int64_t left = deadline - MonotonicMilliseconds();
      if (left <= 0) return false;
      ++waiters;
      condition.Wait(static_cast<uint32_t>(left));
      --waiters;
    }
    return true;
  }
  void WakeWaiters() {
    // Needs the lock held: a woken thread must retake it before lowering waiters, so the count
    // stays put during the loop.
    for (int i = 0; i < waiters; ++i) condition.Signal();
  }

  CCriticalSection lock;
  CCondition condition;
  std::deque<CSelector> records;
  std::vector<InFlight> inFlight;  // records being performed right now, with their thread
  int waiters = 0;
  bool closed = false;  // the manager is gone: pumps stop, nothing is added
};

CSelectorManager::CSelectorManager() : m_state(std::make_shared<State>()) {}

CSelectorManager::~CSelectorManager() {
  CScopedLock lock(&m_state->lock);
  // Set before the wait releases the lock, so that a pump coming back for its next record sees it
  // and returns.
  m_state->closed = true;
  m_state->records.clear();
  if (!m_state->WaitUntil([this] { return !m_state->IsPumpedElsewhere(); })) {
    VLOG_ERROR("CSelectorManager(%p) deleted while a record still runs on another thread",
               static_cast<void*>(this));
  }
}

void CSelectorManager::AddSelector(const CSelector& selector) {
  CScopedLock lock(&m_state->lock);
  if (m_state->closed) return;
  m_state->records.push_back(selector);
}

void CSelectorManager::PerformSelectors() {
  // Perform may delete this manager, so the code after it uses only this copy and locals.
  std::shared_ptr<State> state = m_state;
  std::thread::id self = std::this_thread::get_id();
  for (int i = 0; i < kMaxSelectorsPerPump; ++i) {
    CSelector selector;
    {
      CScopedLock lock(&state->lock);
      if (state->closed || state->records.empty()) return;
      selector = state->records.front();
      state->records.pop_front();
      // Entered under the same lock hold as the pop, so a remover finds the record either waiting
      // or in flight.
      state->inFlight.push_back(State::InFlight{selector.target, self});
    }
    selector.Perform();
    CScopedLock lock(&state->lock);
    auto it = std::find_if(state->inFlight.begin(), state->inFlight.end(),
                           [&](const State::InFlight& entry) {
                             // The target may be freed by now; its address is only compared.
                             // Nested pumps on this thread can hold equal entries, and erasing
                             // either serves.
                             return entry.target == selector.target && entry.thread == self;
                           });
    if (it != state->inFlight.end()) state->inFlight.erase(it);
    state->WakeWaiters();
  }
}

void CSelectorManager::RemoveSelectorsOfTarget(const CTargetBase* target) {
  CScopedLock lock(&m_state->lock);
  auto& records = m_state->records;
  records.erase(std::remove_if(records.begin(), records.end(),
                               [target](const CSelector& s) { return s.target == target; }),
                records.end());
}

void CSelectorManager::RemoveSelectorsOfTargetAndWait(const CTargetBase* target) {
  CScopedLock lock(&m_state->lock);
  // Removal comes first so that no pump takes another of these records while the wait has the lock
  // released. It locks again on this thread, so the lock must be re-entrant.
  RemoveSelectorsOfTarget(target);
  if (!m_state->WaitUntil([&] { return !m_state->IsPerformedElsewhere(target); })) {
    VLOG_ERROR("target %p freed while its record still runs on another thread",
               static_cast<const void*>(target));
  }
}

}  // namespace VBase
