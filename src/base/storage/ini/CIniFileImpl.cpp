/*
 * Keeps an ini file in memory as a plain list of lines and answers each lookup by scanning them,
 * so comments and unknown lines survive a load and save. LoadText fills m_lines, edits change only
 * m_lines, and SaveText writes the whole list back. Methods that touch the lines hold m_lock, and
 * some call others while holding it, so the lock must allow re-entry by the same thread. The Find
 * helpers and SectionEnd take no lock and rely on the caller's. The indexes they return are valid
 * only until m_lines changes.
 */
#include "base/storage/ini/CIniFileImpl.h"

#include <cinttypes>
#include <cstdio>
#include <locale>
#include <new>
#include <sstream>

#include "base/storage/file/File.h"
#include "base/storage/ini/ReplacingFileWriter.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"

namespace VBase {

namespace {

// Only blanks are trimmed; tabs stay part of the text. Text of blanks alone becomes empty.
std::string TrimSpaces(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// The bracket must be the very first character; an indented "[a]" is an ordinary line.
bool IsHeader(const std::string& line) { return !line.empty() && line[0] == '['; }

// The section a header line names; false for a header without "]".
bool HeaderName(const std::string& line, std::string* name) {
  // Text after the bracket is ignored: "[ net ] x" names the section "net". A header without "]"
  // names nothing, yet it still ends the section before it, because SectionEnd asks only IsHeader.
  size_t close = line.find(']', 1);
  if (close == std::string::npos) return false;
  *name = TrimSpaces(line.substr(1, close - 1));
  return true;
}

// The key of a line holding "="; false when it holds none.
bool LineKey(const std::string& line, std::string* key) {
  // The first "=" splits the line, so "a=b=c" has the key "a" and the rest belongs to the value.
  size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *key = TrimSpaces(line.substr(0, equals));
  return true;
}

VString ToVString(const std::string& text) {
  return VString(text.data(), static_cast<int>(text.size()));
}

// Numbers are read and written in the classic locale, so that a host's locale (digit grouping,
// other digits) never changes the stored texts.
template <typename T>
T ParseNumber(const VString& text) {
  // Parsing stops at the first character that does not fit: "12abc" gives 12.
  std::istringstream in(std::string(text.c_str()));
  in.imbue(std::locale::classic());
  T value = 0;
  in >> value;  // no number: 0; out of range: the type's limit
  return value;
}

template <typename T>
std::string FormatNumber(T value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace

// Gives null when the object itself cannot be allocated. The caller owns the result.
IniFile* IniFile::Create(const char* path) { return new (std::nothrow) CIniFileImpl(path); }

// Loads at once, and the destructor will write the text back even if nothing changed. A null path
// is kept as an empty one.
CIniFileImpl::CIniFileImpl(const char* path)
    : m_path(path != nullptr ? path : ""),
      m_lock(new CCriticalSection()),
      m_ownerOnly(false),
      m_saveTextOnDestroy(true) {
  int64_t start = CTime::GetTimeTick();
  if (!LoadText()) CFile::Remove(m_path.c_str());
  DebugLog(kLogInfo, __FILE__, __LINE__, "VBase::CIniFileImpl::CIniFileImpl",
           "load config file cost %" PRId64 " us", CTime::GetTimeTick() - start);
}

// The tag selects construction without reading the file and switches off the save in the
// destructor, so the plain text form is not written unless SaveText is called.
CIniFileImpl::CIniFileImpl(const char* path, NoTextLoad)
    : m_path(path != nullptr ? path : ""),
      m_lock(new CCriticalSection()),
      m_ownerOnly(false),
      m_saveTextOnDestroy(false) {}

CIniFileImpl::~CIniFileImpl() {
  // A virtual call made here could not reach an override in a derived class, so a flag set at
  // construction decides.
  if (m_saveTextOnDestroy) SaveText();
}

void CIniFileImpl::SetOwnerOnly(bool ownerOnly) {
  CScopedLock hold(m_lock.get());
  // Takes effect with the next SaveText; a file already written is not touched here.
  m_ownerOnly = ownerOnly;
}

bool CIniFileImpl::Load() { return LoadText(); }

bool CIniFileImpl::Save() { return SaveText(); }

// Lines are collected aside and swapped in at the end, so a file that cannot be opened leaves
// m_lines as it was. A successful load replaces edits that were not saved.
bool CIniFileImpl::LoadText() {
  CScopedLock hold(m_lock.get());
  FILE* file = std::fopen(m_path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<std::string> lines;
  std::string line;
  // A line is cut at its first zero byte; empty lines (the second half of CR LF, blank lines)
  // are dropped.
  auto finish = [&lines, &line]() {
    size_t zero = line.find('\0');
    if (zero != std::string::npos) line.resize(zero);
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  char chunk[4096];
  size_t got;
  // The unfinished line lives outside this loop, so a line that crosses a 4096-byte chunk boundary
  // is joined again.
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (chunk[i] == '\r' || chunk[i] == '\n') {
        finish();
      } else {
        line.push_back(chunk[i]);
      }
    }
  }
  // Keeps a last line that has no line ending.
  finish();
  std::fclose(file);
  m_lines.swap(lines);
  return true;
}

bool CIniFileImpl::SaveText() {
  // Held until the file is written, so no edit can slip in between building the text and replacing
  // the file.
  CScopedLock hold(m_lock.get());
  std::string text;
  for (const std::string& line : m_lines) {
    text += line;
    // Every line gets CR LF, whatever ending the loaded file used.
    text += "\r\n";
  }
  return CReplacingFileWriter::Replace(m_path.c_str(), text.data(), text.size(), m_ownerOnly);
}

// Names compare exactly, including case. Starting at from lets a caller continue past an earlier
// header of the same name.
size_t CIniFileImpl::FindSection(const std::string& section, size_t from) const {
  std::string name;
  for (size_t i = from; i < m_lines.size(); ++i) {
    if (IsHeader(m_lines[i]) && HeaderName(m_lines[i], &name) && name == section) return i;
  }
  return kNone;
}

// Gives the index one past the section's last line. For "[a]", "x=1", "[b]", header 0 gives 2; the
// last section ends at the size of the list.
size_t CIniFileImpl::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < m_lines.size() && !IsHeader(m_lines[i])) ++i;
  return i;
}

size_t CIniFileImpl::FindKeyLine(const std::string& key, size_t begin, size_t end) const {
  std::string lineKey;
  // The range excludes end, and the first match wins when a key is repeated.
  for (size_t i = begin; i < end; ++i) {
    if (LineKey(m_lines[i], &lineKey) && lineKey == key) return i;
  }
  return kNone;
}

size_t CIniFileImpl::FindKeyLineInAnySection(const std::string& section,
                                             const std::string& key) const {
  for (size_t header = FindSection(section, 0); header != kNone;
       header = FindSection(section, header + 1)) {
    size_t line = FindKeyLine(key, header + 1, SectionEnd(header));
    if (line != kNone) return line;
  }
  return kNone;
}

VString CIniFileImpl::ReadString(const char* section, const char* key, const char* defaultValue,
                                 bool* found) {
  CScopedLock hold(m_lock.get());
  bool dummy;
  // Lets the rest of the method write through found without testing it.
  if (found == nullptr) found = &dummy;
  if (section == nullptr || key == nullptr) {
    WriteLog(kLogError, __FILE__, __LINE__, "VBase::CIniFileImpl::ReadString",
             "s == NULL || key == NULL");
    *found = false;
    return VString();
  }
  *found = false;
  size_t index = FindKeyLineInAnySection(section, key);
  if (index == kNone) return VString(defaultValue);
  const std::string& line = m_lines[index];
  size_t equals = line.find('=');
  // Nothing at all after "=" counts as not found and gives the default.
  if (equals + 1 == line.size()) return VString(defaultValue);
  // The value ends before a "#". For "k= 5 #max", equals is 1 and hash is 5, so three characters,
  // " 5 ", are taken and trimmed to "5".
  size_t hash = line.find('#', equals + 1);
  std::string value =
      line.substr(equals + 1, hash == std::string::npos ? std::string::npos : hash - equals - 1);
  *found = true;
  return ToVString(TrimSpaces(value));
}

VString CIniFileImpl::ReadString(const char* section, const char* key, const char* defaultValue) {
  bool found = false;
  return ReadString(section, key, defaultValue, &found);
}

int CIniFileImpl::ReadInt(const char* section, const char* key, int defaultValue, bool* found) {
  CScopedLock hold(m_lock.get());
  // The empty default makes a missing key and a blank value look alike, and both give
  // defaultValue. Text that is no number is not treated as missing: "abc" gives 0.
  VString text = ReadString(section, key, "", found);
  if (text.Empty()) return defaultValue;
  return ParseNumber<int>(text);
}

int CIniFileImpl::ReadInt(const char* section, const char* key, int defaultValue) {
  bool found = false;
  return ReadInt(section, key, defaultValue, &found);
}

int64_t CIniFileImpl::ReadInt64(const char* section, const char* key, int64_t defaultValue,
                                bool* found) {
  CScopedLock hold(m_lock.get());
  VString text = ReadString(section, key, "", found);
  if (text.Empty()) return defaultValue;
  // Parsed as 64 bits, so values beyond the range of int are kept.
  return ParseNumber<int64_t>(text);
}

int64_t CIniFileImpl::ReadInt64(const char* section, const char* key, int64_t defaultValue) {
  bool found = false;
  return ReadInt64(section, key, defaultValue, &found);
}

// Changes memory only; true means the line is in the list, not that it is on disk.
bool CIniFileImpl::WriteString(const char* section, const char* key, const char* value) {
  CScopedLock hold(m_lock.get());
  if (section == nullptr || key == nullptr || value == nullptr) return false;
  // The first section of that name is edited. Reads scan from the same one, so the value written
  // here is the one they find.
  size_t header = FindSection(section, 0);
  if (header == kNone) {
    // An empty line sets the new section apart in the file; the next load drops it.
    m_lines.emplace_back();
    m_lines.push_back(std::string("[") + section + "]");
    m_lines.push_back(std::string(key) + "=" + value);
    return true;
  }
  size_t end = SectionEnd(header);
  size_t index = FindKeyLine(key, header + 1, end);
  if (index == kNone) {
    // Inserting at end puts the key directly before the next header, or at the end of the list for
    // the last section.
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(end),
                   std::string(key) + "=" + value);
    return true;
  }
  // The key part and "=" stay; the old value goes; a trailing comment is kept.
  std::string& line = m_lines[index];
  size_t equals = line.find('=');
  // With value "2", "k=1 #max" becomes "k=2#max": the blank before "#" belonged to the old value
  // and goes with it.
  size_t hash = line.find('#', equals + 1);
  std::string rebuilt = line.substr(0, equals + 1) + value;
  if (hash != std::string::npos) rebuilt += line.substr(hash);
  line.swap(rebuilt);
  return true;
}

bool CIniFileImpl::WriteInt(const char* section, const char* key, int value) {
  CScopedLock hold(m_lock.get());
  // The temporary string lives until the call returns, so its pointer stays valid throughout
  // WriteString.
  return WriteString(section, key, FormatNumber(value).c_str());
}

bool CIniFileImpl::WriteInt64(const char* section, const char* key, int64_t value) {
  CScopedLock hold(m_lock.get());
  return WriteString(section, key, FormatNumber(value).c_str());
}

void CIniFileImpl::GetKeys(const char* section, VArray* keys) {
  CScopedLock hold(m_lock.get());
  if (section == nullptr || keys == nullptr) return;
  size_t header = FindSection(section, 0);
  if (header == kNone) return;
  size_t end = SectionEnd(header);
  std::string key;
  // Keys are appended in file order, and a repeated key is added once per line.
  for (size_t i = header + 1; i < end; ++i) {
    if (LineKey(m_lines[i], &key)) keys->Add(ToVString(key));
  }
}

bool CIniFileImpl::HasKey(const char* section, const char* key) {
  CScopedLock hold(m_lock.get());
  if (section == nullptr || key == nullptr) return false;
  // The same key-line rule and the same sections as ReadString, so that HasKey never claims a
  // key that ReadString cannot find.
  return FindKeyLineInAnySection(section, key) != kNone;
}

bool CIniFileImpl::RemoveSection(const char* section) {
  CScopedLock hold(m_lock.get());
  if (section == nullptr) return false;
  size_t header = FindSection(section, 0);
  if (header == kNone) return false;
  // The erased range runs from the header up to the next header, so comments in between go too.
  size_t end = SectionEnd(header);
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(header),
                m_lines.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

bool CIniFileImpl::RemoveKey(const char* section, const char* key) {
  CScopedLock hold(m_lock.get());
  if (section == nullptr || key == nullptr) return false;
  size_t header = FindSection(section, 0);
  if (header == kNone) return false;
  size_t index = FindKeyLine(key, header + 1, SectionEnd(header));
  if (index == kNone) return false;
  // Only the key's line goes; the header stays even when the section is then empty.
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool CIniFileImpl::Clear() {
  CScopedLock hold(m_lock.get());
  // The file keeps its old content until the next save.
  m_lines.clear();
  return true;
}

}  // namespace VBase
