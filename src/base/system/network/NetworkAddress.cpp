#include "base/system/network/NetworkAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace VBase {

namespace {

// The NAT64 well-known prefix; an IPv4 address in dotted form completes it.
constexpr char kNat64Prefix[] = "64:ff9b::";

int CountColons(const char* text) {
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ':') ++count;
  }
  return count;
}

// Reads the decimal port at the start of text the way the C library's text-to-integer
// conversion does (leading white space, optional sign, digits, anything after them ignored;
// no digits give 0). False for a value outside 0 to 65535, which no port can be.
bool ReadPort(const char* text, unsigned short& port) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno == ERANGE || value < 0 || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

bool IsDottedQuad(const char* text) {
  in_addr address;
  return inet_pton(AF_INET, text, &address) == 1;
}

}  // namespace

bool IsIPv6Address(const char* text) {
  if (text == nullptr) return false;
  return text[0] == '[' || CountColons(text) >= 2;
}

bool IsIPv4Address(const char* text) {
  if (text == nullptr) return false;
  if (CountColons(text) >= 2) return false;
  return std::strspn(text, "1234567890.:") == std::strlen(text);
}

bool ParseUrl(const char* url, VString& scheme, VString& host, unsigned short& port) {
  if (url == nullptr) return false;
  const std::string whole(url);
  std::string rest = whole;
  const size_t schemeEnd = whole.find("://");
  if (schemeEnd != std::string::npos) {
    scheme = whole.substr(0, schemeEnd).c_str();
    rest = whole.substr(schemeEnd + 3);
  }

  if (!IsIPv6Address(rest.c_str())) {
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
      host = rest.c_str();
      port = 0;
      return true;
    }
    host = rest.substr(0, colon).c_str();
    return ReadPort(rest.c_str() + colon + 1, port);
  }

  if (rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1).c_str();
    if (close + 1 < rest.size() && rest[close + 1] == ':') {
      return ReadPort(rest.c_str() + close + 2, port);
    }
    return false;
  }

  host = rest.c_str();
  port = 0;
  return true;
}

bool MakeNat64Url(const char* url, VString& out) {
  if (url == nullptr) return false;
  VString scheme;
  VString host;
  unsigned short port = 0;
  if (!ParseUrl(url, scheme, host, port)) return false;

  // Only a real dotted-quad address can complete the prefix; "1.2" or "999.0.0.1" pass the
  // character test of IsIPv4Address but would make an invalid IPv6 address.
  if (!IsIPv4Address(host.c_str()) || !IsDottedQuad(host.c_str())) {
    out = url;
    return true;
  }
  std::string text;
  if (!scheme.Empty()) {
    text += scheme.c_str();
    text += "://";
  }
  if (port != 0) text += '[';
  text += kNat64Prefix;
  text += host.c_str();
  if (port != 0) {
    text += "]:";
    text += std::to_string(port);
  }
  out = text.c_str();
  return true;
}

}  // namespace VBase
