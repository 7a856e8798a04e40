/*
 * Answers host lookups for the DNS service from an in-memory table and builds heap-allocated
 * addrinfo lists that callers walk like any others. Constructing the object hooks two static
 * callbacks into the service; they get no context argument, so they reach the instance through one
 * file-level pointer, which allows one live object at a time. Resolve picks the host's entry,
 * counts the call and links the nodes, and Release takes a list back and frees it. One mutex
 * guards the table and both counters.
 */
#include "FakeResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace connector_test {

namespace {

FakeResolver* g_active = nullptr;

// The address block is allocated as the concrete type of its family, and Release chooses its
// delete by ai_family, so the two must change together. The port stays 0.
addrinfo* MakeNode(const FakeAnswer& answer) {
  addrinfo* node = new addrinfo();
  std::memset(node, 0, sizeof(*node));
  node->ai_family = answer.family;
  node->ai_socktype = SOCK_STREAM;
  if (answer.family == AF_INET) {
    sockaddr_in* v4 = new sockaddr_in();
    std::memset(v4, 0, sizeof(*v4));
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, answer.address.c_str(), &v4->sin_addr);
    node->ai_addr = reinterpret_cast<sockaddr*>(v4);
    node->ai_addrlen = sizeof(*v4);
  } else if (answer.family == AF_INET6) {
    sockaddr_in6* v6 = new sockaddr_in6();
    std::memset(v6, 0, sizeof(*v6));
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, answer.address.c_str(), &v6->sin6_addr);
    node->ai_addr = reinterpret_cast<sockaddr*>(v6);
    node->ai_addrlen = sizeof(*v6);
  } else {
    // A bare address header of another family, as short as such a record may be.
    sockaddr* other = new sockaddr();
    std::memset(other, 0, sizeof(*other));
    other->sa_family = static_cast<sa_family_t>(answer.family);
    node->ai_addr = other;
    node->ai_addrlen = sizeof(*other);
  }
  return node;
}

}  // namespace

FakeResolver::FakeResolver() {
  // Set before the hook goes in, because Resolve dereferences this pointer unchecked.
  g_active = this;
  const Vorna::DNSService::DNSResolver resolver = {&FakeResolver::Resolve, &FakeResolver::Release};
  Vorna::DNSService::SetResolver(&resolver);
}

FakeResolver::~FakeResolver() {
  // Unhook first, so that no later lookup is sent here once the pointer is cleared.
  Vorna::DNSService::SetResolver(nullptr);
  g_active = nullptr;
}

void FakeResolver::Set(const std::string& host, const std::vector<FakeAnswer>& answers) {
  Sequence(host, {answers});
}

void FakeResolver::Fail(const std::string& host, int code) {
  std::lock_guard<std::mutex> guard(m_lock);
  Entry entry;
  entry.failure = code;
  // Replaces the whole entry, so answers set earlier for the host are gone.
  m_entries[host] = entry;
}

void FakeResolver::Sequence(const std::string& host,
                            const std::vector<std::vector<FakeAnswer>>& sets) {
  std::lock_guard<std::mutex> guard(m_lock);
  Entry entry;
  entry.sets = sets;
  m_entries[host] = entry;
}

int FakeResolver::Calls() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}

int FakeResolver::Outstanding() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_outstanding;
}

int FakeResolver::Resolve(const char* host, const addrinfo*, addrinfo** result) {
  FakeResolver* self = g_active;
  *result = nullptr;
  std::lock_guard<std::mutex> guard(self->m_lock);
  ++self->m_calls;
  auto it = self->m_entries.find(host != nullptr ? host : "");
  if (it == self->m_entries.end()) return EAI_NONAME;
  Entry& entry = it->second;
  if (entry.failure != 0) return entry.failure;
  const std::vector<FakeAnswer>& answers = entry.sets[entry.next];
  // Stops on the last set: with two sets, successive lookups use index 0, 1, 1 and so on.
  if (entry.next + 1 < entry.sets.size()) ++entry.next;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  // tail points at the link to fill next, which keeps the nodes in answer order.
  for (const FakeAnswer& answer : answers) {
    *tail = MakeNode(answer);
    tail = &(*tail)->ai_next;
  }
  if (head != nullptr) ++self->m_outstanding;
  *result = head;
  return 0;
}

void FakeResolver::Release(addrinfo* list) {
  FakeResolver* self = g_active;
  {
    std::lock_guard<std::mutex> guard(self->m_lock);
    --self->m_outstanding;
  }
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    if (list->ai_family == AF_INET) {
      delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    } else if (list->ai_family == AF_INET6) {
      delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
    } else {
      delete list->ai_addr;
    }
    delete list;
    list = next;
  }
}

}  // namespace connector_test
