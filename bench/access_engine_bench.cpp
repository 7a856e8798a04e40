// The threaded protocol engine on loopback: a packet written on the host thread, sent by the
// engine thread, echoed by the slim access server, taken from the receive queue on the host
// thread. One packet in flight (round trip) and a window of 64 in flight (throughput), beside
// the kernel's loopback TCP ping-pong of the same payload.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "access/engine/Marl.h"
#include "base/storage/log/Log.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/LoopbackPingPong.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";

Bytes Payload(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
  return b;
}

// Wakes the host thread when the engine reports received packets.
class Waker : public Vorna::IMarlObserver {
 public:
  void OnWexConnected() override { Signal(); }
  void OnWexReconnected(Vorna::Result) override {}
  void OnWexDataSent(uint32_t, Vorna::Result r, const char*) override {
    if (r.ErrorCode != 0) failed = true;
  }
  void OnWexDataRecved(Vorna::Result, const char*) override { Signal(); }
  void OnWexWaiting(MarlQueueInfo) override {}
  void OnWexServerFull() override { failed = true; }
  void OnWexError(int, Vorna::Result, const char*) override {
    failed = true;
    Signal();
  }
  void OnWexDestroy(Vorna::CMarl*) override {}

  // Waits (bounded) for the next signal after the last one taken.
  bool Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    const bool ok =
        m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_signals > 0; });
    m_signals = 0;
    return ok;
  }
  std::atomic<bool> failed{false};

 private:
  void Signal() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      ++m_signals;
    }
    m_changed.notify_one();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_signals = 0;
};

void RunEngineEcho(benchmark::State& state, int window) {
  VBase::StartAtLoad();
  // The engine logs every packet at Info; measure the engine, not the log file.
  VBase::SetLogLevel(VBase::kLogError);
  vorna_peer::SlimServerConfig cfg;
  cfg.gameKey = "bench-key";
  cfg.keyMode = vorna_peer::kSlimKeyRawDh;
  cfg.dhPrimeHex = kPrime512;
  cfg.encMethod = 3;
  cfg.record = false;
  vorna_peer::SlimAccessServer server(cfg);
  if (!server.Listen() || !server.Start()) {
    state.SkipWithError("peer failed");
    return;
  }
  Waker waker;
  auto* engine = new Vorna::CMarl();
  engine->AddObserver(&waker);
  engine->Initialize(1, "bench-key", 2, 65536, nullptr, nullptr, kPrime512);
  engine->Start(server.Url().c_str(), 10);
  const Bytes bytes = Payload(static_cast<size_t>(state.range(0)));
  const VBase::VString payload(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  const Vorna::ZoneRouteInfo route;
  if (!waker.Wait() || !engine->IsConnected()) {
    state.SkipWithError("handshake failed");
  } else {
    int inFlight = 0;
    VBase::VString out;
    for (auto _ : state) {
      while (inFlight < window) {
        engine->Write(payload, route);
        ++inFlight;
      }
      // One echo back per iteration.
      while (!engine->Read(out)) {
        if (!waker.Wait() || waker.failed) break;
      }
      if (waker.failed || out.size() != payload.size()) {
        state.SkipWithError("echo failed");
        break;
      }
      --inFlight;
    }
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  engine->Finish();
  engine->RemoveObserver(&waker);
  VBase::CThreadBase* base = engine;
  VBase::CThreadBase::Destroy(base, false);
  server.Stop();
  VBase::SetLogLevel(VBase::kLogInfo);
}

void BM_EngineEchoRoundTrip(benchmark::State& state) { RunEngineEcho(state, 1); }
BENCHMARK(BM_EngineEchoRoundTrip)->Arg(64)->Arg(1024)->UseRealTime();

void BM_EngineEchoWindow64(benchmark::State& state) { RunEngineEcho(state, 64); }
BENCHMARK(BM_EngineEchoWindow64)->Arg(64)->Arg(1024)->UseRealTime();

// The kernel's loopback TCP alone: the same payload written and echoed back by a thread.
void BM_RawTcpPingPong(benchmark::State& state) {
  const Bytes payload = Payload(static_cast<size_t>(state.range(0)));
  if (!vorna_bench::RunRawTcpPingPong(state, payload.data(), payload.size(),
                                      vorna_bench::EchoSide::kThread)) {
    return;
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
