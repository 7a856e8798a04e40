#include "peers/common/PeerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorna_peer {

namespace {

// How long the thread waits in one step; it bounds how late Stop() and scripted changes made
// under the lock are seen when no byte moves.
constexpr int kThreadStepMs = 5;

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::string PeerServer::Address() const { return "127.0.0.1:" + std::to_string(Port()); }

uint16_t PeerServer::RefusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  uint16_t port = 0;
  // Bound but never listening: a connect to the port is refused while this socket holds it,
  // and the port stays unused after it closes.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

PeerServer::PeerServer() {
  if (pipe(m_wake) == 0) {
    SetNonBlocking(m_wake[0]);
    SetNonBlocking(m_wake[1]);
  } else {
    m_wake[0] = m_wake[1] = -1;
  }
}

PeerServer::~PeerServer() {
  // A derived server stops its thread in its own destructor, before its sessions' types go;
  // this is the last line of defence.
  Stop();
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_connections.clear();
  }
  StopListening();
  if (m_wake[0] >= 0) ::close(m_wake[0]);
  if (m_wake[1] >= 0) ::close(m_wake[1]);
}

bool PeerServer::Listen() {
  if (m_listenFd >= 0) return true;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  SetNonBlocking(fd);
  m_listenFd = fd;
  m_port = ntohs(addr.sin_port);
  return true;
}

void PeerServer::StopListening() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
}

void PeerServer::AcceptAll() {
  while (m_listenFd >= 0) {
    int fd = ::accept(m_listenFd, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or a client that gave up before we took it
    }
    if (m_connections.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    ++m_accepted;
    Entry entry;
    entry.connection = std::make_unique<PeerConnection>(fd, m_nextId++);
    entry.session = NewSession(*entry.connection);
    m_connections.push_back(std::move(entry));
  }
}

bool PeerServer::Step(int timeoutMs) {
  if (timeoutMs > 0) {
    // Wait without the lock, so a test can read observations meanwhile. The descriptors are
    // only a wake-up hint: after the wait every connection is pumped anyway.
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      fds.reserve(m_connections.size() + 2);
      if (m_wake[0] >= 0) fds.push_back({m_wake[0], POLLIN, 0});
      if (m_listenFd >= 0) fds.push_back({m_listenFd, POLLIN, 0});
      for (auto& e : m_connections) {
        if (!e.connection->IsOpen()) continue;
        short events = 0;
        if (!e.connection->Faults().stallReads && !e.connection->PeerClosed()) events |= POLLIN;
        if (e.connection->WantsWrite()) events |= POLLOUT;
        if (events != 0) fds.push_back({e.connection->Fd(), events, 0});
      }
    }
    ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
    if (m_wake[0] >= 0) {
      uint8_t drain[64];
      while (::read(m_wake[0], drain, sizeof(drain)) > 0) {
      }
    }
  }
  bool moved;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    moved = StepLocked(timeoutMs);
  }
  m_stepped.notify_all();
  return moved;
}

bool PeerServer::StepLocked(int /*timeoutMs*/) {
  size_t before = m_connections.size();
  AcceptAll();
  bool moved = m_connections.size() != before;
  for (size_t i = 0; i < m_connections.size();) {
    Entry& e = m_connections[i];
    moved |= e.connection->Pump();
    if (e.connection->IsOpen()) e.session->OnStep(*e.connection);
    // A session's answer goes out in the same step.
    if (e.connection->IsOpen()) moved |= e.connection->Pump();
    bool ended = !e.connection->IsOpen() ||
                 (e.connection->PeerClosed() && e.connection->PendingOutput() == 0);
    if (ended) {
      e.session->OnClosed(*e.connection);
      e.connection->Close(e.connection->Faults().resetOnClose);
      m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
      moved = true;
      continue;
    }
    ++i;
  }
  return moved;
}

bool PeerServer::StepUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline,
                           const std::function<void()>& between) {
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (pred()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    // A short wait keeps the loop from spinning while the kernel moves bytes.
    bool moved = Step(0);
    if (between) between();
    if (!moved) Step(1);
  }
}

bool PeerServer::Start() {
  if (m_thread.joinable() || m_listenFd < 0) return false;
  m_stop = false;
  m_thread = std::thread(&PeerServer::ThreadMain, this);
  return true;
}

void PeerServer::Stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  Wake();
  m_thread.join();
}

void PeerServer::Wake() {
  if (m_wake[1] < 0) return;
  uint8_t one = 1;
  ssize_t ignored = ::write(m_wake[1], &one, 1);
  (void)ignored;
}

void PeerServer::ThreadMain() {
  while (!m_stop) Step(kThreadStepMs);
}

bool PeerServer::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  return m_stepped.wait_for(lock, deadline, pred);
}

void PeerServer::CloseAll(bool reset) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto& e : m_connections) {
    e.session->OnClosed(*e.connection);
    e.connection->Close(reset);
  }
  m_connections.clear();
}

void PeerServer::ForEachSession(const std::function<void(PeerConnection&, PeerSession&)>& fn) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto& e : m_connections) fn(*e.connection, *e.session);
}

}  // namespace vorna_peer
