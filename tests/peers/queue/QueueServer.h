#pragma once

// A loopback login-queue server: the plain access server (peers/plain) whose data payloads are
// the queue's JSON messages. Every data payload a client sends is one request; the server
// parses it, checks its bytes, records it and answers by the script of its "func". It is the
// plain access server itself (derived), so it runs steppable or threaded the same way, and the
// plain server's own faults and observations stay available.
//
// ---- Quick start -----------------------------------------------------------------------------
//
//   using namespace vorna_peer::queue;
//   QueueServerConfig cfg;                       // plain login with versions 11/11, no echo
//   cfg.gameKey = "key"; cfg.openId = "open";    // setAuth signatures are checked
//   cfg.figures.rank = "5";                      // what joinQueue replies carry
//   QueueServer server(cfg);
//   ASSERT_TRUE(server.Listen());
//   url = server.Url();                          // "tcp://127.0.0.1:<port>"
//   server.Start();                              // threaded (or StepUntil from the test)
//   server.WaitFor([&] { return server.CountOf("joinQueue") >= 1; }, 5s);
//   std::vector<QueueRequest> seen = server.Requests();
//   server.SendMultiCast({"3", "2.5", {"vip"}, {"1"}});     // to the newest connection
//   server.SendPassToken("tok", "pass-time", "join-time");
//
// ---- Requests --------------------------------------------------------------------------------
//
// Each payload is recorded as a QueueRequest, well formed or not: the bytes, the members whose
// value is a JSON string, and `canonical` when the bytes are exactly the compact writing of
// those members (no white space, keys in ascending byte order, every value a string, escapes
// only for quote, backslash and control characters, then one line feed); `problem` says what is
// wrong otherwise. With cfg.gameKey set, a setAuth request's "sign" is checked against the SHA-1
// of "<appid>,<gameKey>,<openId>,<timestamp>" (signatureChecked / signatureOk).
//
// ---- Answers ---------------------------------------------------------------------------------
//
// A request takes the first script queued for its func by ScriptNext (each used once), else the
// standing script of its func (SetScript), else the standing script for every func
// (SetScript("", ...)), else {QueueStep::Reply()} for the five queue funcs ("setAuth",
// "joinQueue", "exitQueue", "subscribe", "unsubscribe") and silence for anything else (a
// payload that is not JSON included). The steps run in order on the connection the request came
// from:
//   QueueStep::Reply()              the reply: "reqid", "mod", "func", "zoneid" as the request
//                                   had them (left out when it had none), "ret":"0", and for
//                                   joinQueue the eight figures (cfg.figures / SetFigures)
//     .Set(key, text)               ... a member set to a JSON string (added or replaced)
//     .Json(key, jsonText)          ... a member set to any JSON value ("4", "[1]", "null")
//     .Remove(key)                  ... a member left out
//   QueueStep::Ret(ret, error)      Reply() with "ret" and "error" set
//   QueueStep::ServerTime(ts)       Reply() with "ret":"-2" and "timestamp" (setAuth: the client
//                                   signs again with that time)
//   QueueStep::Payload(bytes)       these bytes as one payload (not JSON, a push, anything)
//   QueueStep::None()               no answer
//   QueueStep::Close(reset)         the connection closes once what was queued before is out
// Scripted faults, by this script: a body that is not JSON (Payload), a numeric reqid
// (Reply().Json("reqid", "4")), a missing "ret" (Reply().Remove("ret")), "ret" other than 0
// (Ret), -2 twice (ScriptNext("setAuth", {ServerTime(ts)}) twice), silence (None), a dropped
// connection (Close); the next n connections closed as soon as they are accepted, before any
// answer (DropNextConnections). By the plain server: a connection closed at the login
// (cfg.plain.faults, or Config().faults later, with {Stage::kAck, FaultKind::kClose}), a
// refused connect (StopListening(), or plain::PlainAccessServer::RefusedPort() for a URL), a
// server gone while connected (CloseAll()). The reconnect window runs out when every retry
// meets one of these.
//
// A late answer: script None(), then SendPayload(QueueServer::BuildReply(request, figures, {}))
// with a request from Requests().
//
// Pushes (on demand, or as Payload steps with the builders): "multiCast" with "mod" "MULTICAST"
// and "passToken" with "mod" "LOGINQUEUE", "reqid" "0", "zoneid" of the connection's last
// request (cfg.pushZone when set), every value a string.
//
// Every public call takes the server's (recursive) lock, so it is safe from the test's thread
// while the server thread runs and usable inside WaitFor predicates. The static builders are
// pure, so a test can compare their bytes with hand-made ones.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "peers/plain/PlainAccessServer.h"

namespace vorna_peer {
namespace queue {

// The funcs the queue server answers by default.
constexpr const char* kFuncSetAuth = "setAuth";
constexpr const char* kFuncJoinQueue = "joinQueue";
constexpr const char* kFuncExitQueue = "exitQueue";
constexpr const char* kFuncSubscribe = "subscribe";
constexpr const char* kFuncUnsubscribe = "unsubscribe";
constexpr const char* kFuncMultiCast = "multiCast";
constexpr const char* kFuncPassToken = "passToken";

// The figures of a joinQueue reply, as the texts that go on the wire.
struct QueueFigures {
  std::string abscount = "0";
  std::string avgcount = "0";
  std::string rank = "0";
  std::string joinrank = "0";
  std::string expect = "0";
  std::string passtime;
  std::string jointime;
  std::string token;
};

// A "multiCast" push.
struct MultiCast {
  std::string passcount = "0";
  std::string avgcount = "0";
  std::vector<std::string> flaglist;
  std::vector<std::string> flagcount;
};

// One change to a reply's members.
struct QueueEdit {
  enum Kind { kString, kJson, kRemove } kind = kString;
  std::string key;
  std::string value;  // kString: the text; kJson: JSON text of the value
};

struct QueueStep {
  enum Kind { kReply, kPayload, kNone, kClose } kind = kReply;
  std::vector<QueueEdit> edits;  // kReply
  Bytes payload;                 // kPayload
  bool reset = false;            // kClose: an RST instead of a FIN

  static QueueStep Reply() { return {}; }
  static QueueStep Ret(const std::string& ret, const std::string& error = {});
  static QueueStep ServerTime(const std::string& timestamp);
  static QueueStep Payload(Bytes bytes);
  static QueueStep None();
  static QueueStep Close(bool reset = false);

  QueueStep& Set(const std::string& key, const std::string& text);
  QueueStep& Json(const std::string& key, const std::string& jsonText);
  QueueStep& Remove(const std::string& key);
};
using QueueScript = std::vector<QueueStep>;

// One payload the server took from a client.
struct QueueRequest {
  uint64_t connection = 0;
  Bytes raw;
  bool json = false;       // one JSON object
  bool canonical = false;  // the bytes are the compact writing of `fields` (see above)
  std::string problem;     // what is wrong when not canonical
  std::map<std::string, std::string> fields;  // the members whose value is a JSON string
  bool signatureChecked = false;              // setAuth with cfg.gameKey set
  bool signatureOk = false;

  // The member's text, "" when absent or not a string.
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  std::string Func() const { return Get("func"); }
};

// One payload the server wrote.
struct QueueSent {
  uint64_t connection = 0;
  std::string func;  // the request's func, or the push's
  Bytes payload;
};

struct QueueServerConfig {
  QueueServerConfig();

  // The login and session of the plain server, handed to it at construction (Config() then).
  // Versions 11/11 and no echo by default; recordTraffic is kept on (the queue reads the
  // payloads from the records).
  plain::PlainServerConfig plain;
  QueueFigures figures;
  std::string gameKey;  // when set, setAuth signatures are checked
  std::string openId;
  std::string pushZone;      // "zoneid" of pushes; empty: the connection's last request's
  bool replyNewline = true;  // replies and pushes end with a line feed
};

class QueueServer : public plain::PlainAccessServer {
 public:
  explicit QueueServer(QueueServerConfig config = {});
  ~QueueServer() override;

  // The queue settings; change them under Lock() in threaded mode (or use the setters).
  QueueServerConfig& QueueConfig() { return m_queue; }
  void SetFigures(const QueueFigures& figures);

  void SetScript(const std::string& func, QueueScript script);
  void ScriptNext(const std::string& func, QueueScript script);
  void ClearScripts();

  // The next n accepted connections are closed at once (FIN, or RST with reset), before the
  // login is answered; later ones are served. Dropped() counts them.
  void DropNextConnections(size_t n, bool reset = false);
  size_t Dropped();

  // Observation.
  std::vector<QueueRequest> Requests();
  std::vector<QueueRequest> RequestsOf(const std::string& func);
  size_t RequestCount();
  size_t CountOf(const std::string& func);
  // Requests that are not canonical (a client writing its JSON wrongly).
  size_t MalformedCount();
  std::vector<QueueSent> Sent();
  void ClearObserved();

  // On demand, to one connection (0: the newest open one). False when there is none.
  bool SendMultiCast(const MultiCast& push, uint64_t connection = 0);
  bool SendPassToken(const std::string& token, const std::string& passtime,
                     const std::string& jointime, uint64_t connection = 0);
  bool SendPayload(const Bytes& payload, uint64_t connection = 0);

  // Pure builders and checks.
  static QueueRequest ParseRequest(const Bytes& raw);
  // The compact writing of string members in byte order of their keys, then a line feed.
  static Bytes Canonical(const std::map<std::string, std::string>& fields);
  // An empty result when an edit's JSON text does not parse.
  static Bytes BuildReply(const QueueRequest& request, const QueueFigures& figures,
                          const std::vector<QueueEdit>& edits, bool newline = true);
  static Bytes BuildMultiCast(const std::string& zoneid, const MultiCast& push,
                              bool newline = true);
  static Bytes BuildPassToken(const std::string& zoneid, const std::string& token,
                              const std::string& passtime, const std::string& jointime,
                              bool newline = true);
  // Lower-case hex SHA-1 of "<appid>,<key>,<openId>,<timestamp>".
  static std::string Signature(const std::string& appid, const std::string& key,
                               const std::string& openId, const std::string& timestamp);
  // "LOGINQUEUE_<appid>_<zoneid>" or "LOGINQUEUE_<appid>_<zoneid>_<queflag>", at most 127
  // characters.
  static std::string Topic(const std::string& appid, const std::string& zoneid,
                           const std::string& queflag);

 protected:
  std::unique_ptr<PeerSession> NewSession(PeerConnection& connection) override;

 private:
  friend class QueueSession;

  size_t PayloadsRecorded();
  // The payloads the plain session recorded from `from` on came from this connection.
  void TakePayloads(PeerConnection& connection, size_t from);
  void Answer(PeerConnection& connection, const QueueRequest& request);
  QueueScript ScriptFor(const QueueRequest& request);
  bool SendTo(uint64_t connection, const std::string& func, const Bytes& payload);
  std::string PushZone(uint64_t connection);

  QueueServerConfig m_queue;
  std::map<std::string, QueueScript> m_scripts;
  std::map<std::string, std::deque<QueueScript>> m_next;
  std::vector<QueueRequest> m_requests;
  std::vector<QueueSent> m_sent;
  std::map<uint64_t, std::string> m_lastZone;  // by connection
  size_t m_dropNext = 0;
  bool m_dropReset = false;
  size_t m_dropped = 0;
};

}  // namespace queue
}  // namespace vorna_peer
