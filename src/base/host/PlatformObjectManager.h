#pragma once

#include <cstdint>
#include <map>

#include "base/host/PlatformObject.h"

namespace VBase {

// A store of platform objects keyed by the host's handle. No lock: the host announces and
// removes its objects on one thread.
class IPlatformObjectManager {
 public:
  virtual ~IPlatformObjectManager();
  virtual IPlatformObject* Get(intptr_t handle) = 0;
  virtual void Add(intptr_t handle, IPlatformObject* object) = 0;
  virtual void Remove(intptr_t handle) = 0;
  virtual void DestroyAll() = 0;
};

// One object may be stored under several handles or in several managers (a registered
// instance is handed out for every announcement). An object is deleted only when its last
// entry in any manager goes, and never when it is an instance of the class registry, which
// keeps handing it out: no object is deleted twice or used after it was deleted.
class CPlatformObjectManager : public IPlatformObjectManager {
 public:
  CPlatformObjectManager();
  // Releases every object it still holds, as DestroyAll.
  ~CPlatformObjectManager() override;
  CPlatformObjectManager(const CPlatformObjectManager&) = delete;
  CPlatformObjectManager& operator=(const CPlatformObjectManager&) = delete;

  // The object stored for the handle, or null.
  IPlatformObject* Get(intptr_t handle) override;
  // Stores the object for the handle (null is ignored). An object the entry held before is
  // released as by Remove.
  void Add(intptr_t handle, IPlatformObject* object) override;
  // Erases the handle's entry and releases its object; unknown handles change nothing.
  void Remove(intptr_t handle) override;
  // Erases every entry and releases every object.
  void DestroyAll() override;

  int Count() const { return static_cast<int>(m_objects.size()); }

  // The three process-wide managers, created on first use.
  static CPlatformObjectManager* GetClassManager();
  static CPlatformObjectManager* GetRequestManager();
  static CPlatformObjectManager* GetResponseManager();

 private:
  std::map<intptr_t, IPlatformObject*> m_objects;
};

// Empties the three process-wide managers (deleting their objects), frees the class
// registry's anchor and frees the managers; the next use creates them afresh.
void DestroyAllPlatformObjects();

}  // namespace VBase
