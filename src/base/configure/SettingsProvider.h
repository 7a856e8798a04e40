#pragma once

#include <atomic>
#include <cstdint>

#include "base/container/VString.h"

namespace VBase {

// A source of tunables that a host may plug in. The library never deletes it.
class ISettingsProvider {
 public:
  virtual ~ISettingsProvider() = default;
  virtual int GetInt(const char* key, int defaultValue) = 0;
  virtual int64_t GetLong(const char* key, int64_t defaultValue) = 0;
  virtual double GetDouble(const char* key, double defaultValue) = 0;
  virtual bool GetBool(const char* key, bool defaultValue) = 0;
  // Writes the value as a zero-terminated text into buffer, which holds *length bytes; true
  // when it wrote one.
  virtual bool GetString(const char* key, char* buffer, int* length, const char* defaultValue) = 0;
};

// The process-wide holder of the settings provider. Every read names a key and a default and
// yields the default while no provider is installed.
class SettingsProvider {
 public:
  // The holder, created with no provider on first use and never destroyed.
  static SettingsProvider* GetInstance();

  // Installs a provider (null removes it) and returns the previous one. The holder does not
  // own it: the caller keeps it alive while installed.
  ISettingsProvider* SetProvider(ISettingsProvider* provider);

  int GetInt(const char* key, int defaultValue);
  int64_t GetLong(const char* key, int64_t defaultValue);
  double GetDouble(const char* key, double defaultValue);
  bool GetBool(const char* key, bool defaultValue);
  // The provider's text (up to its first zero byte, at most 1024 bytes) when it reports one,
  // else the default.
  VString GetString(const char* key, const char* defaultValue);

  // The size of the buffer handed to the provider's GetString.
  static constexpr int kStringBufferSize = 1024;

 private:
  SettingsProvider();
  ~SettingsProvider() = delete;

  std::atomic<ISettingsProvider*> m_provider;
};

}  // namespace VBase
