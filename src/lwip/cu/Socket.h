#pragma once

// The stack's socket layer: the address record parsed from socket URLs, the non-blocking UDP
// socket that reports readiness to a handler, and the poller that waits on every open socket.
// Every system call goes through the datagram I/O (DatagramIo.h), so tests can replace the
// network underneath.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "lwip/cu/ByteBuffer.h"
#include "lwip/cu/ListNode.h"
#include "lwip/cu/Timer.h"

namespace velmar {

class cmn_udp_socket;
class cmn_socket_poller_t;

// A socket address with what name resolution said about it, and the UDP socket that datagrams
// for it leave by (or that a received datagram came in on).
struct tag_inet_addr_info {
  static constexpr int kAddrSize = 128;

  int32_t m_family = 0;
  int32_t m_socktype = 0;
  int32_t m_protocol = 0;
  int32_t m_addrlen = kAddrSize;
  uint8_t m_sock_addr[kAddrSize] = {};
  cmn_udp_socket* m_socket = nullptr;

  // Every field but the sending socket back to the cleared state.
  void clear();
  sockaddr* get_addr() { return reinterpret_cast<sockaddr*>(m_sock_addr); }
  const sockaddr* get_addr() const { return reinterpret_cast<const sockaddr*>(m_sock_addr); }
  // The family stored inside the socket address.
  int addr_family() const { return get_addr()->sa_family; }

  // Parses "[scheme://]host:port[?options]" (IPv6 hosts in brackets) and resolves it; a "tcp"
  // scheme gives a stream address, any other a datagram one. *resolve_ms gets the time spent
  // resolving when given.
  bool from_str(const char* url, int* resolve_ms = nullptr);
  bool addr_from_domain_name(const char* host, const char* service, bool datagram,
                             int* resolve_ms = nullptr);
  // Numeric "host:port" ("[host]:port" for IPv6) into buffer; on failure the text
  // "failed to call getnameinfo".
  const char* _to_str(char* buffer, size_t size) const;
  // The port as a number read from the numeric service text; 0 when that cannot be read.
  int get_port() const;
};

// The record as numeric text (through a 64-byte buffer), for log lines.
std::string addr_to_string(const tag_inet_addr_info& addr);

// One "key=value" option of a socket URL.
struct cmn_key_value_t : TLISTNODE {
  cmn_byte_buffer m_key;
  cmn_byte_buffer m_value;
};

struct cmn_url_info {
  bool m_broadcast = false;
  tag_inet_addr_info m_sock_addr;
  cmn_byte_buffer m_scheme;
  TLISTNODE m_options;  // cmn_key_value_t, created empty
  bool m_reuse = false;

  ~cmn_url_info();
  // False when "://" is missing; otherwise true, also when the host did not resolve.
  static bool parse(const char* url, cmn_url_info* info);
};

class cmn_sock_t;

// Reports the close of its socket 1 ms after the close, on the stack thread.
class cmn_sock_t_on_close : public cmn_timer {
 public:
  explicit cmn_sock_t_on_close(cmn_sock_t* owner) : cmn_timer(__FILE__, __LINE__), m_owner(owner) {}
  void on_timer() override;

 private:
  cmn_sock_t* m_owner;
};

// The socket base: the node files the socket in one of its poller's eight lists, chosen by its
// read, write and error interest.
class cmn_sock_t : public TLISTNODE {
 public:
  cmn_sock_t(cmn_socket_poller_t* poller, const char* file, int line);
  ~cmn_sock_t() override;

  virtual bool on_read() { return false; }
  virtual void on_write() = 0;
  virtual void on_error() {}
  virtual void on_close() {}

  // Closes an open handle (with the close notice), then opens one for the address; a datagram
  // socket is filed for reading.
  bool create(const tag_inet_addr_info* addr);
  // Closes the handle and reports on_close 1 ms later.
  void close();

  bool set_broadcast(bool on);
  bool set_reuseaddr(int on);
  bool set_noblock(bool on);
  bool set_read(bool on);
  bool set_write(bool on);
  void clear_interest();

  int handle() const { return m_handle; }
  bool is_open() const { return m_handle >= 0; }
  bool read_interest() const { return m_read; }
  bool write_interest() const { return m_write; }
  bool error_interest() const { return m_error; }
  // 4 x read + 2 x write + error.
  int list_index() const { return (m_read ? 4 : 0) + (m_write ? 2 : 0) + (m_error ? 1 : 0); }
  cmn_socket_poller_t* poller() const { return m_poller; }
  int last_error() const { return m_last_error; }
  cmn_byte_buffer& error_text() { return m_error_text; }

 protected:
  // Close without the notice (before re-opening).
  void soft_close();
  void refile();

  cmn_sock_t_on_close m_on_close;
  int m_last_error = 0;
  cmn_byte_buffer m_error_text;
  cmn_socket_poller_t* m_poller;
  const char* m_file;
  int m_line;
  int m_handle = -1;
  bool m_read = false;
  bool m_write = false;
  bool m_error = false;

 private:
  friend class cmn_socket_poller_t;
  size_t m_poll_slot = 0;  // this socket's entry in the poller's wait array during a poll
};

class cmn_udp_socket_handler {
 public:
  virtual void on_write(cmn_udp_socket* socket) = 0;
  virtual bool on_read(cmn_udp_socket* socket) = 0;
  virtual ~cmn_udp_socket_handler() = default;
};

class cmn_udp_socket : public cmn_sock_t {
 public:
  cmn_udp_socket(cmn_udp_socket_handler* handler, cmn_socket_poller_t* poller, const char* file,
                 int line);
  ~cmn_udp_socket() override = default;

  bool on_read() override;
  void on_write() override;

  // A listening socket bound to a "udp://host:port" URL.
  bool bind(const char* url);
  // A sending socket for a "udp://host:port" URL, never bound.
  bool open(const char* url);
  // A socket of the address's family, non-blocking, reading; no connect call is made.
  bool connect(const tag_inet_addr_info* addr);
  // Sends to addr (or to the socket's own URL); true when more than 0 bytes went out.
  bool sendto(const void* data, size_t length, const tag_inet_addr_info* addr = nullptr);
  // The datagram I/O's result as is: bytes sent or -errno.
  long send_to(const tag_inet_addr_info* addr, const void* data, size_t length);
  // Bytes received (at most size) or -errno; addr is cleared and gets the sender. *truncated
  // tells whether the datagram was longer than size.
  long recv_from(tag_inet_addr_info* addr, void* buffer, size_t size, bool* truncated = nullptr);

  const std::string& url() const { return m_url; }
  cmn_byte_buffer& bound_url() { return m_bound_url; }
  cmn_url_info& url_info() { return m_url_info; }
  cmn_udp_socket_handler* handler() const { return m_handler; }

 private:
  std::string m_url;
  cmn_byte_buffer m_bound_url;
  cmn_url_info m_url_info;
  cmn_udp_socket_handler* m_handler;
};

// Waits on every open socket it holds (any number) and runs their callbacks. The eight lists are
// indexed 4 x read + 2 x write + error.
class cmn_socket_poller_t {
 public:
  cmn_socket_poller_t() = default;
  ~cmn_socket_poller_t();
  cmn_socket_poller_t(const cmn_socket_poller_t&) = delete;
  cmn_socket_poller_t& operator=(const cmn_socket_poller_t&) = delete;

  // One wait of at most timeout_ms with mutex released, callbacks with it held. Answers the
  // number of ready sockets (0 after a time-out, a failure, or when there was nothing to wait
  // for, in which case it only sleeps 1 ms).
  int poll(int timeout_ms, cmn_mutex* mutex);
  TLISTNODE* list(int index) { return &m_lists[index]; }

 private:
  TLISTNODE m_lists[8];
};

// The poller of sockets that have none of their own; never destroyed.
cmn_socket_poller_t* cmn_global_poller();

}  // namespace velmar
