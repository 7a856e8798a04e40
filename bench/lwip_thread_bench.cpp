// CPU of the user-space TCP's stack thread while the stack is idle: the thread runs its turns
// (due timers, then a wait of at most 1 ms for datagrams), with no socket and with one
// connection that never answers (one UDP socket in the wait). Reported as the process's CPU
// time per second of wall time while the benchmark's own thread sleeps.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/storage/log/Log.h"
#include "lwip/api/LwipFactory.h"
#include "platform/DebugOutput.h"

namespace {

void Quiet(const char*) {}
const bool kQuiet = (VPlatform::SetDebugSink(&Quiet), true);

class NoHandler : public velmar_lwip::cmn_connect_sock_interface_handler {
 public:
  void on_udp_recv(const char*, int) override {}
  void on_connect_fail(velmar_lwip::cmn_connect_sock_interface*) override {}
  void on_recv(velmar_lwip::cmn_connect_sock_interface*) override {}
  void on_send_done(velmar_lwip::cmn_connect_sock_interface*) override {}
  void on_connection_established(velmar_lwip::cmn_connect_sock_interface*) override {}
  void on_disconnected(velmar_lwip::cmn_connect_sock_interface*) override {}
  void on_close(velmar_lwip::cmn_connect_sock_interface*) override {}
  void event_tridge(velmar_lwip::cmn_connect_sock_interface*) override {}
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_StackThreadIdle(benchmark::State& state) {
  VBase::SetLogLevel(VBase::kLogError);
  velmar_lwip::velmar_lwip_factory* factory = get_velmar_lwip();
  if (factory == nullptr || !factory->poll(1)) {
    state.SkipWithError("no stack");
    return;
  }
  NoHandler handler;
  std::unique_ptr<velmar_lwip::cmn_connect_sock_interface> socket;
  if (state.range(0) != 0) {
    socket.reset(factory->create_lwip_connect_socket(&handler));
    socket->connect("lwip://127.0.0.1:9", nullptr);  // the discard port: nobody answers
  }
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    double start = ProcessCpuSeconds();
    auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    cpu += ProcessCpuSeconds() - start;
  }
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
  socket.reset();
  velmar_lwip::lwip_factory_reset();
}
BENCHMARK(BM_StackThreadIdle)->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
