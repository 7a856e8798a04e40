/*
 * Plays the server's side of one connection. OnStep cuts the input into packages, opens each with
 * the key in force and passes it to Handle, which sends it on to a command handler or to
 * HandleMessage. m_phase decides what is answered: a login or resume is taken in kWaitLogin, a
 * login may lead through kQueued, and messages need kRunning. Answers and pushes go through Emit,
 * which applies the scripted fault, seals the package and queues it. Tickets and sessions are
 * stored in the server, so a resume on a new connection finds what an earlier one left.
 */
#include "peers/gate/GateSession.h"

#include <openssl/rand.h>

#include <cstdio>

namespace vorna_peer {
namespace gate {

namespace {

// Bytes that no RimeMsg or LoginRspData parses from: field 1, length-delimited, 127 bytes
// announced and none following.
const Bytes kUnparsable = {0x0A, 0x7F};
// A metadata block whose first tag is not the entry tag.
const Bytes kBadMetadata = {0x0B, 0x02, 0x0A, 0x00};
// The server's own key for sealing its tickets: the client treats them as opaque bytes.
const std::string kTicketKey = "gate-peer-ticket-key";

// Type 0 counts as data beside the kMsgData range. Control packages fit neither this test nor
// IsPlugin, so Handle picks them out first.
bool IsData(uint8_t msgType) {
  return msgType == 0 || (msgType >= kMsgData && msgType <= kMsgDataLast);
}
bool IsPlugin(uint8_t msgType) { return msgType >= kMsgPluginFirst && msgType <= kMsgPluginLast; }

std::string RandomKeyText() {
  uint8_t raw[16] = {};
  RAND_bytes(raw, sizeof(raw));
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : raw) {
    // High nibble first: 0xA7 becomes "a7", so the 16 bytes give 32 characters.
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// Protobuf holds its bytes fields in std::string. Copying by iterator keeps zero bytes, which
// ciphertext may contain anywhere.
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// The id is stored apart from the connection because the destructor needs it to leave m_live.
GateSession::GateSession(GateServer& server, PeerConnection& connection)
    : m_server(server),
      m_conn(connection),
      m_id(connection.Id()),
      m_cfg(server.m_config),
      m_obs(server.m_obs) {}

// The connection may be gone already (the server drops both together, in either order).
GateSession::~GateSession() { m_server.m_live.erase(m_id); }

// The destructor erases the same id again later, which does nothing once the entry is gone.
void GateSession::OnClosed(PeerConnection& connection) {
  ++m_obs.closedConnections;
  m_server.m_live.erase(connection.Id());
}

void GateSession::OnStep(PeerConnection& connection) {
  (void)connection;
  // Every whole package of this step, in order (a login changes the key of the ones after it),
  // consumed at once at the end.
  const Bytes& input = m_conn.Input();
  // Counts the bytes of the packages handled so far. Consuming inside the loop would shift the
  // bytes that input and offset refer to.
  size_t offset = 0;
  while (m_conn.IsOpen()) {
    size_t used = 0;
    const int rc =
        FramePackage(input.data() + offset, input.size() - offset, m_cfg.maxClientPackage, used);
    // A package that has only partly arrived stays in the input and is tried again at the next
    // step.
    if (rc == kWireNeedMore) break;
    if (rc != kWireOk) {
      Fail(&GateObservations::protocolErrors);
      break;
    }
    Bytes plain;
    const int open = OpenPackage(input.data() + offset, used, Key(), m_cfg.maxPlainPackage, plain);
    if (open != kWireOk) {
      Fail(open == kWireDecrypt      ? &GateObservations::decryptErrors
           : open == kWireDecompress ? &GateObservations::decompressErrors
                                     : &GateObservations::protocolErrors);
      break;
    }
    const uint32_t wireLen = static_cast<uint32_t>(used);
    offset += used;
    ++m_obs.packagesIn;
    if (m_cfg.recordTraffic) {
      PackageRecord r;
      r.connection = m_id;
      r.wireLen = wireLen;
      size_t bodyOffset = 0;
      if (UnpackHead(plain.data(), plain.size(), r.head, bodyOffset)) {
        r.bodySize = plain.size() - bodyOffset;
      }
      // offset has already moved past this package, so offset - used is its start again: a 40-byte
      // package at 100 moved it to 140. The types come from the base head as it was on the wire.
      r.head.cryptoType = ReadBaseHead(input.data() + offset - used).cryptoType;
      r.head.compressType = ReadBaseHead(input.data() + offset - used).compressType;
      m_obs.packages.push_back(std::move(r));
    }
    if (!Handle(plain)) break;
  }
  // Only whole packages are dropped: of 100 input bytes holding packages of 40 and 50, the last 10
  // remain for the next step.
  if (m_conn.IsOpen()) m_conn.Consume(offset);
}

// The caller names the counter by member pointer, so one function serves the protocol, decrypt and
// decompress errors. Closing here is also what makes Handle return false and ends the loop in
// OnStep.
void GateSession::Fail(uint64_t GateObservations::*counter) {
  ++(m_obs.*counter);
  m_phase = Phase::kDone;
  m_conn.Close();
}

// m_key stays empty until a login or resume is accepted, so packages before that are opened and
// sealed with the login key.
const std::string& GateSession::Key() const { return m_key.empty() ? m_cfg.loginKey : m_key; }

bool GateSession::Handle(const Bytes& plain) {
  GateHead head;
  size_t bodyOffset = 0;
  if (!UnpackHead(plain.data(), plain.size(), head, bodyOffset) ||
      head.routeName.size() > kMaxClientRouteName) {
    Fail(&GateObservations::protocolErrors);
    return false;
  }
  const Bytes body(plain.begin() + static_cast<std::ptrdiff_t>(bodyOffset), plain.end());
  if (head.msgType == kMsgControl) {
    HandleControl(head, body);
  } else if (IsData(head.msgType) || IsPlugin(head.msgType)) {
    HandleMessage(head, body);
  } else {
    Fail(&GateObservations::protocolErrors);
  }
  // The handlers report no result of their own. A failure shows as a closed connection, while a
  // package in the wrong phase leaves it open and the loop goes on.
  return m_conn.IsOpen();
}

// ---- Sending -------------------------------------------------------------------------------

const Fault* GateSession::FaultAt(Stage stage, int index) const {
  // The first match in the list wins, so a second fault for the same stage and index has no
  // effect. Logins and resumes always ask with index 0.
  for (const Fault& f : m_cfg.faults) {
    if (f.stage == stage && f.index == index) return &f;
  }
  return nullptr;
}

// The first nonzero choice counts: the caller's, then the configured one. With both 0 the type
// follows the client's last accepted data or plug-in message; control packages do not change it.
uint8_t GateSession::SendCrypto(uint8_t asked) const {
  const uint8_t t = asked != 0 ? asked : m_cfg.sendCrypto;
  if (t != 0) return t;
  return m_clientCrypto == kCryptoAes ? kCryptoAes : kCryptoNone;
}

// Same order of choice as SendCrypto; a client that has not used LZ4 gets an uncompressed package.
uint8_t GateSession::SendCompress(uint8_t asked) const {
  const uint8_t t = asked != 0 ? asked : m_cfg.sendCompress;
  if (t != 0) return t;
  return m_clientCompress == kCompressLz4 ? kCompressLz4 : kCompressNone;
}

// A key whose ciphertext, decrypted with the right key, ends in a pad count above 16, so that
// the client's decryption fails for certain rather than by chance.
std::string GateSession::WrongKeyFor(const Bytes& plain, uint8_t compressType) const {
  for (int i = 0; i < 1000; ++i) {
    char text[32];
    // "wrong-key-" has 10 characters and the number 6, so the number lies within the first 16
    // bytes, which make the AES key. Placed any later, it would leave every try with the same key.
    std::snprintf(text, sizeof(text), "wrong-key-%06d!", i);
    // Sealed with the compression Emit will use, because that changes the bytes being encrypted.
    // The base head stays in the clear, so only what follows it is tried; the size check skips a
    // failed seal and keeps the subtraction from wrapping.
    const Bytes sealed = SealPackage(plain, kCryptoAes, compressType, text);
    Bytes check;
    if (sealed.size() > kBaseHeadLen &&
        !AesDecrypt(Key(), sealed.data() + kBaseHeadLen, sealed.size() - kBaseHeadLen, check)) {
      return text;
    }
  }
  return {};
}

// Returns whether bytes were queued, and callers count, change phase or go on by that result. A
// fault that replaces the package with silence, a close or a stop notice returns false.
bool GateSession::Emit(const Fault* fault, Outgoing out) {
  if (m_silent || !m_conn.IsOpen()) return false;
  std::string key = Key();
  if (fault != nullptr) {
    switch (fault->kind) {
      case FaultKind::kStall:
        // The phase and the connection stay as they are, so client packages are still read,
        // checked and recorded.
        m_silent = true;
        return false;
      case FaultKind::kClose:
        m_silent = true;
        m_phase = Phase::kDone;
        m_conn.Close();
        return false;
      case FaultKind::kStopNotice:
        // Must come before m_silent is set, since SendStop goes through Emit itself and would be
        // refused. It passes no fault, so it cannot come back here. The replaced package has
        // already used its seq: if that was 4, the notice carries 5.
        SendStop(static_cast<uint32_t>(fault->value), "");
        m_silent = true;
        return false;
      case FaultKind::kLongRoute:
        out.head.routeName.assign(static_cast<size_t>(fault->value), 'r');
        break;
      case FaultKind::kBadBody:
        // For a data message Echo has already put the bad metadata in place, so the body is left
        // alone here.
        if (out.head.msgType == kMsgControl) {
          out.body = kUnparsable;
          out.head.bodyLen = static_cast<uint32_t>(out.body.size());
        }
        break;
      // The other kinds act elsewhere: kBadInner in OnLogin, kWrongKey just below, the length
      // faults and kCut once the package is sealed.
      default:
        break;
    }
  }
  // The login answer is left out because OnLogin has already used the wrong key on its inner
  // field; the package around it stays readable.
  const bool wrongKey =
      fault != nullptr && fault->kind == FaultKind::kWrongKey && fault->stage != Stage::kLoginRsp;
  if (wrongKey) out.head.cryptoType = kCryptoAes;
  const Bytes plain = PackPackage(out.head, out.body);
  if (plain.empty()) {
    ++m_obs.buildFailures;
    return false;
  }
  // The search needs the finished package, because whether a key is sure to fail depends on the
  // exact bytes.
  if (wrongKey) key = WrongKeyFor(plain, out.head.compressType);
  Bytes wire = SealPackage(plain, out.head.cryptoType, out.head.compressType, key);
  if (wire.empty()) {
    ++m_obs.buildFailures;
    return false;
  }
  if (fault != nullptr &&
      (fault->kind == FaultKind::kShortLength || fault->kind == FaultKind::kHugeLength)) {
    // Done after sealing, so that only the announced length is false. The bytes sent and the
    // recorded size stay those of the real package.
    WriteBaseHead(wire.data(), out.head.cryptoType, out.head.compressType,
                  static_cast<uint32_t>(fault->value & kMaxPkgLen));
  }
  SentRecord r{m_id, out.head.msgType, out.head.cmd, wire.size(), wire.size()};
  bool queued = false;
  if (fault != nullptr && fault->kind == FaultKind::kCut) {
    // A cut of 10 in a 64-byte package records size 64 and written 10; a cut of 100 is held to 64.
    r.written = std::min<size_t>(wire.size(), static_cast<size_t>(fault->value));
    queued = m_conn.SendCut(wire, r.written);
    m_silent = true;
    m_phase = Phase::kDone;
  } else {
    queued = m_conn.Send(wire);
  }
  if (m_cfg.recordTraffic && queued) m_obs.sent.push_back(r);
  return queued;
}

// Takes the next seq when the package is built, so one that Emit then refuses or a fault replaces
// leaves a gap in the numbers. The session id is the current one, which OnLogin and OnResume
// overwrite because theirs is not set yet.
GateSession::Outgoing GateSession::Control(uint16_t cmd, const rime::RimeMsg& msg) {
  Outgoing out;
  out.head.msgType = kMsgControl;
  out.head.cmd = cmd;
  out.head.seq = m_seq++;
  out.head.sessionId = m_sessionId;
  const std::string body = msg.SerializeAsString();
  out.body = ToBytes(body);
  out.head.bodyLen = static_cast<uint32_t>(out.body.size());
  return out;
}

bool GateSession::SendControl(uint16_t cmd, const rime::RimeMsg& msg) {
  return Emit(nullptr, Control(cmd, msg));
}

bool GateSession::SendStop(uint32_t code, const std::string& reason) {
  rime::RimeMsg msg;
  msg.mutable_disconn_rsp()->set_code(code);
  msg.mutable_disconn_rsp()->set_reason(reason);
  if (!Emit(nullptr, Control(kCmdDisconnectRsp, msg))) return false;
  ++m_obs.stopsSent;
  // The close waits for the flush, or the notice could be lost. kDone makes further requests from
  // the client count as out of phase.
  if (m_cfg.closeAfterStop) {
    m_phase = Phase::kDone;
    m_conn.CloseAfterFlush();
  }
  return true;
}

// The phase is not checked, so a test can send data before the login; if encrypted, it then goes
// under the login key.
bool GateSession::SendData(const DataSpec& spec) {
  Outgoing out;
  out.head.cryptoType = SendCrypto(spec.cryptoType);
  out.head.compressType = SendCompress(spec.compressType);
  out.head.msgType = spec.msgType;
  out.head.seq = m_seq++;
  out.head.sessionId = m_sessionId;
  out.head.routeName = spec.routeName;
  out.head.routeId = spec.routeId;
  if (IsPlugin(spec.msgType)) {
    out.head.cmd = spec.pluginCmd;
  } else if (!spec.metadata.empty()) {
    if (!EncodeMetadata(spec.metadata, out.body)) {
      ++m_obs.buildFailures;
      return false;
    }
    // For data messages cmd is the length of the metadata block, while bodyLen counts the data
    // alone: a 12-byte block before 30 bytes of data gives cmd 12, bodyLen 30 and a body of 42
    // bytes.
    out.head.cmd = static_cast<uint16_t>(out.body.size());
  }
  out.body.insert(out.body.end(), spec.data.begin(), spec.data.end());
  out.head.bodyLen = static_cast<uint32_t>(spec.data.size());
  return Emit(nullptr, std::move(out));
}

// The head goes out as given: neither seq nor session id is filled in, and m_seq does not advance.
bool GateSession::SendPackage(const GateHead& head, const Bytes& body) {
  Outgoing out{head, body};
  return Emit(nullptr, std::move(out));
}

// ---- Control commands ----------------------------------------------------------------------

void GateSession::HandleControl(const GateHead& head, const Bytes& body) {
  // Shared so that the record can keep the parsed message after this call without a copy.
  auto msg = std::make_shared<rime::RimeMsg>();
  if (!msg->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    Fail(&GateObservations::protocolErrors);
    return;
  }
  // Recorded before the dispatch, so commands that arrive in the wrong phase or are unknown show
  // up too.
  if (m_cfg.recordTraffic) {
    ControlRecord r;
    r.connection = m_id;
    r.cmd = head.cmd;
    r.seq = head.seq;
    r.sessionId = head.sessionId;
    r.routeName = head.routeName;
    r.named = NamesCommand(*msg, head.cmd);
    r.msg = msg;
    m_obs.controls.push_back(std::move(r));
  }
  switch (head.cmd) {
    case kCmdLoginReq:
      OnLogin(head, *msg);
      return;
    case kCmdReconnReq:
      OnResume(head, *msg);
      return;
    case kCmdHeartbeatReq:
      OnHeartbeat();
      return;
    case kCmdLineupReq:
      OnLineupQuery();
      return;
    case kCmdRefreshTokenReq:
      OnRefresh(*msg);
      return;
    case kCmdLogoutReq:
      OnLogout();
      return;
    default:
      ++m_obs.outOfPhase;
      return;
  }
}

// The ticket is looked up by its bytes and is not opened again. Older tickets of the session stay
// valid, as each new one is a further entry leading to the same session id.
Bytes GateSession::IssueTicket(SessionRecord& session) {
  rime::SessionTicket t;
  t.set_uid(session.uid);
  t.set_session_id(session.sessionId);
  t.set_session_key(session.key);
  t.set_create_time(++m_server.m_ticketSerial);  // makes every ticket a new one
  t.set_client_addr("127.0.0.1");
  Bytes sealed;
  AesEncrypt(kTicketKey, ToBytes(t.SerializeAsString()), sealed);
  m_server.m_tickets[sealed] = session.sessionId;
  if (m_cfg.recordTraffic) m_obs.tickets.push_back(sealed);
  return sealed;
}

void GateSession::OnLogin(const GateHead& head, const rime::RimeMsg& msg) {
  if (m_phase != Phase::kWaitLogin) {
    ++m_obs.outOfPhase;
    return;
  }
  ++m_obs.logins;
  const rime::LoginRequest& req = msg.login_req();
  // Kept before anything is decrypted, so a login that fails still shows the ticket it brought.
  m_obs.lastLoginTicket = ToBytes(req.ct_login_ticket());
  Bytes reqPlain;
  const Bytes reqSealed = ToBytes(req.ct_login_req_data());
  if (!AesDecrypt(m_cfg.loginKey, reqSealed, reqPlain)) {
    Fail(&GateObservations::decryptErrors);
    return;
  }
  auto data = std::make_shared<rime::LoginReqData>();
  if (!data->ParseFromArray(reqPlain.data(), static_cast<int>(reqPlain.size()))) {
    Fail(&GateObservations::protocolErrors);
    return;
  }
  m_obs.lastLoginReq = data;
  (void)head;

  const bool accept = m_cfg.loginResult == 0 && m_cfg.loginBizCode == 0;
  const bool queue = accept && (!m_cfg.queue.empty() || m_cfg.holdQueue);
  SessionRecord session;
  Bytes ticket;
  if (accept) {
    // Counted over the whole server and only for accepted logins: the default base gives
    // 0x1122334455660001 to the first.
    session.sessionId = m_cfg.sessionIdBase + ++m_server.m_sessionCounter;
    session.uid = data->uid();
    session.key = m_cfg.sessionKey.empty() ? RandomKeyText() : m_cfg.sessionKey;
    // Issued now because the answer carries it. The session itself is stored only once the answer
    // is queued; until then OnResume finds the ticket but no session and treats it as unknown.
    ticket = IssueTicket(session);
    session.ticket = ticket;
  }
  const Fault* fault = FaultAt(Stage::kLoginRsp, 0);

  rime::LoginRspData rsp;
  rsp.set_session_id(session.sessionId);
  rsp.set_session_key(session.key);
  // Read before Control takes the number, so it equals the seq in this answer's own head.
  rsp.set_seq_no(m_seq);
  rsp.set_game_data(m_cfg.gameData);
  rsp.set_biz_code(m_cfg.loginBizCode);
  rsp.set_queue(queue);
  Bytes rspPlain = ToBytes(rsp.SerializeAsString());
  if (fault != nullptr && fault->kind == FaultKind::kBadInner) rspPlain = kUnparsable;
  std::string rspKey = m_cfg.loginKey;
  if (fault != nullptr && fault->kind == FaultKind::kWrongKey) {
    // The same search as WrongKeyFor, but on the inner field alone and against the login key,
    // which is the key the client opens it with.
    for (int i = 0; i < 1000; ++i) {
      char text[32];
      std::snprintf(text, sizeof(text), "wrong-key-%06d!", i);
      Bytes sealed;
      Bytes check;
      if (AesEncrypt(text, rspPlain, sealed) && !AesDecrypt(m_cfg.loginKey, sealed, check)) {
        rspKey = text;
        break;
      }
    }
  }
  Bytes rspSealed;
  if (!AesEncrypt(rspKey, rspPlain, rspSealed)) {
    ++m_obs.buildFailures;
    return;
  }
  rime::RimeMsg answer;
  answer.set_result(m_cfg.loginResult);
  answer.mutable_login_rsp()->set_ct_session_ticket(ToString(ticket));
  answer.mutable_login_rsp()->set_ct_login_rsp_data(ToString(rspSealed));
  Outgoing out = Control(kCmdLoginRsp, answer);
  out.head.sessionId = session.sessionId;
  out.head.routeId = m_cfg.routeId;
  // The session starts only after its answer is queued. A refused login leaves the phase at
  // kWaitLogin, so the client may try again on the same connection.
  if (!Emit(fault, std::move(out)) || !accept) return;

  ++m_obs.loggedIn;
  m_sessionId = session.sessionId;
  m_key = session.key;
  // The record is copied here first, since the next line moves the session away.
  if (m_cfg.recordTraffic) m_obs.sessions.push_back(session);
  m_server.m_sessions[session.sessionId] = std::move(session);
  if (queue) {
    // Set before StartQueue, because PushStep counts the pass and moves to kRunning only from
    // kQueued.
    m_phase = Phase::kQueued;
    StartQueue();
  } else {
    m_phase = Phase::kRunning;
  }
}

void GateSession::OnResume(const GateHead& head, const rime::RimeMsg& msg) {
  (void)head;
  if (m_phase != Phase::kWaitLogin) {
    ++m_obs.outOfPhase;
    return;
  }
  ++m_obs.resumes;
  const rime::ReconnRequest& req = msg.reconn_req();
  const Bytes ticket = ToBytes(req.ct_session_ticket());
  m_obs.lastResumeTicket = ticket;
  // Cleared first, so that a resume that does not open cannot leave an earlier request standing as
  // its own.
  m_obs.lastReconnReq.reset();

  rime::RimeMsg answer;
  rime::ReconnResponse* rsp = answer.mutable_reconn_rsp();
  SessionRecord* session = nullptr;
  // Two lookups, ticket to session id and id to session; a miss in either makes the session
  // unknown.
  const auto known = m_server.m_tickets.find(ticket);
  if (known != m_server.m_tickets.end()) {
    const auto it = m_server.m_sessions.find(known->second);
    if (it != m_server.m_sessions.end()) session = &it->second;
  }
  bool accept = false;
  if (session == nullptr) {
    ++m_obs.resumesUnknown;
    rsp->set_code(m_cfg.unknownSessionCode);
    rsp->set_reason("unknown session");
  } else {
    Bytes plain;
    auto data = std::make_shared<rime::ReconnReqData>();
    // Uses the stored session's key, not Key(), which is still the login key on this connection.
    const bool opened = AesDecrypt(session->key, ToBytes(req.ct_reconn_req_data()), plain) &&
                        data->ParseFromArray(plain.data(), static_cast<int>(plain.size()));
    if (opened) m_obs.lastReconnReq = data;
    // Data that opened is kept in lastReconnReq even when its ids do not match, so a test can see
    // what was sent.
    if (!opened || data->uid() != session->uid || data->session_id() != session->sessionId) {
      rsp->set_code(kReconnParseFailedCode);
      rsp->set_reason("resume data does not match the ticket");
    } else {
      rsp->set_code(m_cfg.resumeCode);
      rsp->set_biz_code(m_cfg.resumeBizCode);
      // A configured refusal still carries the sealed response data; only the acceptance depends
      // on both codes being 0.
      accept = m_cfg.resumeCode == 0 && m_cfg.resumeBizCode == 0;
      rime::ReconnRspData d;
      d.set_seq_no(m_seq);
      Bytes sealed;
      AesEncrypt(session->key, ToBytes(d.SerializeAsString()), sealed);
      rsp->set_ct_reconn_rsp_data(ToString(sealed));
    }
  }
  Outgoing out = Control(kCmdReconnRsp, answer);
  if (accept) out.head.sessionId = session->sessionId;
  if (!Emit(FaultAt(Stage::kReconnRsp, 0), std::move(out)) || !accept) return;
  ++m_obs.resumed;
  ++session->resumes;
  m_sessionId = session->sessionId;
  m_key = session->key;
  // A resumed session runs at once, even if it was still waiting in the queue on its former
  // connection.
  m_phase = Phase::kRunning;
}

void GateSession::OnHeartbeat() {
  if (m_phase != Phase::kRunning) {
    ++m_obs.outOfPhase;
    return;
  }
  ++m_obs.heartbeats;
  // Without replies the index stands still, so fault indexes and ticketEvery count answers, not
  // requests.
  if (!m_cfg.heartbeatReplies) return;
  const int index = m_heartbeatIndex++;
  rime::RimeMsg answer;
  rime::HeartbeatResponse* rsp = answer.mutable_heartbeat_rsp();
  // With ticketEvery 3, indexes 0 and 1 carry no ticket and index 2 does, since 2 + 1 divides by
  // 3.
  const bool renew = m_cfg.ticketEvery > 0 && (index + 1) % m_cfg.ticketEvery == 0;
  const auto it = m_server.m_sessions.find(m_sessionId);
  if (renew && it != m_server.m_sessions.end()) {
    rsp->set_ct_session_ticket(ToString(IssueTicket(it->second)));
  }
  const bool renewed = !rsp->ct_session_ticket().empty();
  // The ticket was issued before this and stays valid for a resume even when a fault holds back
  // the answer; the counter only takes answers that were queued.
  if (Emit(FaultAt(Stage::kHeartbeatRsp, index), Control(kCmdHeartbeatRsp, answer)) && renewed) {
    ++m_obs.ticketsRenewed;
  }
}

// Goes out by SendControl, so it meets no heartbeat fault and does not shift the index of the
// scripted answers.
bool GateSession::SendTicket() {
  const auto it = m_server.m_sessions.find(m_sessionId);
  if (m_sessionId == 0 || it == m_server.m_sessions.end()) return false;
  rime::RimeMsg answer;
  answer.mutable_heartbeat_rsp()->set_ct_session_ticket(ToString(IssueTicket(it->second)));
  if (!SendControl(kCmdHeartbeatRsp, answer)) return false;
  ++m_obs.ticketsRenewed;
  return true;
}

// Checks no phase, so a refresh is also answered before the login and in the queue.
void GateSession::OnRefresh(const rime::RimeMsg& msg) {
  ++m_obs.refreshes;
  if (m_cfg.recordTraffic) {
    m_obs.refreshTokens.push_back(
        {msg.refresh_token_req().token(), msg.refresh_token_req().token_expire()});
  }
  if (!m_cfg.refreshReplies) return;
  rime::RimeMsg answer;
  // Asking for the mutable sub-message is enough to mark it as set, so the empty answer still
  // names its command.
  answer.mutable_refresh_token_rsp();
  SendControl(kCmdRefreshTokenRsp, answer);
}

void GateSession::OnLogout() {
  if (m_phase != Phase::kRunning) {
    ++m_obs.outOfPhase;
    return;
  }
  ++m_obs.logouts;
  if (m_cfg.logoutReplies) {
    rime::RimeMsg answer;
    answer.mutable_logout_rsp();
    SendControl(kCmdLogoutRsp, answer);
  }
  // Set even when the connection is to stay open, so messages after a logout count as out of
  // phase.
  m_phase = Phase::kDone;
  if (m_cfg.closeOnLogout) m_conn.CloseAfterFlush();
}

// ---- Queue ---------------------------------------------------------------------------------

bool GateSession::PushStep(const QueueStep& step) {
  rime::RimeMsg msg;
  rime::GetLineupInfoResponse* rsp = msg.mutable_get_lineup_rsp();
  rsp->set_pos(step.pos);
  rsp->set_remain_sec(step.remainSec);
  rsp->set_total(step.total);
  // The pass takes an index too: with two steps queued, the pushes are 0 and 1 and the pass is 2.
  // The index advances even if the push fails.
  const int index = m_queuePushIndex++;
  if (!Emit(FaultAt(Stage::kQueue, index), Control(kCmdLineupRsp, msg))) return false;
  ++m_obs.queuePushes;
  m_lastStep = step;
  m_queuePushed = true;
  // Position 0 ends the wait only for a queued session; pushed later, it is sent like any other
  // step.
  if (step.pos == 0 && m_phase == Phase::kQueued) {
    ++m_obs.queuePassed;
    m_phase = Phase::kRunning;
  }
  return true;
}

// Not tied to a phase, so a test can send a position the client does not expect.
bool GateSession::PushQueue(const QueueStep& step) { return PushStep(step); }

bool GateSession::ReleaseQueue() {
  if (m_phase != Phase::kQueued) return false;
  return PushStep(QueueStep{});
}

void GateSession::StartQueue() {
  if (m_cfg.queueMode == QueueMode::kPushAll) {
    for (const QueueStep& step : m_cfg.queue) {
      // A push that was not queued ends the series, so no pass follows a fault that closed or
      // silenced the connection.
      if (!PushStep(step)) return;
    }
    if (!m_cfg.holdQueue) PushStep(QueueStep{});
    return;
  }
  if (!m_cfg.queue.empty()) {
    // The first step goes now, and the queries take the rest: with three steps, queries one and
    // two bring the second and third, and query three the pass unless it is held.
    m_queueNext = 1;
    PushStep(m_cfg.queue.front());
  }
}

void GateSession::OnLineupQuery() {
  ++m_obs.queueQueries;
  if (m_phase != Phase::kQueued) return;
  if (m_cfg.queueMode == QueueMode::kPerQuery && m_queueNext < m_cfg.queue.size()) {
    PushStep(m_cfg.queue[m_queueNext++]);
  } else if (m_cfg.queueMode == QueueMode::kPerQuery && !m_cfg.holdQueue) {
    PushStep(QueueStep{});
  } else if (m_queuePushed) {
    PushStep(m_lastStep);  // held: where the client stands now
  }
}

// ---- Data and plug-in messages -------------------------------------------------------------

void GateSession::HandleMessage(const GateHead& head, const Bytes& body) {
  if (m_phase != Phase::kRunning) {
    ++m_obs.outOfPhase;
    return;
  }
  const bool plugin = IsPlugin(head.msgType);
  MessageRecord r;
  r.connection = m_id;
  r.msgType = head.msgType;
  r.cryptoType = head.cryptoType;
  r.compressType = head.compressType;
  r.cmd = head.cmd;
  r.seq = head.seq;
  r.sessionId = head.sessionId;
  r.bodyLen = head.bodyLen;
  r.routeName = head.routeName;
  r.routeId = head.routeId;
  // A data body shorter than its cmd is all data, with no metadata.
  size_t metaLen = 0;
  // Plug-in messages use cmd as a command number, so their whole body is data. For data messages,
  // cmd 12 with a 42-byte body gives 12 bytes of metadata and 30 of data.
  if (!plugin && head.cmd != 0 && body.size() >= head.cmd) metaLen = head.cmd;
  const Bytes block(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(metaLen));
  r.data.assign(body.begin() + static_cast<std::ptrdiff_t>(metaLen), body.end());
  // A block that does not decode is counted but does not end the connection; the message is still
  // recorded and echoed with the same bytes.
  if (metaLen > 0 && !DecodeMetadata(block.data(), block.size(), r.metadata)) {
    r.metadataOk = false;
    ++m_obs.metadataErrors;
  }
  // Must be stored before Echo, which answers in the types of this very message unless the
  // configuration sets others.
  m_clientCrypto = head.cryptoType;
  m_clientCompress = head.compressType;
  if (plugin) {
    ++m_obs.pluginMessages;
  } else {
    ++m_obs.dataMessages;
  }
  // Echo reads the record, so it has to run before the record is moved into the list.
  if (m_cfg.echo && (!plugin || m_cfg.echoPlugins)) Echo(r, block);
  if (m_cfg.recordTraffic) m_obs.messages.push_back(std::move(r));
}

void GateSession::Echo(const MessageRecord& message, const Bytes& metadataBlock) {
  // Data and plug-in echoes share this index, so a fault's index counts both kinds together.
  const int index = m_echoIndex++;
  const Fault* fault = FaultAt(Stage::kEcho, index);
  Outgoing out;
  out.head.cryptoType = SendCrypto(0);
  out.head.compressType = SendCompress(0);
  out.head.msgType = message.msgType;
  out.head.seq = m_seq++;
  out.head.sessionId = m_sessionId;
  out.head.routeName = message.routeName;
  out.head.routeId = message.routeId;
  Bytes block = metadataBlock;
  if (fault != nullptr && fault->kind == FaultKind::kBadBody && !IsPlugin(message.msgType)) {
    block = kBadMetadata;
  }
  // Taken from the block as it will be sent: 0 without metadata, and 4 when the bad block has
  // replaced the client's.
  out.head.cmd = IsPlugin(message.msgType) ? message.cmd : static_cast<uint16_t>(block.size());
  out.body = block;
  out.body.insert(out.body.end(), message.data.begin(), message.data.end());
  out.head.bodyLen = static_cast<uint32_t>(message.data.size());
  if (Emit(fault, std::move(out))) ++m_obs.echoes;
}

}  // namespace gate
}  // namespace vorna_peer
