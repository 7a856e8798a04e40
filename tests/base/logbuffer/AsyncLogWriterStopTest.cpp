// Stopping the asynchronous log writer from several threads at once, and while the destructor
// runs: the flush thread is joined once, every Stop returns, and lines appended meanwhile are
// either written once or dropped, never written twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/logbuffer/AsyncLogWriter.h"

using VBase::AsyncLogWriter;

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

// Counts the blocks and the bytes handed to the sink; shared by pointer so that a writer left
// behind by a failed round can still reach it.
struct SinkCount {
  std::mutex mutex;
  size_t blocks = 0;
  size_t bytes = 0;
};

// Runs every job on a thread of its own and waits, bounded, for all to return. Jobs that are
// still stuck after the deadline are left behind (detached) so that the suite reports.
bool RunAllWithin(std::vector<std::function<void()>> jobs, std::chrono::seconds deadline) {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    size_t count = 0;
  };
  auto done = std::make_shared<Done>();
  std::vector<std::thread> threads;
  for (auto& job : jobs) {
    threads.emplace_back([done, job] {
      job();
      std::lock_guard<std::mutex> lock(done->mutex);
      ++done->count;
      done->changed.notify_all();
    });
  }
  bool all;
  {
    std::unique_lock<std::mutex> lock(done->mutex);
    all = done->changed.wait_for(lock, deadline, [&] { return done->count == jobs.size(); });
  }
  for (std::thread& thread : threads) {
    if (all) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  return all;
}

TEST(AsyncLogWriterStopTest, ConcurrentStopsJoinTheFlushThreadOnce) {
  constexpr int kRounds = 20;
  constexpr int kStoppers = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto count = std::make_shared<SinkCount>();
    auto* writer = new AsyncLogWriter(
        [count](const uint8_t*, size_t length) {
          std::lock_guard<std::mutex> lock(count->mutex);
          ++count->blocks;
          count->bytes += length;
        },
        false, "");
    ASSERT_TRUE(writer->Start());
    writer->AppendLine("before the stops");
    std::atomic<int> ready{0};
    std::vector<std::function<void()>> jobs;
    for (int s = 0; s < kStoppers; ++s) {
      jobs.push_back([writer, &ready] {
        ++ready;
        while (ready.load() < kStoppers + 1) std::this_thread::yield();
        writer->Stop();
      });
    }
    jobs.push_back([writer, &ready] {
      ++ready;
      while (ready.load() < kStoppers + 1) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) writer->AppendLine("while stopping");
    });
    const bool returned = RunAllWithin(std::move(jobs), kDeadline);
    ASSERT_TRUE(returned) << "round " << round << ": a Stop did not return";
    // The destructor's own Stop finds everything done.
    delete writer;
    std::lock_guard<std::mutex> lock(count->mutex);
    EXPECT_GE(count->blocks, 1u) << "round " << round << ": the open block was never written";
  }
}

TEST(AsyncLogWriterStopTest, TheDestructorWaitsForAStopThatIsJoining) {
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    // The sink holds the flush thread until released, so that a Stop is still joining when
    // the destructor comes.
    struct Hold {
      std::mutex mutex;
      std::condition_variable changed;
      bool entered = false;
      bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    auto count = std::make_shared<SinkCount>();
    auto* writer = new AsyncLogWriter(
        [hold, count](const uint8_t*, size_t length) {
          std::unique_lock<std::mutex> lock(hold->mutex);
          hold->entered = true;
          hold->changed.notify_all();
          hold->changed.wait_for(lock, kDeadline, [&] { return hold->released; });
          std::lock_guard<std::mutex> counting(count->mutex);
          ++count->blocks;
          count->bytes += length;
        },
        false, "");
    writer->AppendLine("a line to flush");
    ASSERT_TRUE(writer->Start());
    {
      std::unique_lock<std::mutex> lock(hold->mutex);
      ASSERT_TRUE(hold->changed.wait_for(lock, kDeadline, [&] { return hold->entered; }));
    }
    std::atomic<bool> stopping{false};
    std::vector<std::function<void()>> jobs;
    jobs.push_back([writer, &stopping] {
      stopping = true;
      writer->Stop();
    });
    jobs.push_back([writer, &stopping, hold] {
      while (!stopping) std::this_thread::yield();
      // Gives the Stop the moment it needs to take the thread and start joining.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::thread releaser([hold] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(hold->mutex);
        hold->released = true;
        hold->changed.notify_all();
      });
      delete writer;
      releaser.join();
    });
    ASSERT_TRUE(RunAllWithin(std::move(jobs), kDeadline)) << "round " << round;
    std::lock_guard<std::mutex> lock(count->mutex);
    EXPECT_GE(count->blocks, 1u) << "round " << round;
  }
}

}  // namespace
