#pragma once

#include <memory>

namespace VBase {

class CTargetBase;

// Member functions of a target, by arity. A derived class's member is converted with
// static_cast; the record keeps the target's CTargetBase part.
typedef void (CTargetBase::*SEL_CallFunc)();
typedef void (CTargetBase::*SEL_CallFuncN)(void*);
typedef void (CTargetBase::*SEL_CallFuncNN)(void*, void*);
typedef void (CTargetBase::*SEL_CallFuncNNN)(void*, void*, void*);
// Plain functions, by arity.
typedef void (*SEL_Func)();
typedef void (*SEL_FuncN)(void*);
typedef void (*SEL_FuncNN)(void*, void*);
typedef void (*SEL_FuncNNN)(void*, void*, void*);

// One call posted for another thread, copied by value into every queue. It owns nothing: what
// its arguments point to belongs to the poster and the performed function. Every field starts
// zero, so a record built field by field has nothing else set.
struct CSelector {
  CTargetBase* target = nullptr;
  SEL_CallFunc callFunc = nullptr;
  SEL_CallFuncN callFuncN = nullptr;
  SEL_CallFuncNN callFuncNN = nullptr;
  SEL_CallFuncNNN callFuncNNN = nullptr;
  SEL_Func func = nullptr;
  SEL_FuncN funcN = nullptr;
  SEL_FuncNN funcNN = nullptr;
  SEL_FuncNNN funcNNN = nullptr;
  void* arg1 = nullptr;
  void* arg2 = nullptr;
  void* arg3 = nullptr;

  // With a target, the first member slot that is set (no, one, two, three arguments) and
  // nothing else; without a target, or without a member slot, the first plain slot that is
  // set. A record with nothing set does nothing.
  void Perform() const;
};

// A queue of posted records. Slot order: destructor, AddSelector, PerformSelectors,
// RemoveSelectorsOfTarget.
class ISelectorCollection {
 public:
  virtual ~ISelectorCollection() = default;
  virtual void AddSelector(const CSelector& selector) = 0;
  virtual void PerformSelectors() = 0;
  virtual void RemoveSelectorsOfTarget(const CTargetBase* target) = 0;
};

// The thread-safe first-in-first-out queue of records, unbounded. Any thread adds; the
// consumer performs them outside the lock, at most kMaxSelectorsPerPump per call.
//
// A performed record may delete the manager that runs it (a callback that destroys its own
// target): the queue's state is shared with the running pump, which stops after that record.
class CSelectorManager : public ISelectorCollection {
 public:
  static constexpr int kMaxSelectorsPerPump = 20;

  CSelectorManager();
  // Drops the waiting records unperformed. A pump running on another thread finishes the
  // record in hand (waited for, bounded) and stops.
  ~CSelectorManager() override;
  CSelectorManager(const CSelectorManager&) = delete;
  CSelectorManager& operator=(const CSelectorManager&) = delete;

  void AddSelector(const CSelector& selector) override;
  // Up to 20 times: take the oldest record under the lock and perform it outside the lock.
  // Records added while it runs may be performed in the same call, within the 20.
  void PerformSelectors() override;
  // Removes every waiting record of the target; the others keep their order.
  void RemoveSelectorsOfTarget(const CTargetBase* target) override;
  // As RemoveSelectorsOfTarget, then waits (bounded) until no other thread is performing a
  // record of the target, so that the target can be freed. A record of the target performed
  // by the calling thread itself (a target destroyed from its own callback) is not waited for.
  void RemoveSelectorsOfTargetAndWait(const CTargetBase* target);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace VBase
