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

namespace {

// A level's name in the line and its length.
struct LevelName {
  const char* text;
  size_t length;
};

template <size_t N>
constexpr LevelName NameOf(const char (&text)[N]) {
  return LevelName{text, N - 1};
}

LevelName LevelNameOf(int level) {
  switch (level) {
    case kLogDebug:
      return NameOf("Debug");
    case kLogInfo:
      return NameOf("Info");
    case kLogWarning:
      return NameOf("Warning");
    case kLogEvent:
      return NameOf("Event");
    case kLogError:
      return NameOf("Error");
    default:
      return NameOf("Unkonwn");
  }
}

}  // namespace

const char* GetLogLevelName(int level) { return LevelNameOf(level).text; }

namespace {

// Room for the digits of any long long, its sign and zeros up to 20 digits.
constexpr int kReversedIntSize = 24;

// %.<digits>d of value (digits at most 20), written last character first into buffer (at least
// kReversedIntSize bytes); returns the number of characters.
int ReversedInt(char* buffer, long long value, int digits) {
  int n = 0;
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    buffer[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n < digits) buffer[n++] = '0';
  if (value < 0) buffer[n++] = '-';
  return n;
}

// Appends to a line buffer as snprintf into kLogBufferSize bytes would: the text is cut at
// kLogBufferSize - 1 bytes, while the length it would have had is still counted.
class LineWriter {
 public:
  explicit LineWriter(char* out, size_t length = 0) : m_out(out), m_length(length) {}

  void Text(const char* text) { Text(text, std::strlen(text)); }
  void Text(const char* text, size_t n) {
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
    char buffer[kReversedIntSize];
    int n = ReversedInt(buffer, value, digits);
    while (n > 0) Char(buffer[--n]);
  }
  // Prints the message of fmt and args as the line's last field, straight into the line: the
  // same text as the message printed into a buffer of its own (kLogBufferSize bytes) and then
  // appended, since the line keeps fewer of its characters than such a buffer would. The
  // message is always printed, even when nothing of it fits, so that its arguments are used
  // as they would be.
  void Printed(const char* fmt, va_list args) {
    const size_t at = m_length < kLimit ? m_length : kLimit;
    char* text = m_out + at;
    if (std::vsnprintf(text, kLimit - at + 1, fmt, args) < 0) text[0] = '\0';
    // A message ends at its first zero byte, as one read back from its own buffer would.
    if (m_length < kLimit) m_length += std::strlen(text);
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

// The calendar part of the line ("[YYYY-MM-DD HH:MM:SS "), kept per thread with its local
// time for the second and the TZ setting it was made for: lines of the same second share it.
// (libc's own zone variables are not read here: another thread's first localtime_r may be
// filling them.) Trivially constructible, so that the thread's copy needs no set-up on use.
constexpr size_t kZoneTextSize = 64;

struct DatePrefix {
  bool valid;
  int64_t seconds;
  struct tm local;
  size_t length;
  char zone[kZoneTextSize];
  char text[64];
};
thread_local DatePrefix t_datePrefix;

// Whether zone is the text kept (which is at most kZoneTextSize - 1 characters long).
bool SameZone(const char* kept, const char* zone) {
  for (size_t i = 0; i < kZoneTextSize; ++i) {
    if (kept[i] != zone[i]) return false;
    if (zone[i] == '\0') return true;
  }
  return false;
}

const DatePrefix& DatePrefixOf(int64_t secondsSinceEpoch) {
  DatePrefix& cached = t_datePrefix;
  const char* zone = std::getenv("TZ");
  if (zone == nullptr) zone = "";
  if (cached.valid && cached.seconds == secondsSinceEpoch && SameZone(cached.zone, zone)) {
    return cached;
  }
  time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  struct tm& local = cached.local;
  if (localtime_r(&seconds, &local) == nullptr) std::memset(&local, 0, sizeof(local));
  const int n = std::snprintf(cached.text, sizeof cached.text, "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d ",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec);
  if (n < 0) cached.text[0] = '\0';
  cached.length = n < 0 ? 0 : std::strlen(cached.text);
  cached.seconds = secondsSinceEpoch;
  // A setting too long to keep is never matched: its lines are made afresh each time.
  const size_t zoneLength = std::strlen(zone);
  cached.valid = zoneLength < kZoneTextSize;
  if (cached.valid) std::memcpy(cached.zone, zone, zoneLength + 1);
  return cached;
}

// The thread's id and its decimal text, asked of the system once per thread. A child made by
// fork is a new thread with the same memory: its copy of the cached id is dropped there.
struct ThreadIdText {
  unsigned id;
  size_t length;
  char text[16];
};
thread_local ThreadIdText t_threadId;

void ForgetThreadIdInChild() { t_threadId.id = 0; }

const ThreadIdText& ThreadId() {
  ThreadIdText& cached = t_threadId;
  if (cached.id == 0) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild); });
    cached.id = static_cast<unsigned>(gettid());
    const int n = std::snprintf(cached.text, sizeof cached.text, "%u", cached.id);
    cached.length = n < 0 ? 0 : static_cast<size_t>(n);
  }
  return cached;
}

// Unchecked writers of a head that is known to fit: each returns the end of what it wrote.
char* Put(char* at, const char* text, size_t n) {
  std::memcpy(at, text, n);
  return at + n;
}

// %.<digits>d (digits at most 10): at most 11 characters.
char* PutInt(char* at, int value, int digits) {
  char buffer[kReversedIntSize];
  int n = ReversedInt(buffer, value, digits);
  while (n > 0) *at++ = buffer[--n];
  return at;
}

// What the fields of a head other than its texts take at most: the milliseconds and the line
// number (11 characters each) and the separators "] | ", " | [", "] |", "| ", ":", "|", "| ".
constexpr size_t kHeadNumbersAndSeparators = 11 + 4 + 4 + 3 + 2 + 1 + 11 + 1 + 2;

// Writes the fields of the line before its message and returns the writer positioned after
// them; the line's local time goes to local when asked.
LineWriter WriteLineHead(char* out, int level, const char* file, int line, const char* func,
                         const char* module, size_t moduleLength, struct tm* local) {
  // One clock reading gives both the calendar time and the milliseconds, so that the two
  // always belong to the same instant.
  struct timeval now;
  GetTimeOfDay(&now, nullptr);
  const DatePrefix& date = DatePrefixOf(static_cast<int64_t>(now.tv_sec));
  if (local != nullptr) *local = date.local;
  const int milliseconds = static_cast<int>(now.tv_usec / 1000);
  const LevelName levelName = LevelNameOf(level);
  const ThreadIdText& threadId = ThreadId();
  const char* fileName = SourceFileName(file);
  const size_t fileLength = std::strlen(fileName);
  if (func == nullptr) func = "";
  const size_t funcLength = std::strlen(func);

  // "[%.4d-%.2d-%.2d %.2d:%.2d:%.2d %.3d] | %s | [%s] |%u| %s:%d|%s| %s", up to the message.
  // Nearly every head fits the line by far: it is written without checks at each field.
  if (date.length + levelName.length + moduleLength + threadId.length + fileLength + funcLength +
          kHeadNumbersAndSeparators <=
      kLogBufferSize - 1) {
    char* at = Put(out, date.text, date.length);
    at = PutInt(at, milliseconds, 3);
    at = Put(at, "] | ", 4);
    at = Put(at, levelName.text, levelName.length);
    at = Put(at, " | [", 4);
    at = Put(at, module, moduleLength);
    at = Put(at, "] |", 3);
    at = Put(at, threadId.text, threadId.length);
    at = Put(at, "| ", 2);
    at = Put(at, fileName, fileLength);
    *at++ = ':';
    at = PutInt(at, line, 1);
    *at++ = '|';
    at = Put(at, func, funcLength);
    at = Put(at, "| ", 2);
    return LineWriter(out, static_cast<size_t>(at - out));
  }
  // A head of huge texts is cut where the line ends.
  LineWriter w(out);
  w.Text(date.text, date.length);
  w.Int(milliseconds, 3);
  w.Text("] | ", 4);
  w.Text(levelName.text, levelName.length);
  w.Text(" | [", 4);
  w.Text(module, moduleLength);
  w.Text("] |", 3);
  w.Text(threadId.text, threadId.length);
  w.Text("| ", 2);
  w.Text(fileName, fileLength);
  w.Char(':');
  w.Int(line, 1);
  w.Char('|');
  w.Text(func, funcLength);
  w.Text("| ", 2);
  return w;
}

}  // namespace

int FormatLogLine(char* out, int level, const char* file, int line, const char* func,
                  const char* module, const char* message) {
  if (module == nullptr) module = "";
  return FormatLogLineOf(out, level, file, line, func, module, std::strlen(module), message,
                         nullptr);
}

int FormatLogLineOf(char* out, int level, const char* file, int line, const char* func,
                    const char* module, size_t moduleLength, const char* message,
                    struct tm* local) {
  LineWriter w = WriteLineHead(out, level, file, line, func, module, moduleLength, local);
  w.Text(message != nullptr ? message : "");
  return w.Finish();
}

int FormatLogLinePrinted(char* out, int level, const char* file, int line, const char* func,
                         const char* module, size_t moduleLength, struct tm* local, const char* fmt,
                         va_list args) {
  // A message may print errno ("%m"): it sees the caller's, whatever the fields before it did.
  const int callerErrno = errno;
  LineWriter w = WriteLineHead(out, level, file, line, func, module, moduleLength, local);
  errno = callerErrno;
  w.Printed(fmt, args);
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
  va_list args;
  va_start(args, fmt);
  if (logger != nullptr) {
    // The logger prints the message straight into its line.
    logger->LogPrinted(level, file, line, func, fmt, args);
  } else {
    char message[kLogBufferSize];
    FormatMessage(message, fmt, args);
    WriteLogToDebugger(level, file, line, func, message);
  }
  va_end(args);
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
