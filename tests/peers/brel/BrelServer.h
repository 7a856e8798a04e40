#pragma once

// BrelServer: a loopback server that speaks the server side of the direct Brel transport, for
// the tests of that transport, the connector and the common connector over it.
//
// What it speaks (per accepted connection; frame, key and cipher in BrelWire.h):
//   <- upload 18      every client message. Recorded with its head and body fields (service
//                     name, account, timestamp, game id, key mode, enc info). With bEncInfo 1
//                     the payload is decrypted under the key derived from the message's own
//                     game id, account and timestamp; a payload that does not decrypt is
//                     recorded raw and counted (decryptFailures), and is not echoed.
//   -> download 19    the echo of each upload's payload (config.echo), and on-demand data. The
//                     head copies bKeyMode and ullGameID of the session's last upload, the body
//                     its service name, account and timestamp; bEncInfo is 1 when the payload
//                     is encrypted: by default when that upload's bEncInfo was 1
//                     (config.replyCipher). Close notices and other commands carry the same
//                     head values (zero before the first upload).
//   -> close notice 20  on demand or scripted: dwReason, dwExcode, dwNorbinID, wNorbinPort.
//   A client message whose command is not 18 or whose magic is not 91 is counted
//   (unexpected) and dropped. A frame longer than config.maxFrame, or one the codec refuses,
//   is a protocol error: counted, and the connection is closed.
// Nothing is sent before the first upload except what the test asks for or scripts (close
// notices, commands, raw bytes); on-demand data needs a session that has seen an upload (it
// supplies the values and the key).
//
// Use, steppable (one thread, deterministic):
//   vorna_peer::BrelServer server;                   // BrelServerConfig{} echoes every upload
//   ASSERT_TRUE(server.Listen());                    // server.Url(): "tcp://127.0.0.1:<port>"
//   server.StepUntil([&] { return server.Counters().echoes >= 1; }, std::chrono::seconds(5),
//                    [&] { transport.Update(&ev); ... });
//   BrelObserved seen = server.Observed();           // uploads, sent frames, counters
// Use, threaded (connector):
//   server.Start(); ... server.WaitFor([&] { return server.Counters().uploads >= 1000; }, 10s);
//   server.Stop();
// Every public call takes the server's lock itself, so it is safe from the test's thread while
// the server's thread runs; WaitFor predicates run under that lock (recursive) as well.
//
// Scripted faults (on demand; each returns the number of connections it went to):
//   StallReads(true/false)     stop reading: the client's bytes pile up in the kernel until its
//                              send buffer is full (config.receiveBufferBytes makes the server's
//                              side small so this comes quickly); false resumes reading.
//   SetWriteChunk(n)           every later write is at most n bytes: frames arrive in pieces.
//   SendDataSplit(p, k)        one download frame of which only the first k bytes go out; the
//                              rest waits until ReleaseHeld().
//   SendCommand(cmd, p)        a message with any command (e.g. 7, no body) and payload p.
//   SendOversize(len, extra)   a download head with dwLoadLen := len (e.g. near 2^32, or
//                              2^32 - wPrtLen + k so a 32-bit sum wraps to k) followed by
//                              `extra` filler bytes, nothing else.
//   SendBurst(total)           download frames whose lengths add up to exactly `total` bytes
//                              (e.g. the client's receive buffer size), sent at once. Payloads
//                              are BurstPayload(i, n). Returns 0 when no split of total fits.
//   SendCloseNotice(r, e, id, port, closeAfter)  command 20 with the four values.
//   SendRaw(bytes)             bytes as they are.
//   CloseAll(reset)            (PeerServer) closes every connection, FIN or RST.
//   config.closeNotices        close notices sent by the server itself after N uploads.
//   config.closeAfterUploads   the connection closes once it has taken N uploads.
//   config.wrongKey            replies are encrypted under a key that is not the session's.
//
// The frame, the key derivation and the payload cipher are in BrelWire.h (ParseFrame,
// BuildFrame, PackedLength, KeyText, DeriveKey, PayloadCipher), for tests that check what their
// side wrote or read.
//
// Observation: Observed() (a copy: `received`, the uploads in order with their fields and
// decrypted payloads; `sent`, every frame queued with its bytes; error notes; counters),
// Counters() (cheap, for predicates), Payloads() (decrypted upload payloads in order),
// LastKey(), ClearObserved().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/brel/BrelWire.h"
#include "peers/common/PeerServer.h"

namespace vorna_peer {

// A close notice the server sends by itself once a connection has taken `afterUploads`
// uploads (0: as soon as the connection is accepted).
struct BrelCloseScript {
  uint32_t afterUploads = 1;
  uint32_t reason = 0;
  uint32_t exCode = 0;
  uint32_t norbinId = 0;
  uint16_t norbinPort = 0;
  // Close the connection once the notice is written; the server takes no further message.
  bool closeAfter = false;
};

// How the payloads the server sends are encrypted.
enum class BrelReplyCipher {
  kLikeUpload,  // AES when the session's last upload had bEncInfo 1, else a copy
  kPlain,       // always a copy (bEncInfo 0 in the head)
  kAes,         // always AES under the session key (bEncInfo 1); needs an account
};

struct BrelServerConfig {
  // Echo each upload's payload back as one download frame.
  bool echo = true;
  BrelReplyCipher replyCipher = BrelReplyCipher::kLikeUpload;
  // Encrypt replies under a key derived from the session's values with the account altered,
  // so the client's decryption fails.
  bool wrongKey = false;

  // Largest wPrtLen + dwLoadLen the server takes; a larger frame is a protocol error. At most
  // PeerConnection::kMaxInput.
  uint64_t maxFrame = 1u << 20;

  // Socket buffer sizes of accepted connections (SO_RCVBUF, SO_SNDBUF); 0 keeps the kernel's.
  int receiveBufferBytes = 0;
  int sendBufferBytes = 0;
  // New connections start with reads stalled / with this write chunk (see StallReads and
  // SetWriteChunk).
  bool stallReads = false;
  size_t writeChunk = 0;

  // Scripted close notices (each at most once per connection) and the scripted close
  // (-1: never): once the connection has taken closeAfterUploads uploads it takes no more and
  // closes, after its queued replies with a FIN, or at once with an RST when closeWithReset.
  std::vector<BrelCloseScript> closeNotices;
  int closeAfterUploads = -1;
  bool closeWithReset = false;

  // Keep uploads and sent frames in BrelObserved (counters are always kept). At most
  // BrelServer::kMaxRecords of each; later ones only count.
  bool record = true;
};

// One upload taken from a client.
struct BrelUploadSeen {
  uint64_t connection = 0;
  brel::Message message;  // head and body fields as received
  uint8_t version = 0;    // byte 1
  uint16_t prtLen = 0;
  uint32_t loadLen = 0;
  bool decrypted = true;  // false: the payload did not decrypt and is the raw bytes
  Bytes payload;          // the plaintext
};

// One frame the server queued.
struct BrelSentSeen {
  uint64_t connection = 0;
  uint8_t command = 0;
  uint16_t prtLen = 0;
  uint32_t loadLen = 0;  // as written in the head (may lie, SendOversize)
  Bytes plain;           // the payload before encryption
  Bytes bytes;           // the whole frame as queued (before any split or chunking)
};

struct BrelCounters {
  uint64_t connections = 0;
  uint64_t closedConnections = 0;
  uint64_t uploads = 0;
  uint64_t uploadBytes = 0;      // plaintext bytes of uploads
  uint64_t decryptFailures = 0;  // uploads whose payload did not decrypt
  uint64_t fieldChanges = 0;     // uploads whose service name, account, timestamp, game id,
                                 // key mode or enc info differ from the connection's first
  uint64_t echoes = 0;           // download frames sent as echoes
  uint64_t downloads = 0;        // download frames sent (echoes included)
  uint64_t closeNotices = 0;     // close notices sent
  uint64_t unexpected = 0;       // client messages with a command other than 18 or a bad magic
  uint64_t protocolErrors = 0;   // frames the server could not take (it closed the connection)
  uint64_t recordsDropped = 0;
};

struct BrelObserved : BrelCounters {
  std::vector<std::string> errors;       // protocol errors and unexpected messages, in order
  std::vector<BrelUploadSeen> received;  // uploads, in order
  std::vector<BrelSentSeen> sent;
};

// What a data handler (SetDataHandler) answers to one upload: the payloads sent back in order,
// then a close notice, then the close.
struct BrelDataAnswer {
  std::vector<Bytes> replies;
  bool closeNotice = false;
  BrelCloseScript notice;  // its closeAfter closes once the notice is out
  bool close = false;
  bool reset = false;  // close at once with an RST instead of a FIN after the flush
};
using BrelDataHandler = std::function<void(const BrelUploadSeen& upload, BrelDataAnswer& answer)>;

class BrelSession;

class BrelServer : public PeerServer {
 public:
  static constexpr size_t kMaxRecords = 100000;

  explicit BrelServer(BrelServerConfig config = {});
  ~BrelServer() override;

  // The configuration (a copy) and its replacement; new values apply from the next frame (the
  // socket options, stallReads and writeChunk from the next connection).
  BrelServerConfig Config();
  void SetConfig(const BrelServerConfig& config);

  BrelObserved Observed();
  BrelCounters Counters();
  std::vector<Bytes> Payloads();
  void ClearObserved();

  // "tcp://127.0.0.1:<port>" once listening.
  std::string Url() const;

  // The key the server derived for the last upload it decrypted (16 characters; empty while
  // none). For tests that compare it with their own derivation.
  std::string LastKey();

  // A handler for every upload that decrypted, in place of the echo (empty: the echo again). It
  // runs under the server's lock; the upload is recorded in BrelObserved as before.
  void SetDataHandler(BrelDataHandler handler);

  // On demand; each returns how many connections it went to (data needs a session that has seen
  // an upload, the others go to every open connection).
  size_t SendData(const Bytes& payload);
  // Data to one connection (BrelUploadSeen::connection).
  size_t SendDataTo(uint64_t connection, const Bytes& payload);
  size_t SendDataSplit(const Bytes& payload, size_t firstPart);
  size_t ReleaseHeld();
  size_t SendCommand(uint8_t command, const Bytes& payload);
  size_t SendOversize(uint32_t loadLen, size_t extra = 0);
  size_t SendBurst(size_t totalBytes);
  size_t SendCloseNotice(uint32_t reason, uint32_t exCode, uint32_t norbinId, uint16_t norbinPort,
                         bool closeAfter = false);
  size_t SendRaw(const Bytes& bytes);
  size_t StallReads(bool stall);
  size_t SetWriteChunk(size_t chunk);

  // The payload of frame `index` of a burst, `length` bytes: byte j is (index * 31 + j) & 0xFF.
  static Bytes BurstPayload(size_t index, size_t length);
  // The plaintext lengths of a burst that fills exactly totalBytes with frames of prtLen head
  // and body bytes each (aes: payloads grow to their trailer length). Frames are kept near
  // kBurstFrameTarget bytes. Empty when no split fits.
  static constexpr size_t kBurstFrameTarget = 1024;
  static std::vector<size_t> PlanBurst(size_t totalBytes, size_t prtLen, bool aes);

 protected:
  std::unique_ptr<PeerSession> NewSession(PeerConnection& connection) override;

 private:
  friend class BrelSession;

  size_t ForSessions(const std::function<bool(BrelSession&)>& fn);

  BrelServerConfig m_config;
  BrelDataHandler m_dataHandler;
  BrelObserved m_seen;
  std::string m_lastKey;
};

}  // namespace vorna_peer
