// Echo round trips of the direct Brel transport on loopback (Send -> the loopback Brel server's
// echo -> Update/Recv), per payload size, with and without its cipher, beside a raw TCP
// ping-pong of the same payloads on the same thread: the difference is the cost of our framing,
// the cipher and the transport's buffers.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/storage/log/Log.h"
#include "connector/records/InitializeInfo.h"
#include "connector/transport/brel/BrelApi.h"
#include "peers/brel/BrelServer.h"
#include "support/LoggerStart.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"
#include "support/Percentiles.h"

namespace {

// One connected transport with its echo server, stepped on the caller's thread.
struct Session {
  std::unique_ptr<vorna_peer::BrelServer> server;
  Vorna::BRELAPI::brelapi api;

  bool Open(int encMethod) {
    vorna_bench::RequireLogLevel(VBase::kLogNone);  // per-message log lines would dominate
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
  const std::string payload = vorna_bench::TextPayload(size_t(state.range(0)));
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
  vorna_bench::ReportMessages(state, payload.size());
  state.SetLabel(encMethod != 0 ? "aes" : "copy");
}
BENCHMARK(BM_BrelEcho)->ArgsProduct({{64, 1024, 16384}, {0, 1}});

// The same payloads over two connected loopback TCP sockets: the client writes, the server
// side reads and writes back, the client reads, all on one thread.
void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string payload = vorna_bench::TextPayload(size_t(state.range(0)));
  if (!vorna_bench::RunRawTcpPingPong(state, payload.data(), payload.size(),
                                      vorna_bench::EchoSide::kSameThread)) {
    return;
  }
  vorna_bench::ReportMessages(state, payload.size());
}
BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

// The static modules' load-time start (the logger included), then the benchmarks.
int main(int argc, char** argv) { return vorna_bench::RunWithLogger(argc, argv); }
