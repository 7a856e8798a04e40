// The SDK's own threading patterns under load: timers whose callbacks stop each other's timers,
// a timer service destroyed while callbacks start and stop timers on it, operations added while
// the operation queue is released, targets destroyed off the thread that performs their
// records, and message ports destroyed off their owner while a handler runs. Every loop is
// bounded, every wait has a deadline; a test that fails leaks its shared state on purpose, so
// that threads still running cannot touch freed memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DispatchTestSupport.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/operation/Operation.h"
#include "base/system/operation/OperationQueue.h"
#include "base/system/operation/OperationQueueImp.h"
#include "base/system/thread/Timer.h"
#include "platform/MessagePort.h"

using dispatch_test::Counter;
using dispatch_test::Gate;
using dispatch_test::kGenerous;
using dispatch_test::PollUntil;
using VBase::CTimer;
using VBase::Operation;
using VBase::OperationQueue;
using Clock = std::chrono::steady_clock;

namespace {

// ---- timers that stop each other's timers from their callbacks ----

// One pair of timers: each callback waits for its partner to be inside its own callback too,
// stops the partner's timer, and then waits until the partner has come back from stopping
// this one. Both stops return only if a stop from inside a callback never waits.
struct CrossStopPair {
  CTimer* timer = nullptr;
  std::atomic<unsigned int> ids[2] = {{0}, {0}};
  Gate idsReady;
  Gate entered[2];
  Gate stopReturned[2];
  std::atomic<int> calls[2] = {{0}, {0}};
  std::atomic<bool> partnerReturned[2] = {{false}, {false}};
  Counter finished;
};

struct CrossStopSide {
  CrossStopPair* pair;
  int side;
};

void CrossStopCallback(unsigned int, void* user) {
  CrossStopSide* me = static_cast<CrossStopSide*>(user);
  CrossStopPair* pair = me->pair;
  const int self = me->side;
  const int other = 1 - self;
  if (pair->calls[self]++ > 0) return;
  pair->entered[self].Open();
  if (pair->idsReady.Wait(kGenerous) && pair->entered[other].Wait(kGenerous)) {
    pair->timer->StopTimer(pair->ids[other].load());
  }
  pair->stopReturned[self].Open();
  pair->partnerReturned[self] = pair->stopReturned[other].Wait(kGenerous);
  pair->finished.Add();
}

TEST(TimerStressTest, CallbacksThatStopEachOthersTimersNeverWaitForEachOther) {
  constexpr int kPairs = 6;
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    auto* timer = new CTimer();
    std::vector<std::unique_ptr<CrossStopPair>> pairs;
    std::vector<std::unique_ptr<CrossStopSide>> sides;
    for (int p = 0; p < kPairs; ++p) {
      pairs.emplace_back(new CrossStopPair());
      pairs.back()->timer = timer;
      for (int side = 0; side < 2; ++side) {
        sides.emplace_back(new CrossStopSide{pairs.back().get(), side});
      }
    }
    for (int p = 0; p < kPairs; ++p) {
      CrossStopPair* pair = pairs[p].get();
      for (int side = 0; side < 2; ++side) {
        pair->ids[side] = timer->StartTimer(0, true, &CrossStopCallback, sides[2 * p + side].get());
      }
      pair->idsReady.Open();
    }
    bool allFinished = true;
    for (auto& pair : pairs) allFinished = pair->finished.WaitAtLeast(2, kGenerous) && allFinished;
    EXPECT_TRUE(allFinished) << "round " << round << ": a stop from a callback waited";
    for (auto& pair : pairs) {
      EXPECT_TRUE(pair->partnerReturned[0].load()) << "round " << round;
      EXPECT_TRUE(pair->partnerReturned[1].load()) << "round " << round;
    }
    if (!allFinished) {
      // Callbacks may still run: leave everything they touch alive.
      for (auto& pair : pairs) pair.release();
      for (auto& side : sides) side.release();
      return;
    }
    delete timer;
  }
}

// ---- a timer service destroyed while its callbacks use it ----

// A callback that stops its own timer, then keeps starting and stopping timers on the same
// service until one is refused. The service is destroyed meanwhile: its destructor must refuse
// the new timers and wait for such a callback, not leave it a freed service to call.
struct BusyService {
  CTimer* timer = nullptr;
  Gate selfStopped;
  std::atomic<int> refused{0};
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
};

void BusyCallback(unsigned int id, void* user) {
  BusyService* service = static_cast<BusyService*>(user);
  if (service->entered++ > 0) return;
  service->timer->StopTimer(id);
  service->selfStopped.Open();
  auto until = Clock::now() + kGenerous;
  while (service->refused.load() == 0 && Clock::now() < until) {
    unsigned int started = service->timer->StartTimer(CTimer::kNever, false, &BusyCallback, user);
    if (started == 0) ++service->refused;
    service->timer->StopTimer(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  service->finished++;
}

TEST(TimerStressTest, DestroyingTheServiceWaitsForCallbacksAndRefusesNewTimers) {
  constexpr int kRounds = 3;
  struct Ticker {
    static void Callback(unsigned int, void* user) { static_cast<Counter*>(user)->Add(); }
  };
  for (int round = 0; round < kRounds; ++round) {
    auto* service = new BusyService();
    auto* ticks = new Counter();
    service->timer = new CTimer();
    // More timers that keep firing while the service goes away.
    for (int i = 0; i < 4; ++i) service->timer->StartTimer(0, true, &Ticker::Callback, ticks);
    service->timer->StartTimer(0, true, &BusyCallback, service);
    ASSERT_TRUE(service->selfStopped.Wait(kGenerous));
    delete service->timer;
    const bool done = service->finished.load() == 1;
    EXPECT_TRUE(done) << "round " << round
                      << ": the destructor returned while a callback still used the service";
    if (!done) return;  // the callback may still run: what it uses is left alive
    EXPECT_EQ(service->refused.load(), 1) << "round " << round;
    // No timer of the service fires once its destructor has returned.
    int seen = ticks->Get();
    EXPECT_FALSE(ticks->WaitChange(seen, std::chrono::milliseconds(700))) << "round " << round;
    delete service;
    delete ticks;
  }
}

// ---- the operation queue released under its callers ----

void Nothing(Operation*, void*) {}

TEST(OperationQueueStressTest, AQueueHeldAcrossItsReleaseRefusesInsteadOfFailing) {
  // A caller that keeps the queue it got: once the queue is released and its threads are gone,
  // adding to it is refused with its log line.
  dispatch_test::DebugLines::Clear();
  OperationQueue* held = VBase::OperationQueue::GetInstance();
  VBase::OperationQueueImp::ReleaseInstance();
  ASSERT_TRUE(PollUntil(
      [] {
        return dispatch_test::CountThreadsNamed("OpQueue.Worker") == 0 &&
               dispatch_test::CountThreadsNamed("OpQueue.Manager") == 0;
      },
      kGenerous));
  held->AddOperation(&Nothing, nullptr, false);
  EXPECT_GE(dispatch_test::DebugLines::Count("AddOperation _running has been false"), 1);
}

TEST(OperationQueueStressTest, AddingFromManyThreadsWhileTheQueueIsReleasedAgainAndAgain) {
  constexpr int kAdders = 6;
  constexpr int kReleases = 8;
  std::atomic<bool> stop{false};
  std::atomic<long> added{0};
  std::vector<std::thread> adders;
  for (int t = 0; t < kAdders; ++t) {
    adders.emplace_back([&] {
      auto until = Clock::now() + kGenerous;
      while (!stop && Clock::now() < until) {
        // Held for a while, as a long-lived caller would.
        OperationQueue* queue = VBase::OperationQueue::GetInstance();
        for (int i = 0; i < 50; ++i) {
          queue->AddOperation(&Nothing, nullptr, false);
          ++added;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
    });
  }
  for (int r = 0; r < kReleases; ++r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    VBase::OperationQueueImp::ReleaseInstance();
  }
  stop = true;
  for (std::thread& adder : adders) adder.join();
  VBase::OperationQueueImp::ReleaseInstance();
  EXPECT_TRUE(PollUntil(
      [] {
        return dispatch_test::CountThreadsNamed("OpQueue.Worker") == 0 &&
               dispatch_test::CountThreadsNamed("OpQueue.Manager") == 0;
      },
      kGenerous));
  EXPECT_GT(added.load(), 0);
}

// ---- targets destroyed off the thread that performs their records ----

// The order of events, shared by a target and the test.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

// A target whose records use a member of the derived class; its destructor cancels and waits
// before that member goes, and notes when the member is torn down.
class MemberUser : public VBase::CTargetBase {
 public:
  MemberUser(Journal* journal, Gate* running, bool ownQueue)
      : CTargetBase(ownQueue), m_journal(journal), m_running(running), m_text("member") {}
  ~MemberUser() override {
    VBase::CancelSelectorsAndWait(this);
    m_journal->Add("members go");
    m_text.clear();
  }
  void Use() {
    m_running->Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_journal->Add(m_text == "member" ? "record ends" : "record saw a torn member");
  }

 private:
  Journal* m_journal;
  Gate* m_running;
  std::string m_text;
};

TEST(TargetStressTest, ADerivedTargetDestroyedElsewhereOutlivesItsRunningRecord) {
  // The target's own queue, pumped by one thread, while another destroys the target.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    Journal journal;
    Gate running;
    auto* target = new MemberUser(&journal, &running, true);
    for (int i = 0; i < 3; ++i) VBase::PerformSelectorOnUIThread(target, &MemberUser::Use);
    std::shared_ptr<VBase::CSelectorManager> queue = target->GetOwnSelectorQueue();
    std::thread pump([queue] { queue->PerformSelectors(); });
    ASSERT_TRUE(running.Wait(kGenerous));
    std::thread deleter([target] { delete target; });
    deleter.join();
    pump.join();
    std::vector<std::string> events = journal.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "members go") << "round " << round;
    for (const std::string& event : events) EXPECT_NE(event, "record saw a torn member");
  }
}

TEST(TargetStressTest, ManyTargetsDestroyedOnWorkersWhileTheWindowThreadRunsTheirRecords) {
  // The window queue, pumped by its own thread, with targets destroyed on several others.
  constexpr int kDeleters = 4;
  constexpr int kTargetsEach = 10;
  Gate windowReady;
  std::atomic<bool> stopPump{false};
  std::thread window([&] {
    VBase::CreateUIMessageWindow();
    windowReady.Open();
    auto until = Clock::now() + kGenerous * 3;
    while (!stopPump && Clock::now() < until) VPlatform::PumpMessages(5, 0);
    VBase::DestroyUIMessageWindow();
  });
  ASSERT_TRUE(windowReady.Wait(kGenerous));
  std::vector<std::thread> deleters;
  std::vector<std::unique_ptr<Journal>> journals(kDeleters * kTargetsEach);
  std::vector<std::unique_ptr<Gate>> gates(kDeleters * kTargetsEach);
  for (auto& j : journals) j.reset(new Journal());
  for (auto& g : gates) g.reset(new Gate());
  for (int d = 0; d < kDeleters; ++d) {
    deleters.emplace_back([&, d] {
      for (int k = 0; k < kTargetsEach; ++k) {
        int slot = d * kTargetsEach + k;
        auto* target = new MemberUser(journals[slot].get(), gates[slot].get(), false);
        VBase::PerformSelectorOnUIThread(target, &MemberUser::Use);
        VBase::PerformSelectorOnUIThread(target, &MemberUser::Use);
        // Destroyed while its first record runs, or before it starts, or after.
        gates[slot]->Wait(std::chrono::milliseconds(k % 3 == 0 ? 0 : 200));
        delete target;
      }
    });
  }
  for (std::thread& deleter : deleters) deleter.join();
  stopPump = true;
  window.join();
  for (auto& journal : journals) {
    std::vector<std::string> events = journal->Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "members go");
    for (const std::string& event : events) EXPECT_NE(event, "record saw a torn member");
  }
}

// ---- message ports destroyed off their owner while a handler runs ----

struct HandlerState {
  Gate entered;
  Gate release;
  std::atomic<int> handled{0};
  std::atomic<bool> releasedInTime{false};
};

intptr_t BlockingHandler(VPlatform::MessagePort*, uint32_t message, uintptr_t, intptr_t,
                         void* context) {
  HandlerState* state = static_cast<HandlerState*>(context);
  state->handled++;
  if (message == 1) {
    state->entered.Open();
    state->releasedInTime = state->release.Wait(kGenerous);
  }
  return 0;
}

TEST(MessagePortStressTest, APortDestroyedElsewhereLeavesItsRunningHandlerItsState) {
  // The destroyer does not wait for the handler: it returns while the handler still runs, the
  // handler finishes on the port's shared state, and the port's other messages never run.
  auto* state = new HandlerState();
  Gate destroyed;
  std::thread owner([&] {
    auto* port = new VPlatform::MessagePort(&BlockingHandler, state);
    port->Post(1, 0, 0);
    port->Post(2, 0, 0);
    port->Post(2, 0, 0);
    std::thread destroyer([&, port] {
      state->entered.Wait(kGenerous);
      delete port;
      destroyed.Open();
    });
    VPlatform::PumpMessages(0, 1);  // runs message 1, which blocks until released
    destroyer.join();
    EXPECT_EQ(VPlatform::PumpMessages(0, 0), 0) << "the destroyed port's messages were dropped";
  });
  // Far less than the handler is held for; a destroyer that waits for the handler misses it.
  EXPECT_TRUE(destroyed.Wait(std::chrono::seconds(3)))
      << "the destroyer waited for the running handler";
  state->release.Open();
  owner.join();
  EXPECT_TRUE(state->releasedInTime.load());
  EXPECT_EQ(state->handled.load(), 1);
  delete state;
}

TEST(MessagePortStressTest, PortsPostedToAndDestroyedOnManyThreadsWhileTheOwnerPumps) {
  constexpr int kThreads = 6;
  constexpr int kPortsEach = 40;
  std::atomic<long> handled{0};
  std::atomic<bool> stop{false};
  std::mutex portsLock;
  std::vector<VPlatform::MessagePort*> ports;
  Gate ready;
  auto handler = [](VPlatform::MessagePort*, uint32_t, uintptr_t, intptr_t,
                    void* context) -> intptr_t {
    static_cast<std::atomic<long>*>(context)->fetch_add(1);
    return 0;
  };
  std::thread owner([&] {
    {
      std::lock_guard<std::mutex> lock(portsLock);
      for (int i = 0; i < kThreads * kPortsEach; ++i) {
        ports.push_back(new VPlatform::MessagePort(handler, &handled));
      }
    }
    ready.Open();
    auto until = Clock::now() + kGenerous;
    while (!stop && Clock::now() < until) VPlatform::PumpMessages(1, 0);
    VPlatform::PumpMessages(0, 0);
  });
  ASSERT_TRUE(ready.Wait(kGenerous));
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int k = 0; k < kPortsEach; ++k) {
        VPlatform::MessagePort* port = ports[t * kPortsEach + k];
        for (int m = 0; m < 5; ++m) port->Post(3, 0, 0);
        intptr_t result = 0;
        port->Send(4, 0, 0, 1, &result);
        delete port;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  stop = true;
  owner.join();
  EXPECT_GT(handled.load(), 0);
}

}  // namespace
