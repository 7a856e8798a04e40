/*
 * Turns a host name or URL into an ordered list of IP addresses, or of URLs with the host replaced
 * by each address. The URL form of LocalDNS splits the text, hands the host to the other form and
 * rewrites the answers in place; LocalDNSUrlList then copies them out as plain strings. The host
 * form resolves through the installed resolver, drops duplicates, sorts answers by family and
 * merges the families by priority, probing the local routes when the priority is automatic.
 * Shuffling depends on a setting of the CVornaCommon singleton.
 */
#include "connector/dns/DNSService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/storage/log/Log.h"
#include "connector/dns/DNSResolver.h"
#include "core/common/VornaCommon.h"

namespace Vorna {
namespace DNSService {

namespace {

// Characters of an IPv4 literal as the host-type test sees it.
const char kIPv4Characters[] = "1234567890.";
// Size of the buffer that receives an address text from inet_ntop.
constexpr int kAddressTextSize = 128;

// Destinations of the local IP-stack probe: global unicast addresses, one per family, that a
// host with a route to the internet can reach. The probe only connects a UDP socket (a route
// lookup); it never sends to them.
const char kProbeAddressIPv4[] = "8.8.8.8";
const char kProbeAddressIPv6[] = "2001:4860:4860::8888";
constexpr int kProbePort = 53;

void LogItems(const std::vector<DNSResultItem>& items) {
  for (const DNSResultItem& item : items) VLOG_DEBUG("ip:%s", item.ip.c_str());
}

// True when a UDP socket of the family can be connected to the address: the kernel has a
// route and a source address for it.
bool CanRoute(int family, const sockaddr* address, socklen_t length) {
  const int fd = socket(family, SOCK_DGRAM, 0);
  // A family the system cannot open a socket for counts as not routable.
  if (fd < 0) return false;
  const bool routed = connect(fd, address, length) == 0;
  close(fd);
  return routed;
}

}  // namespace

int GetHostType(const char* text) {
  if (text == nullptr) return kHostInvalid;
  const char* host = text;
  char hostBuffer[kHostBufferSize];
  bool withScheme = false;
  if (std::strstr(text, "://") != nullptr) {
    char scheme[kSchemeBufferSize];
    int port = 0;
    if (!SplitUrl(text, scheme, sizeof(scheme), hostBuffer, sizeof(hostBuffer), port)) {
      return kHostInvalid;
    }
    host = hostBuffer;
    withScheme = true;
  }
  // Any colon left means an IPv6 literal; without a scheme a host:port text counts as one too.
  if (std::strchr(host, ':') != nullptr) return withScheme ? kHostIPv6Url : kHostIPv6;
  // True when the whole host consists of digits and dots. Neither the number of parts nor their
  // range is checked, so "1.2" also counts as IPv4.
  if (std::strspn(host, kIPv4Characters) == std::strlen(host)) {
    return withScheme ? kHostIPv4Url : kHostIPv4;
  }
  return withScheme ? kHostNameUrl : kHostName;
}

bool SplitUrl(const char* url, char* scheme, int schemeSize, char* host, int hostSize, int& port) {
  if (url == nullptr || scheme == nullptr || host == nullptr || schemeSize <= 0 || hostSize <= 0) {
    return false;
  }
  const char* separator = std::strstr(url, "://");
  if (separator == nullptr) return false;
  const size_t schemeLength = static_cast<size_t>(separator - url);
  // Equality is refused too, because the terminating zero needs a byte: a buffer of 8 takes at
  // most 7 characters.
  if (schemeLength >= static_cast<size_t>(schemeSize)) return false;

  const char* rest = separator + 3;
  const char* hostStart = rest;
  const char* hostEnd = nullptr;
  const char* portText = nullptr;
  // An IPv6 host contains colons itself, so the closing bracket marks its end and the port colon
  // must follow directly.
  if (*rest == '[') {
    hostStart = rest + 1;
    hostEnd = std::strchr(hostStart, ']');
    if (hostEnd == nullptr || hostEnd[1] != ':') return false;
    portText = hostEnd + 2;
  } else {
    hostEnd = std::strchr(rest, ':');
    if (hostEnd == nullptr) return false;
    portText = hostEnd + 1;
  }
  const size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
  if (hostLength >= static_cast<size_t>(hostSize)) return false;

  std::memcpy(scheme, url, schemeLength);
  scheme[schemeLength] = '\0';
  std::memcpy(host, hostStart, hostLength);
  host[hostLength] = '\0';
  // No range test: non-digits read as 0 and text after the digits is ignored.
  port = std::atoi(portText);
  return true;
}

// Here port only appears in the log. False means that the resolution failed or gave no list. True
// can still come with an empty result, for example when kDNSPriorityIPv4Only meets nothing but
// IPv6 answers.
bool LocalDNS(const char* host, int port, int priority, std::vector<DNSResultItem>& result) {
  if (host == nullptr) return false;
  result.clear();

  addrinfo hints;
  // Zeroed hints restrict neither family nor socket type, so both families may come back and one
  // address may be listed several times, once per socket type.
  std::memset(&hints, 0, sizeof(hints));
  ResolvedAddresses answers;
  const int code = answers.Resolve(host, &hints);
  VLOG_INFO("<LocalDNS> getaddrinfo, host:%s, result:%d.", host, code);
  if (code != 0 || answers.First() == nullptr) return false;

  std::vector<DNSResultItem> v4List;
  std::vector<DNSResultItem> v6List;
  for (const addrinfo* answer = answers.First(); answer != nullptr; answer = answer->ai_next) {
    char text[kAddressTextSize] = {0};
    bool ipv6 = false;
    // Only the two address families are read, and only from an address long enough to hold
    // one: an answer of any other shape is skipped rather than read past its end.
    if (answer->ai_addr == nullptr) continue;
    if (answer->ai_addr->sa_family == AF_INET &&
        answer->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
      const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
      if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)) == nullptr) continue;
    } else if (answer->ai_addr->sa_family == AF_INET6 &&
               answer->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
      const sockaddr_in6* v6 = reinterpret_cast<const sockaddr_in6*>(answer->ai_addr);
      if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text)) == nullptr) continue;
      ipv6 = true;
    } else {
      continue;
    }
    VLOG_INFO("<LocalDNS> Addr Family[%d] IP[%s] Port[%d]", answer->ai_addr->sa_family, text, port);
    DNSResultItem item(text, ipv6);
    bool seen = false;
    // Keeps the first of equal answers; the resolver's order survives in result and in both family
    // lists.
    for (const DNSResultItem& known : result) {
      if (known == item) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    result.push_back(item);
    (ipv6 ? v6List : v4List).push_back(item);
  }

  int realPriority = priority;
  // The probe opens sockets, so it runs only for the automatic priority. A host with routes for
  // both families gets IPv6 first; IPv4 goes first only when the IPv6 bit is missing.
  if (priority == kDNSPriorityAuto) {
    realPriority = (GetLocalIPStack() & kLocalIPStackIPv6) != 0 ? kDNSPriorityIPv6First
                                                                : kDNSPriorityIPv4First;
  }
  VLOG_INFO("<LocalDNS> DNS Result: v4Size[%d] v6Size[%d] PRI[%d] realPRI[%d]",
            static_cast<int>(v4List.size()), static_cast<int>(v6List.size()), priority,
            realPriority);

  // Each family is shuffled on its own before the merge, so the family order chosen by priority
  // still holds. The combined list is shuffled for the default case below, which returns it as it
  // is.
  if (CVornaCommon::GetInstance().GetShuffleDNSResult()) {
    ShuffleDNSResult(v4List);
    ShuffleDNSResult(v6List);
    ShuffleDNSResult(result);
  }

  switch (realPriority) {
    case kDNSPriorityIPv4First:
      result = v4List;
      result.insert(result.end(), v6List.begin(), v6List.end());
      break;
    case kDNSPriorityIPv6First:
      result = v6List;
      result.insert(result.end(), v4List.begin(), v4List.end());
      break;
    case kDNSPriorityIPv4Only:
      result = std::move(v4List);
      break;
    case kDNSPriorityIPv6Only:
      result = std::move(v6List);
      break;
    // Any other priority keeps the combined list with both families mixed.
    default:
      break;
  }
  return true;
}

bool LocalDNS(const char* url, int priority, std::vector<DNSResultItem>& result) {
  if (url == nullptr) return false;
  result.clear();
  char scheme[kSchemeBufferSize];
  char host[kHostBufferSize];
  int port = 0;
  if (!SplitUrl(url, scheme, sizeof(scheme), host, sizeof(host), port)) return false;
  VLOG_INFO("<LocalDNS> url:%s, scheme:%s, host:%s, port:%d", url, scheme, host, port);

  if (!LocalDNS(host, port, priority, result)) return false;
  for (DNSResultItem& item : result) {
    char ipUrl[kIPUrlBufferSize];
    if (item.ip.find(':') != std::string::npos) {
      std::snprintf(ipUrl, sizeof(ipUrl), "%s://[%s]:%d", scheme, item.ip.c_str(), port);
    } else {
      std::snprintf(ipUrl, sizeof(ipUrl), "%s://%s:%d", scheme, item.ip.c_str(), port);
    }
    VLOG_INFO("<LocalDNS> IPUrl:%s", ipUrl);
    item.ip = ipUrl;
  }
  return true;
}

// On failure urls ends up empty, since LocalDNS adds no items before it returns false.
bool LocalDNSUrlList(const char* url, int priority, std::vector<std::string>& urls) {
  urls.clear();
  std::vector<DNSResultItem> items;
  const bool ok = LocalDNS(url, priority, items);
  for (const DNSResultItem& item : items) urls.push_back(item.ip);
  return ok;
}

void ShuffleDNSResult(std::vector<DNSResultItem>& items) {
  VLOG_DEBUG("Before Shuffle...");
  LogItems(items);
  std::srand(static_cast<unsigned int>(std::time(nullptr)));
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    // Picks from the items not yet placed: with n = 4 and i = 1, k is 0 to 2, so slot 1 receives
    // item 1, 2 or 3. The divisor is at least 1 because i stays below n, and an empty list skips
    // the loop.
    const size_t k = static_cast<size_t>(std::rand()) % (n - i);
    if (k != 0) std::swap(items[i], items[i + k]);
  }
  VLOG_DEBUG("After Shuffle...");
  LogItems(items);
}

// Returns a bit mask, with one bit for each family that has a route and 0 when neither has. The
// routes are probed anew on every call, so the answer follows network changes.
int GetLocalIPStack() {
  int stack = 0;
  sockaddr_in v4;
  std::memset(&v4, 0, sizeof(v4));
  v4.sin_family = AF_INET;
  v4.sin_port = htons(kProbePort);
  inet_pton(AF_INET, kProbeAddressIPv4, &v4.sin_addr);
  if (CanRoute(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof(v4))) {
    stack |= kLocalIPStackIPv4;
  }
  sockaddr_in6 v6;
  std::memset(&v6, 0, sizeof(v6));
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(kProbePort);
  inet_pton(AF_INET6, kProbeAddressIPv6, &v6.sin6_addr);
  if (CanRoute(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof(v6))) {
    stack |= kLocalIPStackIPv6;
  }
  return stack;
}

}  // namespace DNSService
}  // namespace Vorna
