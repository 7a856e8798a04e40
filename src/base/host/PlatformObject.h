#pragma once

#include <cstdint>

#include "base/host/HostCallbacks.h"

namespace VBase {

// An object of the SDK that stands for one object of the hosting engine, known by the host's
// handle and its class name.
class IPlatformObject {
 public:
  IPlatformObject();
  virtual ~IPlatformObject();
  IPlatformObject(const IPlatformObject&) = delete;
  IPlatformObject& operator=(const IPlatformObject&) = delete;

  intptr_t GetHandle() const { return m_handle; }
  void SetHandle(intptr_t handle) { m_handle = handle; }
  // Null until set.
  const char* GetClassName() const { return m_className; }
  // Keeps a copy of the text; null forgets the name.
  void SetClassName(const char* name);

 private:
  intptr_t m_handle;
  char* m_className;
};

// A platform object that can reach the host: each forwarder calls the matching host callback
// with the object's handle first, and does nothing while that callback is not installed.
class CPlatformObject : public IPlatformObject {
 public:
  CPlatformObject();
  ~CPlatformObject() override;

  void SendMessage(intptr_t word1, intptr_t word2);
  void SendStruct(intptr_t word1, intptr_t word2);
  void SendResult(intptr_t word, int32_t value);
  void SendResultStruct(intptr_t word1, intptr_t word2, int32_t value);
  void SendBuffer(intptr_t word1, intptr_t word2, int32_t value);
  void SendResultBuffer(intptr_t word1, int32_t value1, intptr_t word2, int32_t value2);
  void SendResultStructBuffer(intptr_t word1, intptr_t word2, int32_t value1, intptr_t word3,
                              int32_t value2);
  void SendVoidMethod(int32_t method);
  void SendVoidMethodParam(int32_t method, intptr_t word);
  void SendVoidMethodBuffer(int32_t method, intptr_t word, int32_t value);

  // Clears all ten host callbacks.
  static void ClearEnvironment();
};

}  // namespace VBase
