#pragma once

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "platform/VornaExport.h"

namespace VBase {

// The SDK's folders and path helpers, all static. Every file of the SDK lives under the
// document folder <working directory>/Doc/ or the cache folder <working directory>/Cache/,
// where the working directory is the one found at the first successful GetAppPath (while the
// library loads), so a host that changes directory later does not move the files.
//
// The cached texts are computed once, under a lock, and never change or go away afterwards, so
// the returned pointers stay valid for the life of the process.
class VORNA_API CPath {
 public:
  // The working directory without trailing separator; null when it cannot be read (the next
  // call tries again).
  static const char* GetAppPath();
  // <app>/Doc/ and <app>/Cache/, each folder created (one level) on first use; null without an
  // application path.
  static const char* GetDocPath();
  static const char* GetCachePath();
  // The cache path joined with the application name and ".ini".
  static const char* GetDefaultConfigFile();

  // Creates one folder: false for null, an existing folder or a missing parent.
  static bool CreatePath(const char* path);
  // Always true: nothing is removed.
  static bool RemovePath(const char* path);
  // out = base, "/" unless base is empty or already ends with a separator, sub. With a null
  // base or sub, out keeps its value.
  static void GetSubPath(VString& out, const char* base, const char* sub);
  static VString& AppendSubPath(VString& path, const char* sub);
  // The part after the last backslash, else after the last slash, else the whole path.
  static void GetFileName(const char* path, VString& out);
  // Appends the name of every entry of folder except "." and ".." to files; false (with a log
  // line) for a null argument or a folder that cannot be listed.
  static bool GetFiles(const char* folder, VArray* files);

 private:
  CPath() = delete;
};

}  // namespace VBase
