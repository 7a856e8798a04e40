// The user-space TCP's per-datagram work and its timer and turn costs:
//   - the check value over datagrams of 24, 284 and 524 bytes;
//   - CRC-32C over the same datagrams with the stack's table-driven step beside the SSE4.2
//     crc32 instruction, and one prefix built per datagram;
//   - arming a timer while 10, 100 and 1,000 others are armed (the manager scans its list);
//   - one stack turn with no work, on a datagram I/O whose wait returns at once and on the
//     system's (which sleeps the stack's 1-ms resolution when nothing is open).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "base/system/Clock.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/Qel.h"
#include "lwip/core/StackTurn.h"
#include "lwip/cu/DatagramIo.h"
#include "lwip/cu/Timer.h"
#include "platform/DebugOutput.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

void Quiet(const char*) {}
const bool kQuiet = (VPlatform::SetDebugSink(&Quiet), true);

std::vector<uint8_t> Datagram(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_CheckValue(benchmark::State& state) {
  std::vector<uint8_t> bytes = Datagram(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmar_p2p::calc_check_sum(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CheckValue)->Arg(24)->Arg(284)->Arg(524);

uint32_t Word(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void BM_Crc32cTable(benchmark::State& state) {
  std::vector<uint8_t> bytes = Datagram(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      crc = velmar_p2p::crc32c_u32(crc, Word(&bytes[i]));
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32cTable)->Arg(24)->Arg(284)->Arg(524);

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t HardwareCrc(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) crc = _mm_crc32_u32(crc, Word(&bytes[i]));
  return crc;
}

void BM_Crc32cSse42(benchmark::State& state) {
  if (!__builtin_cpu_supports("sse4.2")) {
    state.SkipWithError("no SSE4.2");
    return;
  }
  std::vector<uint8_t> bytes = Datagram(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(HardwareCrc(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32cSse42)->Arg(24)->Arg(284)->Arg(524);
#endif

void BM_QelPrefixPerDatagram(benchmark::State& state) {
  velmar::tag_inet_addr_info peer;
  peer.from_str("lwip://127.0.0.1:8000");
  velmar_p2p::qel_util qel;
  velmar_p2p::qel_util::init(&qel, "lwip://127.0.0.1:8000?qel=1", peer);
  uint8_t prefix[20];
  for (auto _ : state) {
    qel.build_head(prefix);
    benchmark::DoNotOptimize(prefix);
  }
}
BENCHMARK(BM_QelPrefixPerDatagram);

struct NopTimer : velmar::cmn_timer {
  NopTimer() : cmn_timer(__FILE__, __LINE__) {}
  void on_timer() override {}
};

// Re-arms one timer with an interval in the middle of the others, so each arm scans about half
// of the armed list.
void BM_TimerArm(benchmark::State& state) {
  velmar::cmn_timer_new_i manager(nullptr);
  std::vector<std::unique_ptr<NopTimer>> armed;
  std::mt19937 rng(3);
  for (int64_t i = 0; i < state.range(0); ++i) {
    armed.push_back(std::make_unique<NopTimer>());
    armed.back()->set_interval(1000 + rng() % 60000);
    manager.add_timer(armed.back().get());
  }
  NopTimer probe;
  probe.set_interval(30500);
  for (auto _ : state) manager.add_timer(&probe);
}
BENCHMARK(BM_TimerArm)->Arg(10)->Arg(100)->Arg(1000);

// Waits never block: the turn's own cost.
struct InstantIo : velmar::DatagramIo {
  velmar::DatagramIo& os = velmar::posix_datagram_io();
  int open(int f, int t, int p) override { return os.open(f, t, p); }
  int bind(int h, const sockaddr* a, socklen_t l) override { return os.bind(h, a, l); }
  int local_address(int h, sockaddr* a, socklen_t* l) override { return os.local_address(h, a, l); }
  int set_option(int h, int n, int v) override { return os.set_option(h, n, v); }
  int set_nonblocking(int h, bool on) override { return os.set_nonblocking(h, on); }
  long send_to(int h, const void* d, size_t n, const sockaddr* to, socklen_t l) override {
    return os.send_to(h, d, n, to, l);
  }
  long recv_from(int h, void* b, size_t n, sockaddr* f, socklen_t* l, bool* t) override {
    return os.recv_from(h, b, n, f, l, t);
  }
  int wait(pollfd* fds, size_t count, int) override { return os.wait(fds, count, 0); }
  int close(int h) override { return os.close(h); }
};

void BM_StackTurnNoWork(benchmark::State& state) {
  InstantIo instant;
  velmar::DatagramIo* previous = nullptr;
  if (state.range(0) == 0) previous = velmar::set_datagram_io(&instant);
  if (!velmar_p2p::lwip_startup(nullptr)) {
    state.SkipWithError("stack did not start");
    return;
  }
  velmar::cmn_mutex mutex;
  for (auto _ : state) benchmark::DoNotOptimize(velmar_p2p::lwip_stack_turn(&mutex));
  velmar_p2p::lwip_reset();
  if (previous != nullptr) velmar::set_datagram_io(previous);
}
// 0: the wait returns at once; 1: the system's wait (a 1-ms sleep with nothing open).
BENCHMARK(BM_StackTurnNoWork)->Arg(0)->Arg(1)->ArgNames({"system_wait"});

}  // namespace

BENCHMARK_MAIN();
