// The access server the demo talks to: the loopback plain access server of the test peers, run
// as a child process of the demo so that the demo itself links the shared library only.
//
// It listens on 127.0.0.1 with an ephemeral port and prints "PORT <n>" on its first line; it
// also serves the same server over the user-space TCP ("lwip://", the server TCP of the test
// peers on a UDP port, relayed to the access server) and prints "LWIP <n>" on the second. Then
// it takes one command per line on standard input:
//   route <id>   sends a route change to the newest session
//   quit         stops (so does the end of input)
// The login queue shows three positions before the session starts; data is echoed back.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "peers/lwip/LwipTcpServer.h"
#include "peers/lwip/StreamRelay.h"
#include "peers/lwip/UdpPeerRunner.h"
#include "peers/plain/PlainAccessServer.h"

using namespace vorna_peer::plain;

int main(int argc, char** argv) {
  PlainServerConfig cfg;
  cfg.waits = {{3, 3, 6}, {2, 3, 4}, {1, 3, 2}};
  cfg.echo = EchoMode::kUnmerged;
  cfg.recordTraffic = false;
  if (argc > 1) cfg.dhPrimeHex = argv[1];  // the prime the client uses for key method 3
  PlainAccessServer server(cfg);
  if (!server.Listen() || !server.Start()) {
    std::fprintf(stderr, "demo peer: cannot listen on loopback\n");
    return 1;
  }
  std::printf("PORT %u\n", static_cast<unsigned>(server.Port()));
  vorna_peer::lwip::ScriptedPeer udpPeer;
  udpPeer.KeepLog(false);
  vorna_peer::lwip::TcpServerOptions options;
  options.mode = vorna_peer::lwip::TcpMode::kSink;
  options.keepStream = false;
  vorna_peer::lwip::TcpServer tcp(udpPeer, options);
  vorna_peer::lwip::UdpPeerRunner runner(udpPeer);
  if (!runner.Open()) {
    std::fprintf(stderr, "demo peer: cannot open a UDP port on loopback\n");
    return 1;
  }
  runner.Start();
  vorna_peer::lwip::StreamRelay relay(runner, tcp, server.Port());
  if (!relay.Start()) {
    std::fprintf(stderr, "demo peer: the relay cannot reach the access server\n");
    return 1;
  }
  std::printf("LWIP %u\n", static_cast<unsigned>(runner.Port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("route ", 0) == 0) {
      server.SendRouteChange(std::strtoull(line.c_str() + 6, nullptr, 10));
    } else if (line == "quit") {
      break;
    }
  }
  relay.Stop();
  runner.Stop();
  server.Stop();
  return 0;
}
