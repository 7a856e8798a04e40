// The order of the virtual operations of the exported access and facade interfaces is part of
// their binary interface. Under the Itanium C++ ABI (g++ on x86-64) a pointer to a virtual
// member function holds 1 + the operation's byte offset in the virtual table, which gives its
// slot; a virtual destructor takes two slots (complete and deleting).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "access/entry/Access.h"
#include "access/ktvorna/KTVorna.h"
#include "support/VTableSlot.h"

namespace {

using test_support::SlotOf;

TEST(AccessSlotOrder, AccessEntryHasItsDestructorFirst) {
  EXPECT_EQ(2, SlotOf(&Vorna::Access::SwitchPlugin));
  EXPECT_EQ(3, SlotOf(&Vorna::Access::CreateConnection));
  EXPECT_EQ(4, SlotOf(&Vorna::Access::DestroyConnector));
  EXPECT_EQ(5, SlotOf(&Vorna::Access::GetConnectorFactory));
  EXPECT_EQ(6, SlotOf(&Vorna::Access::GetRimeConnectorFactory));
  EXPECT_EQ(7, SlotOf(&Vorna::Access::SetUserInfo));
}

TEST(AccessSlotOrder, FactoriesHaveNoDestructorSlot) {
  using Four = Vorna::Conn::IConnector* (Vorna::IConnectorFactory::*)(int, bool, bool, int);
  using Three = Vorna::Conn::IConnector* (Vorna::IConnectorFactory::*)(int, bool, bool);
  EXPECT_EQ(0, SlotOf(static_cast<Four>(&Vorna::IConnectorFactory::CreateConnector)));
  EXPECT_EQ(1, SlotOf(static_cast<Three>(&Vorna::IConnectorFactory::CreateConnector)));
  EXPECT_EQ(2, SlotOf(&Vorna::IConnectorFactory::DestroyConnector));
  EXPECT_EQ(0, SlotOf(&Vorna::IRimeConnectorFactory::CreateConnector));
  EXPECT_EQ(1, SlotOf(&Vorna::IRimeConnectorFactory::DestroyConnector));
}

TEST(AccessSlotOrder, FacadeConnectorAndObserver) {
  EXPECT_EQ(2, SlotOf(&KTVorna::KTIConnector::Release));
  EXPECT_EQ(3, SlotOf(&KTVorna::KTIConnector::Initialize));
  EXPECT_EQ(4, SlotOf(&KTVorna::KTIConnector::SetObserver));
  EXPECT_EQ(5, SlotOf(&KTVorna::KTIConnector::Connect));
  EXPECT_EQ(6, SlotOf(&KTVorna::KTIConnector::Disconnect));
  EXPECT_EQ(7, SlotOf(&KTVorna::KTIConnector::ClearObserver));
  EXPECT_EQ(8, SlotOf(&KTVorna::KTIConnector::Read));
  EXPECT_EQ(9, SlotOf(&KTVorna::KTIConnector::Write));

  EXPECT_EQ(2, SlotOf(&KTVorna::KTConnectorObserver::OnConnected));
  EXPECT_EQ(3, SlotOf(&KTVorna::KTConnectorObserver::OnDisconnectProc));
  EXPECT_EQ(4, SlotOf(&KTVorna::KTConnectorObserver::OnRelayConnectedProc));
  EXPECT_EQ(5, SlotOf(&KTVorna::KTConnectorObserver::OnStateChangedProc));
  EXPECT_EQ(6, SlotOf(&KTVorna::KTConnectorObserver::OnDataRecvedProc));
  EXPECT_EQ(7, SlotOf(&KTVorna::KTConnectorObserver::OnUDPDataRecvedProc));
}

}  // namespace
