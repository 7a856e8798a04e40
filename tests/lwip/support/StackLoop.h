#pragma once

// Runs the user-space TCP against scripted peers on the in-memory network and the virtual
// clock, one millisecond at a time, all on the test's thread:
//
//   lwip_test::VirtualClock clock;
//   lwip_test::LossyNetwork net;
//   lwip_test::NetworkDatagramIo io(net, 0x0A000001);
//   vorna_peer::lwip::ScriptedPeer peer;
//   lwip_test::NetworkPeer server(net, peer, {0x0A000002, 8000});
//   lwip_test::StackLoop loop(clock);
//   loop.SetTurn([] { /* one stack turn: due timers, poll, dispatch */ });
//   loop.AddPeer(server);
//   ASSERT_TRUE(loop.RunUntil([&] { return connected; }, 5000));   // virtual ms
//
// Each round: the turn, then every peer's step, then the clock moves 1 ms. A 60-second
// time-out of the stack is 60 000 rounds: milliseconds of real time.

#include <cstdint>
#include <functional>
#include <vector>

#include "lwip/support/LossyNetwork.h"
#include "lwip/support/VirtualClock.h"
#include "peers/lwip/LwipPeer.h"

namespace lwip_test {

// A scripted peer bound to an endpoint of the network.
class NetworkPeer {
 public:
  NetworkPeer(LossyNetwork& net, vorna_peer::lwip::ScriptedPeer& peer, const Endpoint& at)
      : m_net(net), m_peer(peer), m_handle(net.Open()) {
    m_bound = net.Bind(m_handle, at) == 0;
    if (m_bound) peer.SetSelf(at);
  }
  ~NetworkPeer() { m_net.Close(m_handle); }
  NetworkPeer(const NetworkPeer&) = delete;
  NetworkPeer& operator=(const NetworkPeer&) = delete;

  // False when the endpoint was taken.
  bool Bound() const { return m_bound; }
  vorna_peer::lwip::ScriptedPeer& Peer() { return m_peer; }

  // Hands every datagram that has arrived to the peer, runs its due actions and sends what it
  // queued.
  void Step() {
    uint64_t now = NowMs();
    LossyNetwork::Datagram d;
    while (m_net.Receive(m_handle, &d)) m_peer.Input(d.from, d.bytes.data(), d.bytes.size(), now);
    m_peer.Step(now);
    for (const vorna_peer::lwip::Outbound& out : m_peer.TakeOutput()) {
      m_net.Send(m_handle, out.to, out.bytes.data(), out.bytes.size());
    }
  }

 private:
  LossyNetwork& m_net;
  vorna_peer::lwip::ScriptedPeer& m_peer;
  int m_handle;
  bool m_bound = false;
};

class StackLoop {
 public:
  explicit StackLoop(VirtualClock& clock) : m_clock(clock) {}

  // The stack's turn, run first in every round (none: only peers and clock move).
  void SetTurn(std::function<void()> turn) { m_turn = std::move(turn); }
  void AddPeer(NetworkPeer& peer) { m_peers.push_back(&peer); }

  // One round: turn, peers, clock + 1 ms.
  void Round() {
    if (m_turn) m_turn();
    for (NetworkPeer* peer : m_peers) peer->Step();
    m_clock.Advance(1);
    ++m_rounds;
  }

  // Rounds until done() holds (checked before each round and after the last) or maxMs of
  // virtual time have passed. True when done() held.
  bool RunUntil(const std::function<bool()>& done, uint64_t maxMs) {
    for (uint64_t ms = 0; ms < maxMs; ++ms) {
      if (done()) return true;
      Round();
    }
    return done();
  }
  // Exactly ms rounds.
  void RunFor(uint64_t ms) {
    for (uint64_t i = 0; i < ms; ++i) Round();
  }

  uint64_t Rounds() const { return m_rounds; }

 private:
  VirtualClock& m_clock;
  std::function<void()> m_turn;
  std::vector<NetworkPeer*> m_peers;
  uint64_t m_rounds = 0;
};

}  // namespace lwip_test
