#include "base/system/network/Network.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/ReleaseCallback.h"
#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"

namespace VBase {

namespace {

// Heap singleton, never a function-local static: detached threads may still use it while the
// process ends. Freed only by ReleaseInstance.
CNetwork* g_network = nullptr;

VNetworkState PlatformNetworkState() { return kNetworkReachable; }

std::atomic<VNetworkStateSource> g_stateSource{&PlatformNetworkState};

}  // namespace

VNetworkStateSource SetNetworkStateSource(VNetworkStateSource source) {
  return g_stateSource.exchange(source != nullptr ? source : &PlatformNetworkState);
}

// ---- INetwork ----

INetwork::~INetwork() = default;

INetwork* INetwork::GetInstance() { return CNetwork::GetInstance(); }

// ---- CNetwork ----

// The service receives posted calls through the global queues only, never a queue of its own.
CNetwork::CNetwork() : CTargetBase(false), m_callback(nullptr) {
  // The platform start-up step of a network watcher would go here; this platform has none.
}

// Posted changes are withdrawn before the members they use go (a pump running one on another
// thread is waited for); the target base would do it only after them.
// Released on whatever thread runs the base library's release: a state change being delivered
// on the main thread is waited for before the members go.
CNetwork::~CNetwork() { CancelSelectorsAndWait(this); }

CNetwork* CNetwork::GetInstance() {
  if (g_network == nullptr) {
    g_network = new CNetwork();
    RegisterReleaseCallback(&CNetwork::ReleaseInstance);
  }
  return g_network;
}

void CNetwork::ReleaseInstance() {
  CNetwork* network = g_network;
  g_network = nullptr;
  delete network;
}

VNetworkState CNetwork::GetNetworkState() { return g_stateSource.load()(); }

_tagVDetailNetworkInfo CNetwork::GetDetailNetworkInfo() {
  _tagVDetailNetworkInfo info;
  info.State = GetNetworkState();
  return info;
}

void CNetwork::SetCallback(VNetworkChangedCallback callback) {
  CScopedLock lock(&m_lock);
  m_callback = callback;
}

void CNetwork::AddObserver(CNetworkObserver* observer) {
  if (observer == nullptr) return;
  CScopedLock lock(&m_lock);
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
    m_observers.push_back(observer);
  }
}

void CNetwork::RemoveObserver(CNetworkObserver* observer) {
  CScopedLock lock(&m_lock);
  auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  if (it != m_observers.end()) m_observers.erase(it);
}

void CNetwork::OnNetworkStateChanged(VNetworkState state) {
  VLOG_EVENT("OnNetworkStateChanged to:%d", state);
  // The state travels in the record's argument word itself rather than in a heap copy: a
  // record dropped unperformed (the service released first, or a queue freed) then leaks
  // nothing.
  PerformSelectorOnUIThread(this, &CNetwork::OnNetworkStateChangedOnUIThread,
                            reinterpret_cast<void*>(static_cast<intptr_t>(state)));
}

void CNetwork::OnNetworkStateChangedOnUIThread(void* state) {
  const VNetworkState value = static_cast<VNetworkState>(reinterpret_cast<intptr_t>(state));
  CScopedLock lock(&m_lock);
  for (CNetworkObserver* observer : m_observers) observer->OnNetworkStateChanged(value);
  if (m_callback != nullptr) m_callback(value);
}

// ---- CNetworkObserver ----

CNetworkObserver::CNetworkObserver() : m_lock(new CCriticalSection()) {}

CNetworkObserver::~CNetworkObserver() { INetwork::GetInstance()->RemoveObserver(this); }

void CNetworkObserver::OnNetworkStateChanged(VNetworkState state) {
  CScopedLock lock(m_lock.get());
  m_changedStates.push_back(state);
}

bool CNetworkObserver::PopStateFromChangedList(VNetworkState& state) {
  CScopedLock lock(m_lock.get());
  if (m_changedStates.empty()) return false;
  state = m_changedStates.front();
  m_changedStates.pop_front();
  return true;
}

int CNetworkObserver::CountOfChangedStates() {
  CScopedLock lock(m_lock.get());
  return static_cast<int>(m_changedStates.size());
}

}  // namespace VBase
