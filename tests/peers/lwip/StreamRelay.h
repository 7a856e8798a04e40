#pragma once

// Carries a byte stream between the server TCP of the user-space TCP (TcpServer, on a
// UdpPeerRunner's thread) and a kernel TCP connection to a protocol server on 127.0.0.1, in both
// directions, on a thread of its own: so that a protocol server written for kernel TCP (the
// plain access server, the Brel server) serves a client over "lwip://".
//
//   vorna_peer::lwip::StreamRelay relay(runner, tcpServer, plainServer.Port());
//   ASSERT_TRUE(relay.Start());   // after runner.Start(); installs the server's OnData
//   ... relay.Stop();             // the destructor stops too
//
// Bytes the server TCP delivers go to the kernel connection; bytes read from it are written
// on the newest server TCP connection (under the runner's lock).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "peers/lwip/LwipTcpServer.h"
#include "peers/lwip/UdpPeerRunner.h"

namespace vorna_peer {
namespace lwip {

class StreamRelay {
 public:
  StreamRelay(UdpPeerRunner& runner, TcpServer& server, uint16_t tcpPort);
  ~StreamRelay();
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // Connects to 127.0.0.1:tcpPort and starts the thread. False when the connect fails.
  bool Start();
  void Stop();

 private:
  void Loop();

  UdpPeerRunner& m_runner;
  TcpServer& m_server;
  uint16_t m_port;
  int m_fd = -1;
  std::mutex m_lock;
  Bytes m_up;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace lwip
}  // namespace vorna_peer
