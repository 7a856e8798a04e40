#include "base/storage/file/File.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace VBase {
namespace {

const char* ModeText(FileMode mode) {
  switch (mode) {
    case kFileModeReadWrite:
    case kFileModeReadWriteCreate:
      return "wb+";
    case kFileModeAppend:
      return "ab+";
    case kFileModeWrite:
      return "wb";
    case kFileModeRead:
    default:
      return "rb";
  }
}

int OriginOf(FilePosition from) {
  switch (from) {
    case kFilePositionCurrent:
      return SEEK_CUR;
    case kFilePositionEnd:
      return SEEK_END;
    case kFilePositionBegin:
    default:
      return SEEK_SET;
  }
}

}  // namespace

CFile::CFile() : m_handle(nullptr), m_appending(false), m_afterRead(false) {}

CFile::~CFile() { Close(); }

bool CFile::Exist(const char* path) {
  if (path == nullptr) return false;
  struct stat info;
  return ::stat(path, &info) == 0;
}

bool CFile::Remove(const char* path) {
  // unlink, not remove: a folder is never deleted through this call.
  return path != nullptr && ::unlink(path) == 0;
}

bool CFile::Rename(const char* oldPath, const char* newPath) {
  return oldPath != nullptr && newPath != nullptr && ::rename(oldPath, newPath) == 0;
}

bool CFile::IsDir(const char* /*path*/) { return true; }

bool CFile::Open(const char* path, FileMode mode) {
  if (path == nullptr) return false;
  Close();
  m_path = path;
  m_handle = std::fopen(path, ModeText(mode));
  m_appending = mode == kFileModeAppend;
  m_afterRead = false;
  return m_handle != nullptr;
}

void CFile::Close() {
  if (m_handle == nullptr) return;
  std::fclose(m_handle);
  m_handle = nullptr;
}

bool CFile::Exist() const { return m_handle != nullptr && Exist(m_path.c_str()); }

bool CFile::Remove() { return Remove(m_path.c_str()); }

int32_t CFile::Read(void* buffer, uint32_t length) { return Read(buffer, 0, length); }

int32_t CFile::Read(void* buffer, int32_t offset, uint32_t length) {
  if (m_handle == nullptr || buffer == nullptr) return -1;
  if (length == 0) return 0;
  if (std::fseek(m_handle, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  // The count is returned as a signed 32-bit value, so one read never asks for more.
  if (length > static_cast<uint32_t>(INT32_MAX)) length = static_cast<uint32_t>(INT32_MAX);
  m_afterRead = true;
  size_t got = std::fread(buffer, 1, length, m_handle);
  if (got < length && std::ferror(m_handle) != 0) {
    std::clearerr(m_handle);
    return -1;
  }
  return static_cast<int32_t>(got);
}

bool CFile::Write(const void* data, uint32_t length) {
  if (m_handle == nullptr || data == nullptr) return false;
  if (length == 0) return true;
  if (std::fseek(m_handle, 0, SEEK_SET) != 0) return false;
  m_afterRead = false;
  size_t written = std::fwrite(data, 1, length, m_handle);
  std::fflush(m_handle);
  return written == length;
}

bool CFile::Append(const void* data, uint32_t length) {
  if (m_handle == nullptr || data == nullptr) return false;
  if (length == 0) return true;
  // A stream opened for appending writes at the end anyway; its seek would only cost a size
  // query and a re-read of the last block. After a read the C library needs the seek.
  if (!m_appending || m_afterRead) {
    if (std::fseek(m_handle, 0, SEEK_END) != 0) return false;
    m_afterRead = false;
  }
  return std::fwrite(data, 1, length, m_handle) == length;
}

bool CFile::Flush() { return m_handle != nullptr && std::fflush(m_handle) == 0; }

uint32_t CFile::GetLength() {
  if (m_handle == nullptr) return 0;
  off_t previous = ::ftello(m_handle);
  if (previous < 0) return 0;
  if (::fseeko(m_handle, 0, SEEK_END) != 0) return 0;
  off_t size = ::ftello(m_handle);
  if (::fseeko(m_handle, previous, SEEK_SET) != 0 || size < 0) return 0;
  return static_cast<uint32_t>(size);
}

uint64_t CFile::Seek(uint64_t offset, FilePosition from) {
  if (m_handle == nullptr) return 0;
  // The offset is taken as signed, so a "negative" offset moves back from the origin.
  if (::fseeko(m_handle, static_cast<off_t>(offset), OriginOf(from)) != 0) return 0;
  m_afterRead = false;
  off_t position = ::ftello(m_handle);
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

void CFile::SeekToBegin() {
  if (m_handle != nullptr && std::fseek(m_handle, 0, SEEK_SET) == 0) m_afterRead = false;
}

void CFile::SeekToEnd() {
  if (m_handle != nullptr && std::fseek(m_handle, 0, SEEK_END) == 0) m_afterRead = false;
}

}  // namespace VBase
