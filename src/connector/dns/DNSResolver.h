#pragma once

#include <netdb.h>

namespace Vorna {
namespace DNSService {

// The system resolver behind the DNS service and the socket's own name resolution, with the
// getaddrinfo/freeaddrinfo contract. Tests install a resolver of their own to answer names
// with chosen address lists without a DNS server.
struct DNSResolver {
  // As getaddrinfo (host, no service): 0 and a list in *result, or a non-zero EAI_ code.
  int (*resolve)(const char* host, const addrinfo* hints, addrinfo** result);
  // Releases a list that resolve returned.
  void (*release)(addrinfo* result);
};

// Installs a resolver (both functions copied); null, or a record with a null function,
// restores the system resolver. Safe from any thread; a resolution already running finishes
// with the resolver it started with.
void SetResolver(const DNSResolver* resolver);

// The answers of one resolution, released by the resolver that produced them.
class ResolvedAddresses {
 public:
  ResolvedAddresses() = default;
  ~ResolvedAddresses();

  // Resolves the host through the installed resolver (any earlier answers are released first):
  // the resolver's result code.
  int Resolve(const char* host, const addrinfo* hints);
  // The first answer, null when there is none.
  const addrinfo* First() const { return m_list; }

 private:
  ResolvedAddresses(const ResolvedAddresses&) = delete;
  ResolvedAddresses& operator=(const ResolvedAddresses&) = delete;

  void Release();

  addrinfo* m_list = nullptr;
  void (*m_release)(addrinfo*) = nullptr;
};

}  // namespace DNSService
}  // namespace Vorna
