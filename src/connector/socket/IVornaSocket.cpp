/*
 * Provides the URL and address helpers for sockets: telling the transport from the scheme,
 * splitting a URL, resolving a host to one socket address and printing an address as text.
 * Splitting is left to the DNS service, so both accept the same URLs. LocalDNS copies the first
 * answer into the caller's storage and adds the port. The helpers keep nothing between calls.
 */
#include "connector/socket/IVornaSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "base/storage/log/Log.h"
#include "connector/dns/DNSResolver.h"
#include "connector/dns/DNSService.h"

namespace Vorna {
namespace VSocket {

namespace {

const char kTcpPrefix[] = "tcp://";
const char kLwipPrefix[] = "lwip://";
const char kNoAddress[] = "0.0.0.0";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The numeric text of an IPv4 or IPv6 address into text; false for any other family.
bool AddressText(const sockaddr* address, char* text, socklen_t size) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                     size) != nullptr;
  }
  if (address->sa_family == AF_INET6) {
    return inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                     size) != nullptr;
  }
  return false;
}

}  // namespace

IVornaSocket::~IVornaSocket() = default;

int IVornaSocket::GetUrlKind(const char* url) {
  if (url == nullptr) return kUrlKindUnknown;
  if (StartsWith(url, kTcpPrefix)) return kUrlKindTCP;
  if (StartsWith(url, kLwipPrefix)) return kUrlKindLWIP;
  return kUrlKindUnknown;
}

bool IVornaSocket::SplitUrl(const char* url, char* scheme, int schemeSize, char* host, int hostSize,
                            int& port) {
  // The same URL rules as the DNS service's.
  return DNSService::SplitUrl(url, scheme, schemeSize, host, hostSize, port);
}

bool IVornaSocket::LocalDNS(const char* host, int port, sockaddr_storage& out) {
  // Cleared before any return, so after a failure the caller holds family 0 and no leftover
  // address.
  std::memset(&out, 0, sizeof(out));
  if (host == nullptr) return false;
  addrinfo hints;
  // Zeroed hints ask for no particular family, so the first answer may be IPv4 or IPv6.
  std::memset(&hints, 0, sizeof(hints));
  DNSService::ResolvedAddresses answers;
  const int code = answers.Resolve(host, &hints);
  VLOG_INFO("getaddrinfo, host[%s] result[%d]", host, code);
  const addrinfo* first = answers.First();
  if (code != 0 || first == nullptr) return false;

  // Only the first answer counts; one of another family (or too short for its family) leaves
  // the address zeroed, and the connect then fails.
  if (first->ai_addr == nullptr) return true;
  const int family = first->ai_addr->sa_family;
  // The length check keeps the copy below from reading past the end of the resolver's address.
  if (family == AF_INET && first->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&out);
    // Copied by value, so the result does not depend on answers, which is destroyed on return.
    std::memcpy(v4, first->ai_addr, sizeof(sockaddr_in));
    // The lookup was given no port, so it is filled in here in network byte order: 80 is stored as
    // the bytes 0x00 0x50.
    v4->sin_port = htons(static_cast<uint16_t>(port));
    char text[INET6_ADDRSTRLEN] = {0};
    AddressText(reinterpret_cast<sockaddr*>(v4), text, sizeof(text));
    VLOG_INFO("<LocalDNS> Addr Family[%d] IP[%s] Port[%d]", family, text, port);
  } else if (family == AF_INET6 &&
             first->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    std::memcpy(v6, first->ai_addr, sizeof(sockaddr_in6));
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    char text[INET6_ADDRSTRLEN] = {0};
    AddressText(reinterpret_cast<sockaddr*>(v6), text, sizeof(text));
    VLOG_INFO("<LocalDNS> Addr Family[%d] IP[%s] Port[%d]", family, text, port);
  }
  return true;
}

VBase::VString IVornaSocket::GetIPBySockaddr(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (!AddressText(address, text, sizeof(text))) return VBase::VString(kNoAddress);
  VLOG_INFO("<GetIPBySockaddr> Addr Family[%d] IP[%s]", address->sa_family, text);
  return VBase::VString(text);
}

}  // namespace VSocket
}  // namespace Vorna
