#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/system/dispatch/Dispatch.h"
#include "platform/DebugOutput.h"

namespace network_test {

namespace {

std::mutex g_captureLock;
std::vector<std::string>* g_captured = nullptr;
VPlatform::DebugSink g_previousSink = nullptr;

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

DebugCapture::DebugCapture() {
  std::lock_guard<std::mutex> lock(g_captureLock);
  g_captured = new std::vector<std::string>();
  g_previousSink = VPlatform::SetDebugSink(&DebugCapture::Sink);
}

DebugCapture::~DebugCapture() {
  VPlatform::SetDebugSink(g_previousSink);
  std::lock_guard<std::mutex> lock(g_captureLock);
  delete g_captured;
  g_captured = nullptr;
}

void DebugCapture::Sink(const char* text) {
  std::lock_guard<std::mutex> lock(g_captureLock);
  if (g_captured != nullptr) g_captured->push_back(text);
}

bool DebugCapture::Contains(const char* text) const {
  std::lock_guard<std::mutex> lock(g_captureLock);
  for (const std::string& line : *g_captured) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace network_test
