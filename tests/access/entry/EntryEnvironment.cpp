#include <gtest/gtest.h>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"

namespace {

// Test programs link the static modules, so the load-time start runs here. Callbacks of
// automatically updated connectors wait in the global manual queue for the test thread.
class EntryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    VBase::StartAtLoad();
    VBase::EnableManualUpdate();
  }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new EntryEnvironment);

}  // namespace
