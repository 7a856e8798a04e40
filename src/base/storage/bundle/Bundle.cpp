/*
 * Reads and writes settings in two layers: an ini file that takes all the writes, and the platform
 * bundle that answers reads the file cannot. The typed getters share one lookup helper. The Value
 * overloads work on top of the string ones: Set flattens an array into text joined by commas, and
 * Get splits such text and gives single values a type. Calls without a section use the SDK name as
 * the section. The shared object is made on first use without a lock.
 */
#include "base/storage/bundle/Bundle.h"

#include <new>
#include <string>

#include "base/container/value/ValueTable.h"
#include "base/storage/bundle/IniBundle.h"
#include "base/storage/log/Log.h"
#include "base/system/info/CommonInfo.h"

namespace VBase {

namespace {

constexpr const char* kSetFunction = "VBase::BundleImpl::Set";

BundleImpl* g_bundle = nullptr;

const char* DefaultSection() { return CCommonInfo::GetInstance()->GetSDKName().c_str(); }

// The platform bundle keeps the game's own settings under "VornaGame".
VString PlatformSection(const char* section) {
  if (section == nullptr) return VString();
  VString gameId = CCommonInfo::GetInstance()->GetGameId();
  // With the game id "1001", section "1001" becomes "VornaGame" and "Vorna" stays as it is. The
  // check for an empty id keeps an empty section from being taken for the game's.
  if (!gameId.Empty() && gameId == VString(section)) return VString("VornaGame");
  return VString(section);
}

// The file's value when the file holds the key, else the platform bundle's (with the game's
// section under its platform name).
template <typename T, typename Default>
T FileThenPlatform(IniBundle* ini,
                   T (IniBundle::*fromFile)(const char*, const char*, Default, bool*),
                   T (*fromPlatform)(const char*, const char*, Default), const char* section,
                   const char* key, Default defaultValue) {
  // The flag, not the value, ends the lookup: a stored 0 read with a default of 0 still wins over
  // the platform's value.
  bool found = false;
  if (ini != nullptr) {
    T value = (ini->*fromFile)(section, key, defaultValue, &found);
    if (found) return value;
  }
  // Only the platform sees the mapped name; the file was asked with the section as given. The
  // temporary VString lives until the call returns, so its c_str() stays valid throughout.
  return fromPlatform(PlatformSection(section).c_str(), key, defaultValue);
}

// A stored text as a value: a number when it reads as one, else a string; nothing for an
// empty text.
void SetTypedValue(Value& out, const char* key, const VString& text) {
  // "12" becomes an integer, "1.5" a double and "abc" a string.
  if (text.IsNumberic()) {
    if (text.IsReal()) {
      out[key] = Value(text.AsDouble());
    } else {
      out[key] = Value(static_cast<long long>(text.AsInt64()));
    }
  } else if (!text.Empty()) {
    out[key] = Value(text.c_str());
  }
}

// out[key] from a stored text: one part gives a typed value, several an array of the parts.
void FillValue(Value& out, const char* key, const VString& text) {
  VArray parts;
  VString::Split(&parts, text.c_str(), ",");
  // "1,2" becomes an array of the strings "1" and "2", but "12" becomes the number 12. An array of
  // one element therefore comes back from storage as a single value, and a plain string holding a
  // comma comes back as an array.
  if (parts.Count() < 2) {
    SetTypedValue(out, key, text);
    return;
  }
  Value array(ArrayValue);
  // The parts stay texts: Value(const char*) would turn a part such as 1 into a number.
  for (int i = 0; i < parts.Count(); ++i) array[i] = MakeStringValue(parts.CStringAtIndex(i));
  out[key] = array;
}

}  // namespace

Bundle& Bundle::GetInstance() {
  if (g_bundle == nullptr) g_bundle = new BundleImpl();
  return *g_bundle;
}

void Bundle::ReleaseInstance() {
  // This ends every reference that GetInstance handed out, so callers must not keep one across a
  // release.
  delete g_bundle;
  g_bundle = nullptr;
}

VString Bundle::GetMetaString(const char* section, const char* key, const char* defaultValue) {
  return PlatformBundle::GetMetaString(section, key, defaultValue);
}

// m_ini is null when the allocation fails. Every write then returns false, and every read goes
// straight to the platform bundle.
BundleImpl::BundleImpl() : m_ini(new (std::nothrow) IniBundle()) {}

BundleImpl::BundleImpl(const char* path) : m_ini(new (std::nothrow) IniBundle(path)) {}

BundleImpl::~BundleImpl() = default;

bool BundleImpl::Set(const char* section, const Value& value) {
  if (value.isNull()) {
    // A null value counts as success and writes nothing; entries already in the section stay.
    WriteLog(kLogInfo, __FILE__, __LINE__, kSetFunction, "value is null");
    return true;
  }
  if (!value.isObject()) {
    WriteLog(kLogError, __FILE__, __LINE__, kSetFunction, "Value is not Object type");
    return false;
  }
  bool saved = true;
  // A failed write does not stop the loop: the remaining members are still written, and the result
  // is false if any write failed. A nested object is logged and skipped without changing the
  // result.
  for (ValueConstIterator it = value.begin(); it != value.end(); ++it) {
    const char* name = it.GetMemberName();
    const Value& member = *it;
    if (name == nullptr) continue;
    std::string text;
    if (member.isArray()) {
      bool first = true;
      // Elements are joined without escaping, so 1, 2, 3 is stored as "1,2,3" and an element that
      // itself holds a comma reads back as several parts. An empty array is stored as an empty
      // text.
      for (ValueConstIterator element = member.begin(); element != member.end(); ++element) {
        if (!first) text += ",";
        first = false;
        text += (*element).asString().c_str();
      }
    } else if (member.isObject()) {
      WriteLog(kLogError, __FILE__, __LINE__, kSetFunction, "Bundle unsupport Object type");
      continue;
    } else {
      text = member.asString().c_str();
    }
    if (!SetString(section, name, text.c_str())) saved = false;
  }
  return saved;
}

bool BundleImpl::Set(const Value& value) {
  if (!value.isObject()) {
    WriteLog(kLogError, __FILE__, __LINE__, kSetFunction, "Value is not Object type");
    return false;
  }
  bool saved = true;
  // Here each member name is a section and its object holds the keys: {"Pay":{"Retry":3}} writes
  // "3" under Retry in section Pay. Members that are no objects are logged and skipped, and the
  // result can still be true.
  for (ValueConstIterator it = value.begin(); it != value.end(); ++it) {
    const char* name = it.GetMemberName();
    if (name == nullptr) continue;
    if (!(*it).isObject()) {
      WriteLog(kLogError, __FILE__, __LINE__, kSetFunction, "Value is not Object type");
      continue;
    }
    if (!Set(name, *it)) saved = false;
  }
  return saved;
}

bool BundleImpl::SetBool(const char* key, bool value) {
  return SetBool(DefaultSection(), key, value);
}

bool BundleImpl::SetString(const char* key, const char* value) {
  return SetString(DefaultSection(), key, value);
}

bool BundleImpl::SetLong(const char* key, int64_t value) {
  return SetLong(DefaultSection(), key, value);
}

bool BundleImpl::SetInt(const char* key, int value) { return SetInt(DefaultSection(), key, value); }

bool BundleImpl::SetBool(const char* section, const char* key, bool value) {
  return m_ini != nullptr && m_ini->SetBool(section, key, value);
}

bool BundleImpl::SetString(const char* section, const char* key, const char* value) {
  return m_ini != nullptr && m_ini->SetString(section, key, value);
}

bool BundleImpl::SetLong(const char* section, const char* key, int64_t value) {
  return m_ini != nullptr && m_ini->SetLong(section, key, value);
}

bool BundleImpl::SetInt(const char* section, const char* key, int value) {
  return m_ini != nullptr && m_ini->SetInt(section, key, value);
}

bool BundleImpl::Get(const char* section, const char* key, Value& out) {
  if (key == nullptr) return false;
  // With "" as the default, a key missing from both layers and a key stored as an empty text look
  // the same: both return false and leave out untouched.
  VString text = GetString(section, key, "");
  if (text.Empty()) return false;
  FillValue(out, key, text);
  return true;
}

bool BundleImpl::Get(const char* section, Value& out) {
  if (section == nullptr) return false;
  VArray keys;
  GetKeys(section, &keys);
  if (keys.Count() == 0) return false;
  for (int i = 0; i < keys.Count(); ++i) {
    const char* key = keys.CStringAtIndex(i);
    if (key == nullptr) continue;
    // Each value goes through the two-layer lookup again, whichever layer listed the key. A key
    // with an empty text adds nothing to out, yet the method still returns true.
    FillValue(out, key, GetString(section, key, ""));
  }
  return true;
}

bool BundleImpl::GetBool(const char* key, bool defaultValue) {
  return GetBool(DefaultSection(), key, defaultValue);
}

VString BundleImpl::GetString(const char* key, const char* defaultValue) {
  return GetString(DefaultSection(), key, defaultValue);
}

int BundleImpl::GetInt(const char* key, int defaultValue) {
  return GetInt(DefaultSection(), key, defaultValue);
}

int64_t BundleImpl::GetLong(const char* key, int64_t defaultValue) {
  return GetLong(DefaultSection(), key, defaultValue);
}

bool BundleImpl::GetBool(const char* section, const char* key, bool defaultValue) {
  return FileThenPlatform(m_ini.get(), &IniBundle::GetBool, &PlatformBundle::GetBool, section, key,
                          defaultValue);
}

VString BundleImpl::GetString(const char* section, const char* key, const char* defaultValue) {
  // The template takes its types from the function pointers: here T is VString and Default is
  // const char*, while GetInt uses int for both.
  return FileThenPlatform(m_ini.get(), &IniBundle::GetString, &PlatformBundle::GetString, section,
                          key, defaultValue);
}

int BundleImpl::GetInt(const char* section, const char* key, int defaultValue) {
  return FileThenPlatform(m_ini.get(), &IniBundle::GetInt, &PlatformBundle::GetInt, section, key,
                          defaultValue);
}

int64_t BundleImpl::GetLong(const char* section, const char* key, int64_t defaultValue) {
  return FileThenPlatform(m_ini.get(), &IniBundle::GetLong, &PlatformBundle::GetLong, section, key,
                          defaultValue);
}

// Removals reach the file only. A later read of the same key can still return a value from the
// platform bundle.
bool BundleImpl::RemoveSection(const char* section) {
  return m_ini != nullptr && m_ini->RemoveSection(section);
}

bool BundleImpl::RemoveKey(const char* section, const char* key) {
  return m_ini != nullptr && m_ini->RemoveKey(section, key);
}

void BundleImpl::GetKeys(const char* section, VArray* keys) {
  // The key lists are not merged: once the file answers, keys that only the platform bundle holds
  // are left out, though GetString can still find them.
  if (m_ini != nullptr && m_ini->GetKeys(section, keys)) return;
  PlatformBundle::GetKeys(PlatformSection(section).c_str(), keys);
}

bool BundleImpl::HasKey(const char* section, const char* key) {
  bool answered = false;
  if (m_ini != nullptr) {
    // Two results come back: has is the answer, and answered tells whether the file could give
    // one. A "no" with answered set is final, and the platform bundle is not asked.
    bool has = m_ini->HasKey(section, key, &answered);
    if (answered) return has;
  }
  return PlatformBundle::HasKey(PlatformSection(section).c_str(), key);
}

// Only the file layer is emptied, so the getters then fall back to the platform bundle's values or
// the caller's defaults.
bool BundleImpl::Clear() { return m_ini != nullptr && m_ini->Clear(); }

}  // namespace VBase
