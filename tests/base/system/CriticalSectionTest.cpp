// Re-entrancy and exclusion of the critical section and its scope guard.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/system/CriticalSection.h"
#include "base/system/LockProbe.h"

using VBase::CCriticalSection;
using VBase::CScopedLock;
using VBaseTest::kMustHappen;
using VBaseTest::kMustNotHappen;
using VBaseTest::LockProbe;

TEST(CriticalSectionTest, OwnerLocksAgainAndMustUnlockAsOften) {
  CCriticalSection section;
  section.Lock();
  section.Lock();  // would block forever if the section were not re-entrant
  LockProbe probe(&section);
  section.Unlock();
  EXPECT_FALSE(probe.EnteredWithin(kMustNotHappen)) << "one Unlock released two Locks";
  section.Unlock();
  EXPECT_TRUE(probe.EnteredWithin(kMustHappen));
}

TEST(CriticalSectionTest, ScopedLockHoldsForItsScope) {
  CCriticalSection section;
  std::unique_ptr<LockProbe> probe;
  {
    CScopedLock outer(&section);
    CScopedLock inner(&section);
    probe = std::make_unique<LockProbe>(&section);
    EXPECT_FALSE(probe->EnteredWithin(kMustNotHappen));
  }
  EXPECT_TRUE(probe->EnteredWithin(kMustHappen));
}

TEST(CriticalSectionTest, ScopedLockOverNullLocksNothing) {
  // While this thread holds a guard over no section, another thread's guard over none is
  // entered and left at once, and a real section stays free for it as well.
  CScopedLock here(nullptr);
  CCriticalSection section;
  auto entered = std::make_shared<std::promise<void>>();
  std::future<void> done = entered->get_future();
  std::thread other([entered, &section] {
    {
      CScopedLock there(nullptr);
      CScopedLock real(&section);
    }
    entered->set_value();
  });
  const bool inTime = done.wait_for(kMustHappen) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "a guard over no section held the other thread up";
  if (inTime) {
    other.join();
  } else {
    other.detach();  // stuck: left behind so that the suite reports
  }
  LockProbe probe(&section);
  EXPECT_TRUE(probe.EnteredWithin(kMustHappen)) << "the section was left held";
}

TEST(CriticalSectionTest, NestedLocksExcludeOtherThreads) {
  CCriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CScopedLock outer(&section);
        CScopedLock inner(&section);
        long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}
