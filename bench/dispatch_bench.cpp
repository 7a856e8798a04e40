// Main-thread dispatch and the operation queue: the latency from a post on another thread to
// the record running on the owner, records per second through the window queue (one thread,
// and producers beside the owner), a target's own queue, and the operation queue's cost per
// scheduled operation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "base/system/operation/OperationQueue.h"
#include "base/system/operation/OperationQueueImp.h"
#include "platform/DebugOutput.h"
#include "platform/MessagePort.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sink : VBase::CTargetBase {
  explicit Sink(bool own = false) : CTargetBase(own) {}
  void Hit(void* /*value*/) { hits.fetch_add(1, std::memory_order_relaxed); }
  void Stamp(void* /*value*/) {
    performedAt = Clock::now();
    performed.store(true, std::memory_order_release);
  }
  std::atomic<long> hits{0};
  std::atomic<bool> performed{false};
  Clock::time_point performedAt;
};

void Quiet(const char*) {}

void EnsureWindow() {
  static bool created = [] {
    VPlatform::SetDebugSink(&Quiet);  // the library logs at Info before a logger exists
    return VBase::CreateUIMessageWindow();
  }();
  benchmark::DoNotOptimize(created);
}

// One post from a producer thread, timed until the owner has performed it.
void BM_PostToPumpLatency(benchmark::State& state) {
  EnsureWindow();
  Sink sink;
  std::mutex mutex;
  std::condition_variable go;
  bool request = false;
  bool quit = false;
  Clock::time_point postedAt;
  std::thread producer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      go.wait(lock, [&] { return request || quit; });
      if (quit) return;
      request = false;
      postedAt = Clock::now();
      VBase::PerformSelectorOnUIThread(&sink, &Sink::Stamp, nullptr);
    }
  });
  for (auto _ : state) {
    sink.performed.store(false, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex);
      request = true;
    }
    go.notify_one();
    while (!sink.performed.load(std::memory_order_acquire)) VPlatform::PumpMessages(100, 0);
    std::lock_guard<std::mutex> lock(mutex);
    state.SetIterationTime(std::chrono::duration<double>(sink.performedAt - postedAt).count());
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
  }
  go.notify_one();
  producer.join();
}
BENCHMARK(BM_PostToPumpLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Posts and pumps a batch on the owning thread: the queue's own cost per record.
void BM_WindowQueueRecordsPerSecond(benchmark::State& state) {
  EnsureWindow();
  Sink sink;
  const long batch = state.range(0);
  for (auto _ : state) {
    for (long i = 0; i < batch; ++i) VBase::PerformSelectorOnUIThread(&sink, &Sink::Hit, nullptr);
    while (VPlatform::PumpMessages(0, 0) > 0) {
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_WindowQueueRecordsPerSecond)->Arg(20)->Arg(1000);

// Four producer threads post while the owner pumps.
void BM_ProducersToOwnerRecordsPerSecond(benchmark::State& state) {
  EnsureWindow();
  constexpr int kProducers = 4;
  constexpr long kEach = 2500;
  for (auto _ : state) {
    Sink sink;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&] {
        for (long i = 0; i < kEach; ++i) {
          VBase::PerformSelectorOnUIThread(&sink, &Sink::Hit, nullptr);
        }
      });
    }
    while (sink.hits.load(std::memory_order_relaxed) < kProducers * kEach) {
      VPlatform::PumpMessages(10, 0);
    }
    for (std::thread& producer : producers) producer.join();
    while (VPlatform::PumpMessages(0, 0) > 0) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kProducers * kEach);
}
BENCHMARK(BM_ProducersToOwnerRecordsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// A target's own queue, drained by its owner's update.
void BM_OwnQueueRecordsPerSecond(benchmark::State& state) {
  Sink sink(true);
  for (auto _ : state) {
    for (int i = 0; i < VBase::CSelectorManager::kMaxSelectorsPerPump; ++i) {
      VBase::PerformSelectorOnUIThread(&sink, &Sink::Hit, nullptr);
    }
    sink.UpdateSelectors();
  }
  state.SetItemsProcessed(state.iterations() * VBase::CSelectorManager::kMaxSelectorsPerPump);
}
BENCHMARK(BM_OwnQueueRecordsPerSecond);

// One-shot operations: from AddOperation to the end of their run, per operation, with the
// default pool (workers pause 1 ms after every run, the manager 1 ms per pass).
struct Done {
  std::mutex mutex;
  std::condition_variable changed;
  long count = 0;
  static void Run(VBase::Operation*, void* argument) {
    Done* done = static_cast<Done*>(argument);
    std::lock_guard<std::mutex> lock(done->mutex);
    ++done->count;
    done->changed.notify_all();
  }
};

void BM_OperationQueueOneShotPerOperation(benchmark::State& state) {
  EnsureWindow();
  VBase::OperationQueue* queue = VBase::OperationQueue::GetInstance();
  const long batch = state.range(0);
  Done done;
  for (auto _ : state) {
    long target;
    {
      std::lock_guard<std::mutex> lock(done.mutex);
      target = done.count + batch;
    }
    for (long i = 0; i < batch; ++i) queue->AddOperation(&Done::Run, &done, false);
    std::unique_lock<std::mutex> lock(done.mutex);
    done.changed.wait_for(lock, std::chrono::seconds(30), [&] { return done.count >= target; });
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_OperationQueueOneShotPerOperation)
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A repeating operation that never sleeps: runs per second of one operation (one manager pass
// and one worker pause per run).
void BM_OperationQueueRepeatingRunsPerSecond(benchmark::State& state) {
  VBase::OperationQueue* queue = VBase::OperationQueue::GetInstance();
  struct Repeating {
    std::atomic<long> runs{0};
    std::atomic<bool> stop{false};
    static void Run(VBase::Operation* operation, void* argument) {
      Repeating* self = static_cast<Repeating*>(argument);
      self->runs.fetch_add(1, std::memory_order_relaxed);
      if (self->stop.load(std::memory_order_relaxed)) operation->Cancel();
    }
  };
  auto* repeating = new Repeating();  // the queue may run it once more after the benchmark
  queue->AddOperation(&Repeating::Run, repeating, true);
  long before = 0;
  for (auto _ : state) {
    before = repeating->runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.SetIterationTime(0.2);
    state.counters["runs_per_s"] =
        benchmark::Counter(static_cast<double>(repeating->runs.load() - before) / 0.2);
  }
  repeating->stop = true;
}
BENCHMARK(BM_OperationQueueRepeatingRunsPerSecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
