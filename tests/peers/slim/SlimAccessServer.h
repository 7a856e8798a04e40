#pragma once

// SlimAccessServer: a loopback access server that speaks the server side of the slim Marl
// protocol, for the tests of the slim client, its transport, the connector and the engine.
//
// What it speaks (per accepted connection, in order):
//   client -> server   every packet: 0x43 0x66, the TLV packet (head + extension, T bytes),
//                      then B payload bytes encrypted with the session's method
//   <- SYN 0x1001      recorded (SynSeen)
//   -> ACK 0x1002      encryption method, key mode and key information (none, the session key
//                      in clear, or the server's Diffie-Hellman value), compression method and
//                      threshold; the sign counter in head field 5
//   <- AUTH_REQ 0x2001 decrypted and recorded; the signature (lower-case hex SHA-1 of
//                      "<game id>" SEP "<game key>" SEP "<counter>", SEP the shared
//                      kVornaMarlSignSeparator) is checked. Body fields read: wAuthType,
//                      szGameToken (the signature), dwXVornaTimestamp (the counter: head
//                      field 5 of the server's last packet), stOAuthData.szAccessToken and
//                      .szExtend (the two auth texts)
//   -> AUTH_RSP 0x2002, N x WAIT 0x3002, BINGO 0x6002 (relay information of the session)
//   <- data 0x4013     sequence prefix checked, LZ4 undone, payload recorded, echoed back
//   -> route change 0x8002, token refresh 0x7002, stop notice 0x5002 (scripted or on demand)
//   <- stop request 0x5001  recorded; the connection closes after the flush
//   Resume: a SYN with relay information that names a session this server started is answered
//   by a BINGO under the old key, or by an ACK with a new key (config.resume).
// Replies carry no 0x43 0x66 prefix. Every payload the server sends is encrypted with the
// session's method once the ACK has set it (config.encryptReplies), flag in head field 6.
//
// Use, steppable (one thread, deterministic):
//   vorna_peer::SlimServerConfig cfg;
//   cfg.gameKey = "key"; cfg.keyMode = vorna_peer::kSlimKeyInAck; cfg.encMethod = 3;
//   cfg.waits = {{3, 10, 30}, {2, 10, 20}, {1, 10, 10}};
//   vorna_peer::SlimAccessServer server(cfg);
//   ASSERT_TRUE(server.Listen());               // "tcp://127.0.0.1:" + port
//   server.StepUntil([&] { return state == 5; }, std::chrono::seconds(5),
//                    [&] { vorna_marlapi_update(h, &ev); state = ...; });
//   SlimObserved seen = server.Observed();      // SYN/AUTH fields, payloads, packets, counters
//
// Use, threaded (connector, engine):
//   server.Start(); ... server.WaitFor([&] { return server.Observed().echoes >= 1000; }, 10s);
//   server.Stop();
// In threaded mode every public call of this class takes the server's lock itself; Observed()
// returns a copy. Configuration changes (SetConfig) apply to the next packet handled.
//
// Faults are scripted per packet the server sends (PacketFault: close mid-packet at a byte
// offset, bad first byte, bad head magic, corrupted trailer marker, wrong key, oversized body
// length, compact head) or per phase (StallPoint, server full, authentication refused).
// Sizes of what the server sent are in SlimObserved::sent, so a test can aim a cut at every
// byte offset of a packet.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brel/tlv/VornaMarlBody.h"
#include "brel/tlv/VornaMarlPkg.h"
#include "peers/common/PeerServer.h"

namespace vorna_peer {

// Commands of the slim protocol (head field 4).
enum : uint16_t {
  kSlimCmdSyn = 0x1001,
  kSlimCmdAck = 0x1002,
  kSlimCmdAuthReq = 0x2001,
  kSlimCmdAuthRsp = 0x2002,
  kSlimCmdWait = 0x3002,
  kSlimCmdData = 0x4013,
  kSlimCmdStopRequest = 0x5001,
  kSlimCmdStopNotice = 0x5002,
  kSlimCmdBingo = 0x6002,
  kSlimCmdTokenRefresh = 0x7002,
  kSlimCmdRouteChange = 0x8002,
};

// Key modes the ACK can announce. kSlimKeyEncrypted is one the slim client does not support
// (it answers -30); it is sent with empty key information.
enum : int {
  kSlimKeyNone = 0,
  kSlimKeyInAck = 2,
  kSlimKeyRawDh = 3,
  kSlimKeyEncrypted = 4,
};

// Stop reasons with a meaning to the client.
constexpr uint32_t kSlimStopAuthFailed = 8;
constexpr uint32_t kSlimStopServerFull = 10001;

// One WAIT: position, queue length, estimated time.
struct SlimWait {
  uint32_t position;
  uint32_t total;
  uint32_t roughTime;
};

// A notice the server sends by itself once `afterData` data packets of the session have arrived
// (0: right after the BINGO).
struct SlimNotice {
  enum Kind { kRouteChange, kTokenRefresh, kStop } kind = kRouteChange;
  uint32_t afterData = 0;
  uint64_t serverId = 0;            // kRouteChange
  std::string token = "new-token";  // kTokenRefresh
  uint32_t reason = 0, exCode = 0;  // kStop
  bool closeAfter = false;          // close the connection once it is written
};

// A fault applied to a packet the server sends. command 0 matches every command; occurrence
// counts the matching packets of one connection from 1 (0: every matching packet).
struct PacketFault {
  enum Kind {
    kCut,            // write `offset` bytes of the packet (0 .. size-1), then close
    kBadFirstByte,   // first byte := value (default 0x43: neither 0xAA nor 0x99)
    kBadHeadMagic,   // head field 1 := value (default 0x3366)
    kCorruptMarker,  // method 3: the "trefa" marker altered; method 4: a closing zero byte set
    kWrongKey,       // the payload is encrypted with another key than the session's
    kOversize,       // head body length := value (default 0xFFFFFFF0); only the TLV packet is
                     // written, no payload. A value of 2^32 - T + k makes T + B wrap to k in
                     // 32 bits (SlimObserved::sent gives T)
    kOversizeHead,   // the frame's total length T := value (default 0x7FFFFFF0); the packet's
                     // bytes follow unchanged
    kCompactHead,    // the head is written with magic, command, field 5, flag and body length
                     // only, and no extension field (a data packet of T + B < 32 bytes)
  } kind = kCut;
  uint16_t command = 0;
  uint32_t occurrence = 1;
  size_t offset = 0;   // kCut
  uint32_t value = 0;  // kBadFirstByte, kBadHeadMagic, kOversize, kOversizeHead; 0 = default
  bool reset = false;  // kCut: close with a reset instead of a FIN
};

// Where the server stops answering: from that point it reads nothing more from the connection
// and writes nothing more (the bytes already queued still go out).
enum class StallPoint {
  kNever,
  kOnSyn,        // SYN taken, no ACK
  kOnAuthReq,    // AUTH_REQ taken, no AUTH_RSP
  kBeforeBingo,  // AUTH_RSP and WAITs sent, no BINGO
  kInSession,    // BINGO sent, nothing afterwards (no echo)
};

// How a resume (SYN with relay information) is answered.
enum class ResumeReply {
  kBingo,       // head and body BINGO under the session's old key; a relay information this
                // server never issued is answered as kAckNewKey
  kAckNewKey,   // ACK with a new key and an ACK body: the client authenticates again
  kAckAuthRsp,  // ACK with a new key whose body is an AUTH_RSP: then WAITs and BINGO, no
                // AUTH_REQ expected
  kRefuse,      // stop notice (resumeStopReason, resumeStopExCode), then close
};

struct SlimServerConfig {
  // Authentication. The signature is checked with this key and the game id of the SYN.
  std::string gameKey;
  bool checkSignature = true;
  // Refused authentication: a stop notice (refuseReason, refuseExCode) in place of the
  // AUTH_RSP, then the close. Sent for every AUTH_REQ when refuseAuth is set, else for one whose
  // signature or counter is wrong while checkSignature is set.
  bool refuseAuth = false;
  uint32_t refuseReason = kSlimStopAuthFailed;
  uint32_t refuseExCode = 5;

  // Server full: the SYN is answered with a stop notice of reason 10001, then the connection
  // closes.
  bool serverFull = false;
  uint32_t fullExCode = 0;

  // Key making and encryption, announced in the ACK.
  int keyMode = kSlimKeyNone;
  int encMethod = 0;  // 0, 3 or 4 (others are announced as given, to test refusals)
  // kSlimKeyInAck: the key sent in clear (1 to 128 bytes; under 16 the server itself cannot
  // encrypt with it and sends its replies unencrypted). Default: 16 bytes 0x01 .. 0x10.
  Bytes ackKey;
  // kSlimKeyRawDh: the prime shared with the client (hex), and optionally a fixed private
  // exponent (hex) so the server's public value is known in advance; empty: a random one.
  std::string dhPrimeHex;
  std::string dhPrivateHex;
  // Set the encrypted flag and encrypt every payload the server sends once a key is set.
  bool encryptReplies = true;
  // Put an ACK body (0x1002, no auth information) behind a fresh ACK.
  bool ackBody = false;

  // Compression announced in the ACK and the BINGO.
  uint8_t compressMethod = 0;
  uint32_t compressThreshold = 0;

  // Head field 5 (the sign counter): the first packet of a connection carries signCounter,
  // each later one 1 more.
  uint32_t signCounter = 0x01020304;
  // Pack the server's TLV packets in the fixed-width form (first byte 0x99) instead of varint.
  bool fixedWidth = false;

  // AUTH_RSP: the account (the SYN's own when rspAccountFromSyn, else rspAccount), the auth
  // type and the two texts; the client replaces its account and auth texts with them.
  bool rspAccountFromSyn = true;
  VornaMarlAccount rspAccount{};
  uint16_t rspAuthType = 0;
  std::string rspAtk = "server-atk";
  std::string rspExtend = "server-ext";

  // Queue: the WAITs sent after the AUTH_RSP, then the BINGO. queueInterval spaces them
  // (0: all at once). holdBingo keeps the BINGO back until ReleaseBingo().
  std::vector<SlimWait> waits;
  std::chrono::milliseconds queueInterval{0};
  bool holdBingo = false;

  // BINGO relay information. The session id is sessionIdBase + the number of BINGOs this
  // server has sent (so every session differs); identity bytes are derived from it.
  uint32_t relayPosition = 7;
  uint64_t relayServerId = 0x1122334455667788ull;
  int64_t sessionIdBase = 1000;
  uint8_t relayServerType = 3;
  std::string relayServiceName = "slim-peer";

  // Data: echo every data packet; echoes LZ4-compressed (flag 1) when echoCompressed.
  bool echo = true;
  bool echoCompressed = false;
  // Largest payload the server accepts (after decompression), and the largest T it parses.
  size_t maxPayload = 1u << 20;
  size_t maxHead = 64u * 1024;

  // Notices sent by the server itself (see SlimNotice).
  std::vector<SlimNotice> notices;

  // Resume.
  ResumeReply resume = ResumeReply::kBingo;
  uint32_t resumeStopReason = 2;
  uint32_t resumeStopExCode = 0;

  // A stop request closes the connection (after the flush).
  bool closeOnStopRequest = true;

  // Faults.
  StallPoint stallAt = StallPoint::kNever;
  std::vector<PacketFault> faults;

  // Keep received packets and payloads in SlimObserved (counters are always kept). At most
  // kMaxRecords of each are kept; later ones only count.
  bool record = true;
};

// What the server saw of one SYN.
struct SynSeen {
  uint64_t connection = 0;
  VornaMarlBase head{};
  VornaMarlSyn syn{};  // every field as decoded; syn.stKeyInfo.stReqByRawDH holds A
  bool relay() const { return syn.bHasRelayInfo == 1; }
};

// What the server saw of one AUTH_REQ.
struct AuthSeen {
  uint64_t connection = 0;
  uint16_t authType = 0;
  std::string signature;  // the body's signature text
  uint32_t counter = 0;   // the body's counter field
  std::string text1, text2;
  uint32_t expectedCounter = 0;   // head field 5 of the server's last packet before it
  std::string expectedSignature;  // made by the server from its own values
  bool signatureOk = false;       // signature == expectedSignature && counter matches
  VornaMarlAuthReq body{};
};

// One data packet received.
struct DataSeen {
  uint64_t connection = 0;
  uint32_t headSequence = 0;    // head field 7
  uint32_t prefixSequence = 0;  // the payload's 4-byte big-endian prefix
  uint8_t compressFlag = 0;
  uint8_t allowLost = 0;
  uint8_t routeFlag = 0;
  VornaMarlRouteInfo route{};
  Bytes payload;  // user data: decrypted, prefix removed, decompressed
};

// One packet received (raw, as on the wire) or sent.
struct PacketSeen {
  uint64_t connection = 0;
  uint16_t command = 0;
  uint32_t headSequence = 0;
  size_t headLength = 0;  // T (the TLV packet, without the client's prefix)
  size_t bodyLength = 0;  // B
  Bytes bytes;            // received: prefix, T and B; sent: T and B as written (before a cut)
};

// Counters over the server's life.
struct SlimCounters {
  uint64_t connections = 0;
  uint64_t synCount = 0;
  uint64_t relaySynCount = 0;
  uint64_t authCount = 0;
  uint64_t authFailures = 0;    // signature or counter mismatch
  uint64_t dataCount = 0;       // data packets received
  uint64_t dataBytes = 0;       // user data bytes received
  uint64_t echoes = 0;          // data packets sent
  uint64_t sequenceErrors = 0;  // payload prefix differed from the head sequence
  uint64_t bingos = 0;          // BINGOs sent (fresh and resumed)
  uint64_t resumedWithBingo = 0;
  uint64_t stopRequests = 0;
  uint64_t closedConnections = 0;
  uint64_t protocolErrors = 0;  // bytes the server could not take (it closes the connection)
  uint64_t unexpected = 0;      // well-formed packets out of order (noted, otherwise ignored)
  uint64_t recordsDropped = 0;
};

struct SlimObserved : SlimCounters {
  std::vector<std::string> errors;  // protocol errors and unexpected packets, in order

  std::vector<SynSeen> syns;
  std::vector<AuthSeen> auths;
  std::vector<DataSeen> data;
  std::vector<PacketSeen> received;
  std::vector<PacketSeen> sent;
};

// What a data handler (SetDataHandler) answers to one payload: the payloads sent back in order,
// then a stop notice, then the close.
struct SlimDataAnswer {
  std::vector<Bytes> replies;
  bool stopNotice = false;
  uint32_t stopReason = 0, stopExCode = 0;
  bool close = false;
  bool reset = false;  // close at once with an RST instead of a FIN after the flush
};
using SlimDataHandler = std::function<void(const DataSeen& data, SlimDataAnswer& answer)>;

class SlimSession;

class SlimAccessServer : public PeerServer {
 public:
  static constexpr size_t kMaxRecords = 100000;

  explicit SlimAccessServer(SlimServerConfig config = {});
  ~SlimAccessServer() override;

  // The configuration (a copy) and its replacement; new values apply from the next packet.
  SlimServerConfig Config();
  void SetConfig(const SlimServerConfig& config);

  // A copy of everything observed so far, and a reset of it.
  SlimObserved Observed();
  // The counters alone: cheap enough for a wait predicate.
  SlimCounters Counters();
  void ClearObserved();
  // Just the user payloads received, in order.
  std::vector<Bytes> Payloads();

  // "tcp://127.0.0.1:<port>" once listening.
  std::string Url() const;

  // A handler for every data payload received, in place of the echo (empty: the echo again).
  // It runs under the server's lock; the payload is recorded in SlimObserved as before.
  void SetDataHandler(SlimDataHandler handler);

  // On demand, to every connection whose session runs (BINGO sent). Each returns how many
  // connections it went to.
  size_t SendData(const Bytes& payload, bool compressed = false);
  // The same to one connection (DataSeen::connection).
  size_t SendDataTo(uint64_t connection, const Bytes& payload);
  size_t SendRouteChange(uint64_t serverId);
  size_t SendTokenRefresh(const std::string& token);
  // A stop notice goes to every open connection, in any phase.
  size_t SendStopNotice(uint32_t reason, uint32_t exCode, bool closeAfter = false);
  // Bytes written as they are to every open connection.
  size_t SendRaw(const Bytes& bytes);
  // Sends the held BINGO (config.holdBingo) to every connection that waits for it.
  size_t ReleaseBingo();
  // Stops answering on every open connection (as StallPoint), or answers again.
  void StallAll(bool stall);

  // The session key the server last made (empty while none): lets a test check a key made by
  // Diffie-Hellman.
  Bytes LastSessionKey();
  // The server's Diffie-Hellman public value of its last ACK (big-endian, no leading zeros).
  Bytes LastServerPublic();

 protected:
  std::unique_ptr<PeerSession> NewSession(PeerConnection& connection) override;

 private:
  friend class SlimSession;

  // Runs fn on every live session (under the lock); counts those for which it returns true.
  size_t ForSessions(const std::function<bool(SlimSession&)>& fn);

  // A session this server started (BINGO sent), kept for resumes.
  struct Resumable {
    int encMethod = 0;
    Bytes key;
  };

  SlimServerConfig m_config;
  SlimDataHandler m_dataHandler;
  SlimObserved m_seen;
  std::map<int64_t, Resumable> m_resumable;  // by session id
  int64_t m_sessionsIssued = 0;
  Bytes m_lastKey;
  Bytes m_lastPublic;
};

}  // namespace vorna_peer
