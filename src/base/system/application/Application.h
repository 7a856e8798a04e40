#pragma once

#include <vector>

#include "base/system/CriticalSection.h"

namespace VBase {

class IApplicationObserver;

// The process-wide hub of the host application's life events. It fans every event out to the
// registered observers in registration order, holding its lock across the calls; it does not
// own the observers.
class CApplication {
 public:
  // Created on first use, without a lock.
  static CApplication* GetInstance();
  // Empties the list and frees the hub; observers are neither freed nor told. The next
  // GetInstance creates a fresh, empty hub.
  static void ReleaseInstance();

  // Null and observers already registered are ignored.
  void AddObserver(IApplicationObserver* observer);
  // Removes the observer's entry, if any.
  void RemoveObserver(IApplicationObserver* observer);

  void OnEvent1();
  void OnEvent2();
  void OnPause();
  void OnResume();
  void OnEvent5();
  // Releases the network-state service first, then tells the observers.
  void OnDestroy();

 private:
  CApplication();
  ~CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  void FanOut(void (IApplicationObserver::*event)());

  CCriticalSection* m_lock;
  std::vector<IApplicationObserver*>* m_observers;
};

// Base of every object that wants the application's life events. It registers with the hub
// when constructed and unregisters when destroyed; the events do nothing by default.
class IApplicationObserver {
 public:
  IApplicationObserver();
  virtual ~IApplicationObserver();
  IApplicationObserver(const IApplicationObserver&) = delete;
  IApplicationObserver& operator=(const IApplicationObserver&) = delete;

  virtual void OnEvent1() {}
  virtual void OnEvent2() {}
  virtual void OnPause() {}
  virtual void OnResume() {}
  virtual void OnEvent5() {}
  virtual void OnDestroy() {}
};

}  // namespace VBase
