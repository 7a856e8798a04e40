// The virtual operations of the older connection interface, its observer and the name-service
// interfaces are reached by code built against these headers, so their order in the virtual
// table is part of the binary interface. Under the Itanium C++ ABI (g++ on x86-64) a pointer to
// a virtual member function holds 1 + the operation's byte offset in the virtual table; a
// virtual destructor takes two slots (complete and deleting).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "access/interface/ConnectorInitInfo.h"
#include "access/interface/ConnectorOld.h"
#include "access/interface/NameService.h"
#include "base/container/VelmarBuffer.h"
#include "support/VTableSlot.h"

namespace {

using test_support::SlotOf;

TEST(InterfaceSlotOrder, OlderConnectionOperationsFollowTheServiceOnesInTheirOrder) {
  using Vorna::IConnectorOld;
  using RoutedWrite =
      int (IConnectorOld::*)(const unsigned char*, int, const Vorna::RouteInfoBase&);
  using PlainWrite = int (IConnectorOld::*)(const unsigned char*, int);
  // The service base is nearly empty and virtual, so it shares the connection's table: its
  // destructor pair and the two observer operations come first.
  EXPECT_EQ(2, SlotOf(&Vorna::IService::AddObserver));
  EXPECT_EQ(3, SlotOf(&Vorna::IService::RemoveObserver));
  const ptrdiff_t first = SlotOf(&IConnectorOld::Initialize);
  ASSERT_GE(first, 0);
  EXPECT_EQ(4, first);
  const ptrdiff_t slots[] = {
      SlotOf(&IConnectorOld::Initialize),
      SlotOf(&IConnectorOld::SetNameService),
      SlotOf(&IConnectorOld::Connect),
      SlotOf(&IConnectorOld::Reconnect),
      SlotOf(&IConnectorOld::Disconnect),
      SlotOf(static_cast<RoutedWrite>(&IConnectorOld::Write)),
      SlotOf(static_cast<PlainWrite>(&IConnectorOld::Write)),
      SlotOf(&IConnectorOld::Read),
      SlotOf(&IConnectorOld::IsConnected),
      SlotOf(&IConnectorOld::GetStopReason),
      SlotOf(&IConnectorOld::EnableManualUpdate),
      SlotOf(&IConnectorOld::Update),
  };
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
    EXPECT_EQ(first + static_cast<ptrdiff_t>(i), slots[i]) << "operation " << i;
  }
}

TEST(InterfaceSlotOrder, ConnectionObserverHasItsDestructorFirst) {
  using Vorna::IConnectorObserver;
  EXPECT_EQ(2, SlotOf(&IConnectorObserver::OnConnectProc));
  EXPECT_EQ(3, SlotOf(&IConnectorObserver::OnReconnectProc));
  EXPECT_EQ(4, SlotOf(&IConnectorObserver::OnDisconnectProc));
  EXPECT_EQ(5, SlotOf(&IConnectorObserver::OnDataRecvedProc));
  EXPECT_EQ(6, SlotOf(&IConnectorObserver::OnConnectorErrorProc));
  EXPECT_EQ(7, SlotOf(&IConnectorObserver::OnRouteChangedProc));
  EXPECT_EQ(8, SlotOf(&IConnectorObserver::OnUdpDataRecvedProc));
}

TEST(InterfaceSlotOrder, NameServiceAndItsObserver) {
  EXPECT_EQ(2, SlotOf(&Vorna::INameService::QueryName));
  EXPECT_EQ(3, SlotOf(&Vorna::INameService::Update));
  EXPECT_EQ(4, SlotOf(&Vorna::INameService::SetObserver));
  // The observer's one operation comes before its destructor.
  EXPECT_EQ(0, SlotOf(&Vorna::INameServiceObserver::OnQueryNameResult));
}

// The init record's base adds no slot of its own: Clone, WriteTo and ReadFrom stay where the
// record serialiser put them.
TEST(InterfaceSlotOrder, InitRecordKeepsTheSerialiserSlots) {
  EXPECT_EQ(SlotOf(&VBase::_tagVelmarBufferBase::WriteTo),
            SlotOf(&Vorna::ConnectorInitInfoBase::WriteTo));
  EXPECT_EQ(SlotOf(&VBase::_tagVelmarBufferBase::ReadFrom),
            SlotOf(&Vorna::ConnectorInitInfoBase::ReadFrom));
  EXPECT_EQ(SlotOf(&VBase::VObject::Clone), SlotOf(&Vorna::ConnectorInitInfoBase::Clone));
  EXPECT_EQ(SlotOf(&VBase::_tagVelmarBufferBase::WriteTo),
            SlotOf(&Vorna::_tagConnectorInitInfo::WriteTo));
  EXPECT_EQ(SlotOf(&VBase::_tagVelmarBufferBase::ReadFrom),
            SlotOf(&Vorna::_tagConnectorInitInfo::ReadFrom));
}

}  // namespace
