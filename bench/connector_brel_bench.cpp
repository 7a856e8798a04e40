// Echo round trips of the direct Brel transport on loopback (Send -> the loopback Brel server's
// echo -> Update/Recv), per payload size, with and without its cipher, beside a raw TCP
// ping-pong of the same payloads on the same thread: the difference is the cost of our framing,
// the cipher and the transport's buffers.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/storage/log/Log.h"
#include "connector/records/InitializeInfo.h"
#include "connector/transport/brel/BrelApi.h"
#include "peers/brel/BrelServer.h"

namespace {

std::string Payload(size_t size) {
  static const char kWords[] = "player moved to zone 12 hp 100 mana 37 item sword-of-light ";
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = kWords[(i * 7 + i / 61) % (sizeof(kWords) - 1)];
  return s;
}

// One connected transport with its echo server, stepped on the caller's thread.
struct Session {
  std::unique_ptr<vorna_peer::BrelServer> server;
  Vorna::BRELAPI::brelapi api;

  bool Open(int encMethod) {
    VBase::SetLogLevel(VBase::kLogNone);  // per-message log lines would dominate
    vorna_peer::BrelServerConfig config;
    config.record = false;
    server = std::make_unique<vorna_peer::BrelServer>(config);
    if (!server->Listen()) return false;
    Vorna::Conn::GInitializeInfo info;
    info.MaxBufferSize = 65536;
    info.EncMethod = encMethod;
    info.KeyMaking = encMethod;
    info.ServiceName = "bench.service";
    api.SetGameInfo(1, nullptr);
    api.SetAuthInfo("", 0, 0, "bench-account", "", "", "");
    if (!api.Initialize(&info)) return false;
    if (api.Start(server->Url().c_str(), nullptr) != 0) return false;
    for (int i = 0; i < 100000; ++i) {
      server->Step(0);
      MarlEvent ev{0, 0};
      if (api.Update(&ev) != 0) return false;
      if ((ev.bits & 0x08) != 0) return true;
    }
    return false;
  }

  bool RoundTrip(const std::string& payload, VBase::VString* out) {
    const int sent = api.Send(0, payload.data(), int(payload.size()), 0, false, nullptr);
    if (sent != 0 && sent != -25) return false;  // -25: the rest goes out with the updates
    for (int i = 0; i < 1000000; ++i) {
      server->Step(0);
      MarlEvent ev{0, 0};
      if (api.Update(&ev) != 0) return false;
      if ((ev.bits & 0x04) != 0 && api.Recv(out, nullptr, nullptr, false) == 0) return true;
    }
    return false;
  }
};

void BM_BrelEcho(benchmark::State& state) {
  const int encMethod = int(state.range(1));
  const std::string payload = Payload(size_t(state.range(0)));
  Session s;
  if (!s.Open(encMethod)) {
    state.SkipWithError("session did not connect");
    return;
  }
  VBase::VString out;
  for (auto _ : state) {
    if (!s.RoundTrip(payload, &out) || size_t(out.length()) != payload.size()) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(payload.size()));
  state.SetLabel(encMethod != 0 ? "aes" : "copy");
}
BENCHMARK(BM_BrelEcho)->ArgsProduct({{64, 1024, 16384}, {0, 1}});

// The same payloads over two connected loopback TCP sockets: the client writes, the server
// side reads and writes back, the client reads, all on one thread.
void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string payload = Payload(size_t(state.range(0)));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listener, 1);
  socklen_t len = sizeof(addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  const int server = ::accept(listener, nullptr, nullptr);
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::string buffer(payload.size(), '\0');
  auto readAll = [&](int fd) {
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::recv(fd, &buffer[got], buffer.size() - got, 0);
      if (n <= 0) return false;
      got += size_t(n);
    }
    return true;
  };
  for (auto _ : state) {
    if (::send(client, payload.data(), payload.size(), MSG_NOSIGNAL) != ssize_t(payload.size()) ||
        !readAll(server) ||
        ::send(server, buffer.data(), buffer.size(), MSG_NOSIGNAL) != ssize_t(buffer.size()) ||
        !readAll(client)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(payload.size()));
  ::close(client);
  ::close(server);
  ::close(listener);
}
BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
