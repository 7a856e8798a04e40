#include "base/system/www/CrackedUrl.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/storage/log/Log.h"

namespace VBase {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed URL; false when the URL has no such part.
bool GetPart(CURLU* url, CURLUPart part, unsigned int flags, std::string* out) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return false;
  }
  std::unique_ptr<char, CurlTextDeleter> text(raw);
  out->assign(text.get());
  return true;
}

int32_t SchemeNumber(const std::string& scheme) {
  if (scheme == "https") return CrackedUrl::kSchemeHttps;
  if (scheme == "http") return CrackedUrl::kSchemeHttp;
  if (scheme == "ftp") return CrackedUrl::kSchemeFtp;
  return CrackedUrl::kSchemeUnknown;
}

}  // namespace

CrackedUrl::CrackedUrl() { Clear(); }

void CrackedUrl::Clear() {
  m_scheme = kSchemeUnknown;
  m_hostName.clear();
  m_port = 0;
  m_urlPath.clear();
  m_extraInfo.clear();
}

bool CrackedUrl::SetUrl(const char* url) {
  Clear();
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  // Any scheme is split (the transport ignores it); the path keeps its dot segments.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  std::string scheme, host, port, path, query;
  bool ok =
      parsed != nullptr &&
      curl_url_set(parsed.get(), CURLUPART_URL, url != nullptr ? url : "", flags) == CURLUE_OK &&
      GetPart(parsed.get(), CURLUPART_SCHEME, 0, &scheme) &&
      GetPart(parsed.get(), CURLUPART_HOST, 0, &host) && !host.empty() &&
      GetPart(parsed.get(), CURLUPART_PATH, 0, &path);
  if (ok) {
    // A scheme without a known default port and no port in the URL leaves the port at 0.
    if (GetPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port)) {
      m_port = static_cast<int32_t>(std::strtol(port.c_str(), nullptr, 10));
    }
    if (GetPart(parsed.get(), CURLUPART_QUERY, 0, &query) && !query.empty()) {
      m_extraInfo = "?" + query;
    }
    m_scheme = SchemeNumber(scheme);
    m_hostName = host;
    m_urlPath = path.empty() ? "/" : path;
    return true;
  }
  WriteLog(kLogInfo, __FILE__, __LINE__, "VBase::CrackedUrl::SetUrl",
           "Error:InternetCrackUrl failed!\n");
  return false;
}

}  // namespace VBase
