// The DNS service's resolution of literals and "localhost" beside the raw system resolver call
// it wraps (getaddrinfo with zero hints, then freeaddrinfo), in the same program. The difference
// is the service's own work: address texts, duplicate removal, the shuffle and the ordering.
#include <benchmark/benchmark.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/storage/log/Log.h"
#include "connector/dns/DNSService.h"
#include "platform/DebugOutput.h"

namespace {

const char* const kHosts[] = {"127.0.0.1", "::1", "localhost"};

void Quiet(const char*) {}

void Silence() {
  static bool done = [] {
    // Every resolution logs at Info; the lines would dominate the figures. With the logger
    // running (as in a game) a line below its level is dropped before it is formatted.
    VPlatform::SetDebugSink(&Quiet);
    VBase::StartAtLoad();
    VBase::SetLogLevel(VBase::kLogNone);
    return true;
  }();
  benchmark::DoNotOptimize(done);
}

void BM_RawGetaddrinfo(benchmark::State& state) {
  const char* host = kHosts[state.range(0)];
  state.SetLabel(host);
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  for (auto _ : state) {
    addrinfo* list = nullptr;
    const int code = getaddrinfo(host, nullptr, &hints, &list);
    benchmark::DoNotOptimize(code);
    if (list != nullptr) freeaddrinfo(list);
  }
}
BENCHMARK(BM_RawGetaddrinfo)->DenseRange(0, 2);

void BM_LocalDNS(benchmark::State& state) {
  Silence();
  const char* host = kHosts[state.range(0)];
  state.SetLabel(host);
  std::vector<Vorna::DNSService::DNSResultItem> items;
  for (auto _ : state) {
    const bool ok = Vorna::DNSService::LocalDNS(host, 80, 0, items);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_LocalDNS)->DenseRange(0, 2);

void BM_LocalDNSUrlList(benchmark::State& state) {
  Silence();
  const std::string url = state.range(0) == 0   ? "tcp://127.0.0.1:7000"
                          : state.range(0) == 1 ? "tcp://[::1]:7000"
                                                : "tcp://localhost:7000";
  state.SetLabel(url);
  std::vector<std::string> urls;
  for (auto _ : state) {
    const bool ok = Vorna::DNSService::LocalDNSUrlList(url.c_str(), 11, urls);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_LocalDNSUrlList)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
