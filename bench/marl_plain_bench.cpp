// The plain client's round trip on loopback: marlapi_send -> the plain access server's echo ->
// marlapi_peek, per message size, encryption method and compression method, beside a raw TCP
// ping-pong of the same payloads and beside the raw library calls (OpenSSL EVP AES-128-CBC,
// LZ4, zlib) on them: the differences are the cost of our framing.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/log/Log.h"
#include "marl/plain/MarlPlainCalls.h"
#include "marl/plain/PlainTestSupport.h"
#include "peers/plain/PlainAccessServer.h"
#include "support/EchoLoop.h"
#include "support/LoggerStart.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"
#include "support/Percentiles.h"

namespace {

using namespace vorna_peer::plain;

constexpr int kBufferLen = 65536;

// One logged-in client with its echo server, stepped on the client's thread between the
// client's calls (no thread hand-over or poll interval in the figures).
struct Session {
  std::unique_ptr<PlainAccessServer> server;
  MarlHandle* h = nullptr;

  bool Open(int encMethod, int compress) {
    // The per-send and per-receive log lines would dominate the figures.
    vorna_bench::RequireLogLevel(VBase::kLogNone);
    PlainServerConfig cfg;
    cfg.compressMethod = static_cast<uint8_t>(compress);
    cfg.compressLimit = 0;
    cfg.echo = EchoMode::kUnmerged;
    cfg.recordTraffic = false;
    server = std::make_unique<PlainAccessServer>(cfg);
    if (!server->Listen()) return false;
    if (marlapi_create(&h) != 0) return false;
    if (marlapi_init_ex(h, 1, 1, 0, encMethod, encMethod == 0 ? 0 : 2, kBufferLen, kBufferLen, 1) !=
        0) {
      return false;
    }
    plain_test::SetAccount(h, 2, "bench");
    if (marlapi_start(h, server->Url().c_str(), nullptr) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      server->Step(0);
      int bits = 0;
      if (plain_test::Update(h, &bits) != 0) return false;
      if (marlapi_flush(h) != -8) return true;
    }
    return false;
  }
  ~Session() {
    if (h != nullptr) {
      marlapi_stop(h);
      marlapi_destroy(&h);
    }
  }

  // One message out and its echo back; false on a failure.
  bool RoundTrip(const std::string& msg) {
    if (marlapi_send(h, msg.data(), static_cast<int>(msg.size()), 0) < -25) return false;
    for (;;) {
      server->Step(0);
      int bits = 0;
      if (plain_test::Update(h, &bits) != 0) return false;
      const char* out = nullptr;
      int len = 0;
      const int rc = marlapi_peek(h, &out, &len, 0, nullptr, nullptr);
      if (rc == 0) return len == static_cast<int>(msg.size());
      if (rc != -12) return false;
    }
  }
};

void BM_PlainEcho(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  Session s;
  if (!s.Open(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)))) {
    state.SkipWithError("login failed");
    return;
  }
  vorna_bench::RunRoundTrips(state, msg.size(), [&] { return s.RoundTrip(msg); });
}
BENCHMARK(BM_PlainEcho)
    ->ArgNames({"size", "enc", "z"})
    ->ArgsProduct({{64, 1024, 16384}, {0, 3, 4}, {0, 1, 2}})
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

// AES-128-CBC encrypt and decrypt of the payload with OpenSSL EVP: the cipher work of one
// round trip (the client encrypts, the server decrypts, and back).
void BM_RawEvpAesCbc(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const unsigned char iv[16] = {};
  std::vector<unsigned char> enc(msg.size() + 32), dec(msg.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    for (int leg = 0; leg < 2; ++leg) {
      int n = 0, f = 0;
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
      EVP_EncryptUpdate(ctx, enc.data(), &n, reinterpret_cast<const unsigned char*>(msg.data()),
                        static_cast<int>(msg.size()));
      EVP_EncryptFinal_ex(ctx, enc.data() + n, &f);
      int m = 0, g = 0;
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
      EVP_DecryptUpdate(ctx, dec.data(), &m, enc.data(), n + f);
      EVP_DecryptFinal_ex(ctx, dec.data() + m, &g);
      benchmark::DoNotOptimize(dec.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_RawEvpAesCbc)->ArgName("size")->Arg(64)->Arg(1024)->Arg(16384);

// LZ4 block and zlib compress + decompress of the payload, both legs of a round trip.
void BM_RawCompress(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  const int method = static_cast<int>(state.range(1));
  std::vector<char> packed(compressBound(msg.size()) + LZ4_compressBound(msg.size()));
  std::vector<char> plain(msg.size());
  for (auto _ : state) {
    for (int leg = 0; leg < 2; ++leg) {
      if (method == 1) {
        const int n = LZ4_compress_default(msg.data(), packed.data(), static_cast<int>(msg.size()),
                                           static_cast<int>(packed.size()));
        LZ4_decompress_safe(packed.data(), plain.data(), n, static_cast<int>(plain.size()));
      } else {
        uLongf n = packed.size();
        compress2(reinterpret_cast<Bytef*>(packed.data()), &n,
                  reinterpret_cast<const Bytef*>(msg.data()), msg.size(), Z_DEFAULT_COMPRESSION);
        uLongf m = plain.size();
        uncompress(reinterpret_cast<Bytef*>(plain.data()), &m,
                   reinterpret_cast<const Bytef*>(packed.data()), n);
      }
      benchmark::DoNotOptimize(plain.data());
    }
  }
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_RawCompress)->ArgNames({"size", "z"})->ArgsProduct({{64, 1024, 16384}, {1, 2}});

}  // namespace

// The static modules' load-time start (the logger included), then the benchmarks.
int main(int argc, char** argv) { return vorna_bench::RunWithLogger(argc, argv); }
