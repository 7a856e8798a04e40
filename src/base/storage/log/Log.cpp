#include "base/storage/log/Log.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace {

// Appends to a line buffer as snprintf into kLogBufferSize bytes would: the text is cut at
// kLogBufferSize - 1 bytes, while the length it would have had is still counted.
class LineWriter {
 public:
  explicit LineWriter(char* out) : m_out(out), m_length(0) {}

  void Text(const char* text) {
    const size_t n = std::strlen(text);
    if (m_length < kLimit) {
      const size_t room = kLimit - m_length;
      std::memcpy(m_out + m_length, text, n < room ? n : room);
    }
    m_length += n;
  }
  void Char(char c) {
    if (m_length < kLimit) m_out[m_length] = c;
    ++m_length;
  }
  // %.<digits>d, and %d for digits 1.
  void Int(long long value, int digits) {
    char buffer[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
      buffer[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (n < digits) buffer[n++] = '0';
    if (value < 0) buffer[n++] = '-';
    while (n > 0) Char(buffer[--n]);
  }
  // Ends the text; its length as FormatLogLine reports it.
  int Finish() {
    m_out[m_length < kLimit ? m_length : kLimit] = '\0';
    return static_cast<int>(m_length < kLimit ? m_length : kLimit);
  }

 private:
  static constexpr size_t kLimit = kLogBufferSize - 1;
  char* m_out;
  size_t m_length;
};

// The calendar part of the line ("[YYYY-MM-DD HH:MM:SS "), kept per thread for the second and
// the TZ setting it was made for: lines of the same second share it. (libc's own zone
// variables are not read here: another thread's first localtime_r may be filling them.)
constexpr size_t kZoneTextSize = 64;

struct DatePrefix {
  bool valid = false;
  int64_t seconds = 0;
  char zone[kZoneTextSize];
  char text[64];
};
thread_local DatePrefix t_datePrefix;

const char* DatePrefixOf(int64_t secondsSinceEpoch) {
  DatePrefix& cached = t_datePrefix;
  const char* zone = std::getenv("TZ");
  if (zone == nullptr) zone = "";
  const size_t zoneLength = std::strlen(zone);
  if (cached.valid && cached.seconds == secondsSinceEpoch && zoneLength < kZoneTextSize &&
      std::memcmp(cached.zone, zone, zoneLength + 1) == 0) {
    return cached.text;
  }
  time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof(local));
  if (std::snprintf(cached.text, sizeof cached.text, "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec) < 0) {
    cached.text[0] = '\0';
  }
  cached.seconds = secondsSinceEpoch;
  // A setting too long to keep is never matched: its lines are made afresh each time.
  cached.valid = zoneLength < kZoneTextSize;
  if (cached.valid) std::memcpy(cached.zone, zone, zoneLength + 1);
  return cached.text;
}

// The thread's id, asked of the system once per thread. A child made by fork is a new thread
// with the same memory: its copy of the cached id is dropped there.
thread_local unsigned t_threadId = 0;

void ForgetThreadIdInChild() { t_threadId = 0; }

unsigned ThreadId() {
  if (t_threadId == 0) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild); });
    t_threadId = static_cast<unsigned>(gettid());
  }
  return t_threadId;
}

}  // namespace

int FormatLogLine(char* out, int level, const char* file, int line, const char* func,
                  const char* module, const char* message) {
  // One clock reading gives both the calendar time and the milliseconds, so that the two
  // always belong to the same instant.
  struct timeval now;
  GetTimeOfDay(&now, nullptr);
  // "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d %.3d] | %s | [%s] |%u| %s:%d|%s| %s", written field by
  // field in one pass.
  LineWriter w(out);
  w.Text(DatePrefixOf(static_cast<int64_t>(now.tv_sec)));
  w.Int(static_cast<int>(now.tv_usec / 1000), 3);
  w.Text("] | ");
  w.Text(GetLogLevelName(level));
  w.Text(" | [");
  w.Text(module != nullptr ? module : "");
  w.Text("] |");
  w.Int(ThreadId(), 1);
  w.Text("| ");
  w.Text(SourceFileName(file));
  w.Char(':');
  w.Int(line, 1);
  w.Char('|');
  w.Text(func != nullptr ? func : "");
  w.Text("| ");
  w.Text(message != nullptr ? message : "");
  return w.Finish();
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
