/*
 * Exercises the worker thread wrapper and the create and join functions with their result codes.
 * cu_thread calls the worker's run again and again until stop, which joins; the cu_pthread
 * functions keep the handle in a record that a successful join or a detached start leaves empty.
 * Threads report through atomics, and the waits are bounded to about 5000 steps of 1 ms so that a
 * hang becomes a failure. Data lent to a thread lives on the test's stack, so the thread must be
 * finished with it before the test returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lwip/cu/Thread.h"

namespace {

// run is a single turn and must return, since a stop takes effect between turns. The sleep keeps
// the repeated calls from spinning.
struct CountingWorker : cu_thread_worker {
  void run() override {
    turns.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<int> turns{0};
};

// Three turns show that run is repeated and not called just once. The count is read after stop has
// returned, so any later change would mean a thread still running.
TEST(Thread, RunsTurnsUntilStoppedThenJoins) {
  CountingWorker worker;
  cu_thread thread(&worker);
  EXPECT_FALSE(thread.is_running());
  ASSERT_TRUE(thread.start());
  for (int i = 0; i < 5000 && worker.turns.load() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(worker.turns.load(), 3);
  EXPECT_TRUE(thread.is_running());
  EXPECT_EQ(thread.stop(), 1);
  EXPECT_FALSE(thread.is_running());
  int after = worker.turns.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(worker.turns.load(), after);  // joined: no further turn
}

// stop answers 1 here as well, so that result does not tell whether a thread ever ran.
TEST(Thread, StopWithoutStartReturnsAtOnce) {
  CountingWorker worker;
  cu_thread thread(&worker);
  EXPECT_EQ(thread.stop(), 1);
  EXPECT_EQ(worker.turns.load(), 0);
}

TEST(Thread, JoinCodes) {
  cu_thread_record empty;
  EXPECT_EQ(cu_pthread_join(&empty, nullptr), cu_thread_no_handle);
  EXPECT_EQ(cu_thread_no_handle, 22);

  cu_thread_record record;
  std::atomic<bool> ran{false};
  // A lambda without captures converts to a plain function pointer, so its data has to come in
  // through the void pointer.
  auto entry = [](void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
    return 0;
  };
  ASSERT_EQ(cu_pthread_create(&record, nullptr, entry, &ran), cu_thread_ok);
  // Starts at -1, so 0 proves that the entry's return value was passed on by the join.
  int code = -1;
  EXPECT_EQ(cu_pthread_join(&record, &code), cu_thread_ok);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(cu_pthread_join(&record, nullptr), cu_thread_no_handle);  // joined already
}

// A thread that waits for itself: the wait fails. ThreadSanitizer's own bookkeeping does not
// survive a thread joining itself, so that build leaves this case out.
#if !defined(__SANITIZE_THREAD__)
TEST(Thread, WaitingForItselfFails) {
  cu_thread_record self;
  std::atomic<int> result{-1};
  struct Args {
    cu_thread_record* record;
    std::atomic<int>* result;
    // Holds the thread back until cu_pthread_create has returned and the record is complete;
    // without it the thread could try to join a record whose handle is not yet written.
    std::atomic<bool> go{false};
  } args{&self, &result};
  auto waits_for_itself = [](void* p) {
    auto* a = static_cast<Args*>(p);
    while (!a->go.load()) std::this_thread::yield();
    a->result->store(cu_pthread_join(a->record, nullptr));
    return 0;
  };
  ASSERT_EQ(cu_pthread_create(&self, nullptr, waits_for_itself, &args), cu_thread_ok);
  args.go.store(true);
  for (int i = 0; i < 5000 && result.load() < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(result.load(), cu_thread_wait_failed);
  EXPECT_EQ(cu_thread_wait_failed, 36);
  // The failed wait must not use up the handle. This join also keeps self, args and result alive
  // until the thread has left them.
  EXPECT_EQ(cu_pthread_join(&self, nullptr), cu_thread_ok);
}
#endif

TEST(Thread, DetachedThreadKeepsNoHandle) {
  cu_thread_record record;
  cu_thread_attr attr;
  attr.detached = true;
  std::atomic<bool> ran{false};
  ASSERT_EQ(cu_pthread_create(
                &record, &attr,
                [](void* flag) {
                  static_cast<std::atomic<bool>*>(flag)->store(true);
                  return 0;
                },
                &ran),
            cu_thread_ok);
  EXPECT_EQ(record.handle, nullptr);
  EXPECT_EQ(cu_pthread_join(&record, nullptr), cu_thread_no_handle);
  // A detached thread cannot be joined, so the flag is the only sign that it ran, and waiting for
  // it keeps ran in scope for the thread's write.
  for (int i = 0; i < 5000 && !ran.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ran.load());
}

TEST(Thread, UsleepCountsWholeMilliseconds) {
  auto start = std::chrono::steady_clock::now();
  velmar::cu_usleep(2000);
  // Only the lower bound is tested, as the scheduler may lengthen a sleep. 2000 microseconds are 2
  // ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
}

}  // namespace
