/*
 * Turns a message into one log line and passes it to the debugger output, a file writer and a
 * callback. Log and LogPrinted differ in whether the message arrives already formatted; both drop
 * levels below the threshold, build the line in a stack buffer and give it to Deliver, while
 * WispLog composes its text first and then goes through Log. Level, options and callback sit in
 * atomics, so they can change while other threads log. Lines reach the file only after Init has
 * created the file writer.
 */
#include "base/storage/log/Logger.h"

#include <strings.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "base/configure/SettingsProvider.h"
#include "base/storage/log/FileLogger.h"
#include "base/storage/log/LogInternal.h"
#include "base/system/Clock.h"
#include "base/system/Condition.h"
#include "base/system/CriticalSection.h"
#include "platform/DebugOutput.h"

namespace VBase {
namespace {

VString ReadNoConfig(const char* /*module*/, const char* /*key*/, const char* defaultValue) {
  return VString(defaultValue);
}

std::atomic<ConfigStringReader> g_configReader{&ReadNoConfig};

// Set while this thread runs the log callback: a callback that logs still reaches the
// debugger output and the file, but never calls itself again.
thread_local bool t_inLogCallback = false;

// The destructor clears the flag instead of restoring an earlier value, which is enough because
// Deliver creates a guard only while the flag is clear.
class CallbackGuard {
 public:
  CallbackGuard() { t_inLogCallback = true; }
  ~CallbackGuard() { t_inLogCallback = false; }
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;
};

// The texts a "LogLevel" setting may hold, indexed by level.
const char* const kLevelSettingNames[] = {"Debug", "Info", "Warning", "Event", "Error", "None"};

const char* const kParameterIsNull = "Error, Parameter is NULL.\n";

}  // namespace

// Null is swapped for ReadNoConfig, so SetLevel can call the loaded pointer without testing it.
ConfigStringReader SetConfigStringReader(ConfigStringReader reader) {
  return g_configReader.exchange(reader != nullptr ? reader : &ReadNoConfig,
                                 std::memory_order_acq_rel);
}

Logger::Logger(const char* moduleName)
    : m_level(kLogInfo),
      m_moduleName(moduleName),
      m_synchronous(1),
      m_logMode(0),
      m_callback(nullptr),
      m_singleSizeLimit(0),
      m_exceedOperation(0),
      m_consoleOutput(1),
      m_initialized(false) {}

Logger::~Logger() {
  // The condition is bound to the lock, so it goes first.
  m_flushCondition.reset();
  m_lock.reset();
  m_fileLogger.reset();
}

// The two size options are handed to the file writer when Init constructs it, so setting them
// later does not alter that writer. "LogConsoleOutput" is read for each line, and values above 0
// turn the output on.
void Logger::SetOption(const char* key, int32_t value) {
  if (key == nullptr) {
    VDEBUGLOG_AT(kLogError, "Logger SetOption key is NULL");
    return;
  }
  if (std::strcmp(key, "LogMode") == 0) {
    m_logMode.store(value);
  } else if (std::strcmp(key, "LogSingleSizeLimit") == 0) {
    m_singleSizeLimit.store(value);
  } else if (std::strcmp(key, "LogExceedOp") == 0) {
    m_exceedOperation.store(value);
  } else if (std::strcmp(key, "LogConsoleOutput") == 0) {
    m_consoleOutput.store(value);
  } else {
    VDEBUGLOG_AT(kLogError, "Logger invalid key %s", key);
  }
}

// Takes no lock: a Deliver that has already loaded the previous callback may still run it after
// this returns.
void Logger::SetCallback(LogCallback callback) { m_callback.store(callback); }

void Logger::SetLevel(int level) {
  m_level.store(level, std::memory_order_relaxed);
  // A level in the configuration overrides the game's; "VornaCore" wins over the own module.
  ConfigStringReader read = g_configReader.load(std::memory_order_acquire);
  VString own = read(m_moduleName.c_str(), "LogLevel", "");
  // The module's own text serves as the default here, so it counts only when "VornaCore" has no
  // entry.
  VString text = read("VornaCore", "LogLevel", own.c_str());
  if (text.empty()) return;
  // Case is ignored: "warning" matches index 2 and becomes level 2. Text that matches no name
  // leaves the caller's level in place.
  for (int i = 0; i <= kLogNone; ++i) {
    if (strcasecmp(text.c_str(), kLevelSettingNames[i]) == 0) {
      m_level.store(i, std::memory_order_relaxed);
      return;
    }
  }
}

void Logger::Init() {
  if (m_initialized.load()) return;
  m_lock.reset(new CCriticalSection());
  m_fileLogger.reset(new VFileLogger(m_moduleName.c_str(), m_synchronous, m_singleSizeLimit.load(),
                                     m_exceedOperation.load()));
  // The condition takes the raw lock pointer, so the lock must be created before it.
  m_flushCondition.reset(new CCondition(m_lock.get(), false));
  int64_t first = CTime::GetTimeTick();
  int64_t second = CTime::GetTimeTick();
  VLOG_INFO("log init module %s, logMode %d, sync:%d, use mmap:%d, mmap cost %" PRId64 " us",
            m_moduleName.c_str(), m_logMode.load(), m_synchronous, 1, second - first);
  m_initialized.store(true);
}

void Logger::Log(int level, const char* file, int line, const char* func, const char* message) {
  // A level equal to the threshold passes: at threshold 1, level 1 is written and level 0 is
  // dropped.
  if (message == nullptr || level < GetLevel()) return;
  int savedErrno = errno;
  char text[kLogBufferSize + 1];
  struct tm local;
  int length = FormatLogLineOf(text, level, file, line, func, m_moduleName.c_str(),
                               static_cast<size_t>(m_moduleName.size()), message, &local);
  Deliver(level, text, length, local);
  errno = savedErrno;
}

void Logger::LogPrinted(int level, const char* file, int line, const char* func, const char* fmt,
                        va_list args) {
  // Filtering comes before any printing, so a dropped call never reads args.
  if (fmt == nullptr || level < GetLevel()) return;
  int savedErrno = errno;
  char text[kLogBufferSize + 1];
  struct tm local;
  int length = FormatLogLinePrinted(text, level, file, line, func, m_moduleName.c_str(),
                                    static_cast<size_t>(m_moduleName.size()), &local, fmt, args);
  Deliver(level, text, length, local);
  errno = savedErrno;
}

void Logger::Deliver(int level, char* text, int length, const struct tm& local) {
  if (m_consoleOutput.load(std::memory_order_relaxed) > 0) WriteLineToDebugger(text, length);
  if (m_synchronous == 1 && m_fileLogger) {
    // The file's hour is the one the line carries.
    text[length] = '\n';
    // The line feed has replaced the terminator, so the length must be passed: a line of 120
    // characters goes out as 121 bytes. The terminator is put back afterwards because the callback
    // gets the line without its feed.
    m_fileLogger->Log2File(text, static_cast<uint32_t>(length) + 1, local);
    text[length] = '\0';
  }
  LogCallback callback = m_callback.load(std::memory_order_acquire);
  // The flag is tested before the lock is taken, so a line logged from inside the callback skips
  // this block. The lock is held during the call, so a callback must not wait for another thread
  // that is itself logging.
  if (callback != nullptr && !t_inLogCallback) {
    CScopedLock hold(m_lock.get());
    CallbackGuard guard;
    callback(static_cast<uint32_t>(level), text);
  }
}

void Logger::WispLog(int level, const char* file, int line, const char* func, const char* module,
                     const char* session, int32_t stage, int32_t status, int32_t errCode,
                     int32_t errCode2, const char* errorMsg, const char* userInfo, const char* resv,
                     const char* message) {
  if (module == nullptr || session == nullptr || errorMsg == nullptr || userInfo == nullptr ||
      resv == nullptr || message == nullptr) {
    VPlatform::WriteDebugOutput(kParameterIsNull);
    return;
  }
  // An absent setting yields -1, which counts as off. With the setting at 1, the line still has to
  // pass the level filter in Log.
  if (SettingsProvider::GetInstance()->GetInt("VornaWispLogMode", -1) != 1) return;
  char text[kLogBufferSize];
  FormatWispText(text, module, session, stage, status, errCode, errCode2, errorMsg, userInfo, resv,
                 message);
  Log(level, file, line, func, text);
}

void Logger::RemoveOldLogFiles(int maxHours, int maxCount) {
  VFileLogger::RemoveOldLogFiles(m_moduleName.c_str(), maxHours, maxCount);
}

}  // namespace VBase
