/*
 * Resolves socket URLs into address records and runs non-blocking UDP sockets whose readiness a
 * poller reports through callbacks. bind, open and connect all go through create, which gets a
 * handle from the datagram I/O and files the socket for reading. A socket's interest flags pick
 * its poller list, and poll derives the events to wait for from the list alone, so a flag change
 * must be followed by refile. poll waits with the mutex released, then runs on_read, on_write and
 * on_error with it held, and the UDP socket passes the first two to its handler. I/O errors arrive
 * as negative errno values and are kept positive in m_last_error.
 */
#include "lwip/cu/Socket.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/storage/log/Log.h"
#include "lwip/cu/DatagramIo.h"
#include "lwip/cu/Thread.h"

namespace velmar {

// ---- address record ----

void tag_inet_addr_info::clear() {
  m_family = 0;
  m_socktype = 0;
  m_protocol = 0;
  // The cleared length is the full capacity of 128 bytes, not 0.
  m_addrlen = kAddrSize;
  std::memset(m_sock_addr, 0, sizeof m_sock_addr);
}

// Uses only the first result of getaddrinfo, which may be IPv4 or IPv6. The record is written only
// when that address is shorter than 128 bytes, so a false return leaves it as it was.
bool tag_inet_addr_info::addr_from_domain_name(const char* host, const char* service, bool datagram,
                                               int* resolve_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* result = nullptr;
  int64_t start = cmn_now_ms();
  int code =
      ::getaddrinfo(host, service != nullptr && *service != 0 ? service : nullptr, &hints, &result);
  // Stored before the result is checked, so a failed lookup reports its time too. The clock is the
  // wall clock, so a clock change during the lookup shows up in the value.
  if (resolve_ms != nullptr) *resolve_ms = static_cast<int>(cmn_now_ms() - start);
  if (code != 0) {
    VLOG_ERROR("Failed to call getaddrinfo[%d] error[%d]", code, errno);
    return false;
  }
  if (result == nullptr) {
    VLOG_ERROR("Failed to get addr info for no result");
    return false;
  }
  bool ok = result->ai_addrlen < static_cast<socklen_t>(kAddrSize);
  if (ok) {
    m_family = result->ai_family;
    m_socktype = result->ai_socktype;
    m_protocol = result->ai_protocol;
    m_addrlen = static_cast<int32_t>(result->ai_addrlen);
    std::memcpy(m_sock_addr, result->ai_addr, result->ai_addrlen);
  }
  ::freeaddrinfo(result);
  return ok;
}

bool tag_inet_addr_info::from_str(const char* url, int* resolve_ms) {
  clear();
  if (url == nullptr) return false;
  cmn_byte_buffer rest(url);
  long separator = rest.find("://");
  bool stream = false;
  if (separator > 0) {
    cmn_byte_buffer scheme;
    // take removes the bytes it takes, so the scheme is cut from a copy and rest still holds the
    // whole URL for the skips below.
    cmn_byte_buffer copy(rest);
    scheme.take(copy, static_cast<size_t>(separator));
    stream = scheme.equals("tcp");
  }
  bool bracketed = rest.find_char('[') >= 0;
  cmn_byte_buffer host;
  cmn_byte_buffer port;
  if (!bracketed) {
    if (separator >= 0) {
      rest.skip_until(":");
      rest.skip_in(":/");
    }
    host.take_until(rest, ":");
  } else {
    rest.skip_until("[");
    rest.consume(1);
    host.take_until(rest, "]");
  }
  rest.skip_until("0123456789");
  port.take_until(rest, "?");
  if (!addr_from_domain_name(host.c_str(), port.c_str(), !stream, resolve_ms)) {
    VLOG_ERROR("Failed to parse addr[%s]", host.c_str());
    clear();
    return false;
  }
  uint64_t number = port.parse_uint();
  // 28 and 16 are the sizes of the IPv6 and IPv4 socket addresses. A bracketed host must yield at
  // least the IPv6 size whatever family was resolved.
  int32_t least = (addr_family() == AF_INET6 || bracketed) ? 28 : 16;
  if (m_addrlen < least) {
    VLOG_ERROR("addr info too small[%d] < [%d]", m_addrlen, least);
    clear();
    return false;
  }
  // The port sits at the same offset in IPv4 and IPv6 socket addresses.
  uint16_t network_port = htons(static_cast<uint16_t>(number));
  // Written in network order: port 8000 is 0x1F40 and is stored as the bytes 1F 40. memcpy avoids
  // an aligned 16-bit write into the byte array.
  std::memcpy(m_sock_addr + offsetof(sockaddr_in, sin_port), &network_port, 2);
  m_socktype = stream ? 1 : 2;
  return true;
}

// Callers must use the returned pointer, not buffer: on failure it points to a fixed text and
// buffer is left unwritten. Longer text is cut to size by snprintf.
const char* tag_inet_addr_info::_to_str(char* buffer, size_t size) const {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  int code = ::getnameinfo(get_addr(), static_cast<socklen_t>(m_addrlen), host, sizeof host,
                           service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
  if (code != 0) {
    VLOG_ERROR("Failed to call getnameinfo[%d]", code);
    return "failed to call getnameinfo";
  }
  std::snprintf(buffer, size, addr_family() == AF_INET6 ? "[%s]:%s" : "%s:%s", host, service);
  return buffer;
}

// Asks for the service part alone, in numeric form, so port 80 comes back as "80" and not as a
// service name that atoi would read as 0.
int tag_inet_addr_info::get_port() const {
  char service[NI_MAXSERV];
  int code = ::getnameinfo(get_addr(), static_cast<socklen_t>(m_addrlen), nullptr, 0, service,
                           sizeof service, NI_NUMERICSERV);
  if (code != 0) {
    VLOG_ERROR("Failed to call getnameinfo[%d] errno[%d]", code, errno);
    return 0;
  }
  return std::atoi(service);
}

// Copying into a string is what lets the text outlive the local buffer. A plain IPv6 address takes
// at most 45 characters, so with brackets, colon and a five-digit port it needs 53 and fits in 64.
std::string addr_to_string(const tag_inet_addr_info& addr) {
  char buffer[64];
  return addr._to_str(buffer, sizeof buffer);
}

// ---- socket URL ----

cmn_url_info::~cmn_url_info() {
  while (!m_options.empty()) delete static_cast<cmn_key_value_t*>(m_options.next());
}

// Fills info in place, and an option missing from the URL leaves its flag unchanged. It resolves
// the host as well, so a call can block for as long as name resolution takes.
bool cmn_url_info::parse(const char* url, cmn_url_info* info) {
  if (url == nullptr) return false;
  cmn_byte_buffer text(url);
  long separator = text.find("://");
  if (separator < 0) return false;
  info->m_scheme.take(text, static_cast<size_t>(separator));
  text.consume(3);
  cmn_byte_buffer rest(text);
  // The scheme is already cut off here, so from_str produces a datagram address even for a tcp
  // URL. Its result is not passed on; after a failed lookup the address is simply cleared.
  info->m_sock_addr.from_str(rest.c_str());
  long at = rest.find("broadcast=");
  if (at > 0) {
    cmn_byte_buffer value(rest);
    value.consume(static_cast<size_t>(at) + std::strlen("broadcast="));
    info->m_broadcast = value.parse_uint() != 0;
  }
  at = rest.find("reuse=");
  if (at > 0) {
    cmn_byte_buffer value(rest);
    value.consume(static_cast<size_t>(at) + std::strlen("reuse="));
    // Tests the first character only, unlike broadcast: "reuse=10" sets the flag and "reuse=2"
    // does not.
    info->m_reuse = value.starts_with("1");
  }
  return true;
}

// ---- sockets ----

void cmn_sock_t_on_close::on_timer() { m_owner->on_close(); }

cmn_sock_t::cmn_sock_t(cmn_socket_poller_t* poller, const char* file, int line)
    : m_on_close(this), m_poller(poller), m_file(file), m_line(line) {}

// Does not go through soft_close, which ends by filing the socket in a poller list again. No
// on_close is reported, since the timer that would report it is destroyed with the socket.
cmn_sock_t::~cmn_sock_t() {
  unlink();
  if (m_handle >= 0) datagram_io().close(m_handle);
}

// The closed socket stays linked: clear_interest files it again, and with m_poller now null that
// is in the global poller, where poll skips it for its negative handle. Later refiles use the
// global poller too.
void cmn_sock_t::soft_close() {
  if (m_handle < 0) return;
  unlink();
  m_poller = nullptr;
  datagram_io().close(m_handle);
  m_handle = -1;
  clear_interest();
}

// Does nothing on a closed socket, so repeated calls do not postpone the notice. The notice runs
// from the timer and not inside this call; add_timer raises the interval of 0 to 1 ms.
void cmn_sock_t::close() {
  if (m_handle < 0) return;
  soft_close();
  m_on_close.set_interval(0);
  if (cmn_timer_new_i* manager = GetTimeManager()) manager->add_timer(&m_on_close);
}

// Opens a datagram socket whatever m_socktype says; only the family and protocol come from the
// address. If a handle was open, its on_close notice fires after the new one is already in place.
bool cmn_sock_t::create(const tag_inet_addr_info* addr) {
  close();
  int handle = datagram_io().open(addr->m_family, SOCK_DGRAM, addr->m_protocol);
  if (handle < 0) {
    m_last_error = -handle;
    VLOG_ERROR("Failed to create socket[%d]", m_last_error);
    return false;
  }
  m_handle = handle;
  set_read(true);
  return true;
}

// Like the other two option setters, counts only a result of 0 as success and records the errno of
// a negative one.
bool cmn_sock_t::set_broadcast(bool on) {
  int code = datagram_io().set_option(m_handle, SO_BROADCAST, on ? 1 : 0);
  if (code < 0) m_last_error = -code;
  return code == 0;
}

bool cmn_sock_t::set_reuseaddr(int on) {
  int code = datagram_io().set_option(m_handle, SO_REUSEADDR, on);
  if (code < 0) m_last_error = -code;
  return code == 0;
}

bool cmn_sock_t::set_noblock(bool on) {
  int code = datagram_io().set_nonblocking(m_handle, on);
  if (code < 0) m_last_error = -code;
  return code == 0;
}

// Makes no unlink first, relying on push_front to move a node that is already in a list. The
// target follows from the current flags, so they must be set before the call: read and write
// together give list 6.
void cmn_sock_t::refile() {
  cmn_socket_poller_t* poller = m_poller != nullptr ? m_poller : cmn_global_poller();
  poller->list(list_index())->push_front(this);
}

bool cmn_sock_t::set_read(bool on) {
  m_read = on;
  refile();
  return true;
}

bool cmn_sock_t::set_write(bool on) {
  m_write = on;
  refile();
  return true;
}

// Leaves the error flag alone, so a socket with error interest lands in list 1 rather than 0.
void cmn_sock_t::clear_interest() {
  m_read = false;
  m_write = false;
  refile();
}

// ---- UDP socket ----

cmn_udp_socket::cmn_udp_socket(cmn_udp_socket_handler* handler, cmn_socket_poller_t* poller,
                               const char* file, int line)
    : cmn_sock_t(poller, file, line), m_handler(handler) {}

// The poller ignores this result; without a handler the datagram stays unread.
bool cmn_udp_socket::on_read() { return m_handler != nullptr && m_handler->on_read(this); }

void cmn_udp_socket::on_write() {
  if (m_handler != nullptr) m_handler->on_write(this);
}

// Resolves the host twice, once inside parse and once for addr. A failure after create leaves the
// handle open and filed, to be closed by the next bind, open or close, or by the destructor.
bool cmn_udp_socket::bind(const char* url) {
  soft_close();
  cmn_url_info info;
  if (!cmn_url_info::parse(url, &info)) {
    m_error_text.assign("Failed to parse url()");
    return false;
  }
  if (!info.m_scheme.equals("udp")) {
    m_error_text.assign("Listen on non tcp url");
    return false;
  }
  tag_inet_addr_info addr;
  if (!addr.from_str(url)) {
    VLOG_ERROR("Failed[%s]errno[%d]", "addr.from_str(pszUri)", errno);
    return false;
  }
  if (!create(&addr)) {
    m_error_text.assign("Failed to create udp socket");
    return false;
  }
  if (info.m_broadcast && !set_broadcast(true)) return false;
  // Has to come before the bind call, which is where the option takes effect. A failure is logged
  // and bind goes on.
  if (!set_reuseaddr(0)) {
    VLOG_ERROR("Failed[%s]errno[%d]", "this->set_reuseaddr(0)", m_last_error);
  }
  int code = datagram_io().bind(m_handle, addr.get_addr(), static_cast<socklen_t>(addr.m_addrlen));
  if (code < 0) {
    m_last_error = -code;
    // appendf adds to what is there, so the older text is dropped first.
    m_error_text.reset();
    m_error_text.appendf("Failed to bind[%s]", std::strerror(m_last_error));
    return false;
  }
  if (!set_noblock(true)) {
    m_error_text.assign("Failed to set socket non block");
    return false;
  }
  set_read(true);
  m_bound_url.assign(url);
  return true;
}

// soft_close means re-opening gives no on_close notice, and create then finds no handle to close.
// m_url is stored before any check, so it names the last URL tried even after a failure; a null
// URL is stored as empty.
bool cmn_udp_socket::open(const char* url) {
  soft_close();
  m_url = url != nullptr ? url : "";
  cmn_url_info info;
  if (!cmn_url_info::parse(url, &info) || !info.m_scheme.equals("udp")) return false;
  tag_inet_addr_info addr;
  if (!addr.from_str(url)) {
    VLOG_ERROR("Failed[%s]errno[%d]", "addr.from_str(url)", errno);
    return false;
  }
  if (!create(&addr)) {
    VLOG_ERROR("Failed[%s]errno[%d]", "create(&addr)", m_last_error);
    return false;
  }
  if (!set_noblock(true)) return false;
  // The member is filled only once the socket exists and is non-blocking. Its address becomes the
  // default target of sendto.
  cmn_url_info::parse(url, &m_url_info);
  if (m_url_info.m_broadcast && !set_broadcast(true)) return false;
  set_read(true);
  return true;
}

// Has no soft_close of its own, so create closes an open handle with the notice. The address is
// not remembered: sendto without one still uses the address from open.
bool cmn_udp_socket::connect(const tag_inet_addr_info* addr) {
  if (!create(addr)) {
    VLOG_ERROR("Failed[%s]errno[%d]", "create(paddr)", m_last_error);
    return false;
  }
  if (!set_noblock(true)) {
    VLOG_ERROR("Failed[%s]errno[%d]", "set_noblock(true)", m_last_error);
    return false;
  }
  set_read(true);
  return true;
}

bool cmn_udp_socket::sendto(const void* data, size_t length, const tag_inet_addr_info* addr) {
  if (addr == nullptr) {
    addr = &m_url_info.m_sock_addr;
    VLOG_INFO("Calling sendto[%s][%d] len[%d]", addr_to_string(*addr).c_str(), m_handle,
              static_cast<int>(length));
  } else {
    VLOG_INFO("Calling sendto to [%s]", addr_to_string(*addr).c_str());
  }
  long sent = send_to(addr, data, length);
  // A zero-length send reports 0 bytes and so answers false, with m_last_error still holding an
  // earlier value.
  if (sent > 0) return true;
  VLOG_ERROR("Failed to call sento for[%d]", m_last_error);
  return false;
}

long cmn_udp_socket::send_to(const tag_inet_addr_info* addr, const void* data, size_t length) {
  long sent = datagram_io().send_to(m_handle, data, length, addr->get_addr(),
                                    static_cast<socklen_t>(addr->m_addrlen));
  if (sent < 0) m_last_error = static_cast<int>(-sent);
  return sent;
}

// length goes in as the buffer's capacity and comes back as the sender's address size. On an error
// the address stays cleared, while *truncated is still written.
long cmn_udp_socket::recv_from(tag_inet_addr_info* addr, void* buffer, size_t size,
                               bool* truncated) {
  addr->clear();
  socklen_t length = sizeof addr->m_sock_addr;
  bool cut = false;
  long got = datagram_io().recv_from(m_handle, buffer, size, addr->get_addr(), &length, &cut);
  if (truncated != nullptr) *truncated = cut;
  if (got < 0) {
    m_last_error = static_cast<int>(-got);
    return got;
  }
  addr->m_addrlen = static_cast<int32_t>(length);
  // The family is read from the address just received; m_protocol stays 0 and m_socket is not
  // touched.
  addr->m_family = addr->addr_family();
  addr->m_socktype = 2;
  return got;
}

// ---- poller ----

cmn_socket_poller_t::~cmn_socket_poller_t() {
  // Sockets may outlive their poller. With m_poller set to null, their next refile goes to the
  // global poller.
  for (TLISTNODE& list : m_lists) {
    while (!list.empty()) {
      auto* socket = static_cast<cmn_sock_t*>(list.next());
      socket->unlink();
      socket->m_poller = nullptr;
    }
  }
}

// The caller must not already hold mutex: it is recursive, so the inner unlock would drop one
// level only and the wait would block other threads. While waiting, the sockets hang in the local
// lists, so other threads must take mutex before closing or re-filing one.
int cmn_socket_poller_t::poll(int timeout_ms, cmn_mutex* mutex) {
  TLISTNODE taken[8];
  std::vector<pollfd> fds;
  {
    cmn_mutex_guard guard(mutex);
    for (int i = 0; i < 8; ++i) {
      list_walk walk(&m_lists[i]);
      while (TLISTNODE* node = walk.next()) {
        auto* socket = static_cast<cmn_sock_t*>(node);
        // Closed sockets stay behind in the poller's list. Open ones without interest, in list 0,
        // are taken along but get no wait entry.
        if (socket->m_handle < 0) continue;
        taken[i].push_back(socket);
        short events = 0;
        if (i & 4) events |= POLLIN;
        if (i & 2) events |= POLLOUT;
        if (i & 1) events |= POLLPRI;
        if (events == 0) continue;
        socket->m_poll_slot = fds.size();
        fds.push_back(pollfd{socket->m_handle, events, 0});
      }
    }
  }
  int ready = 0;
  if (fds.empty()) {
    // Nothing to wait for: sleep the stack's resolution through the datagram I/O, so that a
    // replaced network controls this wait too.
    datagram_io().wait(nullptr, 0, 1);
  } else {
    ready = datagram_io().wait(fds.data(), fds.size(), timeout_ms);
  }

  cmn_mutex_guard guard(mutex);
  // A socket takes part in a pass only with its own entry of this wait: a socket closed (or
  // closed and opened again) by an earlier callback is left out.
  auto fired = [&fds](cmn_sock_t* socket, int index, int bit, short mask) {
    // A socket filed since the wait began can carry a slot of 0 or one from an older poll, so the
    // slot is range-checked and its entry must name the same handle.
    if (!(index & bit) || socket->m_handle < 0 || socket->m_poll_slot >= fds.size()) return false;
    const pollfd& entry = fds[socket->m_poll_slot];
    return entry.fd == socket->m_handle && (entry.revents & mask) != 0;
  };
  if (ready > 0) {
    // Each socket moves back to its poller list before its callback, so a callback may close,
    // re-file or destroy any socket without breaking the passes.
    for (int i = 0; i < 8; ++i) {
      while (!taken[i].empty()) {
        auto* socket = static_cast<cmn_sock_t*>(taken[i].next());
        m_lists[i].push_front(socket);
        // A hang-up or error counts as readable, so on_read gets to meet it. POLLERR also triggers
        // the write and error passes for sockets with those interests.
        if (fired(socket, i, 4, POLLIN | POLLERR | POLLHUP)) {
          VLOG_INFO("Calling on read for socket[%d]", socket->m_handle);
          socket->on_read();
        }
      }
    }
    for (int i = 0; i < 8; ++i) {
      // The read pass left the sockets in the poller's lists, so this one walks those and parks
      // them in taken. A read callback that turns writing on moves its socket from list 4 to 6,
      // yet POLLOUT was not asked for in this wait, so on_write normally comes with the next poll.
      while (!m_lists[i].empty()) {
        auto* socket = static_cast<cmn_sock_t*>(m_lists[i].next());
        taken[i].push_front(socket);
        if (fired(socket, i, 2, POLLOUT | POLLERR)) {
          VLOG_INFO("Calling on write for socket[%d]", socket->m_handle);
          socket->on_write();
        }
      }
    }
    for (int i = 0; i < 8; ++i) {
      while (!taken[i].empty()) {
        auto* socket = static_cast<cmn_sock_t*>(taken[i].next());
        m_lists[i].push_front(socket);
        if (fired(socket, i, 1, POLLPRI | POLLERR)) {
          VLOG_INFO("Calling on error for socket[%d]", socket->m_handle);
          socket->on_error();
        }
      }
    }
  } else if (ready < 0) {
    VLOG_ERROR("Select failed for [%d]", -ready);
    ready = 0;
  }
  // After a time-out or a failed wait no pass has run, and this returns the taken sockets to their
  // lists.
  for (int i = 0; i < 8; ++i) m_lists[i].splice_front(&taken[i]);
  return ready;
}

cmn_socket_poller_t* cmn_global_poller() {
  // Lives on the heap with no destructor run at exit, so sockets destroyed late in shutdown can
  // still unlink from its lists.
  static cmn_socket_poller_t* poller = new cmn_socket_poller_t();
  return poller;
}

}  // namespace velmar
