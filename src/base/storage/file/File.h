#pragma once

#include <cstdint>
#include <cstdio>

#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

// Open modes of CFile::Open; any other value opens read-only.
enum FileMode : int32_t {
  kFileModeReadWrite = 0,        // "wb+": read and write, created or truncated
  kFileModeAppend = 1,           // "ab+": read and append, created when missing
  kFileModeRead = 2,             // "rb": read only
  kFileModeReadWriteCreate = 3,  // "wb+": as kFileModeReadWrite
  kFileModeWrite = 4,            // "wb": write only, created or truncated
};

// Seek origins of CFile::Seek; any other value counts as kFilePositionBegin.
enum FilePosition : int32_t {
  kFilePositionBegin = 0,
  kFilePositionCurrent = 1,
  kFilePositionEnd = 2,
};

// A thin owner of one open C-library file stream and the path it was opened with. No
// operation throws; failures come back as false, 0 or -1. One user at a time.
class VORNA_API CFile {
 public:
  CFile();
  virtual ~CFile();
  // Two objects owning one stream would close it twice.
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // True when path is not null and names an existing file or folder.
  static bool Exist(const char* path);
  // Deletes the file (never a folder); true on success.
  static bool Remove(const char* path);
  static bool Rename(const char* oldPath, const char* newPath);
  // Always true: nothing is examined.
  static bool IsDir(const char* path);

  // Closes an open stream first, opens path in mode and keeps the path even when the open
  // fails. False for a null path or when the stream did not open.
  bool Open(const char* path, FileMode mode);
  void Close();
  // True when a stream is open and its path still exists.
  bool Exist() const;
  // Deletes the file at the stored path; the stream stays as it is.
  bool Remove();

  // Reads up to length bytes from offset (from the start) into buffer: the count read, 0 for
  // length 0 or a failed seek, -1 without a stream or buffer or on a read error.
  int32_t Read(void* buffer, uint32_t length);
  int32_t Read(void* buffer, int32_t offset, uint32_t length);
  // Writes all bytes from the start of the file (overwriting, not truncating) and flushes.
  bool Write(const void* data, uint32_t length);
  // Writes all bytes at the end of the file; no flush.
  bool Append(const void* data, uint32_t length);
  // Hands buffered bytes to the system; false without a stream or on failure.
  bool Flush();
  // Size of the open file, 0 without a stream or when measuring fails.
  uint32_t GetLength();
  // The new position from the start, 0 without a stream or when the seek fails.
  uint64_t Seek(uint64_t offset, FilePosition from);
  void SeekToBegin();
  void SeekToEnd();

  const VString& GetPath() const { return m_path; }
  bool IsOpen() const { return m_handle != nullptr; }

 private:
  FILE* m_handle;
  VString m_path;
  // Opened with kFileModeAppend: every write goes to the end by itself.
  bool m_appending;
  // The last operation on the stream was a read, so a write must be preceded by a seek.
  bool m_afterRead;
};

}  // namespace VBase
