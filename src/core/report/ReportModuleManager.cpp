/*
 * Loads the report library at run time, at most once per process, and hands out its create and
 * destroy functions. PrepareModule finds the file through the locator, opens it, looks up three
 * functions, publishes them in the shared globals and initialises the library. Access to that
 * state goes through one lock, and the getters give null until a load has succeeded.
 */
#include "core/report/ReportModuleManager.h"

#include <dlfcn.h>
#include <link.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/storage/log/Log.h"
#include "core/common/VornaCommon.h"

namespace Vorna {

namespace {

// The module whose folder holds the report library, and the library's file name.
const char kAnchorModuleName[] = "libVorna.so";
const char kReportLibraryName[] = "libFennCore.so";

// Process-wide state of the one load attempt. The lock makes two first reports on two threads
// wait for one attempt instead of racing to load twice.
std::mutex& StateLock() {
  // The mutex is never deleted, so it can still be locked while static objects are being destroyed
  // at process exit.
  static std::mutex* lock = new std::mutex();
  return *lock;
}
void* g_module = nullptr;
Fenn_Initialize_Func g_initialize = nullptr;
Fenn_Create_Event_Func g_createEvent = nullptr;
Fenn_Destroy_Event_Func g_destroyEvent = nullptr;
bool g_loadAttempted = false;
ReportModuleManager::LibraryLocator g_locator = nullptr;

// Reads the globals without locking, so the caller must already hold StateLock.
bool IsReady() {
  return g_module != nullptr && g_initialize != nullptr && g_createEvent != nullptr &&
         g_destroyEvent != nullptr;
}

// dl_iterate_phdr's visitor: the full path of the loaded object whose file name is the anchor.
int FindAnchorModule(struct dl_phdr_info* info, size_t, void* data) {
  const char* path = info->dlpi_name;
  // Entries without a name, such as the main program's on Linux, cannot be the anchor; 0 moves on
  // to the next object.
  if (path == nullptr || path[0] == '\0') return 0;
  const char* slash = strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  if (strcmp(base, kAnchorModuleName) != 0) return 0;
  *static_cast<std::string*>(data) = path;
  // A value other than 0 ends the walk and becomes the result of dl_iterate_phdr, which is how the
  // caller tells found from not found.
  return 1;
}

}  // namespace

bool ReportModuleManager::LocateBesideVornaModule(std::string* path) {
  std::string modulePath;
  if (dl_iterate_phdr(&FindAnchorModule, &modulePath) == 0) {
    VLOG_ERROR("GetModuleHandle Vorna.dll fail");
    return false;
  }
  if (modulePath.empty()) {
    VLOG_ERROR("NULL==pszDllPath");
    return false;
  }
  // The cut keeps the slash: "/app/lib/libVorna.so" gives "/app/lib/" plus the library name.
  size_t slash = modulePath.rfind('/');
  if (slash == std::string::npos) {
    VLOG_ERROR("prepare abspath for FennCore fail");
    return false;
  }
  *path = modulePath.substr(0, slash + 1) + kReportLibraryName;
  VLOG_INFO("path for FennCore.dll is %s", path->c_str());
  return true;
}

ReportModuleManager::LibraryLocator ReportModuleManager::SetLibraryLocator(LibraryLocator locator) {
  std::lock_guard<std::mutex> hold(StateLock());
  LibraryLocator previous = g_locator;
  g_locator = locator;
  return previous;
}

bool ReportModuleManager::PrepareModule() {
  std::lock_guard<std::mutex> hold(StateLock());
  if (IsReady()) return true;
  if (g_loadAttempted) return false;
  // Set before the first step that can fail, so a failed attempt is not repeated by every later
  // report.
  g_loadAttempted = true;

  std::string path;
  LibraryLocator locate = g_locator != nullptr ? g_locator : &LocateBesideVornaModule;
  // The locator runs with the state lock held, and the mutex is not recursive, so a locator must
  // not call SetLibraryLocator, PrepareModule or the getters.
  if (!locate(&path)) return false;

  // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
  // keeps the library's symbols from serving libraries loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    VLOG_ERROR("NULL==_hModule");
    return false;
  }
  Fenn_Initialize_Func initialize =
      reinterpret_cast<Fenn_Initialize_Func>(dlsym(module, FENN_INITIALIZE_NAME));
  Fenn_Create_Event_Func createEvent =
      reinterpret_cast<Fenn_Create_Event_Func>(dlsym(module, FENN_CREATE_EVENT_NAME));
  Fenn_Destroy_Event_Func destroyEvent =
      reinterpret_cast<Fenn_Destroy_Event_Func>(dlsym(module, FENN_DESTROY_EVENT_NAME));
  VLOG_INFO("_pfunc_fenn_init:%p, _pfunc_fenn_create_event:%p ,_pfunc_fenn_destroy_event:%p",
            reinterpret_cast<void*>(initialize), reinterpret_cast<void*>(createEvent),
            reinterpret_cast<void*>(destroyEvent));
  if (initialize == nullptr || createEvent == nullptr || destroyEvent == nullptr) {
    dlclose(module);
    return false;
  }
  // The globals are filled only once all three functions are known, so a closed module never
  // leaves a pointer behind in them.
  g_module = module;
  g_initialize = initialize;
  g_createEvent = createEvent;
  g_destroyEvent = destroyEvent;

  // The whole unsigned game id: cutting it to 32 bits would report another game.
  char gameId[32];
  // The id is read once, at the first load, so the central settings must hold it before the first
  // report is made.
  snprintf(gameId, sizeof(gameId), "%" PRIu64,
           static_cast<uint64_t>(CVornaCommon::GetInstance().GetInitializeInfo().GameId));
  g_initialize(gameId, "", 0);
  return true;
}

// The pointer is called after the lock is released; it stays valid because a module that loaded
// successfully is not closed again.
Fenn_Create_Event_Func ReportModuleManager::CreateEventFunc() {
  std::lock_guard<std::mutex> hold(StateLock());
  return IsReady() ? g_createEvent : nullptr;
}

Fenn_Destroy_Event_Func ReportModuleManager::DestroyEventFunc() {
  std::lock_guard<std::mutex> hold(StateLock());
  return IsReady() ? g_destroyEvent : nullptr;
}

}  // namespace Vorna
