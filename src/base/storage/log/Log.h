#pragma once

#include <cstdint>

#include "base/storage/log/FunctionName.h"

// The one process-wide log of the SDK. Every component writes through WriteLog (or the VLOG_*
// macros below); the logger filters by level, formats one line with local time, level, module,
// thread and source position and hands it to the debugger output, the hourly log file and an
// optional callback. Until the logger is ready, and for the logging layer's own messages
// (DebugLog), lines go to the debugger output only. A log call never changes errno.

namespace VBase {

// Log levels. Level 5 is only a threshold that silences everything; nothing logs at it.
typedef int32_t VLogPriority;
enum : VLogPriority {
  kLogDebug = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogEvent = 3,
  kLogError = 4,
  kLogNone = 5,
};

// Size of every message and line buffer; texts are cut to one byte less.
constexpr int kLogBufferSize = 4096;

// The callback sink: level and the line without its line feed.
typedef void (*LogCallback)(uint32_t level, const char* line);

// The program-wide log call: formats the message (cut at 4095 characters) and hands it to the
// logger when it is ready, else to the debugger output. A null format writes nothing.
void WriteLog(int level, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Like WriteLog, but always builds the line itself and writes it to the debugger output only,
// whatever the level. The logging, file and settings layers report their own trouble with it,
// so that those messages never re-enter the logger.
void DebugLog(int level, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Builds the line of an already formatted message (module "Vorna") and writes it to the
// debugger output, with no level filter. A null message writes nothing.
void WriteLogToDebugger(int level, const char* file, int line, const char* func,
                        const char* message);

// Prints one log line into out (kLogBufferSize bytes); returns the line's length (at most
// kLogBufferSize - 1).
int FormatLogLine(char* out, int level, const char* file, int line, const char* func,
                  const char* module, const char* message);

// The name of a level in a line: "Debug" ... "Error", "Unkonwn" for every other value.
const char* GetLogLevelName(int level);

// Stores the process-wide level (remembered before the logger exists) and applies it to the
// logger when it exists.
void SetLogLevel(int level);

// True when no logger exists, otherwise whether level is at least the logger's level.
bool IsLogLevelEnabled(int level);

// Installs (or, with null, removes) the callback sink when the logger exists.
void SetLogCallback(LogCallback callback);

// Turns the logger's debugger output on or off when the logger exists.
void SetLogConsoleOutput(bool enabled);

// Creates the single logger (module "Vorna") once, applies the stored level, initialises it and
// marks it ready. Does nothing when the logger exists.
void CreateLogger();

// The structured developer-diagnostics line. Written only when the settings provider's
// "VornaWispLogMode" is 1 (or, before the logger is ready, to the debugger output).
void WispLog(int level, const char* file, int line, const char* func, const char* module,
             const char* session, int32_t stage, int32_t status, int32_t errCode, int32_t errCode2,
             const char* errorMsg, const char* userInfo, const char* resv, const char* fmt, ...)
    __attribute__((format(printf, 14, 15)));

// The base library's version text and its build identifier (40 lower-case hex characters).
const char* GetCoreVersion();
const char* GetCoreVersionHash();

// The base library's load-time start: fixes the application path to the working directory,
// creates the logger and starts the thread that removes old log files. Safe to call more than once
// (later calls do nothing). The shared library calls it while it loads; test programs call it
// before their first test.
void StartAtLoad();

}  // namespace VBase

// Convenience macros: the caller's source position and qualified function name.
#define VLOG_AT(level, ...) \
  ::VBase::WriteLog((level), __FILE__, __LINE__, VLOG_FUNCTION_NAME, __VA_ARGS__)
#define VLOG_DEBUG(...) VLOG_AT(::VBase::kLogDebug, __VA_ARGS__)
#define VLOG_INFO(...) VLOG_AT(::VBase::kLogInfo, __VA_ARGS__)
#define VLOG_WARNING(...) VLOG_AT(::VBase::kLogWarning, __VA_ARGS__)
#define VLOG_EVENT(...) VLOG_AT(::VBase::kLogEvent, __VA_ARGS__)
#define VLOG_ERROR(...) VLOG_AT(::VBase::kLogError, __VA_ARGS__)
#define VDEBUGLOG_AT(level, ...) \
  ::VBase::DebugLog((level), __FILE__, __LINE__, VLOG_FUNCTION_NAME, __VA_ARGS__)
