#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace VBase {

// Replaces a file's content so that a failed or interrupted write never leaves a half-written
// file: the bytes go to "<path>.tmp", are flushed to the disk, and the temporary is then renamed
// over the path. Until the rename the old file stays as it was.
class CReplacingFileWriter {
 public:
  // ownerOnly: the file is made readable and writable by its owner only (mode 0600), whatever
  // the process's file-creation mask; otherwise it keeps the permissions of the file it
  // replaces, or gets the usual 0666 narrowed by the mask when it is new.
  CReplacingFileWriter(const char* path, bool ownerOnly);
  // Removes a temporary that was written but never committed.
  ~CReplacingFileWriter();
  CReplacingFileWriter(const CReplacingFileWriter&) = delete;
  CReplacingFileWriter& operator=(const CReplacingFileWriter&) = delete;

  // Writes all bytes to the temporary and flushes them to the disk; false when the temporary
  // could not be created or written (it is removed then).
  bool WriteTemporary(const void* data, size_t size);
  // Renames the written temporary over the path; false when nothing was written or the rename
  // failed (the temporary is removed then and the old file is untouched).
  bool Commit();
  // Removes the written temporary, leaving the old file as it was.
  void Discard();

  // WriteTemporary and Commit in one step.
  static bool Replace(const char* path, const void* data, size_t size, bool ownerOnly);

 private:
  std::string m_path;
  std::string m_temporary;
  bool m_ownerOnly;
  bool m_written;
};

}  // namespace VBase
