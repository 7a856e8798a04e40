// The observer proxy: copies, posting to the owning thread's queues, Disable, and the
// connector's release with and without automatic update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorHelper.h"
#include "connector/connector/ConnectorTestSupport.h"

namespace connector_test {
namespace {

using namespace std::chrono_literals;
using Vorna::Conn::ConnectorHelper;

// EnableManualUpdate gives the helper its own queue, and the observer is called only from inside
// UpdateSelectors. One call delivers at most twenty, so 25 posted results come out as 20 and then
// 5. The ext values 0 to 24 show that order is kept and that each temporary result was copied.
TEST(HelperTest, OwnQueueDeliversAtMostTwentyPerUpdate) {
  ConnectorHelper helper;
  helper.EnableManualUpdate(true);
  RecordingObserver obs;
  helper.SetObserver(&obs);
  for (int i = 0; i < 25; ++i) helper.OnStateChangedProc(nullptr, 3, ConnectorResult(209, i, "q"));
  EXPECT_EQ(obs.Count("OnStateChanged"), 0u);
  helper.UpdateSelectors();
  EXPECT_EQ(obs.Count("OnStateChanged"), 20u);
  helper.UpdateSelectors();
  auto calls = obs.Calls();
  ASSERT_EQ(calls.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(calls[i].ext, i);  // copies, in posting order
}

TEST(HelperTest, ResultIsCopiedWhenPosted) {
  ConnectorHelper helper;
  helper.EnableManualUpdate(true);
  RecordingObserver obs;
  helper.SetObserver(&obs);
  {
    ConnectorResult r(205, 8, 3, "Auth failed");
    helper.OnConnected(nullptr, r);
    // Changed and then destroyed before delivery. If the helper kept a reference, the observer
    // would see code 0 and "changed" instead of 205 and "Auth failed".
    r.Reset(0, "changed");
  }
  // The value needs 37 bits, so a cut to 32 on the way through the queue would show.
  helper.OnRouteChangedProc(nullptr, ConnectorResult(), 0x1234567890ull);
  helper.OnPingProc(nullptr, 9, 777);
  helper.OnReceivedEcho(nullptr, 5);
  helper.UpdateSelectors();
  // No plus observer yet: the echo is dropped.
  ASSERT_EQ(obs.Names(), (std::vector<std::string>{"OnConnected", "OnRouteChanged", "OnPing"}));
  auto calls = obs.Calls();
  EXPECT_EQ(calls[0].code, 205);
  EXPECT_EQ(calls[0].ext, 8);
  EXPECT_EQ(calls[0].ext2, 3);
  EXPECT_EQ(calls[0].reason, "Auth failed");
  EXPECT_EQ(calls[1].value64, 0x1234567890ull);
  EXPECT_EQ(calls[2].sequence, 9);
  EXPECT_EQ(calls[2].value64, 777u);
  // Echoes go to the plus observer, which is set apart from the ordinary one even when the same
  // object serves as both. The earlier echo is not kept for it.
  helper.SetPlusObserver(&obs);
  helper.OnReceivedEcho(nullptr, 5);
  helper.UpdateSelectors();
  EXPECT_EQ(obs.Calls().back().name, "OnReceivedEcho");
  EXPECT_EQ(obs.Calls().back().code, 5);
}

// Disable stops both a delivery already waiting in the queue and one posted afterwards, so the
// check has to be made when a delivery runs as well as when it is posted.
TEST(HelperTest, GlobalQueueDeliveryAndDisableBeforeIt) {
  ConnectorHelper helper;  // no own queue: the process's manual queue
  RecordingObserver obs;
  helper.SetObserver(&obs);
  helper.OnDataRecvedProc(nullptr, ConnectorResult());
  ASSERT_TRUE(PumpUntil([&] { return obs.Count("OnDataRecved") == 1; }));
  helper.OnDataRecvedProc(nullptr, ConnectorResult());
  helper.Disable();
  EXPECT_FALSE(helper.IsEnabled());
  helper.OnDataRecvedProc(nullptr, ConnectorResult());  // dropped with a warning
  // Runs the process queue several times, so a delivery that had slipped past Disable would have
  // been recorded before the count is checked.
  for (int i = 0; i < 5; ++i) VBase::UpdateUIThread();
  EXPECT_EQ(obs.Count("OnDataRecved"), 1u);
}

TEST(HelperTest, NoObserverDropsTheCopy) {
  ConnectorHelper helper;
  helper.EnableManualUpdate(true);
  helper.OnDataRecvedProc(nullptr, ConnectorResult(0, "payload"));
  helper.UpdateSelectors();  // calls nothing; the copy is freed (checked by the sanitizers)
  RecordingObserver obs;
  // The first update already consumed the delivery, so an observer set later does not receive old
  // results.
  helper.SetObserver(&obs);
  helper.UpdateSelectors();
  EXPECT_TRUE(obs.Names().empty());
}

// Removes itself from the helper while the helper is calling it. The helper is not owned and must
// outlive the callbacks.
class ClearingObserver : public RecordingObserver {
 public:
  explicit ClearingObserver(ConnectorHelper* h) : helper(h) {}
  void OnDisconnectProc(Vorna::Conn::IConnector* c, const ConnectorResult& r) override {
    RecordingObserver::OnDisconnectProc(c, r);
    helper->SetObserver(nullptr);  // re-entrant lock: returns normally
  }
  ConnectorHelper* helper;
};

TEST(HelperTest, ObserverClearingItselfInsideItsCallback) {
  ConnectorHelper helper;
  helper.EnableManualUpdate(true);
  ClearingObserver obs(&helper);
  helper.SetObserver(&obs);
  helper.OnDisconnectProc(nullptr, ConnectorResult());
  // Both deliveries are queued before either runs. The observer is looked up for each one, so the
  // second finds none although the same update handles it.
  helper.OnDisconnectProc(nullptr, ConnectorResult());
  helper.UpdateSelectors();
  EXPECT_EQ(obs.Count("OnDisconnect"), 1u);
}

// One helper leaves a delivery in the process queue and the other in its own. The observer lives
// outside the scope, so it can record a call that comes after its helper is gone.
TEST(HelperTest, DestroyedWithDeliveriesWaiting) {
  RecordingObserver obs;
  {
    ConnectorHelper global;
    global.SetObserver(&obs);
    global.OnConnected(nullptr, ConnectorResult(0, "Connected"));
    ConnectorHelper own;
    own.EnableManualUpdate(true);
    own.SetObserver(&obs);
    own.OnConnected(nullptr, ConnectorResult(0, "Connected"));
  }
  for (int i = 0; i < 5; ++i) VBase::UpdateUIThread();
  EXPECT_TRUE(obs.Names().empty());
}

// ---- release of whole connectors ----

// Counts its destruction and keeps the thread it happened on.
class CountingTransport : public ScriptedTransport {
 public:
  explicit CountingTransport(std::atomic<int>* gone, std::thread::id* goneOn = nullptr)
      : m_gone(gone), m_goneOn(goneOn) {}
  ~CountingTransport() override {
    // The thread is stored before the counter is raised. A test that has seen the counter change
    // can then read the thread id without a race.
    if (m_goneOn != nullptr) *m_goneOn = std::this_thread::get_id();
    m_gone->fetch_add(1);
  }

 private:
  // Both point at the test's locals, which must outlive the transport; goneOn may be null when the
  // thread does not matter.
  std::atomic<int>* m_gone;
  std::thread::id* m_goneOn;
};

TEST(ReleaseTest, AutomaticConnectorNeverConnectedIsReleasedByItsOperation) {
  std::atomic<int> gone{0};
  std::thread::id goneOn;
  auto* c = new Vorna::Conn::Connector(
      0, false, false, 0, 1,
      std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(new CountingTransport(&gone, &goneOn)));
  EXPECT_FALSE(c->Update());  // automatic: Update is refused
  c->Release();
  // Destruction happens on another thread, so the test polls for it, and the ten second limit
  // turns a missing release into a failure instead of a hang.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (gone.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(gone.load(), 1);
  // Not deleted by Release on the game's thread, as a manual connector is, but by its
  // operation on a queue worker, once that saw the release.
  EXPECT_NE(goneOn, std::this_thread::get_id());
  // A default id stands for no thread, so this shows that the destructor really filled it in.
  EXPECT_NE(goneOn, std::thread::id());
}

TEST(ReleaseTest, ManualConnectorIsDeletedAtOnce) {
  std::atomic<int> gone{0};
  auto* c = new Vorna::Conn::Connector(
      0, true, false, 0, 1,
      std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(new CountingTransport(&gone)));
  c->Release();
  // Checked without waiting: a manual connector and its transport are gone by the time Release
  // returns, so the pointer must not be used after it.
  EXPECT_EQ(gone.load(), 1);
}

}  // namespace
}  // namespace connector_test
