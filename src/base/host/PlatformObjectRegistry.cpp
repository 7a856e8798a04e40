/*
 * Resolves class names to platform objects through two process-wide maps, one of ready instances
 * and one of creators. The registry object holds no data of its own, so freeing it and making it
 * again loses no registration. A lookup tries the instances before the creators.
 */
#include "base/host/PlatformObjectRegistry.h"

#include <map>
#include <string>

namespace VBase {

namespace {

CPlatformObjectRegistry* g_registry = nullptr;

// Created on first use and never freed, like the registrations they hold.
std::map<std::string, IPlatformObjectCreator*>& Creators() {
  static auto* creators = new std::map<std::string, IPlatformObjectCreator*>();
  return *creators;
}

std::map<std::string, IPlatformObject*>& Instances() {
  static auto* instances = new std::map<std::string, IPlatformObject*>();
  return *instances;
}

}  // namespace

IPlatformObjectCreator::~IPlatformObjectCreator() = default;

CPlatformObjectRegistry* CPlatformObjectRegistry::GetInstance() {
  if (g_registry == nullptr) g_registry = new CPlatformObjectRegistry();
  return g_registry;
}

void CPlatformObjectRegistry::ReleaseInstance() {
  delete g_registry;
  g_registry = nullptr;
}

void CPlatformObjectRegistry::RegisterCreator(const char* name, IPlatformObjectCreator* creator) {
  if (name == nullptr || creator == nullptr) return;
  // Only the pointer is kept, so the creator must outlive every later lookup. A creator replaced
  // under the same name is not deleted here.
  Creators()[name] = creator;
}

void CPlatformObjectRegistry::RegisterInstance(const char* name, IPlatformObject* object) {
  if (name == nullptr || object == nullptr) return;
  Instances()[name] = object;
}

IPlatformObject* CPlatformObjectRegistry::GetObject(const char* name) {
  if (name == nullptr) return nullptr;
  // A name present in both maps gives the shared instance, and its creator is not called.
  const auto instance = Instances().find(name);
  if (instance != Instances().end()) return instance->second;
  const auto creator = Creators().find(name);
  if (creator == Creators().end()) return nullptr;
  IPlatformObject* object = creator->second->CreateObject();
  if (object != nullptr) object->SetClassName(name);
  return object;
}

IPlatformObject* CPlatformObjectRegistry::GetObject(const char* name, const char* suffix) {
  if (name == nullptr) return nullptr;
  std::string full(name);
  if (suffix != nullptr) full += suffix;
  // "Pay" with ".REQ" looks up "Pay.REQ", and a newly created object gets that full text as its
  // class name.
  return GetObject(full.c_str());
}

bool CPlatformObjectRegistry::IsRegisteredInstance(const IPlatformObject* object) {
  if (object == nullptr) return false;
  for (const auto& entry : Instances()) {
    if (entry.second == object) return true;
  }
  return false;
}

}  // namespace VBase
