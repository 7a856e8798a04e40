#include "base/lifetime/VBaseInitializer.h"

#include <system_error>
#include <thread>

#include "base/configure/remote/Configure.h"
#include "base/storage/log/FileLogger.h"
#include "base/storage/log/Log.h"
#include "base/storage/log/Logger.h"
#include "base/system/info/CommonInfo.h"

namespace VBase {

namespace {

// Log files older than this many hours are removed at start.
constexpr int kOldLogHours = 240;

void RemoveOldLogFilesThread() { VFileLogger::RemoveOldLogFiles("Vorna", kOldLogHours, -1); }

// The logger's "LogLevel" lookup: a level stored in the configuration overrides the game's.
VString ReadConfigString(const char* module, const char* key, const char* defaultValue) {
  return Vorna::Configure::GetInstance()->GetString(module, key, defaultValue);
}

}  // namespace

VBaseInitializer::VBaseInitializer() : VBaseInitializer("Vorna") {}

VBaseInitializer::VBaseInitializer(const char* name) {
  CCommonInfo::GetInstance()->SetSDKName(name != nullptr ? name : "Vorna");
  SetConfigStringReader(&ReadConfigString);
  CreateLogger();
  // The removal runs beside the first log writes; it never touches the current hour's file.
  // The thread ends on its own and nobody waits for it.
  try {
    std::thread cleaner(&RemoveOldLogFilesThread);
    VDEBUGLOG_AT(kLogInfo, "CreateThread %s:%p", "RemoveOldLogFilesThread",
                 reinterpret_cast<void*>(cleaner.native_handle()));
    cleaner.detach();
  } catch (const std::system_error& error) {
    VDEBUGLOG_AT(kLogError, "RemoveOldLogFilesThread not started: %s", error.what());
  }
}

}  // namespace VBase
