#pragma once

// The connector's direct-transport socket for "lwip://" URLs: IVornaSocket over one client
// stream socket of the user-space TCP, and that socket's handler. Connection datagrams from the
// peer wait in a locked queue until the user takes them.
//
// The user calls the IVornaSocket operations on its own thread (the connector's tick); the
// stack calls the handler on the stack thread. The connected flag and the queue pointer are
// shared between the two and are atomics; the queue has its own lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "connector/socket/IVornaSocket.h"
#include "core/buffer/LockedDataBuffer.h"
#include "lwip/api/LwipFactory.h"
#include "lwip/transport/StackEventWait.h"

namespace Vorna {
namespace VSocket {

// Capacity of the datagram queue unless SetRecvbuff says otherwise.
constexpr int32_t kLwipDatagramQueueCapacity = 4096;

class VSocketLWIP : public IVornaSocket, public velmar_lwip::cmn_connect_sock_interface_handler {
 public:
  VSocketLWIP() = default;
  ~VSocketLWIP() override;

  int SetNodelay() override;
  int SetSendbuff(int size) override;
  int SetRecvbuff(int size) override;
  // 0 started (timeout 0) or connected within timeout ms; -1 not connected in time; -12 no
  // stack or socket; -14 refused at once; -23 bad argument.
  int Connect(const char* url, int timeoutMs) override;
  // 0 connected; -1 not (after waiting up to count ms); -12 no socket; -23 negative count.
  int CheckConnect(int count) override;
  int Send(const char* data, int length, int waitMs) override;
  int Recv(char* buffer, int size, int waitMs) override;
  bool SendUdp(const char* data, int length) override;
  bool RecvUdp(VBase::VString& out) override;
  bool HasUdpData() override;
  const char* GetRealIP() override;

  // Handler (stack thread).
  void on_udp_recv(const char* data, int length) override;
  void on_connect_fail(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_recv(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_send_done(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_connection_established(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_disconnected(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void on_close(velmar_lwip::cmn_connect_sock_interface* socket) override;
  void event_tridge(velmar_lwip::cmn_connect_sock_interface* socket) override;

  // Datagrams dropped by a full queue.
  uint64_t DroppedDatagrams() const { return m_dropped.load(); }

 private:
  std::unique_ptr<velmar_lwip::cmn_connect_sock_interface> m_socket;
  std::atomic<CLockedDataBuffer*> m_queue{nullptr};
  std::atomic<int32_t> m_queueCapacity{kLwipDatagramQueueCapacity};
  std::atomic<bool> m_connected{false};
  // Set by an error callback of the current socket, cleared by Connect.
  std::atomic<bool> m_failed{false};
  std::atomic<uint64_t> m_dropped{0};
  velmar_lwip::stack_event_wait m_wait;
};

}  // namespace VSocket
}  // namespace Vorna
