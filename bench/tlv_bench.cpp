// Packing and unpacking a slim data packet head (the head, the data extension and a server
// route) with the TLV codec in both integer forms, beside protobuf doing the same job on an
// equivalent message.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "brel/tlv/VornaMarlPkg.h"
#include "tlv_bench.pb.h"

namespace {

// The TLV benchmarks' input. Its values match makeProtoDataHead field for field, so a change here
// must be made there too or the two codecs no longer do equal work.
std::unique_ptr<VornaMarlPkg> makeDataHead() {
  std::unique_ptr<VornaMarlPkg> pkg(new VornaMarlPkg);
  // Whatever is not assigned below stays zero, so the packed bytes do not depend on what the heap
  // held.
  std::memset(static_cast<void*>(pkg.get()), 0, sizeof(VornaMarlPkg));
  VornaMarlBase& b = pkg->stBase;
  b.wMagic = kVornaMarlMagic;
  b.wHeadVersion = 1;
  b.wBodyVersion = 1;
  b.wCommand = 0x4013;
  b.dwTimeStamp = 1766300000;
  b.dwSequence = 123456;
  // Sample values only: no 1200-byte body is built, and the benchmarks take the encoded size from
  // what packTLV reports.
  b.dwHeadLen = 60;
  b.dwBodyLen = 1200;
  VornaMarlData& d = pkg->stExtend.stData;
  d.bCompressFlag = 1;
  d.bRouteFlag = 2;
  // This value has 45 significant bits, so a base-128 varint needs seven bytes for it against
  // eight in fixed form, while the small fields around it shrink far more.
  d.stRouteInfo.stSpecifyServer.ullServerID = 0x0000123456789ABC;
  d.stRouteInfo.stSpecifyServer.bServerType = 3;
  return pkg;
}

// The mutable_ calls create each submessage and mark it present. The pointers belong to pkg and
// are not freed here.
vorna::bench::MarlPkg makeProtoDataHead() {
  vorna::bench::MarlPkg pkg;
  vorna::bench::MarlBase* b = pkg.mutable_base();
  b->set_magic(kVornaMarlMagic);
  b->set_head_version(1);
  b->set_body_version(1);
  b->set_command(0x4013);
  b->set_time_stamp(1766300000);
  b->set_sequence(123456);
  b->set_head_len(60);
  b->set_body_len(1200);
  vorna::bench::MarlData* d = pkg.mutable_data();
  d->set_compress_flag(1);
  d->set_route_flag(2);
  d->mutable_specify_server()->set_server_id(0x0000123456789ABC);
  d->mutable_specify_server()->set_server_type(3);
  return pkg;
}

// Times a full round trip: packTLV writes the length into used, and unpackTLV reads exactly that
// many bytes. Both packages are allocated before the loop, so their allocation is not timed.
void tlvPackUnpack(benchmark::State& state, bool varint) {
  const std::unique_ptr<VornaMarlPkg> pkg = makeDataHead();
  std::unique_ptr<VornaMarlPkg> out(new VornaMarlPkg);
  std::memset(static_cast<void*>(out.get()), 0, sizeof(VornaMarlPkg));
  uint8_t memory[256];
  size_t used = 0;
  for (auto _ : state) {
    if (pkg->packTLV(memory, sizeof memory, &used, varint) != 0) state.SkipWithError("pack");
    // Makes the compiler treat the buffer as read, so the stores into it cannot be dropped as
    // dead.
    benchmark::DoNotOptimize(memory);
    if (out->unpackTLV(memory, used, nullptr) != 0) state.SkipWithError("unpack");
    benchmark::DoNotOptimize(out->stBase.dwSequence);
  }
  state.counters["bytes"] = static_cast<double>(used);
  // The rate counts encoded bytes, so a compact form looks slower: at equal time per iteration, 50
  // bytes show half the rate of 100. Compare the forms by time, not by this rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * used));
}

void BM_TlvVarintPackUnpack(benchmark::State& state) { tlvPackUnpack(state, true); }
void BM_TlvFixedPackUnpack(benchmark::State& state) { tlvPackUnpack(state, false); }

void tlvPackOnly(benchmark::State& state, bool varint) {
  const std::unique_ptr<VornaMarlPkg> pkg = makeDataHead();
  uint8_t memory[256];
  size_t used = 0;
  for (auto _ : state) {
    pkg->packTLV(memory, sizeof memory, &used, varint);
    benchmark::DoNotOptimize(memory);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * used));
}

void BM_TlvVarintPack(benchmark::State& state) { tlvPackOnly(state, true); }
void BM_TlvFixedPack(benchmark::State& state) { tlvPackOnly(state, false); }

// Packs once before the timed loop, so each iteration decodes the same bytes into the same package
// and only unpacking is measured.
void tlvUnpackOnly(benchmark::State& state, bool varint) {
  const std::unique_ptr<VornaMarlPkg> pkg = makeDataHead();
  std::unique_ptr<VornaMarlPkg> out(new VornaMarlPkg);
  std::memset(static_cast<void*>(out.get()), 0, sizeof(VornaMarlPkg));
  uint8_t memory[256];
  size_t used = 0;
  pkg->packTLV(memory, sizeof memory, &used, varint);
  for (auto _ : state) {
    if (out->unpackTLV(memory, used, nullptr) != 0) state.SkipWithError("unpack");
    benchmark::DoNotOptimize(out->stBase.dwSequence);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * used));
}

void BM_TlvVarintUnpack(benchmark::State& state) { tlvUnpackOnly(state, true); }
void BM_TlvFixedUnpack(benchmark::State& state) { tlvUnpackOnly(state, false); }

void BM_ProtobufPackUnpack(benchmark::State& state) {
  const vorna::bench::MarlPkg pkg = makeProtoDataHead();
  vorna::bench::MarlPkg out;
  uint8_t memory[256];
  size_t used = 0;
  for (auto _ : state) {
    // Sizing is timed as part of packing, since the array calls need the length up front, whereas
    // packTLV takes a capacity and reports the length itself.
    used = pkg.ByteSizeLong();
    if (!pkg.SerializeToArray(memory, static_cast<int>(used))) state.SkipWithError("serialize");
    benchmark::DoNotOptimize(memory);
    // Parsing clears out first but keeps its submessages for reuse, so their allocation falls on
    // the first iteration only.
    if (!out.ParseFromArray(memory, static_cast<int>(used))) state.SkipWithError("parse");
    benchmark::DoNotOptimize(out.base().sequence());
  }
  state.counters["bytes"] = static_cast<double>(used);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * used));
}

void BM_ProtobufPack(benchmark::State& state) {
  const vorna::bench::MarlPkg pkg = makeProtoDataHead();
  uint8_t memory[256];
  size_t used = 0;
  for (auto _ : state) {
    used = pkg.ByteSizeLong();
    pkg.SerializeToArray(memory, static_cast<int>(used));
    benchmark::DoNotOptimize(memory);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * used));
}

void BM_ProtobufUnpack(benchmark::State& state) {
  const vorna::bench::MarlPkg pkg = makeProtoDataHead();
  vorna::bench::MarlPkg out;
  uint8_t memory[256];
  // Sizing and serialising stay outside the loop here, unlike in BM_ProtobufPack, which leaves
  // parsing alone in the figure.
  const size_t used = pkg.ByteSizeLong();
  pkg.SerializeToArray(memory, static_cast<int>(used));
  for (auto _ : state) {
    if (!out.ParseFromArray(memory, static_cast<int>(used))) state.SkipWithError("parse");
    benchmark::DoNotOptimize(out.base().sequence());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * used));
}

}  // namespace

// Benchmarks run in registration order, so each operation's varint, fixed and protobuf results
// print next to each other.
BENCHMARK(BM_TlvVarintPackUnpack);
BENCHMARK(BM_TlvFixedPackUnpack);
BENCHMARK(BM_ProtobufPackUnpack);
BENCHMARK(BM_TlvVarintPack);
BENCHMARK(BM_TlvFixedPack);
BENCHMARK(BM_ProtobufPack);
BENCHMARK(BM_TlvVarintUnpack);
BENCHMARK(BM_TlvFixedUnpack);
BENCHMARK(BM_ProtobufUnpack);
BENCHMARK_MAIN();
