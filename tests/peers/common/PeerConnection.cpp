/*
 * Moves bytes between a non-blocking socket and two bounded buffers, and closes the socket at
 * exact byte counts when a fault asks for it. Pump drives everything: it checks the sent limit,
 * reads, writes, then closes if a flush was requested and nothing is pending. The running totals
 * of bytes read and written are what the fault limits are measured against. Closing sets the
 * descriptor to -1, so each later step tests it before touching the socket.
 */
#include "peers/common/PeerConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorna_peer {

namespace {

// One read call takes at most this much, so one Pump stays short.
constexpr size_t kReadSlice = 64u * 1024;

}  // namespace

PeerConnection::PeerConnection(int fd, uint64_t id) : m_fd(fd), m_id(id) {
  int flags = fcntl(m_fd, F_GETFL, 0);
  fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  // Turns off Nagle's algorithm, so small pieces cut by writeChunk aren't held back to be merged
  // while earlier data awaits acknowledgement.
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

PeerConnection::~PeerConnection() { Close(); }

// A repeated call returns at once, so the destructor may follow an explicit close. Received input
// is kept and stays readable through Input().
void PeerConnection::Close(bool reset) {
  if (m_fd < 0) return;
  if (reset) {
    linger lg{};
    lg.l_onoff = 1;
    // Lingering with a zero timeout makes close() discard unsent kernel data and send an RST.
    lg.l_linger = 0;
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }
  ::close(m_fd);
  m_fd = -1;
  m_output.clear();
  m_outputSent = 0;
}

void PeerConnection::Consume(size_t n) {
  n = std::min(n, m_input.size());
  m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(n));
}

bool PeerConnection::Send(const Bytes& bytes) { return Send(bytes.data(), bytes.size()); }

bool PeerConnection::Send(const uint8_t* data, size_t size) {
  if (m_fd < 0) return false;
  // Pending output stays within kMaxOutput, so the subtraction can't wrap, while adding size to it
  // could overflow.
  if (size > kMaxOutput - PendingOutput()) return false;
  // Drop what is written already before the queue grows, so it never holds sent bytes for long.
  if (m_outputSent > 0) {
    m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputSent));
    m_outputSent = 0;
  }
  m_output.insert(m_output.end(), data, data + size);
  return true;
}

bool PeerConnection::SendCut(const Bytes& bytes, size_t keep) {
  // Must be computed before Send, which raises PendingOutput. With 100 bytes sent, 20 pending and
  // keep 7, the limit is 127. A lower limit set earlier stays in force, and a refused Send leaves
  // the hooks alone.
  int64_t limit = static_cast<int64_t>(m_sent + PendingOutput() + std::min(keep, bytes.size()));
  if (!Send(bytes)) return false;
  if (m_faults.closeAfterSent < 0 || m_faults.closeAfterSent > limit) {
    m_faults.closeAfterSent = limit;
  }
  return true;
}

bool PeerConnection::WantsWrite() const {
  return m_fd >= 0 && !m_faults.stallWrites && PendingOutput() > 0;
}

bool PeerConnection::Pump() {
  if (m_fd < 0) return false;
  bool moved = false;
  // A hook limit already met (set after the bytes went out) closes at once.
  if (m_faults.closeAfterSent >= 0 && m_sent >= static_cast<uint64_t>(m_faults.closeAfterSent)) {
    Close(m_faults.resetOnClose);
    return true;
  }
  if (!m_faults.stallReads) moved |= ReadSome();
  // ReadSome may have closed the socket, hence the second descriptor test.
  if (m_fd >= 0 && !m_faults.stallWrites) moved |= WriteSome();
  if (m_fd >= 0 && m_closeWhenFlushed && PendingOutput() == 0) {
    Close(m_faults.resetOnClose);
    moved = true;
  }
  return moved;
}

bool PeerConnection::ReadSome() {
  bool moved = false;
  if (m_peerClosed) return false;
  uint8_t slice[kReadSlice];
  while (m_input.size() < kMaxInput) {
    size_t want = std::min(kReadSlice, kMaxInput - m_input.size());
    if (m_faults.closeAfterReceived >= 0) {
      uint64_t limit = static_cast<uint64_t>(m_faults.closeAfterReceived);
      if (m_received >= limit) {
        Close(m_faults.resetOnClose);
        return true;
      }
      // Here want is at least 1, as the loop condition and the check above ensure. A zero-length
      // recv would return 0 and be mistaken for end of stream.
      want = static_cast<size_t>(std::min<uint64_t>(want, limit - m_received));
    }
    ssize_t got = ::recv(m_fd, slice, want, 0);
    if (got > 0) {
      m_input.insert(m_input.end(), slice, slice + got);
      m_received += static_cast<uint64_t>(got);
      moved = true;
      if (m_faults.closeAfterReceived >= 0 &&
          m_received >= static_cast<uint64_t>(m_faults.closeAfterReceived)) {
        Close(m_faults.resetOnClose);
        return true;
      }
      continue;
    }
    if (got == 0) {
      m_peerClosed = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    m_peerClosed = true;  // reset or another socket failure: nothing more will come
    return true;
  }
  return moved;
}

bool PeerConnection::WriteSome() {
  bool moved = false;
  size_t budget = m_faults.writeChunk > 0 ? m_faults.writeChunk : SIZE_MAX;
  while (PendingOutput() > 0 && budget > 0) {
    size_t want = std::min(PendingOutput(), budget);
    if (m_faults.closeAfterSent >= 0) {
      uint64_t limit = static_cast<uint64_t>(m_faults.closeAfterSent);
      // The comparison keeps the unsigned subtraction from wrapping when the limit lies below what
      // was sent. With limit 127 and 100 sent, at most 27 bytes go out.
      want = static_cast<size_t>(std::min<uint64_t>(want, limit > m_sent ? limit - m_sent : 0));
      if (want == 0) {
        Close(m_faults.resetOnClose);
        return true;
      }
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t put = ::send(m_fd, m_output.data() + m_outputSent, want, MSG_NOSIGNAL);
    if (put > 0) {
      m_outputSent += static_cast<size_t>(put);
      m_sent += static_cast<uint64_t>(put);
      budget -= static_cast<size_t>(put);
      moved = true;
      if (m_outputSent == m_output.size()) {
        m_output.clear();
        m_outputSent = 0;
      }
      if (m_faults.closeAfterSent >= 0 &&
          m_sent >= static_cast<uint64_t>(m_faults.closeAfterSent)) {
        Close(m_faults.resetOnClose);
        return true;
      }
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The client is gone: what is queued can never be delivered.
    m_peerClosed = true;
    // Emptying the queue brings PendingOutput to 0, which the server requires, together with
    // PeerClosed, before it removes the connection.
    m_output.clear();
    m_outputSent = 0;
    return true;
  }
  return moved;
}

}  // namespace vorna_peer
