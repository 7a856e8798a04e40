#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>

#include "base/container/VString.h"
#include "base/storage/log/Log.h"

namespace VBase {
class CCriticalSection;
class CCondition;
class VFileLogger;
}  // namespace VBase

namespace Vorna {

// The logger interface of the SDK.
class ILogger {
 public:
  virtual bool IsValid() = 0;
  virtual void SetOption(const char* key, int32_t value) = 0;
  virtual void SetCallback(VBase::LogCallback callback) = 0;
  virtual void SetLevel(int level) = 0;
  virtual void Init() = 0;
  virtual void Log(int level, const char* file, int line, const char* func,
                   const char* message) = 0;
  virtual void WispLog(int level, const char* file, int line, const char* func, const char* module,
                       const char* session, int32_t stage, int32_t status, int32_t errCode,
                       int32_t errCode2, const char* errorMsg, const char* userInfo,
                       const char* resv, const char* message) = 0;
  virtual int GetLevel() = 0;
  virtual void RemoveOldLogFiles(int maxHours, int maxCount) = 0;

 protected:
  // The logger lives until the process ends; nothing deletes it through the interface.
  ~ILogger() = default;
};

}  // namespace Vorna

namespace VBase {

// Reads a text setting of the configuration store by module and key, giving defaultValue when
// the setting is absent. The configuration installs its reader here; until then the default
// reader gives defaultValue for every key.
using ConfigStringReader = VString (*)(const char* module, const char* key,
                                       const char* defaultValue);
// Installs reader (null restores the default one) and returns the previous reader.
ConfigStringReader SetConfigStringReader(ConfigStringReader reader);

// The one process-wide logger. Its level, options and callback may be read from any thread.
class Logger final : public Vorna::ILogger {
 public:
  explicit Logger(const char* moduleName);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool IsValid() override { return true; }
  // "LogMode", "LogSingleSizeLimit", "LogExceedOp", "LogConsoleOutput"; others are refused with
  // a debugger line.
  void SetOption(const char* key, int32_t value) override;
  void SetCallback(LogCallback callback) override;
  // Stores level; a "LogLevel" in the configuration (module "VornaCore", else the logger's
  // module) overrides it.
  void SetLevel(int level) override;
  // Creates the lock, the file writer and the flush condition, once.
  void Init() override;
  // Drops lines below the level; writes the line to the debugger output (when enabled), the
  // hourly file and the callback. errno is preserved.
  void Log(int level, const char* file, int line, const char* func, const char* message) override;
  // Log of the message that fmt and args print (WriteLog's message), printed straight into the
  // line; a null fmt writes nothing.
  void LogPrinted(int level, const char* file, int line, const char* func, const char* fmt,
                  va_list args);
  void WispLog(int level, const char* file, int line, const char* func, const char* module,
               const char* session, int32_t stage, int32_t status, int32_t errCode,
               int32_t errCode2, const char* errorMsg, const char* userInfo, const char* resv,
               const char* message) override;
  int GetLevel() override { return m_level.load(std::memory_order_relaxed); }
  void RemoveOldLogFiles(int maxHours, int maxCount) override;

  const VString& GetModuleName() const { return m_moduleName; }

 private:
  // Hands a built line (length characters in a buffer of kLogBufferSize + 1 bytes) made at
  // the local time local to the debugger output, the file writer and the callback.
  void Deliver(int level, char* text, int length, const struct tm& local);

  // Lock and condition are created by Init and only read afterwards.
  std::unique_ptr<CCriticalSection> m_lock;
  std::unique_ptr<CCondition> m_flushCondition;
  std::unique_ptr<VFileLogger> m_fileLogger;
  std::atomic<int> m_level;
  VString m_moduleName;
  int32_t m_synchronous;
  std::atomic<int32_t> m_logMode;
  std::atomic<LogCallback> m_callback;
  std::atomic<int32_t> m_singleSizeLimit;
  std::atomic<int32_t> m_exceedOperation;
  std::atomic<int32_t> m_consoleOutput;
  std::atomic<bool> m_initialized;
};

// The process-wide logger, null until CreateLogger; and whether it is ready for WriteLog.
Logger* GetLogger();
bool IsLoggerReady();

}  // namespace VBase
