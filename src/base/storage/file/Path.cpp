#include "base/storage/file/Path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/storage/log/Log.h"

namespace VBase {
namespace {

// The application name that names the default configuration file.
constexpr const char* kAppName = "Vorna";

// The cached texts. Each is set once under the lock and never changed or freed afterwards, so
// readers that see the pointer may use the text without the lock.
std::mutex g_cacheLock;  // constant-initialised, usable while the library loads
std::atomic<const VString*> g_appPath{nullptr};
std::atomic<const VString*> g_docPath{nullptr};
std::atomic<const VString*> g_cachePath{nullptr};
std::atomic<const VString*> g_defaultConfigFile{nullptr};

const char* TextOf(const std::atomic<const VString*>& cached) {
  const VString* text = cached.load(std::memory_order_acquire);
  return text == nullptr ? nullptr : text->c_str();
}

// The application path joined with folder (which ends with its separator); the folder is
// created once, errors ignored.
const char* FolderUnderAppPath(std::atomic<const VString*>& cached, const char* folder) {
  if (const char* text = TextOf(cached)) return text;
  const char* app = CPath::GetAppPath();
  if (app == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (const char* text = TextOf(cached)) return text;
  VString* path = new VString();  // never freed: handed out for the life of the process
  CPath::GetSubPath(*path, app, folder);
  ::mkdir(path->c_str(), 0755);
  cached.store(path, std::memory_order_release);
  return path->c_str();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

const char* CPath::GetAppPath() {
  if (const char* text = TextOf(g_appPath)) return text;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (const char* text = TextOf(g_appPath)) return text;
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (1u << 20)) {
      std::perror("getcwd error");
      return nullptr;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string cwd(buffer.data());
  // No trailing separator, except for the root folder itself.
  while (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
  VString* path = new VString(cwd.c_str());  // never freed, see above
  g_appPath.store(path, std::memory_order_release);
  return path->c_str();
}

const char* CPath::GetDocPath() { return FolderUnderAppPath(g_docPath, "Doc/"); }

const char* CPath::GetCachePath() { return FolderUnderAppPath(g_cachePath, "Cache/"); }

const char* CPath::GetDefaultConfigFile() {
  if (const char* text = TextOf(g_defaultConfigFile)) return text;
  const char* cache = GetCachePath();
  if (cache == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (const char* text = TextOf(g_defaultConfigFile)) return text;
  VString* file = new VString(cache);  // never freed, see above
  VString name(kAppName);
  name += ".ini";
  AppendSubPath(*file, name.c_str());
  g_defaultConfigFile.store(file, std::memory_order_release);
  return file->c_str();
}

bool CPath::CreatePath(const char* path) { return path != nullptr && ::mkdir(path, 0755) == 0; }

bool CPath::RemovePath(const char* /*path*/) { return true; }

void CPath::GetSubPath(VString& out, const char* base, const char* sub) {
  if (base == nullptr || sub == nullptr) return;
  // Built aside first: base or sub may be out's own text.
  VString joined(base);
  size_t length = std::strlen(base);
  if (length > 0 && !IsSeparator(base[length - 1])) joined += "/";
  joined += sub;
  out = joined;
}

VString& CPath::AppendSubPath(VString& path, const char* sub) {
  GetSubPath(path, path.c_str(), sub);
  return path;
}

void CPath::GetFileName(const char* path, VString& out) {
  if (path == nullptr) return;
  const char* cut = std::strrchr(path, '\\');
  if (cut == nullptr) cut = std::strrchr(path, '/');
  out = cut == nullptr ? path : cut + 1;
}

bool CPath::GetFiles(const char* folder, VArray* files) {
  if (folder == nullptr || files == nullptr) {
    VDEBUGLOG_AT(kLogError, "pszPath or files is NULL!");
    return false;
  }
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) {
    VDEBUGLOG_AT(kLogError, "%s not found!", folder);
    return false;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    files->Add(entry->d_name);
  }
  ::closedir(dir);
  return true;
}

}  // namespace VBase
