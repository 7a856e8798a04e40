#include "base/host/PlatformObjectManager.h"

#include <utility>

#include "base/host/PlatformObjectRegistry.h"

namespace VBase {

namespace {

CPlatformObjectManager* g_classManager = nullptr;
CPlatformObjectManager* g_requestManager = nullptr;
CPlatformObjectManager* g_responseManager = nullptr;

// How many manager entries, over every manager, hold each object. An object is deleted when
// its count falls to zero, so an object stored under two handles (or in two managers) is
// deleted once, by the last removal.
std::map<IPlatformObject*, int>& EntryCounts() {
  static auto* counts = new std::map<IPlatformObject*, int>();
  return *counts;
}

void Retain(IPlatformObject* object) { ++EntryCounts()[object]; }

void Release(IPlatformObject* object) {
  auto& counts = EntryCounts();
  const auto it = counts.find(object);
  if (it == counts.end()) return;
  if (--it->second > 0) return;
  counts.erase(it);
  // The registry keeps handing its instances out: they are not the managers' to delete.
  if (!CPlatformObjectRegistry::IsRegisteredInstance(object)) delete object;
}

CPlatformObjectManager* GetOrCreate(CPlatformObjectManager*& manager) {
  if (manager == nullptr) manager = new CPlatformObjectManager();
  return manager;
}

void Free(CPlatformObjectManager*& manager) {
  delete manager;
  manager = nullptr;
}

}  // namespace

IPlatformObjectManager::~IPlatformObjectManager() = default;

CPlatformObjectManager::CPlatformObjectManager() = default;

CPlatformObjectManager::~CPlatformObjectManager() { DestroyAll(); }

IPlatformObject* CPlatformObjectManager::Get(intptr_t handle) {
  const auto it = m_objects.find(handle);
  return it != m_objects.end() ? it->second : nullptr;
}

void CPlatformObjectManager::Add(intptr_t handle, IPlatformObject* object) {
  if (object == nullptr) return;
  const auto it = m_objects.find(handle);
  if (it == m_objects.end()) {
    m_objects.emplace(handle, object);
    Retain(object);
    return;
  }
  if (it->second == object) return;
  IPlatformObject* previous = it->second;
  it->second = object;
  Retain(object);
  Release(previous);
}

void CPlatformObjectManager::Remove(intptr_t handle) {
  const auto it = m_objects.find(handle);
  if (it == m_objects.end()) return;
  IPlatformObject* object = it->second;
  m_objects.erase(it);
  Release(object);
}

void CPlatformObjectManager::DestroyAll() {
  // Emptied before any deletion: an object's destructor may reach back into the manager.
  std::map<intptr_t, IPlatformObject*> objects;
  objects.swap(m_objects);
  for (const auto& entry : objects) Release(entry.second);
}

CPlatformObjectManager* CPlatformObjectManager::GetClassManager() {
  return GetOrCreate(g_classManager);
}

CPlatformObjectManager* CPlatformObjectManager::GetRequestManager() {
  return GetOrCreate(g_requestManager);
}

CPlatformObjectManager* CPlatformObjectManager::GetResponseManager() {
  return GetOrCreate(g_responseManager);
}

void DestroyAllPlatformObjects() {
  CPlatformObjectManager::GetClassManager()->DestroyAll();
  CPlatformObjectManager::GetRequestManager()->DestroyAll();
  CPlatformObjectManager::GetResponseManager()->DestroyAll();
  CPlatformObjectRegistry::ReleaseInstance();
  Free(g_classManager);
  Free(g_requestManager);
  Free(g_responseManager);
}

}  // namespace VBase
