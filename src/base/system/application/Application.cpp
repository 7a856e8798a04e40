/*
 * Passes the host's life events to registered observers through one process-wide hub. Constructing
 * an observer adds it to the list and destroying it takes it out, both under the hub's lock. Each
 * event method hands FanOut a pointer to the matching observer method, and FanOut calls it on the
 * entries in turn.
 */
#include "base/system/application/Application.h"

#include <algorithm>

#include "base/storage/log/Log.h"
#include "base/system/network/Network.h"

namespace VBase {

namespace {

CApplication* g_application = nullptr;

}  // namespace

// ---- CApplication ----

CApplication::CApplication()
    : m_lock(new CCriticalSection()), m_observers(new std::vector<IApplicationObserver*>()) {}

CApplication::~CApplication() {
  delete m_observers;
  delete m_lock;
}

CApplication* CApplication::GetInstance() {
  if (g_application == nullptr) g_application = new CApplication();
  return g_application;
}

void CApplication::ReleaseInstance() {
  CApplication* application = g_application;
  if (application == nullptr) return;
  {
    // The inner scope ends before the delete, because the guard's destructor unlocks the section
    // that the hub's destructor frees.
    CScopedLock lock(application->m_lock);
    application->m_observers->clear();
  }
  g_application = nullptr;
  delete application;
}

void CApplication::AddObserver(IApplicationObserver* observer) {
  if (observer == nullptr) return;
  CScopedLock lock(m_lock);
  VLOG_INFO("CApplication::AddObserver:%p", static_cast<void*>(observer));
  // A second entry would deliver each event twice, and since RemoveObserver erases one entry, it
  // would leave a pointer to a destroyed observer behind.
  if (std::find(m_observers->begin(), m_observers->end(), observer) != m_observers->end()) {
    return;
  }
  VLOG_INFO("CApplication::AddObserver:%p", static_cast<void*>(observer));
  m_observers->push_back(observer);
  VLOG_INFO("CApplication::size:%d", static_cast<int>(m_observers->size()));
}

void CApplication::RemoveObserver(IApplicationObserver* observer) {
  VLOG_INFO("CApplication::RemoveObserver:%p", static_cast<void*>(observer));
  CScopedLock lock(m_lock);
  const auto it = std::find(m_observers->begin(), m_observers->end(), observer);
  if (it != m_observers->end()) m_observers->erase(it);
}

// The list is walked in place with the lock held: an observer that registers or unregisters
// observers from inside an event is not supported.
void CApplication::FanOut(void (IApplicationObserver::*event)()) {
  CScopedLock lock(m_lock);
  for (IApplicationObserver* observer : *m_observers) {
    // The pointer refers to a virtual method, so this call reaches the observer's own override.
    if (observer != nullptr) (observer->*event)();
  }
}

void CApplication::OnEvent1() { FanOut(&IApplicationObserver::OnEvent1); }

void CApplication::OnEvent2() { FanOut(&IApplicationObserver::OnEvent2); }

void CApplication::OnPause() {
  {
    // Guards only the size read; FanOut locks again, so the number logged can differ from the
    // number called.
    CScopedLock lock(m_lock);
    VLOG_INFO("CApplication::OnPause Observersize:%d", static_cast<int>(m_observers->size()));
  }
  FanOut(&IApplicationObserver::OnPause);
}

void CApplication::OnResume() {
  VLOG_INFO("CApplication::OnResume");
  FanOut(&IApplicationObserver::OnResume);
}

void CApplication::OnEvent5() { FanOut(&IApplicationObserver::OnEvent5); }

void CApplication::OnDestroy() {
  CNetwork::ReleaseInstance();
  FanOut(&IApplicationObserver::OnDestroy);
}

// ---- IApplicationObserver ----

IApplicationObserver::IApplicationObserver() { CApplication::GetInstance()->AddObserver(this); }

// If the hub was released earlier, GetInstance makes a new empty one here and the removal finds
// nothing to erase.
IApplicationObserver::~IApplicationObserver() { CApplication::GetInstance()->RemoveObserver(this); }

}  // namespace VBase
