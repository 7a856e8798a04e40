#pragma once

// Carries a ScriptedPeer's datagrams over a real UDP socket on 127.0.0.1 with an ephemeral
// port, either stepped by the test or on a thread of its own.
//
//   vorna_peer::lwip::ScriptedPeer peer;
//   vorna_peer::lwip::UdpPeerRunner runner(peer);
//   ASSERT_TRUE(runner.Open());             // peer.Self() is now 127.0.0.1:<port>
//   runner.Step(10);                        // steppable: wait up to 10 ms, feed, send answers
//   runner.Start(); ... runner.Stop();      // threaded; Stop() joins, the destructor stops too
//   { auto locked = runner.Lock(); peer.Send(...); }   // the answer leaves when it unlocks
//   runner.WaitFor([&] { return peer.Count(lwip::Any()) > 0; }, std::chrono::seconds(5));
//
// Datagrams are read whole whatever their size (an oversized one reaches the peer flagged).
// The peer's clock is the library's (NowMs()).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "peers/lwip/LwipPeer.h"

namespace vorna_peer {
namespace lwip {

class UdpPeerRunner {
 public:
  // Holds the runner's lock; on release the peer's queued datagrams go out.
  class Locked {
   public:
    explicit Locked(UdpPeerRunner& runner) : m_runner(&runner), m_lock(runner.m_mutex) {}
    Locked(Locked&& other) noexcept = default;
    ~Locked();

   private:
    UdpPeerRunner* m_runner;
    std::unique_lock<std::mutex> m_lock;
  };

  explicit UdpPeerRunner(ScriptedPeer& peer);
  ~UdpPeerRunner();
  UdpPeerRunner(const UdpPeerRunner&) = delete;
  UdpPeerRunner& operator=(const UdpPeerRunner&) = delete;

  // Binds 127.0.0.1:0 and tells the peer its endpoint. False when that fails.
  bool Open();
  uint16_t Port() const { return m_self.port; }
  Endpoint Self() const { return m_self; }

  // One round: waits up to timeoutMs for a datagram (0: no wait), feeds what arrived to the
  // peer, steps it and sends what it queued. Only while not started.
  void Step(int timeoutMs);

  void Start();
  void Stop();

  Locked Lock() { return Locked(*this); }
  // Waits until pred (run under the lock) holds, at most timeout. Threaded mode.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // sendto failures so far.
  size_t SendErrors();

 private:
  void Round(int timeoutMs);
  void SendQueued();  // with m_mutex held
  void Wake();

  ScriptedPeer& m_peer;
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  Endpoint m_self;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  size_t m_sendErrors = 0;
  std::vector<uint8_t> m_buffer;
  std::thread m_thread;
};

}  // namespace lwip
}  // namespace vorna_peer
