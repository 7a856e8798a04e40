/*
 * Plays the server end of a framed protocol for tests and keeps a record of what it received and
 * sent. A session per connection parses the input into uploads, decrypts and records them, then
 * answers by echo, through the installed handler or from scripted close notices. Replies take
 * their head values and key from the last upload, so the data senders pass over sessions that have
 * none yet. Sessions write to the server's shared state without locking it themselves; the
 * server's calls that read or change that state from outside take the lock first.
 */
#include "peers/brel/BrelServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace vorna_peer {

// The protocol state of one connection: what it learnt from the uploads (the values every reply
// carries and the key they are encrypted under), the bytes held back by a split frame, and the
// scripts already run.
class BrelSession : public PeerSession {
 public:
  BrelSession(BrelServer& server, PeerConnection& connection);

  void OnStep(PeerConnection& connection) override;
  void OnClosed(PeerConnection& connection) override;

  bool Open() const { return !m_ended && m_connection.IsOpen(); }
  bool HasUpload() const { return m_uploads > 0; }

  bool SendData(const Bytes& payload, bool echo);
  bool SendDataSplit(const Bytes& payload, size_t firstPart);
  bool ReleaseHeld();
  void SendCommand(uint8_t command, const Bytes& payload);
  void SendOversize(uint32_t loadLen, size_t extra);
  bool SendBurst(size_t totalBytes);
  void SendCloseNotice(const BrelCloseScript& notice);
  void SendRaw(const Bytes& bytes) { Emit(bytes); }
  void StallReads(bool stall) { m_connection.Faults().stallReads = stall; }
  void SetWriteChunk(size_t chunk) { m_connection.Faults().writeChunk = chunk; }

 private:
  const BrelServerConfig& Config() const { return m_server.m_config; }
  BrelObserved& Seen() { return m_server.m_seen; }

  void RunScripts();
  void TakeUpload(brel::Frame& frame);
  void ProtocolError(const std::string& what);
  void Note(const std::string& what);

  // The head and body of a server message to this client: the last upload's values.
  brel::Message ReplyMessage(uint8_t command, bool aes) const;
  bool ReplyAes() const;
  // Encrypts a reply payload (under the wrong key when the configuration asks for it).
  bool EncryptReply(bool aes, const Bytes& plain, Bytes& out);
  // Derives the key from the message's own values and loads it into the cipher. The key is also
  // copied out when the pointer is not null, even if the cipher then refuses it.
  bool KeyFor(const brel::Message& m, brel::PayloadCipher& cipher, std::string* key);
  // Queues a frame (behind held bytes, if any) and records it.
  void Queue(const brel::Message& m, const Bytes& plain, const Bytes& frame);
  void Record(const brel::Message& m, const Bytes& plain, const Bytes& frame);
  void Emit(const Bytes& bytes);

  BrelServer& m_server;
  PeerConnection& m_connection;
  bool m_ended = false;
  // Lets scripts set for 0 uploads run once, on the first step, before any input is parsed.
  bool m_started = false;
  bool m_closing = false;  // a closing notice or close is queued: nothing more is taken
  // Uploads taken so far, including those that failed to decrypt; the scripts compare their
  // trigger with this count.
  uint64_t m_uploads = 0;
  // The first upload stays as the baseline for fieldChanges, while m_last supplies the values for
  // replies.
  brel::Message m_first;
  brel::Message m_last;
  brel::PayloadCipher m_cipher;
  std::string m_keyText;  // the key text m_cipher holds the key of; empty while none
  Bytes m_held;           // bytes of a split frame (and everything queued after it)
  // One flag per entry of closeNotices, by index, so a notice is sent at most once on a
  // connection.
  std::vector<bool> m_scriptDone;
};

BrelSession::BrelSession(BrelServer& server, PeerConnection& connection)
    : m_server(server), m_connection(connection) {
  const BrelServerConfig& cfg = Config();
  // A size of 0 leaves the system's own buffer size in place.
  if (cfg.receiveBufferBytes > 0) {
    setsockopt(connection.Fd(), SOL_SOCKET, SO_RCVBUF, &cfg.receiveBufferBytes,
               sizeof cfg.receiveBufferBytes);
  }
  if (cfg.sendBufferBytes > 0) {
    setsockopt(connection.Fd(), SOL_SOCKET, SO_SNDBUF, &cfg.sendBufferBytes,
               sizeof cfg.sendBufferBytes);
  }
  // These are starting values: StallReads and SetWriteChunk change them later on this connection,
  // but a new configuration does not.
  connection.Faults().stallReads = cfg.stallReads;
  connection.Faults().writeChunk = cfg.writeChunk;
  ++Seen().connections;
}

void BrelSession::OnStep(PeerConnection& connection) {
  if (m_ended) return;
  if (!m_started) {
    m_started = true;
    RunScripts();
  }
  // The smaller limit wins, so raising maxFrame above kMaxInput has no effect.
  const uint64_t bound = std::min<uint64_t>(Config().maxFrame, PeerConnection::kMaxInput);
  // Both conditions are checked again after each frame, because handling an upload can close the
  // connection or queue a close. Frames still in the input are then left alone.
  while (connection.IsOpen() && !m_closing) {
    const Bytes& in = connection.Input();
    brel::Frame frame;
    size_t used = 0;
    int codec = 0;
    const brel::FrameResult r = brel::ParseFrame(in.data(), in.size(), bound, frame, used, &codec);
    // Nothing has been consumed, so the next step parses the same frame again from its first byte.
    if (r == brel::kFrameNeedMore) break;
    if (r == brel::kFrameTooLarge) {
      // The sum is made in 64 bits because two large lengths overflow 32: ffff plus ffffffff is
      // 4295032830.
      const uint64_t total =
          static_cast<uint64_t>(brel::LoadBE16(in.data() + 6)) + brel::LoadBE32(in.data() + 8);
      ProtocolError("frame of " + std::to_string(total) + " bytes above the bound");
      return;
    }
    if (r == brel::kFrameBadMessage) {
      ProtocolError("message refused by the codec: " + std::to_string(codec));
      return;
    }
    // Consumed before the checks below, so a message that is not an upload is dropped and the loop
    // goes on with the frame after it.
    connection.Consume(used);
    if (frame.message.magic != brel::kMagic || frame.message.command != brel::kCmdUpload) {
      // An unexpected message is counted and noted but, unlike a protocol error, leaves the
      // connection open.
      ++Seen().unexpected;
      Note("unexpected message: magic " + std::to_string(frame.message.magic) + ", command " +
           std::to_string(frame.message.command));
      continue;
    }
    TakeUpload(frame);
  }
}

// The flag keeps a repeated call from counting the same connection twice.
void BrelSession::OnClosed(PeerConnection&) {
  if (m_ended) return;
  m_ended = true;
  ++Seen().closedConnections;
}

// Callers return right after this without consuming the input that caused the error.
void BrelSession::ProtocolError(const std::string& what) {
  ++Seen().protocolErrors;
  Note(what);
  m_connection.Close();
}

// Notes stop at kMaxRecords, while the counters beside them go on rising.
void BrelSession::Note(const std::string& what) {
  if (Seen().errors.size() < BrelServer::kMaxRecords) {
    Seen().errors.push_back("connection " + std::to_string(m_connection.Id()) + ": " + what);
  }
}

// Runs on the first step and again after each upload, so every count from 0 upwards is seen once.
void BrelSession::RunScripts() {
  const BrelServerConfig& cfg = Config();
  // SetConfig may have installed a longer list since the last run; flags already set keep their
  // index.
  if (m_scriptDone.size() < cfg.closeNotices.size()) m_scriptDone.resize(cfg.closeNotices.size());
  for (size_t i = 0; i < cfg.closeNotices.size(); ++i) {
    // The count must match exactly: a notice for 2 uploads goes out after the second, and one
    // configured when 3 have already arrived is not sent on this connection.
    if (m_scriptDone[i] || cfg.closeNotices[i].afterUploads != m_uploads) continue;
    m_scriptDone[i] = true;
    SendCloseNotice(cfg.closeNotices[i]);
  }
  // A negative value turns the scripted close off. The sign is tested before the cast, which would
  // turn -1 into a huge count.
  if (cfg.closeAfterUploads >= 0 && static_cast<uint64_t>(cfg.closeAfterUploads) == m_uploads &&
      m_connection.IsOpen()) {
    m_closing = true;
    if (cfg.closeWithReset) {
      m_connection.Close(true);
    } else {
      m_connection.CloseAfterFlush();
    }
  }
}

bool BrelSession::KeyFor(const brel::Message& m, brel::PayloadCipher& cipher, std::string* key) {
  // A client without an account makes no key, so nothing it sends can be decrypted.
  if (m.account.empty()) return false;
  const std::string k = brel::DeriveKey(m.gameId, m.account, m.timestamp);
  if (key != nullptr) *key = k;
  return cipher.SetKey(k);
}

// Takes one upload through a fixed order: compare and store its values, decrypt, record, answer,
// then run the scripts for the new count.
void BrelSession::TakeUpload(brel::Frame& frame) {
  const brel::Message& m = frame.message;
  // The comparison is with the first upload, not the previous one, so a client that changes its
  // account on the second upload and keeps it is counted again on the third.
  if (m_uploads == 0) {
    m_first = m;
  } else if (m.serviceName != m_first.serviceName || m.account != m_first.account ||
             m.timestamp != m_first.timestamp || m.gameId != m_first.gameId ||
             m.keyMode != m_first.keyMode || m.encInfo != m_first.encInfo) {
    ++Seen().fieldChanges;
  }
  // Stored before decryption, so whatever is sent next carries this upload's values even if its
  // payload cannot be read.
  m_last = m;
  ++m_uploads;

  BrelUploadSeen seen;
  seen.connection = m_connection.Id();
  seen.message = m;
  seen.version = frame.version;
  seen.prtLen = frame.prtLen;
  seen.loadLen = frame.loadLen;

  const bool aes = m.encInfo == 1;
  bool ok = true;
  if (aes) {
    // The key follows the message's own values: a client that changed them shows up as a
    // decryption failure (and in fieldChanges), not as a silently re-keyed session.
    const std::string text = brel::KeyText(m.gameId, m.account, m.timestamp);
    // The key is derived again only when its text differs or the cipher has none. Clearing
    // m_keyText first keeps a failed derivation from leaving text without a matching key.
    if (text != m_keyText || !m_cipher.HasKey()) {
      std::string key;
      m_keyText.clear();
      if (KeyFor(m, m_cipher, &key)) {
        m_keyText = text;
        m_server.m_lastKey = key;
      } else {
        m_cipher.ClearKey();
      }
    }
    ok = m_cipher.HasKey() && m_cipher.Decrypt(true, frame.payload, seen.payload);
  } else {
    seen.payload = frame.payload;
  }
  // A failed upload is still counted and recorded, with its raw payload, but adds nothing to
  // uploadBytes and reaches neither the handler nor the echo.
  if (!ok) {
    seen.decrypted = false;
    seen.payload = frame.payload;
    ++Seen().decryptFailures;
    Note("upload payload of " + std::to_string(frame.payload.size()) + " bytes does not decrypt");
  }
  ++Seen().uploads;
  if (ok) Seen().uploadBytes += seen.payload.size();

  // A copy: the handler may replace itself while it runs.
  const BrelDataHandler handler = ok ? m_server.m_dataHandler : BrelDataHandler{};
  BrelDataAnswer answer;
  if (handler) handler(seen, answer);
  // An installed handler takes the place of the echo, even when it returns no replies.
  const bool echo = ok && !handler && Config().echo;
  // The record below moves the upload away, so the echo needs its own copy of the payload.
  Bytes echoed;
  if (echo) echoed = seen.payload;
  if (Config().record && Seen().received.size() < BrelServer::kMaxRecords) {
    Seen().received.push_back(std::move(seen));
  } else if (Config().record) {
    ++Seen().recordsDropped;
  }
  if (echo) SendData(echoed, true);
  if (handler) {
    // Replies go out in the handler's order, followed by the notice and then the close.
    for (const Bytes& reply : answer.replies) SendData(reply, false);
    if (answer.closeNotice) SendCloseNotice(answer.notice);
    // A notice with closeAfter has already queued the close; in that case this block, including
    // its reset, is skipped.
    if (answer.close && !m_closing) {
      m_closing = true;
      if (answer.reset) {
        m_connection.Close(true);
      } else {
        // The rest of a split frame must be sent before the flush, or it would still sit in m_held
        // when the connection ends.
        ReleaseHeld();
        m_connection.CloseAfterFlush();
      }
    }
  }
  // Running last puts a notice scripted for this count behind the replies to this upload.
  RunScripts();
}

bool BrelSession::ReplyAes() const {
  switch (Config().replyCipher) {
    case BrelReplyCipher::kPlain:
      return false;
    case BrelReplyCipher::kAes:
      return true;
    // Follows the last upload, so one plain upload turns later replies plain as well.
    case BrelReplyCipher::kLikeUpload:
    default:
      return m_last.encInfo == 1;
  }
}

// The aes flag must be the one given to EncryptReply, since encInfo tells the client how to read
// the payload.
brel::Message BrelSession::ReplyMessage(uint8_t command, bool aes) const {
  brel::Message m;
  m.magic = brel::kMagic;
  m.command = command;
  m.keyMode = m_last.keyMode;
  m.encInfo = aes ? 1 : 0;
  m.gameId = m_last.gameId;
  m.serviceName = m_last.serviceName;
  m.account = m_last.account;
  m.timestamp = m_last.timestamp;
  return m;
}

bool BrelSession::EncryptReply(bool aes, const Bytes& plain, Bytes& out) {
  // An empty payload takes the plain path even when AES is on, so it needs no key.
  if (!aes || plain.empty()) return m_cipher.Encrypt(false, plain, out);
  if (Config().wrongKey) {
    // The altered account gives a different key, held in a local cipher. m_cipher keeps the right
    // one for the uploads still to come.
    brel::Message other = m_last;
    other.account += "#";
    brel::PayloadCipher wrong;
    return KeyFor(other, wrong, nullptr) && wrong.Encrypt(true, plain, out);
  }
  // The key can be absent or outdated here: a plain upload derives none, yet the configuration may
  // ask for AES replies.
  if (!m_cipher.HasKey() ||
      m_keyText != brel::KeyText(m_last.gameId, m_last.account, m_last.timestamp)) {
    // Cleared first, so that after a failure the old text cannot pass for a valid key.
    m_keyText.clear();
    if (!KeyFor(m_last, m_cipher, nullptr)) {
      m_cipher.ClearKey();
      return false;
    }
    m_keyText = brel::KeyText(m_last.gameId, m_last.account, m_last.timestamp);
  }
  return m_cipher.Encrypt(true, plain, out);
}

// The counters rise even when recording is off; the copy of the frame is kept only when it is on
// and there is room.
void BrelSession::Record(const brel::Message& m, const Bytes& plain, const Bytes& frame) {
  if (m.command == brel::kCmdDownload) ++Seen().downloads;
  if (m.command == brel::kCmdCloseNotify) ++Seen().closeNotices;
  if (!Config().record) return;
  if (Seen().sent.size() >= BrelServer::kMaxRecords) {
    ++Seen().recordsDropped;
    return;
  }
  BrelSentSeen s;
  s.connection = m_connection.Id();
  s.command = m.command;
  // The lengths are read back from the built bytes, so a frame from SendOversize shows the length
  // it claims. A frame too short to hold them gives 0.
  s.prtLen = frame.size() >= brel::kLengthFieldsEnd ? brel::LoadBE16(frame.data() + 6) : 0;
  s.loadLen = frame.size() >= brel::kLengthFieldsEnd ? brel::LoadBE32(frame.data() + 8) : 0;
  s.plain = plain;
  s.bytes = frame;
  Seen().sent.push_back(std::move(s));
}

// While part of a split frame is held, new bytes join the end of it. Sent directly, they would
// land in the middle of that frame on the wire.
void BrelSession::Emit(const Bytes& bytes) {
  if (!m_held.empty()) {
    m_held.insert(m_held.end(), bytes.begin(), bytes.end());
    return;
  }
  m_connection.Send(bytes);
}

void BrelSession::Queue(const brel::Message& m, const Bytes& plain, const Bytes& frame) {
  Record(m, plain, frame);
  Emit(frame);
}

// The cipher choice is made once and used for both payload and head. On failure nothing is sent
// and no download is counted.
bool BrelSession::SendData(const Bytes& payload, bool echo) {
  const bool aes = ReplyAes();
  Bytes wire;
  if (!EncryptReply(aes, payload, wire)) {
    Note("reply of " + std::to_string(payload.size()) + " bytes could not be encrypted");
    return false;
  }
  const brel::Message m = ReplyMessage(brel::kCmdDownload, aes);
  const Bytes frame = brel::BuildFrame(m, wire);
  if (frame.empty()) return false;
  Queue(m, payload, frame);
  if (echo) ++Seen().echoes;
  return true;
}

bool BrelSession::SendDataSplit(const Bytes& payload, size_t firstPart) {
  const bool aes = ReplyAes();
  Bytes wire;
  if (!EncryptReply(aes, payload, wire)) return false;
  const brel::Message m = ReplyMessage(brel::kCmdDownload, aes);
  const Bytes frame = brel::BuildFrame(m, wire);
  if (frame.empty()) return false;
  // The whole frame is recorded now, although its tail may leave much later.
  Record(m, payload, frame);
  // With bytes already held, this frame is not cut but queued whole behind them.
  if (!m_held.empty()) {
    Emit(frame);
    return true;
  }
  // A 50-byte frame with firstPart 10 sends 10 bytes and holds 40. With firstPart 50 or more all
  // of it goes out and nothing is held.
  const size_t first = std::min(firstPart, frame.size());
  m_connection.Send(frame.data(), first);
  m_held.assign(frame.begin() + static_cast<std::ptrdiff_t>(first), frame.end());
  return true;
}

bool BrelSession::ReleaseHeld() {
  if (m_held.empty()) return false;
  Bytes held;
  // The swap empties m_held, so whatever Emit gets next goes straight to the connection again.
  held.swap(m_held);
  m_connection.Send(held);
  return true;
}

// Sent plain whatever the reply cipher is, with the command byte taken as given.
void BrelSession::SendCommand(uint8_t command, const Bytes& payload) {
  const brel::Message m = ReplyMessage(command, false);
  Queue(m, payload, brel::BuildFrame(m, payload));
}

// The head claims loadLen bytes while only extra filler bytes follow: with 1000 and 10, the client
// is told of 990 bytes that are not there. The filler is not encrypted, whatever encInfo says.
void BrelSession::SendOversize(uint32_t loadLen, size_t extra) {
  const brel::Message m = ReplyMessage(brel::kCmdDownload, ReplyAes());
  const Bytes filler(extra, 0xEE);
  Queue(m, filler, brel::BuildFrame(m, filler, &loadLen));
}

bool BrelSession::SendBurst(size_t totalBytes) {
  const bool aes = ReplyAes();
  const brel::Message m = ReplyMessage(brel::kCmdDownload, aes);
  // The packed size depends on the service name and account, so the plan is made anew for each
  // session.
  const size_t prtLen = brel::PackedLength(brel::kCmdDownload, m.serviceName, m.account);
  const std::vector<size_t> plan = BrelServer::PlanBurst(totalBytes, prtLen, aes);
  if (plan.empty()) return false;
  // Every frame is built first and queued in one piece, so the client meets the whole burst in
  // its socket at once.
  Bytes all;
  all.reserve(totalBytes);
  for (size_t i = 0; i < plan.size(); ++i) {
    const Bytes plain = BrelServer::BurstPayload(i, plan[i]);
    Bytes wire;
    if (!EncryptReply(aes, plain, wire)) return false;
    const Bytes frame = brel::BuildFrame(m, wire);
    if (frame.empty()) return false;
    Record(m, plain, frame);
    all.insert(all.end(), frame.begin(), frame.end());
  }
  // A mismatch between planned and built lengths is only noted; the burst is still sent.
  if (all.size() != totalBytes) {
    Note("burst of " + std::to_string(all.size()) + " bytes instead of " +
         std::to_string(totalBytes));
  }
  Emit(all);
  return true;
}

// The notice is plain and has no payload: its details travel in the message itself.
void BrelSession::SendCloseNotice(const BrelCloseScript& notice) {
  brel::Message m = ReplyMessage(brel::kCmdCloseNotify, false);
  m.reason = notice.reason;
  m.exCode = notice.exCode;
  m.norbinId = notice.norbinId;
  m.norbinPort = notice.norbinPort;
  Queue(m, {}, brel::BuildFrame(m, {}));
  if (notice.closeAfter) {
    // Held bytes go out first: the notice sits behind them.
    ReleaseHeld();
    // Stops OnStep from taking further uploads while the output drains.
    m_closing = true;
    m_connection.CloseAfterFlush();
  }
}

BrelServer::BrelServer(BrelServerConfig config) : m_config(std::move(config)) {}

BrelServer::~BrelServer() {
  // The thread and the sessions use this object's members: end them while they exist.
  Stop();
  CloseAll();
}

std::unique_ptr<PeerSession> BrelServer::NewSession(PeerConnection& connection) {
  return std::make_unique<BrelSession>(*this, connection);
}

BrelServerConfig BrelServer::Config() {
  auto lock = Lock();
  return m_config;
}

// Open sessions read the configuration at each use and so follow the change, except for the socket
// buffers and starting fault settings, which were applied when they were made.
void BrelServer::SetConfig(const BrelServerConfig& config) {
  auto lock = Lock();
  m_config = config;
}

BrelObserved BrelServer::Observed() {
  auto lock = Lock();
  return m_seen;
}

BrelCounters BrelServer::Counters() {
  auto lock = Lock();
  return m_seen;
}

// Payloads come in order of arrival, up to kMaxRecords; an upload that failed to decrypt appears
// with its raw bytes.
std::vector<Bytes> BrelServer::Payloads() {
  auto lock = Lock();
  std::vector<Bytes> out;
  out.reserve(m_seen.received.size());
  for (const BrelUploadSeen& u : m_seen.received) out.push_back(u.payload);
  return out;
}

// The sessions' own upload counts are untouched, so pending scripts still fire where they would
// have.
void BrelServer::ClearObserved() {
  auto lock = Lock();
  m_seen = BrelObserved{};
}

std::string BrelServer::Url() const { return "tcp://127.0.0.1:" + std::to_string(Port()); }

// The key most recently loaded for an encrypted upload on any connection. The deliberately wrong
// reply key is not stored here, and ClearObserved leaves the value in place.
std::string BrelServer::LastKey() {
  auto lock = Lock();
  return m_lastKey;
}

// Expects the caller to hold the lock. Returns how many open sessions fn accepted; the cast relies
// on NewSession making nothing but BrelSession objects.
size_t BrelServer::ForSessions(const std::function<bool(BrelSession&)>& fn) {
  size_t count = 0;
  ForEachSession([&](PeerConnection&, PeerSession& session) {
    auto& s = static_cast<BrelSession&>(session);
    if (s.Open() && fn(s)) ++count;
  });
  return count;
}

void BrelServer::SetDataHandler(BrelDataHandler handler) {
  auto lock = Lock();
  m_dataHandler = std::move(handler);
}

// Returns 1 when the payload was queued, and 0 if the id is unknown or its session is closed, has
// no upload yet or could not build the reply.
size_t BrelServer::SendDataTo(uint64_t connection, const Bytes& payload) {
  auto lock = Lock();
  size_t count = 0;
  ForEachSession([&](PeerConnection& c, PeerSession& session) {
    auto& s = static_cast<BrelSession&>(session);
    if (c.Id() == connection && s.Open() && s.HasUpload() && s.SendData(payload, false)) ++count;
  });
  return count;
}

size_t BrelServer::SendData(const Bytes& payload) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) { return s.HasUpload() && s.SendData(payload, false); });
}

size_t BrelServer::SendDataSplit(const Bytes& payload, size_t firstPart) {
  auto lock = Lock();
  return ForSessions(
      [&](BrelSession& s) { return s.HasUpload() && s.SendDataSplit(payload, firstPart); });
}

size_t BrelServer::ReleaseHeld() {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) { return s.ReleaseHeld(); });
}

// Needs no upload first: a fresh connection gets the command with default head values.
size_t BrelServer::SendCommand(uint8_t command, const Bytes& payload) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) {
    s.SendCommand(command, payload);
    return true;
  });
}

size_t BrelServer::SendOversize(uint32_t loadLen, size_t extra) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) {
    s.SendOversize(loadLen, extra);
    return true;
  });
}

size_t BrelServer::SendBurst(size_t totalBytes) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) { return s.HasUpload() && s.SendBurst(totalBytes); });
}

// Acts at once on every open session, with or without uploads, where the configured notices wait
// for their count.
size_t BrelServer::SendCloseNotice(uint32_t reason, uint32_t exCode, uint32_t norbinId,
                                   uint16_t norbinPort, bool closeAfter) {
  auto lock = Lock();
  BrelCloseScript notice;
  notice.reason = reason;
  notice.exCode = exCode;
  notice.norbinId = norbinId;
  notice.norbinPort = norbinPort;
  notice.closeAfter = closeAfter;
  return ForSessions([&](BrelSession& s) {
    s.SendCloseNotice(notice);
    return true;
  });
}

// The bytes go out unframed and unrecorded, but still wait behind a held split frame.
size_t BrelServer::SendRaw(const Bytes& bytes) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) {
    s.SendRaw(bytes);
    return true;
  });
}

// Reaches the sessions open now; later connections start from the configuration.
size_t BrelServer::StallReads(bool stall) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) {
    s.StallReads(stall);
    return true;
  });
}

size_t BrelServer::SetWriteChunk(size_t chunk) {
  auto lock = Lock();
  return ForSessions([&](BrelSession& s) {
    s.SetWriteChunk(chunk);
    return true;
  });
}

// The bytes follow from index and position, so a test can compute them again to check content and
// order: index 2 starts 62, 63, 64, and index 9 starts at 279 & 255 = 23.
Bytes BrelServer::BurstPayload(size_t index, size_t length) {
  Bytes out(length);
  for (size_t j = 0; j < length; ++j) out[j] = static_cast<uint8_t>((index * 31 + j) & 0xFF);
  return out;
}

// Returns the plaintext length for each frame so that the frames add up to exactly totalBytes, or
// an empty plan when no count tried fits. Under AES, 100 bytes with a prtLen of 26 allow two
// frames: 48 payload bytes make 3 blocks, split 32 and 16, for plaintexts of 26 and 10.
std::vector<size_t> BrelServer::PlanBurst(size_t totalBytes, size_t prtLen, bool aes) {
  // Each frame needs its packed message and at least one payload byte (one block under AES).
  const size_t minFrame = prtLen + (aes ? 16 : 1);
  if (prtLen == 0 || totalBytes < minFrame) return {};
  const size_t maxCount = totalBytes / minFrame;
  const size_t target = std::max<size_t>(1, totalBytes / kBurstFrameTarget);
  // Counts nearest the target first; under AES the payload bytes left must be whole blocks.
  for (size_t step = 0; step <= maxCount; ++step) {
    // Each step looks above the target and then below it: from 10 the order is 10, 11, 9, 12, 8. A
    // count that would fall below 1 becomes 0 and is skipped.
    for (int sign = 0; sign < 2; ++sign) {
      if (sign == 1 && step == 0) continue;
      const size_t n = sign == 0 ? target + step : (target > step ? target - step : 0);
      if (n == 0 || n > maxCount) continue;
      // Cannot underflow: n is at most maxCount, which leaves every frame its minimum payload.
      const size_t payloadBytes = totalBytes - n * prtLen;
      std::vector<size_t> plan(n);
      if (!aes) {
        // The first frames take the remainder one byte each: 10 bytes over 3 frames give 4, 3, 3.
        for (size_t i = 0; i < n; ++i) plan[i] = payloadBytes / n + (i < payloadBytes % n ? 1 : 0);
        return plan;
      }
      if (payloadBytes % 16 != 0) continue;
      const size_t blocks = payloadBytes / 16;
      bool fits = true;
      for (size_t i = 0; i < n; ++i) {
        const size_t cipher = 16 * (blocks / n + (i < blocks % n ? 1 : 0));
        // The longest plaintext whose trailer still ends in this many bytes.
        plan[i] = cipher - 6;
        // The cipher's own length rule has the last word; one frame that disagrees rejects this
        // count and the search moves on.
        if (brel::PayloadCipher::EncryptedLength(true, plan[i]) != static_cast<int>(cipher)) {
          fits = false;
        }
      }
      if (fits) return plan;
    }
  }
  return {};
}

}  // namespace vorna_peer
