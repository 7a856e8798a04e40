#pragma once

#include <cstdint>

#include "base/system/www/DovraUploadTask.h"
#include "base/system/www/WWWTask.h"
#include "platform/VornaExport.h"

namespace VBase {

// Makes the HTTP tasks of the base library. The caller owns every task it gets and gives it back
// through Destroy (upload tasks through their virtual destructor).
class VORNA_API WWW {
 public:
  // A data task for url; null when url is null.
  static DataTask* Request(const char* url);
  // A download task; null when either text is null.
  static DownloadFileTask* DownloadFile(const char* url, const char* filePath);
  static DovraCUploadTask* GetDovraUploadTask();
  // Null is ignored. Destroying a data task whose request runs stops the request and waits for
  // its worker; it must not be called while holding a lock that the task's listener takes.
  static void Destroy(DataTask* task);
  static void Destroy(DownloadFileTask* task);

 private:
  WWW() = delete;
};

// Told of every configuration fetch (error code, duration, retries). No report is sent on this
// platform.
void ReportFetchResult(int32_t error, int32_t milliseconds, int32_t retries);

}  // namespace VBase
