#pragma once

#include <atomic>

#include "base/configure/SettingsProvider.h"
#include "base/container/VString.h"

namespace Vorna {

// The SDK's accessor for tunables over an optional external provider. Nothing in the SDK
// installs a provider, so every read yields its default unless a host (or a test) sets one.
// Only the provider's integer, boolean and text getters are used.
class VornaRemoteConfig {
 public:
  // Created on first use and never freed.
  static VornaRemoteConfig& GetInstance();

  // Installs a provider (null removes it) and returns the previous one; not owned.
  VBase::ISettingsProvider* SetProvider(VBase::ISettingsProvider* provider);

  int GetInt(const char* key, int defaultValue);
  bool GetBool(const char* key, bool defaultValue);
  // The provider's text when it reports one (read from a 2048-byte buffer), else the default.
  // A null default is logged as an error and taken as "".
  VBase::VString GetString(const char* key, const char* defaultValue);

  static constexpr int kStringBufferSize = 2048;

 private:
  VornaRemoteConfig();
  ~VornaRemoteConfig() = delete;
  VornaRemoteConfig(const VornaRemoteConfig&) = delete;
  VornaRemoteConfig& operator=(const VornaRemoteConfig&) = delete;

  std::atomic<VBase::ISettingsProvider*> m_provider;
};

}  // namespace Vorna
