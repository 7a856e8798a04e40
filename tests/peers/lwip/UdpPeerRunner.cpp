/*
 * Drives the peer in rounds: wait for a datagram, a wake byte or the next timed action, then feed,
 * step and send under m_mutex. Round() serves both Step(), called by hand, and the loop that
 * Start() runs. Other threads reach the peer through Locked or WaitFor(), which use the same
 * mutex. Open() has to succeed first, since Round() and Start() return at once without a socket.
 */
#include "peers/lwip/UdpPeerRunner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorna_peer {
namespace lwip {
namespace {

// Time-outs of one round on the thread: short enough for the script's timed actions.
constexpr int kThreadRoundMs = 5;

// Endpoint holds address and port in host byte order; they are swapped only here and where
// received addresses are read.
sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.port);
  return a;
}

}  // namespace

UdpPeerRunner::Locked::~Locked() {
  // A moved-from Locked still has its runner pointer but no longer owns the lock, so it must
  // neither send nor wake.
  if (m_runner == nullptr || !m_lock.owns_lock()) return;
  bool threaded = m_runner->m_thread.joinable();
  // Without a thread the queue is sent right here, still under the mutex. With one, the wake byte
  // ends its poll and Round() sends.
  if (!threaded) m_runner->SendQueued();
  m_lock.unlock();
  if (threaded) m_runner->Wake();
}

UdpPeerRunner::UdpPeerRunner(ScriptedPeer& peer) : m_peer(peer), m_buffer(65536) {}

UdpPeerRunner::~UdpPeerRunner() {
  Stop();
  if (m_fd >= 0) close(m_fd);
  if (m_wake[0] >= 0) close(m_wake[0]);
  if (m_wake[1] >= 0) close(m_wake[1]);
}

bool UdpPeerRunner::Open() {
  if (m_fd >= 0) return true;
  if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  sockaddr_in a = ToSockaddr(Endpoint{kLoopback, 0});
  socklen_t len = sizeof(a);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  m_self = Endpoint{kLoopback, ntohs(a.sin_port)};
  std::lock_guard<std::mutex> lock(m_mutex);
  m_peer.SetSelf(m_self);
  return true;
}

void UdpPeerRunner::Step(int timeoutMs) {
  if (m_thread.joinable()) return;
  Round(timeoutMs);
}

void UdpPeerRunner::Round(int timeoutMs) {
  if (m_fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t due = m_peer.NextDueMs();
    uint64_t now = NowMs();
    // The wait is cut to the next timed action: with timeoutMs 5, now 1000 and due 1003 it becomes
    // 3, and an overdue action makes it 0.
    if (due <= now) {
      timeoutMs = 0;
    } else if (due - now < static_cast<uint64_t>(timeoutMs)) {
      timeoutMs = static_cast<int>(due - now);
    }
  }
  pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  // The mutex is free during the wait, so Lock() and WaitFor() can get in.
  poll(fds, 2, timeoutMs);
  if (fds[1].revents & POLLIN) {
    char drain[64];
    // Wake bytes left in the pipe would make every later poll return at once.
    while (read(m_wake[0], drain, sizeof(drain)) > 0) {
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (;;) {
    sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Negative means the socket is drained; an empty datagram gives 0 and is still fed to the
    // peer.
    if (n < 0) break;
    Endpoint source{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    m_peer.Input(source, m_buffer.data(), static_cast<size_t>(n), NowMs());
  }
  m_peer.Step(NowMs());
  SendQueued();
  m_changed.notify_all();
}

void UdpPeerRunner::SendQueued() {
  for (const Outbound& out : m_peer.TakeOutput()) {
    sockaddr_in to = ToSockaddr(out.to);
    ssize_t n = sendto(m_fd, out.bytes.data(), out.bytes.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (n < 0) ++m_sendErrors;
  }
}

void UdpPeerRunner::Wake() {
  if (m_wake[1] < 0) return;
  char one = 1;
  // The pipe is non-blocking. If it is full the write fails, which does no harm because the poll
  // will return anyway.
  ssize_t ignored = write(m_wake[1], &one, 1);
  (void)ignored;
}

void UdpPeerRunner::Start() {
  if (m_thread.joinable() || m_fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before the thread exists; after an earlier Stop() the new thread would otherwise
    // quit at its first check.
    m_stop = false;
  }
  m_thread = std::thread([this] {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) return;
      }
      Round(kThreadRoundMs);
    }
  });
}

void UdpPeerRunner::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  Wake();
  m_thread.join();
}

bool UdpPeerRunner::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Round() notifies even when nothing arrived, so pred is tested again after each round. At the
  // time-out the result is pred's last value.
  return m_changed.wait_for(lock, timeout, pred);
}

size_t UdpPeerRunner::SendErrors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sendErrors;
}

}  // namespace lwip
}  // namespace vorna_peer
