#pragma once

// The protocol state of one connection of the plain access server (internal to the peer).

#include <deque>
#include <memory>

#include "peers/plain/PlainAccessServer.h"
#include "peers/plain/PlainWire.h"

namespace vorna_peer {
namespace plain {

class PlainSession : public PeerSession {
 public:
  PlainSession(PlainAccessServer& server, PeerConnection& connection);
  ~PlainSession() override;

  void OnStep(PeerConnection& connection) override;
  void OnClosed(PeerConnection& connection) override;

  enum class Phase { kWaitSyn, kWaitAuth, kQueued, kRunning, kDone };

  Phase CurrentPhase() const { return m_phase; }
  PlainPacketWriter& Writer() { return m_writer; }
  PeerConnection& Conn() { return m_conn; }

  // Queues bytes (nothing while stalled) and records them as one server packet each.
  void SendPackets(const std::vector<Bytes>& packets, const std::vector<uint16_t>& commands);
  void SendOne(uint16_t command, const Bytes& packet);
  // The held BINGO; false unless the login waits for it.
  bool ReleaseQueue();
  // A client datagram; false when it is malformed or the session is not running.
  bool TakeDatagram(const Bytes& datagram);
  bool PopDatagram(Bytes& out);

 private:
  const Fault* BeginStage(Stage stage, int index);
  bool Emit(Stage stage, const Fault* fault, uint16_t command, const Bytes& packet);
  void Record(const ClientPacket& packet, bool datagram);
  void Handle(ClientPacket& packet);
  void OnSyn(ClientPacket& packet);
  void AnswerAck();
  void OnAuthReq(ClientPacket& packet);
  void SendBingo();
  bool OnData(ClientPacket& packet, bool datagram);
  void OnTrans(ClientPacket& packet);
  void OnHeartbeat(ClientPacket& packet);
  void OnStopRequest(ClientPacket& packet);
  void FlushEcho();
  void EmitEcho(std::vector<Bytes> messages);
  DataSpec EchoSpec(std::vector<Bytes> messages) const;
  bool DecryptPayload(const ClientPacket& packet, Bytes& plain);
  void Fail(bool decrypt);

  PlainAccessServer& m_server;
  PeerConnection& m_conn;
  uint64_t m_id;
  PlainServerConfig& m_cfg;
  PlainObservations& m_obs;
  Phase m_phase = Phase::kWaitSyn;
  PlainPacketWriter m_writer;
  PlainCipher m_rx;  // decrypts what the client sends
  PlainCipher m_tx;  // encrypts what the server sends (a wrong key under kWrongKey)
  uint8_t m_encMethod = 0;
  uint8_t m_keyMethod = 0;
  uint8_t m_compressMethod = 0;
  uint32_t m_compressLimit = 0;
  std::unique_ptr<MarlSyn> m_syn;
  MarlRelayInfo m_relay{};
  bool m_silent = false;
  int m_echoIndex = 0;
  std::vector<Bytes> m_echoBatch;
  std::deque<Bytes> m_udpOut;
  std::unique_ptr<ClientPacket> m_packet;
};

}  // namespace plain
}  // namespace vorna_peer
