/*
 * Pairs a recursive mutex with an owner id and a depth count, so that a condition wait can give up
 * every level at once and take the same number back afterwards.
 */
#include "base/system/CriticalSection.h"

namespace VBase {

CCriticalSection::CCriticalSection() : m_owner(std::thread::id()), m_depth(0) {}

CCriticalSection::~CCriticalSection() = default;

void CCriticalSection::Lock() {
  m_mutex.lock();
  if (m_depth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CCriticalSection::Unlock() {
  // The bookkeeping comes before the mutex unlock, since after the last unlock another thread may
  // already be writing both fields.
  if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
}

bool CCriticalSection::IsHeldByCurrentThread() const {
  // Only the holder can see its own id here: every other thread reads another id or none.
  return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int CCriticalSection::UnlockAllLevels() {
  int levels = m_depth;
  m_depth = 0;
  m_owner.store(std::thread::id(), std::memory_order_relaxed);
  for (int i = 0; i < levels; ++i) m_mutex.unlock();
  return levels;
}

void CCriticalSection::RelockLevels(int levels) {
  // The mutex is taken before m_depth is written, as only the holder may touch it.
  for (int i = 0; i < levels; ++i) m_mutex.lock();
  m_depth = levels;
  if (levels > 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

CScopedLock::CScopedLock(CCriticalSection* section) : m_section(section) {
  if (m_section != nullptr) m_section->Lock();
}

CScopedLock::~CScopedLock() {
  if (m_section != nullptr) m_section->Unlock();
}

}  // namespace VBase
