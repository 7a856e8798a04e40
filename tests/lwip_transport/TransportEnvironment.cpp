// The suite's logging: errors only, so sessions of thousands of segments cost no log lines.

#include <gtest/gtest.h>

#include "base/storage/log/Log.h"

namespace {

class TransportEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    VBase::StartAtLoad();
    VBase::SetLogConsoleOutput(false);
    VBase::SetLogLevel(VBase::kLogError);
  }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TransportEnvironment);

}  // namespace
