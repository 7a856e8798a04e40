#pragma once

#include <vector>

#include "base/system/CriticalSection.h"
#include "base/system/dispatch/TargetBase.h"
#include "platform/VornaExport.h"

namespace Vorna {

// The empty base of every observer of a service.
class VORNA_API IServiceObserver {
 protected:
  virtual ~IServiceObserver();
};

// A service that observers can register with. It never owns them.
class VORNA_API IService {
 public:
  virtual ~IService();
  virtual void AddObserver(IServiceObserver* observer) = 0;
  virtual void RemoveObserver(IServiceObserver* observer) = 0;
};

// The observer list of a service: in order of addition, without duplicates or null, changed
// only under the service's lock. Posted calls for it go through the global dispatch queues.
class VORNA_API CServiceBase : public VBase::CTargetBase, public virtual IService {
 public:
  CServiceBase();
  // Copies the observer list; the copy has a lock of its own.
  CServiceBase(const CServiceBase& other);
  CServiceBase& operator=(const CServiceBase& other);
  ~CServiceBase() override;

  // Null and observers already listed are ignored. The observer is not called.
  void AddObserver(IServiceObserver* observer) override;
  // Removes the first equal entry; an unknown observer changes nothing.
  void RemoveObserver(IServiceObserver* observer) override;

 protected:
  // A copy of the list taken under the lock, for notifying outside it.
  std::vector<IServiceObserver*> GetObservers() const;

 private:
  std::vector<IServiceObserver*> m_observers;
  mutable VBase::CCriticalSection m_lock;
};

}  // namespace Vorna
