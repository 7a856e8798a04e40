#pragma once

// The server side of the user-space TCP, built on the scripted peer: it answers a client's
// SYN|URG with a SYN-ACK (URG echoed when compression is accepted), acknowledges every data
// segment at once with a pure ACK that lists the held out-of-order segments newest first (at
// most 9 SACK words), delivers the client's stream in order, answers keep-alive probes, echoes
// or sinks the stream, writes a generated stream of its own, and retransmits its own
// unacknowledged segments on a simple timer. Faults are scripted per connection (RST, FIN,
// stale SACK, bad header length, wrong acknowledgement number, silence).
//
// On the in-memory network (virtual clock, stepped by StackLoop):
//
//   vorna_peer::lwip::ScriptedPeer peer;
//   vorna_peer::lwip::TcpServer server(peer);            // attaches itself to the peer
//   lwip_test::NetworkPeer carrier(net, peer, {0x0A000002, 8000});
//   loop.AddPeer(carrier);
//   ... client connects to 10.0.0.2:8000 ...
//   TcpConnection* c = server.Only();                    // the newest connection
//   loop.RunUntil([&] { return c && c->Stream().size() == n; }, 20000);
//
// On real UDP (its own thread): wrap the same peer in UdpPeerRunner, Open() and Start(); read
// and script the server only under runner.Lock(). Stop (or destroy) the carrier before the
// server: the server detaches from its peer when destroyed.
//
// Sequence numbers: the client's SYN carries seq s; the server acknowledges s + 1 and the
// client's data starts there. The server's SYN-ACK carries options.iss and its data starts at
// iss + 1. Connect() opens a connection from this side (SYN|URG with iss - 1), so two servers
// can carry a stream between them on a lossy network; a client under test never needs it.
//
// With ScriptedPeer::ExpectPrefix, datagrams arrive behind the connection's prefix and one with
// a wrong prefix is dropped; the server's own datagrams never carry one.
//
// Connection objects live as long as the server (pointers stay valid); a reset, closed or idle
// connection keeps its history and restarts on a new SYN from the same endpoint and ports.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "peers/lwip/LwipPeer.h"
#include "peers/lwip/LwipWire.h"

namespace vorna_peer {
namespace lwip {

// The generated stream: byte `offset` of a source stream (not periodic in 256, so a segment
// delivered in the wrong place shows).
uint8_t StreamByte(uint64_t offset);
Bytes StreamBytes(uint64_t offset, size_t size);

enum class TcpMode {
  kEcho,  // every delivered byte is written back
  kSink   // delivered bytes are kept (Stream()) and not answered with data
};

enum class TcpState {
  kSynReceived,  // SYN-ACK sent, waiting for its acknowledgement
  kSynSent,      // Connect(): SYN sent
  kEstablished,
  kReset,  // RST received or sent: no output; a new SYN restarts it
  kClosed  // Close() or idle time-out: no output; answered with RST; a new SYN restarts it
};
const char* TcpStateText(TcpState state);

struct TcpServerOptions {
  TcpMode mode = TcpMode::kEcho;
  // Sequence number of the SYN-ACK; the server's data starts at iss + 1. Connect() sends its
  // SYN with iss - 1, as the client does.
  uint32_t iss = 1000;
  // URG on the SYN-ACK when the SYN offered it (URG on the SYN).
  bool acceptCompression = true;
  // Bytes of the generated stream (StreamByte) written once the connection is established.
  uint64_t sourceBytes = 0;
  // Own segments unacknowledged this long are sent again (no limit, no backoff). A SYN-ACK is
  // not: it answers each SYN, first or repeated.
  uint64_t rtoMs = 300;
  // Own segments in flight (sent, unacknowledged) at most.
  size_t windowSegments = 32;
  // Out-of-order segments held per connection at most, and only within rcv_nxt + holdWindow.
  size_t maxHeldSegments = 256;
  uint32_t holdWindow = 0xFFFF;
  // A pure ACK whose sequence number lies before rcv_nxt (a keep-alive probe) is answered.
  bool answerKeepAlive = true;
  // Connection datagrams are sent back in the form they came (echo mode only).
  bool echoDatagrams = true;
  // Own keep-alive probe (sequence snd_nxt - 1) after this long without output; 0: none.
  uint64_t keepAliveIntervalMs = 0;
  // A connection that sent nothing this long is closed silently; 0: never.
  uint64_t idleTimeoutMs = 60000;
  // The first n SYN-ACKs acknowledge the SYN's sequence number + 1 + wrongAckDelta.
  int wrongSynAcks = 0;
  int32_t wrongAckDelta = 1;
  // Keep the delivered bytes and the connection datagrams (off: only counted, for long
  // benchmark runs).
  bool keepStream = true;
};

// What one connection saw and did. "In" counts what arrived, "out" what the server sent.
struct TcpCounters {
  uint64_t segmentsIn = 0;  // decoded TCP segments (not connection datagrams)
  uint64_t synsIn = 0;      // SYNs, first and repeated
  uint64_t dupSynsIn = 0;   // a SYN again with the same sequence number
  uint64_t rstsIn = 0;
  uint64_t dataSegmentsIn = 0;    // segments with payload or FIN
  uint64_t dupSegmentsIn = 0;     // before rcv_nxt, or already held
  uint64_t heldSegments = 0;      // out-of-order segments taken into the hold
  uint64_t droppedSegments = 0;   // out-of-order segments beyond the hold window or limit
  uint64_t keepAlivesIn = 0;      // probes: pure ACKs with sequence rcv_nxt - 1
  uint64_t sackWordsIn = 0;       // SACK words naming an own queued segment
  uint64_t staleSackWordsIn = 0;  // SACK words naming no queued segment
  uint64_t badAcksIn = 0;         // acknowledgement numbers beyond anything sent
  uint64_t datagramsIn = 0;       // connection datagrams
  uint64_t segmentsOut = 0;       // transmissions of own SYN, SYN-ACK, data and FIN segments
  uint64_t retransmissions = 0;   // of those, repeated ones
  uint64_t synAcksOut = 0;
  uint64_t wrongSynAcksOut = 0;
  uint64_t acksOut = 0;  // pure ACKs
  uint64_t keepAlivesOut = 0;
  uint64_t rstsOut = 0;
  uint64_t datagramsOut = 0;
  uint64_t faultsOut = 0;  // scripted malformed datagrams
};

// One connection datagram as it arrived.
struct ConnectionDatagram {
  bool compressed = false;  // URG set: the sequence slot packs the DATA head fields
  uint32_t slot = 0;
  Bytes payload;
  uint64_t atMs = 0;
};

class TcpServer;

class TcpConnection {
 public:
  // --- observations ---
  TcpState State() const { return m_state; }
  bool Established() const { return m_state == TcpState::kEstablished; }
  const Endpoint& PeerEndpoint() const { return m_to; }  // UDP address the peer sends from
  uint16_t LocalPort() const { return m_localPort; }     // header port of this side
  uint16_t RemotePort() const { return m_remotePort; }   // header port of the peer
  // The sequence number of the peer's (last) SYN, and whether it offered compression.
  uint32_t PeerSynSeq() const { return m_peerSyn; }
  bool PeerOfferedCompression() const { return m_peerOffered; }
  // URG on the SYN-ACK: sent by this server, or received by Connect().
  bool Compressed() const { return m_compressed; }
  uint32_t RcvNxt() const { return m_rcvNxt; }
  uint32_t SndUna() const;  // oldest unacknowledged own sequence number
  uint32_t SndNxt() const { return m_sndNxt; }
  uint32_t SndTail() const { return m_sndTail; }  // after the last byte queued
  // The peer's stream delivered in order (empty with keepStream off), and its length.
  const Bytes& Stream() const { return m_stream; }
  uint64_t StreamLength() const { return m_streamLength; }
  bool FinReceived() const { return m_finReceived; }
  // Own stream bytes written and acknowledged so far.
  uint64_t BytesWritten() const { return m_written; }
  uint64_t BytesAcked() const { return m_acked; }
  bool AllAcked() const { return m_queue.empty(); }
  const std::vector<ConnectionDatagram>& Datagrams() const { return m_datagrams; }
  // The SACK words of the last pure ACK that carried any.
  const std::vector<uint32_t>& LastSackWords() const { return m_lastSack; }
  // Start sequence numbers of the first (at most kKeptStarts) peer segments delivered in order.
  static constexpr size_t kKeptStarts = 1024;
  const std::vector<uint32_t>& DeliveredStarts() const { return m_deliveredStarts; }
  size_t HeldSegments() const { return m_held.size(); }
  size_t QueuedSegments() const { return m_queue.size(); }
  const TcpCounters& Counters() const { return m_counters; }

  // --- actions (output leaves with the carrier's next step) ---
  // Queues data in segments of at most 500 bytes, PSH on the last; sent as the window allows.
  void Write(const Bytes& data);
  // Queues a FIN after the queued data; retransmitted until acknowledged.
  void SendFin();
  // RST|ACK with snd_nxt and rcv_nxt; the connection stops (kReset).
  void SendRst();
  // A pure ACK with these SACK words (none: the held segments, newest first).
  void SendAck();
  void SendAckWithSack(const std::vector<uint32_t>& words);
  // A pure ACK acknowledging `ack` (a wrong acknowledgement number when it is not rcv_nxt).
  void SendAckNumber(uint32_t ack);
  // A pure ACK whose one SACK word names the peer's first delivered segment (acknowledged
  // long ago). False when nothing was delivered yet.
  bool SendStaleSack();
  // A data segment at snd_nxt whose header length field says `words` (below 5, or past the
  // datagram's end), with a correct check value. Takes no sequence space.
  void SendBadHeaderLength(uint8_t words, const Bytes& payload);
  // An ACK without data with sequence snd_nxt - 1.
  void SendKeepAlive();
  // A segment with this sequence number, flags (ACK added) and payload, outside the queue: sent
  // once, never retransmitted, takes no sequence space (oversized or far-ahead segments).
  void SendData(uint32_t seq, const Bytes& payload, uint8_t flags = kPsh);
  // Connection datagrams: plain (flags 0x50, slot 0, the whole packet) and compressed (flags
  // 0x70, the DATA head fields in the slot, the body only). Sizes are not checked.
  void SendDatagram(const Bytes& packet);
  void SendCompressedDatagram(const HeadFields& head, const Bytes& body);
  // Paused: nothing is transmitted on its own (new segments wait, nothing is retransmitted);
  // TransmitSegment still sends.
  void PauseOutput(bool on);
  // Transmits the index-th queued own segment (0: the oldest) now. False when there is none.
  bool TransmitSegment(size_t index);
  // Forgets the connection without a FIN or RST, as the client's close does; later segments
  // from the peer are answered with RST.
  void Close();

 private:
  friend class TcpServer;
  struct OwnSegment {
    uint32_t seq = 0;
    uint8_t flags = 0;  // SYN, FIN, PSH, URG as queued; ACK added at transmission
    Bytes payload;
    uint64_t lastSentMs = 0;
    uint32_t sendCount = 0;
    bool sacked = false;
    uint32_t End() const {
      return seq + static_cast<uint32_t>(payload.size()) + ((flags & (kSyn | kFin)) ? 1u : 0u);
    }
  };
  struct Held {
    Bytes payload;
    bool fin = false;
  };

  TcpConnection(TcpServer& server, const Endpoint& to, uint16_t localPort, uint16_t remotePort);
  void StartPassive(const Inbound& syn);
  void StartActive();
  void Restart();
  void Input(const Inbound& in);
  void InputDatagram(const Inbound& in);
  void Step();
  uint64_t NextDueMs() const;
  void Transmit(OwnSegment& seg);
  void SendPureAck(uint32_t seq, uint32_t ack, const std::vector<uint32_t>& sack);
  void SendRstFor(const Segment& offending);
  void Deliver(const Bytes& payload, bool fin, uint32_t start);
  void TakeAck(const Segment& s);
  void Stop(TcpState state);
  std::vector<uint32_t> HeldWords() const;
  Segment Header(uint8_t flags, uint32_t seq, uint32_t ack) const;
  void Emit(Segment& s, bool stamped);
  uint64_t Now() const;

  TcpServer& m_server;
  Endpoint m_to;
  uint16_t m_localPort;
  uint16_t m_remotePort;
  TcpState m_state = TcpState::kClosed;
  bool m_active = false;
  bool m_clockPending = false;
  bool m_paused = false;
  bool m_peerOffered = false;
  bool m_compressed = false;
  bool m_finReceived = false;
  bool m_sourceWritten = false;
  uint32_t m_peerSyn = 0;
  uint32_t m_rcvNxt = 0;
  uint32_t m_sndNxt = 0;
  uint32_t m_sndTail = 0;
  uint64_t m_lastInMs = 0;
  uint64_t m_lastOutMs = 0;
  size_t m_inFlight = 0;  // queued segments sent at least once
  int m_wrongSynAcksLeft = 0;
  std::deque<OwnSegment> m_queue;
  std::map<uint32_t, Held> m_held;
  std::vector<uint32_t> m_heldOrder;  // arrival order of the held segments' starts
  Bytes m_stream;
  uint64_t m_streamLength = 0;
  uint64_t m_written = 0;
  uint64_t m_acked = 0;
  std::vector<ConnectionDatagram> m_datagrams;
  std::vector<uint32_t> m_lastSack;
  std::vector<uint32_t> m_deliveredStarts;
  TcpCounters m_counters;
};

// Datagrams that reached no connection.
struct UnmatchedCounters {
  uint64_t undecodable = 0;  // short, wrong check value or bad header length
  uint64_t badPrefix = 0;    // expected prefix wrong (identifier, tags or check): dropped
  uint64_t segments = 0;     // TCP segments for no connection (answered by RST unless RST)
  uint64_t rstsOut = 0;
  uint64_t datagrams = 0;  // connection datagrams for no connection (dropped)
};

class TcpServer : public PeerService {
 public:
  explicit TcpServer(ScriptedPeer& peer, TcpServerOptions options = TcpServerOptions());
  ~TcpServer() override;
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Options apply to connections made afterwards (mode, echo, keep-alive and limits at once).
  TcpServerOptions& Options() { return m_options; }
  const TcpServerOptions& Options() const { return m_options; }

  // Silent: every datagram is still recorded by the peer, but nothing is answered, sent or
  // retransmitted, and no state changes (a dead server, or a lost path).
  void SetSilent(bool on) { m_silent = on; }
  bool Silent() const { return m_silent; }

  // Called when a SYN makes (or restarts) a connection, before the SYN-ACK is built: a test
  // scripts per-connection faults there.
  void OnAccept(std::function<void(TcpConnection&)> callback) { m_onAccept = std::move(callback); }
  // Called with every piece of the peer's stream as it is delivered in order, and with every
  // connection datagram (compressed: the slot's head fields and the body), in any mode: a
  // protocol server answers from here with Write or SendDatagram.
  using DataCallback = std::function<void(TcpConnection&, const Bytes&)>;
  using DatagramCallback = std::function<void(TcpConnection&, const ConnectionDatagram&)>;
  void OnData(DataCallback callback) { m_onData = std::move(callback); }
  void OnDatagram(DatagramCallback callback) { m_onDatagram = std::move(callback); }

  // Opens a connection from this side to `to` (header ports localPort -> remotePort).
  TcpConnection& Connect(const Endpoint& to, uint16_t localPort, uint16_t remotePort);

  // The newest connection, or null.
  TcpConnection* Only();
  std::vector<TcpConnection*> Connections();
  // The connection of a UDP endpoint and header ports, or null.
  TcpConnection* Find(const Endpoint& from, uint16_t remotePort, uint16_t localPort);
  const UnmatchedCounters& Unmatched() const { return m_unmatched; }
  ScriptedPeer& Peer() { return m_peer; }

  // PeerService
  void OnInput(ScriptedPeer& peer, const Inbound& in) override;
  void OnStep(ScriptedPeer& peer) override;
  uint64_t NextDueMs() const override;

 private:
  friend class TcpConnection;
  struct Key {
    Endpoint from;
    uint16_t remotePort;
    uint16_t localPort;
    bool operator<(const Key& o) const {
      if (from != o.from) return from < o.from;
      if (remotePort != o.remotePort) return remotePort < o.remotePort;
      return localPort < o.localPort;
    }
  };
  TcpConnection& Make(const Key& key);

  ScriptedPeer& m_peer;
  TcpServerOptions m_options;
  bool m_silent = false;
  std::function<void(TcpConnection&)> m_onAccept;
  DataCallback m_onData;
  DatagramCallback m_onDatagram;
  std::map<Key, std::unique_ptr<TcpConnection>> m_connections;
  TcpConnection* m_newest = nullptr;
  UnmatchedCounters m_unmatched;
};

}  // namespace lwip
}  // namespace vorna_peer
