#pragma once

// A resolver for the DNS service that answers from a table the test sets, so that address lists
// of any shape are resolved without a DNS server.
#include <netdb.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "connector/dns/DNSResolver.h"

namespace connector_test {

struct FakeAnswer {
  int family;  // AF_INET or AF_INET6 (any other family gets a bare address of that family)
  std::string address;
};

class FakeResolver {
 public:
  // Installs the fake on construction and the system resolver again on destruction.
  FakeResolver();
  ~FakeResolver();
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;

  // The answers of one host, in resolver order; every later resolution of it gets them.
  void Set(const std::string& host, const std::vector<FakeAnswer>& answers);
  // A resolution of the host that answers with the code (EAI_NONAME, ...).
  void Fail(const std::string& host, int code);
  // Answers handed out one set per resolution, the last one repeating.
  void Sequence(const std::string& host, const std::vector<std::vector<FakeAnswer>>& sets);

  int Calls() const;
  // Lists made and not yet released.
  int Outstanding() const;

 private:
  static int Resolve(const char* host, const addrinfo* hints, addrinfo** result);
  static void Release(addrinfo* list);

  struct Entry {
    std::vector<std::vector<FakeAnswer>> sets;
    size_t next = 0;
    int failure = 0;
  };
  mutable std::mutex m_lock;
  std::map<std::string, Entry> m_entries;
  int m_calls = 0;
  int m_outstanding = 0;
};

}  // namespace connector_test
