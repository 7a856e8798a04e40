/*
 * Keeps a service's observer list, which holds plain pointers and is guarded by a lock of its own.
 * Notifiers work on the snapshot from GetObservers, so a removal during a round does not reach a
 * snapshot already taken.
 */
#include "core/vorna/Service.h"

#include <algorithm>

namespace Vorna {

IServiceObserver::~IServiceObserver() = default;

IService::~IService() = default;

CServiceBase::CServiceBase() : VBase::CTargetBase(false) {}

CServiceBase::CServiceBase(const CServiceBase& other)
    : IService(), VBase::CTargetBase(false), m_observers(other.GetObservers()) {}

CServiceBase& CServiceBase::operator=(const CServiceBase& other) {
  if (this == &other) return *this;
  // The copy is made before taking this object's lock, so the two locks are never held together
  // and two services assigned to each other on two threads cannot deadlock.
  std::vector<IServiceObserver*> copy = other.GetObservers();
  VBase::CScopedLock hold(&m_lock);
  m_observers.swap(copy);
  return *this;
}

CServiceBase::~CServiceBase() = default;

void CServiceBase::AddObserver(IServiceObserver* observer) {
  if (observer == nullptr) return;
  VBase::CScopedLock hold(&m_lock);
  if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
  m_observers.push_back(observer);
}

void CServiceBase::RemoveObserver(IServiceObserver* observer) {
  VBase::CScopedLock hold(&m_lock);
  auto found = std::find(m_observers.begin(), m_observers.end(), observer);
  if (found != m_observers.end()) m_observers.erase(found);
}

std::vector<IServiceObserver*> CServiceBase::GetObservers() const {
  VBase::CScopedLock hold(&m_lock);
  return m_observers;
}

}  // namespace Vorna
