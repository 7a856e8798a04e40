// The realm client's round trip (request, transfer on the multi handle, JSON answer) against a
// loopback HTTP answerer, beside a raw libcurl easy GET of the same URL; and one message
// through the gateway connector (Write, the game's Update, the gate server peer's echo, Read)
// beside a raw TCP ping-pong of the same payload.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <thread>

#include "peers/gate/GateServer.h"
#include "rime/RimeConnector.h"
#include "rime/RimeRealm.h"
#include "rime_connector/ScriptedHttp.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"

namespace {

namespace peer = vorna_peer::gate;
using rime_connector_test::ScriptedHttp;

// Times four loops that form two pairs, a client library path beside a barer transport doing the
// same exchange, so the gap within a pair is the library's own cost. Both HTTP loops draw on an
// Answerer, and each iteration must call Take before its request so that a scripted reply is
// waiting. The connector loop can start only once pumping Update has brought the login through.
// The loops that pump an Update give up after five seconds.
const char kAnswer[] = R"({"result":0,"data":{"dir_server":"tcp://127.0.0.1:1"}})";
const char kLoginKey[] = "BenchLoginKey-0123456789";

// An answerer with enough scripted replies for any iteration count.
struct Answerer {
  ScriptedHttp http;
  // Takes one reply for the next request, scripting a batch of 256 first (off the clock) when
  // none is left.
  void Take(benchmark::State& state) {
    if (left == 0) {
      // Pausing and resuming the timer costs time itself, so a refill comes only once in 256
      // requests: before the 1st, the 257th, the 513th and so on.
      state.PauseTiming();
      for (int i = 0; i < 256; ++i) http.Push(kAnswer);
      left = 256;
      state.ResumeTiming();
    }
    --left;
  }
  // Replies pushed and not yet taken, counted on this side alone, so it stays true only while each
  // Take is followed by exactly one request.
  int left = 0;
};

void BM_RealmRoundTrip(benchmark::State& state) {
  Answerer a;
  rimeclt_realm_handle* h = nullptr;
  rimeclt_api_realm_create(&h, 1);
  rimeclt_api_realm_init(h);
  rimeclt_api_realm_set_openid(h, "open");
  rimeclt_api_realm_set_realm_url(h, a.http.Url().c_str());
  for (auto _ : state) {
    a.Take(state);
    if (rimeclt_api_realm_get_dir_all(h) != 0) {
      state.SkipWithError("request refused");
      break;
    }
    rimeclt_realm_event ev = {0, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ev.bits == 0 && std::chrono::steady_clock::now() < until) {
      rimeclt_api_realm_update(h, &ev);
    }
    if (rimeclt_api_realm_get_dir_all_response(h)->realm_result != 0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  rimeclt_api_realm_destroy(&h);
}

// Returning the full byte count tells libcurl that the body was consumed; a smaller number would
// abort the transfer. For the 54-byte answer delivered in one piece, 1 * 54 is returned.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_RawCurlEasyGet(benchmark::State& state) {
  Answerer a;
  rimeclt::CurlGlobalInitOnce();
  // One handle serves all iterations, so libcurl can reuse the connection when the answerer keeps
  // it open.
  CURL* easy = curl_easy_init();
  const std::string url = a.http.Url() + "/v2/rime/dir/1?openid=open&type=1";
  for (auto _ : state) {
    a.Take(state);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    if (curl_easy_perform(easy) != CURLE_OK) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  curl_easy_cleanup(easy);
}

void BM_ConnectorEcho(benchmark::State& state) {
  peer::GateServerConfig config;
  config.loginKey = kLoginKey;
  config.recordTraffic = false;
  peer::GateServer server(config);
  if (!server.Listen() || !server.Start()) {
    state.SkipWithError("gate server did not start");
    return;
  }
  Vorna::RimeClient::RimeConnector connector(true);
  Vorna::RimeClient::TREFA2InitializeInfo info;
  info.gameId = 1;
  info.uid = 1;
  info.loginKey = kLoginKey;
  info.loginTicket = peer::Base64UrlEncode(config.loginTicket).c_str();
  info.bufferSize = 65536;
  info.encryptMethod = 3;
  info.compressType = 2;
  connector.Initialize(info);
  connector.Connect(server.Url().c_str(), false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!connector.IsConnected() && std::chrono::steady_clock::now() < until) {
    connector.Update();
  }
  if (!connector.IsConnected()) {
    state.SkipWithError("no login");
    return;
  }
  Vorna::RimeClient::RimeSendMessage message;
  const std::string payload = vorna_bench::GatePayload(size_t(state.range(0)));
  message.data.assign(payload.data(), int(payload.size()));
  Vorna::RimeClient::RimeRecvMessage back;
  for (auto _ : state) {
    connector.Write(message, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool got = false;
    // Only one message is in flight, so the first successful Read ends the round trip. The echo's
    // content is not compared.
    while (!got && std::chrono::steady_clock::now() < end) {
      connector.Update();
      got = connector.Read(back);
    }
    if (!got) {
      state.SkipWithError("no echo");
      break;
    }
  }
  // Doubled because the payload travels out and back: 1024 bytes count as 2048 per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()) * 2);
}

void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string payload = vorna_bench::GatePayload(size_t(state.range(0)));
  if (!vorna_bench::RunRawTcpPingPong(state, payload.data(), payload.size(),
                                      vorna_bench::EchoSide::kThread)) {
    return;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()) * 2);
}

}  // namespace

// Wall-clock time is used because time spent waiting for the peer need not show in this thread's
// CPU time.
BENCHMARK(BM_RealmRoundTrip)->UseRealTime();
BENCHMARK(BM_RawCurlEasyGet)->UseRealTime();
BENCHMARK(BM_ConnectorEcho)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK_MAIN();
