/*
 * Implements units of work that call either a plain function or a method of a target object. An
 * ObjectOperation and its target point at each other: the constructor records the operation as the
 * target's live one, and whichever is destroyed first removes itself from the other. Through that
 * link the target can put off or cancel its own operation. Sleep and Cancel only set fields, so
 * they neither block the thread nor interrupt a Run in progress.
 */
#include "base/system/operation/Operation.h"

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"

namespace VBase {
namespace {

std::atomic<int64_t> g_nextSequenceId{0};

}  // namespace

Operation::Operation()
    : m_repeat(true), m_sequenceId(g_nextSequenceId.fetch_add(1)), m_dueTime(0) {}

Operation::~Operation() = default;

// At a current time of 1000, Sleep(50) sets the due time to 1050.
void Operation::Sleep(int milliseconds) { m_dueTime = NowMilliseconds() + milliseconds; }

void Operation::Cancel() { m_repeat = false; }

int64_t Operation::NowMilliseconds() { return CTime::GetTimeTick() / 1000; }

// Overwrites the sequence id the copy drew when constructed, so a duplicate shares its original's
// id and the drawn number goes unused: original 0, duplicate 0, next new operation 2.
void Operation::CopyFieldsFrom(const Operation& other) {
  m_repeat = other.m_repeat;
  m_sequenceId = other.m_sequenceId;
  m_dueTime = other.m_dueTime;
}

StaticOperation::StaticOperation(OperationFunction function, void* argument, bool repeat)
    : m_function(function), m_argument(argument) {
  m_repeat = repeat;
}

void StaticOperation::Run() {
  if (m_function != nullptr) m_function(this, m_argument);
}

Operation* StaticOperation::Duplicate() {
  StaticOperation* copy = new StaticOperation(m_function, m_argument, m_repeat);
  copy->CopyFieldsFrom(*this);
  return copy;
}

ObjectOperation::ObjectOperation(OperationTargetBase* target, OperationMethod method,
                                 void* argument, bool repeat)
    : m_target(target), m_method(method), m_deleteTarget(false), m_argument(argument) {
  m_repeat = repeat;
  // A later operation on the same target replaces this one as the live operation.
  if (target != nullptr) target->m_liveOperation.store(this, std::memory_order_release);
}

ObjectOperation::ObjectOperation(const ObjectOperation* other)
    : m_target(nullptr), m_method(nullptr), m_deleteTarget(false), m_argument(nullptr) {
  if (other == nullptr) return;
  CopyFieldsFrom(*other);
  m_target.store(other->GetTarget(), std::memory_order_release);
  m_method = other->m_method;
  m_deleteTarget = other->m_deleteTarget;
  m_argument = other->m_argument;
}

ObjectOperation::~ObjectOperation() {
  VLOG_INFO("ObjectOperation::~ObjectOperation():%p", static_cast<void*>(this));
  OperationTargetBase* target = GetTarget();
  if (target == nullptr) return;
  // A copy made by Duplicate is not the live operation: it leaves the target's record alone.
  ObjectOperation* self = this;
  // Clears the record only if it still names this operation. This has to come before the delete
  // below, so that the target's destructor does not call back into an operation being destroyed.
  target->m_liveOperation.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  target->m_running.store(false, std::memory_order_release);
  if (m_deleteTarget) delete target;
}

void ObjectOperation::Run() {
  OperationTargetBase* target = GetTarget();
  if (target == nullptr) return;
  // Stays set between repeated runs; the destructor is what resets it.
  target->m_running.store(true, std::memory_order_release);
  if (m_method != nullptr) {
    (target->*m_method)(this, m_argument);
  } else {
    target->DoOperation(this, m_argument);
  }
}

Operation* ObjectOperation::Duplicate() { return new ObjectOperation(this); }

void ObjectOperation::Cancel(bool deleteTarget) {
  // A request to delete the target sticks: Cancel(true) followed by Cancel(false) still deletes
  // it.
  if (!m_deleteTarget) m_deleteTarget = deleteTarget;
  Operation::Cancel();
}

void ObjectOperation::ClearTarget() { m_target.store(nullptr, std::memory_order_release); }

OperationTargetBase::OperationTargetBase() : m_running(false), m_liveOperation(nullptr) {}

OperationTargetBase::~OperationTargetBase() {
  // With its target cleared, the live operation does nothing in Run and leaves the target alone in
  // its destructor.
  ObjectOperation* live = m_liveOperation.exchange(nullptr, std::memory_order_acq_rel);
  if (live != nullptr) live->ClearTarget();
}

void OperationTargetBase::DoOperation(ObjectOperation* /*operation*/, void* /*argument*/) {}

void OperationTargetBase::Sleep(int milliseconds) {
  if (ObjectOperation* live = GetLiveOperation()) live->Sleep(milliseconds);
}

void OperationTargetBase::Cancel(bool deleteTarget) {
  if (ObjectOperation* live = GetLiveOperation()) live->Cancel(deleteTarget);
}

}  // namespace VBase
