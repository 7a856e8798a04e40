#pragma once

// The plain protocol client's connection object for "lwip" URLs: marlapi_connection_interface
// over one client stream socket of the user-space TCP, and that socket's handler. Connection
// datagrams from the peer wait in a locked list, oldest first, bounded: past the bound the
// newest is dropped and counted.
//
// The client calls the operations on its own thread; the stack calls the handler on the stack
// thread. The three flags are atomics shared by the two.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/buffer/LockedList.h"
#include "lwip/api/LwipFactory.h"
#include "lwip/transport/StackEventWait.h"
#include "marl/net/MarlConnection.h"

// Received connection datagrams one connection keeps at most.
constexpr int kLwipMaxQueuedDatagrams = 1024;

class marlapi_lwip_connection : public marlapi_connection_interface,
                                public velmar_lwip::cmn_connect_sock_interface_handler {
 public:
  marlapi_lwip_connection() = default;
  ~marlapi_lwip_connection() override;
  marlapi_lwip_connection(const marlapi_lwip_connection&) = delete;
  marlapi_lwip_connection& operator=(const marlapi_lwip_connection&) = delete;

  int marlapi_net_connect(const char* url, int count, int* resolveTime) override;
  int marlapi_net_connect_nonblock(const char* url, int* resolveTime) override;
  int marlapi_net_get_socket() override;
  int marlapi_check_connect(int count) override;
  int marlapi_net_set_nodelay() override { return 0; }
  int marlapi_net_set_sendbuff(int) override { return 0; }
  int marlapi_net_set_recvbuff(int) override { return 0; }
  int marlapi_net_send(const char* data, int length, int count) override;
  int marlapi_net_recv(char* buffer, int length, int blockCount) override;
  bool send_udp(const char* data, int length) override;
  bool recv_udp(VBase::VString& datagram) override;
  bool has_udp_data() override;
  const char* get_real_ip() override { return m_realUrl.c_str(); }

  // Handler (stack thread).
  void on_udp_recv(const char* data, int length) override;
  void on_connect_fail(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_recv(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_send_done(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_connection_established(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_disconnected(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_close(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void event_tridge(velmar_lwip::cmn_connect_sock_interface*) override {}

  uint64_t DroppedDatagrams() const { return m_dropped.load(); }

 private:
  std::unique_ptr<velmar_lwip::cmn_connect_sock_interface> m_socket;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_error{false};
  std::atomic<bool> m_closed{false};
  Vorna::CLockedList m_datagrams;
  std::atomic<uint64_t> m_dropped{0};
  std::string m_realUrl;
  velmar_lwip::stack_event_wait m_wait;
};

// A new connection object, or null when it cannot be allocated.
marlapi_connection_interface* marlapi_create_lwip_connection_object();
