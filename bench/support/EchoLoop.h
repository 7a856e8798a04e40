// The body of an echo benchmark: one round trip of a session per iteration, the benchmark
// skipped with an error at the first failed one, and messages and bytes per second reported.

#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "Percentiles.h"

namespace vorna_bench {

// roundTrip() sends one message of messageBytes and takes its echo back; false on a failure.
template <typename RoundTrip>
void RunRoundTrips(benchmark::State& state, size_t messageBytes, RoundTrip roundTrip) {
  for (auto _ : state) {
    if (!roundTrip()) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  ReportMessages(state, messageBytes);
}

}  // namespace vorna_bench
