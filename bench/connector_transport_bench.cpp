// One message out through the transport interface (Send), the access server's echo, and the
// message back (Update + Recv), for the plain-client and the slim-client transport, per
// message size and with and without encryption, beside a raw TCP ping-pong of the same
// payloads: the difference is the cost of the protocol clients and the transport layer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/log/Log.h"
#include "connector/records/InitializeInfo.h"
#include "connector/transport/plain/WexApiT.h"
#include "connector/transport/slim/WexApiG.h"
#include "core/common/VornaCommon.h"
#include "core/records/InitializeInfo.h"
#include "peers/common/PeerServer.h"
#include "peers/plain/PlainAccessServer.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/EchoLoop.h"
#include "support/LoggerStart.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"
#include "support/Percentiles.h"

namespace {

constexpr int kBuffer = 65536;
constexpr char kGameKey[] = "bench-game-key";
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";

// A transport logged in to its server; both are stepped on this thread.
struct Session {
  std::unique_ptr<vorna_peer::PeerServer> server;
  std::unique_ptr<Vorna::NorbinAPI::INorbinAPI> t;
  VBase::VString back;

  bool Open(bool slim, bool encrypted) {
    vorna_bench::RequireLogLevel(VBase::kLogNone);
    std::string url;
    if (slim) {
      Vorna::CVornaCommon::GetInstance().SetInitializeInfo(
          Vorna::InitializeInfo(7, kGameKey, "bench"));
      vorna_peer::SlimServerConfig cfg;
      cfg.gameKey = kGameKey;
      cfg.record = false;
      if (encrypted) {
        cfg.keyMode = vorna_peer::kSlimKeyRawDh;
        cfg.encMethod = 3;
        cfg.dhPrimeHex = kPrime512;
      }
      auto s = std::make_unique<vorna_peer::SlimAccessServer>(cfg);
      if (!s->Listen()) return false;
      url = s->Url();
      server = std::move(s);
      Vorna::Conn::GInitializeInfo info;
      info.MaxBufferSize = kBuffer;
      if (encrypted) info.DHInfo = kPrime512;
      t = std::make_unique<Vorna::g::wexapi_g>();
      if (!t->Initialize(&info)) return false;
    } else {
      vorna_peer::plain::PlainServerConfig cfg;
      cfg.recordTraffic = false;
      auto s = std::make_unique<vorna_peer::plain::PlainAccessServer>(cfg);
      if (!s->Listen()) return false;
      url = s->Url();
      server = std::move(s);
      Vorna::Conn::InitializeInfo info;
      info.MaxBufferSize = kBuffer;
      info.MaxSendMessage = kBuffer;
      info.MaxRecvMessage = kBuffer;
      info.EncMethod = encrypted ? 3 : 0;
      info.KeyMaking = encrypted ? 2 : 0;
      t = std::make_unique<Vorna::t::wexapi_t>();
      if (!t->Initialize(&info)) return false;
    }
    t->SetAuthInfo("app", 0, 1, "bench", "token", "", "");
    if (t->Start(url.c_str(), nullptr) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      server->Step(0);
      MarlEvent ev{};
      if (t->Update(&ev) != 0) return false;
      if ((ev.bits & kMarlEventSendSpace) != 0) return true;
    }
    return false;
  }

  bool RoundTrip(const std::string& msg) {
    const int rc = t->Send(0, msg.data(), static_cast<int>(msg.size()), 0, false, nullptr);
    if (rc != 0 && !Vorna::NorbinAPI::IsSendPending(rc)) return false;
    for (;;) {
      server->Step(0);
      MarlEvent ev{};
      if (t->Update(&ev) != 0) return false;
      const int r = t->Recv(&back, nullptr, nullptr, false);
      if (r == 0) return back.length() == static_cast<int>(msg.size());
      if (r != -12) return false;
    }
  }

  ~Session() {
    if (t) t->Stop();
  }
};

void BM_TransportEcho(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  Session s;
  if (!s.Open(state.range(1) != 0, state.range(2) != 0)) {
    state.SkipWithError("login failed");
    return;
  }
  vorna_bench::RunRoundTrips(state, msg.size(), [&] { return s.RoundTrip(msg); });
}
BENCHMARK(BM_TransportEcho)
    ->ArgNames({"size", "slim", "enc"})
    ->ArgsProduct({{64, 1024, 16384}, {0, 1}, {0, 1}})
    ->UseRealTime();

// Raw TCP ping-pong of the same payloads on loopback: an echo thread reads and writes back.
void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  if (!vorna_bench::RunRawTcpPingPong(state, msg.data(), msg.size(),
                                      vorna_bench::EchoSide::kThread)) {
    return;
  }
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_RawTcpPingPong)->ArgName("size")->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace

// The static modules' load-time start (the logger included), then the benchmarks.
int main(int argc, char** argv) { return vorna_bench::RunWithLogger(argc, argv); }
