#include "base/system/info/System.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "base/container/VString.h"
#include "base/storage/file/Path.h"
#include "base/storage/ini/IniFile.h"
#include "base/storage/log/Log.h"

namespace VBase {

namespace {

// Never freed: handed out for the life of the process.
VString* g_udid = nullptr;

// A random (version 4, RFC 4122 variant) GUID in the platform's text form: the 32-bit part, the
// two 16-bit parts and the eight last bytes, upper-case hexadecimal.
std::string MakeGuidText() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    // The identifier only needs to be unlikely to repeat; the system's generator serves.
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  unsigned long data1 = (static_cast<unsigned long>(bytes[0]) << 24) |
                        (static_cast<unsigned long>(bytes[1]) << 16) |
                        (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
  unsigned data2 = (static_cast<unsigned>(bytes[4]) << 8) | bytes[5];
  unsigned data3 = (static_cast<unsigned>(bytes[6]) << 8) | bytes[7];
  char text[40];
  std::snprintf(text, sizeof(text), "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1,
                data2, data3, bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
                bytes[14], bytes[15]);
  return text;
}

}  // namespace

int64_t CSystem::GetFreeDiskSpace() { return int64_t{1} << 30; }

const char* CSystem::GetUdid() {
  if (g_udid != nullptr) return g_udid->c_str();
  const char* doc = CPath::GetDocPath();
  if (doc == nullptr) {
    // Without a document folder the identifier lives for this process only.
    g_udid = new (std::nothrow) VString(MakeGuidText().c_str());
    return g_udid != nullptr ? g_udid->c_str() : nullptr;
  }
  VString path(doc);
  path += "/config.ini";
  std::unique_ptr<IniFile> file(IniFile::Create(path.c_str()));
  if (file == nullptr) return nullptr;
  if (file->Load()) {
    VString stored = file->ReadString("System", "Udid", "");
    if (!stored.Empty()) {
      g_udid = new (std::nothrow) VString(stored);
      return g_udid != nullptr ? g_udid->c_str() : nullptr;
    }
  }
  g_udid = new (std::nothrow) VString(MakeGuidText().c_str());
  if (g_udid == nullptr) return nullptr;
  file->WriteString("System", "Udid", g_udid->c_str());
  // A file that cannot be written leaves an identifier for this process only.
  file->Save();
  return g_udid->c_str();
}

const char* CSystem::GetBundleId() { return "Velmar"; }

const char* CSystem::GetModel() { return "Windows"; }

const char* CSystem::GetDeviceBrand() { return "Windows"; }

const char* CSystem::GetSysVersion() { return "Unknown"; }

const char* CSystem::GetAppVersion() { return "N"; }

bool CSystem::IsDeviceRooted() { return false; }

bool CSystem::IsFirstLaunch() { return false; }

int CSystem::CheckPermission(int /*permission*/) {
  WriteLog(kLogWarning, __FILE__, __LINE__, "VBase::CSystem::CheckPermission",
           "CheckPermission is deprecated");
  return -1;
}

}  // namespace VBase

int VBase_system_CheckPermission(int permission) {
  return VBase::CSystem::CheckPermission(permission);
}

bool VBase_system_IsDeviceRooted() { return VBase::CSystem::IsDeviceRooted(); }

bool VBase_system_GetUUID(char* buffer, int size) {
  VBase::WriteLog(VBase::kLogInfo, __FILE__, __LINE__, "VBase_system_GetUUID",
                  "VBase_system_GetUUID");
  const char* udid = VBase::CSystem::GetUdid();
  if (buffer == nullptr || udid == nullptr) return false;
  size_t length = std::strlen(udid);
  if (size < 0 || static_cast<size_t>(size) < length + 1) {
    VBase::WriteLog(VBase::kLogError, __FILE__, __LINE__, "VBase_system_GetUUID",
                    "VBase_system_GetUUID len>size");
    return false;
  }
  std::memcpy(buffer, udid, length + 1);
  buffer[size - 1] = '\0';
  return true;
}

bool VBase_system_GetIDFA(char* /*buffer*/, int /*size*/) { return false; }
