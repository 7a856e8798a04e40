// An automatically updated connector delivers its callbacks through the game thread's dispatch
// port, which IVorna::Initialize creates. In a program that never called it the callbacks wait
// forever, so the observer proxy names the cause in a Warning at its first delivery; once the
// SDK is initialised the callbacks arrive and nothing is logged.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorHelper.h"
#include "core/records/InitializeInfo.h"
#include "core/vorna/IVorna.h"
#include "platform/DebugOutput.h"
#include "platform/MessagePort.h"

namespace {

using Vorna::Conn::ConnectorHelper;
using Vorna::Conn::ConnectorResult;
using Vorna::Conn::IConnector;

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void CaptureLine(const char* text) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.emplace_back(text);
}

// Warning lines that name the missing initialisation.
int MissingPortWarnings() {
  std::lock_guard<std::mutex> hold(g_linesLock);
  int count = 0;
  for (const std::string& line : g_lines) {
    if (line.find("| Warning |") != std::string::npos &&
        line.find("IVorna::Initialize was never called") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

class CountingObserver : public Vorna::Conn::ConnectorObserver {
 public:
  void OnConnected(IConnector*, const ConnectorResult&) override { ++connected; }
  void OnDisconnectProc(IConnector*, const ConnectorResult&) override {}
  void OnStateChangedProc(IConnector*, int, const ConnectorResult&) override {}
  void OnDataRecvedProc(IConnector*, const ConnectorResult&) override { ++received; }
  int connected = 0;
  int received = 0;
};

// Pumps the calling thread's port until the observer saw `count` connects; bounded.
bool PumpUntilConnected(const CountingObserver& observer, int count) {
  for (int round = 0; round < 500 && observer.connected < count; ++round) {
    vbase_platform_pump_messages(10);
  }
  return observer.connected >= count;
}

// One process-wide sequence: the dispatch port cannot be taken back once the SDK made it.
TEST(MissingPortWarning, NamedOnceBeforeInitializeAndSilentAfter) {
  VPlatform::DebugSink previous = VPlatform::SetDebugSink(&CaptureLine);
  ASSERT_FALSE(VBase::IsManualUpdateEnabled());
  ASSERT_EQ(VBase::GetUIMessageWindow(), nullptr);

  CountingObserver before;
  {
    ConnectorHelper proxy;
    proxy.SetObserver(&before);
    proxy.OnConnected(nullptr, ConnectorResult(0));
    EXPECT_EQ(MissingPortWarnings(), 1);
    // Once per proxy: later deliveries add nothing.
    proxy.OnDataRecvedProc(nullptr, ConnectorResult(0));
    proxy.OnDataRecvedProc(nullptr, ConnectorResult(0));
    EXPECT_EQ(MissingPortWarnings(), 1);
    // Nothing delivers them: no thread owns a port.
    EXPECT_EQ(vbase_platform_pump_messages(0), 0);
    EXPECT_EQ(before.connected, 0);
  }

  Vorna::InitializeInfo info;
  EXPECT_EQ(Vorna::IVorna::GetInstance().Initialize(info), 0);
  CountingObserver after;
  {
    ConnectorHelper proxy;
    proxy.SetObserver(&after);
    proxy.OnConnected(nullptr, ConnectorResult(0));
    EXPECT_TRUE(PumpUntilConnected(after, 1));
  }
  EXPECT_EQ(MissingPortWarnings(), 1);
  VPlatform::SetDebugSink(previous);
}

}  // namespace
