#pragma once

#include <atomic>
#include <cstdint>

#include "platform/VornaExport.h"

namespace VBase {

class Operation;
class ObjectOperation;
class OperationTargetBase;

// A plain function run by a StaticOperation, with the operation and its argument.
typedef void (*OperationFunction)(Operation* operation, void* argument);
// A member of the target run by an ObjectOperation. A derived class's member is converted with
// static_cast.
typedef void (OperationTargetBase::*OperationMethod)(ObjectOperation* operation, void* argument);

// One unit of work of the operation queue. It repeats until cancelled; while it runs it may set
// its next run time with Sleep. A new operation is due at once.
class VORNA_API Operation {
 public:
  Operation();
  virtual void Run() = 0;
  // A new copy with every field equal.
  virtual Operation* Duplicate() = 0;
  virtual ~Operation();

  // The next run is due milliseconds from now.
  void Sleep(int milliseconds);
  // Ends the repetition: the queue discards the operation after its current run.
  void Cancel();

  bool IsRepeat() const { return m_repeat; }
  int64_t GetSequenceId() const { return m_sequenceId; }
  // Milliseconds of the wall clock at which the operation may run.
  int64_t GetDueTime() const { return m_dueTime; }

  // The clock of the queue: wall-clock milliseconds.
  static int64_t NowMilliseconds();

 protected:
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  void CopyFieldsFrom(const Operation& other);

  bool m_repeat;
  int64_t m_sequenceId;  // from a process-wide counter starting at 0, copies included
  int64_t m_dueTime;
};

// An operation that calls a plain function with itself and an argument.
class StaticOperation : public Operation {
 public:
  StaticOperation(OperationFunction function, void* argument, bool repeat);
  void Run() override;
  Operation* Duplicate() override;

 private:
  OperationFunction m_function;
  void* m_argument;
};

// An operation that calls a member of its target (or the target's DoOperation without one).
// It is the target's live operation; cancelled with deleteTarget, discarding it deletes the
// target.
class VORNA_API ObjectOperation : public Operation {
 public:
  ObjectOperation(OperationTargetBase* target, OperationMethod method, void* argument, bool repeat);
  // A fresh operation that takes every field of other (sequence id and due time included); the
  // target's live operation stays the original.
  explicit ObjectOperation(const ObjectOperation* other);
  ~ObjectOperation() override;

  void Run() override;
  Operation* Duplicate() override;

  using Operation::Cancel;
  // Ends the repetition; the first true asks for the target to be deleted with the operation
  // (a later false does not take that back).
  void Cancel(bool deleteTarget);
  void ClearTarget();

  OperationTargetBase* GetTarget() const { return m_target.load(std::memory_order_acquire); }

 private:
  std::atomic<OperationTargetBase*> m_target;
  OperationMethod m_method;
  bool m_deleteTarget;
  void* m_argument;
};

// The base of an object run by an ObjectOperation.
class VORNA_API OperationTargetBase {
 public:
  OperationTargetBase();
  // Detaches the live operation, which then does nothing when it runs.
  virtual ~OperationTargetBase();
  OperationTargetBase(const OperationTargetBase&) = delete;
  OperationTargetBase& operator=(const OperationTargetBase&) = delete;

  // Run when the operation has no method; does nothing here.
  virtual void DoOperation(ObjectOperation* operation, void* argument);

  // Forward to the live operation, if any (called from the operation's own run).
  void Sleep(int milliseconds);
  void Cancel(bool deleteTarget);

  // Set each time its operation runs it; cleared when that operation is destroyed.
  bool IsOperationRunning() const { return m_running.load(std::memory_order_acquire); }
  ObjectOperation* GetLiveOperation() const {
    return m_liveOperation.load(std::memory_order_acquire);
  }

 private:
  friend class ObjectOperation;
  std::atomic<bool> m_running;
  std::atomic<ObjectOperation*> m_liveOperation;
};

}  // namespace VBase
