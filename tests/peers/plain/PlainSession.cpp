/*
 * Answers one client connection as a scripted access server, so that a test can watch a login, get
 * its traffic echoed and have faults injected at chosen points. OnStep frames the input, Handle
 * checks each command against m_phase, and the handlers decrypt, note what they saw in m_obs and
 * reply through m_writer. A login runs SYN, ACK, AUTH_REQ, AUTH_RSP, optional WAITs and BINGO; a
 * resumed session goes from SYN straight to BINGO. BeginStage has to run before a packet is built,
 * because a wrong key must already be in m_tx by then; Emit's result tells the login steps whether
 * to advance.
 */
#include "peers/plain/PlainSession.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace vorna_peer {
namespace plain {

namespace {

constexpr uint16_t kBadMagic = 0x6633;
// Size of the sequence number that opens the decrypted payload of a client's DATA or TRANS_DATA
// packet on the stream.
constexpr size_t kPrefixBytes = 4;
constexpr size_t kMaxDatagram = 65536;

// The key method an ACK answers a SYN's with when the script does not choose one: a client that
// announces a key it cannot make (1) gets one carried in the ACK.
uint8_t KeyMethodInKind(uint8_t synMethod) {
  switch (synMethod) {
    case 1:
    case 2:
      return 2;
    case 3:
      return 3;
    default:
      return 0;
  }
}

// The kinds listed here alter a key or a packet, or add a packet, and let the session go on. A
// kind added to FaultKind later ends the exchange unless it is listed here too.
bool EndsExchange(FaultKind kind) {
  return kind != FaultKind::kWrongKey && kind != FaultKind::kBadSplitters &&
         kind != FaultKind::kCompressedPlain && kind != FaultKind::kNoticeAfter;
}

// The explicit length keeps zero bytes in the key. SendBingo leaves byte 9 of the identity zero
// and puts the session number behind it, so a key cut at the first zero would be the same for
// every session.
std::string IdentityKey(const MarlRelayInfo& relay) {
  return std::string(reinterpret_cast<const char*>(relay.szIdentity), sizeof(relay.szIdentity));
}

}  // namespace

// The id is copied because the destructor needs it at a time when m_conn may already refer to a
// destroyed connection.
PlainSession::PlainSession(PlainAccessServer& server, PeerConnection& connection)
    : m_server(server),
      m_conn(connection),
      m_id(connection.Id()),
      m_cfg(server.m_config),
      m_obs(server.m_obs),
      m_writer(server.m_config.headVersion, server.m_config.bodyVersion),
      m_packet(std::make_unique<ClientPacket>()) {
  // The writer works through a pointer to m_tx, so a later change to m_tx (new key, resumed key,
  // wrong key) takes effect with the next packet built, without another SetCipher.
  m_writer.SetCipher(&m_tx);
}

// The connection may be gone already (the server drops both together, in either order).
PlainSession::~PlainSession() { m_server.m_live.erase(m_id); }

// Runs in addition to the destructor's erase; erasing an id that is no longer in the map does
// nothing, so either may come first.
void PlainSession::OnClosed(PeerConnection& connection) {
  ++m_obs.closedConnections;
  m_server.m_live.erase(connection.Id());
}

void PlainSession::OnStep(PeerConnection& connection) {
  (void)connection;
  // Every complete packet of this step, consumed at once at the end (the input is only read
  // meanwhile: answers go to the output queue).
  const Bytes& input = m_conn.Input();
  size_t offset = 0;
  // Handling a packet can close the connection, so this is tested again before each frame; packets
  // behind the one that closed it are not looked at.
  while (m_conn.IsOpen()) {
    size_t used = 0;
    const int rc = FramePacket(input.data() + offset, input.size() - offset, m_cfg.maxClientPacket,
                               *m_packet, used);
    // An incomplete packet stays in the input, since offset has not moved past it, and is framed
    // again from its first byte in a later step.
    if (rc == kWireNeedMore) break;
    if (rc != kWireOk) {
      Fail(false);
      break;
    }
    offset += used;
    // Recorded before it is handled, so that a command refused for its phase still shows up in the
    // traffic.
    Record(*m_packet, false);
    Handle(*m_packet);
  }
  if (m_conn.IsOpen()) m_conn.Consume(offset);
  // Echoes are held until the whole input has been read; that is what lets kMerged join messages
  // that arrived in separate packets of one step.
  FlushEcho();
}

// Ends the session on input or key setup that cannot be carried on from. The flag only picks the
// counter: decrypt errors are kept apart so that a test can tell a key mismatch from a malformed
// packet.
void PlainSession::Fail(bool decrypt) {
  if (decrypt) {
    ++m_obs.decryptErrors;
  } else {
    ++m_obs.protocolErrors;
  }
  m_phase = Phase::kDone;
  m_conn.Close();
}

void PlainSession::Record(const ClientPacket& packet, bool datagram) {
  if (!m_cfg.recordTraffic) return;
  const MarlBase& base = packet.pkg.stBase;
  PacketRecord r;
  r.connection = m_conn.Id();
  r.command = base.wCommand;
  r.headVersion = base.wHeadVersion;
  r.bodyVersion = base.wBodyVersion;
  r.encrypted = base.bEncrypted;
  r.sequence = base.dwSequence;
  r.headLen = base.dwHeadLen;
  r.bodyLen = base.dwBodyLen;
  // These fields live in the DATA extension, so they are read for that command alone.
  if (base.wCommand == MARL_CMD_DATA) {
    const MarlData& d = packet.pkg.stExtend.stData;
    r.compressFlag = d.bCompressFlag;
    r.allowLost = d.bAllowLost;
    r.routeFlag = d.bRouteFlag;
    r.splitterCount = d.bMsgSplitterCount;
  }
  r.datagram = datagram;
  m_obs.packets.push_back(r);
}

// A handled command returns from its case; a break means the phase was wrong and leads to the
// error count at the end, as an unknown command does. The packet is m_packet itself, which the
// next framing overwrites, so a handler must copy whatever it wants to keep.
void PlainSession::Handle(ClientPacket& packet) {
  const uint16_t command = packet.pkg.stBase.wCommand;
  switch (command) {
    case MARL_CMD_SYN:
      if (m_phase != Phase::kWaitSyn) break;
      OnSyn(packet);
      return;
    case MARL_CMD_AUTH_REQ:
      if (m_phase != Phase::kWaitAuth) break;
      OnAuthReq(packet);
      return;
    case MARL_CMD_DATA:
      if (m_phase != Phase::kRunning) break;
      OnData(packet, false);
      return;
    case MARL_CMD_TRANS_DATA:
      if (m_phase != Phase::kRunning) break;
      OnTrans(packet);
      return;
    case MARL_CMD_HEARTBEAT:
      if (m_phase != Phase::kRunning) break;
      OnHeartbeat(packet);
      return;
    case MARL_CMD_CSTOP:
      if (m_phase != Phase::kRunning) break;
      OnStopRequest(packet);
      return;
    default:
      break;
  }
  // A command out of place is counted; the connection stays, so that a test sees what follows.
  ++m_obs.protocolErrors;
}

// ---- Stages and faults ----------------------------------------------------------------------

const Fault* PlainSession::BeginStage(Stage stage, int index) {
  const Fault* found = nullptr;
  for (const Fault& f : m_cfg.faults) {
    if (f.stage == stage && f.index == index) {
      found = &f;
      break;
    }
  }
  if (found == nullptr) return nullptr;
  // Stays set for the rest of the session: input is still read and counted, but SendPackets and
  // Emit put out nothing more.
  if (found->kind == FaultKind::kStall) m_silent = true;
  if (found->kind == FaultKind::kWrongKey && m_tx.HasKey()) {
    // Works on a copy because Set refills the cipher's own key from the pointer it gets. Only m_tx
    // changes, so the client's packets can still be decrypted with m_rx while it fails to read
    // ours.
    Bytes wrong = m_tx.Key();
    for (uint8_t& b : wrong) b ^= 0x5A;
    m_tx.Set(m_tx.Method(), wrong.data(), wrong.size());
  }
  return found;
}

void PlainSession::SendOne(uint16_t command, const Bytes& packet) {
  SendPackets({packet}, {command});
}

void PlainSession::SendPackets(const std::vector<Bytes>& packets,
                               const std::vector<uint16_t>& commands) {
  // A stalled session returns before the counters, so nothing is recorded as sent or as a failed
  // build.
  if (m_silent) return;
  Bytes joined;
  for (size_t i = 0; i < packets.size(); ++i) {
    // The writer reports a failed build as an empty packet. It is counted and left out, and the
    // remaining packets still go.
    if (packets[i].empty()) {
      ++m_obs.buildFailures;
      continue;
    }
    joined.insert(joined.end(), packets[i].begin(), packets[i].end());
    if (m_cfg.recordTraffic) {
      m_obs.sent.push_back({m_conn.Id(), i < commands.size() ? commands[i] : uint16_t{0},
                            packets[i].size(), packets[i].size()});
    }
  }
  // One Send for all packets puts them into the output queue together, which keeps a notice
  // directly behind the data packet it follows.
  if (!joined.empty()) m_conn.Send(joined);
}

// Sends the stage's packet as the fault says; false when the exchange ends here.
bool PlainSession::Emit(Stage stage, const Fault* fault, uint16_t command, const Bytes& packet) {
  // A stall leaves m_phase as it is; the false result alone keeps the caller from moving on.
  if (m_silent) return false;
  if (packet.empty()) {
    ++m_obs.buildFailures;
    return false;
  }
  // For the kinds that do not end the exchange the change is already in the packet or in m_tx, so
  // it goes out like any other.
  if (fault == nullptr || !EndsExchange(fault->kind)) {
    SendOne(command, packet);
    return true;
  }
  switch (fault->kind) {
    case FaultKind::kClose:
      m_conn.CloseAfterFlush();
      break;
    case FaultKind::kCut:
    case FaultKind::kShortHead: {
      const uint32_t headLen = HeadLength(packet);
      // kCut keeps as many bytes as the script says, kShortHead all but the last byte of the head:
      // with a head of 60 bytes, 59 are sent.
      const size_t keep = fault->kind == FaultKind::kCut ? static_cast<size_t>(fault->value)
                                                         : (headLen > 0 ? headLen - 1 : 0);
      m_conn.SendCut(packet, keep);
      if (m_cfg.recordTraffic) {
        // The two sizes are the full packet and the part really sent; the minimum covers a cut
        // point that lies behind the end of the packet.
        m_obs.sent.push_back({m_conn.Id(), command, packet.size(), std::min(keep, packet.size())});
      }
      break;
    }
    case FaultKind::kBadMagic:
      SendOne(command, WithMagic(packet, kBadMagic));
      break;
    case FaultKind::kHugeLength:
      SendOne(command, WithBodyLength(packet, static_cast<uint32_t>(fault->value)));
      break;
    case FaultKind::kWrappedLength: {
      // The subtraction wraps on purpose: the two lengths add up to fault->value in 32-bit
      // arithmetic. With a value of 10 and a head of 60 the body length becomes 4294967246, and 60
      // + 4294967246 wraps to 10.
      const uint32_t bodyLen = static_cast<uint32_t>(fault->value) - HeadLength(packet);
      SendOne(command, WithBodyLength(packet, bodyLen));
      break;
    }
    case FaultKind::kStopNotice: {
      StopSpec spec = m_cfg.stop;
      // A value of 0 sends the configured notice unchanged; any other replaces the reason and the
      // extended code but keeps the address fields.
      if (fault->value != 0) {
        spec.reason = static_cast<uint32_t>(fault->value);
        spec.exCode = fault->exCode;
      }
      // The answer to a SYN goes out before the client holds a key.
      if (stage == Stage::kAck) m_writer.SetCipher(nullptr);
      // The notice takes the place of the packet passed in, whose build has already used up a
      // sequence number, so the notice carries the next one.
      SendOne(MARL_CMD_SSTOP, m_writer.StopNotice(spec));
      m_writer.SetCipher(&m_tx);
      break;
    }
    default:
      break;
  }
  // Only the phase ends here for the kinds that leave the connection open; what the client still
  // sends is then counted as out of place by Handle.
  m_phase = Phase::kDone;
  return false;
}

// ---- Login ----------------------------------------------------------------------------------

void PlainSession::OnSyn(ClientPacket& packet) {
  ++m_obs.syns;
  // Copied because AnswerAck and OnAuthReq read it later, after m_packet has been refilled with
  // another packet. The shared copy below belongs to the observations and can outlive the session.
  m_syn = std::make_unique<MarlSyn>(packet.pkg.stExtend.stSyn);
  m_obs.lastSyn = std::make_shared<const MarlSyn>(*m_syn);
  const uint8_t enc = m_syn->bEncMethod;
  // An encryption method other than the two known ones is treated as 0.
  m_encMethod = (enc == kEncryptTrailer || enc == kEncryptFramed) ? enc : uint8_t{0};

  if (m_syn->bHasRelayInfo == 1) {
    ++m_obs.resumes;
    const auto it = m_server.m_sessions.find(IdentityKey(m_syn->stRelayReqInfo.stRelayInfo));
    // An unknown identity, or a script that does not answer with kBingo, falls through to a normal
    // ACK and a full login.
    if (it != m_server.m_sessions.end() && m_cfg.resumeAnswer == ResumeAnswer::kBingo) {
      // The session goes on: same key, same compression, same relay info.
      m_rx = it->second.cipher;
      m_tx = it->second.cipher;
      m_compressMethod = it->second.compressMethod;
      m_compressLimit = it->second.compressLimit;
      m_relay = it->second.relay;
      const Fault* fault = BeginStage(Stage::kResume, 0);
      const Bytes bingo =
          m_writer.Bingo(m_relay, m_compressMethod, m_compressLimit, m_cfg.transMask);
      if (Emit(Stage::kResume, fault, MARL_CMD_BINGO, bingo)) {
        ++m_obs.resumedByBingo;
        m_phase = Phase::kRunning;
      }
      return;
    }
  }
  AnswerAck();
}

// Settles key and compression for a new session. The ciphers are set before the ACK is built,
// since an ACK with a body is already encrypted with the key that its own head delivers.
void PlainSession::AnswerAck() {
  m_keyMethod = m_cfg.ackKeyMethod >= 0 ? static_cast<uint8_t>(m_cfg.ackKeyMethod)
                                        : KeyMethodInKind(m_syn->bKeyMethod);
  AckSpec spec;
  spec.keyMethod = m_keyMethod;
  Bytes key;
  if (m_keyMethod == 2) {
    if (!m_cfg.fixedKey.empty()) {
      key = m_cfg.fixedKey;
    } else {
      // Capped at 128 bytes. A configured length of 0 gives an empty key and skips the random
      // call.
      key.resize(std::min<size_t>(m_cfg.keyLength, 128));
      if (!key.empty() && RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        Fail(false);
        return;
      }
    }
    spec.key = key;
  } else if (m_keyMethod == 3) {
    const MarlRawDHReq& req = m_syn->stKeyInfo.stReqByRawDH;
    PlainDhResponder dh;
    // The client's public value is present only when its SYN used method 3 too, so a script that
    // forces method 3 on another SYN fails here instead of reading unrelated fields.
    if (m_syn->bKeyMethod != 3 || !dh.SetPrime(m_cfg.dhPrimeHex) ||
        !dh.Respond(req.szDH_A, req.wA_size, spec.dhPublic, key)) {
      Fail(false);
      return;
    }
  }
  // For key methods other than 2 and 3 the key is still empty and the cipher ends up without one.
  m_rx.Set(m_encMethod, key.data(), key.size());
  m_tx = m_rx;
  m_obs.lastSessionKey = key;
  m_compressMethod = m_cfg.compressMethod;
  m_compressLimit = m_cfg.compressLimit;
  spec.compressMethod = m_compressMethod;
  spec.compressLimit = m_compressLimit;
  spec.withBody = m_cfg.ackBody;
  const Fault* fault = BeginStage(Stage::kAck, 0);
  // Should the ACK not fit the key, Ack returns an empty packet, Emit counts a failed build and
  // the phase stays at kWaitSyn.
  if (Emit(Stage::kAck, fault, MARL_CMD_ACK, m_writer.Ack(spec))) m_phase = Phase::kWaitAuth;
}

bool PlainSession::DecryptPayload(const ClientPacket& packet, Bytes& plain) {
  // The client leaves bEncrypted 0: the method comes from its SYN.
  return m_rx.Decrypt(packet.payload.data(), packet.payload.size(), plain) == kWireOk;
}

void PlainSession::OnAuthReq(ClientPacket& packet) {
  Bytes plain;
  if (!DecryptPayload(packet, plain)) {
    Fail(true);
    return;
  }
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  // An empty payload decrypts successfully to nothing, so it has to be refused separately.
  if (plain.empty() ||
      body->unpackFromBuffer(MARL_CMD_AUTH_REQ, plain.data(), plain.size(), nullptr,
                             packet.pkg.stBase.wBodyVersion) != BREL_SUCCESS) {
    Fail(false);
    return;
  }
  ++m_obs.authReqs;
  const MarlAuthReq& req = body->stAuthReq;
  m_obs.lastAuthReq = std::make_shared<const MarlAuthReq>(req);
  // Reset first, so that a request without readable extra data does not leave the previous login's
  // data in place.
  m_obs.lastAuthExt.reset();
  const MarlAuthReqData& data = req.stAuthContent.stAuthReqData;
  if (data.wAuthLen > 0) {
    auto ext = std::make_shared<MarlAuthExtInfo>();
    ext->init();
    BrelReadBuf read(data.szAuthInfo, data.wAuthLen);
    if (ext->unpack(read, 0) == BREL_SUCCESS) m_obs.lastAuthExt = ext;
  }

  auto rsp = std::make_unique<MarlAuthRsp>();
  std::memset(rsp.get(), 0, sizeof(MarlAuthRsp));
  // The account comes from the SYN, with the configured uid put in.
  rsp->stAccount.wType = m_syn->stAccount.wType;
  rsp->stAccount.bFormat = m_syn->stAccount.bFormat;
  rsp->stAccount.stValue = m_syn->stAccount.stValue;
  rsp->stAccount.ullUid = m_cfg.uid;
  rsp->wAuthType = req.stAuthContent.wAuthType;
  // A token longer than its field is cut to fit, and the length sent is the cut one.
  const size_t atk = std::min(m_cfg.accessToken.size(), sizeof(rsp->szAtk));
  rsp->wAtkLen = static_cast<uint16_t>(atk);
  if (atk > 0) std::memcpy(rsp->szAtk, m_cfg.accessToken.data(), atk);
  const size_t rtk = std::min(m_cfg.refreshToken.size(), sizeof(rsp->szRtk));
  rsp->wRtkLen = static_cast<uint16_t>(rtk);
  if (rtk > 0) std::memcpy(rsp->szRtk, m_cfg.refreshToken.data(), rtk);

  const Fault* fault = BeginStage(Stage::kAuthRsp, 0);
  if (!Emit(Stage::kAuthRsp, fault, MARL_CMD_AUTH_RSP, m_writer.AuthRsp(*rsp))) return;
  m_phase = Phase::kQueued;
  for (size_t i = 0; i < m_cfg.waits.size(); ++i) {
    const QueueStep& w = m_cfg.waits[i];
    // The index lets a script hit one particular WAIT: index 1 is the second queue step.
    const Fault* waitFault = BeginStage(Stage::kWait, static_cast<int>(i));
    if (!Emit(Stage::kWait, waitFault, MARL_CMD_WAIT,
              m_writer.Wait(w.position, w.total, w.roughTime))) {
      return;
    }
  }
  // With holdBingo the session rests in kQueued until ReleaseQueue is called.
  if (!m_cfg.holdBingo) SendBingo();
}

void PlainSession::SendBingo() {
  const uint64_t number = ++m_server.m_sessionCounter;
  std::memset(&m_relay, 0, sizeof(m_relay));
  m_relay.dwPosition = static_cast<uint32_t>(number);
  static const char kTag[] = "plainpeer";
  std::memcpy(m_relay.szIdentity, kTag, sizeof(kTag) - 1);
  for (int i = 0; i < 6; ++i) {
    // Stores the low 48 bits of the number, highest byte first, in bytes 10 to 15. Number 258
    // gives 1 in byte 14 and 2 in byte 15.
    m_relay.szIdentity[10 + i] = static_cast<uint8_t>(number >> (8 * (5 - i)));
  }
  m_relay.ullServerID = m_cfg.serverId;
  const Fault* fault = BeginStage(Stage::kBingo, 0);
  const Bytes bingo = m_writer.Bingo(m_relay, m_compressMethod, m_compressLimit, m_cfg.transMask);
  if (!Emit(Stage::kBingo, fault, MARL_CMD_BINGO, bingo)) return;
  PlainAccessServer::SessionRecord record;
  // m_rx is stored, not m_tx, because m_tx may hold the wrong key of a fault. The session becomes
  // resumable only here, after its BINGO was sent.
  record.cipher = m_rx;
  record.compressMethod = m_compressMethod;
  record.compressLimit = m_compressLimit;
  record.relay = m_relay;
  m_server.m_sessions[IdentityKey(m_relay)] = record;
  ++m_obs.sessionsStarted;
  m_phase = Phase::kRunning;
}

// True means the login was waiting and the BINGO step ran, even if a fault at that stage kept the
// packet itself from going out.
bool PlainSession::ReleaseQueue() {
  if (m_phase != Phase::kQueued) return false;
  SendBingo();
  return true;
}

// ---- Session --------------------------------------------------------------------------------

bool PlainSession::OnData(ClientPacket& packet, bool datagram) {
  Bytes plain;
  if (!DecryptPayload(packet, plain)) {
    if (datagram) {
      ++m_obs.decryptErrors;
    } else {
      Fail(true);
    }
    return false;
  }
  size_t offset = 0;
  if (!datagram || m_cfg.datagramPrefix) {
    if (plain.size() < kPrefixBytes) {
      if (!datagram) Fail(false);
      if (datagram) ++m_obs.protocolErrors;
      return false;
    }
    // A mismatch is counted but the message is still processed.
    if (LoadBE32(plain.data()) != packet.pkg.stBase.dwSequence) ++m_obs.sequenceErrors;
    offset = kPrefixBytes;
  }
  Bytes message(plain.begin() + static_cast<std::ptrdiff_t>(offset), plain.end());
  if (packet.pkg.stExtend.stData.bCompressFlag != 0) {
    Bytes inflated;
    // A compressed message is refused when no method was agreed. On the stream too this only
    // counts an error, as the packet boundaries are still known.
    if (m_compressMethod == kCompressNone ||
        Decompress(m_compressMethod, message.data(), message.size(), m_cfg.maxMessage, inflated) !=
            kWireOk) {
      ++m_obs.protocolErrors;
      return false;
    }
    message = std::move(inflated);
  }
  if (datagram) {
    ++m_obs.datagrams;
    if (m_cfg.echo != EchoMode::kNone) {
      m_udpOut.push_back(m_writer.Data(EchoSpec({message})));
    }
    if (m_cfg.recordTraffic) m_obs.datagramPayloads.push_back(std::move(message));
    return true;
  }
  ++m_obs.dataPackets;
  // Copied here because the recording below moves the message away.
  if (m_cfg.echo != EchoMode::kNone) m_echoBatch.push_back(message);
  if (m_cfg.recordTraffic) m_obs.payloads.push_back(std::move(message));
  return true;
}

void PlainSession::OnTrans(ClientPacket& packet) {
  Bytes plain;
  if (!DecryptPayload(packet, plain)) {
    Fail(true);
    return;
  }
  if (plain.size() < kPrefixBytes) {
    Fail(false);
    return;
  }
  if (LoadBE32(plain.data()) != packet.pkg.stBase.dwSequence) ++m_obs.sequenceErrors;
  ++m_obs.transPackets;
  const MarlTransData& ext = packet.pkg.stExtend.stTransData;
  Bytes data(plain.begin() + kPrefixBytes, plain.end());
  if (m_cfg.echo != EchoMode::kNone) {
    // Echoes of earlier DATA packets go first, so that the answers keep the order of the client's
    // packets.
    FlushEcho();
    SendOne(MARL_CMD_TRANS_DATA, m_writer.TransData(ext.dwTransType, ext.dwSeq, data));
  }
  if (m_cfg.recordTraffic) m_obs.trans.push_back({ext.dwTransType, ext.dwSeq, std::move(data)});
}

void PlainSession::OnHeartbeat(ClientPacket& packet) {
  ++m_obs.heartbeats;
  const MarlHeartBeat beat = packet.pkg.stExtend.stHeartBeat;
  if (m_cfg.recordTraffic) m_obs.heartbeatsSeen.push_back(beat);
  if (m_cfg.heartbeatReplies) {
    FlushEcho();
    SendOne(MARL_CMD_HEARTBEAT, m_writer.Heartbeat(beat));
  }
}

void PlainSession::OnStopRequest(ClientPacket& packet) {
  Bytes plain;
  if (!DecryptPayload(packet, plain)) {
    Fail(true);
    return;
  }
  auto body = std::make_unique<MarlBody>();
  std::memset(body.get(), 0, sizeof(MarlBody));
  // The body is optional: a request with an empty or unreadable one still counts, just without
  // updating lastStopReserved.
  if (!plain.empty() && body->unpackFromBuffer(MARL_CMD_CSTOP, plain.data(), plain.size(), nullptr,
                                               packet.pkg.stBase.wBodyVersion) == BREL_SUCCESS) {
    m_obs.lastStopReserved = body->stCStop.dwReserved;
  }
  ++m_obs.stopRequests;
  if (m_cfg.closeOnStopRequest) {
    // Must come before the phase changes, because EmitEcho drops everything outside kRunning.
    FlushEcho();
    m_phase = Phase::kDone;
    m_conn.CloseAfterFlush();
  }
}

DataSpec PlainSession::EchoSpec(std::vector<Bytes> messages) const {
  DataSpec spec;
  size_t total = 0;
  for (const Bytes& m : messages) total += m.size();
  spec.messages = std::move(messages);
  // The client's rule: compress from the limit on (a signed comparison), keep the plain body
  // when compression does not make it shorter.
  if (m_compressMethod != kCompressNone &&
      static_cast<int64_t>(total) >= static_cast<int64_t>(static_cast<int32_t>(m_compressLimit))) {
    spec.compress = m_compressMethod;
    spec.compressIfSmaller = true;
  }
  return spec;
}

void PlainSession::FlushEcho() {
  if (m_echoBatch.empty()) return;
  std::vector<Bytes> batch;
  // Emptied before anything is sent, so each message is echoed at most once, even if the
  // connection closes on the way.
  batch.swap(m_echoBatch);
  if (m_cfg.echo != EchoMode::kMerged) {
    for (Bytes& m : batch) EmitEcho({std::move(m)});
    return;
  }
  // At least 2 and at most 255 messages per packet, the latter being the most Data accepts: a
  // mergeMax of 0 becomes 2, one of 1000 becomes 255.
  const size_t maxCount = std::max<size_t>(2, std::min<size_t>(m_cfg.mergeMax, 255));
  std::vector<Bytes> group;
  size_t groupBytes = 0;
  for (Bytes& m : batch) {
    // With mergeBytes 100, messages of 60, 30 and 20 bytes go out as 60+30 and then 20, since 110
    // would be too much. A message over 65535 bytes must end its group because a splitter has 16
    // bits; one larger than mergeBytes travels alone.
    const bool full =
        !group.empty() && (group.size() >= maxCount || groupBytes + m.size() > m_cfg.mergeBytes ||
                           group.back().size() > UINT16_MAX);
    if (full) {
      EmitEcho(std::move(group));
      group.clear();
      groupBytes = 0;
    }
    groupBytes += m.size();
    group.push_back(std::move(m));
  }
  if (!group.empty()) EmitEcho(std::move(group));
}

void PlainSession::EmitEcho(std::vector<Bytes> messages) {
  if (!m_conn.IsOpen() || m_phase != Phase::kRunning) return;
  DataSpec spec = EchoSpec(std::move(messages));
  // Counts echo packets, not messages: a merged group uses one index, and an echo dropped above
  // uses none.
  const Fault* fault = BeginStage(Stage::kEcho, m_echoIndex++);
  if (fault != nullptr && fault->kind == FaultKind::kBadSplitters) {
    size_t total = 0;
    for (const Bytes& m : spec.messages) total += m.size();
    // Splitters of 65535 until they pass the body (at least one).
    spec.splitters.clear();
    size_t sum = 0;
    while (sum <= total && spec.splitters.size() < 254) {
      // The last splitter ends one byte behind the body. A body of 100 bytes gets 101; one of
      // 70000 gets 65535 and 4466, together 70001.
      const size_t s = std::min<size_t>(UINT16_MAX, total - sum + 1);
      spec.splitters.push_back(static_cast<uint16_t>(s));
      sum += s;
    }
  } else if (fault != nullptr && fault->kind == FaultKind::kCompressedPlain) {
    // LZ4 is used whatever method was agreed, and the result is kept even if it is longer than the
    // message.
    spec.compress = kCompressLz4;
    spec.compressIfSmaller = false;
  }
  const Bytes packet = m_writer.Data(spec);
  if (fault != nullptr && fault->kind == FaultKind::kNoticeAfter && !m_silent) {
    Bytes notice;
    uint16_t command = 0;
    switch (fault->value) {
      case kNoticeRoute:
        notice = m_writer.RouteChange(m_cfg.noticeRoute);
        command = MARL_CMD_ROUTE_CHANGE;
        break;
      case kNoticeToken:
        notice = m_writer.TokenRefresh(1, m_cfg.noticeToken, 3600);
        command = MARL_CMD_AUTH_REFRESH_NOTIFY;
        break;
      case kNoticeHeartbeat: {
        MarlHeartBeat beat{};
        beat.dwSeq = 1;
        notice = m_writer.Heartbeat(beat);
        command = MARL_CMD_HEARTBEAT;
        break;
      }
      default:
        notice = m_writer.StopNotice(m_cfg.stop);
        command = MARL_CMD_SSTOP;
        break;
    }
    // Built after the data packet, the notice carries the following sequence number. The phase
    // stays kRunning even after a stop notice.
    SendPackets({packet, notice}, {MARL_CMD_DATA, command});
    return;
  }
  Emit(Stage::kEcho, fault, MARL_CMD_DATA, packet);
}

// ---- Datagrams ------------------------------------------------------------------------------

bool PlainSession::TakeDatagram(const Bytes& datagram) {
  size_t used = 0;
  // A datagram must hold exactly one whole DATA packet, so trailing bytes are refused as well. The
  // framing test comes first because m_packet is valid only after it succeeded.
  if (FramePacket(datagram.data(), datagram.size(), kMaxDatagram, *m_packet, used) != kWireOk ||
      used != datagram.size() || m_packet->pkg.stBase.wCommand != MARL_CMD_DATA ||
      m_phase != Phase::kRunning) {
    ++m_obs.protocolErrors;
    return false;
  }
  Record(*m_packet, true);
  return OnData(*m_packet, true);
}

// False for an empty queue, and also for an echo that could not be built, which is removed from
// the queue all the same.
bool PlainSession::PopDatagram(Bytes& out) {
  if (m_udpOut.empty()) return false;
  out = std::move(m_udpOut.front());
  m_udpOut.pop_front();
  return !out.empty();
}

}  // namespace plain
}  // namespace vorna_peer
