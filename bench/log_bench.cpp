// The cost of one log line: the SDK's logger writing an Info line to its hourly file, and a call
// below the level, beside spdlog writing the same line through its basic file sink.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE  // level checks at run time, as ours

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/storage/log/Log.h"

namespace {

// The SDK keeps its files under the working directory found at start: a fresh folder here.
const std::string& BenchFolder() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/vorna-log-bench.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr || chdir(made) != 0) std::abort();
    // The log files go away with the program.
    std::atexit([] { std::filesystem::remove_all(BenchFolder()); });
    return new std::string(made);
  }();
  return *folder;
}

void StartVornaLogger() {
  BenchFolder();
  VBase::StartAtLoad();
  // Only the file sink: the debugger output (standard error) would dominate the figure.
  VBase::SetLogConsoleOutput(false);
  VBase::SetLogLevel(VBase::kLogInfo);
}

// flushEveryLine: the SDK hands every line to the system at once; spdlog's default keeps lines
// in its buffer. Both are measured.
std::shared_ptr<spdlog::logger> MakeSpdlogLogger(const char* name, bool flushEveryLine) {
  BenchFolder();
  auto made = spdlog::basic_logger_mt(name, BenchFolder() + "/" + name + ".log", true);
  // The same fields as the SDK's line.
  made->set_pattern("[%Y-%m-%d %H:%M:%S %e] | %l | [Vorna] |%t| %s:%#|%!| %v");
  made->set_level(spdlog::level::info);
  if (flushEveryLine) made->flush_on(spdlog::level::info);
  return made;
}

std::shared_ptr<spdlog::logger> SpdlogLogger() {
  static std::shared_ptr<spdlog::logger>* logger =
      new std::shared_ptr<spdlog::logger>(MakeSpdlogLogger("spdlog", false));
  return *logger;
}

std::shared_ptr<spdlog::logger> SpdlogFlushingLogger() {
  static std::shared_ptr<spdlog::logger>* logger =
      new std::shared_ptr<spdlog::logger>(MakeSpdlogLogger("spdlog-flush", true));
  return *logger;
}

void BM_VornaInfoLineToFile(benchmark::State& state) {
  StartVornaLogger();
  int64_t i = 0;
  for (auto _ : state) {
    VBase::WriteLog(VBase::kLogInfo, __FILE__, __LINE__, VLOG_FUNCTION_NAME,
                    "connector %d state changed to %s after %lld ms", 7, "Connected",
                    static_cast<long long>(i++));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VornaInfoLineToFile);

void BM_VornaCallBelowLevel(benchmark::State& state) {
  StartVornaLogger();
  int64_t i = 0;
  for (auto _ : state) {
    VBase::WriteLog(VBase::kLogDebug, __FILE__, __LINE__, VLOG_FUNCTION_NAME,
                    "connector %d state changed to %s after %lld ms", 7, "Connected",
                    static_cast<long long>(i++));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VornaCallBelowLevel);

void SpdlogInfoLines(benchmark::State& state, const std::shared_ptr<spdlog::logger>& logger) {
  int64_t i = 0;
  for (auto _ : state) {
    SPDLOG_LOGGER_INFO(logger, "connector {} state changed to {} after {} ms", 7, "Connected", i++);
  }
  logger->flush();
  state.SetItemsProcessed(state.iterations());
}

void BM_SpdlogInfoLineToFile(benchmark::State& state) { SpdlogInfoLines(state, SpdlogLogger()); }
BENCHMARK(BM_SpdlogInfoLineToFile);

void BM_SpdlogInfoLineToFileFlushed(benchmark::State& state) {
  SpdlogInfoLines(state, SpdlogFlushingLogger());
}
BENCHMARK(BM_SpdlogInfoLineToFileFlushed);

void BM_SpdlogCallBelowLevel(benchmark::State& state) {
  std::shared_ptr<spdlog::logger> logger = SpdlogLogger();
  int64_t i = 0;
  for (auto _ : state) {
    SPDLOG_LOGGER_DEBUG(logger, "connector {} state changed to {} after {} ms", 7, "Connected",
                        i++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogCallBelowLevel);

}  // namespace

BENCHMARK_MAIN();
