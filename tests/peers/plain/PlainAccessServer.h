#pragma once

// A loopback access server for the plain protocol client (classic encoding), written from the
// server's side of the exchange. It runs over the shared peer plumbing (PeerServer.h): driven
// step by step from the test's own thread, or on a thread of its own.
//
// ---- Quick start -----------------------------------------------------------------------------
//
//   using namespace vorna_peer::plain;
//   PlainServerConfig cfg;                      // defaults: key in kind, no compression, echo
//   cfg.compressMethod = kCompressLz4;          // announced in the ACK and the BINGO
//   cfg.compressLimit = 100;
//   PlainAccessServer server(cfg);
//   ASSERT_TRUE(server.Listen());
//   std::string url = server.Url();             // "tcp://127.0.0.1:<port>"
//
//   // steppable: the client is polled between steps, on the same thread
//   server.StepUntil([&] { return server.SessionsStarted() == 1; }, 5s, [&] { update(client); });
//   // threaded: connector, access-layer and RPC tests
//   server.Start();
//   server.WaitFor([&] { return server.PayloadCount() == 1000; }, 10s);
//   server.Stop();
//
// ---- What the server does --------------------------------------------------------------------
//
// Per connection, in order:
//  1. SYN (0x1001). Recorded (Observe().lastSyn). A SYN with relay info naming a session this
//     server started answers by cfg.resumeAnswer: ResumeAnswer::kBingo -> a BINGO encrypted with
//     the old session key (the session goes on); kAck -> the normal path with a new key. An
//     unknown session always takes the normal path.
//  2. ACK (0x1002) with the key method cfg.ackKeyMethod (-1: in kind, SYN 0 -> 0, 1 -> 2, 2 -> 2,
//     3 -> 3), the key (method 2: cfg.fixedKey, else cfg.keyLength random bytes; method 3: the
//     server's Diffie-Hellman value over cfg.dhPrimeHex, key = MD5 of the shared secret) and
//     cfg.compressMethod / cfg.compressLimit (and a body with cfg.ackBody). The payload cipher is
//     the SYN's bEncMethod (3 or 4, else 0) with that key.
//  3. AUTH_REQ (0x2001): the payload is decrypted with the session method (the client leaves
//     bEncrypted 0), the body unpacked with the head's body version and recorded (lastAuthReq,
//     lastAuthExt). Answer: AUTH_RSP (0x2002) with the SYN's account, cfg.uid, cfg.accessToken,
//     cfg.refreshToken; then one WAIT (0x3002) per cfg.waits entry; then the BINGO (0x6002) with
//     a relay info of this server (position = session number, identity unique per session,
//     ullServerID = cfg.serverId), cfg.compressMethod, cfg.compressLimit, cfg.transMask - unless
//     cfg.holdBingo, in which case the BINGO waits for ReleaseQueue().
//  4. Session. Data (0x4013): payload decrypted, the 4-byte sequence prefix checked against the
//     head's dwSequence (mismatches counted), the rest decompressed when bCompressFlag is set,
//     recorded (payloads) and, with cfg.echo, sent back: EchoMode::kUnmerged one data packet per
//     message; kMerged every message received in one step merged behind splitters, up to
//     cfg.mergeMax messages and cfg.mergeBytes body bytes per packet. An echo is compressed with
//     the session's method when its body is at least the limit (the client's rule: signed
//     comparison, used only when not longer). Trans data (0x4023): recorded and echoed as trans
//     data with the same type and sequence. Heartbeat (0x9001): recorded and, with
//     cfg.heartbeatReplies, its extension sent back. Stop request (0x5001): recorded; with
//     cfg.closeOnStopRequest the server closes once its output is written.
// Every server packet carries the server's own sequence numbers from 1, cfg.headVersion and
// cfg.bodyVersion; payloads are encrypted with the session method and bEncrypted set (method 0:
// plain, bEncrypted 0). Malformed client bytes are counted (protocolErrors) and close the
// connection.
//
// ---- Scripted faults -------------------------------------------------------------------------
//
// cfg.faults lists Fault{stage, kind, value, index}: at the stage's packet (the index-th WAIT or
// echo packet, from 0) the kind replaces or changes it:
//   kClose          close (FIN) instead of sending it              (AuthRsp: the client's -7)
//   kCut            send its first `value` bytes, then close       (every offset: -10)
//   kShortHead      send dwHeadLen - 1 bytes (21 or more of an incomplete head), then close
//   kStall          send nothing from here on; reads and records go on
//   kBadMagic       the packet with magic 0x6633                   (-13)
//   kHugeLength     the packet with dwBodyLen := value             (-68 past the receive buffer)
//   kWrappedLength  dwBodyLen chosen so that the 32-bit dwHeadLen + dwBodyLen is `value`
//   kWrongKey       from this packet on, payloads encrypted with a key that is not the session's
//   kStopNotice     a stop notice instead: cfg.stop, with reason := value and iExCode := exCode
//                   when value is not 0 (Ack + 10001: server full; AuthRsp + 8: auth refused)
//   kBadSplitters   (Echo) splitters that add up to more than the body
//   kCompressedPlain (Echo) the echo LZ4-compressed with bCompressFlag whatever the method
//   kNoticeAfter    (Echo) the echo followed in the same write by the notice `value`
//                   (kNoticeRoute, kNoticeToken, kNoticeHeartbeat, kNoticeStop; see below)
// A fault that ends the exchange (every kind but kWrongKey, kBadSplitters, kCompressedPlain and
// kNoticeAfter) also drops the login packets that would follow it. Fault::ServerFull() and
// Fault::AuthRefused(exCode) build the two stop notices of a login.
//
// ---- Driving a running session ---------------------------------------------------------------
//
// Each call targets a connection id (PeerConnection::Id(), from 1), or with 0 the newest
// connection still open. It takes the server's lock, queues bytes (written at the next step)
// and returns false when there is no such connection or the packet cannot be built:
//   SendData(spec)                    data packet (merged / compressed / faulty splitters)
//   SendTransData(type, seq, data)    trans data
//   SendHeartbeat(beat)               an unasked heartbeat reply (e.g. for a peek)
//   SendTokenRefresh(type, token, expireIn), SendRouteChange(id), SendStopNotice(spec)
//   SendBuilt(fn)                     fn builds packets with the session's writer and cipher;
//                                     they go out in one write (a notice behind merged data)
//   SendRaw(bytes)                    bytes as given
//   ReleaseQueue()                    the held BINGO goes out
//   CloseConnection(reset)            FIN or RST now
//   Connection(fn)                    fn(PeerConnection&) under the lock (its FaultHooks)
// Datagrams (the client's datagram path has no socket here: a test's connection object hands
// them over): PushClientDatagram(bytes) takes one client datagram (a data packet, decrypted and
// recorded in datagramPayloads, echoed with cfg.echo); PopServerDatagram(out) hands out the next
// server datagram; MakeDatagram(spec, out) builds one with the session's cipher. A client
// datagram is taken to carry the 4-byte sequence prefix like a stream data packet; set
// cfg.datagramPrefix = false for one without.
//
// ---- Observation -----------------------------------------------------------------------------
//
// Observe() returns a copy of everything seen so far (all connections): counters, every client
// packet's head (packets), the data payloads in order, trans data, heartbeats, the last SYN and
// AUTH_REQ records, the last session key, and the server packets written (sent: command, size,
// bytes written, so a test can loop a cut over every offset of a packet). Read(fn) runs fn on
// them under the lock without a copy; SessionsStarted(), PayloadCount() and ProtocolErrors()
// read one counter. cfg.recordTraffic = false (benchmarks) keeps only the counters.
//
// Static helper: RefusedPort() returns a loopback port nobody listens on (a connect is refused).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/common/PeerServer.h"
#include "peers/plain/PlainWire.h"

namespace vorna_peer {
namespace plain {

// The server packet a fault applies to.
enum class Stage {
  kAck,      // the answer to a SYN (normal path)
  kAuthRsp,  // the answer to the AUTH_REQ
  kWait,     // the index-th WAIT
  kBingo,    // the BINGO that ends the login
  kResume,   // the BINGO that answers a resume of a known session (ResumeAnswer::kBingo)
  kEcho,     // the index-th data packet echoed in the session
};

enum class FaultKind {
  kClose,
  kCut,
  kShortHead,
  kStall,
  kBadMagic,
  kHugeLength,
  kWrappedLength,
  kWrongKey,
  kStopNotice,
  kBadSplitters,
  kCompressedPlain,
  kNoticeAfter,
};

// The notices kNoticeAfter can send (its value).
enum : uint64_t { kNoticeRoute = 1, kNoticeToken = 2, kNoticeHeartbeat = 3, kNoticeStop = 4 };

struct Fault {
  Stage stage = Stage::kAck;
  FaultKind kind = FaultKind::kClose;
  uint64_t value = 0;
  int index = 0;
  uint32_t exCode = 0;  // kStopNotice with a value

  static Fault ServerFull() {
    return {Stage::kAck, FaultKind::kStopNotice, kStopReasonServerFull, 0, 0};
  }
  static Fault AuthRefused(uint32_t exCode) {
    return {Stage::kAuthRsp, FaultKind::kStopNotice, kStopReasonAuthFailed, 0, exCode};
  }
};

enum class EchoMode { kNone, kUnmerged, kMerged };
enum class ResumeAnswer { kBingo, kAck };

struct QueueStep {
  uint32_t position = 0;
  uint32_t total = 0;
  uint32_t roughTime = 0;
};

struct PlainServerConfig {
  uint16_t headVersion = 11;
  uint16_t bodyVersion = 12;

  int ackKeyMethod = -1;   // -1: in kind (see above); else the ACK's key method as given
  size_t keyLength = 16;   // random key of method 2
  Bytes fixedKey;          // method 2 key when not empty (any length up to 128)
  std::string dhPrimeHex;  // the prime the client was given, for key method 3
  bool ackBody = false;    // the ACK carries a body (no auth info), which clients ignore

  uint8_t compressMethod = kCompressNone;  // ACK and BINGO
  uint32_t compressLimit = 0;
  uint32_t transMask = 0;  // BINGO
  uint64_t serverId = 0x0102030405060708ull;

  uint64_t uid = 0;  // AUTH_RSP
  Bytes accessToken;
  Bytes refreshToken;

  std::vector<QueueStep> waits;  // WAITs between the AUTH_RSP and the BINGO
  bool holdBingo = false;        // the BINGO waits for ReleaseQueue()

  ResumeAnswer resumeAnswer = ResumeAnswer::kBingo;

  EchoMode echo = EchoMode::kUnmerged;
  size_t mergeMax = 8;       // messages per merged packet (2 to 255)
  size_t mergeBytes = 4096;  // body bytes per merged packet (a client's smallest work buffer)
  bool heartbeatReplies = true;
  bool closeOnStopRequest = true;
  bool datagramPrefix = true;  // client datagrams carry the 4-byte sequence prefix

  StopSpec stop{kStopReasonServerFull, 0, 0x7F000001u, 0, "plain-peer"};  // kStopNotice fault
  Bytes noticeToken = Bytes(8, 'T');                                      // token of kNoticeToken
  uint64_t noticeRoute = 77;  // route id of kNoticeRoute

  // Keep packets, payloads, trans data, heartbeats and sent records (benchmarks turn it off;
  // the counters always count).
  bool recordTraffic = true;

  size_t maxClientPacket = 2u << 20;  // a longer client packet is a protocol error
  size_t maxMessage = 1u << 20;       // decompression bound of one client message

  std::vector<Fault> faults;
};

// One client packet as it arrived.
struct PacketRecord {
  uint64_t connection = 0;
  uint16_t command = 0;
  uint16_t headVersion = 0;
  uint16_t bodyVersion = 0;
  uint8_t encrypted = 0;
  uint32_t sequence = 0;
  uint32_t headLen = 0;
  uint32_t bodyLen = 0;
  // Data packets only:
  uint8_t compressFlag = 0;
  uint8_t allowLost = 0;
  uint8_t routeFlag = 0;
  uint8_t splitterCount = 0;
  bool datagram = false;
};

struct TransRecord {
  uint32_t transType = 0;
  uint32_t seq = 0;
  Bytes data;
};

struct SentRecord {
  uint64_t connection = 0;
  uint16_t command = 0;
  size_t size = 0;     // the whole packet
  size_t written = 0;  // bytes of it queued (less under kCut and kShortHead)
};

struct PlainObservations {
  uint64_t syns = 0;
  uint64_t resumes = 0;         // SYNs with relay info
  uint64_t resumedByBingo = 0;  // resumes answered with the old key
  uint64_t authReqs = 0;
  uint64_t sessionsStarted = 0;  // BINGOs of a login
  uint64_t dataPackets = 0;
  uint64_t transPackets = 0;
  uint64_t heartbeats = 0;
  uint64_t stopRequests = 0;
  uint64_t datagrams = 0;
  uint64_t sequenceErrors = 0;  // data prefix other than the head's sequence
  uint64_t decryptErrors = 0;
  uint64_t protocolErrors = 0;  // malformed or unexpected client packets
  uint64_t closedConnections = 0;
  uint64_t buildFailures = 0;  // server packets that could not be built (a bad script)

  std::vector<PacketRecord> packets;
  std::vector<Bytes> payloads;  // data messages in arrival order
  std::vector<Bytes> datagramPayloads;
  std::vector<TransRecord> trans;
  std::vector<MarlHeartBeat> heartbeatsSeen;
  std::vector<SentRecord> sent;

  std::shared_ptr<const MarlSyn> lastSyn;
  std::shared_ptr<const MarlAuthReq> lastAuthReq;
  std::shared_ptr<const MarlAuthExtInfo> lastAuthExt;  // null when the AUTH_REQ carried none
  Bytes lastSessionKey;  // the key of the last ACK (for tests of the key making)
  uint32_t lastStopReserved = 0;
};

class PlainSession;

class PlainAccessServer : public PeerServer {
 public:
  explicit PlainAccessServer(PlainServerConfig config = {});
  ~PlainAccessServer() override;

  // "tcp://127.0.0.1:<port>" once listening; Address() is the same without the scheme.
  // RefusedPort() (of the base) gives a loopback port with no listener.
  std::string Url() const;

  // The configuration; change it under Lock() in threaded mode. New packets use the new values.
  PlainServerConfig& Config() { return m_config; }

  PlainObservations Observe();
  // Runs fn on the observations under the lock, without copying them.
  template <typename F>
  auto Read(F&& fn) {
    auto lock = Lock();
    return fn(static_cast<const PlainObservations&>(m_obs));
  }
  uint64_t SessionsStarted();
  uint64_t PayloadCount();
  uint64_t ProtocolErrors();

  bool SendData(const DataSpec& spec, uint64_t connection = 0);
  bool SendTransData(uint32_t transType, uint32_t seq, const Bytes& data, uint64_t connection = 0);
  bool SendHeartbeat(const MarlHeartBeat& beat, uint64_t connection = 0);
  bool SendTokenRefresh(uint16_t authType, const Bytes& token, uint32_t expireIn,
                        uint64_t connection = 0);
  bool SendRouteChange(uint64_t routeId, uint64_t connection = 0);
  bool SendStopNotice(const StopSpec& spec, uint64_t connection = 0);
  bool SendBuilt(const std::function<std::vector<Bytes>(PlainPacketWriter&)>& build,
                 uint64_t connection = 0);
  bool SendRaw(const Bytes& bytes, uint64_t connection = 0);
  bool ReleaseQueue(uint64_t connection = 0);
  bool CloseConnection(bool reset = false, uint64_t connection = 0);
  bool Connection(const std::function<void(PeerConnection&)>& fn, uint64_t connection = 0);

  bool PushClientDatagram(const Bytes& datagram, uint64_t connection = 0);
  bool PopServerDatagram(Bytes& out, uint64_t connection = 0);
  bool MakeDatagram(const DataSpec& spec, Bytes& out, uint64_t connection = 0);

 protected:
  std::unique_ptr<PeerSession> NewSession(PeerConnection& connection) override;

 private:
  friend class PlainSession;

  // What a resume needs of a session this server started.
  struct SessionRecord {
    PlainCipher cipher;
    uint8_t compressMethod = 0;
    uint32_t compressLimit = 0;
    MarlRelayInfo relay{};
  };

  PlainSession* Find(uint64_t connection);

  PlainServerConfig m_config;
  PlainObservations m_obs;
  std::map<std::string, SessionRecord> m_sessions;  // by relay identity
  std::map<uint64_t, std::pair<PeerConnection*, PlainSession*>> m_live;
  uint64_t m_sessionCounter = 0;
};

}  // namespace plain
}  // namespace vorna_peer
