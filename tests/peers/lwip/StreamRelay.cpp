/*
 * Moves bytes between the server's data callback and a kernel socket, with m_up as the hand-over
 * point between two threads. The callback appends to m_up under m_lock; Loop() empties it into a
 * buffer of its own, sends from there, and passes what it receives to the server under the
 * runner's lock. Loop() releases m_lock before it takes the runner's lock, so a callback that runs
 * with the runner's lock held can't deadlock with it.
 */
#include "peers/lwip/StreamRelay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorna_peer {
namespace lwip {

StreamRelay::StreamRelay(UdpPeerRunner& runner, TcpServer& server, uint16_t tcpPort)
    : m_runner(runner), m_server(server), m_port(tcpPort) {
  // The server may run on the runner's thread already.
  auto locked = runner.Lock();
  server.OnData([this](TcpConnection&, const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_up.insert(m_up.end(), bytes.begin(), bytes.end());
  });
}

StreamRelay::~StreamRelay() {
  Stop();
  // The callback captures this, so it is removed under the runner's lock before m_up and m_lock
  // are destroyed.
  auto locked = m_runner.Lock();
  m_server.OnData(nullptr);
}

bool StreamRelay::Start() {
  m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  m_stop.store(false);
  m_thread = std::thread([this] { Loop(); });
  return true;
}

void StreamRelay::Stop() {
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void StreamRelay::Loop() {
  Bytes pending;
  while (!m_stop.load()) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      pending.insert(pending.end(), m_up.begin(), m_up.end());
      m_up.clear();
    }
    if (!pending.empty()) {
      ssize_t n = ::send(m_fd, pending.data(), pending.size(), MSG_NOSIGNAL);
      // A partial send keeps the rest in order: if 600 of 1000 bytes are taken, 400 stay in front
      // of newer ones. On -1 everything stays for the next turn.
      if (n > 0) pending.erase(pending.begin(), pending.begin() + n);
    }
    // The wait is bounded (1 ms), so bytes the server delivers meanwhile go out soon.
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 1) > 0 && (p.revents & POLLIN) != 0) {
      uint8_t buffer[16384];
      ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      // Zero means the far end closed. The thread ends but stays joinable, so Stop() still works.
      if (n <= 0) break;
      auto locked = m_runner.Lock();
      if (TcpConnection* c = m_server.Only()) c->Write(Bytes(buffer, buffer + n));
    }
  }
}

}  // namespace lwip
}  // namespace vorna_peer
