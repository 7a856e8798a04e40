#include "connector/dns/DNSResolver.h"

#include <mutex>

namespace Vorna {
namespace DNSService {

namespace {

int SystemResolve(const char* host, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(host, nullptr, hints, result);
}

void SystemRelease(addrinfo* result) { freeaddrinfo(result); }

// The installed pair; the lock only guards the copy, never a resolution.
std::mutex& ResolverLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

DNSResolver g_resolver = {&SystemResolve, &SystemRelease};

DNSResolver CurrentResolver() {
  std::lock_guard<std::mutex> guard(ResolverLock());
  return g_resolver;
}

}  // namespace

void SetResolver(const DNSResolver* resolver) {
  std::lock_guard<std::mutex> guard(ResolverLock());
  if (resolver == nullptr || resolver->resolve == nullptr || resolver->release == nullptr) {
    g_resolver = DNSResolver{&SystemResolve, &SystemRelease};
  } else {
    g_resolver = *resolver;
  }
}

ResolvedAddresses::~ResolvedAddresses() { Release(); }

int ResolvedAddresses::Resolve(const char* host, const addrinfo* hints) {
  Release();
  const DNSResolver resolver = CurrentResolver();
  addrinfo* list = nullptr;
  const int result = resolver.resolve(host, hints, &list);
  // A list is kept (and released later) even with a failure code, should a resolver give one.
  m_list = list;
  m_release = resolver.release;
  return result;
}

void ResolvedAddresses::Release() {
  if (m_list != nullptr && m_release != nullptr) m_release(m_list);
  m_list = nullptr;
  m_release = nullptr;
}

}  // namespace DNSService
}  // namespace Vorna
