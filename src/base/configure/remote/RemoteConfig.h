#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/configure/remote/Configure.h"
#include "base/container/VString.h"
#include "base/system/CriticalSection.h"
#include "platform/VornaExport.h"

namespace Vorna {

class IRemoteConfig;

// The game's observer of configuration answers for its module.
class IRemoteConfigObserver {
 public:
  virtual void OnRemoteConfigUpdate(IRemoteConfig* config, IStringIterator* keys) = 0;

 protected:
  ~IRemoteConfigObserver() = default;
};

// The game's view of the configuration: the settings of one module (the game id).
class IRemoteConfig {
 public:
  virtual ~IRemoteConfig() = default;
  virtual int GetInt(const char* key, int defaultValue) = 0;
  virtual int64_t GetLong(const char* key, int64_t defaultValue) = 0;
  virtual double GetDouble(const char* key, double defaultValue) = 0;
  virtual bool GetBool(const char* key, bool defaultValue) = 0;
  // Copies the text with its terminating zero into buffer when it fits in *size bytes, zero
  // fills the rest of the buffer and stores the text's length in *size; false otherwise.
  virtual bool GetString(const char* key, char* buffer, int* size, const char* defaultValue) = 0;
  virtual void AddObserver(IRemoteConfigObserver* observer) = 0;
  virtual void RemoveObserver(IRemoteConfigObserver* observer) = 0;
  virtual void SetUserInfo(int channelId, const char* openId) = 0;
  virtual void Fetch() = 0;
  // Kept for the interface's layout; they do nothing.
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
};

class RemoteConfig;

// Hands the configuration's per-module update to one game observer.
class ConfigObserver : public ConfigureObserver {
 public:
  ConfigObserver(RemoteConfig* owner, IRemoteConfigObserver* observer)
      : m_owner(owner), m_observer(observer) {}
  virtual ~ConfigObserver() = default;

  void OnConfigUpdate(IStringIterator* keys) override;

 private:
  RemoteConfig* m_owner;
  IRemoteConfigObserver* m_observer;
};

class RemoteConfig : public IRemoteConfig {
 public:
  // The process-wide object, made on first use with the game id of that moment as its module;
  // it lives until the process ends.
  static RemoteConfig* GetInstance();

  explicit RemoteConfig(const char* module);
  ~RemoteConfig() override;
  RemoteConfig(const RemoteConfig&) = delete;
  RemoteConfig& operator=(const RemoteConfig&) = delete;

  int GetInt(const char* key, int defaultValue) override;
  int64_t GetLong(const char* key, int64_t defaultValue) override;
  double GetDouble(const char* key, double defaultValue) override;
  bool GetBool(const char* key, bool defaultValue) override;
  bool GetString(const char* key, char* buffer, int* size, const char* defaultValue) override;
  void AddObserver(IRemoteConfigObserver* observer) override;
  void RemoveObserver(IRemoteConfigObserver* observer) override;
  void SetUserInfo(int channelId, const char* openId) override;
  void Fetch() override;
  void Reserved1() override {}
  void Reserved2() override {}

  const VBase::VString& GetModule() const { return m_module; }

 private:
  VBase::VString m_module;
  std::map<IRemoteConfigObserver*, std::unique_ptr<ConfigObserver>> m_observers;
  VBase::CCriticalSection m_lock;
};

}  // namespace Vorna

// The game's typed reads of its module's settings.
VORNA_C_API int vbase_remoteconfig_GetInt(const char* key, int defaultValue);
VORNA_C_API int64_t vbase_remoteconfig_GetLong(const char* key, int64_t defaultValue);
VORNA_C_API double vbase_remoteconfig_GetDouble(const char* key, double defaultValue);
VORNA_C_API bool vbase_remoteconfig_GetBool(const char* key, bool defaultValue);
// True when the text and its terminating zero fit in size bytes of buffer.
VORNA_C_API bool vbase_remoteconfig_GetString(const char* key, char* buffer, int size,
                                              const char* defaultValue);
