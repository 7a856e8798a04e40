/*
 * Forwards calls made on platform objects to functions installed by the host. Each forwarder reads
 * its own process-wide slot and, if that is set, calls the function on the current thread with
 * GetHandle() followed by its own arguments; with an empty slot it does nothing. The setters at
 * the end fill the slots, and ClearEnvironment empties them through the same setters. The slots
 * are shared by all objects, whereas the class name is a copy owned by each object.
 */
#include "base/host/PlatformObject.h"

#include <atomic>
#include <cstring>

namespace VBase {

namespace {

// The host installs callbacks on its own thread while forwarders may run on others: atomic
// pointers keep each read whole.
std::atomic<VelmarSendMessageCallback> g_sendMessage{nullptr};
// Each slot is independent: the host may install some and leave others null, and then only the
// matching forwarders do anything.
std::atomic<VelmarSendStructCallback> g_sendStruct{nullptr};
std::atomic<VelmarSendResultCallback> g_sendResult{nullptr};
std::atomic<VelmarSendResultStructCallback> g_sendResultStruct{nullptr};
std::atomic<VelmarSendBufferCallback> g_sendBuffer{nullptr};
std::atomic<VelmarSendResultBufferCallback> g_sendResultBuffer{nullptr};
std::atomic<VelmarSendResultStructBufferCallback> g_sendResultStructBuffer{nullptr};
std::atomic<VelmarSendVoidMethodCallback> g_sendVoidMethod{nullptr};
std::atomic<VelmarSendVoidMethodParamCallback> g_sendVoidMethodParam{nullptr};
std::atomic<VelmarSendVoidMethodBufferCallback> g_sendVoidMethodBuffer{nullptr};

}  // namespace

// ---- IPlatformObject ----

IPlatformObject::IPlatformObject() : m_handle(0), m_className(nullptr) {}

// Matches the new char[] in SetClassName; deleting the initial null is harmless.
IPlatformObject::~IPlatformObject() { delete[] m_className; }

// Keeps its own copy, so the caller may free or change name afterwards. A null name clears the
// stored one.
void IPlatformObject::SetClassName(const char* name) {
  char* copy = nullptr;
  if (name != nullptr) {
    const size_t length = std::strlen(name);
    // The extra byte holds the terminator, which the memcpy below brings along: "abc" takes 4
    // bytes.
    copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
  }
  // The old name is freed only after the copy is made, so name may point into the current
  // m_className, and an allocation that throws leaves the object unchanged.
  delete[] m_className;
  m_className = copy;
}

// ---- CPlatformObject ----

CPlatformObject::CPlatformObject() = default;

CPlatformObject::~CPlatformObject() = default;

void CPlatformObject::SendMessage(intptr_t word1, intptr_t word2) {
  // The slot is loaded once into a local. Testing and calling through two separate loads could
  // meet a null stored in between. A call may therefore still reach the old function just after a
  // setter has replaced it, so that function must remain callable.
  if (VelmarSendMessageCallback callback = g_sendMessage.load()) {
    callback(GetHandle(), word1, word2);
  }
}

void CPlatformObject::SendStruct(intptr_t word1, intptr_t word2) {
  if (VelmarSendStructCallback callback = g_sendStruct.load()) callback(GetHandle(), word1, word2);
}

void CPlatformObject::SendResult(intptr_t word, int32_t value) {
  if (VelmarSendResultCallback callback = g_sendResult.load()) callback(GetHandle(), word, value);
}

void CPlatformObject::SendResultStruct(intptr_t word1, intptr_t word2, int32_t value) {
  if (VelmarSendResultStructCallback callback = g_sendResultStruct.load()) {
    callback(GetHandle(), word1, word2, value);
  }
}

void CPlatformObject::SendBuffer(intptr_t word1, intptr_t word2, int32_t value) {
  if (VelmarSendBufferCallback callback = g_sendBuffer.load()) {
    callback(GetHandle(), word1, word2, value);
  }
}

void CPlatformObject::SendResultBuffer(intptr_t word1, int32_t value1, intptr_t word2,
                                       int32_t value2) {
  // Words and 32-bit values alternate in this signature. Integer types convert implicitly, so
  // swapped arguments could compile unnoticed; keep the order in step with the callback type.
  if (VelmarSendResultBufferCallback callback = g_sendResultBuffer.load()) {
    callback(GetHandle(), word1, value1, word2, value2);
  }
}

void CPlatformObject::SendResultStructBuffer(intptr_t word1, intptr_t word2, int32_t value1,
                                             intptr_t word3, int32_t value2) {
  if (VelmarSendResultStructBufferCallback callback = g_sendResultStructBuffer.load()) {
    callback(GetHandle(), word1, word2, value1, word3, value2);
  }
}

void CPlatformObject::SendVoidMethod(int32_t method) {
  // The method number is passed on without being checked or interpreted here.
  if (VelmarSendVoidMethodCallback callback = g_sendVoidMethod.load()) {
    callback(GetHandle(), method);
  }
}

void CPlatformObject::SendVoidMethodParam(int32_t method, intptr_t word) {
  if (VelmarSendVoidMethodParamCallback callback = g_sendVoidMethodParam.load()) {
    callback(GetHandle(), method, word);
  }
}

void CPlatformObject::SendVoidMethodBuffer(int32_t method, intptr_t word, int32_t value) {
  // Has its own slot and does not fall back to the other two void-method callbacks when it is
  // empty.
  if (VelmarSendVoidMethodBufferCallback callback = g_sendVoidMethodBuffer.load()) {
    callback(GetHandle(), method, word, value);
  }
}

// Silences the forwarders of every object, not just one. The slots are cleared one after another,
// so a forwarder on another thread may still find a later one set. A newly added slot needs its
// line here too, or its callback would outlive the clearing.
void CPlatformObject::ClearEnvironment() {
  setVelmarSendMessageCallback(nullptr);
  setVelmarSendStructCallback(nullptr);
  setVelmarSendResultCallback(nullptr);
  setVelmarSendResultStructCallback(nullptr);
  setVelmarSendBufferCallback(nullptr);
  setVelmarSendResultBufferCallback(nullptr);
  setVelmarSendResultStructBufferCallback(nullptr);
  setVelmarSendVoidMethodCallback(nullptr);
  setVelmarSendVoidMethodParamCallback(nullptr);
  setVelmarSendVoidMethodBufferCallback(nullptr);
}

}  // namespace VBase

// ---- the setters ----

void setVelmarSendMessageCallback(VelmarSendMessageCallback callback) {
  // The default sequentially consistent store pairs with the load in the forwarder: whatever the
  // host wrote before installing the callback is visible to a thread that reads the new pointer.
  VBase::g_sendMessage.store(callback);
}
void setVelmarSendStructCallback(VelmarSendStructCallback callback) {
  VBase::g_sendStruct.store(callback);
}
void setVelmarSendResultCallback(VelmarSendResultCallback callback) {
  VBase::g_sendResult.store(callback);
}
void setVelmarSendResultStructCallback(VelmarSendResultStructCallback callback) {
  VBase::g_sendResultStruct.store(callback);
}
void setVelmarSendBufferCallback(VelmarSendBufferCallback callback) {
  VBase::g_sendBuffer.store(callback);
}
void setVelmarSendResultBufferCallback(VelmarSendResultBufferCallback callback) {
  VBase::g_sendResultBuffer.store(callback);
}
void setVelmarSendResultStructBufferCallback(VelmarSendResultStructBufferCallback callback) {
  VBase::g_sendResultStructBuffer.store(callback);
}
void setVelmarSendVoidMethodCallback(VelmarSendVoidMethodCallback callback) {
  VBase::g_sendVoidMethod.store(callback);
}
void setVelmarSendVoidMethodParamCallback(VelmarSendVoidMethodParamCallback callback) {
  VBase::g_sendVoidMethodParam.store(callback);
}
void setVelmarSendVoidMethodBufferCallback(VelmarSendVoidMethodBufferCallback callback) {
  // As in the other setters, the previous pointer is overwritten and not returned, so a host that
  // wants to restore it must remember it itself.
  VBase::g_sendVoidMethodBuffer.store(callback);
}
