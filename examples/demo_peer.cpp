// The access server the demo talks to: the loopback plain access server of the test peers, run
// as a child process of the demo so that the demo itself links the shared library only.
//
// It listens on 127.0.0.1 with an ephemeral port and prints "PORT <n>" on its first line, then
// takes one command per line on standard input:
//   route <id>   sends a route change to the newest session
//   quit         stops (so does the end of input)
// The login queue shows three positions before the session starts; data is echoed back.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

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
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("route ", 0) == 0) {
      server.SendRouteChange(std::strtoull(line.c_str() + 6, nullptr, 10));
    } else if (line == "quit") {
      break;
    }
  }
  server.Stop();
  return 0;
}
