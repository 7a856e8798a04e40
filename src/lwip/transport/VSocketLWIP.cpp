/*
 * Gives the connector a socket whose state is driven by the stack's callbacks. Connect replaces
 * the previous socket, clears the flags and can wait on m_wait until a handler reports the
 * outcome; Send, Recv and SendUdp then work only while m_connected is set. Datagrams take a
 * separate path: on_udp_recv queues them on the stack thread and RecvUdp takes them on the user's
 * thread, whatever the connection's state.
 */
#include "lwip/transport/VSocketLWIP.h"

#include "base/storage/log/Log.h"

namespace Vorna {
namespace VSocket {

VSocketLWIP::~VSocketLWIP() {
  // The socket first: once it is gone the stack calls nothing here any more.
  m_socket.reset();
  // Owned through a bare atomic pointer, so it is freed by hand; it is still null if no datagram
  // was ever queued.
  delete m_queue.exchange(nullptr);
}

int VSocketLWIP::SetNodelay() {
  VLOG_WARNING("lwip not support SetNodelay!");
  return 0;
}

int VSocketLWIP::SetSendbuff(int) {
  VLOG_WARNING("lwip not support SetSendbuff!");
  return 0;
}

// Takes effect only if called before the first datagram, when on_udp_recv builds the queue with
// this capacity. A size below 1 selects the default, so 0 gives 4096.
int VSocketLWIP::SetRecvbuff(int size) {
  m_queueCapacity.store(size < 1 ? kLwipDatagramQueueCapacity : size);
  return 0;
}

int VSocketLWIP::Connect(const char* url, int timeoutMs) {
  if (url == nullptr || timeoutMs < 0) return kSocketInvalidArgument;
  VLOG_INFO("Connect start:%s, timeout:%d.", url, timeoutMs);
  velmar_lwip::velmar_lwip_factory* factory = get_velmar_lwip();
  // Without a stack there is no socket to connect.
  if (factory == nullptr) return kSocketConnectFailed;
  factory->poll(1);
  // The old socket goes before the flags are cleared; otherwise a late callback from it could mark
  // the new attempt as connected or failed.
  m_socket.reset();
  m_connected.store(false);
  m_failed.store(false);
  m_socket.reset(factory->create_lwip_connect_socket(this));
  if (!m_socket) return kSocketConnectFailed;
  if (!m_socket->connect(url, nullptr)) {
    VLOG_ERROR("Failed to connect");
    return kSocketRefused;
  }
  if (timeoutMs == 0) return kSocketOK;
  // Waits up to the time-out for the handshake; an error ends the wait early with the same
  // answer the full wait would give.
  bool connected =
      m_wait.wait_for(timeoutMs, [this] { return m_connected.load() || m_failed.load(); });
  // The wait also ends on m_failed, so its true result alone does not prove a connection.
  return connected && m_connected.load() ? kSocketOK : kSocketWaitExpired;
}

// Asks the socket itself rather than m_connected. A count of 0 answers at once, and a failure
// already recorded by on_connect_fail ends a longer wait at its first check.
int VSocketLWIP::CheckConnect(int count) {
  if (count < 0) return kSocketInvalidArgument;
  if (!m_socket) return kSocketConnectFailed;
  velmar_lwip::cmn_connect_sock_interface* socket = m_socket.get();
  if (count == 0) return socket->is_connected() ? kSocketOK : kSocketWaitExpired;
  bool connected =
      m_wait.wait_for(count, [socket, this] { return m_failed.load() || socket->is_connected(); });
  return connected && socket->is_connected() ? kSocketOK : kSocketWaitExpired;
}

// Sends the whole length or reports an error; the wait argument is unused.
int VSocketLWIP::Send(const char* data, int length, int) {
  if (data == nullptr || length < 1) return kSocketInvalidArgument;
  if (!m_connected.load() || !m_socket) return kSocketConnectFailed;
  return m_socket->send(data, length) ? length : kSocketSendError;
}

int VSocketLWIP::Recv(char* buffer, int size, int) {
  if (buffer == nullptr || size < 1) return kSocketInvalidArgument;
  if (!m_connected.load() || !m_socket) return kSocketConnectFailed;
  // Holds the buffer size going in and the byte count coming out, so a successful read without
  // data returns 0.
  int n = size;
  return m_socket->recv(buffer, &n) ? n : kSocketRecvError;
}

bool VSocketLWIP::SendUdp(const char* data, int length) {
  if (!m_connected.load() || !m_socket) return false;
  return m_socket->send_udp(data, length);
}

bool VSocketLWIP::RecvUdp(VBase::VString& out) {
  CLockedDataBuffer* queue = m_queue.load();
  // There is no queue before the first datagram, which reads the same as an empty one.
  if (queue == nullptr || queue->IsEmpty()) return false;
  return queue->Pop(out);
}

bool VSocketLWIP::HasUdpData() {
  CLockedDataBuffer* queue = m_queue.load();
  return queue != nullptr && !queue->IsEmpty();
}

const char* VSocketLWIP::GetRealIP() { return m_socket ? m_socket->get_url() : nullptr; }

void VSocketLWIP::on_udp_recv(const char* data, int length) {
  VLOG_INFO("Handling udp packet size[%d]", length);
  if (data == nullptr || length <= 0) {
    VLOG_WARNING("recv date is null or empty!");
    return;
  }
  CLockedDataBuffer* queue = m_queue.load();
  // Built on first use. Only this handler stores a new queue, and it does so on the stack thread,
  // so a plain load and store are enough; the user's thread sees either null or a finished queue.
  if (queue == nullptr) {
    queue = new CLockedDataBuffer(static_cast<unsigned>(m_queueCapacity.load()));
    m_queue.store(queue);
  }
  // A refused push loses the new datagram and keeps the older ones; the loss is counted for this
  // socket and through the factory's counter.
  if (!queue->Push(data, static_cast<unsigned>(length))) {
    m_dropped.fetch_add(1);
    velmar_lwip::lwip_count_dropped_datagram();
  }
}

void VSocketLWIP::on_connect_fail(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling connect fail.");
  m_connected.store(false);
  m_failed.store(true);
  m_wait.notify();
}

// Wakes nobody, because Recv does not wait and the waits on m_wait are for the connection only.
void VSocketLWIP::on_recv(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling recv.");
}

void VSocketLWIP::on_send_done(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling send done.");
}

void VSocketLWIP::on_connection_established(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling connect success.");
  // Stored before the wake, so the waiter's next check sees it.
  m_connected.store(true);
  m_wait.notify();
}

// Send, Recv and SendUdp refuse from here on, but datagrams already queued can still be taken.
void VSocketLWIP::on_disconnected(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling disconnect.");
  m_connected.store(false);
  m_wait.notify();
}

void VSocketLWIP::on_close(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling close.");
  m_connected.store(false);
  m_wait.notify();
}

void VSocketLWIP::event_tridge(velmar_lwip::cmn_connect_sock_interface*) {
  VLOG_DEBUG("Handling event tridge.");
}

}  // namespace VSocket
}  // namespace Vorna
