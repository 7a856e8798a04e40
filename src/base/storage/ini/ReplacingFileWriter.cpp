/*
 * Builds the replacement beside the target, then renames it into place. The m_written flag ties
 * the steps together: WriteTemporary sets it once the data is flushed and the descriptor closed,
 * and Commit refuses to run without it. Discard, which the destructor also calls, unlinks the
 * temporary only while the flag is set.
 */
#include "base/storage/ini/ReplacingFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace VBase {

namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t done = ::write(fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may accept only part: if 4 of 10 bytes go, the next pass starts at byte 4 with 6
    // left.
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

CReplacingFileWriter::CReplacingFileWriter(const char* path, bool ownerOnly)
    : m_path(path != nullptr ? path : ""),
      m_temporary(m_path + ".tmp"),
      m_ownerOnly(ownerOnly),
      m_written(false) {}

CReplacingFileWriter::~CReplacingFileWriter() { Discard(); }

bool CReplacingFileWriter::WriteTemporary(const void* data, size_t size) {
  Discard();
  if (m_path.empty()) return false;
  // O_NOFOLLOW: a link planted at the temporary's name must not redirect the write.
  int fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  m_ownerOnly ? 0600 : 0666);
  if (fd < 0) return false;
  bool ok = true;
  struct stat old;
  if (m_ownerOnly) {
    // A temporary left behind by an earlier run may have other permissions.
    ok = ::fchmod(fd, 0600) == 0;
  } else if (::stat(m_path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // The mode passed to open is narrowed by the mask and ignored for an existing temporary, so
    // the old permissions are set explicitly.
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  }
  // Without the flush before the rename, a crash could leave the path naming incomplete data.
  ok = ok && WriteAll(fd, data, size) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(m_temporary.c_str());
    return false;
  }
  m_written = true;
  return true;
}

bool CReplacingFileWriter::Commit() {
  if (!m_written) return false;
  // Cleared before the rename, so whatever its outcome a second Commit fails and the destructor
  // unlinks nothing.
  m_written = false;
  if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    ::unlink(m_temporary.c_str());
    return false;
  }
  return true;
}

void CReplacingFileWriter::Discard() {
  if (!m_written) return;
  m_written = false;
  ::unlink(m_temporary.c_str());
}

bool CReplacingFileWriter::Replace(const char* path, const void* data, size_t size,
                                   bool ownerOnly) {
  CReplacingFileWriter writer(path, ownerOnly);
  return writer.WriteTemporary(data, size) && writer.Commit();
}

}  // namespace VBase
