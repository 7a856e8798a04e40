#pragma once

#include <string>
#include <vector>

namespace Vorna {
namespace DNSService {

// One resolved address: the numeric address text (IPv6 without brackets) or, after the URL
// form of LocalDNS, the whole URL of that address.
struct DNSResultItem {
  std::string ip;
  bool isIPv6 = false;

  DNSResultItem() = default;
  DNSResultItem(const std::string& text, bool ipv6) : ip(text), isIPv6(ipv6) {}

  bool operator==(const DNSResultItem& other) const {
    return ip == other.ip && isIPv6 == other.isIPv6;
  }
  bool operator!=(const DNSResultItem& other) const { return !(*this == other); }
};

// Codes of GetHostType.
enum EHostType : int {
  kHostInvalid = 0,   // null text, or a URL that cannot be split
  kHostName = 1,      // host name without scheme
  kHostNameUrl = 2,   // scheme://name:port
  kHostIPv4 = 11,     // IPv4 literal without scheme
  kHostIPv4Url = 12,  // scheme://a.b.c.d:port
  kHostIPv6 = 21,     // IPv6 literal (or any text with ':') without scheme
  kHostIPv6Url = 22,  // scheme://[v6]:port
};

// IP-family priorities (the values CVornaCommon::GetDNSPriority delivers).
enum EDNSPriority : int {
  kDNSPriorityResolverOrder = 0,
  kDNSPriorityAuto = 1,  // decided by GetLocalIPStack: 12 when it has kLocalIPStackIPv6, else 11
  kDNSPriorityIPv4First = 11,
  kDNSPriorityIPv6First = 12,
  kDNSPriorityIPv4Only = 21,
  kDNSPriorityIPv6Only = 22,
};

// Bits of GetLocalIPStack.
enum ELocalIPStack : int {
  kLocalIPStackIPv4 = 1,
  kLocalIPStackIPv6 = 2,
};

// Buffer sizes of the split URL parts and of a formatted address URL.
constexpr int kSchemeBufferSize = 10;
constexpr int kHostBufferSize = 128;
constexpr int kIPUrlBufferSize = 128;

// The EHostType code of a host text or a URL.
int GetHostType(const char* text);

// Splits "scheme://host:port" or "scheme://[v6]:port". False for a null pointer, a zero size,
// no "://", a part that does not fit its buffer with its terminator, no ':' before the port (or
// no "]:" after a bracketed host). The port is atoi of the text after the colon.
bool SplitUrl(const char* url, char* scheme, int schemeSize, char* host, int hostSize, int& port);

// Resolves a host name or literal: the addresses without duplicates, shuffled when the
// ShuffleDNSResult setting is on, ordered or filtered by the priority. True also when a family
// filter leaves nothing. The port only appears in the log.
bool LocalDNS(const char* host, int port, int priority, std::vector<DNSResultItem>& result);

// Resolves the host of a URL: one item per address whose text is that address's URL,
// "%s://%s:%d" for IPv4, "%s://[%s]:%d" for IPv6.
bool LocalDNS(const char* url, int priority, std::vector<DNSResultItem>& result);

// The URL texts of the URL form of LocalDNS, in order; the list is cleared first.
bool LocalDNSUrlList(const char* url, int priority, std::vector<std::string>& urls);

// Forward Fisher-Yates shuffle in place with rand(), re-seeded by srand(time(NULL)).
void ShuffleDNSResult(std::vector<DNSResultItem>& items);

// Which IP families this host can reach (ELocalIPStack bits), found by connecting one UDP
// socket per family towards a public address; nothing is sent.
int GetLocalIPStack();

}  // namespace DNSService
}  // namespace Vorna
