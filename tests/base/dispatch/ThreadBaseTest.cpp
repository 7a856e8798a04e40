// The worker-thread base: hook order, pause and resume, queued calls, and the ways an object
// ends (asynchronous and synchronous destroy, never started).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "DispatchTestSupport.h"
#include "base/system/thread/LockedFlag.h"
#include "base/system/thread/ThreadBase.h"
#include "base/system/thread/TimerImp.h"

using dispatch_test::Counter;
using dispatch_test::Gate;
using dispatch_test::kGenerous;
using VBase::CThreadBase;

namespace {

// Takes worker thread objects through start, pause, resume, stop and both kinds of destroy, and
// checks which hooks run, in what order and on which thread. HookThread reports its hooks, its
// queued calls and its own destruction into a Journal on the test's stack, so the results outlast
// the object. Because the hooks run on another thread, the tests wait on the journal's counters,
// with a deadline, before they compare events. An object that deletes itself still writes to the
// journal, so its destroyed count must reach one before the journal leaves scope.
constexpr std::chrono::milliseconds kQuiet{200};

// Everything the thread reports lives outside the object, which may delete itself.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  Counter ticks;
  Counter pauses;
  Counter resumes;
  Counter exits;
  Counter destroyed;
  Counter notes;
  // The two thread ids have no lock of their own. Each is written before its counter is raised, so
  // a test reads it only after it has seen that count or after a synchronous Destroy has returned.
  std::thread::id destroyedOn;
  std::thread::id notedOn;
  Gate* firstTickGate = nullptr;  // the first tick waits on it when set
  Counter firstTickEntered;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    // Ticks in a row collapse into one entry, so the list does not depend on how many ran: start,
    // resume, proc, proc, pause is kept as start, resume, proc, pause. Another event in between
    // lets "proc" appear again.
    if (event == "proc" && !events.empty() && events.back() == "proc") return;
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    // The copy is made under the lock, so a test can compare it while the thread goes on adding
    // events.
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class HookThread : public CThreadBase {
 public:
  explicit HookThread(Journal* journal, const char* name = "HookThread")
      : CThreadBase(name), m_journal(journal) {}
  bool OnThreadProc() override {
    m_journal->Add("proc");
    if (m_firstTick && m_journal->firstTickGate != nullptr) {
      // Raised before the wait, so a test that sees this count knows the thread is held inside its
      // first tick. That tick enters the ticks count only once the gate lets it go.
      m_journal->firstTickEntered.Add();
      m_journal->firstTickGate->Wait(kGenerous);
    }
    m_firstTick = false;
    m_journal->ticks.Add();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a tick paces itself
    return true;
  }
  void OnThreadStart() override { m_journal->Add("start"); }
  void OnThreadExit() override {
    m_journal->Add("exit");
    m_journal->exits.Add();
  }
  void OnThreadPause() override {
    m_journal->Add("pause");
    m_journal->pauses.Add();
  }
  void OnThreadResume() override {
    m_journal->Add("resume");
    m_journal->resumes.Add();
  }
  void Note(void* value) {
    // The pointer carries a number, not an address: a value of 7 is recorded as "note7". The notes
    // count is raised last, when the event and the thread id are already in place.
    m_journal->Add("note" + std::to_string(reinterpret_cast<intptr_t>(value)));
    m_journal->notedOn = std::this_thread::get_id();
    m_journal->notes.Add();
  }

 protected:
  // Ended through Destroy only, as every thread object.
  ~HookThread() override {
    // Runs on whichever thread deletes the object, which tells self-deletion from deletion by the
    // caller of Destroy. The count comes last because a waiting test may then return and take the
    // journal with it.
    m_journal->destroyedOn = std::this_thread::get_id();
    m_journal->destroyed.Add();
  }

 private:
  Journal* m_journal;
  bool m_firstTick = true;
};

using Events = std::vector<std::string>;

TEST(ThreadBaseTest, HooksRunInOrderAndStopEndsWithOneExit) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal);
  EXPECT_EQ(thread->GetState(), CThreadBase::kStarting);
  thread->Start();
  ASSERT_TRUE(journal.ticks.WaitAtLeast(3, kGenerous));
  EXPECT_FALSE(thread->Stop()) << "still in its loop when asked";
  ASSERT_TRUE(journal.exits.WaitAtLeast(1, kGenerous));
  // The exit hook has run by now, but HasExited may turn true a moment later, so it is polled.
  ASSERT_TRUE(dispatch_test::PollUntil([&] { return thread->HasExited(); }, kGenerous));
  EXPECT_EQ(thread->GetState(), CThreadBase::kExiting);
  EXPECT_EQ(journal.Events(), (Events{"start", "resume", "proc", "exit"}));
  EXPECT_FALSE(thread->Stop()) << "no longer running";

  // An exited thread's object is deleted by Destroy itself, at once.
  CThreadBase::Destroy(thread, true);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(journal.destroyed.Get(), 1);
  EXPECT_EQ(journal.destroyedOn, std::this_thread::get_id());
  EXPECT_EQ(journal.exits.Get(), 1);
}

TEST(ThreadBaseTest, PauseWaitsForResumeEvenAfterAnEarlierResume) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal);
  thread->Start();
  ASSERT_TRUE(journal.resumes.WaitAtLeast(1, kGenerous));
  ASSERT_TRUE(journal.ticks.WaitAtLeast(2, kGenerous));

  // A Resume while running: one more OnThreadResume, and its wake-up must not be kept for the
  // pause that follows.
  thread->Resume(false);
  ASSERT_TRUE(journal.resumes.WaitAtLeast(2, kGenerous));
  // Waits for a tick counted after the second resume, so that a "proc" stands between that resume
  // and the pause. The exact list below depends on it.
  ASSERT_TRUE(journal.ticks.WaitAtLeast(journal.ticks.Get() + 1, kGenerous));
  thread->Pause();
  ASSERT_TRUE(journal.pauses.WaitAtLeast(1, kGenerous));
  int ticks = journal.ticks.Get();
  // The 200 ms window has room for up to about a hundred ticks of 2 ms, so a thread that did not
  // pause would show.
  EXPECT_FALSE(journal.ticks.WaitChange(ticks, kQuiet)) << "ticked while paused";
  EXPECT_EQ(thread->GetState(), CThreadBase::kPaused);

  thread->Resume(true);
  ASSERT_TRUE(journal.resumes.WaitAtLeast(3, kGenerous));
  ASSERT_TRUE(journal.ticks.WaitAtLeast(ticks + 2, kGenerous));
  EXPECT_EQ(journal.Events(),
            (Events{"start", "resume", "proc", "resume", "proc", "pause", "resume", "proc"}));
  EXPECT_EQ(journal.pauses.Get(), 1);
  // One resume from the start, one while running and one after the pause.
  EXPECT_EQ(journal.resumes.Get(), 3);

  CThreadBase::Destroy(thread, true);
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous));
}

TEST(ThreadBaseTest, AResumeBeforeThePauseIsNoticedGivesOneResumeAndNoPause) {
  Journal journal;
  Gate gate;
  journal.firstTickGate = &gate;
  CThreadBase* thread = new HookThread(&journal);
  thread->Start();
  ASSERT_TRUE(journal.firstTickEntered.WaitAtLeast(1, kGenerous));
  // The gate still holds the first tick, so both requests arrive before the thread can act on
  // either.
  thread->Pause();
  thread->Resume(false);
  gate.Open();
  ASSERT_TRUE(journal.resumes.WaitAtLeast(2, kGenerous));
  ASSERT_TRUE(journal.ticks.WaitAtLeast(3, kGenerous));
  EXPECT_EQ(journal.Events(), (Events{"start", "resume", "proc", "resume", "proc"}));
  EXPECT_EQ(journal.pauses.Get(), 0);
  CThreadBase::Destroy(thread, true);
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous));
}

TEST(ThreadBaseTest, StopWhilePausedEndsWithoutAResume) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal);
  thread->Start();
  ASSERT_TRUE(journal.ticks.WaitAtLeast(1, kGenerous));
  thread->Pause();
  ASSERT_TRUE(journal.pauses.WaitAtLeast(1, kGenerous));
  // The thread is waiting in its pause, so Stop has to get it out of there without the resume hook
  // running.
  thread->Stop();
  ASSERT_TRUE(journal.exits.WaitAtLeast(1, kGenerous));
  EXPECT_EQ(journal.Events(), (Events{"start", "resume", "proc", "pause", "exit"}));
  CThreadBase::Destroy(thread, false);
  EXPECT_EQ(journal.destroyed.Get(), 1);
}

TEST(ThreadBaseTest, AsyncDestroyOfALiveThreadReturnsAtOnceAndTheThreadDeletesItself) {
  Journal journal;
  Gate gate;
  journal.firstTickGate = &gate;
  auto* object = new HookThread(&journal);
  CThreadBase* thread = object;
  // Taken now because Destroy clears the pointer and the object is gone later.
  std::thread::id own = thread->ThreadId();
  thread->Start();
  ASSERT_TRUE(journal.firstTickEntered.WaitAtLeast(1, kGenerous));

  CThreadBase::Destroy(thread, true);  // the tick is still blocked: Destroy must not wait
  EXPECT_EQ(thread, nullptr);
  // Had Destroy waited, the tick would have run into its gate deadline and the object could
  // already be deleted.
  EXPECT_EQ(journal.destroyed.Get(), 0);
  EXPECT_FALSE(gate.IsOpen());

  gate.Open();
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous));
  EXPECT_EQ(journal.destroyedOn, own) << "deleted on its own thread, after its exit hook";
  EXPECT_EQ(journal.Events().back(), "exit");
  EXPECT_EQ(journal.exits.Get(), 1);
}

TEST(ThreadBaseTest, DestroyingANeverStartedThreadNeitherLeaksNorHangs) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal, "NeverStarted");
  // The named thread exists before Start. Seeing it here gives the later count of zero its
  // meaning: the thread ended, rather than had not appeared yet.
  ASSERT_TRUE(dispatch_test::PollUntil(
      [] { return dispatch_test::CountThreadsNamed("NeverStarted") == 1; }, kGenerous));
  CThreadBase::Destroy(thread, true);
  EXPECT_EQ(thread, nullptr);
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous)) << "the object was never freed";
  EXPECT_EQ(journal.Events(), (Events{"exit"})) << "no start, no tick";
  EXPECT_TRUE(dispatch_test::PollUntil(
      [] { return dispatch_test::CountThreadsNamed("NeverStarted") == 0; }, kGenerous));

  // Synchronously, the same.
  Journal second;
  thread = new HookThread(&second);
  CThreadBase::Destroy(thread, false);
  EXPECT_EQ(second.destroyed.Get(), 1);
}

TEST(ThreadBaseTest, AThreadObjectCannotBeDeletedDirectly) {
  // A plain delete would stop the thread only after the derived part is gone, with the last
  // tick running on a destroyed object: the destructors are out of reach, Destroy is the way.
  EXPECT_FALSE(std::is_destructible<CThreadBase>::value);
  EXPECT_FALSE(std::is_destructible<HookThread>::value);
  EXPECT_FALSE(std::is_destructible<VBase::CTimerImp>::value);
}

TEST(ThreadBaseTest, SyncDestroyStopsWaitsAndDeletes) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal);
  thread->Start();
  ASSERT_TRUE(journal.ticks.WaitAtLeast(2, kGenerous));
  CThreadBase::Destroy(thread, false);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(journal.destroyed.Get(), 1);
  // A synchronous Destroy deletes on the calling thread, unlike the asynchronous one on a live
  // thread.
  EXPECT_EQ(journal.destroyedOn, std::this_thread::get_id());
  EXPECT_EQ(journal.Events().back(), "exit");
}

TEST(ThreadBaseTest, DestroyOfNullOnlyClearsNothing) {
  CThreadBase* thread = nullptr;
  CThreadBase::Destroy(thread, true);
  EXPECT_EQ(thread, nullptr);
}

TEST(ThreadBaseTest, QueuedCallsRunOnTheThreadAfterATick) {
  Journal journal;
  auto* object = new HookThread(&journal);
  CThreadBase* thread = object;
  std::thread::id own = thread->ThreadId();
  // Queued before Start, so the call is already pending when the loop begins, yet it is expected
  // only after the first tick.
  thread->PerformSelector(static_cast<VBase::SEL_CallFuncN>(&HookThread::Note),
                          reinterpret_cast<void*>(7));
  thread->Start();
  ASSERT_TRUE(journal.notes.WaitAtLeast(1, kGenerous));
  EXPECT_EQ(journal.notedOn, own);
  Events events = journal.Events();
  ASSERT_GE(events.size(), 4u);
  // Only the first four entries are compared, since the thread keeps ticking and may already have
  // added another "proc". The size check above keeps the range inside the list.
  EXPECT_EQ((Events{events.begin(), events.begin() + 4}),
            (Events{"start", "resume", "proc", "note7"}));
  CThreadBase::Destroy(thread, true);
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous));
}

TEST(ThreadBaseTest, ThreadNamesFitTheKernelsFifteenCharacters) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal, "HookThread.LongerThanFifteen");
  // The name passed has 28 characters; its first 15, "HookThread.Long", are what the kernel keeps.
  EXPECT_TRUE(dispatch_test::PollUntil(
      [] { return dispatch_test::CountThreadsNamed("HookThread.Long") == 1; }, kGenerous));
  CThreadBase::Destroy(thread, true);
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous));
}

TEST(ThreadBaseTest, PauseAndResumeOfAThreadThatIsNotRunningDoNothing) {
  Journal journal;
  CThreadBase* thread = new HookThread(&journal);
  // Drops lines logged by earlier tests, so the count below covers just these three calls.
  dispatch_test::DebugLines::Clear();
  thread->Pause();
  thread->Resume(false);
  EXPECT_FALSE(thread->Stop());
  EXPECT_EQ(dispatch_test::DebugLines::Count("Thread is not running.."), 1);
  CThreadBase::Destroy(thread, true);
  ASSERT_TRUE(journal.destroyed.WaitAtLeast(1, kGenerous));
  // Neither the pause nor the resume left anything behind for a hook to report; the exit comes
  // from Destroy.
  EXPECT_EQ(journal.Events(), (Events{"exit"}));
}

TEST(LockedFlagTest, ReadsWhatWasLastWritten) {
  VBase::CLockedFlag flag;
  // A flag made without an argument starts out false.
  EXPECT_FALSE(flag.Get());
  flag.Set(true);
  EXPECT_TRUE(flag.Get());
  VBase::CLockedFlag set(true);
  EXPECT_TRUE(set.Get());
}

}  // namespace
