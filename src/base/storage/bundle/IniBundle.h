#pragma once

#include <cstdint>
#include <memory>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/storage/ini/IniFile.h"

namespace VBase {

// The file layer of the bundle: typed values in an encrypted settings file, saved after every
// successful change. Getters report through found whether the file held the key.
class IniBundle {
 public:
  // Over "Vorna.config" in the cache folder.
  IniBundle();
  explicit IniBundle(const char* path);
  ~IniBundle();
  IniBundle(const IniBundle&) = delete;
  IniBundle& operator=(const IniBundle&) = delete;

  bool SetBool(const char* section, const char* key, bool value);
  bool SetString(const char* section, const char* key, const char* value);
  bool SetLong(const char* section, const char* key, int64_t value);
  bool SetInt(const char* section, const char* key, int value);

  bool GetBool(const char* section, const char* key, bool defaultValue, bool* found);
  VString GetString(const char* section, const char* key, const char* defaultValue, bool* found);
  int GetInt(const char* section, const char* key, int defaultValue, bool* found);
  int64_t GetLong(const char* section, const char* key, int64_t defaultValue, bool* found);

  bool RemoveSection(const char* section);
  bool RemoveKey(const char* section, const char* key);
  // Adds the section's keys; true when it added any.
  bool GetKeys(const char* section, VArray* keys);
  // False without a file object.
  bool HasKey(const char* section, const char* key, bool* answered);
  bool Clear();

 private:
  void Open(const char* path);
  // A successful change is saved at once; the result is false when either step failed.
  bool SaveAfter(bool changed);

  std::unique_ptr<IniFile> m_file;
};

// The platform's read-only application metadata. This platform has none: every lookup gives
// the caller's default and no keys.
class PlatformBundle {
 public:
  static bool GetBool(const char* section, const char* key, bool defaultValue);
  static VString GetString(const char* section, const char* key, const char* defaultValue);
  static int GetInt(const char* section, const char* key, int defaultValue);
  static int64_t GetLong(const char* section, const char* key, int64_t defaultValue);
  static void GetKeys(const char* section, VArray* keys);
  static bool HasKey(const char* section, const char* key);
  static VString GetMetaString(const char* section, const char* key, const char* defaultValue);
};

}  // namespace VBase
