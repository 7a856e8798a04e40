#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/ini/IniFile.h"
#include "base/system/CriticalSection.h"

namespace VBase {

// The plain-text ini file. Line kinds are decided afresh by every operation:
//   header line   begins with "["; its section name lies between that "[" and the first "]"
//                 after it, spaces (0x20 only) trimmed; without "]" it names no section
//   section       a header line and the lines after it up to the next line beginning with "["
//   key line      a line of the section holding "=" whose text before the first "=", spaces
//                 trimmed, equals the key (byte-exact, case-sensitive)
//   value         the text after that "=" up to the first "#" after it, spaces trimmed
// Every other line stays in the list unchanged and is skipped by the lookups.
//
// Every operation holds one re-entrant lock for its whole run, so one object may be shared by
// threads. Nothing guards the file on disk against other objects or processes.
class CIniFileImpl : public IniFile {
 public:
  // Loads the text file once; a file that cannot be read is removed and the list starts empty.
  explicit CIniFileImpl(const char* path);
  // Saves the list as text, unless a derived format took the save over.
  ~CIniFileImpl() override;

  bool Load() override;
  bool Save() override;

  VString ReadString(const char* section, const char* key, const char* defaultValue,
                     bool* found) override;
  VString ReadString(const char* section, const char* key, const char* defaultValue) override;
  int ReadInt(const char* section, const char* key, int defaultValue, bool* found) override;
  int ReadInt(const char* section, const char* key, int defaultValue) override;
  int64_t ReadInt64(const char* section, const char* key, int64_t defaultValue,
                    bool* found) override;
  int64_t ReadInt64(const char* section, const char* key, int64_t defaultValue) override;

  bool WriteString(const char* section, const char* key, const char* value) override;
  bool WriteInt(const char* section, const char* key, int value) override;
  bool WriteInt64(const char* section, const char* key, int64_t value) override;

  void GetKeys(const char* section, VArray* keys) override;
  bool HasKey(const char* section, const char* key) override;
  bool RemoveSection(const char* section) override;
  bool RemoveKey(const char* section, const char* key) override;
  bool Clear() override;

  // Makes every later save create the file readable and writable by its owner only.
  void SetOwnerOnly(bool ownerOnly);

 protected:
  // For a derived on-disk format: no text load at construction, and the base destructor does
  // not save (the derived destructor saves in its own format before the base part goes).
  struct NoTextLoad {};
  CIniFileImpl(const char* path, NoTextLoad);

  // The text form of Load and Save, whatever the dynamic type.
  bool LoadText();
  bool SaveText();

  const std::string& Path() const { return m_path; }
  CCriticalSection* Lock() const { return m_lock.get(); }
  bool OwnerOnly() const { return m_ownerOnly; }

  std::vector<std::string> m_lines;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The first header line at or after from that names section.
  size_t FindSection(const std::string& section, size_t from) const;
  // The index of the line after the section that starts at header.
  size_t SectionEnd(size_t header) const;
  // The first key line for key in [begin, end).
  size_t FindKeyLine(const std::string& key, size_t begin, size_t end) const;
  // The first key line of the first section of that name holding one.
  size_t FindKeyLineInAnySection(const std::string& section, const std::string& key) const;

  std::string m_path;
  std::unique_ptr<CCriticalSection> m_lock;
  bool m_ownerOnly;
  bool m_saveTextOnDestroy;
};

}  // namespace VBase
