// How the benchmarks over the protocol clients and the connector start the library's static
// modules: as the shared library does while it loads, the logger included. Only a running
// logger applies a level: without it every line goes to the debugger output whatever the level,
// and the figures would measure formatting and standard error instead of the library.

#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "base/storage/log/Log.h"

namespace vorna_bench {

// Sets the process-wide log level and ends the program with a message when it is not in effect
// (no logger is running, or it still passes a line below the level).
inline void RequireLogLevel(int level) {
  VBase::SetLogLevel(level);
  if (level > VBase::kLogDebug && VBase::IsLogLevelEnabled(level - 1)) {
    std::fprintf(stderr,
                 "benchmark: log level %d is not in effect (the logger is not running; start it "
                 "with vorna_bench::RunWithLogger in main)\n",
                 level);
    std::exit(1);
  }
}

// The benchmarks' main: the level first (so the logger's own start-up lines obey it too), the
// load-time start, the check, then the benchmarks.
inline int RunWithLogger(int argc, char** argv, int level = VBase::kLogNone) {
  VBase::SetLogLevel(level);
  VBase::StartAtLoad();
  RequireLogLevel(level);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vorna_bench
