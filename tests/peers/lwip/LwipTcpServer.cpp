/*
 * Runs a small TCP on top of the scripted peer. TcpServer sorts each decoded datagram by sender
 * and ports to a TcpConnection, which updates its receive side, answers with ACKs and queues its
 * own segments; a Step then sends what the window and the timers allow. Sent segments stay in the
 * connection's queue until a cumulative ACK covers them, and segments that arrive early wait in a
 * hold until the gap before them is filled. The clock comes from the peer, and NextDueMs tells the
 * carrier when the next Step has work. The fault methods send past the queue, so what they send is
 * not repeated.
 */
#include "peers/lwip/LwipTcpServer.h"

#include <algorithm>
#include <limits>

namespace vorna_peer {
namespace lwip {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// A SACKed segment is held by the peer; it is sent again only after this many time-outs, in
// case the peer dropped it after all.
constexpr uint64_t kSackedRtoFactor = 4;

// Signed distance from b to a across the 32-bit wrap: Diff(5, 0xFFFFFFFB) is 10. It orders numbers
// correctly only while they are less than 2^31 apart.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

uint32_t TcpLength(const Segment& s) {
  // SYN and FIN take up a sequence number without carrying a byte; both together still count as
  // one here.
  return static_cast<uint32_t>(s.payload.size()) + ((s.flags & (kSyn | kFin)) ? 1u : 0u);
}

}  // namespace

uint8_t StreamByte(uint64_t offset) {
  // The product repeats every 256 bytes, so the shifted term is added to tell later blocks apart:
  // offset 0 gives 7 and offset 512 gives 8.
  return static_cast<uint8_t>(offset * 131u + (offset >> 9) + 7u);
}

Bytes StreamBytes(uint64_t offset, size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = StreamByte(offset + i);
  return out;
}

const char* TcpStateText(TcpState state) {
  switch (state) {
    case TcpState::kSynReceived:
      return "SYN_RCVD";
    case TcpState::kSynSent:
      return "SYN_SENT";
    case TcpState::kEstablished:
      return "ESTABLISHED";
    case TcpState::kReset:
      return "RESET";
    case TcpState::kClosed:
      return "CLOSED";
  }
  return "?";
}

// --- TcpConnection ---

TcpConnection::TcpConnection(TcpServer& server, const Endpoint& to, uint16_t localPort,
                             uint16_t remotePort)
    : m_server(server), m_to(to), m_localPort(localPort), m_remotePort(remotePort) {
  // Restart does not refill this, so a connection opened again on the same ports goes on with what
  // is left.
  m_wrongSynAcksLeft = server.m_options.wrongSynAcks;
}

uint64_t TcpConnection::Now() const { return m_server.m_peer.Now(); }

// The oldest number not yet acknowledged; with an empty queue that is the number the next write
// will get.
uint32_t TcpConnection::SndUna() const { return m_queue.empty() ? m_sndTail : m_queue.front().seq; }

// Clears what belongs to one run of the connection. Counters and the recorded stream stay, so they
// add up when the same ports are used again.
void TcpConnection::Restart() {
  m_paused = false;
  m_peerOffered = false;
  m_compressed = false;
  m_finReceived = false;
  m_sourceWritten = false;
  m_inFlight = 0;
  m_queue.clear();
  m_held.clear();
  m_heldOrder.clear();
  m_lastInMs = Now();
  m_lastOutMs = Now();
}

void TcpConnection::StartPassive(const Inbound& syn) {
  Restart();
  m_active = false;
  const Segment& s = syn.segment();
  // Kept so that Input can tell a repeated SYN from one that opens a new connection.
  m_peerSyn = s.seq;
  m_peerOffered = (s.flags & kUrg) != 0;
  m_compressed = m_peerOffered && m_server.m_options.acceptCompression;
  m_rcvNxt = s.seq + 1;
  m_state = TcpState::kSynReceived;
  OwnSegment synAck;
  synAck.seq = m_server.m_options.iss;
  synAck.flags = static_cast<uint8_t>(kSyn | (m_compressed ? kUrg : 0));
  // With iss 1000 the SYN-ACK takes 1000 and the first data byte gets 1001. m_sndNxt stays at 1000
  // until Transmit has really sent it.
  m_sndTail = synAck.seq + 1;
  m_sndNxt = synAck.seq;
  m_queue.push_back(synAck);
}

void TcpConnection::StartActive() {
  Restart();
  // Opened from a test, outside the carrier's calls: the peer's clock is read at its next step.
  m_clockPending = true;
  m_active = true;
  m_state = TcpState::kSynSent;
  OwnSegment syn;
  // One below iss, so the first data byte of an opened connection is numbered iss itself.
  syn.seq = m_server.m_options.iss - 1;
  syn.flags = static_cast<uint8_t>(kSyn | (m_server.m_options.acceptCompression ? kUrg : 0));
  m_sndTail = syn.seq + 1;
  m_sndNxt = syn.seq;
  m_queue.push_back(syn);
}

Segment TcpConnection::Header(uint8_t flags, uint32_t seq, uint32_t ack) const {
  Segment s;
  s.srcPort = m_localPort;
  s.dstPort = m_remotePort;
  s.flags = flags;
  s.seq = seq;
  s.ack = ack;
  s.window = 0xFFFF;
  return s;
}

void TcpConnection::Emit(Segment& s, bool stamped) {
  if (stamped) m_server.m_peer.Stamp(s, m_to);
  m_server.m_peer.Send(m_to, s);
  m_lastOutMs = Now();
}

// Sends one queued segment, for the first time or again. The acknowledgement is not stored with
// the segment but filled in here, so a repetition carries the current m_rcvNxt.
void TcpConnection::Transmit(OwnSegment& seg) {
  uint8_t flags = seg.flags;
  // Everything but the opening SYN carries the acknowledgement.
  bool ackOn = !(m_active && (flags & kSyn));
  if (ackOn) flags |= kAck;
  uint32_t ack = ackOn ? m_rcvNxt : 0;
  if ((flags & kSyn) && ackOn) {
    ++m_counters.synAcksOut;
    // Only the number on the wire is altered; m_rcvNxt stays right. After a SYN with sequence 5000
    // and a delta of 1, the SYN-ACK acknowledges 5002 instead of 5001.
    if (m_wrongSynAcksLeft > 0) {
      --m_wrongSynAcksLeft;
      ack += static_cast<uint32_t>(m_server.m_options.wrongAckDelta);
      ++m_counters.wrongSynAcksOut;
    }
  }
  Segment s = Header(flags, seg.seq, ack);
  s.payload = seg.payload;
  Emit(s, true);
  // Only a first sending fills a place in the window, so m_inFlight counts segments and not
  // transmissions.
  if (seg.sendCount == 0) {
    ++m_inFlight;
  } else {
    ++m_counters.retransmissions;
  }
  ++seg.sendCount;
  seg.lastSentMs = Now();
  ++m_counters.segmentsOut;
  // Moves forward only. Sending a later segment first makes it jump over unsent ones, and
  // repeating an old one leaves it alone.
  if (Diff(seg.End(), m_sndNxt) > 0) m_sndNxt = seg.End();
}

std::vector<uint32_t> TcpConnection::HeldWords() const {
  std::vector<uint32_t> words;
  // Most recent arrivals come first, so the newest ones survive the limit on words.
  for (auto it = m_heldOrder.rbegin(); it != m_heldOrder.rend() && words.size() < kMaxSackWords;
       ++it) {
    words.push_back(*it);
  }
  return words;
}

void TcpConnection::SendPureAck(uint32_t seq, uint32_t ack, const std::vector<uint32_t>& sack) {
  Segment s = Header(kAck, seq, ack);
  s.sack = sack;
  Emit(s, true);
  ++m_counters.acksOut;
}

void TcpConnection::SendRstFor(const Segment& offending) {
  // The client's rule: sequence = its acknowledgement number, acknowledgement = its sequence
  // number + its length; no timestamps.
  Segment s = Header(kRst | kAck, offending.ack, offending.seq + TcpLength(offending));
  Emit(s, false);
  ++m_counters.rstsOut;
}

void TcpConnection::Stop(TcpState state) {
  m_state = state;
  // With the queue gone there is nothing left to repeat; a new SYN or StartActive fills it again.
  m_queue.clear();
  m_inFlight = 0;
}

// Takes bytes that begin exactly at m_rcvNxt. The number is advanced before the echo and the
// callback run, so whatever they send already acknowledges this data.
void TcpConnection::Deliver(const Bytes& payload, bool fin, uint32_t start) {
  // Only the first kKeptStarts are remembered; SendStaleSack picks from them.
  if (m_deliveredStarts.size() < kKeptStarts) m_deliveredStarts.push_back(start);
  m_rcvNxt += static_cast<uint32_t>(payload.size());
  m_streamLength += payload.size();
  if (m_server.m_options.keepStream)
    m_stream.insert(m_stream.end(), payload.begin(), payload.end());
  if (fin) {
    m_finReceived = true;
    // The FIN comes after the payload: 10 bytes with a FIN at 100 move m_rcvNxt to 111.
    m_rcvNxt += 1;
  }
  if (payload.empty()) return;
  if (m_server.m_options.mode == TcpMode::kEcho) Write(payload);
  if (m_server.m_onData) m_server.m_onData(*this, payload);
}

void TcpConnection::TakeAck(const Segment& s) {
  uint32_t una = SndUna();
  // Acknowledges something never sent, so nothing is released.
  if (Diff(s.ack, m_sndNxt) > 0) {
    ++m_counters.badAcksIn;
    return;
  }
  if (Diff(s.ack, una) <= 0) return;
  // Only segments covered to their end are released. With 100-199 and 200-299 queued, an ACK of
  // 250 frees the first and leaves the second whole.
  while (!m_queue.empty() && Diff(m_queue.front().End(), s.ack) <= 0) {
    const OwnSegment& front = m_queue.front();
    m_acked += front.payload.size();
    // TransmitSegment can send a later segment ahead of this one, so an ACK may cover a segment
    // that was never in flight.
    if (front.sendCount > 0) --m_inFlight;
    // Read before pop_front, which ends the life of front.
    bool wasSyn = (front.flags & kSyn) != 0;
    m_queue.pop_front();
    if (wasSyn && m_state == TcpState::kSynReceived) m_state = TcpState::kEstablished;
  }
}

void TcpConnection::Input(const Inbound& in) {
  const Segment& s = in.segment();
  ++m_counters.segmentsIn;
  m_lastInMs = Now();
  // A reset is taken in any state and gets no answer.
  if (s.Has(kRst)) {
    ++m_counters.rstsIn;
    Stop(TcpState::kReset);
    return;
  }
  if (s.Has(kSyn)) ++m_counters.synsIn;

  if (m_state == TcpState::kSynSent) {
    if (!s.Has(kSyn | kAck) || m_queue.empty()) return;
    // The SYN used iss - 1, so the right answer acknowledges iss. After a wrong one the state
    // stays SYN_SENT, and the SYN goes out again on the timer.
    if (s.ack != m_queue.front().seq + 1) {
      SendRstFor(s);
      return;
    }
    m_peerSyn = s.seq;
    m_compressed = (s.flags & kUrg) != 0;
    m_rcvNxt = s.seq + 1;
    TakeAck(s);
    // TakeAck only promotes from SYN_RCVD, so the opening side has to set the state itself.
    m_state = TcpState::kEstablished;
    SendPureAck(m_sndNxt, m_rcvNxt, {});
    return;
  }
  if (s.Has(kSyn) && !s.Has(kAck)) {
    // A SYN with another sequence number, or on an ended connection, starts a new run in this same
    // object.
    if (m_state == TcpState::kReset || m_state == TcpState::kClosed || s.seq != m_peerSyn) {
      // Called before StartPassive, whose Restart clears the queue and the pause; data written or
      // a pause set in the callback would be lost.
      if (m_server.m_onAccept) m_server.m_onAccept(*this);
      StartPassive(in);
      return;
    }
    ++m_counters.dupSynsIn;
    if (m_state == TcpState::kSynReceived && !m_queue.empty() && !m_paused) {
      // The front of the queue is the SYN-ACK. Step does not repeat it on a timer, so this is how
      // a client that missed it gets another.
      Transmit(m_queue.front());
    } else if (m_state == TcpState::kEstablished) {
      SendPureAck(m_sndNxt, m_rcvNxt, HeldWords());
    }
    return;
  }
  if (m_state == TcpState::kReset || m_state == TcpState::kClosed) {
    SendRstFor(s);
    return;
  }

  // Must come before the state check: the ACK that ends the handshake may carry data, and TakeAck
  // is what makes the state ESTABLISHED.
  if (s.Has(kAck)) TakeAck(s);
  if (m_state != TcpState::kEstablished) return;

  uint32_t length = TcpLength(s);
  if (length == 0) {
    if (!s.sack.empty()) {
      m_lastSack = s.sack;
      for (uint32_t word : s.sack) {
        auto found = std::find_if(m_queue.begin(), m_queue.end(),
                                  [word](const OwnSegment& seg) { return seg.seq == word; });
        if (found == m_queue.end()) {
          ++m_counters.staleSackWordsIn;
        } else {
          // This only stretches the wait before the segment is repeated; it leaves the queue, and
          // its window place, on a cumulative ACK.
          found->sacked = true;
          ++m_counters.sackWordsIn;
        }
      }
    }
    // A probe carries rcv_nxt - 1. Any pure ACK from before rcv_nxt is answered (a peer whose
    // segments went out ahead of its own snd_nxt sends those), only probes are counted.
    if (Diff(s.seq, m_rcvNxt) < 0) {
      if (s.seq == m_rcvNxt - 1) ++m_counters.keepAlivesIn;
      if (m_server.m_options.answerKeepAlive) SendPureAck(m_sndNxt, m_rcvNxt, HeldWords());
    }
    return;
  }

  ++m_counters.dataSegmentsIn;
  bool fin = s.Has(kFin);
  // Negative means it starts in delivered data, zero that it is next in line, positive that there
  // is a gap before it.
  int32_t offset = Diff(s.seq, m_rcvNxt);
  if (offset < 0 && Diff(s.seq + length, m_rcvNxt) > 0) {
    // Overlaps what was delivered: take the new tail.
    size_t skip = static_cast<size_t>(-offset);
    // With m_rcvNxt 1000, a segment of 150 bytes at 900 gives skip 100 and delivers 50 bytes. If
    // only its FIN is new, the tail is empty and Deliver takes just the FIN.
    if (skip <= s.payload.size()) {
      Bytes tail(s.payload.begin() + static_cast<long>(skip), s.payload.end());
      Deliver(tail, fin, m_rcvNxt);
    }
    ++m_counters.dupSegmentsIn;
  } else if (offset == 0) {
    Deliver(s.payload, fin, s.seq);
  } else if (offset < 0) {
    ++m_counters.dupSegmentsIn;
  } else if (m_held.count(s.seq) != 0) {
    // The copy that came first is kept, even if this one is longer.
    ++m_counters.dupSegmentsIn;
  } else if (static_cast<uint32_t>(offset) >= m_server.m_options.holdWindow ||
             m_held.size() >= m_server.m_options.maxHeldSegments) {
    // The ACK below still names the old m_rcvNxt, which tells the peer that this segment is
    // missing.
    ++m_counters.droppedSegments;
  } else {
    // The map finds a segment by its start, while m_heldOrder keeps the order of arrival for
    // HeldWords.
    m_held[s.seq] = Held{s.payload, fin};
    m_heldOrder.push_back(s.seq);
    ++m_counters.heldSegments;
  }
  // Drain the hold from the new rcv_nxt.
  for (auto next = m_held.find(m_rcvNxt); next != m_held.end(); next = m_held.find(m_rcvNxt)) {
    uint32_t start = next->first;
    // Taken out of the hold before Deliver, which runs the data callback.
    Held held = std::move(next->second);
    m_held.erase(next);
    m_heldOrder.erase(std::remove(m_heldOrder.begin(), m_heldOrder.end(), start),
                      m_heldOrder.end());
    Deliver(held.payload, held.fin, start);
  }
  // Segments the drain overtook (a retransmission covering several held ones) are stale.
  for (auto it = m_held.begin(); it != m_held.end();) {
    if (Diff(it->first, m_rcvNxt) < 0) {
      uint32_t start = it->first;
      it = m_held.erase(it);
      m_heldOrder.erase(std::remove(m_heldOrder.begin(), m_heldOrder.end(), start),
                        m_heldOrder.end());
    } else {
      ++it;
    }
  }
  // Sent at once for duplicates and drops too. It has to follow the drain, or it would report
  // delivered segments as still held.
  SendPureAck(m_sndNxt, m_rcvNxt, HeldWords());
}

// Datagrams travel beside the stream: their acknowledgement number is not used, m_rcvNxt does not
// move and no ACK is returned. They are recorded in any state but echoed only when established.
void TcpConnection::InputDatagram(const Inbound& in) {
  m_lastInMs = Now();
  ++m_counters.datagramsIn;
  const Segment& s = in.segment();
  ConnectionDatagram d;
  d.compressed = (s.flags & kUrg) != 0;
  d.slot = s.seq;
  d.payload = s.payload;
  d.atMs = Now();
  if (m_server.m_options.keepStream) m_datagrams.push_back(d);
  if (m_server.m_onDatagram) m_server.m_onDatagram(*this, d);
  // The state is read after the callback, so a connection closed in there sends no echo.
  if (m_state != TcpState::kEstablished || m_server.m_options.mode != TcpMode::kEcho ||
      !m_server.m_options.echoDatagrams) {
    return;
  }
  if (d.compressed) {
    // For a compressed datagram the sequence slot holds head fields, so the echo unpacks them and
    // packs them again.
    SendCompressedDatagram(UnpackHeadFields(d.slot), d.payload);
  } else {
    SendDatagram(d.payload);
  }
}

void TcpConnection::Step() {
  const TcpServerOptions& o = m_server.m_options;
  uint64_t now = Now();
  bool live = m_state == TcpState::kEstablished || m_state == TcpState::kSynReceived ||
              m_state == TcpState::kSynSent;
  if (!live) return;
  if (m_clockPending) {
    m_clockPending = false;
    m_lastInMs = now;
    m_lastOutMs = now;
  }
  // Checked before any sending, and it closes without telling the other side.
  if (o.idleTimeoutMs != 0 && now - m_lastInMs >= o.idleTimeoutMs) {
    Stop(TcpState::kClosed);
    return;
  }
  if (m_state == TcpState::kEstablished && !m_sourceWritten) {
    // Set first, so the source goes out once for each run of the connection; Restart clears it.
    m_sourceWritten = true;
    // In writes of 64000 bytes, as the client's socket layer writes.
    for (uint64_t at = 0; at < o.sourceBytes; at += 64000) {
      // 150000 source bytes become writes of 64000, 64000 and 22000, and the last segment of each
      // carries PSH.
      Write(StreamBytes(at, static_cast<size_t>(std::min<uint64_t>(64000, o.sourceBytes - at))));
    }
  }
  if (!m_paused && m_state != TcpState::kEstablished) {
    // Before the handshake ends only the SYN (or SYN-ACK) goes out. The opener's SYN comes
    // again on the timer; a SYN-ACK only answers a SYN, so a client's own SYN repetition and
    // a scripted wrong SYN-ACK stay deterministic.
    if (!m_queue.empty()) {
      OwnSegment& first = m_queue.front();
      if (first.sendCount == 0 || (m_active && now - first.lastSentMs >= o.rtoMs)) {
        Transmit(first);
      }
    }
  } else if (!m_paused) {
    // Counts sent segments passed so far. Once the window is full and all in flight have been
    // seen, the rest of a long queue need not be walked: with a window of 4 and four sent at the
    // front, it stops at the fifth.
    size_t seen = 0;
    for (OwnSegment& seg : m_queue) {
      if (seg.sendCount > 0) {
        ++seen;
        // With rtoMs 200, a SACKed segment waits 800 ms and any other 200 ms.
        uint64_t wait = seg.sacked ? o.rtoMs * kSackedRtoFactor : o.rtoMs;
        if (now - seg.lastSentMs >= wait) Transmit(seg);
      } else if (m_inFlight < o.windowSegments) {
        Transmit(seg);
        ++seen;
      } else if (seen >= m_inFlight) {
        break;
      }
    }
  }
  // Measured from the last output, so anything sent above puts the probe off. A pause does not
  // hold it back.
  if (m_state == TcpState::kEstablished && o.keepAliveIntervalMs != 0 &&
      now - m_lastOutMs >= o.keepAliveIntervalMs) {
    SendKeepAlive();
  }
}

// Follows the same conditions as Step and must change with it. Too late a time delays a
// repetition; a time at which Step does nothing makes the carrier call in vain. Now() means there
// is work at once.
uint64_t TcpConnection::NextDueMs() const {
  const TcpServerOptions& o = m_server.m_options;
  bool live = m_state == TcpState::kEstablished || m_state == TcpState::kSynReceived ||
              m_state == TcpState::kSynSent;
  if (!live) return kNever;
  if (m_clockPending) return Now();
  uint64_t next = kNever;
  if (o.idleTimeoutMs != 0) next = m_lastInMs + o.idleTimeoutMs;
  if (m_state == TcpState::kEstablished && !m_sourceWritten) return Now();
  if (m_state == TcpState::kEstablished && o.keepAliveIntervalMs != 0) {
    next = std::min(next, m_lastOutMs + o.keepAliveIntervalMs);
  }
  // While paused, only the idle time-out and the keep-alive are left to wait for.
  if (m_paused) return next;
  if (m_state != TcpState::kEstablished) {
    if (m_queue.empty()) return next;
    const OwnSegment& first = m_queue.front();
    if (first.sendCount == 0) return Now();
    // Only the opener has a timer for its SYN.
    return m_active ? std::min(next, first.lastSentMs + o.rtoMs) : next;
  }
  size_t seen = 0;
  for (const OwnSegment& seg : m_queue) {
    if (seg.sendCount > 0) {
      ++seen;
      uint64_t wait = seg.sacked ? o.rtoMs * kSackedRtoFactor : o.rtoMs;
      next = std::min(next, seg.lastSentMs + wait);
    } else if (m_inFlight < o.windowSegments) {
      return Now();
    } else if (seen >= m_inFlight) {
      break;
    }
  }
  return next;
}

// Cuts data into segments and only queues them; the next Step sends them. Their numbers are fixed
// here, so a write before the handshake ends simply waits behind the SYN. Empty data queues
// nothing.
void TcpConnection::Write(const Bytes& data) {
  size_t at = 0;
  while (at < data.size()) {
    size_t n = std::min(kMaxSegmentPayload, data.size() - at);
    OwnSegment seg;
    seg.seq = m_sndTail;
    seg.payload.assign(data.begin() + static_cast<long>(at),
                       data.begin() + static_cast<long>(at + n));
    m_sndTail += static_cast<uint32_t>(n);
    at += n;
    if (at == data.size()) seg.flags |= kPsh;
    m_queue.push_back(std::move(seg));
  }
  m_written += data.size();
}

void TcpConnection::SendFin() {
  // Queued like data, so it goes out after earlier writes and is repeated until acknowledged.
  OwnSegment fin;
  fin.seq = m_sndTail;
  fin.flags = kFin;
  m_sndTail += 1;
  m_queue.push_back(fin);
}

void TcpConnection::SendRst() {
  Segment s = Header(kRst | kAck, m_sndNxt, m_rcvNxt);
  Emit(s, false);
  ++m_counters.rstsOut;
  Stop(TcpState::kReset);
}

void TcpConnection::SendAck() { SendPureAck(m_sndNxt, m_rcvNxt, HeldWords()); }

void TcpConnection::SendAckWithSack(const std::vector<uint32_t>& words) {
  SendPureAck(m_sndNxt, m_rcvNxt, words);
}

void TcpConnection::SendAckNumber(uint32_t ack) {
  // m_rcvNxt is untouched, so the next ordinary ACK is right again.
  SendPureAck(m_sndNxt, ack, {});
  ++m_counters.faultsOut;
}

bool TcpConnection::SendStaleSack() {
  if (m_deliveredStarts.empty()) return false;
  // Names a segment that was delivered and so is no longer held.
  SendPureAck(m_sndNxt, m_rcvNxt, {m_deliveredStarts.front()});
  ++m_counters.faultsOut;
  return true;
}

// Sent straight at m_sndNxt without moving it, so the next queued segment can use the same
// numbers.
void TcpConnection::SendBadHeaderLength(uint8_t words, const Bytes& payload) {
  Segment s = Header(kAck | kPsh, m_sndNxt, m_rcvNxt);
  s.headerWords = words;
  s.payload = payload;
  Emit(s, true);
  ++m_counters.faultsOut;
}

void TcpConnection::SendKeepAlive() {
  // One below m_sndNxt is a number already used, which marks it as a probe. SendPureAck counts it
  // as an ACK, so that count is taken back.
  SendPureAck(m_sndNxt - 1, m_rcvNxt, {});
  --m_counters.acksOut;
  ++m_counters.keepAlivesOut;
}

void TcpConnection::SendData(uint32_t seq, const Bytes& payload, uint8_t flags) {
  Segment s = Header(static_cast<uint8_t>(flags | kAck), seq, m_rcvNxt);
  s.payload = payload;
  Emit(s, true);
  ++m_counters.faultsOut;
}

void TcpConnection::SendDatagram(const Bytes& packet) {
  // The sequence slot is 0 because datagrams take no numbers from the stream.
  Segment s = Header(kDatagram | kAck, 0, m_rcvNxt);
  s.payload = packet;
  Emit(s, true);
  ++m_counters.datagramsOut;
}

void TcpConnection::SendCompressedDatagram(const HeadFields& head, const Bytes& body) {
  Segment s = Header(kDatagram | kUrg | kAck,
                     PackHeadFields(head.bodyVersion, head.encrypted, head.compressFlag), m_rcvNxt);
  s.payload = body;
  Emit(s, true);
  ++m_counters.datagramsOut;
}

void TcpConnection::PauseOutput(bool on) { m_paused = on; }

// Ignores the window, the pause and the timers. The index counts from the oldest segment still
// unacknowledged, so it shifts as ACKs arrive.
bool TcpConnection::TransmitSegment(size_t index) {
  if (index >= m_queue.size()) return false;
  Transmit(m_queue[index]);
  return true;
}

// Sends neither FIN nor RST; a later segment other than a plain SYN or an RST is then answered
// with a reset by Input.
void TcpConnection::Close() { Stop(TcpState::kClosed); }

// --- TcpServer ---

TcpServer::TcpServer(ScriptedPeer& peer, TcpServerOptions options)
    : m_peer(peer), m_options(options) {
  // The peer holds one service at a time and must outlive this server, whose destructor detaches
  // it.
  m_peer.Attach(this);
}

TcpServer::~TcpServer() { m_peer.Attach(nullptr); }

TcpConnection& TcpServer::Make(const Key& key) {
  auto found = m_connections.find(key);
  // A known key gives back the same object and does not make it the newest.
  if (found != m_connections.end()) return *found->second;
  std::unique_ptr<TcpConnection> c(
      new TcpConnection(*this, key.from, key.localPort, key.remotePort));
  TcpConnection& ref = *c;
  // The map owns the connection through a pointer, so references handed out stay good when other
  // entries are added.
  m_connections[key] = std::move(c);
  m_newest = &ref;
  return ref;
}

TcpConnection& TcpServer::Connect(const Endpoint& to, uint16_t localPort, uint16_t remotePort) {
  // The key takes the remote port before the local one, the reverse of this method's parameters,
  // to match the key OnInput builds from source and destination port.
  TcpConnection& c = Make(Key{to, remotePort, localPort});
  c.StartActive();
  return c;
}

TcpConnection* TcpServer::Only() { return m_newest; }

std::vector<TcpConnection*> TcpServer::Connections() {
  std::vector<TcpConnection*> out;
  for (auto& entry : m_connections) out.push_back(entry.second.get());
  return out;
}

TcpConnection* TcpServer::Find(const Endpoint& from, uint16_t remotePort, uint16_t localPort) {
  auto found = m_connections.find(Key{from, remotePort, localPort});
  return found == m_connections.end() ? nullptr : found->second.get();
}

void TcpServer::OnInput(ScriptedPeer& peer, const Inbound& in) {
  (void)peer;
  // While silent, input is lost and timers stand still, but the connections keep their state.
  if (m_silent) return;
  if (!in.ok()) {
    ++m_unmatched.undecodable;
    return;
  }
  if (in.decoded.prefixed && !in.qel.ok()) {
    ++m_unmatched.badPrefix;
    return;
  }
  const Segment& s = in.segment();
  Key key{in.from, s.srcPort, s.dstPort};
  auto found = m_connections.find(key);
  // Handled before the unknown-connection branch, so a stray datagram is counted but gets no
  // reset.
  if (s.Has(kDatagram)) {
    if (found == m_connections.end()) {
      ++m_unmatched.datagrams;
    } else {
      found->second->InputDatagram(in);
    }
    return;
  }
  if (found == m_connections.end()) {
    if (s.Has(kSyn) && !s.Has(kAck)) {
      TcpConnection& c = Make(key);
      if (m_onAccept) m_onAccept(c);
      c.StartPassive(in);
      // Sends the SYN-ACK within the same call instead of at the carrier's next step.
      c.Step();
      return;
    }
    ++m_unmatched.segments;
    // A reset is not answered with a reset, or two ends could go on forever. For 20 bytes at 300
    // with ACK 700, the answer has sequence 700 and acknowledgement 320.
    if (!s.Has(kRst)) {
      Segment rst;
      rst.srcPort = s.dstPort;
      rst.dstPort = s.srcPort;
      rst.flags = kRst | kAck;
      rst.seq = s.ack;
      rst.ack = s.seq + TcpLength(s);
      m_peer.Send(in.from, rst);
      ++m_unmatched.rstsOut;
    }
    return;
  }
  found->second->Input(in);
  // Sends echoed data, and segments that the ACK has just made room for, without waiting for the
  // next step.
  found->second->Step();
}

void TcpServer::OnStep(ScriptedPeer& peer) {
  (void)peer;
  if (m_silent) return;
  for (auto& entry : m_connections) entry.second->Step();
}

uint64_t TcpServer::NextDueMs() const {
  if (m_silent) return kNever;
  uint64_t next = kNever;
  for (const auto& entry : m_connections) next = std::min(next, entry.second->NextDueMs());
  return next;
}

}  // namespace lwip
}  // namespace vorna_peer
