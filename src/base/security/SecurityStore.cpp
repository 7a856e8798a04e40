/*
 * Keeps named strings in one section of an ini file and saves the file on every successful write.
 * Both constructors end in Open, which adjusts the file mode, builds the ini object and loads it.
 * When that object cannot be allocated, Set returns false and Get returns the default.
 */
#include "base/security/SecurityStore.h"

#include <sys/stat.h>

#include <cassert>
#include <new>

#include "base/storage/file/Path.h"
#include "base/storage/ini/CIniFileImpl.h"
#include "base/storage/log/Log.h"

namespace VBase {

namespace {

constexpr const char* kStoreSection = "Vorna";

SecurityStore* g_store = nullptr;

}  // namespace

SecurityStore* SecurityStore::GetInstance() {
  if (g_store == nullptr) g_store = new (std::nothrow) SecurityStoreImp();
  return g_store;
}

void SecurityStore::ReleaseInstance() {
  delete g_store;
  g_store = nullptr;
}

SecurityStoreImp::SecurityStoreImp() {
  VString path;
  const char* cache = CPath::GetCachePath();
  if (cache == nullptr || cache[0] == '\0') {
    DebugLog(kLogError, __FILE__, __LINE__, "VBase::SecurityStoreImp::SecurityStoreImp",
             "CachePath is empty, do not use bundle in JNI_ONLoad!!!");
    assert(false && "cache path is empty");
    // Reached only where NDEBUG removes the assert: the store then uses a file relative to the
    // working directory.
    path = "Store.ini";
  } else {
    CPath::GetSubPath(path, cache, "Store.ini");
  }
  Open(path.c_str());
}

SecurityStoreImp::SecurityStoreImp(const char* path) { Open(path); }

void SecurityStoreImp::Open(const char* path) {
  // A store left readable by others (an earlier version, a copy) is narrowed before use.
  struct stat info;
  // lstat examines a link itself, so a symbolic link fails S_ISREG and is left alone. The mask
  // 07777 covers the setuid, setgid and sticky bits too, so both 0644 and 04600 become 0600.
  if (path != nullptr && ::lstat(path, &info) == 0 && S_ISREG(info.st_mode) &&
      (info.st_mode & 07777) != 0600) {
    ::chmod(path, 0600);
  }
  m_file.reset(new (std::nothrow) CIniFileImpl(path));
  if (m_file == nullptr) return;
  m_file->SetOwnerOnly(true);
  m_file->Load();
}

// Defined here because the header only declares CIniFileImpl, and unique_ptr needs the complete
// type to delete it.
SecurityStoreImp::~SecurityStoreImp() = default;

bool SecurityStoreImp::Set(const char* name, const char* value) {
  if (m_file == nullptr || name == nullptr || value == nullptr) return false;
  if (!m_file->WriteString(kStoreSection, name, value)) return false;
  return m_file->Save();
}

VString SecurityStoreImp::Get(const char* name, const char* defaultValue) {
  if (m_file == nullptr || name == nullptr) return VString(defaultValue);
  bool found = false;
  VString value = m_file->ReadString(kStoreSection, name, defaultValue, &found);
  if (!found) return VString(defaultValue);
  return value;
}

}  // namespace VBase
