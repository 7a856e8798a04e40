#pragma once

// An in-memory datagram network on the library's (virtual) clock, for the user-space TCP
// tests. Sockets are bound to IPv4 endpoints; a datagram sent from one endpoint to another goes
// through the first pipe whose pattern matches its direction, where it may be failed at the
// sender, dropped, grown, corrupted, delayed, held back (reordered) or duplicated, and arrives
// in the receiver's queue when the clock reaches its delivery time. Each pipe draws from its own
// seeded generator, so a run is repeatable: the same seed and the same datagrams give the same
// fate to every datagram.
//
//   LossyNetwork net;
//   Endpoint server{0x0A000002, 8000};
//   net.Path({0, 0}, server)            // every datagram towards the server (0 = any)
//       .Seed(7)
//       .Delay(20, 5)                   // 20 ms plus 0-5 ms jitter
//       .Drop(Pick::Rate(0.1))          // 10 % lost
//       .Drop(Pick::Nth(3))             // and the third datagram of the pipe
//       .Drop(Pick::If(HasFlags(kSyn))) // and every SYN
//       .Duplicate(Pick::Nth(5))
//       .Reorder(Pick::Nth(2), 30)      // the second one 30 ms late: later ones overtake it
//       .FlipByte(Pick::Nth(4), 13)     // its byte 13 inverted
//       .Grow(Pick::Nth(6), 700)        // padded with zeros to 700 bytes
//       .FailSend(Pick::Nth(7), ENOBUFS);
//
// Datagrams without a matching pipe go straight through. The sockets are reached through the
// stack's datagram I/O interface (NetworkDatagramIo) and by the scripted peer (NetworkPeer,
// StackLoop.h). Nothing here blocks or sleeps. Locked, so a stack thread may use it too.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "peers/lwip/LwipPeer.h"
#include "peers/lwip/LwipWire.h"

namespace lwip_test {

using vorna_peer::lwip::Bytes;
using vorna_peer::lwip::Endpoint;
using vorna_peer::lwip::NowMs;

// Predicates on a datagram's bytes, for Pick::If. prefixed: the datagram starts with the
// 20-byte prefix. Only datagrams with a correct check value match.
inline std::function<bool(const Bytes&)> HasFlags(uint8_t mask, bool prefixed = false) {
  return [mask, prefixed](const Bytes& b) {
    vorna_peer::lwip::Decoded d = vorna_peer::lwip::Decode(b, prefixed);
    return d.status == vorna_peer::lwip::DecodeStatus::kOk && d.segment.Has(mask);
  };
}
inline std::function<bool(const Bytes&)> FlagsAre(uint8_t flags, bool prefixed = false) {
  return [flags, prefixed](const Bytes& b) {
    vorna_peer::lwip::Decoded d = vorna_peer::lwip::Decode(b, prefixed);
    return d.status == vorna_peer::lwip::DecodeStatus::kOk && d.segment.flags == flags;
  };
}
inline std::function<bool(const Bytes&)> SeqIs(uint32_t seq, bool prefixed = false) {
  return [seq, prefixed](const Bytes& b) {
    vorna_peer::lwip::Decoded d = vorna_peer::lwip::Decode(b, prefixed);
    return d.status == vorna_peer::lwip::DecodeStatus::kOk && d.segment.seq == seq;
  };
}
inline std::function<bool(const Bytes&)> HasPayload(bool prefixed = false) {
  return [prefixed](const Bytes& b) {
    vorna_peer::lwip::Decoded d = vorna_peer::lwip::Decode(b, prefixed);
    return d.status == vorna_peer::lwip::DecodeStatus::kOk && !d.segment.payload.empty();
  };
}

// Which datagrams of a pipe an impairment hits. Datagrams are counted per pipe from 1.
class Pick {
 public:
  static Pick All() { return Pick(Kind::kAll); }
  // Each datagram with probability rate, drawn from the pipe's generator.
  static Pick Rate(double rate) {
    Pick p(Kind::kRate);
    p.m_rate = rate;
    return p;
  }
  // The n-th datagram sent into the pipe.
  static Pick Nth(uint64_t n) {
    Pick p(Kind::kNth);
    p.m_nth = n;
    return p;
  }
  // The datagrams numbered first to last (inclusive).
  static Pick Range(uint64_t first, uint64_t last) {
    Pick p(Kind::kRange);
    p.m_nth = first;
    p.m_last = last;
    return p;
  }
  static Pick If(std::function<bool(const Bytes&)> predicate) {
    Pick p(Kind::kIf);
    p.m_predicate = std::move(predicate);
    return p;
  }

  // A Rate pick draws one number for every datagram it is asked about, hit or not, so the
  // draws depend only on the sequence of datagrams.
  bool Hits(uint64_t index, const Bytes& bytes, std::mt19937_64& rng) const {
    switch (m_kind) {
      case Kind::kAll:
        return true;
      case Kind::kRate:
        return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0) < m_rate;
      case Kind::kNth:
        return index == m_nth;
      case Kind::kRange:
        return index >= m_nth && index <= m_last;
      case Kind::kIf:
        return m_predicate && m_predicate(bytes);
    }
    return false;
  }

 private:
  enum class Kind { kAll, kRate, kNth, kRange, kIf };
  explicit Pick(Kind kind) : m_kind(kind) {}

  Kind m_kind;
  double m_rate = 0;
  uint64_t m_nth = 0;
  uint64_t m_last = 0;
  std::function<bool(const Bytes&)> m_predicate;
};

struct PipeStats {
  uint64_t sent = 0;        // datagrams that entered the pipe (numbered 1, 2, ...)
  uint64_t failed = 0;      // refused at the sender by FailSend
  uint64_t dropped = 0;     // lost in the pipe
  uint64_t duplicated = 0;  // extra copies made
  uint64_t held = 0;        // delayed by Reorder
  uint64_t flipped = 0;
  uint64_t grown = 0;
  uint64_t delivered = 0;      // copies that reached a bound socket
  uint64_t undeliverable = 0;  // copies for an endpoint nobody had bound when they arrived
};

// One direction of traffic: the datagrams whose source and destination match its pattern.
class Pipe {
 public:
  Pipe(const Endpoint& from, const Endpoint& to) : m_from(from), m_to(to), m_rng(0) {}

  Pipe& Seed(uint64_t seed) {
    m_rng.seed(seed);
    return *this;
  }
  // Every datagram takes ms plus a uniform 0 to jitterMs more.
  Pipe& Delay(uint64_t ms, uint64_t jitterMs = 0) {
    m_delayMs = ms;
    m_jitterMs = jitterMs;
    return *this;
  }
  Pipe& Drop(Pick pick) {
    m_drop.push_back(std::move(pick));
    return *this;
  }
  // A second copy of the datagram, delayed on its own (its own jitter draw).
  Pipe& Duplicate(Pick pick) {
    m_duplicate.push_back(std::move(pick));
    return *this;
  }
  // Holds the datagram back by holdMs more, so that datagrams sent after it can overtake it.
  Pipe& Reorder(Pick pick, uint64_t holdMs) {
    m_hold.emplace_back(std::move(pick), holdMs);
    return *this;
  }
  // Inverts every bit of the byte at offset (the last byte when offset is past the end).
  Pipe& FlipByte(Pick pick, size_t offset) {
    m_flip.emplace_back(std::move(pick), offset);
    return *this;
  }
  // Pads the datagram with zero bytes to size bytes (when it is shorter).
  Pipe& Grow(Pick pick, size_t size) {
    m_grow.emplace_back(std::move(pick), size);
    return *this;
  }
  // The send call answers -error and the datagram goes nowhere.
  Pipe& FailSend(Pick pick, int error) {
    m_fail.emplace_back(std::move(pick), error);
    return *this;
  }

  const PipeStats& Stats() const { return m_stats; }
  bool Matches(const Endpoint& from, const Endpoint& to) const {
    return Part(m_from, from) && Part(m_to, to);
  }

 private:
  friend class LossyNetwork;

  static bool Part(const Endpoint& pattern, const Endpoint& e) {
    return (pattern.ip == 0 || pattern.ip == e.ip) && (pattern.port == 0 || pattern.port == e.port);
  }
  uint64_t Jitter() { return m_jitterMs == 0 ? 0 : m_rng() % (m_jitterMs + 1); }

  Endpoint m_from;
  Endpoint m_to;
  std::mt19937_64 m_rng;
  uint64_t m_delayMs = 0;
  uint64_t m_jitterMs = 0;
  std::vector<Pick> m_drop;
  std::vector<Pick> m_duplicate;
  std::vector<std::pair<Pick, uint64_t>> m_hold;
  std::vector<std::pair<Pick, size_t>> m_flip;
  std::vector<std::pair<Pick, size_t>> m_grow;
  std::vector<std::pair<Pick, int>> m_fail;
  PipeStats m_stats;
};

class LossyNetwork {
 public:
  // Datagrams a socket queues before further arrivals are lost, as a full receive buffer does.
  static constexpr size_t kQueueLimit = 4096;
  // Ephemeral ports are handed out from here upward.
  static constexpr uint16_t kFirstEphemeralPort = 49152;

  struct Datagram {
    Endpoint from;
    Endpoint to;
    Bytes bytes;
  };

  LossyNetwork() = default;
  LossyNetwork(const LossyNetwork&) = delete;
  LossyNetwork& operator=(const LossyNetwork&) = delete;

  // The pipe for datagrams from `from` to `to`; a zero address or port matches any. Asking for
  // the same pattern again answers the same pipe. A datagram takes the first pipe, in the order
  // they were made, that matches it.
  Pipe& Path(const Endpoint& from, const Endpoint& to) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& pipe : m_pipes) {
      if (pipe->m_from == from && pipe->m_to == to) return *pipe;
    }
    m_pipes.push_back(std::make_unique<Pipe>(from, to));
    return *m_pipes.back();
  }

  // --- sockets ---
  // A new unbound socket; answers its handle (never reused).
  int Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int handle = m_nextHandle++;
    m_sockets[handle] = Socket{};
    return handle;
  }
  // Binds to the endpoint (port 0: a free ephemeral port). 0, -EBADF, -EINVAL (bound already),
  // -EADDRINUSE, or -EADDRNOTAVAIL (no free port).
  int Bind(int handle, Endpoint at) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return BindLocked(handle, at);
  }
  // The bound endpoint; false for an unknown handle. {0, 0} while unbound.
  bool Local(int handle, Endpoint* at) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sockets.find(handle);
    if (found == m_sockets.end()) return false;
    *at = found->second.local;
    return true;
  }
  int Close(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sockets.find(handle);
    if (found == m_sockets.end()) return -EBADF;
    if (found->second.bound) m_bound.erase(found->second.local);
    m_sockets.erase(found);
    return 0;
  }
  bool IsOpen(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sockets.count(handle) != 0;
  }

  // Sends a datagram from the socket (bound first to an ephemeral port on hostIp when it is
  // not bound). Answers its size, or -errno (-EBADF, or what a FailSend pick says).
  long Send(int handle, const Endpoint& to, const uint8_t* data, size_t size,
            uint32_t hostIp = vorna_peer::lwip::kLoopback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sockets.find(handle);
    if (found == m_sockets.end()) return -EBADF;
    if (!found->second.bound) {
      int bound = BindLocked(handle, Endpoint{hostIp, 0});
      if (bound != 0) return bound;
    }
    Bytes bytes(data, data + size);
    return Route(found->second.local, to, std::move(bytes));
  }

  // Moves every datagram due at the current clock into its receiver's queue.
  void Pump() {
    std::lock_guard<std::mutex> lock(m_mutex);
    PumpLocked();
  }
  // Takes the next datagram waiting for the socket (after a Pump). False when none waits.
  bool Receive(int handle, Datagram* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    PumpLocked();
    auto found = m_sockets.find(handle);
    if (found == m_sockets.end() || found->second.queue.empty()) return false;
    *out = std::move(found->second.queue.front());
    found->second.queue.pop_front();
    return true;
  }
  bool Readable(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    PumpLocked();
    auto found = m_sockets.find(handle);
    return found != m_sockets.end() && !found->second.queue.empty();
  }
  // Datagrams in flight (sent, not yet due).
  size_t InFlight() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flight.size();
  }
  // The delivery time of the earliest datagram in flight, or UINT64_MAX.
  uint64_t NextDeliveryMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flight.empty() ? UINT64_MAX : m_flight.begin()->first.first;
  }
  // Every datagram that entered the network, as sent (before any impairment), in order.
  std::vector<Datagram> Log() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }

 private:
  struct Socket {
    bool bound = false;
    Endpoint local;
    std::deque<Datagram> queue;
  };
  struct InFlightCopy {
    Datagram datagram;
    Pipe* pipe;
  };

  int BindLocked(int handle, Endpoint at) {
    auto found = m_sockets.find(handle);
    if (found == m_sockets.end()) return -EBADF;
    if (found->second.bound) return -EINVAL;
    if (at.port == 0) {
      for (uint32_t tries = 0; tries < 16384 && at.port == 0; ++tries) {
        uint16_t port = m_nextPort;
        m_nextPort =
            m_nextPort == 65535 ? kFirstEphemeralPort : static_cast<uint16_t>(m_nextPort + 1);
        if (m_bound.count(Endpoint{at.ip, port}) == 0) at.port = port;
      }
      if (at.port == 0) return -EADDRNOTAVAIL;
    } else if (m_bound.count(at) != 0) {
      return -EADDRINUSE;
    }
    found->second.bound = true;
    found->second.local = at;
    m_bound[at] = handle;
    return 0;
  }

  long Route(const Endpoint& from, const Endpoint& to, Bytes bytes) {
    m_log.push_back(Datagram{from, to, bytes});
    Pipe* pipe = nullptr;
    for (auto& p : m_pipes) {
      if (p->Matches(from, to)) {
        pipe = p.get();
        break;
      }
    }
    long size = static_cast<long>(bytes.size());
    uint64_t now = NowMs();
    if (pipe == nullptr) {
      Enqueue(now, Datagram{from, to, std::move(bytes)}, nullptr);
      return size;
    }
    PipeStats& st = pipe->m_stats;
    uint64_t index = ++st.sent;
    for (auto& fail : pipe->m_fail) {
      if (fail.first.Hits(index, bytes, pipe->m_rng)) {
        ++st.failed;
        return -fail.second;
      }
    }
    for (auto& drop : pipe->m_drop) {
      if (drop.Hits(index, bytes, pipe->m_rng)) {
        ++st.dropped;
        return size;
      }
    }
    Bytes original = bytes;
    for (auto& grow : pipe->m_grow) {
      if (grow.first.Hits(index, original, pipe->m_rng) && bytes.size() < grow.second) {
        bytes.resize(grow.second, 0);
        ++st.grown;
      }
    }
    for (auto& flip : pipe->m_flip) {
      if (flip.first.Hits(index, original, pipe->m_rng) && !bytes.empty()) {
        bytes[flip.second < bytes.size() ? flip.second : bytes.size() - 1] ^= 0xFF;
        ++st.flipped;
      }
    }
    uint64_t hold = 0;
    for (auto& h : pipe->m_hold) {
      if (h.first.Hits(index, original, pipe->m_rng)) {
        hold += h.second;
        ++st.held;
      }
    }
    bool duplicate = false;
    for (auto& d : pipe->m_duplicate) duplicate = d.Hits(index, original, pipe->m_rng) || duplicate;
    Enqueue(now + pipe->m_delayMs + pipe->Jitter() + hold, Datagram{from, to, bytes}, pipe);
    if (duplicate) {
      ++st.duplicated;
      Enqueue(now + pipe->m_delayMs + pipe->Jitter() + hold, Datagram{from, to, std::move(bytes)},
              pipe);
    }
    return size;
  }

  void Enqueue(uint64_t atMs, Datagram d, Pipe* pipe) {
    m_flight.emplace(std::make_pair(atMs, m_order++), InFlightCopy{std::move(d), pipe});
  }

  void PumpLocked() {
    uint64_t now = NowMs();
    while (!m_flight.empty() && m_flight.begin()->first.first <= now) {
      InFlightCopy copy = std::move(m_flight.begin()->second);
      m_flight.erase(m_flight.begin());
      auto bound = m_bound.find(copy.datagram.to);
      Socket* socket = bound == m_bound.end() ? nullptr : &m_sockets[bound->second];
      bool taken = socket != nullptr && socket->queue.size() < kQueueLimit;
      if (taken) socket->queue.push_back(std::move(copy.datagram));
      if (copy.pipe != nullptr) {
        if (taken) {
          ++copy.pipe->m_stats.delivered;
        } else {
          ++copy.pipe->m_stats.undeliverable;
        }
      }
    }
  }

  std::mutex m_mutex;
  std::vector<std::unique_ptr<Pipe>> m_pipes;
  std::map<int, Socket> m_sockets;
  std::map<Endpoint, int> m_bound;
  std::map<std::pair<uint64_t, uint64_t>, InFlightCopy> m_flight;
  std::vector<Datagram> m_log;
  int m_nextHandle = 100;
  uint16_t m_nextPort = kFirstEphemeralPort;
  uint64_t m_order = 0;
};

}  // namespace lwip_test
