/*
 * Gives the connection interface a TCP form by holding one descriptor and passing each stream call
 * to the free function of the same or a similar name, with m_socket as its first argument. A
 * connect, blocking or not, ends in Adopt, which replaces the descriptor, and then refreshes the
 * address text. Later calls work on whatever descriptor the last connect left. Datagram calls are
 * refused here, so callers can ask about datagrams without knowing which kind of connection they
 * hold.
 */
#include "marl/net/MarlConnection.h"

#include "base/storage/log/Log.h"
#include "marl/net/MarlNet.h"

marlapi_tcp_connection::~marlapi_tcp_connection() {
  if (m_socket != kMarlInvalidSocket) ::marlapi_net_close(m_socket);
}

namespace {

// Takes the socket of a new connect; the socket of an earlier one would otherwise leak.
void Adopt(int* current, int sock) {
  // The old socket stays open until the new attempt has returned, and it is closed even when that
  // attempt failed with -1. A failed reconnect therefore leaves no connection at all, not the
  // earlier one.
  if (*current != kMarlInvalidSocket && *current != sock) ::marlapi_net_close(*current);
  *current = sock < 0 ? kMarlInvalidSocket : sock;
}

}  // namespace

int marlapi_tcp_connection::marlapi_net_connect(const char* url, int timeoutMs, int* resolveMs) {
  char realIp[kMarlRealIpSize] = {};
  const int sock = ::marlapi_net_connect(url, timeoutMs, realIp, sizeof(realIp), resolveMs);
  Adopt(&m_socket, sock);
  // The text is replaced on failure too: it is empty when the lookup failed, but holds the
  // resolved address when only the connect did.
  m_realIp = realIp;
  return m_socket != kMarlInvalidSocket ? 0 : -1;
}

int marlapi_tcp_connection::marlapi_net_connect_nonblock(const char* url, int* resolveMs) {
  char realIp[kMarlRealIpSize] = {};
  const int sock = ::marlapi_net_connect_nonblock(url, realIp, sizeof(realIp), resolveMs);
  Adopt(&m_socket, sock);
  m_realIp = realIp;
  return m_socket != kMarlInvalidSocket ? 0 : -1;
}

int marlapi_tcp_connection::marlapi_net_get_socket() { return m_socket; }

int marlapi_tcp_connection::marlapi_check_connect(int waitMs) {
  return ::marlapi_net_check_connect(m_socket, waitMs);
}

int marlapi_tcp_connection::marlapi_net_set_nodelay() {
  return ::marlapi_net_set_nodelay(m_socket);
}

int marlapi_tcp_connection::marlapi_net_set_sendbuff(int bytes) {
  return ::marlapi_net_set_sendbuff(m_socket, bytes);
}

int marlapi_tcp_connection::marlapi_net_set_recvbuff(int bytes) {
  return ::marlapi_net_set_recvbuff(m_socket, bytes);
}

int marlapi_tcp_connection::marlapi_net_send(const char* data, int length, int waitMs) {
  return ::marlapi_net_send(m_socket, data, length, waitMs);
}

int marlapi_tcp_connection::marlapi_net_recv(char* buffer, int size, int waitMs) {
  return ::marlapi_net_recv(m_socket, buffer, size, waitMs);
}

bool marlapi_tcp_connection::send_udp(const char* /*data*/, int /*length*/) {
  VLOG_ERROR("Tcp does not support send udp");
  return false;
}

bool marlapi_tcp_connection::recv_udp(VBase::VString& /*datagram*/) {
  VLOG_ERROR("Tcp does not support recv udp");
  return false;
}

bool marlapi_tcp_connection::has_udp_data() { return false; }

const char* marlapi_tcp_connection::get_real_ip() { return m_realIp.c_str(); }
