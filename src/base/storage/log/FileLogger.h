#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "base/container/VString.h"
#include "base/storage/file/File.h"
#include "base/system/CriticalSection.h"

namespace VBase {

// The logger's file sink: appends each line to one file per module and local hour,
// <cache>/VornaSDKLog/<module>/<module>_YYYYMMDDHH.log, starts a new file when the hour (or
// date) changes or the file vanished, can cap a file's size, and removes old files. Its own
// trouble goes to the debugger output only (DebugLog), never into a log file.
class VFileLogger {
 public:
  // sizeLimitMegabytes 0 means no limit. exceedOperation: 0 deletes an over-long file and starts
  // it again, 1 stops writing until the next file, anything else never checks.
  VFileLogger(const char* moduleName, int32_t synchronous, int32_t sizeLimitMegabytes,
              int32_t exceedOperation);
  ~VFileLogger();
  VFileLogger(const VFileLogger&) = delete;
  VFileLogger& operator=(const VFileLogger&) = delete;

  // Appends length bytes to the current hour's file; nothing for null data or length 0.
  void Log2File(const char* data, uint32_t length);
  void Log2File(const char* text);
  // Log2File at the local time now instead of the clock's: the logger gives the time its line
  // carries, so that the line lands in the file of its own hour.
  void Log2File(const char* data, uint32_t length, const struct tm& now);

  // The full path of the file for the stored hour; false before the first write or without a
  // folder.
  bool GetFilePathByTime(VString& out);
  // Replaces the current file by path opened for appending; false (with a log line) when it
  // does not open.
  bool OpenLogFile(const char* path);

  // Deletes the module's oldest files beyond maxCount (no count limit when negative), then every
  // entry whose name's hour is more than maxHours old; names that do not parse count as very old.
  static void RemoveOldLogFiles(const char* moduleName, int maxHours, int maxCount);
  // Seconds since 1970 of the local hour in a log file name ("<module>_YYYYMMDDHH.log" or
  // ".jotlog", read as standard time); 0 when it does not parse.
  static int64_t GetLogFileTimeStamp(const char* fileName);

  // The module's log folder under cachePath (a path ending with a separator or not).
  static VString LogFolderOf(const char* cachePath, const char* moduleName);

 private:
  // Finds or creates the module's folder; false (with a log line where due) when it cannot.
  bool EnsureFolder();
  // Opens the file of the stored hour; false (with a log line) on failure.
  bool OpenCurrentHourFile();
  // Whether the open file is still at its path.
  bool FileStillThere();

  // Tells, without looking the path up, whether anything may have happened to the open file or
  // the folders above it since it was opened.
  class FileWatch;

  std::unique_ptr<CCriticalSection> m_lock;
  std::unique_ptr<FileWatch> m_watch;
  std::unique_ptr<CFile> m_file;
  std::unique_ptr<struct tm> m_lastTime;
  VString m_folder;
  VString m_moduleName;
  int32_t m_synchronous;
  int64_t m_sizeLimit;
  int32_t m_exceedOperation;
};

}  // namespace VBase
