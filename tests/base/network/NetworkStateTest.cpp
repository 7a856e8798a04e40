// The network-state service: the state seam, observer registration, delivery of changes on
// the main thread in order, the observer's default queue and the C exports.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "NetworkTestSupport.h"
#include "base/system/network/Network.h"
#include "base/system/network/NetworkExports.h"

namespace {

using network_test::PumpMainThread;
using VBase::CNetwork;
using VBase::CNetworkObserver;
using VBase::INetwork;
using VBase::VNetworkState;

// Records each state with the thread it arrived on.
class RecordingObserver : public CNetworkObserver {
 public:
  // The order log is optional and may be shared by several observers, each adding its own id, so
  // the sequence across observers can be compared.
  explicit RecordingObserver(std::vector<int>* order = nullptr, int id = 0)
      : m_order(order), m_id(id) {}
  // Does not call the base version, so nothing is added to the base class's queue;
  // QueueingObserver below covers that default.
  void OnNetworkStateChanged(VNetworkState state) override {
    states.push_back(state);
    threads.push_back(std::this_thread::get_id());
    if (m_order != nullptr) m_order->push_back(m_id);
  }
  std::vector<VNetworkState> states;
  std::vector<std::thread::id> threads;

 private:
  // Borrowed from the test, which must keep the vector alive as long as this observer can be told
  // of changes.
  std::vector<int>* m_order;
  int m_id;
};

// Uses the default, which queues the states for a worker.
class QueueingObserver : public CNetworkObserver {
 public:
  using CNetworkObserver::CountOfChangedStates;
  using CNetworkObserver::PopStateFromChangedList;
};

// The changed callback takes only the state, so its targets are reached through globals. They
// point at locals of a test and must be null again once it ends.
std::vector<VNetworkState>* g_callbackStates = nullptr;
std::vector<int>* g_callbackOrder = nullptr;

// The id 99 marks the callback in an order log shared with observers numbered 1 and 2.
void RecordCallback(VNetworkState state) {
  if (g_callbackStates != nullptr) g_callbackStates->push_back(state);
  if (g_callbackOrder != nullptr) g_callbackOrder->push_back(99);
}

// Replacement sources for the state seam. Both differ from the platform's answer of 1, so it is
// clear which source replied.
VNetworkState Unreachable() { return 0; }
VNetworkState Cellular() { return 2; }

class NetworkStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Releasing comes before pumping, so changes left from earlier are dropped with the old
    // service instead of being delivered.
    CNetwork::ReleaseInstance();
    PumpMainThread();
  }
  void TearDown() override {
    // The callback and its targets are cleared before the pump; a change still waiting would
    // otherwise write into vectors that died with the test body.
    vbase_network_SetNetworkChangedCallback(nullptr);
    g_callbackStates = nullptr;
    g_callbackOrder = nullptr;
    VBase::SetNetworkStateSource(nullptr);
    PumpMainThread();
  }
};

TEST_F(NetworkStateTest, PlatformReportsReachableAndTheSeamChangesIt) {
  EXPECT_EQ(1, vbase_network_GetNetworkState());
  EXPECT_EQ(1, INetwork::GetInstance()->GetNetworkState());
  EXPECT_EQ(static_cast<INetwork*>(CNetwork::GetInstance()), INetwork::GetInstance());

  VBase::SetNetworkStateSource(&Unreachable);
  EXPECT_EQ(0, vbase_network_GetNetworkState());
  // The detail record takes its State from the same seam; the other fields checked here stay at
  // zero or empty.
  const VBase::_tagVDetailNetworkInfo info = INetwork::GetInstance()->GetDetailNetworkInfo();
  EXPECT_EQ(0, info.State);
  EXPECT_EQ(0, info.Reserved);
  EXPECT_TRUE(info.ReservedText1.Empty());
  EXPECT_TRUE(info.ReservedText4.Empty());

  // Setting a source returns the one it replaces, so a caller can put it back. Passing null, as
  // below, brings back the platform's own answer.
  EXPECT_EQ(&Unreachable, VBase::SetNetworkStateSource(&Cellular));
  EXPECT_EQ(2, vbase_network_GetNetworkState());
  VBase::SetNetworkStateSource(nullptr);
  EXPECT_EQ(1, vbase_network_GetNetworkState());
}

TEST_F(NetworkStateTest, ChangesReachObserversInOrderOnTheMainThreadOnly) {
  std::vector<int> order;
  std::vector<VNetworkState> callbackStates;
  g_callbackStates = &callbackStates;
  g_callbackOrder = &order;
  RecordingObserver first(&order, 1);
  RecordingObserver second(&order, 2);
  INetwork* network = INetwork::GetInstance();
  network->AddObserver(&first);
  network->AddObserver(&second);
  network->AddObserver(&first);  // already registered: still told once
  network->AddObserver(nullptr);
  vbase_network_SetNetworkChangedCallback(&RecordCallback);

  // Reported from a worker thread; nothing runs there.
  std::thread reporter([] {
    CNetwork::GetInstance()->OnNetworkStateChanged(0);
    CNetwork::GetInstance()->OnNetworkStateChanged(1);
  });
  reporter.join();
  // The join has finished both reports, so empty lists here mean that the changes were only queued
  // and not delivered on the reporting thread.
  EXPECT_TRUE(first.states.empty());
  EXPECT_TRUE(callbackStates.empty());

  PumpMainThread();
  // Both changes arrive, oldest first; they are not merged into the latest state.
  EXPECT_EQ((std::vector<VNetworkState>{0, 1}), first.states);
  EXPECT_EQ((std::vector<VNetworkState>{0, 1}), second.states);
  EXPECT_EQ((std::vector<VNetworkState>{0, 1}), callbackStates);
  // Observers in registration order, then the callback, for each change.
  EXPECT_EQ((std::vector<int>{1, 2, 99, 1, 2, 99}), order);
  for (const auto& id : first.threads) EXPECT_EQ(std::this_thread::get_id(), id);

  network->RemoveObserver(&first);
  network->RemoveObserver(&first);  // unknown now: ignored
  vbase_network_SetNetworkChangedCallback(nullptr);
  // With the first observer and the callback gone, this change may reach only the second observer,
  // whose list alone grows to three.
  CNetwork::GetInstance()->OnNetworkStateChanged(2);
  PumpMainThread();
  EXPECT_EQ(2u, first.states.size());
  EXPECT_EQ((std::vector<VNetworkState>{0, 1, 2}), second.states);
  EXPECT_EQ(2u, callbackStates.size());
  network->RemoveObserver(&second);
}

TEST_F(NetworkStateTest, DefaultObserverQueuesStatesOldestFirst) {
  QueueingObserver observer;
  INetwork::GetInstance()->AddObserver(&observer);
  CNetwork::GetInstance()->OnNetworkStateChanged(0);
  CNetwork::GetInstance()->OnNetworkStateChanged(1);
  PumpMainThread();

  EXPECT_EQ(2, observer.CountOfChangedStates());
  // A value no change in this test has, so the first popped 0 is known to come from the queue.
  VNetworkState state = -1;
  // A worker pops what the main thread queued.
  std::thread worker([&] {
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on after the
    // join.
    ASSERT_TRUE(observer.PopStateFromChangedList(state));
    EXPECT_EQ(0, state);
    ASSERT_TRUE(observer.PopStateFromChangedList(state));
    EXPECT_EQ(1, state);
    EXPECT_FALSE(observer.PopStateFromChangedList(state));
  });
  worker.join();
  EXPECT_EQ(0, observer.CountOfChangedStates());
}

TEST_F(NetworkStateTest, DestroyedObserverIsNoLongerTold) {
  RecordingObserver staying;
  INetwork::GetInstance()->AddObserver(&staying);
  {
    // The inner scope ends this observer before the change is reported. Its destructor takes it
    // off the service's list, with no RemoveObserver call in the test.
    RecordingObserver leaving;
    INetwork::GetInstance()->AddObserver(&leaving);
  }
  CNetwork::GetInstance()->OnNetworkStateChanged(0);
  PumpMainThread();  // would touch the destroyed observer if it were still listed
  EXPECT_EQ(1u, staying.states.size());
}

TEST_F(NetworkStateTest, ReleaseDropsObserversAndPendingChanges) {
  RecordingObserver observer;
  INetwork::GetInstance()->AddObserver(&observer);
  CNetwork::GetInstance()->OnNetworkStateChanged(0);
  CNetwork::ReleaseInstance();  // the pending change belongs to the freed service
  PumpMainThread();
  EXPECT_TRUE(observer.states.empty());

  // A fresh service knows no observers.
  CNetwork::GetInstance()->OnNetworkStateChanged(1);
  PumpMainThread();
  // Registrations do not carry over a release: an observer that should hear from the new service
  // has to be added again.
  EXPECT_TRUE(observer.states.empty());
}

TEST_F(NetworkStateTest, ObserverDestroyedAfterReleaseRecreatesTheService) {
  // Made on the heap so that it can be deleted after the release, at a moment the test chooses.
  auto* observer = new RecordingObserver();
  INetwork::GetInstance()->AddObserver(observer);
  CNetwork::ReleaseInstance();
  delete observer;  // unregisters from a new, empty service
  RecordingObserver other;
  INetwork::GetInstance()->AddObserver(&other);
  CNetwork::GetInstance()->OnNetworkStateChanged(0);
  PumpMainThread();
  // The service created again by that destructor works as usual: a new observer registers and is
  // told once.
  EXPECT_EQ(1u, other.states.size());
}

}  // namespace
