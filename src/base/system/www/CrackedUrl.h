#pragma once

#include <cstdint>
#include <string>

namespace VBase {

// The split of a URL that the HTTP transport needs: scheme, host, port, path and the query.
// Parts are kept as the URL gives them (no escape sequences decoded, no dot segments removed),
// so that the request target is sent exactly as written.
class CrackedUrl {
 public:
  // Scheme numbers, in the usual internet-scheme numbering.
  enum Scheme : int32_t {
    kSchemeUnknown = -1,
    kSchemeDefault = 0,
    kSchemeFtp = 1,
    kSchemeHttp = 3,
    kSchemeHttps = 4,
  };

  CrackedUrl();

  // Splits url (null counts as empty). On failure logs and leaves every part empty (scheme
  // unknown, port 0) and returns false.
  bool SetUrl(const char* url);

  int32_t GetScheme() const { return m_scheme; }
  // The host as written; an IPv6 literal keeps its brackets.
  const std::string& GetHostName() const { return m_hostName; }
  // The URL's port, or the scheme's default port when the URL names none.
  int32_t GetPort() const { return m_port; }
  // The path, at least "/".
  const std::string& GetUrlPath() const { return m_urlPath; }
  // The query with its leading "?", or empty. Fragments are never part of a request.
  const std::string& GetExtraInfo() const { return m_extraInfo; }
  // The request target: path and query.
  std::string GetRequestTarget() const { return m_urlPath + m_extraInfo; }

 private:
  void Clear();

  int32_t m_scheme;
  std::string m_hostName;
  int32_t m_port;
  std::string m_urlPath;
  std::string m_extraInfo;
};

}  // namespace VBase
