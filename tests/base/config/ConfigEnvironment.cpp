#include <gtest/gtest.h>

#include "base/storage/log/Log.h"

namespace config_test {
namespace {

// The shared library starts the base library while it loads; this program links the modules
// statically, so it starts them before its first test.
class ConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VBase::StartAtLoad(); }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ConfigEnvironment());

}  // namespace
}  // namespace config_test
