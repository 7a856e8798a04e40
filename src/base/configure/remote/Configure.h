#pragma once

#include <cstdint>

#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace Vorna {

// Walks over the keys of one module that arrived with a configuration answer.
class IStringIterator {
 public:
  // The next key, or null after the last one.
  virtual const char* Next() = 0;
  // True when there are no keys or all of them have been returned.
  virtual bool IsEnd() = 0;

 protected:
  ~IStringIterator() = default;
};

// Told, per module, which keys a configuration answer brought. Called on the HTTP worker
// thread with the configuration's lock held; the iterator lives only during the call.
class ConfigureObserver {
 public:
  virtual void OnConfigUpdate(IStringIterator* keys) = 0;

 protected:
  ~ConfigureObserver() = default;
};

// The configuration: typed settings by module and key, kept in an encrypted store and replaced
// by the answers of the configuration service. Module, key and text defaults are C strings.
class VORNA_API Configure {
 public:
  // The process-wide configuration, created on first use (without a lock: the first use
  // happens while the library loads) and freed by the base library's release.
  static Configure* GetInstance();

  // Fetches now and then every "RemoteConfigNextGap" seconds; returns the refresh timer's id.
  virtual uint32_t Start() = 0;
  virtual int GetInt(const char* module, const char* key, int defaultValue) = 0;
  virtual int64_t GetLong(const char* module, const char* key, int64_t defaultValue) = 0;
  virtual double GetDouble(const char* module, const char* key, double defaultValue) = 0;
  virtual bool GetBool(const char* module, const char* key, bool defaultValue) = 0;
  virtual VBase::VString GetString(const char* module, const char* key,
                                   const char* defaultValue) = 0;
  // One observer per module: the first one registered stays. Null arguments are ignored.
  virtual void AddObserver(const char* module, ConfigureObserver* observer) = 0;
  virtual void RemoveObserver(const char* module) = 0;
  // Asks the service for the configuration (with the retries of "RemoteConfigMaxRetryCount").
  virtual void Fetch() = 0;

 protected:
  Configure() = default;
  // Deleted only by the base library's release, through the implementation.
  ~Configure() = default;

 private:
  Configure(const Configure&) = delete;
  Configure& operator=(const Configure&) = delete;
};

}  // namespace Vorna
