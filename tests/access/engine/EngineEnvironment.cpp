#include <gtest/gtest.h>

#include "base/storage/log/Log.h"

namespace {

// Test programs link the static modules, so the load-time start runs here.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VBase::StartAtLoad(); }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
