#include <atomic>
#include <thread>

#include "base/storage/file/Path.h"
#include "base/storage/log/FileLogger.h"
#include "base/storage/log/Log.h"

namespace VBase {
namespace {

// Files older than this many hours are removed when the library loads.
constexpr int kOldLogHours = 240;

std::atomic<bool> g_started{false};

void RemoveOldLogFilesThread() { VFileLogger::RemoveOldLogFiles("Vorna", kOldLogHours, -1); }

}  // namespace

void StartAtLoad() {
  if (g_started.exchange(true)) return;
  // Every file of the SDK lives under the working directory the process has now.
  CPath::GetAppPath();
  CreateLogger();
  // The removal runs beside the first log writes; it never touches the current hour's file.
  // The thread ends on its own and nobody waits for it.
  std::thread cleaner(&RemoveOldLogFilesThread);
  VDEBUGLOG_AT(kLogInfo, "CreateThread %s:%p", "RemoveOldLogFilesThread",
               reinterpret_cast<void*>(cleaner.native_handle()));
  cleaner.detach();
}

}  // namespace VBase
