#pragma once

#include <string>

#include "core/report/FennApi.h"

namespace Vorna {

// Finds and loads the report library once per process. The first PrepareModule decides for
// good: afterwards the library is either loaded with all three functions or never tried again.
class ReportModuleManager {
 public:
  // Where the library is looked for: fills *path with the file to load and returns true, or
  // logs why it cannot and returns false. The default looks for a loaded module named
  // "libVorna.so" and takes "libFennCore.so" from the same folder.
  using LibraryLocator = bool (*)(std::string* path);

  // True when the library is loaded and all three functions are known. The first call of the
  // process locates and loads it and, when every function is there, initialises it with the
  // central settings' game id; a library that lacks one of them is unloaded at once.
  static bool PrepareModule();

  // The functions found, or null.
  static Fenn_Create_Event_Func CreateEventFunc();
  static Fenn_Destroy_Event_Func DestroyEventFunc();

  // Replaces the locator (null restores the default) and returns the previous one. It takes
  // effect only for a load not yet attempted.
  static LibraryLocator SetLibraryLocator(LibraryLocator locator);

  // The default locator.
  static bool LocateBesideVornaModule(std::string* path);

 private:
  ReportModuleManager() = delete;
};

}  // namespace Vorna
