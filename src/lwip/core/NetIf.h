#pragma once

// The stack's network interface: owns the UDP sockets and their poller, sends datagrams (with a
// connection's prefix when it has one) and hands every received datagram to ip_input.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lwip/cu/Socket.h"

namespace velmar_p2p {

class qel_util;

class del_if_intf {
 public:
  virtual int get_socket() = 0;
  virtual velmar::cmn_udp_socket* create_udp_socket(const velmar::tag_inet_addr_info* addr) = 0;
  virtual ~del_if_intf() = default;
};

// Ports tried, in turn, for an unaddressed socket.
constexpr int kFirstLocalPort = 8900;
constexpr int kLastLocalPort = 8999;

class delif : public velmar::cmn_udp_socket_handler, public del_if_intf {
 public:
  delif() = default;
  ~delif() override;

  void on_write(velmar::cmn_udp_socket*) override {}
  bool on_read(velmar::cmn_udp_socket* socket) override { return recv_proc(socket); }

  int get_socket() override;
  velmar::cmn_udp_socket* create_udp_socket(const velmar::tag_inet_addr_info* addr) override;

  // Binds a socket for each "lwip://" entry of the "|"-separated list.
  bool init(const char* listen_urls);
  static bool parse_url(const char* list, std::vector<std::string>* entries);

  // Sends bytes[0, length) to addr, behind the connection's prefix when qel is given and
  // enabled. A transient failure of the network (EAGAIN, ENOBUFS, EINTR) loses the datagram,
  // counted, and still answers true: retransmission recovers it. False for a permanent failure.
  bool send_to_dest(const uint8_t* bytes, size_t length, velmar::tag_inet_addr_info* addr,
                    qel_util* qel);
  // Reads one datagram of the socket and passes it on; false when none was read.
  bool recv_proc(velmar::cmn_udp_socket* socket);

  velmar::cmn_socket_poller_t* poller() { return &m_poller; }
  const std::list<velmar::cmn_udp_socket*>& bound_sockets() const { return m_bound; }

 private:
  velmar::cmn_socket_poller_t m_poller;
  std::list<velmar::cmn_udp_socket*> m_bound;
  uint8_t m_send_scratch[1024];
};

// Creates the process-wide interface: 0, -1 when it cannot be allocated, -15 when init fails.
int delif_init(const char* listen_urls);
delif* delif_instance();
// The buffer holds a datagram (header, options, payload) of length bytes with 4 spare bytes
// behind it for the check value. 0 when sent (or lost to a transient failure), -14 otherwise.
int delif_output(qel_util* qel, uint8_t* buffer, size_t length, velmar::tag_inet_addr_info* addr);
velmar::cmn_socket_poller_t* delif_poller();
int delif_poll(int timeout_ms, velmar::cmn_mutex* mutex);
int net_startup(int major, int minor);
// Destroys the process-wide interface (between test cases only).
void delif_reset();

// The datagram dump hook: does nothing and reports success.
bool udp_dump_hook(const char* label, const uint8_t* bytes, size_t length);

}  // namespace velmar_p2p
