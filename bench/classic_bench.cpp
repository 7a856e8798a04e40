// Packing and unpacking the per-packet records of the classic encoding (a Marl DATA packet head
// whose extension carries a named route and message splitters, and a Brel transport upload),
// beside protobuf serialising and parsing equivalent messages in the same program. Each
// benchmark reports the encoded size as "bytes".
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "brel/classic/BrelApiPkg.h"
#include "brel/classic/MarlPkg.h"
#include "classic_bench.pb.h"

namespace {

// Compares two encoders on matching content. The fillData and fillApi overloads come in pairs, one
// for the packed record and one for its protobuf counterpart, and a value changed in one must be
// changed in the other or the comparison no longer holds. Each round-trip benchmark fills its
// input once, then encodes it and decodes into a second object on every iteration, reusing both
// objects and the buffer. The last benchmark only formats a record as text and decodes nothing.
constexpr int kSplitters = 8;
const char kService[] = "game-zone-east";
const char kUserData[] = "shard=12";

// Calls init before setting a field, so nothing it writes can replace the values given here.
void fillData(MarlPkg& p) {
  p.init();
  p.stBase.wMagic = MARL_MAGIC;
  p.stBase.wBodyVersion = 12;
  p.stBase.wCommand = MARL_CMD_DATA;
  p.stBase.dwSequence = 123456;
  p.stBase.dwBodyLen = 1400;
  MarlData& d = p.stExtend.stData;
  d.bCompressFlag = 1;
  d.bAllowLost = 0;
  d.bRouteFlag = 6;
  // strcpy checks no bounds, so the destination must hold the text and its terminating zero: 15
  // bytes for kService and 9 for kUserData. Longer texts need the field sizes checked first.
  std::strcpy(d.stRouteInfo.stSpecifyNameData.szServiceName, kService);
  std::strcpy(d.stRouteInfo.stSpecifyNameData.szUserData, kUserData);
  // The count and the number of entries filled must agree. The entries rise in steps of 37 from
  // 120, so the eighth is 120 + 37 * 7 = 379, well within 16 bits.
  d.bMsgSplitterCount = kSplitters;
  for (int i = 0; i < kSplitters; ++i) d.msgSplitter[i] = static_cast<uint16_t>(120 + 37 * i);
}

// Sets explicitly some fields that the record's overload leaves as init made them, such as the
// head version, the encrypted flag and the head length.
void fillData(vorna::bench::DataHead& m) {
  m.set_magic(MARL_MAGIC);
  m.set_head_version(11);
  m.set_body_version(12);
  m.set_command(MARL_CMD_DATA);
  m.set_encrypted(0);
  m.set_sequence(123456);
  m.set_head_len(0);
  m.set_body_len(1400);
  m.set_compress_flag(1);
  m.set_allow_lost(0);
  m.set_route_flag(6);
  m.mutable_route()->set_service_name(kService);
  m.mutable_route()->set_user_data(kUserData);
  // add_msg_splitter appends, so without this clear a second fill of the same message would leave
  // 16 entries instead of 8.
  m.clear_msg_splitter();
  for (int i = 0; i < kSplitters; ++i) m.add_msg_splitter(120 + 37 * i);
}

void fillApi(BrelApiPkg& p) {
  p.init();
  p.stHead.bMagic = BREL_API_MAGIC;
  p.stHead.bCmdId = BREL_API_CMD_UPLOAD;
  p.stHead.bKeyMode = 2;
  p.stHead.bEncInfo = 3;
  p.stHead.dwLoadLen = 512;
  p.stHead.ullGameID = 100234;
  // The same unchecked copy as in fillData: these texts need 14 and 12 bytes with their
  // terminating zeros.
  std::strcpy(p.stBody.stMsgUpload.szServiceName, "gateway.login");
  std::strcpy(p.stBody.stMsgUpload.szAccount, "player-0042");
  // The value does not fit in 32 bits, so the field and the literal both have to be 64 bits wide.
  p.stBody.stMsgUpload.ullTimeStamp = 1700000000123ull;
}

void fillApi(vorna::bench::ApiUpload& m) {
  m.set_magic(BREL_API_MAGIC);
  m.set_version(1);
  m.set_cmd_id(BREL_API_CMD_UPLOAD);
  m.set_key_mode(2);
  m.set_enc_info(3);
  m.set_compress_info(0);
  m.set_prt_len(0);
  m.set_load_len(512);
  m.set_game_id(100234);
  m.set_reserve1(0);
  m.set_service_name("gateway.login");
  m.set_account("player-0042");
  m.set_time_stamp(1700000000123ull);
}

// The records are kilobytes large (their text and array fields are inline), so they live on
// the heap and are reused across iterations, as a connection would.

void BM_ClassicMarlDataHead(benchmark::State& state) {
  auto in = std::make_unique<MarlPkg>();
  auto out = std::make_unique<MarlPkg>();
  fillData(*in);
  out->init();
  uint8_t mem[2048];
  size_t used = 0;
  for (auto _ : state) {
    // Packing is limited by the buffer's full size and stores the length written in used.
    // Unpacking is given only that length, so it cannot read stale bytes beyond the packet.
    if (in->packToBuffer(mem, sizeof(mem), &used) != BREL_SUCCESS) state.SkipWithError("pack");
    if (out->unpackFromBuffer(mem, used) != BREL_SUCCESS) state.SkipWithError("unpack");
    // Reading the last splitter from the decoded record, not from the input, keeps the compiler
    // from dropping the decoding as unused work.
    benchmark::DoNotOptimize(out->stExtend.stData.msgSplitter[kSplitters - 1]);
    benchmark::ClobberMemory();
  }
  // The input never changes between iterations, so the length left by the last pack stands for
  // them all.
  state.counters["bytes"] = static_cast<double>(used);
}
BENCHMARK(BM_ClassicMarlDataHead);

void BM_ProtobufDataHead(benchmark::State& state) {
  vorna::bench::DataHead in, out;
  fillData(in);
  std::string wire;
  for (auto _ : state) {
    // Emptying the string normally keeps its capacity, so later iterations can serialise without
    // allocating again.
    wire.clear();
    if (!in.SerializeToString(&wire)) state.SkipWithError("serialise");
    // Parsing clears the message first, so splitters do not pile up in the reused object and index
    // 7 stays the last one.
    if (!out.ParseFromString(wire)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(out.msg_splitter(kSplitters - 1));
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_ProtobufDataHead);

void BM_ClassicBrelApiUpload(benchmark::State& state) {
  auto in = std::make_unique<BrelApiPkg>();
  auto out = std::make_unique<BrelApiPkg>();
  fillApi(*in);
  out->init();
  // Twice the buffer of the data head benchmark; the packed upload has to fit, or packing fails
  // and the run is marked as an error.
  uint8_t mem[4096];
  size_t used = 0;
  for (auto _ : state) {
    if (in->packToBuffer(mem, sizeof(mem), &used) != BREL_SUCCESS) state.SkipWithError("pack");
    if (out->unpackFromBuffer(mem, used) != BREL_SUCCESS) state.SkipWithError("unpack");
    benchmark::DoNotOptimize(out->stBody.stMsgUpload.ullTimeStamp);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(used);
}
BENCHMARK(BM_ClassicBrelApiUpload);

void BM_ProtobufApiUpload(benchmark::State& state) {
  vorna::bench::ApiUpload in, out;
  fillApi(in);
  std::string wire;
  for (auto _ : state) {
    wire.clear();
    if (!in.SerializeToString(&wire)) state.SkipWithError("serialise");
    if (!out.ParseFromString(wire)) state.SkipWithError("parse");
    // The counterpart of the timestamp read in the classic benchmark, so both sides keep the same
    // decoded field alive.
    benchmark::DoNotOptimize(out.time_stamp());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_ProtobufApiUpload);

// The dump of the same packet head, as the user-space TCP logs it into a 1024-byte buffer.
void BM_ClassicMarlDataHeadDump(benchmark::State& state) {
  auto in = std::make_unique<MarlPkg>();
  fillData(*in);
  char mem[1024];
  size_t used = 0;
  for (auto _ : state) {
    if (in->visualizeToBuffer(mem, sizeof(mem), &used, 0, '\n') != BREL_SUCCESS) {
      state.SkipWithError("dump");
    }
    benchmark::DoNotOptimize(mem);
  }
  // Here the counter is the length of the dump text, not an encoded size, so it is not comparable
  // with the other benchmarks' figures.
  state.counters["bytes"] = static_cast<double>(used);
}
BENCHMARK(BM_ClassicMarlDataHeadDump);

}  // namespace

BENCHMARK_MAIN();
