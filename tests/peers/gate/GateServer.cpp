/*
 * Keeps the table of live sessions and gives the test a locked way into each of them. NewSession
 * enters a session under its connection id, and the session takes itself out again when it closes
 * or is destroyed. The sending calls share one pattern: take the lock, let Find choose the
 * session, then hand the work to it, with false when there is none. Counters and records live in
 * m_obs, which the sessions fill and the reading calls return under the same lock.
 */
#include "peers/gate/GateServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/gate/GateSession.h"

namespace vorna_peer {
namespace gate {

GateServer::GateServer(GateServerConfig config) : m_config(std::move(config)) {}

GateServer::~GateServer() {
  // The sessions refer to this object's members: end them while those still exist.
  Stop();
  // Left to the base destructor, this would come after m_live is gone, and ~GateSession erases
  // from that map.
  CloseAll();
}

std::string GateServer::Url() const { return "tcp://" + Address(); }

std::unique_ptr<PeerSession> GateServer::NewSession(PeerConnection& connection) {
  auto session = std::make_unique<GateSession>(*this, connection);
  m_live[connection.Id()] = {&connection, session.get()};
  return session;
}

// Expects the caller to hold the lock. A given id that is closed yields nullptr, with no fallback
// to another connection; id 0 walks the map from the highest id down.
GateSession* GateServer::Find(uint64_t connection) {
  if (connection != 0) {
    const auto it = m_live.find(connection);
    return it != m_live.end() && it->second.first->IsOpen() ? it->second.second : nullptr;
  }
  for (auto it = m_live.rbegin(); it != m_live.rend(); ++it) {
    if (it->second.first->IsOpen()) return it->second.second;
  }
  return nullptr;
}

GateObservations GateServer::Observe() {
  auto lock = Lock();
  return m_obs;
}

uint64_t GateServer::LoggedIn() {
  auto lock = Lock();
  return m_obs.loggedIn;
}

uint64_t GateServer::MessageCount() {
  auto lock = Lock();
  return m_obs.dataMessages + m_obs.pluginMessages;
}

uint64_t GateServer::ProtocolErrors() {
  auto lock = Lock();
  return m_obs.protocolErrors;
}

bool GateServer::SendData(const DataSpec& spec, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->SendData(spec);
}

bool GateServer::SendControl(uint16_t cmd, const rime::RimeMsg& msg, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->SendControl(cmd, msg);
}

bool GateServer::SendStop(uint32_t code, const std::string& reason, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->SendStop(code, reason);
}

bool GateServer::SendTicket(uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->SendTicket();
}

bool GateServer::PushQueue(const QueueStep& step, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->PushQueue(step);
}

bool GateServer::ReleaseQueue(uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->ReleaseQueue();
}

bool GateServer::SendPackage(const GateHead& head, const Bytes& body, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->SendPackage(head, body);
}

// Bypasses the session's Emit, so even a silenced session sends these bytes, and no SentRecord is
// kept.
bool GateServer::SendRaw(const Bytes& bytes, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  return s != nullptr && s->Conn().Send(bytes);
}

bool GateServer::CloseConnection(bool reset, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  if (s == nullptr) return false;
  s->Conn().Close(reset);
  return true;
}

bool GateServer::Connection(const std::function<void(PeerConnection&)>& fn, uint64_t connection) {
  auto lock = Lock();
  GateSession* s = Find(connection);
  if (s == nullptr) return false;
  fn(s->Conn());
  return true;
}

// Running sessions hold their own id and key and go on, but get no new tickets. The session
// counter is kept, so ids are not reused.
void GateServer::ForgetSessions() {
  auto lock = Lock();
  m_sessions.clear();
  m_tickets.clear();
}

}  // namespace gate
}  // namespace vorna_peer
