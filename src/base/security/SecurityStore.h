#pragma once

#include <memory>

#include "base/container/VString.h"

namespace VBase {

class CIniFileImpl;

// Small secrets of the base library by name (the keys of the encrypted settings files).
class SecurityStore {
 public:
  // The process-wide store, created on first use (without a lock: the first use happens on one
  // thread). Null only when memory runs out.
  static SecurityStore* GetInstance();
  // Deletes the store (its file is saved once more) and forgets it.
  static void ReleaseInstance();

  virtual ~SecurityStore() {}
  // Writes the entry and saves the store at once; false when either fails.
  virtual bool Set(const char* name, const char* value) = 0;
  // The stored value, or the default when there is none (an empty value reads as absent).
  virtual VString Get(const char* name, const char* defaultValue) = 0;

 protected:
  SecurityStore() {}

 private:
  SecurityStore(const SecurityStore&) = delete;
  SecurityStore& operator=(const SecurityStore&) = delete;
};

// The store over "Store.ini" in the cache folder: a text ini file with all entries in the
// section "Vorna". This platform has no per-user data-protection service, so values are stored
// as they are and the file is kept readable and writable by its owner only. Values are never
// logged.
class SecurityStoreImp : public SecurityStore {
 public:
  SecurityStoreImp();
  // A store over another file (tests).
  explicit SecurityStoreImp(const char* path);
  ~SecurityStoreImp() override;

  bool Set(const char* name, const char* value) override;
  VString Get(const char* name, const char* defaultValue) override;

 private:
  void Open(const char* path);

  std::unique_ptr<CIniFileImpl> m_file;
};

}  // namespace VBase
