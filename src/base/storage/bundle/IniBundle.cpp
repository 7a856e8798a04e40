/*
 * Hands typed settings calls to one ini file object and saves the file right after each change
 * that succeeded. Both constructors go through Open, which creates that object and loads it, so
 * the object is ready before the first call. Without a file object, changes return false and
 * getters return the default with found false, which is why the methods test m_file before using
 * it. The PlatformBundle functions hold no state and answer with the caller's default or with
 * nothing.
 */
#include "base/storage/bundle/IniBundle.h"

#include <strings.h>

#include <cassert>
#include <cstring>

#include "base/storage/file/Path.h"
#include "base/storage/log/Log.h"

namespace VBase {

IniBundle::IniBundle() {
  VString path;
  // Null when the working directory could not be read, which is why both null and empty text are
  // tested.
  const char* cache = CPath::GetCachePath();
  if (cache == nullptr || cache[0] == '\0') {
    DebugLog(kLogInfo, __FILE__, __LINE__, "VBase::IniBundle::IniBundle",
             "CachePath is empty, do not use bundle in JNI_ONLoad!!!");
    // With NDEBUG defined the assert vanishes and the bare file name is used, which resolves
    // against the working directory.
    assert(false && "cache path is empty");
    path = "Vorna.config";
  } else {
    CPath::GetSubPath(path, cache, "Vorna.config");
  }
  Open(path.c_str());
}

IniBundle::IniBundle(const char* path) { Open(path); }

IniBundle::~IniBundle() = default;

void IniBundle::Open(const char* path) {
  // The result of Load is not kept: after a failed load m_file stays set, and later setters still
  // work on it.
  m_file.reset(IniFile::CreateEncrypted(path));
  if (m_file != nullptr) m_file->Load();
}

// Does not test m_file: callers have already used it to compute changed. A refused change skips
// the save.
bool IniBundle::SaveAfter(bool changed) { return changed && m_file->Save(); }

bool IniBundle::SetBool(const char* section, const char* key, bool value) {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->WriteInt(section, key, value ? 1 : 0));
}

bool IniBundle::SetString(const char* section, const char* key, const char* value) {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->WriteString(section, key, value));
}

bool IniBundle::SetLong(const char* section, const char* key, int64_t value) {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->WriteInt64(section, key, value));
}

bool IniBundle::SetInt(const char* section, const char* key, int value) {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->WriteInt(section, key, value));
}

bool IniBundle::GetBool(const char* section, const char* key, bool defaultValue, bool* found) {
  *found = false;
  if (m_file == nullptr) return defaultValue;
  // Read as text with an empty default, so a missing key and an empty value both give
  // defaultValue. Other text is a real answer: "true" and "1" give true, while "yes" or "2" gives
  // false whatever the default.
  VString text = m_file->ReadString(section, key, "", found);
  if (text.Empty()) return defaultValue;
  return strcasecmp(text.c_str(), "TRUE") == 0 || std::strcmp(text.c_str(), "1") == 0;
}

VString IniBundle::GetString(const char* section, const char* key, const char* defaultValue,
                             bool* found) {
  *found = false;
  if (m_file == nullptr) return VString(defaultValue);
  return m_file->ReadString(section, key, defaultValue, found);
}

int IniBundle::GetInt(const char* section, const char* key, int defaultValue, bool* found) {
  *found = false;
  if (m_file == nullptr) return defaultValue;
  return m_file->ReadInt(section, key, defaultValue, found);
}

int64_t IniBundle::GetLong(const char* section, const char* key, int64_t defaultValue,
                           bool* found) {
  *found = false;
  if (m_file == nullptr) return defaultValue;
  return m_file->ReadInt64(section, key, defaultValue, found);
}

bool IniBundle::RemoveSection(const char* section) {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->RemoveSection(section));
}

bool IniBundle::RemoveKey(const char* section, const char* key) {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->RemoveKey(section, key));
}

bool IniBundle::GetKeys(const char* section, VArray* keys) {
  if (m_file == nullptr || keys == nullptr) return false;
  // The array may already hold entries, so only growth counts: from 3 to 5 gives true, from 3 to 3
  // gives false.
  int before = keys->Count();
  m_file->GetKeys(section, keys);
  return keys->Count() > before;
}

// answered tells "no file object to ask" apart from "the file lacks the key"; both return false.
bool IniBundle::HasKey(const char* section, const char* key, bool* answered) {
  *answered = m_file != nullptr;
  return m_file != nullptr && m_file->HasKey(section, key);
}

bool IniBundle::Clear() {
  if (m_file == nullptr) return false;
  return SaveAfter(m_file->Clear());
}

// The default comes back unchanged, so a caller that falls back to this layer needs no extra case
// for a missing key.
bool PlatformBundle::GetBool(const char*, const char*, bool defaultValue) { return defaultValue; }

VString PlatformBundle::GetString(const char*, const char*, const char* defaultValue) {
  return VString(defaultValue);
}

int PlatformBundle::GetInt(const char*, const char*, int defaultValue) { return defaultValue; }

int64_t PlatformBundle::GetLong(const char*, const char*, int64_t defaultValue) {
  return defaultValue;
}

// The array is left as it was, including entries added earlier by the caller.
void PlatformBundle::GetKeys(const char*, VArray*) {}

bool PlatformBundle::HasKey(const char*, const char*) { return false; }

VString PlatformBundle::GetMetaString(const char*, const char*, const char* defaultValue) {
  return VString(defaultValue != nullptr ? defaultValue : "");
}

}  // namespace VBase
