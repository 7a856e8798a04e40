// Messages through an older-interface connection of kind 1 (slim-client connector) and kind 2
// (direct Brel connector) on loopback: Write -> the connector's tick -> the server's echo ->
// OnDataRecvedProc -> Read, in manual update (the owner's Update loop), one message in flight
// and 64 in flight, beside a raw TCP ping-pong of the same payloads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "access/entry/Access.h"
#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "peers/brel/BrelServer.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"
#include "support/Percentiles.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times echoes over a connection driven entirely from the benchmark thread. Each echo benchmark
// builds a Session, whose Open starts a server, connects to it and spins on Update until
// ConnectObserver has recorded the outcome; the Session's destructor takes both down again. The
// observer ignores received data, so the timed loops find an echo by polling Read, and call Update
// whenever Read has nothing yet. Setup and teardown stay outside the timed loops. The raw TCP
// benchmark uses no Session and gives the baseline for the same sizes.
class ConnectObserver : public Vorna::IConnectorObserver {
 public:
  void OnConnectProc(const Vorna::Result& r, const Vorna::ConnectedInfo&) override {
    // 0 means still pending, 1 connected and 2 refused. A failure also leaves 0, so the wait in
    // Open ends at once instead of running to its time limit.
    connected = r.ErrorCode == 0 ? 1 : 2;
  }
  void OnReconnectProc(const Vorna::Result&) override {}
  void OnDisconnectProc(const Vorna::Result&) override {}
  void OnDataRecvedProc(const Vorna::Result&) override {}
  void OnConnectorErrorProc(const Vorna::Result&) override {}
  int connected = 0;
};

// One connected connection of the kind and its threaded server.
struct Session {
  // Open fills just one of slim and brel, by kind; the other stays null, which is why the
  // destructor tests both.
  std::unique_ptr<vorna_peer::SlimAccessServer> slim;
  std::unique_ptr<vorna_peer::BrelServer> brel;
  Vorna::IConnectorOld* connection = nullptr;
  // The connection is given this object's address, so it must stay in place until the connection
  // is destroyed. As a member it is still alive while the destructor body does that.
  ConnectObserver observer;

  // Returns false at the first step that fails and cleans nothing up itself; whatever was already
  // built is left to the destructor.
  bool Open(int kind) {
    VBase::SetLogLevel(VBase::kLogNone);
    std::string url;
    if (kind == 1) {
      vorna_peer::SlimServerConfig cfg;
      cfg.checkSignature = false;
      cfg.record = false;
      slim.reset(new vorna_peer::SlimAccessServer(cfg));
      if (!slim->Listen()) return false;
      slim->Start();
      url = slim->Url();
    } else {
      vorna_peer::BrelServerConfig cfg;
      cfg.record = false;
      brel.reset(new vorna_peer::BrelServer(cfg));
      if (!brel->Listen()) return false;
      brel->Start();
      url = brel->Url();
    }
    connection = Vorna::Access::GetInstance().CreateConnection(0, url.c_str(), 1 << 20, kind, 5);
    if (connection == nullptr) return false;
    connection->EnableManualUpdate(true);
    Vorna::_tagConnectorInitInfo info;
    // Kind 2 runs with EncMethod 1 and kind 1 with 0, so the figures of the two kinds differ by
    // this setting as well as by the connector.
    info.EncMethod = kind == 2 ? 1 : 0;
    if (connection->Initialize(&info) != 0) return false;
    // Registered before Connect so that the outcome cannot be reported before anyone listens.
    connection->AddObserver(&observer);
    if (connection->Connect(5) != 0) return false;
    // Connect returning 0 only means that the attempt has begun. The loop ticks without sleeping,
    // and a result still at 0 after ten seconds counts as failure.
    const auto end = Clock::now() + 10s;
    while (observer.connected == 0 && Clock::now() < end) connection->Update();
    return observer.connected == 1;
  }
  ~Session() {
    // The connection goes first, while its server is still running and the observer still exists.
    Vorna::Access::GetInstance().DestroyConnector(connection);
    if (slim) slim->Stop();
    if (brel) brel->Stop();
  }
};

void BM_CommonConnectionEchoRoundTrip(benchmark::State& state) {
  Session s;
  if (!s.Open(static_cast<int>(state.range(0)))) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(1)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(msg.data());
  VBase::VString out;
  std::vector<double> us;
  for (auto _ : state) {
    // The sample runs from before Write until Read returns 0 with the message, so it includes each
    // Update tick spent waiting.
    const auto t0 = Clock::now();
    s.connection->Write(bytes, static_cast<int>(msg.size()));
    while (s.connection->Read(out) != 0) s.connection->Update();
    us.push_back(vorna_bench::MicrosSince(t0));
  }
  vorna_bench::ReportPercentiles(state, us);
  vorna_bench::ReportMessages(state, msg.size());
}
// Two kinds by three sizes give six runs. Real time is used because part of the work happens on
// the server's thread, which this thread's CPU time would miss.
BENCHMARK(BM_CommonConnectionEchoRoundTrip)
    ->ArgNames({"kind", "size"})
    ->ArgsProduct({{1, 2}, {64, 1024, 16384}})
    ->UseRealTime();

// Messages per second with 64 in flight.
void BM_CommonConnectionEchoPipelined(benchmark::State& state) {
  Session s;
  if (!s.Open(static_cast<int>(state.range(0)))) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(1)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(msg.data());
  constexpr int kBatch = 64;
  VBase::VString out;
  for (auto _ : state) {
    // The whole batch is written before the first Read, and the next batch starts only when all 64
    // echoes are back. The number in flight therefore falls from 64 to 0 within an iteration; it
    // is not a sliding window.
    for (int i = 0; i < kBatch; ++i) s.connection->Write(bytes, static_cast<int>(msg.size()));
    int got = 0;
    while (got < kBatch) {
      if (s.connection->Read(out) == 0) {
        ++got;
      } else {
        // Ticks only when Read comes up empty, so several messages brought in by one tick are
        // taken without further ticks.
        s.connection->Update();
      }
    }
  }
  // One iteration carries kBatch messages, so the count is passed along to keep the rate per
  // message.
  vorna_bench::ReportMessages(state, msg.size(), kBatch);
}
BENCHMARK(BM_CommonConnectionEchoPipelined)
    ->ArgNames({"kind", "size"})
    ->ArgsProduct({{1, 2}, {64, 1024}})
    ->UseRealTime();

// Raw TCP ping-pong of the same payloads on loopback: an echo thread reads and writes back.
void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  std::vector<double> us;
  // The helper runs the timed loop itself and adds its samples to us; on false there is nothing to
  // report.
  if (!vorna_bench::RunRawTcpPingPong(state, msg.data(), msg.size(), vorna_bench::EchoSide::kThread,
                                      &us)) {
    return;
  }
  vorna_bench::ReportPercentiles(state, us);
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_RawTcpPingPong)->ArgName("size")->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace

// The static modules' load-time start, then the benchmarks.
int main(int argc, char** argv) {
  VBase::StartAtLoad();
  benchmark::Initialize(&argc, argv);
  // An unknown command-line argument ends the program with 1 before a benchmark has run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
