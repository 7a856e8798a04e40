#pragma once

#include <cstdint>
#include <memory>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/value/Value.h"
#include "platform/VornaExport.h"

namespace VBase {

class IniBundle;

// The SDK's persistent typed settings by section and key. The forms that take only a key use
// the default section, the SDK name of the common information ("Vorna"). Integers are stored
// as decimal text, booleans as 1 or 0, texts byte for byte.
class VORNA_API Bundle {
 public:
  // The process-wide bundle over "Vorna.config" in the cache folder, created on first use
  // (without a lock: the first use happens on one thread).
  static Bundle& GetInstance();
  // Deletes it (which saves the file once more); the next GetInstance loads the file again.
  static void ReleaseInstance();

  virtual ~Bundle() {}

  // Stores every member of an object value in section (arrays joined by ","; objects are
  // skipped). True for a null value; false for a value that is not an object or when a
  // member could not be saved.
  virtual bool Set(const char* section, const Value& value) = 0;
  // Stores every object member of value with Set(member name, member).
  virtual bool Set(const Value& value) = 0;
  // Setters save the whole file after a successful change; false when the change or the save
  // failed.
  virtual bool SetBool(const char* key, bool value) = 0;
  virtual bool SetString(const char* key, const char* value) = 0;
  virtual bool SetLong(const char* key, int64_t value) = 0;
  virtual bool SetInt(const char* key, int value) = 0;
  virtual bool SetBool(const char* section, const char* key, bool value) = 0;
  virtual bool SetString(const char* section, const char* key, const char* value) = 0;
  virtual bool SetLong(const char* section, const char* key, int64_t value) = 0;
  virtual bool SetInt(const char* section, const char* key, int value) = 0;
  // out[key] = the stored text as a number, a string, or an array of its ","-separated parts.
  virtual bool Get(const char* section, const char* key, Value& out) = 0;
  // The same for every key of the section.
  virtual bool Get(const char* section, Value& out) = 0;
  virtual bool GetBool(const char* key, bool defaultValue) = 0;
  virtual VString GetString(const char* key, const char* defaultValue) = 0;
  virtual int GetInt(const char* key, int defaultValue) = 0;
  virtual int64_t GetLong(const char* key, int64_t defaultValue) = 0;
  virtual bool GetBool(const char* section, const char* key, bool defaultValue) = 0;
  virtual VString GetString(const char* section, const char* key, const char* defaultValue) = 0;
  virtual int GetInt(const char* section, const char* key, int defaultValue) = 0;
  virtual int64_t GetLong(const char* section, const char* key, int64_t defaultValue) = 0;
  virtual bool RemoveSection(const char* section) = 0;
  virtual bool RemoveKey(const char* section, const char* key) = 0;
  virtual void GetKeys(const char* section, VArray* keys) = 0;
  virtual bool HasKey(const char* section, const char* key) = 0;
  virtual bool Clear() = 0;
  // The application's metadata text; this platform has none, so always the default (the empty
  // string for a null default).
  virtual VString GetMetaString(const char* section, const char* key, const char* defaultValue);

 protected:
  Bundle() {}

 private:
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
};

// The bundle over an encrypted settings file, falling back to the platform's read-only
// bundle for keys the file does not hold.
class BundleImpl : public Bundle {
 public:
  // Over "Vorna.config" in the cache folder.
  BundleImpl();
  explicit BundleImpl(const char* path);
  ~BundleImpl() override;

  bool Set(const char* section, const Value& value) override;
  bool Set(const Value& value) override;
  bool SetBool(const char* key, bool value) override;
  bool SetString(const char* key, const char* value) override;
  bool SetLong(const char* key, int64_t value) override;
  bool SetInt(const char* key, int value) override;
  bool SetBool(const char* section, const char* key, bool value) override;
  bool SetString(const char* section, const char* key, const char* value) override;
  bool SetLong(const char* section, const char* key, int64_t value) override;
  bool SetInt(const char* section, const char* key, int value) override;
  bool Get(const char* section, const char* key, Value& out) override;
  bool Get(const char* section, Value& out) override;
  bool GetBool(const char* key, bool defaultValue) override;
  VString GetString(const char* key, const char* defaultValue) override;
  int GetInt(const char* key, int defaultValue) override;
  int64_t GetLong(const char* key, int64_t defaultValue) override;
  bool GetBool(const char* section, const char* key, bool defaultValue) override;
  VString GetString(const char* section, const char* key, const char* defaultValue) override;
  int GetInt(const char* section, const char* key, int defaultValue) override;
  int64_t GetLong(const char* section, const char* key, int64_t defaultValue) override;
  bool RemoveSection(const char* section) override;
  bool RemoveKey(const char* section, const char* key) override;
  void GetKeys(const char* section, VArray* keys) override;
  bool HasKey(const char* section, const char* key) override;
  bool Clear() override;

 private:
  std::unique_ptr<IniBundle> m_ini;
};

}  // namespace VBase
