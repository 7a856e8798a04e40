/*
 * A first-in, first-out queue of byte strings whose operations run under one lock.
 */
#include "core/buffer/LockedList.h"

namespace Vorna {

CLockedList::CLockedList() = default;

CLockedList::~CLockedList() = default;

void CLockedList::Append(const VBase::VString& data) {
  VBase::CScopedLock lock(&m_lock);
  m_items.push_back(data);
}

void CLockedList::Append(const char* data, int len) {
  // Null data or a negative length still queues an item, an empty one.
  if (data == nullptr || len < 0) len = 0;
  VBase::VString bytes(data, len);
  VBase::CScopedLock lock(&m_lock);
  m_items.push_back(bytes);
}

bool CLockedList::PopFront(VBase::VString& out) {
  VBase::CScopedLock lock(&m_lock);
  if (m_items.empty()) {
    out.Clear();
    return false;
  }
  out = m_items.front();
  // EraseFront takes m_lock again while this call holds it, so the lock has to be re-entrant on
  // one thread.
  EraseFront();
  return true;
}

void CLockedList::EraseFront() {
  VBase::CScopedLock lock(&m_lock);
  if (!m_items.empty()) m_items.pop_front();
}

int CLockedList::Size() {
  VBase::CScopedLock lock(&m_lock);
  return static_cast<int>(m_items.size());
}

}  // namespace Vorna
