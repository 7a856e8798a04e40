#pragma once

// The stack's datagram I/O on the in-memory network: every socket the stack opens becomes a
// socket of the LossyNetwork on one host address. Installed for the life of the object:
//
//   lwip_test::VirtualClock clock;
//   lwip_test::LossyNetwork net;
//   lwip_test::NetworkDatagramIo io(net, 0x0A000001);   // the client host 10.0.0.1
//   ... run the stack; it sends and receives through net ...
//
// IPv4 only (AF_INET6 answers -EAFNOSUPPORT). Binding 0.0.0.0 binds the host address; an
// unbound socket is bound to an ephemeral port of the host by its first send. wait() never
// blocks: with nothing ready it answers 0 at once, and the test moves the clock instead.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "lwip/cu/DatagramIo.h"
#include "lwip/support/LossyNetwork.h"

namespace lwip_test {

class NetworkDatagramIo : public velmar::DatagramIo {
 public:
  NetworkDatagramIo(LossyNetwork& net, uint32_t hostIp) : m_net(net), m_host(hostIp) {
    m_previous = velmar::set_datagram_io(this);
  }
  ~NetworkDatagramIo() override { velmar::set_datagram_io(m_previous); }
  NetworkDatagramIo(const NetworkDatagramIo&) = delete;
  NetworkDatagramIo& operator=(const NetworkDatagramIo&) = delete;

  uint32_t Host() const { return m_host; }
  // Sockets the stack holds open right now.
  size_t OpenCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options.size();
  }

  int open(int family, int type, int protocol) override {
    (void)protocol;
    if (family != AF_INET) return -EAFNOSUPPORT;
    if (type != SOCK_DGRAM) return -EPROTOTYPE;
    int handle = m_net.Open();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options[handle];
    return handle;
  }

  int bind(int handle, const sockaddr* addr, socklen_t addr_len) override {
    Endpoint at;
    int parsed = FromSockaddr(addr, addr_len, &at);
    if (parsed != 0) return parsed;
    if (at.ip == 0) at.ip = m_host;
    return m_net.Bind(handle, at);
  }

  int local_address(int handle, sockaddr* addr, socklen_t* addr_len) override {
    Endpoint at;
    if (!m_net.Local(handle, &at)) return -EBADF;
    if (addr == nullptr || addr_len == nullptr) return -EFAULT;
    sockaddr_in in = ToSockaddr(at);
    size_t n = *addr_len < sizeof(in) ? *addr_len : sizeof(in);
    std::memcpy(addr, &in, n);
    *addr_len = sizeof(in);
    return 0;
  }

  int set_option(int handle, int name, int value) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_options.find(handle);
    if (found == m_options.end()) return -EBADF;
    found->second[name] = value;
    return 0;
  }

  int set_nonblocking(int handle, bool on) override {
    (void)on;
    return m_net.IsOpen(handle) ? 0 : -EBADF;
  }

  long send_to(int handle, const void* data, size_t length, const sockaddr* to,
               socklen_t to_len) override {
    Endpoint dest;
    int parsed = FromSockaddr(to, to_len, &dest);
    if (parsed != 0) return parsed;
    if (data == nullptr && length != 0) return -EFAULT;
    return m_net.Send(handle, dest, static_cast<const uint8_t*>(data), length, m_host);
  }

  long recv_from(int handle, void* buffer, size_t size, sockaddr* from, socklen_t* from_len,
                 bool* truncated) override {
    if (!m_net.IsOpen(handle)) return -EBADF;
    LossyNetwork::Datagram d;
    if (!m_net.Receive(handle, &d)) return -EAGAIN;
    size_t n = d.bytes.size() < size ? d.bytes.size() : size;
    if (n != 0) std::memcpy(buffer, d.bytes.data(), n);
    if (truncated != nullptr) *truncated = d.bytes.size() > size;
    if (from != nullptr && from_len != nullptr) {
      sockaddr_in in = ToSockaddr(d.from);
      size_t copy = *from_len < sizeof(in) ? *from_len : sizeof(in);
      std::memcpy(from, &in, copy);
      *from_len = sizeof(in);
    }
    return static_cast<long>(n);
  }

  int wait(pollfd* fds, size_t count, int timeout_ms) override {
    (void)timeout_ms;
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      if (!m_net.IsOpen(fds[i].fd)) {
        fds[i].revents = POLLNVAL;
      } else {
        if ((fds[i].events & POLLIN) && m_net.Readable(fds[i].fd)) fds[i].revents |= POLLIN;
        if (fds[i].events & POLLOUT) fds[i].revents |= POLLOUT;
      }
      if (fds[i].revents != 0) ++ready;
    }
    return ready;
  }

  int close(int handle) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_options.erase(handle);
    }
    return m_net.Close(handle);
  }

  // The value the stack set for a socket option (level SOL_SOCKET), or -1.
  int Option(int handle, int name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_options.find(handle);
    if (found == m_options.end()) return -1;
    auto value = found->second.find(name);
    return value == found->second.end() ? -1 : value->second;
  }

  static sockaddr_in ToSockaddr(const Endpoint& e) {
    sockaddr_in in;
    std::memset(&in, 0, sizeof(in));
    in.sin_family = AF_INET;
    in.sin_port = htons(e.port);
    in.sin_addr.s_addr = htonl(e.ip);
    return in;
  }

 private:
  static int FromSockaddr(const sockaddr* addr, socklen_t len, Endpoint* out) {
    if (addr == nullptr) return -EFAULT;
    if (addr->sa_family != AF_INET) return -EAFNOSUPPORT;
    if (len < static_cast<socklen_t>(sizeof(sockaddr_in))) return -EINVAL;
    sockaddr_in in;
    std::memcpy(&in, addr, sizeof(in));
    out->ip = ntohl(in.sin_addr.s_addr);
    out->port = ntohs(in.sin_port);
    return 0;
  }

  LossyNetwork& m_net;
  uint32_t m_host;
  velmar::DatagramIo* m_previous = nullptr;
  std::mutex m_mutex;
  std::map<int, std::map<int, int>> m_options;
};

}  // namespace lwip_test
