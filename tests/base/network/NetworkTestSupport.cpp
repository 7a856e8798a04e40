#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

#include "base/system/dispatch/Dispatch.h"

namespace network_test {

namespace {

class ManualUpdateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VBase::EnableManualUpdate(); }
};

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ManualUpdateEnvironment());

}  // namespace

void PumpMainThread() {
  // Each pump performs at most 20 records; a test never posts more than a few hundred.
  for (int i = 0; i < 100; ++i) VBase::UpdateUIThread();
}

}  // namespace network_test
