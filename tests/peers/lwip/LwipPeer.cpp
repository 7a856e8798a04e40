/*
 * Takes datagrams from a carrier, decodes and logs them, runs the script's matching rules and then
 * hands them to an attached service. Whatever rules, timed actions or the service send is queued
 * in one output list that TakeOutput empties. Input and Step both move the shared clock first and
 * then run overdue timed actions, so a script's timed changes are in place before the new datagram
 * is looked at. Timestamps from arriving segments are remembered per sender, and Stamp uses them
 * to fill in the echo of later replies.
 */
#include "peers/lwip/LwipPeer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/system/Clock.h"

namespace vorna_peer {
namespace lwip {

std::string Endpoint::Text() const {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu,
                (ip >> 8) & 0xFFu, ip & 0xFFu, port);
  return text;
}

uint64_t NowMs() {
  timespec now = VBase::ReadWallClock();
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

Match Any() {
  return [](const Inbound&) { return true; };
}

Match FlagsAre(uint8_t flags) {
  return [flags](const Inbound& in) { return in.ok() && in.segment().flags == flags; };
}

Match HasFlags(uint8_t mask) {
  return [mask](const Inbound& in) { return in.ok() && in.segment().Has(mask); };
}

Match SeqIs(uint32_t seq) {
  return [seq](const Inbound& in) { return in.ok() && in.segment().seq == seq; };
}

Match Undecodable() {
  return [](const Inbound& in) { return !in.ok(); };
}

void ScriptedPeer::ExpectPrefix(const QelParams& params) {
  m_expectPrefix = true;
  m_qel = params;
  m_qelSeed = QelSeed(params);
}

void ScriptedPeer::Input(const Endpoint& from, const uint8_t* data, size_t size, uint64_t nowMs) {
  // The clock never runs backwards: an earlier nowMs leaves it where it was.
  m_nowMs = std::max(m_nowMs, nowMs);
  RunDue();
  Inbound in;
  in.from = from;
  in.atMs = m_nowMs;
  if (data != nullptr) in.bytes.assign(data, data + size);
  in.oversized = size > kReceiveLimit;
  in.decoded = Decode(in.bytes, m_expectPrefix);
  if (m_expectPrefix && in.decoded.prefixed && in.bytes.size() >= kPrefixSize) {
    // Worked out again for each datagram because SetSelf may be called after ExpectPrefix, and the
    // mix depends on the peer's address and port.
    m_qelMix = QelMix(m_qel, m_self.ip, m_self.port);
    in.qel = VerifyPrefix(in.decoded.prefix, m_qel, m_qelSeed, m_qelMix);
  }
  // A zero stamp counts as none and must not replace an earlier real one.
  if (in.ok() && in.segment().stamp != 0) {
    m_stamps[from] = PeerStamp{in.segment().stamp, m_nowMs};
  }
  if (m_keepLog) m_received.push_back(in);
  // A copy: actions may add or remove rules while the rules run.
  std::vector<Rule> rules = m_rules;
  for (const Rule& rule : rules) {
    // Looking the rule up by id skips one that an earlier action of this round removed. Rules
    // added meanwhile are not in the copy and wait for the next datagram.
    auto live = std::find_if(m_rules.begin(), m_rules.end(),
                             [&](const Rule& r) { return r.id == rule.id; });
    if (live == m_rules.end() || !rule.match(in)) continue;
    // The use is counted before the action runs, so a rule added with times 1 is already gone if
    // its action looks or feeds in more data. A limit of -1 is not counted down.
    if (live->remaining > 0 && --live->remaining == 0) m_rules.erase(live);
    rule.action(*this, in);
  }
  if (m_service != nullptr) m_service->OnInput(*this, in);
}

void ScriptedPeer::Step(uint64_t nowMs) {
  m_nowMs = std::max(m_nowMs, nowMs);
  RunDue();
  if (m_service != nullptr) m_service->OnStep(*this);
}

void ScriptedPeer::RunDue() {
  for (;;) {
    // Earliest time first; equal times run in the order they were added.
    auto due = std::min_element(m_timed.begin(), m_timed.end(), [](const Timed& a, const Timed& b) {
      return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
    });
    if (due == m_timed.end() || due->atMs > m_nowMs) return;
    // Moved out and erased before it runs, because the action may call At and reallocate m_timed.
    // The search then starts afresh, so an action that adds itself again must pick a later time or
    // the loop does not end.
    TimedAction action = std::move(due->action);
    m_timed.erase(due);
    action(*this);
  }
}

std::vector<Outbound> ScriptedPeer::TakeOutput() {
  std::vector<Outbound> out;
  out.swap(m_output);
  return out;
}

uint64_t ScriptedPeer::NextDueMs() const {
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (const Timed& t : m_timed) next = std::min(next, t.atMs);
  if (m_service != nullptr) next = std::min(next, m_service->NextDueMs());
  return next;
}

int ScriptedPeer::On(Match match, Action action, int times) {
  // Ids start at 1, so 0 matches no rule and can be passed to Remove without effect.
  if (times == 0) return 0;
  int id = m_nextRule++;
  m_rules.push_back(Rule{id, std::move(match), std::move(action), times < 0 ? -1 : times});
  return id;
}

void ScriptedPeer::Remove(int rule) {
  m_rules.erase(std::remove_if(m_rules.begin(), m_rules.end(),
                               [rule](const Rule& r) { return r.id == rule; }),
                m_rules.end());
}

void ScriptedPeer::At(uint64_t atMs, TimedAction action) {
  m_timed.push_back(Timed{atMs, m_nextTimed++, std::move(action)});
}

void ScriptedPeer::Send(const Endpoint& to, const Segment& segment) {
  SendRaw(to, Encode(segment));
}

void ScriptedPeer::SendRaw(const Endpoint& to, Bytes bytes) {
  // The log must copy the bytes before the next line moves them away.
  if (m_keepLog) m_sent.push_back(Outbound{to, bytes});
  m_output.push_back(Outbound{to, std::move(bytes)});
}

Segment ScriptedPeer::ReplyTo(const Inbound& in, uint8_t flags) const {
  Segment s;
  s.srcPort = in.segment().dstPort;
  s.dstPort = in.segment().srcPort;
  s.flags = flags;
  s.window = 0xFFFF;
  Stamp(s, in.from);
  return s;
}

void ScriptedPeer::Stamp(Segment& segment, const Endpoint& to) const {
  segment.stamp = static_cast<uint16_t>(m_nowMs);
  auto found = m_stamps.find(to);
  // For example, stamp 65000 that arrived at 1000 ms is echoed at 2000 ms as 66000 - 65536 = 464.
  segment.echo = found == m_stamps.end()
                     ? 0
                     : static_cast<uint16_t>(found->second.stamp + (m_nowMs - found->second.atMs));
}

size_t ScriptedPeer::Count(const Match& match) const {
  return static_cast<size_t>(std::count_if(m_received.begin(), m_received.end(), match));
}

// The pointer leads into m_received, so the next logged datagram may invalidate it.
const Inbound* ScriptedPeer::Last(const Match& match) const {
  for (auto it = m_received.rbegin(); it != m_received.rend(); ++it) {
    if (match(*it)) return &*it;
  }
  return nullptr;
}

}  // namespace lwip
}  // namespace vorna_peer
