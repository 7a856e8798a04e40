#pragma once

// The server side of one slim connection (internal to SlimAccessServer): parses the client's
// packets, answers them in order, applies the scripted faults.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "marl/cipher/MarlCipher.h"
#include "marl/cipher/MarlKeyAgreement.h"
#include "peers/slim/SlimAccessServer.h"

namespace vorna_peer {

class SlimSession : public PeerSession {
 public:
  enum class Phase {
    kAwaitSyn,
    kAwaitAuthReq,
    kQueue,      // sending WAITs, then the BINGO
    kHeldBingo,  // waits for ReleaseBingo()
    kSession,    // BINGO sent: data, notices, stop
    kStalled,
    kEnded,
  };

  SlimSession(SlimAccessServer& server, PeerConnection& connection);
  ~SlimSession() override;

  void OnStep(PeerConnection& connection) override;
  void OnClosed(PeerConnection& connection) override;

  Phase CurrentPhase() const { return m_phase; }
  bool InSession() const { return m_phase == Phase::kSession; }
  bool Open() const { return m_phase != Phase::kEnded; }

  // On-demand sends of the server.
  void SendData(const Bytes& payload, bool compressed);
  void SendRouteChange(uint64_t serverId);
  void SendTokenRefresh(const std::string& token);
  void SendStopNotice(uint32_t reason, uint32_t exCode, bool closeAfter);
  void SendRaw(const Bytes& bytes);
  bool ReleaseBingo();
  void Stall(bool stall);

 private:
  const SlimServerConfig& Config() const { return m_server.m_config; }
  SlimObserved& Seen() { return m_server.m_seen; }

  // Parsing: returns false when the connection was closed for bad bytes.
  bool TakeOnePacket(bool& took);
  void ProtocolError(const std::string& what);
  void Note(const std::string& what);

  void OnSyn(const VornaMarlPkg& pkg);
  void AnswerSyn();
  void AnswerAuth(bool signatureOk);
  void OnAuthReq(const VornaMarlPkg& pkg, const Bytes& body);
  void OnData(const VornaMarlPkg& pkg, const Bytes& body);
  void OnStopRequest(const VornaMarlPkg& pkg, const Bytes& body);

  // Handshake steps.
  bool MakeKey(VornaMarlAck& ack, const VornaMarlSyn& syn);
  void SendAck(const VornaMarlSyn& syn, uint32_t bodyCommand);
  void SendAuthRsp();
  void StartQueue();
  void RunQueue();
  void SendBingo();
  void SendNoticesDue();
  // Stops answering; onRelease runs when Stall(false) ends it (the answer that was held back).
  void EnterStall(std::function<void()> onRelease = {});
  bool StallsAt(StallPoint point) const;

  // Frames one packet: head, extension, payload (encrypted when a key is set), the faults.
  void SendPacket(uint16_t command, const VornaMarlExtend& extension, const Bytes* body);
  void SendBody(uint16_t command, const VornaMarlBody& body);
  // Packs a body of the command in the varint form.
  bool PackBody(uint16_t command, const VornaMarlBody& body, Bytes& out);
  // Decrypts a client payload by the session's method.
  bool Decrypt(const Bytes& in, Bytes& out);
  bool CipherActive() const;

  SlimAccessServer& m_server;
  PeerConnection& m_connection;
  Phase m_phase = Phase::kAwaitSyn;
  size_t m_parsed = 0;  // input bytes taken in the current step, consumed at its end
  Phase m_phaseBeforeStall = Phase::kAwaitSyn;
  bool m_stallReleased = false;
  std::function<void()> m_onRelease;  // a released stall is not entered again by the config

  marlapi_cipher_state m_cipher;  // method of the ACK; key when one was made
  bool m_keySet = false;
  marlapi_dh_state m_dh;

  VornaMarlSyn m_syn{};  // the last SYN of this connection
  bool m_haveSyn = false;
  uint32_t m_counter = 0;          // head field 5 of the next packet
  uint32_t m_lastCounterSent = 0;  // head field 5 of the last packet
  uint32_t m_sequence = 1;         // head field 7 of the next packet
  std::map<uint16_t, uint32_t> m_sentByCommand;

  size_t m_waitsSent = 0;
  std::chrono::steady_clock::time_point m_nextQueueAt;
  uint32_t m_dataInSession = 0;
  std::vector<bool> m_noticeDone;
  int64_t m_sessionId = 0;
};

}  // namespace vorna_peer
