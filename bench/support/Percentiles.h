// What the loopback benchmarks report: per-iteration latencies as p50 and p99 counters, and
// messages and bytes per second.

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorna_bench {

using BenchClock = std::chrono::steady_clock;

// Microseconds from `start` to now.
inline double MicrosSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::micro>(BenchClock::now() - start).count();
}

// Sorts `us` and sets the "p50_us" and "p99_us" counters; nothing when no sample was taken.
inline void ReportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Items and bytes per second for perIteration messages of messageBytes each per iteration.
inline void ReportMessages(benchmark::State& state, size_t messageBytes, int64_t perIteration = 1) {
  state.SetItemsProcessed(state.iterations() * perIteration);
  state.SetBytesProcessed(state.iterations() * perIteration * static_cast<int64_t>(messageBytes));
}

}  // namespace vorna_bench
