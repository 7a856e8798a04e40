// Push+pop cost of the message ring, bare and behind the locked receive queue, on one thread
// and between a producer and a consumer thread, beside memcpy of the same bytes (one copy in,
// one copy out: what the ring itself must do per message).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/container/VString.h"
#include "core/buffer/LockedDataBuffer.h"
#include "core/buffer/MsgRingBuffer.h"

namespace {

// Room for several messages of the largest size, like a connector's receive queue.
constexpr unsigned kQueueCapacity = 64 * 1024;

std::vector<char> Message(int64_t size) {
  std::vector<char> m(static_cast<size_t>(size));
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(i * 31 + 7);
  return m;
}

// The three buffers sit in one block 1 KiB apart beyond their size: separate allocations of
// 16 KiB land a multiple of 4 KiB apart plus a few bytes, where the string copy of this CPU
// runs many times slower (4 KiB aliasing) and would make a poor floor.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<char> in = Message(state.range(0));
  const size_t stride = in.size() + 1024;
  std::vector<char> block(3 * stride);
  char* source = block.data();
  char* middle = source + stride;
  char* out = middle + stride;
  std::memcpy(source, in.data(), in.size());
  for (auto _ : state) {
    std::memcpy(middle, source, in.size());
    benchmark::ClobberMemory();
    std::memcpy(out, middle, in.size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(64)->Arg(1024)->Arg(16 * 1024);

void BM_MsgRingPushPop(benchmark::State& state) {
  const std::vector<char> in = Message(state.range(0));
  const int len = static_cast<int>(in.size());
  std::vector<char> block(2 * kQueueCapacity + 4096);
  std::vector<char> out(in.size());
  Vorna::CMsgRingBuffer ring;
  ring.Init(block.data(), static_cast<int>(block.size()));
  for (auto _ : state) {
    ring.Push(in.data(), len);
    int outLen = len;
    ring.Pop(out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MsgRingPushPop)->Arg(64)->Arg(1024)->Arg(16 * 1024);

// The same over a ring of 8 KiB, whose whole area stays in the first-level cache as the memcpy
// buffers do: the difference to the row above is the cost of walking a 132 KiB area.
void BM_MsgRingPushPopSmallRing(benchmark::State& state) {
  const std::vector<char> in = Message(state.range(0));
  const int len = static_cast<int>(in.size());
  std::vector<char> block(8 * 1024 + 16);
  std::vector<char> out(in.size());
  Vorna::CMsgRingBuffer ring;
  ring.Init(block.data(), static_cast<int>(block.size()));
  for (auto _ : state) {
    ring.Push(in.data(), len);
    int outLen = len;
    ring.Pop(out.data(), &outLen);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MsgRingPushPopSmallRing)->Arg(64)->Arg(1024);

// Includes the copy into the caller's VString that every Pop makes.
void BM_LockedBufferPushPop(benchmark::State& state) {
  const std::vector<char> in = Message(state.range(0));
  Vorna::CLockedDataBuffer buffer(kQueueCapacity);
  VBase::VString out;
  for (auto _ : state) {
    buffer.Push(in.data(), static_cast<unsigned>(in.size()));
    buffer.Pop(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LockedBufferPushPop)->Arg(64)->Arg(1024)->Arg(16 * 1024);

// A producer thread pushes as many messages as the timed consumer loop pops; a full or empty
// queue yields the thread.
void BM_LockedBufferTwoThreads(benchmark::State& state) {
  const std::vector<char> in = Message(state.range(0));
  Vorna::CLockedDataBuffer buffer(kQueueCapacity);
  const int64_t count = static_cast<int64_t>(state.max_iterations);
  std::thread producer([&] {
    for (int64_t i = 0; i < count; ++i) {
      while (!buffer.Push(in.data(), static_cast<unsigned>(in.size()))) std::this_thread::yield();
    }
  });
  VBase::VString out;
  for (auto _ : state) {
    while (!buffer.Pop(out)) std::this_thread::yield();
    benchmark::DoNotOptimize(out.data());
  }
  producer.join();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LockedBufferTwoThreads)->Arg(64)->Arg(1024)->Arg(16 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
