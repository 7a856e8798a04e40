// Posting to the owning thread: routing between the three queues, at most 20 records per pump,
// posting order, cancelling, and targets that go away while their records wait or run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DispatchTestSupport.h"
#include "base/system/dispatch/Dispatch.h"
#include "platform/MessagePort.h"

using dispatch_test::Counter;
using dispatch_test::Gate;
using dispatch_test::kGenerous;
using VBase::CSelector;
using VBase::CTargetBase;
using VBase::PerformSelectorOnUIThread;

namespace {

// One performed call; the posted pointer argument is stored as the number it stands for.
struct Entry {
  std::thread::id thread;
  intptr_t value;
};

// A target that records every performed call with the thread it ran on.
class Recorder : public CTargetBase {
 public:
  // Passing true gives the target a queue of its own, which runs only when UpdateSelectors is
  // called on it.
  explicit Recorder(bool ownQueue = false) : CTargetBase(ownQueue) {}
  void Record(void* value) {
    // The lock matters because the tests start other threads, and a faulty dispatcher could
    // perform a record on one of them.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{std::this_thread::get_id(), reinterpret_cast<intptr_t>(value)});
    m_count.Add();
  }
  // Returns a copy made under the lock, so the caller can walk through it while further records
  // are performed.
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }
  std::vector<intptr_t> Values() const {
    std::vector<intptr_t> values;
    for (const Entry& entry : Entries()) values.push_back(entry.value);
    return values;
  }
  size_t Count() const { return Entries().size(); }
  Counter& Performed() { return m_count; }

 private:
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  Counter m_count;
};

// Carries a small number through the void pointer argument of a record. It is never dereferenced,
// only converted back in Record.
void* Value(intptr_t v) { return reinterpret_cast<void*>(v); }

// Posts consecutive numbers from the calling thread, so any loss, duplicate or change of order
// shows up in the recorded values.
void PostRange(Recorder* target, intptr_t first, intptr_t count) {
  for (intptr_t i = first; i < first + count; ++i) {
    PerformSelectorOnUIThread(target, &Recorder::Record, Value(i));
  }
}

// Handles every message that is waiting for this thread, so that a test leaves none behind.
void DrainMessages() {
  while (VPlatform::PumpMessages(0, 0) > 0) {
  }
}

// Performed records per message, one message at a time, until no message is left.
std::vector<size_t> PerformedPerMessage(const Recorder& target) {
  std::vector<size_t> perMessage;
  for (;;) {
    // The counts are taken around a single message, so each entry is the number of records that
    // message performed, which may be 0. A pump that handles nothing ends the loop.
    size_t before = target.Count();
    if (VPlatform::PumpMessages(0, 1) == 0) break;
    perMessage.push_back(target.Count() - before);
  }
  return perMessage;
}

class WindowDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Manual-update mode cannot be switched off again, and in that mode posted records would never
    // reach the window that these tests pump.
    ASSERT_FALSE(VBase::IsManualUpdateEnabled());
    // TearDown leaves the window in place, so this call must also succeed when an earlier test in
    // the same process has already created it.
    ASSERT_TRUE(VBase::CreateUIMessageWindow());
    DrainMessages();
  }
  void TearDown() override { DrainMessages(); }
};

TEST_F(WindowDispatchTest, TwentyFiveRecordsTakeTwoWakeUpsOnTheOwningThread) {
  Recorder target;
  // Posting from another thread shows that the records run on the thread that pumps, not on the
  // one that posts. The join ensures that all 25 are queued before the counting starts.
  std::thread producer([&] { PostRange(&target, 0, 25); });
  producer.join();
  EXPECT_EQ(target.Count(), 0u) << "nothing runs before the owner pumps";

  std::vector<size_t> perMessage = PerformedPerMessage(target);
  // Each record posts its own message, but a message performs whatever is waiting, up to 20. The
  // first one takes 20 records, the second the remaining 5, and the other 23 messages find an
  // empty queue.
  std::vector<size_t> expected(25, 0);
  expected[0] = 20;
  expected[1] = 5;
  EXPECT_EQ(perMessage, expected) << "one message per record, at most 20 records per message";

  std::vector<Entry> entries = target.Entries();
  ASSERT_EQ(entries.size(), 25u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].thread, std::this_thread::get_id()) << "record " << i;
    EXPECT_EQ(entries[i].value, static_cast<intptr_t>(i)) << "posting order";
  }
}

// A target whose posted member belongs to its base class, of every arity.
struct Derived : Recorder {
  // Adds its arguments into one recorded number, so a single value shows that every argument
  // arrived: 2 and 3 give 5, and 4, 5 and 6 give 15 through Three.
  void Two(void* a, void* b) {
    Record(reinterpret_cast<void*>(reinterpret_cast<intptr_t>(a) + reinterpret_cast<intptr_t>(b)));
  }
  void Three(void* a, void* b, void* c) {
    Two(a, reinterpret_cast<void*>(reinterpret_cast<intptr_t>(b) + reinterpret_cast<intptr_t>(c)));
  }
  void None() { Record(Value(-1)); }
};

TEST_F(WindowDispatchTest, ShorthandsPostMembersOfTheTargetAndOfItsBases) {
  Derived target;
  PerformSelectorOnUIThread(&target, &Recorder::Record, Value(1));
  PerformSelectorOnUIThread(&target, &Derived::Two, Value(2), Value(3));
  PerformSelectorOnUIThread(&target, &Derived::Three, Value(4), Value(5), Value(6));
  PerformSelectorOnUIThread(&target, &Derived::None);
  DrainMessages();
  EXPECT_EQ(target.Values(), (std::vector<intptr_t>{1, 5, 15, -1}));
}

TEST_F(WindowDispatchTest, WithoutAWindowRecordsWaitForTheNextWakeUp) {
  Recorder target;
  // With the window gone, a posted record is queued but no message can announce it. Destroying it
  // a second time reports false.
  ASSERT_TRUE(VBase::DestroyUIMessageWindow());
  EXPECT_FALSE(VBase::DestroyUIMessageWindow());
  PostRange(&target, 0, 3);
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 0) << "no window, no message";
  EXPECT_EQ(target.Count(), 0u);

  ASSERT_TRUE(VBase::CreateUIMessageWindow());
  // The single message for the fourth record also performs the three that were stranded, oldest
  // first.
  PostRange(&target, 3, 1);
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 1);
  EXPECT_EQ(target.Values(), (std::vector<intptr_t>{0, 1, 2, 3}));
}

TEST_F(WindowDispatchTest, CancelRemovesOneTargetAndKeepsTheOrderOfTheRest) {
  Recorder a;
  Recorder b;
  // The two targets alternate in the queue, so cancelling has to take out every second record
  // without disturbing the others.
  for (intptr_t i = 0; i < 10; ++i) {
    PerformSelectorOnUIThread(&a, &Recorder::Record, Value(100 + i));
    PerformSelectorOnUIThread(&b, &Recorder::Record, Value(200 + i));
  }
  VBase::CancelSelectorsOnUIThread(&a);
  DrainMessages();
  EXPECT_EQ(a.Count(), 0u);
  std::vector<intptr_t> expected;
  for (intptr_t i = 0; i < 10; ++i) expected.push_back(200 + i);
  EXPECT_EQ(b.Values(), expected);
}

TEST_F(WindowDispatchTest, ATargetsOwnQueueStaysApartAndRunsTwentyPerUpdate) {
  Recorder own(true);
  ASSERT_TRUE(own.HasOwnSelectorQueue());
  // Posting looks the same for the caller; the target's own queue decides where the record goes,
  // and no window message is posted for it.
  std::thread producer([&] { PostRange(&own, 0, 25); });
  producer.join();
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 0) << "the window queue got nothing";
  EXPECT_EQ(own.Count(), 0u);

  // Each update performs at most 20 records and leaves the rest for the next one, so 25 records
  // need two updates and the third does nothing.
  own.UpdateSelectors();
  EXPECT_EQ(own.Count(), 20u);
  own.UpdateSelectors();
  EXPECT_EQ(own.Count(), 25u);
  own.UpdateSelectors();
  EXPECT_EQ(own.Count(), 25u);
  for (const Entry& entry : own.Entries()) EXPECT_EQ(entry.thread, std::this_thread::get_id());

  // Cancelling on the global queues leaves the own queue alone; turning it off drops it.
  PostRange(&own, 25, 2);
  VBase::CancelSelectorsOnUIThread(&own);
  own.EnableManualUpdate(false);
  EXPECT_FALSE(own.HasOwnSelectorQueue());
  own.UpdateSelectors();
  EXPECT_EQ(own.Count(), 25u) << "records of a deleted own queue are dropped";
  // From now on its records go to the window queue.
  PostRange(&own, 30, 1);
  DrainMessages();
  EXPECT_EQ(own.Values().back(), 30);
}

TEST_F(WindowDispatchTest, ManyProducersAtOnceRunOnlyOnTheOwnerInEachProducersOrder) {
  constexpr int kProducers = 8;
  constexpr int kEach = 500;
  Recorder target;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each producer gets its own range of numbers: 30007 is item 7 of producer 3. This works as
    // long as a producer posts fewer than 10000 records.
    producers.emplace_back([&target, p] { PostRange(&target, p * 10000, kEach); });
  }
  // The deadline keeps a lost record from hanging the test; the count after the loop then reports
  // the loss.
  auto end = std::chrono::steady_clock::now() + kGenerous;
  // The exported pump, as a host without a window loop calls it.
  while (target.Count() < static_cast<size_t>(kProducers * kEach) &&
         std::chrono::steady_clock::now() < end) {
    vbase_platform_pump_messages(20);
  }
  for (std::thread& producer : producers) producer.join();
  // The records may all have run before their messages are used up, so the remaining messages are
  // cleared after the last producer has finished.
  DrainMessages();

  std::vector<Entry> entries = target.Entries();
  ASSERT_EQ(entries.size(), static_cast<size_t>(kProducers * kEach));
  std::vector<intptr_t> next(kProducers, 0);
  for (const Entry& entry : entries) {
    EXPECT_EQ(entry.thread, std::this_thread::get_id());
    int p = static_cast<int>(entry.value / 10000);
    // Both bounds are checked before p is used as an index into next.
    ASSERT_GE(p, 0);
    ASSERT_LT(p, kProducers);
    // Producers may interleave freely, but the items of one producer must arrive as 0, 1, 2 and so
    // on without a gap.
    EXPECT_EQ(entry.value % 10000, next[p]) << "producer " << p << " out of order";
    next[p] = entry.value % 10000 + 1;
  }
}

// Which slot a record performs.
struct SlotProbe : CTargetBase {
  void M0() { called = "M0"; }
  void M1(void* a) {
    called = "M1";
    args = {a};
  }
  void M2(void* a, void* b) {
    called = "M2";
    args = {a, b};
  }
  void M3(void* a, void* b, void* c) {
    called = "M3";
    args = {a, b, c};
  }
  // Static, so that the plain functions below, which have no object, can report in the same place
  // as the members.
  static std::string called;
  static std::vector<void*> args;
};
std::string SlotProbe::called;
std::vector<void*> SlotProbe::args;
void F0() { SlotProbe::called = "F0"; }
void F1(void* a) {
  SlotProbe::called = "F1";
  SlotProbe::args = {a};
}
void F2(void* a, void* b) {
  SlotProbe::called = "F2";
  SlotProbe::args = {a, b};
}
void F3(void* a, void* b, void* c) {
  SlotProbe::called = "F3";
  SlotProbe::args = {a, b, c};
}

// Pins which slot wins when several are set: with a target, members come before plain functions,
// and within each group fewer arguments come first. Exactly one slot runs, or none if nothing
// usable is set.
TEST(SelectorTest, PerformCallsTheFirstSetSlot) {
  SlotProbe probe;
  void* a = Value(1);
  void* b = Value(2);
  void* c = Value(3);
  struct Case {
    const char* name;
    bool target;
    VBase::SEL_CallFunc m0;
    VBase::SEL_CallFuncN m1;
    VBase::SEL_CallFuncNN m2;
    VBase::SEL_CallFuncNNN m3;
    VBase::SEL_Func f0;
    VBase::SEL_FuncN f1;
    VBase::SEL_FuncNN f2;
    VBase::SEL_FuncNNN f3;
    const char* expected;
    size_t argCount;
  };
  // Converts pointers to SlotProbe members into pointers to members of the base class, the form
  // the record stores. Calling them is valid only while the target really is a SlotProbe.
  auto m0 = static_cast<VBase::SEL_CallFunc>(&SlotProbe::M0);
  auto m1 = static_cast<VBase::SEL_CallFuncN>(&SlotProbe::M1);
  auto m2 = static_cast<VBase::SEL_CallFuncNN>(&SlotProbe::M2);
  auto m3 = static_cast<VBase::SEL_CallFuncNNN>(&SlotProbe::M3);
  const Case cases[] = {
      {"member before plain", true, m0, nullptr, nullptr, nullptr, nullptr, &F1, nullptr, nullptr,
       "M0", 0},
      {"first member by arity", true, nullptr, m1, nullptr, m3, nullptr, nullptr, nullptr, nullptr,
       "M1", 1},
      {"two-argument member", true, nullptr, nullptr, m2, nullptr, nullptr, nullptr, nullptr,
       nullptr, "M2", 2},
      {"three-argument member", true, nullptr, nullptr, nullptr, m3, nullptr, nullptr, nullptr,
       nullptr, "M3", 3},
      {"target without member runs the plain slot", true, nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr, &F2, nullptr, "F2", 2},
      {"no target ignores the member slot", false, m0, nullptr, nullptr, nullptr, nullptr, &F1,
       nullptr, nullptr, "F1", 1},
      {"first plain by arity", false, nullptr, nullptr, nullptr, nullptr, &F0, nullptr, nullptr,
       &F3, "F0", 0},
      {"three-argument plain", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
       &F3, "F3", 3},
      {"nothing set", true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
       "", 0},
  };
  for (const Case& test : cases) {
    // Cleared for each case, so the case that runs nothing cannot pass on the result of the one
    // before it.
    SlotProbe::called.clear();
    SlotProbe::args.clear();
    CSelector selector;
    selector.target = test.target ? &probe : nullptr;
    selector.callFunc = test.m0;
    selector.callFuncN = test.m1;
    selector.callFuncNN = test.m2;
    selector.callFuncNNN = test.m3;
    selector.func = test.f0;
    selector.funcN = test.f1;
    selector.funcNN = test.f2;
    selector.funcNNN = test.f3;
    // All three arguments are set in every case; the chosen slot's arity decides how many are
    // passed on.
    selector.arg1 = a;
    selector.arg2 = b;
    selector.arg3 = c;
    selector.Perform();
    EXPECT_EQ(SlotProbe::called, test.expected) << test.name;
    const std::vector<void*> all{a, b, c};
    // A slot receives the leading arguments in order, so two arguments must be the first and
    // second.
    std::vector<void*> expectedArgs(all.begin(), all.begin() + test.argCount);
    EXPECT_EQ(SlotProbe::args, expectedArgs) << test.name;
  }
}

TEST_F(WindowDispatchTest, NullRecordIsIgnored) {
  // Nothing is queued for it and no wake-up is posted: the next pump finds only the record
  // posted after it.
  Recorder target;
  PerformSelectorOnUIThread(nullptr);
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 0) << "a null record posted a wake-up";
  PostRange(&target, 1, 1);
  EXPECT_EQ(VPlatform::PumpMessages(static_cast<uint32_t>(kGenerous.count()), 0), 1);
  EXPECT_EQ(target.Values(), std::vector<intptr_t>{1});
}

TEST(SelectorManagerTest, RecordsAddedDuringAPumpCountTowardsItsTwenty) {
  VBase::CSelectorManager queue;
  // The record holds a plain function pointer, so the lambdas cannot capture anything and have to
  // reach the queue and the counter through statics.
  static VBase::CSelectorManager* s_queue;
  static int s_performed;
  s_queue = &queue;
  s_performed = 0;
  CSelector again;
  again.func = [] {
    ++s_performed;
    CSelector next;
    next.func = [] { ++s_performed; };
    s_queue->AddSelector(next);
  };
  // Each of the 15 records adds one more when it runs. The first pump performs these 15 and 5 of
  // the additions, then stops at 20; the second performs the other 10, which makes 30.
  for (int i = 0; i < 15; ++i) queue.AddSelector(again);
  queue.PerformSelectors();
  EXPECT_EQ(s_performed, 20);
  queue.PerformSelectors();
  EXPECT_EQ(s_performed, 30) << "10 left of the first 15 and their 10 additions, then 10 more";
}

// A window message that carries its own record.
TEST_F(WindowDispatchTest, MessagesCarryingARecordPerformOnlyThatRecord) {
  Recorder queued;
  ASSERT_TRUE(VBase::DestroyUIMessageWindow());
  PostRange(&queued, 7, 1);  // waits in the window queue without a message
  ASSERT_TRUE(VBase::CreateUIMessageWindow());
  std::shared_ptr<VPlatform::MessagePort> window = VBase::GetUIMessageWindow();
  ASSERT_NE(window, nullptr);

  static int s_calls;
  // The static keeps its value between runs of the test in one process, so it is reset by hand.
  s_calls = 0;
  CSelector onStack;
  onStack.funcN = [](void* v) { s_calls += static_cast<int>(reinterpret_cast<intptr_t>(v)); };
  onStack.arg1 = Value(1);
  // The message carries only the address, so onStack must stay alive until the pump below has
  // performed it. This kind of message does not free the record.
  window->Post(VBase::kUIMessagePerform, 0, reinterpret_cast<intptr_t>(&onStack));
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 1);
  EXPECT_EQ(s_calls, 1);
  EXPECT_EQ(queued.Count(), 0u) << "a message with a record leaves the window queue alone";

  // Ownership goes to the message: the handler deletes the record after performing it, so the test
  // must not touch it again. Its argument 10 brings the total from 1 to 11.
  CSelector* onHeap = new CSelector(onStack);
  onHeap->arg1 = Value(10);
  window->Post(VBase::kUIMessagePerformAndFree, 0, reinterpret_cast<intptr_t>(onHeap));
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 1);
  EXPECT_EQ(s_calls, 11) << "performed, then freed (a leak or double free shows under ASan)";

  // With no record attached, the same message means that the window queue should be worked off,
  // which finally performs the record waiting since the start.
  window->Post(VBase::kUIMessagePerform, 0, 0);
  EXPECT_EQ(VPlatform::PumpMessages(0, 0), 1);
  EXPECT_EQ(queued.Values(), std::vector<intptr_t>{7});
}

TEST_F(WindowDispatchTest, ADestroyedTargetsWaitingRecordsNeverRun) {
  Recorder other;
  auto* doomed = new Recorder();
  for (intptr_t i = 0; i < 5; ++i) {
    PerformSelectorOnUIThread(doomed, &Recorder::Record, Value(i));
    PerformSelectorOnUIThread(&other, &Recorder::Record, Value(i));
  }
  // The destructor has to take the target's five waiting records out of the queue; otherwise the
  // pump below would call through a freed pointer.
  delete doomed;  // a use after free here would show under ASan
  DrainMessages();
  EXPECT_EQ(other.Values(), (std::vector<intptr_t>{0, 1, 2, 3, 4}));
}

// A target whose performed call blocks until released; its progress lives outside the object,
// which is freed while the call runs.
std::atomic<bool> g_blockFinished{false};
Gate* g_blockEntered = nullptr;
Gate* g_blockRelease = nullptr;
struct Blocker : CTargetBase {
  // Uses only globals, never the object, because another thread is already deleting it. The wait
  // has a time limit, so a missed release cannot block the pump for good.
  void Block() {
    g_blockEntered->Open();
    g_blockRelease->Wait(kGenerous);
    g_blockFinished = true;
  }
};

TEST_F(WindowDispatchTest, DestroyingATargetElsewhereWaitsForItsRunningRecord) {
  Gate entered;
  Gate release;
  Gate deleting;
  g_blockEntered = &entered;
  g_blockRelease = &release;
  g_blockFinished = false;
  auto* target = new Blocker();
  PerformSelectorOnUIThread(target, &Blocker::Block);

  std::atomic<bool> finishedWhenDeleteReturned{false};
  // The order is set by the gates: Block starts on the pumping thread, the deleter then begins the
  // delete, and the opener lets Block finish only after a pause. A delete that waits returns with
  // the flag set; one that does not would read false.
  std::thread deleter([&] {
    entered.Wait(kGenerous);
    deleting.Open();
    delete target;
    finishedWhenDeleteReturned = g_blockFinished.load();
  });
  std::thread opener([&] {
    deleting.Wait(kGenerous);
    // Gives a delete that does not wait the chance to return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.Open();
  });
  // Waits for the one posted message and stops after it. This thread is held inside Block until
  // the gate opens, so the other two threads have to drive the sequence.
  EXPECT_EQ(VPlatform::PumpMessages(kGenerous.count(), 1), 1);  // runs Block on this thread
  deleter.join();
  opener.join();
  EXPECT_TRUE(finishedWhenDeleteReturned) << "the target was freed under its running record";
}

// A hand-updated target that deletes itself from its first record.
Counter* g_selfDeleterCalls = nullptr;
struct SelfDeleter : CTargetBase {
  SelfDeleter() : CTargetBase(true) {}
  void Die() {
    g_selfDeleterCalls->Add();
    delete this;
  }
  // Adds 100 instead of 1, so a call on the deleted target stands out in the total from the single
  // expected call of Die.
  void Touch() { g_selfDeleterCalls->Add(100); }
};

TEST(TargetBaseTest, ATargetDeletedByItsOwnRecordStopsItsPump) {
  Counter calls;
  g_selfDeleterCalls = &calls;
  auto* target = new SelfDeleter();
  PerformSelectorOnUIThread(target, &SelfDeleter::Die);
  PerformSelectorOnUIThread(target, &SelfDeleter::Touch);
  PerformSelectorOnUIThread(target, &SelfDeleter::Touch);
  // The first record frees the target and its own queue with it. The pump must notice this and
  // return without reading the queue again, although two records were still waiting.
  target->UpdateSelectors();
  EXPECT_EQ(calls.Get(), 1) << "nothing ran on the freed target";
}

// Manual-update mode is switched on for good, so it is shown in a child process of its own.
void ManualUpdateScenario() {
  ASSERT_TRUE(VBase::CreateUIMessageWindow());
  Recorder target;
  Recorder own(true);
  // These two records stay in the window queue across the switch, with their messages already
  // posted, so they test that the switch does not strand them.
  PostRange(&target, 0, 2);  // window mode: two messages are posted for them
  vbase_target_unity_enable_ui_update();
  ASSERT_TRUE(VBase::IsManualUpdateEnabled());

  std::thread producer([&] {
    // Posted after the switch, so they go to the manual queue, where no window message is sent for
    // them.
    PostRange(&target, 2, 45);
    PostRange(&own, 0, 3);
  });
  producer.join();
  // The records queued before the switch still run from their messages; the rest wait.
  DrainMessages();
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(own.Count(), 0u);

  std::vector<size_t> perUpdate;
  for (int i = 0; i < 4; ++i) {
    size_t before = target.Count();
    vbase_target_unity_update();
    perUpdate.push_back(target.Count() - before);
  }
  // The limit of 20 per turn holds for manual updates too: 45 records take 20, 20 and 5, and the
  // fourth update finds nothing.
  EXPECT_EQ(perUpdate, (std::vector<size_t>{20, 20, 5, 0}));
  std::vector<intptr_t> expected;
  // The two records from the window queue followed by the 45 manual ones give 0 to 46 in posting
  // order.
  for (intptr_t i = 0; i < 47; ++i) expected.push_back(i);
  EXPECT_EQ(target.Values(), expected);
  for (const Entry& entry : target.Entries()) EXPECT_EQ(entry.thread, std::this_thread::get_id());
  EXPECT_EQ(own.Count(), 0u) << "the own queue is not the manual queue";
  own.UpdateSelectors();
  EXPECT_EQ(own.Count(), 3u);

  // Cancel acts on the manual queue now.
  Recorder other;
  PostRange(&target, 100, 2);
  PostRange(&other, 200, 2);
  VBase::CancelSelectorsOnUIThread(&target);
  VBase::UpdateUIThread();
  EXPECT_EQ(target.Count(), 47u);
  EXPECT_EQ(other.Values(), (std::vector<intptr_t>{200, 201}));

  // The base library's release drops the waiting records; a later post starts a new queue.
  PostRange(&other, 300, 3);
  VBase::ReleaseManualSelectorQueue();
  VBase::UpdateUIThread();
  EXPECT_EQ(other.Count(), 2u);
  PostRange(&other, 400, 1);
  VBase::UpdateUIThread();
  EXPECT_EQ(other.Values().back(), 400);

  // A target destroyed in manual mode leaves nothing behind in the manual queue.
  auto* doomed = new Recorder();
  PostRange(doomed, 0, 3);
  // Without removal from the manual queue, the update that follows would perform three records on
  // freed memory.
  delete doomed;
  VBase::UpdateUIThread();
}

TEST(ManualUpdateTest, SwitchRoutesToTheManualQueueForGood) {
  // The threadsafe style starts the test program again for the child, so the scenario begins in a
  // new process and not in a copy of one that has already run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ManualUpdateScenario();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
