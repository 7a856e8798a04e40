#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "base/system/CriticalSection.h"
#include "base/system/dispatch/TargetBase.h"
#include "base/system/network/NetworkInfo.h"
#include "platform/VornaExport.h"

namespace VBase {

class CNetworkObserver;

// The C callback told of every state change after the observers.
typedef void (*VNetworkChangedCallback)(VNetworkState state);

// The network-state service. Observers register with AddObserver and hear of changes on the
// game's main thread.
class VORNA_API INetwork {
 public:
  virtual ~INetwork();
  virtual VNetworkState GetNetworkState() = 0;
  virtual _tagVDetailNetworkInfo GetDetailNetworkInfo() = 0;
  virtual void SetCallback(VNetworkChangedCallback callback) = 0;
  virtual void AddObserver(CNetworkObserver* observer) = 0;
  virtual void RemoveObserver(CNetworkObserver* observer) = 0;

  // The service of CNetwork::GetInstance().
  static INetwork* GetInstance();
};

// Where the service reads the current state. The platform source reports 1 (reachable); a
// host integration with real detection, or a test, installs its own. Null restores the
// platform source. Returns the previous source.
typedef VNetworkState (*VNetworkStateSource)();
VNetworkStateSource SetNetworkStateSource(VNetworkStateSource source);

// The one network-state service of the process. Nothing inside the SDK detects changes: the
// host (or a platform layer) reports them through OnNetworkStateChanged, from any thread, and
// the service tells its observers and the C callback on the main thread.
class VORNA_API CNetwork : public CTargetBase, public INetwork {
 public:
  // Created on first use (without a lock: the first use happens on one thread); registers
  // ReleaseInstance with the base library's release.
  static CNetwork* GetInstance();
  // Deletes the service; the next GetInstance creates a new one.
  static void ReleaseInstance();

  VNetworkState GetNetworkState() override;
  _tagVDetailNetworkInfo GetDetailNetworkInfo() override;
  void SetCallback(VNetworkChangedCallback callback) override;
  // Appends the observer unless it is already registered; null is ignored.
  void AddObserver(CNetworkObserver* observer) override;
  // Removes the observer's entry; unknown observers are ignored.
  void RemoveObserver(CNetworkObserver* observer) override;

  // Logs the new state and posts its delivery to the main thread; returns at once.
  void OnNetworkStateChanged(VNetworkState state);

 private:
  CNetwork();
  ~CNetwork() override;
  CNetwork(const CNetwork&) = delete;
  CNetwork& operator=(const CNetwork&) = delete;

  // Runs on the main thread: every observer in registration order, then the callback, all
  // under the lock.
  void OnNetworkStateChangedOnUIThread(void* state);

  std::vector<CNetworkObserver*> m_observers;
  VNetworkChangedCallback m_callback;
  CCriticalSection m_lock;
};

// Base of every component that wants to hear of network changes. It does not register itself:
// the derived class calls INetwork::GetInstance()->AddObserver(this) when it is ready.
class VORNA_API CNetworkObserver {
 public:
  CNetworkObserver();
  // Unregisters from the service (creating it if it was released).
  virtual ~CNetworkObserver();
  CNetworkObserver(const CNetworkObserver&) = delete;
  CNetworkObserver& operator=(const CNetworkObserver&) = delete;

  // Called on the main thread. The default queues the state for a worker to pop.
  virtual void OnNetworkStateChanged(VNetworkState state);

 protected:
  // Takes the oldest queued state; false when none is queued.
  bool PopStateFromChangedList(VNetworkState& state);
  int CountOfChangedStates();

 private:
  std::deque<VNetworkState> m_changedStates;
  std::unique_ptr<CCriticalSection> m_lock;
};

}  // namespace VBase
