// Round trip of one data message through the gate client and the loopback gate server peer
// (on a thread of its own): the client is ticked on the benchmark thread as its owner ticks it
// until the echo is read back. AES-128-CBC on, LZ4 with limit 0 (every message compressed).
// Beside it, a raw TCP ping-pong of the same payload with the echo on a thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "peers/gate/GateServer.h"
#include "rime/RimeError.h"
#include "rime/RimeGate.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"

namespace {

namespace peer = vorna_peer::gate;

const char kLoginKey[] = "BenchLoginKey-0123456789";

void BM_GateEcho(benchmark::State& state) {
  peer::GateServerConfig config;
  config.loginKey = kLoginKey;
  config.recordTraffic = false;
  peer::GateServer server(config);
  if (!server.Listen() || !server.Start()) {
    state.SkipWithError("gate server did not start");
    return;
  }
  rimeclt_gate_handle* h = nullptr;
  rimeclt_api_gate_create(&h, 1);
  rimeclt_api_gate_init(h);
  rimeclt_api_gate_init_encrypt(h, 3);
  rimeclt_api_gate_init_buffer(h, 65536);
  rimeclt_api_gate_init_compress(h, 2, 0);
  rimeclt_api_gate_set_login_ticket(h, peer::Base64UrlEncode(config.loginTicket).c_str());
  rimeclt_api_gate_set_login_key(h, kLoginKey);
  rimeclt_api_gate_set_address(h, server.Url().c_str());
  rimeclt_api_gate_set_uid(h, 1);
  rimeclt_gate_event ev = {};
  auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };
  bool ok = rimeclt_api_gate_start(h) == 0;
  for (auto until = deadline(); ok && h->state != rimeclt::kRimeStateDone;) {
    ok = rimeclt_api_gate_update(h, &ev) == 0 && std::chrono::steady_clock::now() < until;
  }
  const std::string payload = vorna_bench::GatePayload(size_t(state.range(0)));
  rimeclt_gate_send_msg msg = {};
  msg.msg_type = 2;
  msg.length = int32_t(payload.size());
  msg.data = payload.data();
  for (auto _ : state) {
    if (!ok) break;
    int rc = rimeclt_api_gate_send(h, &msg);
    ok = rc == 0 || rc == rimeclt::kRimeErrPartlySent || rc == rimeclt::kRimeErrSendBufferFull;
    bool echoed = false;
    for (auto until = deadline(); ok && !echoed;) {
      ok = rimeclt_api_gate_update(h, &ev) == 0 && std::chrono::steady_clock::now() < until;
      if (ok && (ev.bits & rimeclt::kRimeEventPackageReady)) {
        rimeclt_gate_recv_msg got = {};
        rc = rimeclt_api_gate_recv(h, &got, 0);
        echoed = rc == 0 && got.length == msg.length;
        ok = rc == 0 || rc == rimeclt::kRimeControlHandled || rc == rimeclt::kRimeErrPkgIncomplete;
      }
    }
  }
  if (!ok) state.SkipWithError("gate echo failed");
  rimeclt_api_gate_destroy(&h);
  server.Stop();
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  state.counters["msgs/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string payload = vorna_bench::GatePayload(size_t(state.range(0)));
  if (!vorna_bench::RunRawTcpPingPong(state, payload.data(), payload.size(),
                                      vorna_bench::EchoSide::kThread)) {
    return;
  }
  state.counters["msgs/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_GateEcho)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK_MAIN();
