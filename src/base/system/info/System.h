#pragma once

#include <cstdint>

#include "platform/VornaExport.h"

namespace VBase {

// Questions about the device. On this platform most answers are constants; the device
// identifier is a random GUID made once and kept in "config.ini" in the document folder.
class VORNA_API CSystem {
 public:
  // One gibibyte, always.
  static int64_t GetFreeDiskSpace();
  // The device identifier: 36 upper-case hexadecimal digits and dashes (a version-4 GUID),
  // made on the first call of an installation and read back by later processes. The first call
  // must not race with another. Valid for the life of the process; null only when memory runs
  // out.
  static const char* GetUdid();
  static const char* GetBundleId();
  static const char* GetModel();
  static const char* GetDeviceBrand();
  static const char* GetSysVersion();
  static const char* GetAppVersion();
  static bool IsDeviceRooted();
  static bool IsFirstLaunch();
  // Deprecated: logs a warning and returns -1.
  static int CheckPermission(int permission);

 private:
  CSystem() = delete;
};

}  // namespace VBase

VORNA_C_API int VBase_system_CheckPermission(int permission);
VORNA_C_API bool VBase_system_IsDeviceRooted();
// Copies the device identifier and its terminating zero into buffer; false (nothing copied)
// when size is below the identifier's length plus one.
VORNA_C_API bool VBase_system_GetUUID(char* buffer, int size);
// No advertising identifier on this platform: false, nothing written.
VORNA_C_API bool VBase_system_GetIDFA(char* buffer, int size);
