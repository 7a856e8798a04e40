/*
 * Runs libcurl's process-wide setup through a once flag: concurrent first callers wait for it, and
 * a failure is logged but neither returned nor retried.
 */
#include "base/system/www/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

#include "base/storage/log/Log.h"

namespace VBase {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) {
      WriteLog(kLogError, __FILE__, __LINE__, "VBase::EnsureCurlGlobalInit",
               "curl_global_init failed %d", static_cast<int>(result));
    }
  });
}

}  // namespace VBase
