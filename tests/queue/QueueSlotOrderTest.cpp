// The order of the virtual operations of the exported queue interfaces is part of their binary
// interface. Under the Itanium C++ ABI (g++ on x86-64) a pointer to a virtual member function
// holds 1 + the operation's byte offset in the virtual table; a virtual destructor takes two
// slots (complete and deleting).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "queue/IQueueService.h"
#include "support/VTableSlot.h"

namespace {

using test_support::SlotOf;

TEST(QueueSlotOrder, ServiceHasItsDestructorFirst) {
  EXPECT_EQ(2, SlotOf(&Vorna::IQueueService::AddObserver));
  EXPECT_EQ(3, SlotOf(&Vorna::IQueueService::RemoveObserver));
  EXPECT_EQ(4, SlotOf(&Vorna::IQueueService::Initialize));
  EXPECT_EQ(5, SlotOf(&Vorna::IQueueService::JoinQueue));
  EXPECT_EQ(6, SlotOf(&Vorna::IQueueService::ExitQueue));
  EXPECT_EQ(7, SlotOf(&Vorna::IQueueService::UpdateByManual));
  EXPECT_EQ(8, SlotOf(&Vorna::IQueueService::IsEnabled));
  EXPECT_TRUE(std::is_abstract<Vorna::IQueueService>::value);
}

TEST(QueueSlotOrder, ObserverHasTwoOperationsAndNoVirtualDestructor) {
  EXPECT_EQ(0, SlotOf(&Vorna::QueueObserver::OnQueueStatusProc));
  EXPECT_EQ(1, SlotOf(&Vorna::QueueObserver::OnQueueFinishedProc));
  EXPECT_FALSE(std::has_virtual_destructor<Vorna::QueueObserver>::value);
  EXPECT_TRUE(std::is_abstract<Vorna::QueueObserver>::value);
}

}  // namespace
