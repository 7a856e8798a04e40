#pragma once

// The protocol state of one connection of the gate server (internal to the peer).

#include <string>

#include "peers/gate/GateServer.h"

namespace vorna_peer {
namespace gate {

class GateSession : public PeerSession {
 public:
  GateSession(GateServer& server, PeerConnection& connection);
  ~GateSession() override;

  void OnStep(PeerConnection& connection) override;
  void OnClosed(PeerConnection& connection) override;

  enum class Phase { kWaitLogin, kQueued, kRunning, kDone };

  Phase CurrentPhase() const { return m_phase; }
  PeerConnection& Conn() { return m_conn; }

  // Packages the server starts (GateServer's driving calls). False when nothing was queued.
  bool SendData(const DataSpec& spec);
  bool SendControl(uint16_t cmd, const rime::RimeMsg& msg);
  bool SendStop(uint32_t code, const std::string& reason);
  bool SendTicket();
  bool PushQueue(const QueueStep& step);
  bool ReleaseQueue();
  bool SendPackage(const GateHead& head, const Bytes& body);

 private:
  // A package before its transforms.
  struct Outgoing {
    GateHead head;
    Bytes body;
  };

  const Fault* FaultAt(Stage stage, int index) const;
  // Applies the fault, seals the package with the current key and queues it. True when the
  // package (or its cut) was queued.
  bool Emit(const Fault* fault, Outgoing out);
  Outgoing Control(uint16_t cmd, const rime::RimeMsg& msg);
  uint8_t SendCrypto(uint8_t asked) const;
  uint8_t SendCompress(uint8_t asked) const;
  // The key of the phase: the login key until a login or resume succeeded.
  const std::string& Key() const;
  std::string WrongKeyFor(const Bytes& plain, uint8_t compressType) const;

  bool Handle(const Bytes& plain);
  void HandleControl(const GateHead& head, const Bytes& body);
  void HandleMessage(const GateHead& head, const Bytes& body);
  void OnLogin(const GateHead& head, const rime::RimeMsg& msg);
  void OnResume(const GateHead& head, const rime::RimeMsg& msg);
  void OnHeartbeat();
  void OnLineupQuery();
  void OnRefresh(const rime::RimeMsg& msg);
  void OnLogout();
  void StartQueue();
  bool PushStep(const QueueStep& step);
  void Echo(const MessageRecord& message, const Bytes& metadataBlock);
  Bytes IssueTicket(SessionRecord& session);
  void Fail(uint64_t GateObservations::*counter);

  GateServer& m_server;
  PeerConnection& m_conn;
  uint64_t m_id;
  GateServerConfig& m_cfg;
  GateObservations& m_obs;
  Phase m_phase = Phase::kWaitLogin;
  bool m_silent = false;
  uint32_t m_seq = 0;
  uint64_t m_sessionId = 0;
  std::string m_key;  // session key text; empty before a login or resume
  uint8_t m_clientCrypto = kCryptoNone;
  uint8_t m_clientCompress = kCompressNone;
  int m_queuePushIndex = 0;
  size_t m_queueNext = 0;
  bool m_queuePushed = false;
  QueueStep m_lastStep;
  int m_heartbeatIndex = 0;
  int m_echoIndex = 0;
};

}  // namespace gate
}  // namespace vorna_peer
