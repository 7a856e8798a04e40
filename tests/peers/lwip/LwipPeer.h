#pragma once

// A scripted server for the user-space TCP: it reads the client's datagrams and answers with
// datagrams that a script builds field by field. No TCP state of its own; a script (or a server
// built on it) decides every answer, so it can also answer wrongly on purpose.
//
// Steppable: bytes in, datagrams out. Whatever carries the datagrams (the in-memory network of
// the stack tests, or UdpPeerRunner on 127.0.0.1) calls
//
//   peer.Input(from, bytes, size, nowMs);   // decode, record, run the rules that match
//   peer.Step(nowMs);                       // run the timed actions that are due
//   for (auto& out : peer.TakeOutput()) ... // send out.bytes to out.to
//
// Script:
//
//   vorna_peer::lwip::ScriptedPeer peer;
//   peer.On(lwip::FlagsAre(lwip::kSyn | lwip::kUrg), [](lwip::ScriptedPeer& p, const lwip::Inbound&
//   in) {
//     lwip::Segment s = p.ReplyTo(in, lwip::kSyn | lwip::kAck | lwip::kUrg);
//     s.seq = 1000;
//     s.ack = in.decoded.segment.seq + 1;
//     p.Send(in.from, s);
//   });
//   peer.At(5000, [](lwip::ScriptedPeer& p) { p.SendRaw(client, {1, 2, 3}); });
//
// Time is whatever the carrier passes in: the library's clock in milliseconds (NowMs()), so the
// peer follows the virtual clock of a test. Not locked: one thread at a time (UdpPeerRunner
// holds its lock around every call).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peers/lwip/LwipQel.h"
#include "peers/lwip/LwipWire.h"

namespace vorna_peer {
namespace lwip {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1 in host order

// An IPv4 endpoint, address in host order.
struct Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint& o) const { return ip == o.ip && port == o.port; }
  bool operator!=(const Endpoint& o) const { return !(*this == o); }
  bool operator<(const Endpoint& o) const { return ip != o.ip ? ip < o.ip : port < o.port; }
  std::string Text() const;  // "127.0.0.1:8000"
};

// The library's wall clock in milliseconds since the epoch.
uint64_t NowMs();

// One datagram the peer received.
struct Inbound {
  Endpoint from;
  uint64_t atMs = 0;
  Bytes bytes;      // the whole datagram as it arrived
  Decoded decoded;  // read with the prefix when the peer expects one
  QelVerdict qel;   // only meaningful when the peer expects a prefix
  // Longer than a receiver reads; recorded and decoded anyway, so tests can see it arrive.
  bool oversized = false;
  bool ok() const { return decoded.status == DecodeStatus::kOk; }
  const Segment& segment() const { return decoded.segment; }
};

struct Outbound {
  Endpoint to;
  Bytes bytes;
};

using Match = std::function<bool(const Inbound&)>;

class ScriptedPeer;

// Behaviour built on the peer (the server TCP): it sees every datagram after the rules, runs on
// every step, and names when it next wants a step.
class PeerService {
 public:
  virtual ~PeerService() = default;
  virtual void OnInput(ScriptedPeer& peer, const Inbound& in) = 0;
  virtual void OnStep(ScriptedPeer& peer) = 0;
  // The earliest time the service has something to do, or UINT64_MAX.
  virtual uint64_t NextDueMs() const = 0;
};

Match Any();
// Decoded, and the flags are exactly these.
Match FlagsAre(uint8_t flags);
// Decoded, and all these flag bits are set.
Match HasFlags(uint8_t mask);
// Decoded, and the sequence slot holds seq.
Match SeqIs(uint32_t seq);
// Not decoded (short, wrong check value, bad header length).
Match Undecodable();

class ScriptedPeer {
 public:
  using Action = std::function<void(ScriptedPeer&, const Inbound&)>;
  using TimedAction = std::function<void(ScriptedPeer&)>;

  ScriptedPeer() = default;
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Where the peer receives (set by its carrier when it binds). Its port is the one the
  // client's headers name as destination and ReplyTo writes as source.
  void SetSelf(const Endpoint& self) { m_self = self; }
  const Endpoint& Self() const { return m_self; }

  // Read every datagram behind a prefix made with these parameters, and check that prefix.
  void ExpectPrefix(const QelParams& params);
  void ExpectNoPrefix() { m_expectPrefix = false; }

  // --- carrier side ---
  void Input(const Endpoint& from, const uint8_t* data, size_t size, uint64_t nowMs);
  void Step(uint64_t nowMs);
  std::vector<Outbound> TakeOutput();
  // The earliest due time of a timed action, or UINT64_MAX.
  uint64_t NextDueMs() const;

  // --- script ---
  // Runs action for every later datagram that matches, at most times times (negative: no
  // limit). Rules run in the order they were added. Returns an id for Remove.
  int On(Match match, Action action, int times = -1);
  void Remove(int rule);
  // Runs action once at the first Step (or Input) at or after atMs.
  void At(uint64_t atMs, TimedAction action);
  // The service (null: none) that sees every datagram after the rules and runs on every step.
  // The caller keeps it alive while attached.
  void Attach(PeerService* service) { m_service = service; }

  // Queues a datagram built from the segment (timestamps as given; see Stamp).
  void Send(const Endpoint& to, const Segment& segment);
  // Queues bytes as they stand (hostile datagrams).
  void SendRaw(const Endpoint& to, Bytes bytes);

  // A segment from this peer to the sender of in: ports swapped, window 0xFFFF, flags as
  // given, timestamps stamped for in.from; sequence and acknowledgement numbers are left 0.
  Segment ReplyTo(const Inbound& in, uint8_t flags) const;
  // Writes the own timestamp (low 16 bits of the current clock) and the echo: the last
  // non-zero timestamp received from to, advanced by the milliseconds held since it arrived
  // (16-bit wrap), or 0 when none arrived.
  void Stamp(Segment& segment, const Endpoint& to) const;

  // --- observations ---
  const std::vector<Inbound>& Received() const { return m_received; }
  size_t Count(const Match& match) const;
  // The last received datagram that matches, or null.
  const Inbound* Last(const Match& match) const;
  // Every datagram the peer has queued for sending, in order (also those already taken).
  const std::vector<Outbound>& Sent() const { return m_sent; }
  uint64_t Now() const { return m_nowMs; }
  // Off: Received() and Sent() stop growing (long bulk runs and benchmarks); Count and Last
  // then see only what was logged before.
  void KeepLog(bool on) { m_keepLog = on; }

 private:
  struct Rule {
    int id;
    Match match;
    Action action;
    int remaining;
  };
  struct Timed {
    uint64_t atMs;
    uint64_t order;
    TimedAction action;
  };
  struct PeerStamp {
    uint16_t stamp = 0;
    uint64_t atMs = 0;
  };

  void RunDue();

  Endpoint m_self;
  bool m_expectPrefix = false;
  QelParams m_qel;
  uint32_t m_qelSeed = 0;
  uint32_t m_qelMix = 0;
  uint64_t m_nowMs = 0;
  int m_nextRule = 1;
  uint64_t m_nextTimed = 0;
  std::vector<Rule> m_rules;
  std::vector<Timed> m_timed;
  std::vector<Inbound> m_received;
  std::vector<Outbound> m_output;
  std::vector<Outbound> m_sent;
  std::map<Endpoint, PeerStamp> m_stamps;
  PeerService* m_service = nullptr;
  bool m_keepLog = true;
};

}  // namespace lwip
}  // namespace vorna_peer
