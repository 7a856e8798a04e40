#pragma once

// The loopback plumbing every protocol test peer shares: a listener on 127.0.0.1 with an
// ephemeral port, the accepted connections, and two ways of running them.
//
// A protocol peer derives from PeerServer and returns a PeerSession for each accepted
// connection; the session reads PeerConnection::Input(), consumes what it parsed and queues its
// answers with Send(). The server calls PeerSession::OnStep() after every pump of the
// connection's bytes, and OnClosed() once when it ends (either side).
//
//   class EchoSession : public vorna_peer::PeerSession {
//     void OnStep(vorna_peer::PeerConnection& c) override {
//       c.Send(c.Input());
//       c.Consume(c.Input().size());
//     }
//   };
//   class EchoServer : public vorna_peer::PeerServer {
//     std::unique_ptr<vorna_peer::PeerSession> NewSession(vorna_peer::PeerConnection&) override {
//       return std::make_unique<EchoSession>();
//     }
//   };
//
//   EchoServer server;
//   ASSERT_TRUE(server.Listen());          // 127.0.0.1:<ephemeral>, see Port()
//
// Steppable mode (deterministic; the test and the client share one thread):
//   server.Step(0);                        // accept, pump every connection once, run sessions
//   server.StepUntil([&] { return done; }, std::chrono::seconds(5), [&] { client.Poll(); });
//
// Threaded mode (the peer runs on its own thread until stopped; connector and engine tests):
//   server.Start();  ...  server.Stop();   // Stop() joins; the destructor stops too
//   { auto lock = server.Lock(); /* read the session's observations */ }
//   server.WaitFor([&] { return done; }, std::chrono::seconds(5));  // predicate runs locked
//
// Every step holds the server's lock while it touches connections and sessions, so a test that
// reads observations or changes a scripted mode under Lock() never races the peer's thread.
// Every wait is bounded by the caller's deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/common/PeerConnection.h"

namespace vorna_peer {

// The protocol state of one accepted connection.
class PeerSession {
 public:
  virtual ~PeerSession() = default;
  // Runs after each pump of the connection (also when no byte moved), under the server's lock.
  virtual void OnStep(PeerConnection& connection) = 0;
  // Runs once when the connection has ended, before it is dropped. Input() still holds what
  // was received and not consumed.
  virtual void OnClosed(PeerConnection& connection) { (void)connection; }
};

class PeerServer {
 public:
  // Connections served at once; further clients are accepted and closed at once.
  static constexpr size_t kMaxConnections = 64;

  PeerServer();
  virtual ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and listens. Returns false when that fails.
  bool Listen();
  // The port Listen() obtained (0 before).
  uint16_t Port() const { return m_port; }
  // "127.0.0.1:<port>".
  std::string Address() const;
  // A loopback port nobody listens on: a connect to it is refused.
  static uint16_t RefusedPort();

  // One round: waits up to timeoutMs for any socket to become ready (0: do not wait), accepts
  // new clients, pumps every connection, runs the sessions, and drops ended connections.
  // Returns true when anything moved. Never call it while the thread runs.
  bool Step(int timeoutMs = 0);

  // Steps until pred() holds or the deadline passes; `between` (optional) runs after each step,
  // e.g. to poll the client under test on the same thread. pred runs under the lock. Returns
  // whether pred held.
  bool StepUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline,
                 const std::function<void()>& between = {});

  // Runs Step() on a thread of the server's own until Stop(). Start() returns false when the
  // thread runs already or the server is not listening.
  bool Start();
  // Stops and joins the thread (no-op when it is not running).
  void Stop();
  bool Running() const { return m_thread.joinable(); }

  // Waits (threaded mode) until pred() holds, checked under the lock after each step of the
  // thread, or until the deadline. Returns whether pred held.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline);

  // The lock every step holds; take it to read or change a session's state in threaded mode.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(m_mutex); }

  // Closes every connection now (their sessions see OnClosed), e.g. to play a server restart.
  void CloseAll(bool reset = false);
  // Stops accepting: the listening socket closes, later connects are refused.
  void StopListening();

  // Counters (read under the lock in threaded mode).
  uint64_t AcceptedCount() const { return m_accepted; }
  size_t OpenConnections() const { return m_connections.size(); }

 protected:
  // Makes the protocol state of a new connection. Runs under the lock.
  virtual std::unique_ptr<PeerSession> NewSession(PeerConnection& connection) = 0;

  // Calls fn for every open connection and its session, under the lock held by the caller.
  void ForEachSession(const std::function<void(PeerConnection&, PeerSession&)>& fn);

 private:
  struct Entry {
    std::unique_ptr<PeerConnection> connection;
    std::unique_ptr<PeerSession> session;
  };

  bool StepLocked(int timeoutMs);
  void AcceptAll();
  void Wake();
  void ThreadMain();

  int m_listenFd = -1;
  uint16_t m_port = 0;
  int m_wake[2] = {-1, -1};  // self-pipe: Stop() and test changes end a waiting poll early
  std::recursive_mutex m_mutex;
  std::condition_variable_any m_stepped;
  std::vector<Entry> m_connections;
  uint64_t m_accepted = 0;
  uint64_t m_nextId = 1;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

}  // namespace vorna_peer
