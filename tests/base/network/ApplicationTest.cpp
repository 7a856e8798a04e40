// Application events: registration by construction, fan-out in registration order, OnDestroy
// releasing the network-state service, and a fresh hub after release.
#include <gtest/gtest.h>

#include <string>

#include "NetworkTestSupport.h"
#include "base/system/application/Application.h"
#include "base/system/network/Network.h"

namespace {

using network_test::PumpMainThread;
using VBase::CApplication;
using VBase::IApplicationObserver;

std::string g_events;

class Observer : public IApplicationObserver {
 public:
  explicit Observer(char name) : m_name(name) {}
  void OnEvent1() override { Record('1'); }
  void OnEvent2() override { Record('2'); }
  void OnPause() override { Record('P'); }
  void OnResume() override { Record('R'); }
  void OnEvent5() override { Record('5'); }
  void OnDestroy() override { Record('D'); }

 private:
  void Record(char event) {
    g_events += m_name;
    g_events += event;
    g_events += ' ';
  }
  char m_name;
};

// Tells whether the current network service still has it registered.
class NetworkProbe : public VBase::CNetworkObserver {
 public:
  void OnNetworkStateChanged(VBase::VNetworkState) override { ++told; }
  int told = 0;
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CApplication::ReleaseInstance();
    g_events.clear();
  }
};

TEST_F(ApplicationTest, EventsFanOutInRegistrationOrder) {
  Observer a('A');
  auto* b = new Observer('B');
  CApplication* hub = CApplication::GetInstance();
  hub->AddObserver(&a);  // already registered by its constructor: kept once
  hub->AddObserver(nullptr);
  hub->OnEvent1();
  hub->OnEvent2();
  hub->OnPause();
  hub->OnResume();
  hub->OnEvent5();
  hub->OnDestroy();
  EXPECT_EQ("A1 B1 A2 B2 AP BP AR BR A5 B5 AD BD ", g_events);

  delete b;
  g_events.clear();
  hub->OnPause();
  hub->OnResume();
  EXPECT_EQ("AP AR ", g_events);

  Observer stranger('S');
  hub->RemoveObserver(&stranger);
  hub->RemoveObserver(&stranger);  // no longer registered: nothing changes
  hub->OnEvent1();
  EXPECT_EQ("AP AR A1 ", g_events);
}

TEST_F(ApplicationTest, OnDestroyReleasesTheNetworkServiceEvenWithoutObservers) {
  NetworkProbe probe;
  VBase::INetwork::GetInstance()->AddObserver(&probe);
  CApplication::GetInstance()->OnDestroy();
  // The service that knew the probe is gone; the one created now does not know it.
  VBase::CNetwork::GetInstance()->OnNetworkStateChanged(0);
  PumpMainThread();
  EXPECT_EQ(0, probe.told);
  EXPECT_EQ("", g_events);
}

TEST_F(ApplicationTest, ObserverAfterReleaseJoinsAFreshHub) {
  Observer old('O');
  CApplication::ReleaseInstance();  // the hub forgets O without telling it
  Observer fresh('F');
  CApplication::GetInstance()->OnResume();
  EXPECT_EQ("FR ", g_events);
}

}  // namespace
