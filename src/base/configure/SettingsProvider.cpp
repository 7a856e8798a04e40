/*
 * Forwards typed setting reads to whichever provider the host has installed and yields the
 * caller's default while there is none. One atomic pointer is the shared state: SetProvider swaps
 * it, and a read loads it once and uses that copy for both the null test and the call. No lock is
 * taken, so a swap does not wait for reads already inside the old provider, which must outlive
 * them.
 */
#include "base/configure/SettingsProvider.h"

#include <cstring>

namespace VBase {

SettingsProvider::SettingsProvider() : m_provider(nullptr) {}

SettingsProvider* SettingsProvider::GetInstance() {
  // Never deleted: readers on detached threads may still use it while the process exits.
  static SettingsProvider* holder = new SettingsProvider();
  return holder;
}

ISettingsProvider* SettingsProvider::SetProvider(ISettingsProvider* provider) {
  // The release half publishes the provider's construction to the acquire loads in the getters. Of
  // two concurrent calls, the later returns what the earlier installed.
  return m_provider.exchange(provider, std::memory_order_acq_rel);
}

int SettingsProvider::GetInt(const char* key, int defaultValue) {
  ISettingsProvider* provider = m_provider.load(std::memory_order_acquire);
  return provider != nullptr ? provider->GetInt(key, defaultValue) : defaultValue;
}

int64_t SettingsProvider::GetLong(const char* key, int64_t defaultValue) {
  ISettingsProvider* provider = m_provider.load(std::memory_order_acquire);
  return provider != nullptr ? provider->GetLong(key, defaultValue) : defaultValue;
}

double SettingsProvider::GetDouble(const char* key, double defaultValue) {
  ISettingsProvider* provider = m_provider.load(std::memory_order_acquire);
  return provider != nullptr ? provider->GetDouble(key, defaultValue) : defaultValue;
}

bool SettingsProvider::GetBool(const char* key, bool defaultValue) {
  ISettingsProvider* provider = m_provider.load(std::memory_order_acquire);
  return provider != nullptr ? provider->GetBool(key, defaultValue) : defaultValue;
}

VString SettingsProvider::GetString(const char* key, const char* defaultValue) {
  ISettingsProvider* provider = m_provider.load(std::memory_order_acquire);
  if (provider == nullptr) return VString(defaultValue);
  char buffer[kStringBufferSize];
  std::memset(buffer, 0, sizeof(buffer));
  // Whatever the provider leaves in length is ignored; the text is measured in the buffer instead.
  int length = kStringBufferSize;
  if (!provider->GetString(key, buffer, &length, defaultValue)) return VString(defaultValue);
  // A provider may fill the whole buffer without a terminator: never read past its end.
  size_t used = strnlen(buffer, sizeof(buffer));
  return VString(buffer, static_cast<int>(used));
}

}  // namespace VBase
