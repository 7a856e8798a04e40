/*
 * Narrows the process-wide Configure to one module, which for the shared instance is the game id.
 * Reads and observer registrations go down to Configure under that module name, and no value is
 * kept here. Updates come back up through a ConfigObserver adapter, which calls the host's
 * observer. A map guarded by m_lock owns the adapters, while Configure holds plain pointers to
 * them, so an adapter must be unregistered before it is freed. The C functions at the end forward
 * to the shared instance.
 */
#include "base/configure/remote/RemoteConfig.h"

#include <cstring>
#include <string>

#include "base/storage/log/Log.h"
#include "base/system/info/CommonInfo.h"

#define REMOTE_LOG(level, function, ...) \
  ::VBase::DebugLog((level), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace Vorna {

namespace {

RemoteConfig* g_remoteConfig = nullptr;

}  // namespace

void ConfigObserver::OnConfigUpdate(IStringIterator* keys) {
  // Hands the iterator on unread, so the observer starts at the first key. It runs inside
  // Configure's call, with the configuration's lock held.
  if (m_observer != nullptr) m_observer->OnRemoteConfigUpdate(m_owner, keys);
}

RemoteConfig* RemoteConfig::GetInstance() {
  if (g_remoteConfig == nullptr) {
    // The game id is read at the first call only; an id that changes later does not move the
    // instance to another module.
    const VBase::VString gameId = VBase::CCommonInfo::GetInstance()->GetGameId();
    g_remoteConfig = new RemoteConfig(gameId.c_str());
  }
  return g_remoteConfig;
}

RemoteConfig::RemoteConfig(const char* module) : m_module(module) {}

RemoteConfig::~RemoteConfig() {
  VBase::CScopedLock hold(&m_lock);
  // The adapters die with the map right after this body, so Configure must drop its pointer first.
  if (!m_observers.empty()) Configure::GetInstance()->RemoveObserver(m_module.c_str());
}

int RemoteConfig::GetInt(const char* key, int defaultValue) {
  if (key == nullptr) {
    REMOTE_LOG(VBase::kLogError, "Vorna::RemoteConfig::GetInt", "key is NULL");
    return defaultValue;
  }
  return Configure::GetInstance()->GetInt(m_module.c_str(), key, defaultValue);
}

int64_t RemoteConfig::GetLong(const char* key, int64_t defaultValue) {
  if (key == nullptr) {
    REMOTE_LOG(VBase::kLogError, "Vorna::RemoteConfig::GetLong", "key is NULL");
    return defaultValue;
  }
  return Configure::GetInstance()->GetLong(m_module.c_str(), key, defaultValue);
}

double RemoteConfig::GetDouble(const char* key, double defaultValue) {
  if (key == nullptr) {
    REMOTE_LOG(VBase::kLogError, "Vorna::RemoteConfig::GetDouble", "key is NULL");
    return defaultValue;
  }
  return Configure::GetInstance()->GetDouble(m_module.c_str(), key, defaultValue);
}

bool RemoteConfig::GetBool(const char* key, bool defaultValue) {
  if (key == nullptr) {
    REMOTE_LOG(VBase::kLogError, "Vorna::RemoteConfig::GetBool", "key is NULL");
    return defaultValue;
  }
  return Configure::GetInstance()->GetBool(m_module.c_str(), key, defaultValue);
}

bool RemoteConfig::GetString(const char* key, char* buffer, int* size, const char* defaultValue) {
  if (key == nullptr || buffer == nullptr || size == nullptr || *size <= 0) {
    REMOTE_LOG(VBase::kLogError, "Vorna::RemoteConfig::GetString",
               "key == NULL || value == NULL || size <=0");
    return false;
  }
  const VBase::VString value =
      Configure::GetInstance()->GetString(m_module.c_str(), key, defaultValue);
  const int length = value.length();
  // The text needs room for a terminator: with *size 8, 7 bytes fit and 8 are refused. A refusal
  // leaves buffer and *size untouched, and a default that is too long is refused as well.
  if (length >= *size) return false;
  std::memcpy(buffer, value.c_str(), static_cast<size_t>(length));
  // Zeroes the rest of the buffer, which also ends the text: "abc" with *size 8 gets 5 zero bytes,
  // and *size becomes 3.
  std::memset(buffer + length, 0, static_cast<size_t>(*size - length));
  *size = length;
  return true;
}

void RemoteConfig::AddObserver(IRemoteConfigObserver* observer) {
  VBase::CScopedLock hold(&m_lock);
  // For a repeated observer, emplace would insert nothing and the new adapter would be destroyed,
  // leaving Configure with a dangling pointer.
  if (m_observers.count(observer) != 0) {
    REMOTE_LOG(VBase::kLogWarning, "Vorna::RemoteConfig::AddObserver",
               "observer already add before");
    return;
  }
  std::unique_ptr<ConfigObserver> adapter(new ConfigObserver(this, observer));
  // Taken before the move below empties adapter.
  ConfigObserver* registered = adapter.get();
  m_observers.emplace(observer, std::move(adapter));
  Configure::GetInstance()->AddObserver(m_module.c_str(), registered);
}

void RemoteConfig::RemoveObserver(IRemoteConfigObserver* observer) {
  VBase::CScopedLock hold(&m_lock);
  auto found = m_observers.find(observer);
  if (found == m_observers.end()) return;
  // Unregistered before the adapter goes, so that no later update reaches it.
  Configure::GetInstance()->RemoveObserver(m_module.c_str());
  m_observers.erase(found);
}

void RemoteConfig::SetUserInfo(int channelId, const char* openId) {
  REMOTE_LOG(VBase::kLogInfo, "Vorna::RemoteConfig::SetUserInfo",
             "module %s SetUserInfo channelid %d, openid %s", m_module.c_str(), channelId,
             openId != nullptr ? openId : "");
  // Starts no request; the configuration reads channel and open id from CCommonInfo when it builds
  // one.
  VBase::CCommonInfo::GetInstance()->SetUserInfo(std::to_string(channelId).c_str(), openId);
}

void RemoteConfig::Fetch() {
  REMOTE_LOG(VBase::kLogInfo, "Vorna::RemoteConfig::Fetch", "module %s Fetch", m_module.c_str());
  // Not limited to this module: a usable answer replaces the whole store. While a request is under
  // way, this only renews its retry count.
  Configure::GetInstance()->Fetch();
}

}  // namespace Vorna

int vbase_remoteconfig_GetInt(const char* key, int defaultValue) {
  return Vorna::RemoteConfig::GetInstance()->GetInt(key, defaultValue);
}

int64_t vbase_remoteconfig_GetLong(const char* key, int64_t defaultValue) {
  return Vorna::RemoteConfig::GetInstance()->GetLong(key, defaultValue);
}

double vbase_remoteconfig_GetDouble(const char* key, double defaultValue) {
  return Vorna::RemoteConfig::GetInstance()->GetDouble(key, defaultValue);
}

bool vbase_remoteconfig_GetBool(const char* key, bool defaultValue) {
  return Vorna::RemoteConfig::GetInstance()->GetBool(key, defaultValue);
}

bool vbase_remoteconfig_GetString(const char* key, char* buffer, int size,
                                  const char* defaultValue) {
  // The updated length stays in this copy, so a C caller finds the end of the text by its zero
  // byte.
  int length = size;
  return Vorna::RemoteConfig::GetInstance()->GetString(key, buffer, &length, defaultValue);
}
