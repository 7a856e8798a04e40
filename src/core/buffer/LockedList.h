#pragma once

#include <deque>

#include "base/container/VString.h"
#include "base/system/CriticalSection.h"

namespace Vorna {

// Byte strings in arrival order behind a lock: producers append at the back, the consumer takes
// from the front.
class CLockedList {
 public:
  CLockedList();
  ~CLockedList();

  // Appends a copy of the bytes (zero bytes included) at the back.
  void Append(const VBase::VString& data);
  void Append(const char* data, int len);
  // Takes the front string into out and removes it; on an empty list out becomes empty and the
  // result is false.
  bool PopFront(VBase::VString& out);
  // Removes the front string, if any.
  void EraseFront();
  int Size();

 private:
  CLockedList(const CLockedList&) = delete;
  CLockedList& operator=(const CLockedList&) = delete;

  VBase::CCriticalSection m_lock;
  std::deque<VBase::VString> m_items;
};

}  // namespace Vorna
