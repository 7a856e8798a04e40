#include "base/host/PlatformObjects.h"

#include "base/host/PlatformObjectManager.h"
#include "base/host/PlatformObjectRegistry.h"

namespace {

using VBase::CPlatformObject;
using VBase::CPlatformObjectManager;
using VBase::CPlatformObjectRegistry;
using VBase::IPlatformObject;

// Gives a found object the host's handle and stores it. A result that is no CPlatformObject
// cannot reach the host and is skipped; one that the registry made for this call is freed.
bool Announce(IPlatformObject* found, intptr_t handle, CPlatformObjectManager* manager) {
  if (found == nullptr) return false;
  CPlatformObject* object = dynamic_cast<CPlatformObject*>(found);
  if (object == nullptr) {
    if (!CPlatformObjectRegistry::IsRegisteredInstance(found)) delete found;
    return false;
  }
  object->SetHandle(handle);
  manager->Add(handle, object);
  return true;
}

}  // namespace

bool addPlatformObject(intptr_t handle, const char* className) {
  if (className == nullptr || className[0] == '\0') return false;
  CPlatformObjectRegistry* registry = CPlatformObjectRegistry::GetInstance();
  Announce(registry->GetObject(className), handle, CPlatformObjectManager::GetClassManager());
  const bool request = Announce(registry->GetObject(className, ".REQ"), handle,
                                CPlatformObjectManager::GetRequestManager());
  const bool response = Announce(registry->GetObject(className, ".RESP"), handle,
                                 CPlatformObjectManager::GetResponseManager());
  return request || response;
}

void removePlatformObject(intptr_t handle) {
  CPlatformObjectManager::GetRequestManager()->Remove(handle);
  CPlatformObjectManager::GetResponseManager()->Remove(handle);
}
