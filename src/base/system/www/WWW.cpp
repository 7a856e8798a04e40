/*
 * Creates the concrete tasks behind the abstract task interfaces and deletes them again through
 * the virtual destructor of their shared base.
 */
#include "base/system/www/WWW.h"

#include "base/system/www/CurlGlobal.h"
#include "base/system/www/DataTaskImpl.h"
#include "base/system/www/DownloadFileTaskImpl.h"

namespace VBase {

DataTask* WWW::Request(const char* url) {
  if (url == nullptr) {
    return nullptr;
  }
  EnsureCurlGlobalInit();
  return new DataTaskImpl(url);
}

DownloadFileTask* WWW::DownloadFile(const char* url, const char* filePath) {
  if (url == nullptr || filePath == nullptr) {
    return nullptr;
  }
  return new DownloadFileTaskImpl(url, filePath);
}

DovraCUploadTask* WWW::GetDovraUploadTask() { return new DovraUploadTaskImpl(); }

// Converting a null pointer to its base class gives null, and deleting null does nothing, so no
// check is needed here.
void WWW::Destroy(DataTask* task) { delete static_cast<WWWTask*>(task); }

void WWW::Destroy(DownloadFileTask* task) { delete static_cast<WWWTask*>(task); }

void ReportFetchResult(int32_t /*error*/, int32_t /*milliseconds*/, int32_t /*retries*/) {}

}  // namespace VBase
