/*
 * Acts as the server end of one slim connection in tests, driven by a phase that moves from SYN to
 * authentication, queue, BINGO and session. OnStep cuts buffered input into packets, and
 * TakeOnePacket checks, records, decrypts and dispatches them by command; handlers test the phase
 * before they act. Replies go through SendPacket, whose counter feeds the signature check on the
 * later AUTH_REQ. Configuration scripts refusals, stalls, waits and notices along the way.
 * Observations and resumable keys live in the owning server, so a later connection can take up a
 * session that an earlier one opened.
 */
#include "peers/slim/SlimSession.h"

#include <lz4.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstring>

#include "brel/BrelError.h"
#include "marl/slim/VornaMarlSignature.h"
#include "peers/slim/SlimWire.h"

namespace vorna_peer {

namespace {

constexpr uint16_t kMagic = 0x4366;
constexpr uint8_t kPrefix0 = 0x43;
constexpr uint8_t kPrefix1 = 0x66;
constexpr size_t kFrameSize = 5;  // magic byte and 4-byte total length
// Room an encryption adds at most (method 3: 32 bytes, method 4: 25 bytes).
constexpr size_t kCipherSlack = 64;

// Gives the sixteen bytes 1 to 16. An empty configured key selects this one, so configuration
// cannot ask for an empty key in the ACK.
Bytes DefaultAckKey() {
  Bytes key;
  for (uint8_t i = 1; i <= 16; ++i) key.push_back(i);
  return key;
}

// The relay identity of a session: "SLIMPEER" then the session id, 8 bytes big-endian.
void FillIdentity(uint8_t identity[16], int64_t sessionId) {
  std::memcpy(identity, "SLIMPEER", 8);
  uint64_t v = static_cast<uint64_t>(sessionId);
  // The first shift is 56 and the last 0: session id 0x0102 leaves bytes 8 to 13 at zero and puts
  // 1 in byte 14 and 2 in byte 15.
  for (int i = 0; i < 8; ++i) identity[8 + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The capacity must be at least 1, as one byte is kept for the terminator. Longer text is cut:
// with capacity 8, ten characters become seven and a zero.
void CopyText(char* dst, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
}

// Callers must pass std::move(item), since an lvalue would make T deduce two ways. The item is
// moved out only when it is stored, and recordsDropped grows only while recording is on.
template <class T>
void PushBounded(std::vector<T>& list, T&& item, SlimObserved& seen, bool record) {
  if (!record) return;
  if (list.size() >= SlimAccessServer::kMaxRecords) {
    ++seen.recordsDropped;
    return;
  }
  list.push_back(std::move(item));
}

}  // namespace

// The configured counter becomes head field 5 of the first packet sent, which fixes the number the
// client has to sign.
SlimSession::SlimSession(SlimAccessServer& server, PeerConnection& connection)
    : m_server(server), m_connection(connection), m_counter(server.m_config.signCounter) {
  ++Seen().connections;
}

SlimSession::~SlimSession() = default;

// For input that is odd but tolerated: the connection and phase stay as they are. The count goes
// on rising after the list of texts is full.
void SlimSession::Note(const std::string& what) {
  ++Seen().unexpected;
  if (Seen().errors.size() < SlimAccessServer::kMaxRecords) {
    Seen().errors.push_back("connection " + std::to_string(m_connection.Id()) + ": " + what);
  }
}

// Closes at once and ends the phase, which makes SendPacket drop later packets. Callers must
// return afterwards and must not set another phase, or the session would look alive again.
void SlimSession::ProtocolError(const std::string& what) {
  ++Seen().protocolErrors;
  if (Seen().errors.size() < SlimAccessServer::kMaxRecords) {
    Seen().errors.push_back("connection " + std::to_string(m_connection.Id()) + ": " + what);
  }
  m_connection.Close();
  m_phase = Phase::kEnded;
}

void SlimSession::OnClosed(PeerConnection&) {
  ++Seen().closedConnections;
  m_phase = Phase::kEnded;
}

void SlimSession::OnStep(PeerConnection&) {
  // Input that arrives during a stall is left unconsumed here, so it is parsed in order once the
  // stall is released.
  if (m_phase == Phase::kStalled || m_phase == Phase::kEnded) return;
  // Every complete packet buffered is answered in this step, in order.
  for (int guard = 0; guard < 100000; ++guard) {
    bool took = false;
    if (!TakeOnePacket(took) || !took || m_phase == Phase::kStalled || m_phase == Phase::kEnded) {
      break;
    }
  }
  // Consuming waits until the loop is over because m_parsed is an offset into the same input
  // buffer. Packets taken before an error or a stall are removed too.
  m_connection.Consume(m_parsed);
  m_parsed = 0;
  // The queue has no timer of its own; each step polls it to see whether the next WAIT or the
  // BINGO is due.
  if (m_phase == Phase::kQueue) RunQueue();
}

// True with took false means that more bytes are needed. False means the session has ended, be it
// by an error or by a handler that closed it on purpose.
bool SlimSession::TakeOnePacket(bool& took) {
  took = false;
  // The packets of one step are parsed in place and consumed together at its end.
  const uint8_t* in = m_connection.Input().data() + m_parsed;
  size_t avail = m_connection.Input().size() - m_parsed;
  if (avail < 2) return true;
  if (in[0] != kPrefix0 || in[1] != kPrefix1) {
    ProtocolError("packet does not start with 0x43 0x66");
    return false;
  }
  // Seven bytes are needed before the length can be read: two prefix bytes, the TLV magic byte and
  // four length bytes.
  if (avail < 2 + kFrameSize) return true;
  if (in[2] != 0xAA && in[2] != 0x99) {
    ProtocolError("TLV packet starts with neither 0xAA nor 0x99");
    return false;
  }
  // The length counts from the TLV magic byte, so it includes the five framing bytes but neither
  // the prefix nor the body. With t = 40 and a body of 100, the whole packet takes 142 bytes.
  size_t t = slim_wire::ReadBe32(&in[3]);
  if (t < kFrameSize || t > Config().maxHead) {
    ProtocolError("TLV packet length " + std::to_string(t) + " out of range");
    return false;
  }
  if (avail < 2 + t) return true;
  VornaMarlPkg pkg{};
  size_t used = 0;
  int rc = pkg.unpackTLV(&in[2], t, &used);
  if (rc != 0) {
    ProtocolError(std::string("TLV packet does not decode: ") + brel_error_string(rc));
    return false;
  }
  if (pkg.stBase.wMagic != kMagic) {
    ProtocolError("head magic " + std::to_string(pkg.stBase.wMagic));
    return false;
  }
  size_t b = pkg.stBase.dwBodyLen;
  // Checked before waiting for the body: a length that could not fit in the input buffer would
  // otherwise keep the session waiting for bytes that never complete.
  size_t limit = std::min(Config().maxPayload + kCipherSlack, PeerConnection::kMaxInput - 2 - t);
  if (b > limit) {
    ProtocolError("body length " + std::to_string(b) + " above the limit");
    return false;
  }
  if (avail < 2 + t + b) return true;

  Bytes body(in + 2 + t, in + 2 + t + b);
  PacketSeen packet;
  packet.connection = m_connection.Id();
  packet.command = pkg.stBase.wCommand;
  packet.headSequence = pkg.stBase.dwSequence;
  packet.headLength = t;
  packet.bodyLength = b;
  if (Config().record) packet.bytes.assign(in, in + 2 + t + b);
  // Recorded before decryption and dispatch, so a packet that fails either still shows up in the
  // observations.
  PushBounded(Seen().received, std::move(packet), Seen(), Config().record);
  // The packet counts as taken before its handler runs. If the handler starts a stall, the packet
  // is not parsed a second time after release.
  m_parsed += 2 + t + b;
  took = true;

  Bytes plain;
  // An empty body skips decryption, so a packet without payload is accepted even when a method is
  // set but no key exists.
  if (!body.empty() && !Decrypt(body, plain)) {
    ProtocolError("payload of command " + std::to_string(pkg.stBase.wCommand) +
                  " does not decrypt");
    return false;
  }
  switch (pkg.stBase.wCommand) {
    case kSlimCmdSyn:
      OnSyn(pkg);
      break;
    case kSlimCmdAuthReq:
      OnAuthReq(pkg, plain);
      break;
    case kSlimCmdData:
      OnData(pkg, plain);
      break;
    case kSlimCmdStopRequest:
      OnStopRequest(pkg, plain);
      break;
    default:
      Note("command " + std::to_string(pkg.stBase.wCommand) + " not expected");
      break;
  }
  return m_phase != Phase::kEnded;
}

// Both parts matter: method 0 may come with a key, and a method may be announced without one.
// Either case leaves replies unencrypted.
bool SlimSession::CipherActive() const { return m_keySet && m_cipher.iEncMethod != 0; }

bool SlimSession::Decrypt(const Bytes& in, Bytes& out) {
  // The client leaves its encrypted flag at 0: the session's method says what was done.
  if (m_cipher.iEncMethod == 0) {
    out = in;
    return true;
  }
  // With a method but no key, a client payload is refused, although this server's own replies then
  // go out in clear.
  if (!m_keySet) return false;
  out.resize(in.size());
  // The capacity goes in as the buffer size and comes back as the plaintext length, to which the
  // buffer is then cut.
  int capacity = static_cast<int>(out.size());
  int rc =
      marlapi_decrypt(&m_cipher, in.data(), static_cast<int>(in.size()), out.data(), &capacity);
  if (rc != 0) return false;
  out.resize(static_cast<size_t>(capacity));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Handshake

void SlimSession::OnSyn(const VornaMarlPkg& pkg) {
  const VornaMarlSyn& syn = pkg.stExtend.stSyn;
  SynSeen seen;
  seen.connection = m_connection.Id();
  seen.head = pkg.stBase;
  seen.syn = syn;
  ++Seen().synCount;
  bool relay = syn.bHasRelayInfo == 1;
  if (relay) ++Seen().relaySynCount;
  PushBounded(Seen().syns, std::move(seen), Seen(), Config().record);
  // A late SYN is counted and recorded above but does not replace m_syn, whose game id and account
  // are still needed to check and answer the AUTH_REQ.
  if (m_phase != Phase::kAwaitSyn) {
    Note("SYN after the handshake began");
    return;
  }
  m_syn = syn;
  m_haveSyn = true;

  // The SYN is stored before this point because the packet is gone by the time the release
  // callback runs AnswerSyn.
  if (StallsAt(StallPoint::kOnSyn)) {
    EnterStall([this] { AnswerSyn(); });
    return;
  }
  AnswerSyn();
}

void SlimSession::AnswerSyn() {
  const VornaMarlSyn& syn = m_syn;
  bool relay = syn.bHasRelayInfo == 1;
  // A full server turns the client away before resume is considered, so it answers new and
  // returning clients alike.
  if (Config().serverFull) {
    SendStopNotice(kSlimStopServerFull, Config().fullExCode, true);
    return;
  }
  if (!relay) {
    SendAck(syn, Config().ackBody ? kSlimCmdAck : 0);
    // SendAck may have ended the session on a key or packing error; setting the phase regardless
    // would bring it back to life.
    if (m_phase != Phase::kEnded) m_phase = Phase::kAwaitAuthReq;
    return;
  }

  ResumeReply reply = Config().resume;
  const VornaMarlRelayInfo& info = syn.stRelayReqInfo.stRelayInfo;
  // May be end(). It is dereferenced only in the kBingo case, which is reached only after the
  // lookup succeeded.
  auto known = m_server.m_resumable.find(info.llSessionID);
  if (reply == ResumeReply::kBingo) {
    uint8_t identity[16];
    FillIdentity(identity, info.llSessionID);
    // Knowing the session id is not enough: the client must also return the 16 identity bytes that
    // SendBingo issued for that id.
    if (known == m_server.m_resumable.end() ||
        std::memcmp(identity, info.szIdentity, sizeof identity) != 0) {
      Note("resume of an unknown session: answered with a new key");
      reply = ResumeReply::kAckNewKey;
    }
  }
  switch (reply) {
    case ResumeReply::kBingo: {
      // The old key goes on: BINGO under it, no new authentication.
      m_cipher.iEncMethod = known->second.encMethod;
      m_keySet = false;
      // The stored key is empty when the earlier session ran without one; the resumed session then
      // has no key either.
      if (!known->second.key.empty() &&
          marlapi_set_session_key(&m_cipher, known->second.key.data(),
                                  static_cast<int>(known->second.key.size())) == 0) {
        m_keySet = true;
      }
      m_sessionId = info.llSessionID;
      ++Seen().resumedWithBingo;
      // This keeps the old session id and stores the entry again, so the same session can be
      // resumed any number of times.
      SendBingo();
      break;
    }
    case ResumeReply::kAckNewKey:
      SendAck(syn, kSlimCmdAck);
      if (m_phase != Phase::kEnded) m_phase = Phase::kAwaitAuthReq;
      break;
    // The authentication answer travels inside the ACK, so no AUTH_REQ is awaited and the queue
    // starts at once.
    case ResumeReply::kAckAuthRsp:
      SendAck(syn, kSlimCmdAuthRsp);
      if (m_phase != Phase::kEnded) StartQueue();
      break;
    case ResumeReply::kRefuse:
      SendStopNotice(Config().resumeStopReason, Config().resumeStopExCode, true);
      break;
  }
}

// Fills the key part of the ACK and sets the session's cipher to match. A false return means
// ProtocolError has already ended the session.
bool SlimSession::MakeKey(VornaMarlAck& ack, const VornaMarlSyn& syn) {
  // Cleared first, so that the paths that make no key, or fail midway, do not leave an earlier one
  // in use.
  m_keySet = false;
  m_cipher.iEncMethod = Config().encMethod;
  marlapi_clear_session_key(&m_cipher);
  ack.bEncMethod = static_cast<uint8_t>(Config().encMethod);
  ack.bKeyMethod = static_cast<uint8_t>(Config().keyMode);
  switch (Config().keyMode) {
    case kSlimKeyNone:
      ack.stKeyInfo.chNull = 0;
      m_server.m_lastKey.clear();
      return true;
    case kSlimKeyInAck: {
      // The key is cut to the size of the ACK field before its length is written, so the length
      // and the copied bytes agree.
      Bytes key = Config().ackKey.empty() ? DefaultAckKey() : Config().ackKey;
      if (key.size() > sizeof ack.stKeyInfo.stKey.szValue)
        key.resize(sizeof ack.stKeyInfo.stKey.szValue);
      ack.stKeyInfo.stKey.bLength = static_cast<uint8_t>(key.size());
      std::memcpy(ack.stKeyInfo.stKey.szValue, key.data(), key.size());
      // A key too short for AES is still sent (the client must refuse it); the server then
      // answers unencrypted.
      m_keySet = marlapi_set_session_key(&m_cipher, key.data(), static_cast<int>(key.size())) == 0;
      // Keeps the key as it was sent, even when the cipher refused it.
      m_server.m_lastKey = key;
      return true;
    }
    case kSlimKeyRawDh: {
      if (syn.bKeyMethod != kSlimKeyRawDh) {
        ProtocolError("Diffie-Hellman answer asked for, but the SYN offers key method " +
                      std::to_string(syn.bKeyMethod));
        return false;
      }
      if (marlapi_dh_setup(&m_dh, Config().dhPrimeHex.c_str()) != 0) {
        ProtocolError("the server's Diffie-Hellman prime is not usable");
        return false;
      }
      if (!Config().dhPrivateHex.empty()) {
        // A known exponent makes the server's public value known to the test.
        BN_CTX* ctx = BN_CTX_new();
        // The public value must follow the replaced exponent, so y is computed again as g^x mod p
        // before it is read below. With g = 5, x = 3 and p = 23 it becomes 125 mod 23 = 10.
        bool ok = ctx != nullptr && BN_hex2bn(&m_dh.x, Config().dhPrivateHex.c_str()) != 0 &&
                  BN_mod_exp(m_dh.y, m_dh.g, m_dh.x, m_dh.p, ctx) == 1;
        BN_CTX_free(ctx);
        if (!ok) {
          ProtocolError("the fixed Diffie-Hellman exponent is not usable");
          return false;
        }
      }
      // Room for 64 bytes, enough for the public value of a 512-bit prime; a larger value ends the
      // session.
      uint8_t pub[64];
      int pubLength = 0;
      if (marlapi_dh_public_value(&m_dh, pub, sizeof pub, &pubLength) != 0) {
        ProtocolError("the server's public value does not fit");
        return false;
      }
      ack.stKeyInfo.stRspByRawDH.wB_size = static_cast<uint16_t>(pubLength);
      std::memcpy(ack.stKeyInfo.stRspByRawDH.szDH_B, pub, static_cast<size_t>(pubLength));
      m_server.m_lastPublic.assign(pub, pub + pubLength);
      const VornaMarlRawDHReq& a = syn.stKeyInfo.stReqByRawDH;
      // Has to come after any fixed exponent is set, because the shared key is made from the same
      // private value as the public one just sent.
      int rc = marlapi_dh_make_session_key(&m_cipher, &m_dh, a.szDH_A, a.wA_size);
      if (rc != 0) {
        ProtocolError("the client's public value gives no key (" + std::to_string(rc) + ")");
        return false;
      }
      m_keySet = true;
      m_server.m_lastKey.assign(m_cipher.szKey, m_cipher.szKey + m_cipher.iKeyLength);
      return true;
    }
    default:
      // An unsupported key mode, announced with empty encrypted key information.
      ack.bKeyMethod = kSlimKeyEncrypted;
      ack.stKeyInfo.stRspByEncDH.bEncMethod = 0;
      ack.stKeyInfo.stRspByEncDH.wEncInfoLen = 0;
      m_server.m_lastKey.clear();
      return true;
  }
}

void SlimSession::SendAck(const VornaMarlSyn& syn, uint32_t bodyCommand) {
  VornaMarlExtend ext{};
  VornaMarlAck& ack = ext.stAck;
  // The cipher is set before the packet is built. A body in this ACK is therefore already
  // encrypted with the key that the extension of the same packet announces, if encryption is on.
  if (!MakeKey(ack, syn)) return;
  ack.bCompressMethod = Config().compressMethod;
  ack.dwCompressLimit = Config().compressThreshold;
  ack.dwReserved = 0;
  // Command 0 stands for an ACK with no body at all; other values name the body to pack into it.
  if (bodyCommand == 0) {
    SendPacket(kSlimCmdAck, ext, nullptr);
    return;
  }
  VornaMarlBody body{};
  if (bodyCommand == kSlimCmdAuthRsp) {
    VornaMarlAuthRsp& rsp = body.stAuthRsp;
    rsp.stAccount = Config().rspAccountFromSyn ? syn.stAccount : Config().rspAccount;
    rsp.wAuthType = Config().rspAuthType;
    CopyText(rsp.szAtk, sizeof rsp.szAtk, Config().rspAtk);
    CopyText(rsp.szExtend, sizeof rsp.szExtend, Config().rspExtend);
  } else {
    body.stAck.bHasAuthInfo = 0;
  }
  Bytes packed;
  if (!PackBody(static_cast<uint16_t>(bodyCommand), body, packed)) return;
  SendPacket(kSlimCmdAck, ext, &packed);
}

void SlimSession::OnAuthReq(const VornaMarlPkg&, const Bytes& body) {
  ++Seen().authCount;
  if (m_phase != Phase::kAwaitAuthReq) {
    Note("AUTH_REQ not expected now");
    return;
  }
  VornaMarlBody decoded{};
  uint32_t command = 0;
  size_t used = 0;
  int rc = decoded.unpackTLV(&command, body.data(), body.size(), &used);
  if (rc != 0 || command != kSlimCmdAuthReq) {
    ProtocolError(std::string("AUTH_REQ body does not decode: ") + brel_error_string(rc));
    return;
  }
  const VornaMarlAuthReq& req = decoded.stAuthReq;
  AuthSeen seen;
  seen.connection = m_connection.Id();
  seen.authType = req.wAuthType;
  seen.signature = req.szGameToken;
  seen.counter = req.dwXVornaTimestamp;
  seen.text1 = req.stOAuthData.szAccessToken;
  seen.text2 = req.stOAuthData.szExtend;
  // The client has to return head field 5 of the last packet it was sent, normally the ACK. With
  // signCounter 100 the ACK carries 100 and the next packet would carry 101, so 100 is expected
  // here.
  seen.expectedCounter = m_lastCounterSent;
  seen.expectedSignature = slim_wire::Sha1Hex(slim_wire::SignatureText(
      m_syn.llGameID, kVornaMarlSignSeparator, Config().gameKey, m_lastCounterSent));
  seen.signatureOk =
      seen.counter == seen.expectedCounter && seen.signature == seen.expectedSignature;
  seen.body = req;
  // Copied out because seen is moved into the record below, while the answer, perhaps delayed by a
  // stall, still needs the result.
  bool ok = seen.signatureOk;
  if (!ok) ++Seen().authFailures;
  PushBounded(Seen().auths, std::move(seen), Seen(), Config().record);

  if (StallsAt(StallPoint::kOnAuthReq)) {
    EnterStall([this, ok] { AnswerAuth(ok); });
    return;
  }
  AnswerAuth(ok);
}

void SlimSession::AnswerAuth(bool ok) {
  // A wrong signature is refused only when checkSignature is set; refuseAuth turns away correct
  // ones as well.
  if (Config().refuseAuth || (Config().checkSignature && !ok)) {
    SendStopNotice(Config().refuseReason, Config().refuseExCode, true);
    return;
  }
  SendAuthRsp();
  StartQueue();
}

void SlimSession::SendAuthRsp() {
  VornaMarlBody body{};
  VornaMarlAuthRsp& rsp = body.stAuthRsp;
  rsp.stAccount = Config().rspAccountFromSyn ? m_syn.stAccount : Config().rspAccount;
  rsp.wAuthType = Config().rspAuthType;
  CopyText(rsp.szAtk, sizeof rsp.szAtk, Config().rspAtk);
  CopyText(rsp.szExtend, sizeof rsp.szExtend, Config().rspExtend);
  SendBody(kSlimCmdAuthRsp, body);
}

void SlimSession::StartQueue() {
  m_phase = Phase::kQueue;
  m_waitsSent = 0;
  // Due immediately, so the first WAIT, or the BINGO when there are no waits, goes out without an
  // interval before it.
  m_nextQueueAt = std::chrono::steady_clock::now();
  RunQueue();
}

void SlimSession::RunQueue() {
  auto now = std::chrono::steady_clock::now();
  while (m_phase == Phase::kQueue) {
    // The time is read once per call, so a positive interval lets one item out per call. Two waits
    // at 50 ms give WAIT at 0, WAIT at 50 and BINGO at 100 at the earliest; an interval of 0 sends
    // all three in one call.
    if (Config().queueInterval.count() > 0 && now < m_nextQueueAt) return;
    m_nextQueueAt = now + Config().queueInterval;
    if (m_waitsSent < Config().waits.size()) {
      const SlimWait& w = Config().waits[m_waitsSent++];
      VornaMarlBody body{};
      body.stWait.dwPosition = w.position;
      body.stWait.dwTotal = w.total;
      body.stWait.dwRoughTime = w.roughTime;
      SendBody(kSlimCmdWait, body);
      continue;
    }
    // The phase saved here is kQueue, so a release leads back into this loop, where the stall
    // point no longer applies and the BINGO follows.
    if (StallsAt(StallPoint::kBeforeBingo)) {
      EnterStall();
      return;
    }
    if (Config().holdBingo) {
      m_phase = Phase::kHeldBingo;
      return;
    }
    // Ids count up from sessionIdBase across the server's connections, and the first one issued is
    // the base itself.
    m_sessionId = Config().sessionIdBase + m_server.m_sessionsIssued++;
    SendBingo();
  }
}

// Takes its id from the same counter as RunQueue, so held and unheld sessions do not collide.
// Returns false, with nothing sent, unless a BINGO is being held.
bool SlimSession::ReleaseBingo() {
  if (m_phase != Phase::kHeldBingo) return false;
  m_sessionId = Config().sessionIdBase + m_server.m_sessionsIssued++;
  SendBingo();
  return true;
}

void SlimSession::SendBingo() {
  VornaMarlBody body{};
  VornaMarlBingo& bingo = body.stBingo;
  bingo.stRelayInfo.dwPosition = Config().relayPosition;
  FillIdentity(bingo.stRelayInfo.szIdentity, m_sessionId);
  bingo.stRelayInfo.ullServerID = Config().relayServerId;
  bingo.stRelayInfo.llSessionID = m_sessionId;
  bingo.stRelayInfo.bServerType = Config().relayServerType;
  CopyText(bingo.stRelayInfo.szStartServiceName, sizeof bingo.stRelayInfo.szStartServiceName,
           Config().relayServiceName);
  bingo.bCompressMethod = Config().compressMethod;
  bingo.dwCompressLimit = Config().compressThreshold;
  SendBody(kSlimCmdBingo, body);
  if (m_phase == Phase::kEnded) return;
  ++Seen().bingos;
  // Kept in the server under the session id, where AnswerSyn finds it after this connection is
  // gone. The key stays empty when none is set.
  SlimAccessServer::Resumable keep;
  keep.encMethod = m_cipher.iEncMethod;
  if (m_keySet) keep.key.assign(m_cipher.szKey, m_cipher.szKey + m_cipher.iKeyLength);
  m_server.m_resumable[m_sessionId] = keep;
  // Must precede the stall check, since EnterStall saves the current phase as the one to return
  // to.
  m_phase = Phase::kSession;
  m_dataInSession = 0;
  m_noticeDone.assign(Config().notices.size(), false);
  if (StallsAt(StallPoint::kInSession)) {
    EnterStall();
    return;
  }
  SendNoticesDue();
}

void SlimSession::SendNoticesDue() {
  const auto& notices = Config().notices;
  // The notice list may have grown since the BINGO; added entries start as not yet sent.
  if (m_noticeDone.size() < notices.size()) m_noticeDone.resize(notices.size(), false);
  for (size_t i = 0; i < notices.size() && m_phase == Phase::kSession; ++i) {
    // The threshold counts data packets of this session: 0 is due right after the BINGO, 2 once
    // the second data packet is in.
    if (m_noticeDone[i] || m_dataInSession < notices[i].afterData) continue;
    m_noticeDone[i] = true;
    const SlimNotice& n = notices[i];
    switch (n.kind) {
      case SlimNotice::kRouteChange:
        SendRouteChange(n.serverId);
        break;
      case SlimNotice::kTokenRefresh:
        SendTokenRefresh(n.token);
        break;
      case SlimNotice::kStop:
        SendStopNotice(n.reason, n.exCode, n.closeAfter);
        break;
    }
    // A stop notice is left out because SendStopNotice does its own closing.
    if (n.closeAfter && n.kind != SlimNotice::kStop) m_connection.CloseAfterFlush();
  }
}

bool SlimSession::StallsAt(StallPoint point) const {
  // One release switches off the configured stall point for the rest of the connection.
  return !m_stallReleased && Config().stallAt == point;
}

void SlimSession::EnterStall(std::function<void()> onRelease) {
  m_onRelease = std::move(onRelease);
  m_phaseBeforeStall = m_phase;
  m_phase = Phase::kStalled;
  m_connection.Faults().stallReads = true;
}

void SlimSession::Stall(bool stall) {
  if (stall) {
    // A second stall request is ignored, as it would overwrite the saved phase with kStalled and
    // leave nothing to return to.
    if (m_phase != Phase::kStalled && m_phase != Phase::kEnded) EnterStall();
    return;
  }
  if (m_phase == Phase::kStalled) {
    // The phase is restored and the stall point disabled before anything is answered; otherwise
    // the held answer or the queue could run straight into the same stall.
    m_phase = m_phaseBeforeStall;
    m_stallReleased = true;
    m_connection.Faults().stallReads = false;
    // Take up where the stall began.
    auto onRelease = std::move(m_onRelease);
    // A moved-from std::function is in an unspecified state, so the member is emptied explicitly.
    m_onRelease = nullptr;
    if (onRelease) onRelease();
    if (m_phase == Phase::kQueue) RunQueue();
  }
}

// ---------------------------------------------------------------------------------------------
// Session

void SlimSession::OnData(const VornaMarlPkg& pkg, const Bytes& body) {
  if (m_phase != Phase::kSession) {
    Note("data before the BINGO");
    return;
  }
  // The decrypted payload begins with a four-byte big-endian sequence number. Exactly four bytes
  // is valid and means empty data.
  if (body.size() < 4) {
    ProtocolError("data payload without its sequence prefix");
    return;
  }
  const VornaMarlData& ext = pkg.stExtend.stData;
  DataSeen seen;
  seen.connection = m_connection.Id();
  seen.headSequence = pkg.stBase.dwSequence;
  seen.prefixSequence = slim_wire::ReadBe32(body.data());
  seen.compressFlag = ext.bCompressFlag;
  seen.allowLost = ext.bAllowLost;
  seen.routeFlag = ext.bRouteFlag;
  seen.route = ext.stRouteInfo;
  // A mismatch is only counted; the data are still processed.
  if (seen.prefixSequence != seen.headSequence) ++Seen().sequenceErrors;
  if (ext.bCompressFlag != 0) {
    // The buffer size is the limit on decompressed data: LZ4 returns a negative value for
    // malformed input and for output that would exceed maxPayload.
    Bytes out(Config().maxPayload);
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(body.data() + 4),
                                reinterpret_cast<char*>(out.data()),
                                static_cast<int>(body.size() - 4), static_cast<int>(out.size()));
    if (n < 0) {
      ProtocolError("compressed data do not decompress");
      return;
    }
    out.resize(static_cast<size_t>(n));
    seen.payload = std::move(out);
  } else {
    seen.payload.assign(body.begin() + 4, body.end());
  }
  ++Seen().dataCount;
  Seen().dataBytes += seen.payload.size();
  ++m_dataInSession;
  // An installed handler takes the place of the automatic echo.
  if (m_server.m_dataHandler) {
    // A copy: the handler may replace itself while it runs.
    SlimDataHandler handler = m_server.m_dataHandler;
    SlimDataAnswer answer;
    handler(seen, answer);
    // Recorded after the handler ran, because this moves the payload that the handler reads.
    PushBounded(Seen().data, std::move(seen), Seen(), Config().record);
    for (const Bytes& reply : answer.replies) SendData(reply, false);
    // Sent without closing, so that the close flag below alone decides how the connection ends.
    if (answer.stopNotice) SendStopNotice(answer.stopReason, answer.stopExCode, false);
    if (answer.close && m_phase != Phase::kEnded) {
      if (answer.reset) {
        m_connection.Close(true);
      } else {
        m_connection.CloseAfterFlush();
      }
      m_phase = Phase::kEnded;
      return;
    }
    SendNoticesDue();
    return;
  }
  Bytes echo;
  // Copied before seen is moved into the record, which would leave nothing to echo.
  if (Config().echo) echo = seen.payload;
  PushBounded(Seen().data, std::move(seen), Seen(), Config().record);
  if (Config().echo) SendData(echo, Config().echoCompressed);
  SendNoticesDue();
}

void SlimSession::OnStopRequest(const VornaMarlPkg&, const Bytes& body) {
  ++Seen().stopRequests;
  VornaMarlBody decoded{};
  uint32_t command = 0;
  size_t used = 0;
  if (decoded.unpackTLV(&command, body.data(), body.size(), &used) != 0 ||
      command != kSlimCmdStopRequest) {
    Note("stop request body does not decode");
  }
  // Also applies when the body did not decode, which is merely noted. Closing after the flush lets
  // replies already queued go out.
  if (Config().closeOnStopRequest) {
    m_connection.CloseAfterFlush();
    m_phase = Phase::kEnded;
  }
}

// Unlike client data, the payload sent here carries no four-byte sequence prefix; the number is
// only in the head.
void SlimSession::SendData(const Bytes& payload, bool compressed) {
  VornaMarlExtend ext{};
  ext.stData.bAllowLost = 0;
  ext.stData.bRouteFlag = 0;
  ext.stData.stRouteInfo.chNull = 0;
  Bytes wire;
  if (compressed) {
    // The worst-case size for incompressible input: 100 bytes need room for 100 + 0 + 16 = 116.
    int bound = LZ4_compressBound(static_cast<int>(payload.size()));
    wire.resize(static_cast<size_t>(std::max(bound, 1)));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(payload.data()),
                                 reinterpret_cast<char*>(wire.data()),
                                 static_cast<int>(payload.size()), bound);
    wire.resize(static_cast<size_t>(std::max(n, 0)));
    ext.stData.bCompressFlag = 1;
  } else {
    wire = payload;
    ext.stData.bCompressFlag = 0;
  }
  SendPacket(kSlimCmdData, ext, &wire);
  // Handler replies and on-demand sends count here too, not just echoes.
  ++Seen().echoes;
}

void SlimSession::SendRouteChange(uint64_t serverId) {
  VornaMarlBody body{};
  body.stRouteChange.ullServerID = serverId;
  SendBody(kSlimCmdRouteChange, body);
}

void SlimSession::SendTokenRefresh(const std::string& token) {
  VornaMarlBody body{};
  VornaMarlAuthRefreshNotify& n = body.stAuthRefreshNotify;
  n.wAuthType = 0;
  // A longer token is cut to the field, and the length written is that of the cut text. No
  // terminator is added.
  size_t len = std::min(token.size(), sizeof n.szAtk);
  n.wAtkLen = static_cast<uint16_t>(len);
  std::memcpy(n.szAtk, token.data(), len);
  n.dwAtkExpireIn = 3600;
  SendBody(kSlimCmdTokenRefresh, body);
}

void SlimSession::SendStopNotice(uint32_t reason, uint32_t exCode, bool closeAfter) {
  VornaMarlBody body{};
  body.stSStop.dwCode = reason;
  body.stSStop.dwExErrCode = exCode;
  SendBody(kSlimCmdStopNotice, body);
  // The phase changes only after the notice has been handed over, since SendPacket drops packets
  // once the phase is kEnded.
  if (closeAfter && m_phase != Phase::kEnded) {
    m_connection.CloseAfterFlush();
    m_phase = Phase::kEnded;
  }
}

// Bypasses framing, encryption, faults, counters and the record, so the bytes leave no trace in
// the observations.
void SlimSession::SendRaw(const Bytes& bytes) { m_connection.Send(bytes); }

}  // namespace vorna_peer
