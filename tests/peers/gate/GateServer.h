#pragma once

// A loopback gate server for the gate client, written from the server's side of the exchange
// (control messages in a RimeMsg, data packages echoed, the server's own keys, tickets and
// queue). It runs over the shared peer plumbing (PeerServer.h): driven step by step from the
// test's own thread, or on a thread of its own.
//
// ---- Quick start -----------------------------------------------------------------------------
//
//   using namespace vorna_peer::gate;
//   GateServerConfig cfg;                       // login key, no queue, echo on
//   cfg.loginKey = "0123456789abcdef-login";    // the key text the realm handed the client
//   GateServer server(cfg);
//   ASSERT_TRUE(server.Listen());
//   std::string url = server.Url();             // "tcp://127.0.0.1:<port>"
//   std::string ticket = Base64UrlEncode(cfg.loginTicket);  // the client's login ticket text
//
//   // steppable: the client is updated between steps, on the same thread
//   server.StepUntil([&] { return server.LoggedIn() == 1; }, 5s, [&] { update(client); });
//   // threaded: connector tests
//   server.Start();
//   server.WaitFor([&] { return server.MessageCount() == 1000; }, 10s);
//   server.Stop();
//
// ---- What the server does --------------------------------------------------------------------
//
// Every client package is framed by its base head (pkg_len 4 to cfg.maxClientPackage, types
// crypto < 6 and compress < 4), decrypted when crypto_type is 2 (the login key until a login or
// resume succeeded, then the session key), decompressed when compress_type is 2, its head read
// (a route name above 127 bytes is a client fault) and recorded (Observe().packages). A package
// that fails any of these is counted (protocolErrors, decryptErrors, decompressErrors) and
// closes the connection. Control packages (msg_type 1) must carry a RimeMsg that parses; the
// command is taken from cmd, and whether the RimeMsg sets the sub-message of that command is
// recorded (ControlRecord::named).
//
//  login 1001      ct_login_req_data decrypted with cfg.loginKey into a LoginReqData (failure:
//                  a decrypt error, connection closed). Answer 1002: RimeMsg.result =
//                  cfg.loginResult, LoginResponse{ct_session_ticket, ct_login_rsp_data =
//                  AES(login key, LoginRspData{session_id, session_key, seq_no, game_data =
//                  cfg.gameData, biz_code = cfg.loginBizCode, queue})}. The head carries the new
//                  session id and cfg.routeId. Accepted (result and biz code 0): session id =
//                  cfg.sessionIdBase + session number (from 1), session key = cfg.sessionKey or
//                  32 random hex characters, the ticket a serialized SessionTicket; the session
//                  is kept for resumes. Refused: no ticket, no key change, the connection stays.
//  queue           with cfg.queue not empty (or cfg.holdQueue) the login answer sets queue and
//                  the server pushes 1012 GetLineupInfoResponse{pos, remain_sec, total}:
//                  QueueMode::kPushAll every step at once, then position 0 (the pass) unless
//                  cfg.holdQueue (then ReleaseQueue()); QueueMode::kPerQuery the first step at
//                  once and the next one for every query 1011, the pass after the last (held:
//                  the last step again). PushQueue() sends any step, ReleaseQueue() the pass.
//  resume 1003     the ticket is looked up among the tickets this server issued (also those of
//                  heartbeats). Unknown (or after ForgetSessions()): 1004 ReconnResponse{code =
//                  cfg.unknownSessionCode, reason}. Known: ct_reconn_req_data decrypted with that
//                  session's key into a ReconnReqData; a decrypt or parse failure, or a uid or
//                  session id other than the ticket's, answers kReconnParseFailedCode. Otherwise
//                  code = cfg.resumeCode, biz_code = cfg.resumeBizCode, ct_reconn_rsp_data =
//                  AES(session key, ReconnRspData{seq_no}); with both 0 the session goes on
//                  with its id and key.
//  heartbeat 1007  answer 1008 (cfg.heartbeatReplies) with a HeartbeatResponse; every
//                  cfg.ticketEvery-th answer (0: never) carries a new session ticket, which
//                  resumes the same session.
//  refresh 1019    recorded (refreshes); answer 1020 (cfg.refreshReplies).
//  logout 1005     recorded; answer 1006 (cfg.logoutReplies); closes once written
//                  (cfg.closeOnLogout).
//  lineup 1011     in the queue: as QueueMode says; later: recorded only.
//  data 0, 2-4     split by cmd into the metadata block and the data, recorded (messages) and,
//                  with cfg.echo, sent back: same msg_type, route name and id, the same metadata
//                  bytes, the server's seq and the session id; crypto and compress types by
//                  cfg.sendCrypto / cfg.sendCompress (0: as the client's package had them).
//  plug-in 5-12    recorded (messages) and echoed like data when cfg.echoPlugins.
// Commands other than these, and packages in the wrong phase (data before login, a second
// login), are recorded and counted (outOfPhase), with no answer. Every server package carries
// the server's own seq from 0 per connection. Control packages go plain (types 1).
//
// ---- Scripted faults -------------------------------------------------------------------------
//
// cfg.faults lists Fault{stage, kind, value, index}: at the stage's package (the index-th queue
// push, heartbeat answer or echo, from 0) the kind replaces or changes it:
//   kClose       close (FIN) instead of sending it
//   kCut         send its first `value` bytes, then close (a close mid-package)
//   kShortLength pkg_len := value (0 to 3) in its base head
//   kHugeLength  pkg_len := value (e.g. one above the client's receive buffer)
//   kLongRoute   built with a route name of `value` bytes (128 to 255)
//   kWrongKey    LoginRsp: ct_login_rsp_data encrypted with a key that is not the login key;
//                other stages: the whole package encrypted (crypto_type 2) with a key that is
//                not the session's. The wrong key is chosen so that the right key's
//                decryption always finds a pad count above 16.
//   kBadBody     control stages: a body that does not parse as a RimeMsg; Echo: a metadata
//                block that does not decode (the data goes on)
//   kBadInner    LoginRsp: ct_login_rsp_data decrypts but does not parse as LoginRspData
//   kStall       silence: nothing is sent from here on; reads and records go on
//   kStopNotice  a stop notice 1016 DisconnectResponse{code = value} instead, then the close
//                once written when cfg.closeAfterStop
// A fault that ends the exchange (kClose, kCut, kStall, kStopNotice) silences the server on that
// connection from there on (e.g. no queue pushes follow the login answer it replaced).
//
// ---- Driving a running session ---------------------------------------------------------------
//
// Each call targets a connection id (PeerConnection::Id(), from 1), or with 0 the newest
// connection still open. It takes the server's lock, queues bytes (written at the next step)
// and returns false when there is no such connection or the package cannot be built:
//   SendData(spec)              a data (or plug-in) package the server starts
//   SendControl(cmd, msg)       any control package
//   SendStop(code, reason)      the stop notice 1016 (closes once written: cfg.closeAfterStop)
//   SendTicket()                an unasked heartbeat answer 1008 with a new session ticket
//                               (false before a login or resume)
//   PushQueue(step), ReleaseQueue()   a queue position / the pass (position 0)
//   SendPackage(head, body)     a package from a head of the test's making, sealed as its types
//                               say with the session's key (or the login key before)
//   SendRaw(bytes)              bytes as given
//   CloseConnection(reset)      FIN or RST now
//   Connection(fn)              fn(PeerConnection&) under the lock (its FaultHooks)
//   ForgetSessions()            every issued ticket becomes unknown (a server restart)
//
// ---- Observation -----------------------------------------------------------------------------
//
// Observe() returns a copy of everything seen so far (all connections): counters, every client
// package's head, the data and plug-in messages in order, the control messages (parsed), the
// last login and resume requests, refreshed tokens, the sessions started with their keys and
// tickets, and the server packages written (sent: cmd, size, bytes written). Read(fn) runs fn on
// them under the lock without a copy; LoggedIn(), MessageCount() and ProtocolErrors() read one
// counter. cfg.recordTraffic = false (benchmarks) keeps only the counters.
//
// Static helper: RefusedPort() returns a loopback port nobody listens on (a connect is refused).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_api/proto/rime.pb.h"
#include "peers/common/PeerServer.h"
#include "peers/gate/GateWire.h"

namespace vorna_peer {
namespace gate {

// The ReconnResponse code of a resume whose data does not match its ticket: the schema's
// kGateRetCodeSceneReconnParseFailed.
constexpr int32_t kReconnParseFailedCode = 1039;
// The default code of a resume with an unknown ticket: kGateRetCodeInvalidState.
constexpr int32_t kUnknownSessionCode = 1003;

enum class Stage {
  kLoginRsp,      // the answer to a login
  kReconnRsp,     // the answer to a resume
  kQueue,         // the index-th queue push (1012), the pass included
  kHeartbeatRsp,  // the index-th heartbeat answer
  kEcho,          // the index-th echoed message
};

enum class FaultKind {
  kClose,
  kCut,
  kShortLength,
  kHugeLength,
  kLongRoute,
  kWrongKey,
  kBadBody,
  kBadInner,
  kStall,
  kStopNotice,
};

struct Fault {
  Stage stage = Stage::kLoginRsp;
  FaultKind kind = FaultKind::kClose;
  uint64_t value = 0;
  int index = 0;
};

enum class QueueMode { kPushAll, kPerQuery };

struct QueueStep {
  uint32_t pos = 0;
  uint32_t total = 0;
  uint32_t remainSec = 0;
};

struct GateServerConfig {
  std::string loginKey = "0123456789abcdef-login-key";  // first 16 bytes are the AES key
  Bytes loginTicket = {'l', 'o', 'g', 'i', 'n', '-', 't', 'i', 'c', 'k', 'e', 't'};  // recorded

  int32_t loginResult = 0;  // RimeMsg.result of the login answer
  int32_t loginBizCode = 0;
  std::string gameData;
  std::string sessionKey;  // empty: 32 random hex characters per session
  uint64_t sessionIdBase = 0x1122334455660000ull;
  int64_t routeId = 4242;  // route_id of the login answer's head

  std::vector<QueueStep> queue;
  QueueMode queueMode = QueueMode::kPushAll;
  bool holdQueue = false;

  int32_t unknownSessionCode = kUnknownSessionCode;
  int32_t resumeCode = 0;  // answer to a resume of a known session
  int32_t resumeBizCode = 0;

  bool heartbeatReplies = true;
  uint32_t ticketEvery = 0;  // every n-th heartbeat answer renews the ticket; 0 never
  bool refreshReplies = true;
  bool logoutReplies = true;
  bool closeOnLogout = true;
  bool closeAfterStop = true;

  bool echo = true;
  bool echoPlugins = true;
  uint8_t sendCrypto = 0;    // 0: as the client's package; 1 none; 2 AES with the session key
  uint8_t sendCompress = 0;  // 0: as the client's package; 1 none; 2 LZ4

  bool recordTraffic = true;
  size_t maxClientPackage = PeerConnection::kMaxInput;  // a longer pkg_len is a client fault
  size_t maxPlainPackage = kMaxPkgLen;                  // decompression bound

  std::vector<Fault> faults;
};

// One client package's head as it arrived (after the transforms).
struct PackageRecord {
  uint64_t connection = 0;
  uint32_t wireLen = 0;  // pkg_len on the wire
  GateHead head;         // pkgLen is the plain length
  size_t bodySize = 0;
};

// A data or plug-in message.
struct MessageRecord {
  uint64_t connection = 0;
  uint8_t msgType = 0;
  uint8_t cryptoType = 0;
  uint8_t compressType = 0;
  uint16_t cmd = 0;
  uint32_t seq = 0;
  uint64_t sessionId = 0;
  uint32_t bodyLen = 0;  // as the head says
  std::string routeName;
  int64_t routeId = -1;
  bool metadataOk = true;
  Metadata metadata;
  Bytes data;
};

struct ControlRecord {
  uint64_t connection = 0;
  uint16_t cmd = 0;
  uint32_t seq = 0;
  uint64_t sessionId = 0;
  std::string routeName;
  bool named = false;  // the RimeMsg sets the sub-message of cmd
  std::shared_ptr<const rime::RimeMsg> msg;
};

struct SessionRecord {
  uint64_t sessionId = 0;
  uint64_t uid = 0;
  std::string key;  // session key text
  Bytes ticket;     // the login's ticket
  uint64_t resumes = 0;
};

struct SentRecord {
  uint64_t connection = 0;
  uint8_t msgType = 0;
  uint16_t cmd = 0;
  size_t size = 0;     // the whole package
  size_t written = 0;  // bytes of it queued (less under kCut)
};

struct RefreshRecord {
  std::string token;
  int64_t expire = 0;
};

struct GateObservations {
  uint64_t packagesIn = 0;
  uint64_t logins = 0;          // login requests
  uint64_t loggedIn = 0;        // logins accepted
  uint64_t resumes = 0;         // resume requests
  uint64_t resumed = 0;         // resumes accepted
  uint64_t resumesUnknown = 0;  // tickets this server does not know
  uint64_t queuePushes = 0;
  uint64_t queueQueries = 0;
  uint64_t queuePassed = 0;
  uint64_t heartbeats = 0;
  uint64_t ticketsRenewed = 0;
  uint64_t refreshes = 0;
  uint64_t logouts = 0;
  uint64_t stopsSent = 0;
  uint64_t dataMessages = 0;
  uint64_t pluginMessages = 0;
  uint64_t echoes = 0;
  uint64_t metadataErrors = 0;
  uint64_t outOfPhase = 0;
  uint64_t protocolErrors = 0;
  uint64_t decryptErrors = 0;
  uint64_t decompressErrors = 0;
  uint64_t closedConnections = 0;
  uint64_t buildFailures = 0;

  std::vector<PackageRecord> packages;
  std::vector<MessageRecord> messages;
  std::vector<ControlRecord> controls;
  std::vector<RefreshRecord> refreshTokens;
  std::vector<SentRecord> sent;

  Bytes lastLoginTicket;  // LoginRequest.ct_login_ticket
  std::shared_ptr<const rime::LoginReqData> lastLoginReq;
  Bytes lastResumeTicket;                                    // ReconnRequest.ct_session_ticket
  std::shared_ptr<const rime::ReconnReqData> lastReconnReq;  // null when it did not open
  std::vector<SessionRecord> sessions;                       // in order of login
  std::vector<Bytes> tickets;                                // every ticket issued, in order
};

struct DataSpec {
  uint8_t msgType = kMsgData;
  Bytes data;
  Metadata metadata;
  std::string routeName;
  int64_t routeId = -1;
  uint16_t pluginCmd = 0;    // msg_type 5-12: cmd
  uint8_t cryptoType = 0;    // 0: cfg.sendCrypto (its 0: none until the client sent data)
  uint8_t compressType = 0;  // 0: cfg.sendCompress (likewise)
};

class GateSession;

class GateServer : public PeerServer {
 public:
  explicit GateServer(GateServerConfig config = {});
  ~GateServer() override;

  std::string Url() const;  // "tcp://127.0.0.1:<port>"

  // The configuration; change it under Lock() in threaded mode. New packages use new values.
  GateServerConfig& Config() { return m_config; }

  GateObservations Observe();
  template <typename F>
  auto Read(F&& fn) {
    auto lock = Lock();
    return fn(static_cast<const GateObservations&>(m_obs));
  }
  uint64_t LoggedIn();
  uint64_t MessageCount();
  uint64_t ProtocolErrors();

  bool SendData(const DataSpec& spec, uint64_t connection = 0);
  bool SendControl(uint16_t cmd, const rime::RimeMsg& msg, uint64_t connection = 0);
  bool SendStop(uint32_t code, const std::string& reason = "", uint64_t connection = 0);
  bool SendTicket(uint64_t connection = 0);
  bool PushQueue(const QueueStep& step, uint64_t connection = 0);
  bool ReleaseQueue(uint64_t connection = 0);
  bool SendPackage(const GateHead& head, const Bytes& body, uint64_t connection = 0);
  bool SendRaw(const Bytes& bytes, uint64_t connection = 0);
  bool CloseConnection(bool reset = false, uint64_t connection = 0);
  bool Connection(const std::function<void(PeerConnection&)>& fn, uint64_t connection = 0);
  void ForgetSessions();

 protected:
  std::unique_ptr<PeerSession> NewSession(PeerConnection& connection) override;

 private:
  friend class GateSession;

  GateSession* Find(uint64_t connection);

  GateServerConfig m_config;
  GateObservations m_obs;
  std::map<uint64_t, SessionRecord> m_sessions;  // by session id
  std::map<Bytes, uint64_t> m_tickets;           // issued ticket -> session id
  std::map<uint64_t, std::pair<PeerConnection*, GateSession*>> m_live;
  uint64_t m_sessionCounter = 0;
  uint32_t m_ticketSerial = 0;
};

}  // namespace gate
}  // namespace vorna_peer
