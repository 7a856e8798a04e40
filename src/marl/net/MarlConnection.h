#pragma once

#include "base/container/VString.h"

// The byte stream through which the plain client talks to its server: a TCP connection here, or
// the user-space TCP connection of the lwip module, which follows the same contracts. Operations
// in slot order; a connection is used by one thread at a time and destroyed through its virtual
// destructor, which closes it.
class marlapi_connection_interface {
 public:
  // Connects within timeoutMs: 0 connected, negative when not. *resolveMs (may be null) gets the
  // milliseconds spent in the name lookup.
  virtual int marlapi_net_connect(const char* url, int timeoutMs, int* resolveMs) = 0;
  // Starts a connect: 0 under way or made, negative on failure.
  virtual int marlapi_net_connect_nonblock(const char* url, int* resolveMs) = 0;
  // The socket descriptor, -1 when none.
  virtual int marlapi_net_get_socket() = 0;
  // 0 connected, 1 still connecting, -1 failed; waits up to waitMs.
  virtual int marlapi_check_connect(int waitMs) = 0;
  // Socket options: 0 on success.
  virtual int marlapi_net_set_nodelay() = 0;
  virtual int marlapi_net_set_sendbuff(int bytes) = 0;
  virtual int marlapi_net_set_recvbuff(int bytes) = 0;
  // Bytes sent; 0 nothing sent (try later); negative on error (see marlapi_net_send).
  virtual int marlapi_net_send(const char* data, int length, int waitMs) = 0;
  // Bytes received; -2 error, -3 nothing yet, -4 closed by the peer (see marlapi_net_recv).
  virtual int marlapi_net_recv(char* buffer, int size, int waitMs) = 0;
  // Datagrams: true when one was handed on / taken / is waiting.
  virtual bool send_udp(const char* data, int length) = 0;
  virtual bool recv_udp(VBase::VString& datagram) = 0;
  virtual bool has_udp_data() = 0;
  virtual ~marlapi_connection_interface() = default;
  // The numeric text of the address of the current connection; empty (never null) before one.
  virtual const char* get_real_ip() = 0;
};

// The connection over the socket functions (marl/net/MarlNet.h). Constructed without a socket
// and an empty real-IP text; a new connect closes the socket of the previous one first.
class marlapi_tcp_connection : public marlapi_connection_interface {
 public:
  marlapi_tcp_connection() = default;
  ~marlapi_tcp_connection() override;
  marlapi_tcp_connection(const marlapi_tcp_connection&) = delete;
  marlapi_tcp_connection& operator=(const marlapi_tcp_connection&) = delete;

  int marlapi_net_connect(const char* url, int timeoutMs, int* resolveMs) override;
  int marlapi_net_connect_nonblock(const char* url, int* resolveMs) override;
  int marlapi_net_get_socket() override;
  int marlapi_check_connect(int waitMs) override;
  int marlapi_net_set_nodelay() override;
  int marlapi_net_set_sendbuff(int bytes) override;
  int marlapi_net_set_recvbuff(int bytes) override;
  int marlapi_net_send(const char* data, int length, int waitMs) override;
  int marlapi_net_recv(char* buffer, int size, int waitMs) override;
  bool send_udp(const char* data, int length) override;
  bool recv_udp(VBase::VString& datagram) override;
  bool has_udp_data() override;
  const char* get_real_ip() override;

 private:
  int m_socket = -1;
  VBase::VString m_realIp;
};
