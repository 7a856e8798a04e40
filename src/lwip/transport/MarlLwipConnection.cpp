/*
 * Carries one connection of the plain client over a user-space TCP socket and turns the stack's
 * callbacks into the codes the client reads. Connecting creates the socket with this object as its
 * handler; from then on the handlers set flags and wake m_wait, and the send and receive calls
 * look at those flags before they touch the socket. Stream bytes are fetched from the socket on
 * demand, while datagrams are queued here by on_udp_recv until recv_udp takes them. An object
 * connects once: its socket stays until destruction and the error flags are never cleared.
 */
#include "lwip/transport/MarlLwipConnection.h"

#include <cerrno>
#include <new>

#include "base/storage/log/Log.h"

// The socket must go before the other members. Left to the implicit order, m_wait and m_datagrams,
// declared after m_socket, would be destroyed first while the socket could still call the handlers
// that use them.
marlapi_lwip_connection::~marlapi_lwip_connection() {
  if (m_socket) {
    VLOG_INFO("Calling delete socket");
    m_socket.reset();
  }
}

// Returning 0 means only that the connect has started; the outcome arrives later through the
// handlers.
int marlapi_lwip_connection::marlapi_net_connect_nonblock(const char* url, int* resolveTime) {
  if (url == nullptr) return -2;
  VLOG_EVENT("Connecting to [%s]", url);
  velmar_lwip::velmar_lwip_factory* factory = get_velmar_lwip();
  // Without a stack there is no socket to connect with.
  if (factory == nullptr) return -58;
  factory->poll(1);
  VLOG_INFO("velmar_lwip_factory_imp::poll return, this:%p", static_cast<void*>(this));
  // A failed attempt keeps its socket, so a call that got -59 is followed by -57 on the next one;
  // a retry needs a new object.
  if (m_socket) return -57;
  m_socket.reset(factory->create_lwip_connect_socket(this));
  VLOG_INFO("velmar_lwip_factory_imp::create_lwip_connect_socket return, this:%p",
            static_cast<void*>(this));
  if (!m_socket) return -58;
  VLOG_EVENT("Connecting to [%s]", url);
  bool started = m_socket->connect(url, resolveTime);
  // Copied before the result is checked, so get_real_ip has the socket's text after a failed start
  // too.
  m_realUrl = m_socket->get_url();
  if (!started) {
    VLOG_ERROR("Failed to connect");
    return -59;
  }
  return 0;
}

int marlapi_lwip_connection::marlapi_net_connect(const char* url, int count, int* resolveTime) {
  if (url == nullptr) return -2;
  int rc = marlapi_net_connect_nonblock(url, resolveTime);
  if (rc != 0) return rc;
  if (count <= 0) return m_connected.load() ? 0 : -1;
  // Waits up to count ms for the handshake; an error ends the wait with the same answer.
  m_wait.wait_for(count, [this] { return m_connected.load() || m_error.load(); });
  return m_connected.load() ? 0 : -1;
}

int marlapi_lwip_connection::marlapi_net_get_socket() { return m_socket ? m_socket->get_fd() : -1; }

// Answers 0 connected, 1 not yet (also before a socket exists) and -1 after an error. Here count
// is a number of immediate re-checks, not a time in ms.
int marlapi_lwip_connection::marlapi_check_connect(int count) {
  if (m_error.load()) {
    VLOG_ERROR("Error Occure");
    return -1;
  }
  if (!m_socket) return 1;
  if (m_socket->is_connected()) return 0;
  for (int i = 0; i < count; ++i) {
    if (m_socket->is_connected()) return 0;
    if (m_error.load()) {
      VLOG_ERROR("Error Occure");
      return -1;
    }
  }
  return 1;
}

// All or nothing: the full length or -1. The count is only logged, and a closed connection fails
// at the first test because on_close sets m_error too.
int marlapi_lwip_connection::marlapi_net_send(const char* data, int length, int count) {
  VLOG_INFO("Handle send pool[%d]", count);
  if (m_error.load()) {
    VLOG_INFO("Error Occure");
    return -1;
  }
  if (!m_socket) return -1;
  VLOG_INFO("Calling send here for length[%d] timeout[%d]", length, count);
  if (!m_socket->send(data, length)) {
    VLOG_ERROR("Failed to send ");
    return -1;
  }
  return length;
}

int marlapi_lwip_connection::marlapi_net_recv(char* buffer, int length, int blockCount) {
  if (m_error.load()) {
    if (m_closed.load()) {
      VLOG_INFO("Hanlde closed event.");
      return -4;
    }
    VLOG_ERROR("Error Occure");
    return -2;
  }
  if (!m_socket) return -2;
  if (blockCount <= 0) {
    int n = length;
    // A successful read of no bytes means nothing has arrived yet and becomes -3, which keeps it
    // apart from the failures below.
    if (m_socket->recv(buffer, &n)) return n > 0 ? n : -3;
    VLOG_INFO("Recv done here");
    return length == 0 ? -4 : -2;
  }
  VLOG_INFO("Using block mode.");
  int result = -3;
  // Waits up to blockCount ms for bytes (or the end of the connection).
  m_wait.wait_for(blockCount, [&] {
    // Set again on every check, because recv overwrites it with the bytes read. With length 1500,
    // a first check may leave 0 and the next, after on_recv, 300; the result is then 300.
    int n = length;
    if (!m_socket->recv(buffer, &n)) {
      VLOG_INFO("Recv done here");
      result = -4;
      return true;
    }
    if (n > 0) {
      VLOG_INFO("Recv success from svr[%d]", n);
      VLOG_INFO("Recv done here");
      result = n;
      return true;
    }
    return m_error.load();
  });
  // Still -3 means no check produced bytes or a failed read, so the flags decide between an error
  // and a plain time-out.
  if (result == -3 && m_error.load()) return m_closed.load() ? -4 : -2;
  return result;
}

bool marlapi_lwip_connection::send_udp(const char* data, int length) {
  VLOG_INFO("Calling send udp here[%d]", length);
  const char* failure = nullptr;
  // Tested before m_error, since a close sets both flags and the log should name the close.
  if (m_closed.load()) {
    failure = "!m_closed";
  } else if (m_error.load()) {
    failure = "!m_error";
  } else if (!m_socket || !m_socket->send_udp(data, length)) {
    failure = "this->m_socket->send_udp(buf,ibuf)";
  }
  if (failure != nullptr) {
    VLOG_ERROR("Failed[%s]errno[%d]", failure, errno);
    return false;
  }
  return true;
}

bool marlapi_lwip_connection::recv_udp(VBase::VString& datagram) {
  return m_datagrams.PopFront(datagram);
}

bool marlapi_lwip_connection::has_udp_data() { return m_datagrams.Size() > 0; }

void marlapi_lwip_connection::on_udp_recv(const char* data, int length) {
  VLOG_INFO("Handling udp packet size[%d]", length);
  // Only the stack thread appends, so the size seen here can only shrink before the append.
  if (m_datagrams.Size() >= kLwipMaxQueuedDatagrams) {
    m_dropped.fetch_add(1);
    velmar_lwip::lwip_count_dropped_datagram();
    return;
  }
  // A negative length is stored as an empty datagram.
  m_datagrams.Append(data, length < 0 ? 0 : length);
}

void marlapi_lwip_connection::on_connect_fail(velmar_lwip::cmn_connect_sock_interface*) {
  m_error.store(true);
  m_wait.notify();
}

// Sets no flag: the wake alone makes a blocked marlapi_net_recv try the socket again.
void marlapi_lwip_connection::on_recv(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_INFO("Handling recv event here.");
  m_wait.notify();
}

void marlapi_lwip_connection::on_send_done(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_INFO("On Send Done");
}

void marlapi_lwip_connection::on_connection_established(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_INFO("Connection Established");
  m_connected.store(true);
  m_wait.notify();
}

// Leaves m_closed unset, so a reader gets -2 here and -4 after on_close.
void marlapi_lwip_connection::on_disconnected(velmar_lwip::cmn_connect_sock_interface*) {
  m_error.store(true);
  m_wait.notify();
}

void marlapi_lwip_connection::on_close(velmar_lwip::cmn_connect_sock_interface*) {
  // Stored before m_error, because readers test m_error first and then ask m_closed for the
  // reason. In the other order a reader between the two stores would report -2 for a close.
  m_closed.store(true);
  m_error.store(true);
  m_wait.notify();
}

marlapi_connection_interface* marlapi_create_lwip_connection_object() {
  return new (std::nothrow) marlapi_lwip_connection();
}
