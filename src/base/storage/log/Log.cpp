#include "base/storage/log/Log.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/storage/log/LogInternal.h"
#include "base/storage/log/Logger.h"
#include "base/system/Clock.h"
#include "platform/DebugOutput.h"

namespace VBase {
namespace {

constexpr const char* kModuleName = "Vorna";

// Process-wide state. All three are read from any thread without a lock; the logger is never
// freed once published.
std::atomic<int> g_level{kLogInfo};
std::atomic<Logger*> g_logger{nullptr};
std::atomic<bool> g_ready{false};
std::mutex g_createLock;  // constant-initialised: usable while the library loads

// Keeps errno as the caller left it for the life of the scope.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : m_saved(errno) {}
  ~ErrnoKeeper() { errno = m_saved; }

 private:
  int m_saved;
};

void FormatMessage(char* out, const char* fmt, va_list args) {
  if (std::vsnprintf(out, kLogBufferSize, fmt, args) < 0) out[0] = '\0';
}

// The part of a source path after its last backslash, else after its last slash.
const char* SourceFileName(const char* file) {
  if (file == nullptr) return "";
  const char* cut = std::strrchr(file, '\\');
  if (cut == nullptr) cut = std::strrchr(file, '/');
  return cut == nullptr ? file : cut + 1;
}

}  // namespace

void WriteLineToDebugger(char* line, int length) {
  // One write per line: line and line feed together, so that lines of several threads never
  // interleave. The buffer holds kLogBufferSize + 1 bytes.
  line[length] = '\n';
  line[length + 1] = '\0';
  VPlatform::WriteDebugOutput(line);
  line[length] = '\0';
}

Logger* GetLogger() { return g_logger.load(std::memory_order_acquire); }

bool IsLoggerReady() { return g_ready.load(std::memory_order_acquire); }

const char* GetLogLevelName(int level) {
  switch (level) {
    case kLogDebug:
      return "Debug";
    case kLogInfo:
      return "Info";
    case kLogWarning:
      return "Warning";
    case kLogEvent:
      return "Event";
    case kLogError:
      return "Error";
    default:
      return "Unkonwn";
  }
}

int FormatLogLine(char* out, int level, const char* file, int line, const char* func,
                  const char* module, const char* message) {
  // One clock reading gives both the calendar time and the milliseconds, so that the two
  // always belong to the same instant.
  struct timeval now;
  GetTimeOfDay(&now, nullptr);
  time_t seconds = static_cast<time_t>(now.tv_sec);
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof(local));
  int n = std::snprintf(
      out, kLogBufferSize, "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d %.3d] | %s | [%s] |%u| %s:%d|%s| %s",
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
      local.tm_sec, static_cast<int>(now.tv_usec / 1000), GetLogLevelName(level),
      module != nullptr ? module : "", static_cast<unsigned>(gettid()), SourceFileName(file), line,
      func != nullptr ? func : "", message != nullptr ? message : "");
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return n < kLogBufferSize ? n : kLogBufferSize - 1;
}

void WriteLogToDebugger(int level, const char* file, int line, const char* func,
                        const char* message) {
  if (message == nullptr) return;
  ErrnoKeeper keepErrno;
  char text[kLogBufferSize + 1];
  int length = FormatLogLine(text, level, file, line, func, kModuleName, message);
  WriteLineToDebugger(text, length);
}

void WriteLog(int level, const char* file, int line, const char* func, const char* fmt, ...) {
  if (fmt == nullptr) return;
  Logger* logger = IsLoggerReady() ? GetLogger() : nullptr;
  // A line below the level is dropped before it is formatted: the logger would drop it anyway.
  if (logger != nullptr && level < logger->GetLevel()) return;
  ErrnoKeeper keepErrno;
  char message[kLogBufferSize];
  va_list args;
  va_start(args, fmt);
  FormatMessage(message, fmt, args);
  va_end(args);
  if (logger != nullptr) {
    logger->Log(level, file, line, func, message);
  } else {
    WriteLogToDebugger(level, file, line, func, message);
  }
}

void DebugLog(int level, const char* file, int line, const char* func, const char* fmt, ...) {
  if (fmt == nullptr) return;
  ErrnoKeeper keepErrno;
  char message[kLogBufferSize];
  va_list args;
  va_start(args, fmt);
  FormatMessage(message, fmt, args);
  va_end(args);
  WriteLogToDebugger(level, file, line, func, message);
}

void SetLogLevel(int level) {
  g_level.store(level, std::memory_order_relaxed);
  if (Logger* logger = GetLogger()) logger->SetLevel(level);
}

bool IsLogLevelEnabled(int level) {
  Logger* logger = GetLogger();
  return logger == nullptr || level >= logger->GetLevel();
}

void SetLogCallback(LogCallback callback) {
  if (Logger* logger = GetLogger()) logger->SetCallback(callback);
}

void SetLogConsoleOutput(bool enabled) {
  if (Logger* logger = GetLogger()) logger->SetOption("LogConsoleOutput", enabled ? 1 : 0);
}

void CreateLogger() {
  std::lock_guard<std::mutex> hold(g_createLock);
  if (GetLogger() != nullptr) return;
  // Never deleted: threads may log until the process ends.
  Logger* logger = new Logger(kModuleName);
  g_logger.store(logger, std::memory_order_release);
  logger->SetLevel(g_level.load(std::memory_order_relaxed));
  logger->Init();
  g_ready.store(true, std::memory_order_release);
}

void WispLog(int level, const char* file, int line, const char* func, const char* module,
             const char* session, int32_t stage, int32_t status, int32_t errCode, int32_t errCode2,
             const char* errorMsg, const char* userInfo, const char* resv, const char* fmt, ...) {
  ErrnoKeeper keepErrno;
  if (module == nullptr || session == nullptr || errorMsg == nullptr || userInfo == nullptr ||
      resv == nullptr || fmt == nullptr) {
    VPlatform::WriteDebugOutput("Error, Parameter is NULL.\n");
    return;
  }
  char message[kLogBufferSize];
  va_list args;
  va_start(args, fmt);
  FormatMessage(message, fmt, args);
  va_end(args);
  Logger* logger = IsLoggerReady() ? GetLogger() : nullptr;
  if (logger != nullptr) {
    logger->WispLog(level, file, line, func, module, session, stage, status, errCode, errCode2,
                    errorMsg, userInfo, resv, message);
    return;
  }
  char text[kLogBufferSize + 1];
  int length = FormatWispText(text, module, session, stage, status, errCode, errCode2, errorMsg,
                              userInfo, resv, message);
  WriteLineToDebugger(text, length);
}

int FormatWispText(char* out, const char* module, const char* session, int32_t stage,
                   int32_t status, int32_t errCode, int32_t errCode2, const char* errorMsg,
                   const char* userInfo, const char* resv, const char* message) {
  int n = std::snprintf(out, kLogBufferSize,
                        "|WispLog|  Module:%s Session:%s Stage:%d Status:%d ErrCode:%d "
                        "ErrCode2:%d ErrorMsg:%s UserInfo:%s Resv:%s %s",
                        module, session, stage, status, errCode, errCode2, errorMsg, userInfo, resv,
                        message);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  return n < kLogBufferSize ? n : kLogBufferSize - 1;
}

const char* GetCoreVersion() { return "1.2.10.1856"; }

const char* GetCoreVersionHash() { return "8a4f5296c05f49566dcd2a2ec28c3fae50b4ea63"; }

}  // namespace VBase
