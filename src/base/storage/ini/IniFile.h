#pragma once

#include <cstdint>

#include "base/container/VArray.h"
#include "base/container/VString.h"

namespace VBase {

// A small settings file of named sections holding key=value lines. The whole file lives in
// memory as its list of lines; every operation works on that list, and only Save writes it
// back. Section names, keys and values are C strings compared byte for byte.
class IniFile {
 public:
  // A text file object for path, loaded once; the caller deletes it. Null only when memory
  // runs out.
  static IniFile* Create(const char* path);
  // The same for a file kept encrypted on disk; its list stays empty until Load.
  static IniFile* CreateEncrypted(const char* path);

  virtual ~IniFile() {}

  // Replaces the list with the file's lines; false (list unchanged) when it cannot be read.
  virtual bool Load() = 0;
  // Writes the list to the file; false when the file could not be written.
  virtual bool Save() = 0;

  // found is always written: true when a key line with a value was found.
  virtual VString ReadString(const char* section, const char* key, const char* defaultValue,
                             bool* found) = 0;
  virtual VString ReadString(const char* section, const char* key, const char* defaultValue) = 0;
  virtual int ReadInt(const char* section, const char* key, int defaultValue, bool* found) = 0;
  virtual int ReadInt(const char* section, const char* key, int defaultValue) = 0;
  virtual int64_t ReadInt64(const char* section, const char* key, int64_t defaultValue,
                            bool* found) = 0;
  virtual int64_t ReadInt64(const char* section, const char* key, int64_t defaultValue) = 0;

  virtual bool WriteString(const char* section, const char* key, const char* value) = 0;
  virtual bool WriteInt(const char* section, const char* key, int value) = 0;
  virtual bool WriteInt64(const char* section, const char* key, int64_t value) = 0;

  // Adds one VString per key line of the first section of that name, in line order.
  virtual void GetKeys(const char* section, VArray* keys) = 0;
  virtual bool HasKey(const char* section, const char* key) = 0;
  virtual bool RemoveSection(const char* section) = 0;
  virtual bool RemoveKey(const char* section, const char* key) = 0;
  // Empties the list; the file is untouched until Save.
  virtual bool Clear() = 0;

 protected:
  IniFile() {}

 private:
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;
};

}  // namespace VBase
