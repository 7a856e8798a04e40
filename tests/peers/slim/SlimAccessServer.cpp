/*
 * Runs the server-wide side of a scripted loopback peer: it makes one SlimSession per connection
 * and gives tests calls to read what was seen, change the script and push packets. Sessions share
 * this object's configuration, records and resume table, so the public calls that touch them take
 * the lock first. Getters return copies, which stay valid after the lock is released. The send
 * calls walk the live sessions, skip those in the wrong phase and return how many were served.
 */
#include "peers/slim/SlimAccessServer.h"

#include "peers/slim/SlimSession.h"

namespace vorna_peer {

SlimAccessServer::SlimAccessServer(SlimServerConfig config) : m_config(std::move(config)) {}

SlimAccessServer::~SlimAccessServer() {
  // The thread and the sessions use this object's members: end them while they exist.
  Stop();
  CloseAll();
}

std::unique_ptr<PeerSession> SlimAccessServer::NewSession(PeerConnection& connection) {
  return std::make_unique<SlimSession>(*this, connection);
}

SlimServerConfig SlimAccessServer::Config() {
  auto lock = Lock();
  return m_config;
}

void SlimAccessServer::SetConfig(const SlimServerConfig& config) {
  auto lock = Lock();
  m_config = config;
}

SlimObserved SlimAccessServer::Observed() {
  auto lock = Lock();
  return m_seen;
}

SlimCounters SlimAccessServer::Counters() {
  auto lock = Lock();
  // Slices the record down to its SlimCounters base, so the packet and payload vectors are not
  // copied.
  return m_seen;
}

void SlimAccessServer::ClearObserved() {
  auto lock = Lock();
  // Zeroes the counters too, but leaves m_resumable, m_sessionsIssued and the last keys alone.
  m_seen = SlimObserved{};
}

std::vector<Bytes> SlimAccessServer::Payloads() {
  auto lock = Lock();
  std::vector<Bytes> out;
  out.reserve(m_seen.data.size());
  for (const DataSeen& d : m_seen.data) out.push_back(d.payload);
  return out;
}

std::string SlimAccessServer::Url() const { return "tcp://127.0.0.1:" + std::to_string(Port()); }

Bytes SlimAccessServer::LastSessionKey() {
  auto lock = Lock();
  return m_lastKey;
}

Bytes SlimAccessServer::LastServerPublic() {
  auto lock = Lock();
  return m_lastPublic;
}

// Takes no lock itself, so the caller must hold it across the call.
size_t SlimAccessServer::ForSessions(const std::function<bool(SlimSession&)>& fn) {
  size_t count = 0;
  ForEachSession([&](PeerConnection&, PeerSession& session) {
    // The downcast holds because NewSession makes nothing but SlimSession objects.
    if (fn(static_cast<SlimSession&>(session))) ++count;
  });
  return count;
}

void SlimAccessServer::SetDataHandler(SlimDataHandler handler) {
  auto lock = Lock();
  m_dataHandler = std::move(handler);
}

size_t SlimAccessServer::SendDataTo(uint64_t connection, const Bytes& payload) {
  auto lock = Lock();
  size_t count = 0;
  ForEachSession([&](PeerConnection& c, PeerSession& session) {
    auto& s = static_cast<SlimSession&>(session);
    // An unknown id, or a session not yet running, leaves the count at 0.
    if (c.Id() != connection || !s.InSession()) return;
    s.SendData(payload, false);
    ++count;
  });
  return count;
}

size_t SlimAccessServer::SendData(const Bytes& payload, bool compressed) {
  auto lock = Lock();
  return ForSessions([&](SlimSession& s) {
    // With three connections, one still queued, the result is 2.
    if (!s.InSession()) return false;
    s.SendData(payload, compressed);
    return true;
  });
}

size_t SlimAccessServer::SendRouteChange(uint64_t serverId) {
  auto lock = Lock();
  return ForSessions([&](SlimSession& s) {
    if (!s.InSession()) return false;
    s.SendRouteChange(serverId);
    return true;
  });
}

size_t SlimAccessServer::SendTokenRefresh(const std::string& token) {
  auto lock = Lock();
  return ForSessions([&](SlimSession& s) {
    if (!s.InSession()) return false;
    s.SendTokenRefresh(token);
    return true;
  });
}

size_t SlimAccessServer::SendStopNotice(uint32_t reason, uint32_t exCode, bool closeAfter) {
  auto lock = Lock();
  return ForSessions([&](SlimSession& s) {
    // Tests Open rather than InSession, so a client still in the handshake or queue gets the
    // notice as well.
    if (!s.Open()) return false;
    s.SendStopNotice(reason, exCode, closeAfter);
    return true;
  });
}

size_t SlimAccessServer::SendRaw(const Bytes& bytes) {
  auto lock = Lock();
  return ForSessions([&](SlimSession& s) {
    if (!s.Open()) return false;
    s.SendRaw(bytes);
    return true;
  });
}

size_t SlimAccessServer::ReleaseBingo() {
  auto lock = Lock();
  return ForSessions([](SlimSession& s) { return s.ReleaseBingo(); });
}

void SlimAccessServer::StallAll(bool stall) {
  auto lock = Lock();
  ForSessions([&](SlimSession& s) {
    s.Stall(stall);
    // The count is discarded here; the value only satisfies the callback's signature.
    return true;
  });
}

}  // namespace vorna_peer
