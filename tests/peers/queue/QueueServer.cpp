/*
 * Plays the server side of a login queue over the plain access server, following scripts set by a
 * test. Each session step first runs the plain session, which records the data payloads; those
 * added in that step are then parsed, logged as requests and answered. A script is a list of
 * steps, and reply steps start from a standard JSON answer and change it by edits. Pushes that
 * answer no request share the same send path and sent log. Scripts, figures, requests and sent
 * records are shared with the test, so the public calls take Lock() first.
 */
#include "peers/queue/QueueServer.h"

#include <json/json.h>
#include <openssl/sha.h>

#include <memory>
#include <sstream>
#include <utility>

namespace vorna_peer {
namespace queue {

namespace {

constexpr size_t kMaxTopic = 127;

// These functions get a standard reply when no script applies; a request for another function is
// recorded but left unanswered.
bool IsQueueFunc(const std::string& func) {
  return func == kFuncSetAuth || func == kFuncJoinQueue || func == kFuncExitQueue ||
         func == kFuncSubscribe || func == kFuncUnsubscribe;
}

// The server's own JSON: JsonCpp's compact writer (members in the order of its object map,
// which is byte order of the keys).
Bytes WriteJson(const Json::Value& root, bool newline) {
  // The empty indentation puts everything on one line, and the line feed is added only on request,
  // so a reply can be sent with or without it.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, root);
  if (newline) text.push_back('\n');
  return Bytes(text.begin(), text.end());
}

// Accepts any JSON value as the root, so a caller that needs an object must check for one. The
// errors pointer may be null.
bool ParseJson(const std::string& text, Json::Value& out, std::string* errors) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  const bool ok = reader->parse(text.data(), text.data() + text.size(), &out, &errs);
  if (errors != nullptr) *errors = errs;
  return ok;
}

// A JSON string as the client's writer must put it: quote, backslash and control characters
// escaped, every other byte as it is.
void AppendQuoted(std::string& out, const std::string& s) {
  static const char* digits = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would wrongly fall into the control character branch.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// ---- Steps -----------------------------------------------------------------------------------

QueueStep QueueStep::Ret(const std::string& ret, const std::string& error) {
  QueueStep s = Reply();
  s.Set("ret", ret);
  if (!error.empty()) s.Set("error", error);
  return s;
}

QueueStep QueueStep::ServerTime(const std::string& timestamp) {
  QueueStep s = Reply();
  s.Set("ret", "-2").Set("timestamp", timestamp);
  return s;
}

// The bytes go out as they are, bypassing BuildReply, so a test can send text that is not valid
// JSON.
QueueStep QueueStep::Payload(Bytes bytes) {
  QueueStep s;
  s.kind = kPayload;
  s.payload = std::move(bytes);
  return s;
}

// A script holding just this step silences a queue function that would otherwise get the standard
// reply.
QueueStep QueueStep::None() {
  QueueStep s;
  s.kind = kNone;
  return s;
}

QueueStep QueueStep::Close(bool reset) {
  QueueStep s;
  s.kind = kClose;
  s.reset = reset;
  return s;
}

// Edits are kept in call order and applied in that order, so a later edit of the same key wins.
// Returning the step lets calls be chained.
QueueStep& QueueStep::Set(const std::string& key, const std::string& text) {
  edits.push_back({QueueEdit::kString, key, text});
  return *this;
}

// The text is not parsed here but when the reply is built; if it does not parse, that whole reply
// is left out.
QueueStep& QueueStep::Json(const std::string& key, const std::string& jsonText) {
  edits.push_back({QueueEdit::kJson, key, jsonText});
  return *this;
}

QueueStep& QueueStep::Remove(const std::string& key) {
  edits.push_back({QueueEdit::kRemove, key, {}});
  return *this;
}

// A missing key and an empty value look alike here; use Has() where the difference matters.
std::string QueueRequest::Get(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

// Echo is off so that data payloads are answered by the queue script alone.
QueueServerConfig::QueueServerConfig() {
  plain.headVersion = 11;
  plain.bodyVersion = 11;
  plain.echo = plain::EchoMode::kNone;
}

// ---- Pure builders ---------------------------------------------------------------------------

Bytes QueueServer::Canonical(const std::map<std::string, std::string>& fields) {
  // std::map orders std::string keys by their bytes (char_traits compares as unsigned char).
  std::string out = "{";
  // Fields a=1 and b=2 give {"a":"1","b":"2"} and a line feed; an empty map gives {} and a line
  // feed.
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out.push_back(',');
    first = false;
    AppendQuoted(out, key);
    out.push_back(':');
    AppendQuoted(out, value);
  }
  out += "}\n";
  return Bytes(out.begin(), out.end());
}

// Sorts a payload into three grades: not a JSON object, an object that differs from the compact
// writing, or canonical. The raw bytes are kept in every case, and problem holds the first reason
// found.
QueueRequest QueueServer::ParseRequest(const Bytes& raw) {
  QueueRequest r;
  r.raw = raw;
  const std::string text(raw.begin(), raw.end());
  Json::Value root;
  std::string errors;
  if (text.empty() || !ParseJson(text, root, &errors)) {
    r.problem = "not JSON" + (errors.empty() ? std::string() : ": " + errors);
    return r;
  }
  if (!root.isObject()) {
    r.problem = "not a JSON object";
    return r;
  }
  r.json = true;
  // The loop goes on after a value that is not a string, so the remaining string fields can still
  // be used to choose an answer.
  for (const std::string& key : root.getMemberNames()) {
    const Json::Value& v = root[key];
    if (v.isString()) {
      r.fields[key] = v.asString();
    } else if (r.problem.empty()) {
      r.problem = "value of \"" + key + "\" is not a string";
    }
  }
  if (!r.problem.empty()) return r;
  // Writing the fields again and comparing bytes catches what parsing hides, such as spaces, key
  // order, repeated keys or needless escapes. If they differ, the ending is tested first for a
  // more exact message; the size test there keeps the index size - 2 from wrapping around.
  if (Canonical(r.fields) == raw) {
    r.canonical = true;
  } else if (raw.size() < 2 || raw.back() != '\n' || raw[raw.size() - 2] != '}') {
    r.problem = "does not end with \"}\" and one line feed";
  } else {
    r.problem = "white space, key order or escapes differ from the compact writing";
  }
  return r;
}

// Builds the standard reply first and applies the edits last, so an edit can replace or remove any
// member, including ret and the copied request fields. ServerTime(), for example, turns ret "0"
// into "-2" and adds timestamp.
Bytes QueueServer::BuildReply(const QueueRequest& request, const QueueFigures& figures,
                              const std::vector<QueueEdit>& edits, bool newline) {
  Json::Value root(Json::objectValue);
  // Only fields the request had are copied back, so a missing reqid stays missing in the reply
  // instead of becoming an empty string.
  for (const char* key : {"reqid", "mod", "func", "zoneid"}) {
    if (request.Has(key)) root[key] = request.Get(key);
  }
  root["ret"] = "0";
  if (request.Func() == kFuncJoinQueue) {
    root["abscount"] = figures.abscount;
    root["avgcount"] = figures.avgcount;
    root["rank"] = figures.rank;
    root["joinrank"] = figures.joinrank;
    root["expect"] = figures.expect;
    root["passtime"] = figures.passtime;
    root["jointime"] = figures.jointime;
    root["token"] = figures.token;
  }
  for (const QueueEdit& e : edits) {
    switch (e.kind) {
      case QueueEdit::kString:
        root[e.key] = e.value;
        break;
      case QueueEdit::kJson: {
        Json::Value v;
        // Empty bytes signal a bad edit; Answer() then sends nothing for this step and goes on to
        // the next.
        if (!ParseJson(e.value, v, nullptr)) return {};
        root[e.key] = v;
        break;
      }
      case QueueEdit::kRemove:
        root.removeMember(e.key);
        break;
    }
  }
  return WriteJson(root, newline);
}

// A push answers no request, so reqid is a fixed "0" rather than a copied one.
Bytes QueueServer::BuildMultiCast(const std::string& zoneid, const MultiCast& push, bool newline) {
  Json::Value root(Json::objectValue);
  root["reqid"] = "0";
  root["mod"] = "MULTICAST";
  root["func"] = kFuncMultiCast;
  root["zoneid"] = zoneid;
  root["passcount"] = push.passcount;
  root["avgcount"] = push.avgcount;
  // Starting from an array value makes an empty list come out as [] and not null. The lengths of
  // the two lists are not compared, so a test can send lists that do not match.
  Json::Value list(Json::arrayValue);
  for (const std::string& f : push.flaglist) list.append(f);
  Json::Value counts(Json::arrayValue);
  for (const std::string& c : push.flagcount) counts.append(c);
  root["flaglist"] = list;
  root["flagcount"] = counts;
  return WriteJson(root, newline);
}

Bytes QueueServer::BuildPassToken(const std::string& zoneid, const std::string& token,
                                  const std::string& passtime, const std::string& jointime,
                                  bool newline) {
  Json::Value root(Json::objectValue);
  root["reqid"] = "0";
  root["mod"] = "LOGINQUEUE";
  root["func"] = kFuncPassToken;
  root["zoneid"] = zoneid;
  root["token"] = token;
  root["passtime"] = passtime;
  root["jointime"] = jointime;
  return WriteJson(root, newline);
}

// SHA-1 over the four values joined by commas, as 40 lowercase hex digits. The order of the values
// matters, and the result is compared as text, so upper case digits in a request would not match.
std::string QueueServer::Signature(const std::string& appid, const std::string& key,
                                   const std::string& openId, const std::string& timestamp) {
  const std::string text = appid + "," + key + "," + openId + "," + timestamp;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

std::string QueueServer::Topic(const std::string& appid, const std::string& zoneid,
                               const std::string& queflag) {
  std::string topic = "LOGINQUEUE_" + appid + "_" + zoneid;
  if (!queflag.empty()) topic += "_" + queflag;
  // The cut is made at the end, so a long name loses its queflag part first. A name of 130 bytes
  // loses its last 3.
  if (topic.size() > kMaxTopic) topic.resize(kMaxTopic);
  return topic;
}

// ---- The session ------------------------------------------------------------------------------

// The plain session does the login and records every data payload; this wrapper hands the
// payloads of each step to the queue script.
class QueueSession : public PeerSession {
 public:
  // Keeps a reference to the server, so the session must end before the server does. The reset
  // flag matters only when drop is set.
  QueueSession(QueueServer& server, std::unique_ptr<PeerSession> plainSession, bool drop,
               bool reset)
      : m_server(server), m_plain(std::move(plainSession)), m_drop(drop), m_reset(reset) {}

  void OnStep(PeerConnection& connection) override {
    // A dropped connection is closed at its first step, before the plain session handles anything,
    // so it never gets as far as the login.
    if (m_drop) {
      m_drop = false;
      connection.Close(m_reset);
      return;
    }
    // The count is taken before the plain session runs; whatever is recorded past it belongs to
    // this step and is credited to this connection.
    const size_t before = m_server.PayloadsRecorded();
    m_plain->OnStep(connection);
    m_server.TakePayloads(connection, before);
  }

  void OnClosed(PeerConnection& connection) override { m_plain->OnClosed(connection); }

 private:
  QueueServer& m_server;
  std::unique_ptr<PeerSession> m_plain;
  bool m_drop;
  bool m_reset;
};

// ---- The server ------------------------------------------------------------------------------

namespace {

// Recording is forced on whatever the caller chose, because requests are read from the recorded
// payloads; without it no request would be seen.
plain::PlainServerConfig PlainPart(const QueueServerConfig& config) {
  plain::PlainServerConfig c = config.plain;
  c.recordTraffic = true;
  return c;
}

}  // namespace

// The base is built before the members, so PlainPart() reads config while it is still whole, and
// only then is it moved into m_queue.
QueueServer::QueueServer(QueueServerConfig config)
    : plain::PlainAccessServer(PlainPart(config)), m_queue(std::move(config)) {}

// Leaving this to the base destructor would be too late, since the request lists and scripts are
// destroyed before it runs.
QueueServer::~QueueServer() {
  // The sessions call back into this object: end them while its members still exist.
  Stop();
  CloseAll();
}

// The drop is decided and counted when the session is made, not when it closes. After
// DropNextConnections(2, true), the next two sessions are dropped with a reset and the third works
// normally.
std::unique_ptr<PeerSession> QueueServer::NewSession(PeerConnection& connection) {
  const bool drop = m_dropNext > 0;
  if (drop) {
    --m_dropNext;
    ++m_dropped;
  }
  return std::make_unique<QueueSession>(*this, plain::PlainAccessServer::NewSession(connection),
                                        drop, m_dropReset);
}

// Replaces the remaining count instead of adding to it, so 0 cancels drops still pending. The
// total from Dropped() is kept.
void QueueServer::DropNextConnections(size_t n, bool reset) {
  auto lock = Lock();
  m_dropNext = n;
  m_dropReset = reset;
}

size_t QueueServer::Dropped() {
  auto lock = Lock();
  return m_dropped;
}

size_t QueueServer::PayloadsRecorded() {
  return Read([](const plain::PlainObservations& o) { return o.payloads.size(); });
}

void QueueServer::TakePayloads(PeerConnection& connection, size_t from) {
  // Copied first: answering builds packets, which must not run while the records are read.
  std::vector<Bytes> fresh = Read([from](const plain::PlainObservations& o) {
    // With 3 payloads recorded before the step and 5 after it, from is 3 and the last two are
    // copied.
    return std::vector<Bytes>(o.payloads.begin() + static_cast<std::ptrdiff_t>(from),
                              o.payloads.end());
  });
  for (const Bytes& payload : fresh) {
    QueueRequest request = ParseRequest(payload);
    request.connection = connection.Id();
    // The signature is checked only for this function and only when a game key is configured;
    // signatureOk has meaning only if signatureChecked is true. A bad signature is noted but does
    // not change the answer by itself.
    if (request.Func() == kFuncSetAuth && !m_queue.gameKey.empty()) {
      request.signatureChecked = true;
      request.signatureOk =
          request.Get("sign") == Signature(request.Get("appid"), m_queue.gameKey, m_queue.openId,
                                           request.Get("timestamp"));
    }
    // Remembered before answering, for later pushes to this connection. A request without a zoneid
    // leaves the earlier zone in place.
    if (request.Has("zoneid")) m_lastZone[connection.Id()] = request.Get("zoneid");
    // Logged before the answer, so malformed requests and those answered with silence or a close
    // are listed too.
    m_requests.push_back(request);
    Answer(connection, request);
  }
}

// Picks the script in a fixed order: one queued for this function, its standing script, the
// standing script under the empty name, then the built-in default. With A standing and B then C
// queued, four requests get B, C, A, A.
QueueScript QueueServer::ScriptFor(const QueueRequest& request) {
  const std::string func = request.Func();
  const auto next = m_next.find(func);
  if (next != m_next.end() && !next->second.empty()) {
    QueueScript s = std::move(next->second.front());
    next->second.pop_front();
    return s;
  }
  const auto standing = m_scripts.find(func);
  if (standing != m_scripts.end()) return standing->second;
  // The empty name is a catch-all for standing scripts only, and it also replaces the standard
  // reply of the known queue functions. Scripts queued under it are not used for other functions.
  const auto all = m_scripts.find("");
  if (all != m_scripts.end()) return all->second;
  if (IsQueueFunc(func)) return {QueueStep::Reply()};
  return {};
}

void QueueServer::Answer(PeerConnection& connection, const QueueRequest& request) {
  const uint64_t id = connection.Id();
  for (const QueueStep& step : ScriptFor(request)) {
    switch (step.kind) {
      case QueueStep::kReply: {
        const Bytes reply = BuildReply(request, m_queue.figures, step.edits, m_queue.replyNewline);
        if (!reply.empty()) SendTo(id, request.Func(), reply);
        break;
      }
      case QueueStep::kPayload:
        SendTo(id, request.Func(), step.payload);
        break;
      case QueueStep::kNone:
        break;
      case QueueStep::kClose:
        // The reset choice must be set before the close is requested. Returning here drops any
        // steps that follow the close.
        connection.Faults().resetOnClose = step.reset;
        connection.CloseAfterFlush();
        return;
    }
  }
}

// Only payloads that SendData() accepted are logged, so Sent() shows what was handed over, not
// what the client received.
bool QueueServer::SendTo(uint64_t connection, const std::string& func, const Bytes& payload) {
  plain::DataSpec spec;
  spec.messages.push_back(payload);
  if (!SendData(spec, connection)) return false;
  m_sent.push_back({connection, func, payload});
  return true;
}

// The configured zone wins over the last one this connection named. With neither, the push carries
// an empty zoneid.
std::string QueueServer::PushZone(uint64_t connection) {
  if (!m_queue.pushZone.empty()) return m_queue.pushZone;
  const auto it = m_lastZone.find(connection);
  return it == m_lastZone.end() ? std::string() : it->second;
}

void QueueServer::SetFigures(const QueueFigures& figures) {
  auto lock = Lock();
  m_queue.figures = figures;
}

void QueueServer::SetScript(const std::string& func, QueueScript script) {
  auto lock = Lock();
  m_scripts[func] = std::move(script);
}

// Each queued script serves one request, oldest first, and then the standing script applies again.
void QueueServer::ScriptNext(const std::string& func, QueueScript script) {
  auto lock = Lock();
  m_next[func].push_back(std::move(script));
}

void QueueServer::ClearScripts() {
  auto lock = Lock();
  m_scripts.clear();
  m_next.clear();
}

// Returns a copy, so the caller can go through it after the lock is released while new requests
// are being added.
std::vector<QueueRequest> QueueServer::Requests() {
  auto lock = Lock();
  return m_requests;
}

std::vector<QueueRequest> QueueServer::RequestsOf(const std::string& func) {
  auto lock = Lock();
  std::vector<QueueRequest> out;
  for (const QueueRequest& r : m_requests) {
    if (r.Func() == func) out.push_back(r);
  }
  return out;
}

size_t QueueServer::RequestCount() {
  auto lock = Lock();
  return m_requests.size();
}

size_t QueueServer::CountOf(const std::string& func) {
  auto lock = Lock();
  size_t n = 0;
  for (const QueueRequest& r : m_requests) n += r.Func() == func ? 1 : 0;
  return n;
}

// Counts every request that is not byte for byte canonical, so valid JSON with one extra space
// counts as well.
size_t QueueServer::MalformedCount() {
  auto lock = Lock();
  size_t n = 0;
  for (const QueueRequest& r : m_requests) n += r.canonical ? 0 : 1;
  return n;
}

std::vector<QueueSent> QueueServer::Sent() {
  auto lock = Lock();
  return m_sent;
}

// Scripts, figures and the remembered zones stay, so a push after this still finds its zone.
void QueueServer::ClearObserved() {
  auto lock = Lock();
  m_requests.clear();
  m_sent.clear();
}

bool QueueServer::SendMultiCast(const MultiCast& push, uint64_t connection) {
  auto lock = Lock();
  uint64_t id = 0;
  // Turns the connection argument into the id of an actual connection, which PushZone() needs for
  // its lookup. Without one, nothing is built or logged.
  if (!Connection([&](PeerConnection& c) { id = c.Id(); }, connection)) return false;
  return SendTo(id, kFuncMultiCast, BuildMultiCast(PushZone(id), push, m_queue.replyNewline));
}

bool QueueServer::SendPassToken(const std::string& token, const std::string& passtime,
                                const std::string& jointime, uint64_t connection) {
  auto lock = Lock();
  uint64_t id = 0;
  if (!Connection([&](PeerConnection& c) { id = c.Id(); }, connection)) return false;
  return SendTo(id, kFuncPassToken,
                BuildPassToken(PushZone(id), token, passtime, jointime, m_queue.replyNewline));
}

bool QueueServer::SendPayload(const Bytes& payload, uint64_t connection) {
  auto lock = Lock();
  uint64_t id = 0;
  if (!Connection([&](PeerConnection& c) { id = c.Id(); }, connection)) return false;
  // The bytes are sent unchanged, and the log entry has an empty function name because the content
  // is not parsed.
  return SendTo(id, {}, payload);
}

}  // namespace queue
}  // namespace vorna_peer
