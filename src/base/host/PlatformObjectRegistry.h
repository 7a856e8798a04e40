#pragma once

#include "base/host/PlatformObject.h"

namespace VBase {

// Makes new platform objects of one class.
class IPlatformObjectCreator {
 public:
  virtual IPlatformObject* CreateObject() = 0;
  virtual ~IPlatformObjectCreator();
};

// The class registry: by class name, a creator of new objects or one existing instance that
// is handed out for every use. Neither the creators nor the instances are owned by anyone
// else; the registry's maps live as long as the process.
class CPlatformObjectRegistry {
 public:
  // The anchor object, created on first use.
  static CPlatformObjectRegistry* GetInstance();
  // Frees the anchor (the maps stay).
  static void ReleaseInstance();

  // Both ignore a null name or a null pointer; a later registration replaces an earlier one.
  void RegisterCreator(const char* name, IPlatformObjectCreator* creator);
  void RegisterInstance(const char* name, IPlatformObject* object);

  // The instance registered for the name, else a new object from its creator with its class
  // name set (the caller owns it), else null.
  IPlatformObject* GetObject(const char* name);
  // GetObject of name + suffix; null for a null name.
  IPlatformObject* GetObject(const char* name, const char* suffix);

  // Whether the object is a registered instance (so that no one else deletes it).
  static bool IsRegisteredInstance(const IPlatformObject* object);

 private:
  CPlatformObjectRegistry() = default;
  ~CPlatformObjectRegistry() = default;
};

}  // namespace VBase
