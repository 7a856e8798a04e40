// The suite's logging: the logger exists and takes errors only, so the stack's many
// information lines cost nothing in runs of thousands of segments.

#include <gtest/gtest.h>

#include "base/storage/log/Log.h"

namespace {

class TcpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    VBase::StartAtLoad();
    VBase::SetLogConsoleOutput(false);
    VBase::SetLogLevel(VBase::kLogError);
  }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TcpEnvironment);

}  // namespace
