// The at-release list: registration once per function, the run in order including functions
// appended while it runs, and a fresh list after a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/ReleaseCallback.h"

using VBase::RegisterReleaseCallback;
using VBase::RunReleaseCallbacks;

namespace {

// One letter is added per call, so the string shows both which functions ran and in what order. It
// has no lock: callbacks run on the test's thread, and other threads only register.
std::string g_calls;

// Each letter makes a separate function with its own address, which lets the list tell the
// callbacks apart.
template <char Name>
void Record() {
  g_calls += Name;
}

void RegistersC() {
  g_calls += 'r';
  RegisterReleaseCallback(&Record<'C'>);
}

void RegistersAAgain() {
  g_calls += 'a';
  RegisterReleaseCallback(&Record<'A'>);
}

void RunsAgain() {
  g_calls += 'n';
  RunReleaseCallbacks();
}

class ReleaseCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunReleaseCallbacks();  // whatever an earlier test left
    g_calls.clear();
  }
  // The list is process-wide, so leftovers are run off here before another test can see them.
  void TearDown() override { RunReleaseCallbacks(); }
};

}  // namespace

TEST_F(ReleaseCallbackTest, RunsEachFunctionOnceInRegistrationOrder) {
  RegisterReleaseCallback(&Record<'A'>);
  RegisterReleaseCallback(&Record<'B'>);
  RegisterReleaseCallback(&Record<'A'>);
  RegisterReleaseCallback(nullptr);
  RunReleaseCallbacks();
  EXPECT_EQ(g_calls, "AB");
}

TEST_F(ReleaseCallbackTest, FunctionRegisteredDuringTheRunRunsInThatRun) {
  RegisterReleaseCallback(&Record<'A'>);
  RegisterReleaseCallback(&RegistersC);
  RegisterReleaseCallback(&Record<'B'>);
  RunReleaseCallbacks();
  // C is appended while 'r' runs, when B is already waiting, so it comes after B but still within
  // this run.
  EXPECT_EQ(g_calls, "ArBC");
}

TEST_F(ReleaseCallbackTest, ReRegisteringAListedFunctionDuringTheRunChangesNothing) {
  RegisterReleaseCallback(&Record<'A'>);
  RegisterReleaseCallback(&RegistersAAgain);
  RunReleaseCallbacks();
  // A has already run at this point but still counts as listed. Were it forgotten once called, the
  // result would be "AaA".
  EXPECT_EQ(g_calls, "Aa");
}

TEST_F(ReleaseCallbackTest, LaterRunCallsOnlyWhatWasRegisteredAfterTheFirst) {
  RegisterReleaseCallback(&Record<'A'>);
  RunReleaseCallbacks();
  RegisterReleaseCallback(&Record<'D'>);
  RunReleaseCallbacks();
  EXPECT_EQ(g_calls, "AD");
  RunReleaseCallbacks();  // no list: nothing happens
  EXPECT_EQ(g_calls, "AD");
}

TEST_F(ReleaseCallbackTest, RunWithoutListDoesNothing) {
  RunReleaseCallbacks();
  EXPECT_EQ(g_calls, "");
}

TEST_F(ReleaseCallbackTest, RunFromInsideACallbackLeavesTheOuterRunGoing) {
  RegisterReleaseCallback(&Record<'A'>);
  RegisterReleaseCallback(&RunsAgain);
  RegisterReleaseCallback(&Record<'B'>);
  RunReleaseCallbacks();
  // The nested call neither repeats A nor takes B ahead of the outer run: B appears once, after
  // 'n'.
  EXPECT_EQ(g_calls, "AnB");
}

TEST_F(ReleaseCallbackTest, RegistrationsFromSeveralThreadsAllRun) {
  std::vector<VBase::ReleaseCallback> callbacks = {&Record<'0'>, &Record<'1'>, &Record<'2'>,
                                                   &Record<'3'>, &Record<'4'>, &Record<'5'>,
                                                   &Record<'6'>, &Record<'7'>};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&callbacks] {
      for (int round = 0; round < 100; ++round) {
        for (VBase::ReleaseCallback callback : callbacks) RegisterReleaseCallback(callback);
      }
    });
  }
  // All registrations must be finished before the run, or a late one could miss it. The 4 * 100 *
  // 8 = 3200 calls must leave eight entries; comparing sorted letters checks that each ran exactly
  // once without demanding an order.
  for (std::thread& t : threads) t.join();
  RunReleaseCallbacks();
  std::string sorted = g_calls;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "01234567");
}
