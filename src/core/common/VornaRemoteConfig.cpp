#include "core/common/VornaRemoteConfig.h"

#include <cstring>
#include <vector>

#include "base/storage/log/Log.h"

namespace Vorna {

VornaRemoteConfig& VornaRemoteConfig::GetInstance() {
  // Never freed: readers may run on threads that outlive static destruction.
  static VornaRemoteConfig* instance = new VornaRemoteConfig();
  return *instance;
}

VornaRemoteConfig::VornaRemoteConfig() : m_provider(nullptr) {}

VBase::ISettingsProvider* VornaRemoteConfig::SetProvider(VBase::ISettingsProvider* provider) {
  return m_provider.exchange(provider);
}

int VornaRemoteConfig::GetInt(const char* key, int defaultValue) {
  VBase::ISettingsProvider* provider = m_provider.load();
  return provider != nullptr ? provider->GetInt(key, defaultValue) : defaultValue;
}

bool VornaRemoteConfig::GetBool(const char* key, bool defaultValue) {
  VBase::ISettingsProvider* provider = m_provider.load();
  return provider != nullptr ? provider->GetBool(key, defaultValue) : defaultValue;
}

VBase::VString VornaRemoteConfig::GetString(const char* key, const char* defaultValue) {
  if (defaultValue == nullptr) {
    VLOG_ERROR("defaultvalue is NULL");
    defaultValue = "";
  }
  VBase::ISettingsProvider* provider = m_provider.load();
  if (provider == nullptr) return VBase::VString(defaultValue);
  std::vector<char> buffer(kStringBufferSize, '\0');
  int size = kStringBufferSize;
  if (!provider->GetString(key, buffer.data(), &size, defaultValue)) {
    return VBase::VString(defaultValue);
  }
  // The provider's text ends at its first zero byte, or at the buffer's end when it wrote none.
  size_t length = strnlen(buffer.data(), buffer.size());
  return VBase::VString(buffer.data(), static_cast<int>(length));
}

}  // namespace Vorna
