// The service's timers with the clock moved by the test: retries with their delays, the
// reconnect window, request time-outs, the periodic query, the network's return, and no timer
// work after the service is released.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/network/Network.h"
#include "queue/QueueTimerHelper.h"
#include "support/QueueTestSupport.h"

namespace queue_test {
namespace {

using Vorna::QueueService;
using Vorna::QueueTimerHelper;

TEST(QueueRetryDelay, DoublesFrom40msUpTo5120ms) {
  // With the start at 40 ms, the seventh doubling gives 40 * 128 = 5120, so the table stops
  // growing from n = 7 on.
  const int64_t expected[] = {40, 80, 160, 320, 640, 1280, 2560, 5120, 5120, 5120, 5120};
  for (int n = 0; n < 11; ++n) EXPECT_EQ(expected[n], QueueTimerHelper::RetryDelayMs(n)) << n;
  // Large counts stay at the ceiling instead of overflowing the power.
  EXPECT_EQ(5120, QueueTimerHelper::RetryDelayMs(31));
  EXPECT_EQ(5120, QueueTimerHelper::RetryDelayMs(INT32_MAX));
  // A negative count gets the first delay, 40 ms, and not a fraction of it.
  EXPECT_EQ(40, QueueTimerHelper::RetryDelayMs(-3));
}

// Counts the callbacks of a bare QueueTimerHelper, so the switches can be tested without a service
// or a connector.
class Events : public Vorna::QueueTimerEvents {
 public:
  void CheckTimeout() override { ++checks; }
  void QueryQueueStatus() override { ++queries; }
  void OnReconnectTimeout() override { ++reconnects; }
  void RetryConnect() override { ++retries; }
  int checks = 0, queries = 0, reconnects = 0, retries = 0;
};

// Moves the clock a second and waits for the tick (its work then waits for UpdateUIThread).
bool TickOnce(QueueTimerHelper& timers) {
  // The count is read before the clock moves. Read afterwards, it could already include the
  // awaited tick, and the loop would wait for another until the deadline.
  int before = timers.TickCount();
  AdvanceClock(1000);
  // The deadline uses the steady clock because the wall clock is frozen and would not bring the
  // loop to an end.
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (timers.TickCount() <= before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The callbacks run in these passes on the test's own thread, so the counters are meant to be
  // read after TickOnce returns.
  for (int i = 0; i < 5; ++i) VBase::UpdateUIThread();
  return true;
}

// Both intervals are two ticks. Tick 1 leaves one to go, and switching on again does not put it
// back to two, so tick 2 fires both. After the query is switched off and on, tick 3 leaves one to
// go and tick 4 fires the second query.
TEST(QueueTimerSwitches, SwitchingOnAgainKeepsTheCountdownOffAndOnRestartsIt) {
  FreezeClock(kStartSeconds * 1000);
  Events events;
  {
    // The inner block destroys the helper while the clock is still frozen and the Events object it
    // was given still exists.
    QueueTimerHelper timers(&events);
    timers.SetQueryInterval(2);
    timers.SetMaxReconnectTime(2);
    timers.StartTickTimer();
    timers.EnableQueryStatus(true);
    timers.EnableReconnectTimeout(true);
    ASSERT_TRUE(TickOnce(timers));
    // Switched on again while running: the countdowns go on (one tick left each).
    timers.EnableQueryStatus(true);
    timers.EnableReconnectTimeout(true);
    ASSERT_TRUE(TickOnce(timers));
    EXPECT_EQ(1, events.queries);
    EXPECT_EQ(1, events.reconnects);
    // The reconnect countdown fires once and switches itself off, while the query goes on with its
    // next interval.
    EXPECT_FALSE(timers.IsReconnectTimeoutOn());
    // Off and on: a full interval again.
    timers.EnableQueryStatus(false);
    timers.EnableQueryStatus(true);
    ASSERT_TRUE(TickOnce(timers));
    EXPECT_EQ(1, events.queries);
    ASSERT_TRUE(TickOnce(timers));
    EXPECT_EQ(2, events.queries);
    // The time-out check was not switched on, so four ticks have left its counter at zero.
    EXPECT_EQ(0, events.checks);
    timers.Reset();
    EXPECT_FALSE(timers.IsQueryStatusOn());
    EXPECT_FALSE(timers.IsCheckTimeoutOn());
    EXPECT_EQ(0, timers.retryCount());
  }
  ThawClock();
}

class QueueTimersTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    // Comes after the base set-up, so the log is cut down to errors for the test body; TearDown
    // puts the info level back once the service is released.
    VBase::SetLogLevel(VBase::kLogError);
  }
  void TearDown() override {
    QueueFixture::TearDown();
    VBase::SetLogLevel(VBase::kLogInfo);
  }
};

// A limit of two retries allows three connects: the one made by JoinQueue and two more. The first
// two failures are each reported as a status with a retry to follow, and the third ends the queue
// with a finish.
TEST_F(QueueTimersTest, FailedConnectsRetryThenFinishWithTheConnectorsCode) {
  settings.ints["QueueMaxRetryCount"] = 2;
  // No server message supplies a token in this test, so the finish is expected to carry this
  // configured one.
  settings.texts["QueueDefaultToken"] = "DEFAULT";
  Service().AddObserver(&observer);
  ASSERT_TRUE(Service().Initialize(Info()));
  ASSERT_TRUE(Service().JoinQueue("z1", ""));
  ScriptedConnector* c = factory.last();
  ASSERT_NE(nullptr, c);
  for (int attempt = 0; attempt < 2; ++attempt) {
    c->ScheduleConnected(105);
    Service().UpdateByManual();
    ASSERT_EQ(static_cast<size_t>(attempt + 1), observer.statuses.size());
    EXPECT_EQ(3, observer.statuses.back().info.Type);
    EXPECT_EQ(105, observer.statuses.back().resultCode);
    EXPECT_EQ("105, ext:0, ext2:0, ext3:0, ",
              std::string(observer.statuses.back().info.ErrorMsg.c_str()));
    EXPECT_TRUE(Service().timers().IsReconnectTimeoutOn());
    // The retry falls due 40 ms (then 80 ms) later.
    int fired = Service().timers().RetryFireCount();
    AdvanceClock(QueueTimerHelper::RetryDelayMs(attempt));
    // JoinQueue already recorded one connect, so attempt 0 waits for two entries and attempt 1 for
    // three.
    ASSERT_TRUE(PumpUntil([&] { return c->connects.size() == static_cast<size_t>(attempt + 2); }));
    EXPECT_EQ(fired + 1, Service().timers().RetryFireCount());
  }
  // Both retries are used up now, so the same code 105 arrives as a finish instead of a third
  // status.
  c->ScheduleConnected(105);
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.finishes.size());
  EXPECT_EQ(105, observer.finishes[0].resultCode);
  EXPECT_EQ("DEFAULT", std::string(observer.finishes[0].info.Token.c_str()));
  EXPECT_FALSE(Service().timers().IsReconnectTimeoutOn());
  EXPECT_EQ(Vorna::kQueueStateStopped, Service().state());
}

TEST_F(QueueTimersTest, ReconnectWindowRunsOutWithCode3) {
  settings.ints["QueueMaxReconnectTime"] = 2;
  ScriptedConnector* c = JoinAndConnect();
  // No ScheduleConnected follows, so no attempt to reconnect can succeed and the window keeps
  // running.
  c->ScheduleDisconnected(101);
  Service().UpdateByManual();
  EXPECT_EQ(Vorna::kQueueStateConnectionLost, Service().state());
  ASSERT_EQ(1u, observer.statuses.size());
  EXPECT_EQ(101, observer.statuses[0].resultCode);
  ASSERT_TRUE(AdvanceAndTick());
  // Runs the work of the first tick before checking that nothing has finished; without it the
  // check would pass even if the window had ended a tick early.
  Pump();
  EXPECT_TRUE(observer.finishes.empty());
  ASSERT_TRUE(AdvanceAndTick());
  ASSERT_TRUE(PumpUntil([&] { return !observer.finishes.empty(); }));
  EXPECT_EQ(3, observer.finishes[0].resultCode);
  EXPECT_EQ("exceed max reconnection time(2s)",
            std::string(observer.finishes[0].info.ErrorMsg.c_str()));
  EXPECT_FALSE(Service().HasConnection());
}

// JoinAndConnect leaves the setAuth request unanswered. One tick passes its limit of 1, which
// removes the request and reports a status, but the connection stays up and the queue does not
// finish.
TEST_F(QueueTimersTest, UnansweredRequestTimesOutAndIsReported) {
  settings.ints["QueueReqMsgTimeout"] = 1;
  ScriptedConnector* c = JoinAndConnect();
  ASSERT_EQ(1u, Service().PendingRequestCount());
  ASSERT_TRUE(AdvanceAndTick());
  ASSERT_TRUE(PumpUntil([&] { return !observer.statuses.empty(); }));
  EXPECT_EQ(3, observer.statuses[0].resultCode);
  EXPECT_EQ(3, observer.statuses[0].info.Type);  // connected, not yet waiting
  EXPECT_EQ("request message(setAuth) respone timed out",
            std::string(observer.statuses[0].info.ErrorMsg.c_str()));
  EXPECT_EQ(0u, Service().PendingRequestCount());
  EXPECT_TRUE(Service().HasConnection());
  auto reports = QueueReports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("setAuth", reports[0][31702]);
  EXPECT_EQ("3", reports[0][21701]);
  EXPECT_EQ("1", reports[0][21702]);
  // A late answer matches nothing: response time 0 in its report.
  c->ScheduleReceive("{\"func\":\"subscribe\",\"reqid\":\"2\",\"ret\":\"0\",\"zoneid\":\"z1\"}");
  Service().UpdateByManual();
  // QueueReports reads the whole log again, so the time-out's report is still entry 0 and the late
  // answer's is entry 1.
  reports = QueueReports();
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ("0", reports[1][21702]);
}

TEST_F(QueueTimersTest, PositionIsQueriedEveryInterval) {
  settings.ints["QueueQueryInterval"] = 2;
  ScriptedConnector* c = JoinAndConnect();
  // Request ids go up in steps of two from the counter that SetUp sets to 0: setAuth has 2, the
  // request sent after its answer has 4, and the periodic query has 6.
  c->ScheduleReceive("{\"func\":\"setAuth\",\"reqid\":\"2\",\"ret\":\"0\"}");
  Service().UpdateByManual();
  ASSERT_EQ(2u, c->writes.size());
  ASSERT_TRUE(AdvanceAndTick());
  Pump();
  // One tick of the two has passed, so a third write here would mean the query came early.
  EXPECT_EQ(2u, c->writes.size());
  ASSERT_TRUE(AdvanceAndTick());
  ASSERT_TRUE(PumpUntil([&] { return c->writes.size() == 3u; }));
  EXPECT_NE(std::string::npos, c->writes[2].find("\"func\":\"joinQueue\""));
  EXPECT_NE(std::string::npos, c->writes[2].find("\"reqid\":\"6\""));
}

// The state source is a plain function pointer, which cannot capture anything, so the test sets
// its answer through this global: 0 for down, 1 for up.
VBase::VNetworkState g_networkState = 1;
VBase::VNetworkState NetworkState() { return g_networkState; }

TEST_F(QueueTimersTest, LostWhileTheNetworkIsDownRetriesWhenItReturns) {
  g_networkState = 0;
  VBase::VNetworkStateSource previous = VBase::SetNetworkStateSource(&NetworkState);
  ScriptedConnector* c = JoinAndConnect();
  c->ScheduleDisconnected(101);
  Service().UpdateByManual();
  ASSERT_EQ(1u, observer.statuses.size());
  EXPECT_TRUE(Service().timers().IsReconnectTimeoutOn());
  // The loss opens the reconnect window, but the only connect so far is the one from JoinQueue.
  EXPECT_EQ(1u, c->connects.size());
  // The source changes before the notification, so code that asks for the state while handling it
  // gets the same answer.
  g_networkState = 1;
  VBase::CNetwork::GetInstance()->OnNetworkStateChanged(1);
  ASSERT_TRUE(PumpUntil([&] { return observer.statuses.size() == 2u; }));
  EXPECT_EQ(0, observer.statuses[1].resultCode);
  EXPECT_EQ(3, observer.statuses[1].info.Type);
  // The network's return starts the retries from count 0, so 40 ms is enough to make the second
  // connect due.
  AdvanceClock(QueueTimerHelper::RetryDelayMs(0));
  ASSERT_TRUE(PumpUntil([&] { return c->connects.size() == 2u; }));
  VBase::SetNetworkStateSource(previous);
}

// A tick whose work waits on the main thread when the service is released must not run later
// (it would create a fresh service), in a loop so that the sanitizers see the races.
TEST_F(QueueTimersTest, NoTimerWorkAfterReleaseInstance) {
  // Intervals of 1 make the time-out, query and reconnect countdowns all run out on the single
  // tick of each round.
  settings.ints["QueueReqMsgTimeout"] = 1;
  settings.ints["QueueQueryInterval"] = 1;
  settings.ints["QueueMaxReconnectTime"] = 1;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ScriptedConnector* c = JoinAndConnect();
    ASSERT_NE(nullptr, c);
    c->ScheduleReceive("{\"func\":\"setAuth\",\"reqid\":\"0\",\"ret\":\"0\"}");
    Service().UpdateByManual();
    Service().timers().EnableReconnectTimeout(true);
    // A failed connect starts the retry timer as well.
    Service().timers().StartRetryTimer();
    // AdvanceAndTick waits for the tick but does not run its posted work, so that work is still
    // queued when the next line releases the service. Pumping here would remove the case under
    // test.
    ASSERT_TRUE(AdvanceAndTick());
    Vorna::IQueueService::ReleaseInstance();
    for (int i = 0; i < 30; ++i) VBase::UpdateUIThread();
    // GetExisting looks without creating. Service() goes through GetInstance and would make the
    // very service whose absence is checked.
    EXPECT_EQ(nullptr, QueueService::GetExisting());
    observer.statuses.clear();
    observer.finishes.clear();
  }
}

}  // namespace
}  // namespace queue_test
