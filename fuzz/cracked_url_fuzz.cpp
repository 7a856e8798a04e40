// Splits arbitrary bytes as a URL for the HTTP transport. A refused URL leaves every part
// empty. An accepted one has a host, a path that starts with "/" and holds no "?" or "#", a
// query that is empty or starts with "?" and holds no "#", and a port in 0 .. 65535; put back
// together from its parts (under a scheme of the same number, the host escaped again since the
// splitter decodes it), it splits to the same parts (the host from the second round on).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/system/www/CrackedUrl.h"
#include "platform/DebugOutput.h"

using fuzz_support::check;

namespace {

void Quiet(const char*) {}

const char* SchemeText(int32_t scheme) {
  switch (scheme) {
    case VBase::CrackedUrl::kSchemeHttps:
      return "https";
    case VBase::CrackedUrl::kSchemeHttp:
      return "http";
    case VBase::CrackedUrl::kSchemeFtp:
      return "ftp";
    default:
      // A scheme with no default port anywhere: the port then comes only from the URL.
      return "vornafuzz";
  }
}

// The splitter gives the host with its escape sequences decoded: written back, every byte that
// could start or be read as one is escaped again.
std::string EscapedHost(const std::string& host) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : host) {
    if (c == '%' || c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The URL put back together from its parts. The port is always written: a URL may name port
// 0 even where its scheme has a default port.
std::string Rebuilt(const VBase::CrackedUrl& split) {
  return std::string(SchemeText(split.GetScheme())) + "://" + EscapedHost(split.GetHostName()) +
         ":" + std::to_string(split.GetPort()) + split.GetUrlPath() + split.GetExtraInfo();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (VPlatform::SetDebugSink(&Quiet), true);
  (void)quiet;
  const std::string url(reinterpret_cast<const char*>(data), size);
  VBase::CrackedUrl split;
  if (!split.SetUrl(url.c_str())) {
    check(split.GetScheme() == VBase::CrackedUrl::kSchemeUnknown);
    check(split.GetHostName().empty() && split.GetPort() == 0);
    check(split.GetUrlPath().empty() && split.GetExtraInfo().empty());
    return 0;
  }
  const std::string& host = split.GetHostName();
  const std::string& path = split.GetUrlPath();
  const std::string& query = split.GetExtraInfo();
  check(!host.empty());
  check(host.find_first_of("/?#") == std::string::npos);
  check(!path.empty() && path[0] == '/');
  check(path.find_first_of("?#") == std::string::npos);
  check(query.empty() || (query.size() > 1 && query[0] == '?'));
  check(query.find('#') == std::string::npos);
  check(split.GetPort() >= 0 && split.GetPort() <= 65535);
  check(split.GetRequestTarget() == path + query);

  // The splitter may write a numeric host in its dotted form, so the host is compared from the
  // second split on; every other part already from the first.
  VBase::CrackedUrl resplit;
  check(resplit.SetUrl(Rebuilt(split).c_str()));
  check(resplit.GetScheme() == split.GetScheme());
  check(resplit.GetPort() == split.GetPort());
  check(resplit.GetUrlPath() == path);
  check(resplit.GetExtraInfo() == query);
  VBase::CrackedUrl third;
  check(third.SetUrl(Rebuilt(resplit).c_str()));
  check(third.GetScheme() == resplit.GetScheme());
  check(third.GetHostName() == resplit.GetHostName());
  check(third.GetPort() == resplit.GetPort());
  check(third.GetUrlPath() == resplit.GetUrlPath());
  check(third.GetExtraInfo() == resplit.GetExtraInfo());
  return 0;
}
