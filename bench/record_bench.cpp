// Encoding and decoding a representative session record (a dozen fields, a string list, two
// nested records) with the SDK's record serialiser, beside protobuf doing the same job on an
// equivalent message.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "base/container/VArray.h"
#include "base/container/VDictionary.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"
#include "record_bench.pb.h"

using namespace VBase;

// Every allocation of the program is counted, so that the decode rows can report how many a
// decode makes on each side. The program's benchmarks run on one thread: a relaxed load and
// store (no locked add) keep the count cheap enough not to weigh on the timings.
namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The replacements pair malloc with free; GCC, seeing them inlined into a new-expression,
// would take the free for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  g_allocations.store(g_allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Allocations per iteration of the loop that ran since start was read.
double AllocationsPerIteration(const benchmark::State& state, uint64_t start) {
  const uint64_t made = g_allocations.load(std::memory_order_relaxed) - start;
  return state.iterations() == 0
             ? 0.0
             : static_cast<double>(made) / static_cast<double>(state.iterations());
}

struct Endpoint : _tagVelmarBufferBase {
  VString szHost;
  int iPort = 0;
  bool bSecure = false;
  VObject* Clone() const override { return new Endpoint(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(szHost);
    w.Write(iPort);
    w.Write(bSecure);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(szHost);
    r.Read(iPort);
    r.Read(bSecure);
  }
};

struct Session : _tagVelmarBufferBase {
  int iCode = 0;
  unsigned int dwFlags = 0;
  long long llUserId = 0;
  long long llExpiresAt = 0;
  bool bOnline = false;
  VString szToken;
  VString szNickname;
  VString szRegion;
  int iLevel = 0;
  long long llCreatedAt = 0;
  VString szDevice;
  int iChannel = 0;
  VArray tags;
  Endpoint stPrimary;
  Endpoint stBackup;

  VObject* Clone() const override { return new Session(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override {
    w.Write(iCode);
    w.Write(dwFlags);
    w.Write(llUserId);
    w.Write(llExpiresAt);
    w.Write(bOnline);
    w.Write(szToken);
    w.Write(szNickname);
    w.Write(szRegion);
    w.Write(iLevel);
    w.Write(llCreatedAt);
    w.Write(szDevice);
    w.Write(iChannel);
    w.Write(tags);
    w.Write(stPrimary);
    w.Write(stBackup);
  }
  void ReadFrom(CVelmarBufferReader& r) override {
    r.Read(iCode);
    r.Read(dwFlags);
    r.Read(llUserId);
    r.Read(llExpiresAt);
    r.Read(bOnline);
    r.Read(szToken);
    r.Read(szNickname);
    r.Read(szRegion);
    r.Read(iLevel);
    r.Read(llCreatedAt);
    r.Read(szDevice);
    r.Read(iChannel);
    r.Read(tags);
    r.Read(stPrimary);
    r.Read(stBackup);
  }
};

const char* const kTags[] = {"pvp", "season-12", "guild:northwind", "voice", "beta"};
const char kToken[] = "6f1d0c2a9b7e4f3d8a5c1e0b2d4f6a8c9e1b3d5f7a9c0e2d4b6f8a1c3e5d7f9b";

Session MakeSession() {
  Session s;
  s.iCode = 200;
  s.dwFlags = 0x80000005u;
  s.llUserId = 7312894561203LL;
  s.llExpiresAt = 1798761600LL;
  s.bOnline = true;
  s.szToken = kToken;
  s.szNickname = "Aurelia";
  s.szRegion = "eu-west-2";
  s.iLevel = 57;
  s.llCreatedAt = 1703116800LL;
  s.szDevice = "Linux x86_64; GPU=RTX 4070";
  s.iChannel = 3;
  for (const char* t : kTags) s.tags.Add(t);
  s.stPrimary.szHost = "gate-01.example.net";
  s.stPrimary.iPort = 7001;
  s.stPrimary.bSecure = true;
  s.stBackup.szHost = "gate-02.example.net";
  s.stBackup.iPort = 7002;
  return s;
}

vorna::bench::Session MakeMessage() {
  vorna::bench::Session m;
  m.set_code(200);
  m.set_flags(0x80000005u);
  m.set_user_id(7312894561203LL);
  m.set_expires_at(1798761600LL);
  m.set_online(true);
  m.set_token(kToken);
  m.set_nickname("Aurelia");
  m.set_region("eu-west-2");
  m.set_level(57);
  m.set_created_at(1703116800LL);
  m.set_device("Linux x86_64; GPU=RTX 4070");
  m.set_channel(3);
  for (const char* t : kTags) m.add_tags(t);
  m.mutable_primary()->set_host("gate-01.example.net");
  m.mutable_primary()->set_port(7001);
  m.mutable_primary()->set_secure(true);
  m.mutable_backup()->set_host("gate-02.example.net");
  m.mutable_backup()->set_port(7002);
  return m;
}

void BM_VelmarEncode(benchmark::State& state) {
  const Session s = MakeSession();
  VString out;
  for (auto _ : state) {
    s.Encode(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * out.GetLength());
  state.counters["bytes"] = out.GetLength();
}
BENCHMARK(BM_VelmarEncode);

void BM_VelmarDecode(benchmark::State& state) {
  VString in;
  MakeSession().Encode(in);
  const uint64_t start = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    Session s;
    s.Decode(in);
    benchmark::DoNotOptimize(s.iCode);
  }
  state.counters["allocs"] = AllocationsPerIteration(state, start);
  state.SetBytesProcessed(state.iterations() * in.GetLength());
  state.counters["bytes"] = in.GetLength();
}
BENCHMARK(BM_VelmarDecode);

void BM_ProtobufSerialize(benchmark::State& state) {
  const vorna::bench::Session m = MakeMessage();
  std::string out;
  for (auto _ : state) {
    m.SerializeToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ProtobufSerialize);

void BM_ProtobufParse(benchmark::State& state) {
  const std::string in = MakeMessage().SerializeAsString();
  const uint64_t start = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    vorna::bench::Session m;
    m.ParseFromString(in);
    benchmark::DoNotOptimize(m.code());
  }
  state.counters["allocs"] = AllocationsPerIteration(state, start);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
  state.counters["bytes"] = static_cast<double>(in.size());
}
BENCHMARK(BM_ProtobufParse);

// Both sides decode into a fresh object each time; this one shows the serialiser alone,
// decoding again into one record that already holds its strings.
void BM_VelmarDecodeReused(benchmark::State& state) {
  VString in;
  MakeSession().Encode(in);
  Session s;
  for (auto _ : state) {
    s.Decode(in);
    benchmark::DoNotOptimize(s.iCode);
  }
  state.SetBytesProcessed(state.iterations() * in.GetLength());
}
BENCHMARK(BM_VelmarDecodeReused);

// A string dictionary of n pairs from the wire, each key repeated four times: the cost per
// pair should stay flat as n grows.
struct StringDictionary : _tagVelmarBufferBase {
  VDictionary dict;
  VObject* Clone() const override { return new StringDictionary(*this); }
  void WriteTo(CVelmarBufferWriter& w) const override { w.Write(dict); }
  void ReadFrom(CVelmarBufferReader& r) override { r.Read(dict); }
};

void BM_VelmarDecodeDictionary(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  CVelmarBufferWriter writer;
  writer.Write(pairs);
  for (int i = 0; i < pairs; ++i) {
    writer.Write(VString(("key-" + std::to_string(i % (pairs / 4 + 1))).c_str()));
    writer.Write(VString(("value-" + std::to_string(i)).c_str()));
  }
  const VString in = writer.GetString();
  for (auto _ : state) {
    StringDictionary d;
    d.Decode(in);
    benchmark::DoNotOptimize(d.dict.Count());
  }
  state.SetItemsProcessed(state.iterations() * pairs);
}
BENCHMARK(BM_VelmarDecodeDictionary)->Arg(1000)->Arg(10000)->Arg(40000);

}  // namespace

BENCHMARK_MAIN();
