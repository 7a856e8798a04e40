/*
 * Lets a test steer and observe the plain protocol server while its sessions run. The base server
 * asks for a session per connection, and the pair is noted in a map by connection id. Calls from
 * the test take the lock, look up the target session there and act through its writer, connection
 * or queue. The typed send calls all go through one build-and-send path, which refuses packets
 * that could not be built. Counters and records sit in one observations struct, read under the
 * same lock.
 */
#include "peers/plain/PlainAccessServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/plain/PlainSession.h"

namespace vorna_peer {
namespace plain {

PlainAccessServer::PlainAccessServer(PlainServerConfig config) : m_config(std::move(config)) {}

PlainAccessServer::~PlainAccessServer() {
  // The sessions refer to this object's members: end them while those still exist.
  Stop();
  CloseAll();
}

std::string PlainAccessServer::Url() const { return "tcp://127.0.0.1:" + std::to_string(Port()); }

// The caller owns the session; m_live keeps only raw pointers. Find() dereferences them, so an
// entry must be gone from the map before its connection or session is destroyed.
std::unique_ptr<PeerSession> PlainAccessServer::NewSession(PeerConnection& connection) {
  auto session = std::make_unique<PlainSession>(*this, connection);
  m_live[connection.Id()] = {&connection, session.get()};
  return session;
}

// Call with the lock held. A nonzero id must match exactly and still be open. With 0 the map is
// walked from the highest id down: with connections 1, 2 and 3 of which 3 is closed, the result is
// session 2.
PlainSession* PlainAccessServer::Find(uint64_t connection) {
  if (connection != 0) {
    const auto it = m_live.find(connection);
    return it != m_live.end() && it->second.first->IsOpen() ? it->second.second : nullptr;
  }
  for (auto it = m_live.rbegin(); it != m_live.rend(); ++it) {
    if (it->second.first->IsOpen()) return it->second.second;
  }
  return nullptr;
}

// The copy is complete before the lock is released, so the caller can inspect it while the server
// goes on.
PlainObservations PlainAccessServer::Observe() {
  auto lock = Lock();
  return m_obs;
}

uint64_t PlainAccessServer::SessionsStarted() {
  auto lock = Lock();
  return m_obs.sessionsStarted;
}

uint64_t PlainAccessServer::PayloadCount() {
  auto lock = Lock();
  return m_obs.dataPackets;
}

uint64_t PlainAccessServer::ProtocolErrors() {
  auto lock = Lock();
  return m_obs.protocolErrors;
}

// An empty result from the writer is not checked here; SendBuilt() turns it into a counted
// failure. The other typed sends work the same way.
bool PlainAccessServer::SendData(const DataSpec& spec, uint64_t connection) {
  return SendBuilt([&](PlainPacketWriter& w) { return std::vector<Bytes>{w.Data(spec)}; },
                   connection);
}

bool PlainAccessServer::SendTransData(uint32_t transType, uint32_t seq, const Bytes& data,
                                      uint64_t connection) {
  return SendBuilt(
      [&](PlainPacketWriter& w) { return std::vector<Bytes>{w.TransData(transType, seq, data)}; },
      connection);
}

bool PlainAccessServer::SendHeartbeat(const MarlHeartBeat& beat, uint64_t connection) {
  return SendBuilt([&](PlainPacketWriter& w) { return std::vector<Bytes>{w.Heartbeat(beat)}; },
                   connection);
}

bool PlainAccessServer::SendTokenRefresh(uint16_t authType, const Bytes& token, uint32_t expireIn,
                                         uint64_t connection) {
  return SendBuilt(
      [&](PlainPacketWriter& w) {
        return std::vector<Bytes>{w.TokenRefresh(authType, token, expireIn)};
      },
      connection);
}

bool PlainAccessServer::SendRouteChange(uint64_t routeId, uint64_t connection) {
  return SendBuilt([&](PlainPacketWriter& w) { return std::vector<Bytes>{w.RouteChange(routeId)}; },
                   connection);
}

bool PlainAccessServer::SendStopNotice(const StopSpec& spec, uint64_t connection) {
  return SendBuilt([&](PlainPacketWriter& w) { return std::vector<Bytes>{w.StopNotice(spec)}; },
                   connection);
}

namespace {

// The command is the big-endian 16-bit value at offset 6: bytes 0x40 0x13 give 0x4013. A packet
// shorter than 8 bytes yields 0 instead of being read past its end.
uint16_t CommandOf(const Bytes& packet) {
  return packet.size() >= 8 ? static_cast<uint16_t>((packet[6] << 8) | packet[7]) : 0;
}

}  // namespace

// The lock is held from the lookup until the packets are handed over, so build runs under it too
// and the session cannot change in between.
bool PlainAccessServer::SendBuilt(
    const std::function<std::vector<Bytes>(PlainPacketWriter&)>& build, uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  if (s == nullptr) return false;
  const std::vector<Bytes> packets = build(s->Writer());
  std::vector<uint16_t> commands;
  bool ok = !packets.empty();
  // The result is all or nothing: one empty packet among three keeps the other two from being
  // sent. The commands stay parallel to the packets, index by index.
  for (const Bytes& p : packets) {
    ok = ok && !p.empty();
    commands.push_back(CommandOf(p));
  }
  if (!ok) {
    // A missing connection also returns false but is not counted, so this counter tells a bad
    // script from a closed connection.
    ++m_obs.buildFailures;
    return false;
  }
  s->SendPackets(packets, commands);
  return true;
}

// Bypasses the writer and SendPackets(), so the bytes need not form a packet and an empty buffer
// is not counted as a build failure.
bool PlainAccessServer::SendRaw(const Bytes& bytes, uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  return s != nullptr && s->Conn().Send(bytes);
}

bool PlainAccessServer::ReleaseQueue(uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  return s != nullptr && s->ReleaseQueue();
}

bool PlainAccessServer::CloseConnection(bool reset, uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  if (s == nullptr) return false;
  s->Conn().Close(reset);
  return true;
}

// fn runs under the lock and should not keep the reference, since the connection may be gone once
// the call returns.
bool PlainAccessServer::Connection(const std::function<void(PeerConnection&)>& fn,
                                   uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  if (s == nullptr) return false;
  fn(s->Conn());
  return true;
}

bool PlainAccessServer::PushClientDatagram(const Bytes& datagram, uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  return s != nullptr && s->TakeDatagram(datagram);
}

bool PlainAccessServer::PopServerDatagram(Bytes& out, uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  return s != nullptr && s->PopDatagram(out);
}

// Without a session, out stays untouched; when the build fails it is overwritten with the empty
// result. Such a failure is reported only by the return value, not in buildFailures.
bool PlainAccessServer::MakeDatagram(const DataSpec& spec, Bytes& out, uint64_t connection) {
  auto lock = Lock();
  PlainSession* s = Find(connection);
  if (s == nullptr) return false;
  out = s->Writer().Data(spec);
  return !out.empty();
}

}  // namespace plain
}  // namespace vorna_peer
