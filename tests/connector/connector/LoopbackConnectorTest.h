#pragma once

// The fixture of the end-to-end suites: one real connector against a loopback server, driven by
// the test thread as the game's owning thread drives it, in manual update (the test's Update
// ticks it) or in automatic update (ticked on the operation queue, callbacks pumped here). The
// suite makes its server and the connector in SetUp.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/Connector.h"
#include "connector/connector/ConnectorTestSupport.h"

namespace connector_test {

class LoopbackConnectorTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Manual() const { return GetParam(); }

  void TearDown() override {
    if (connector != nullptr) Release();
  }

  // Releases the connector; nothing may arrive once Release has returned, also not from a
  // tick still running.
  void Release() {
    connector->Release();
    connector = nullptr;
    const size_t before = observer.Calls().size();
    EXPECT_EQ(LateCallsAfterRelease(observer, before), 0u);
  }

  // One step of the owning thread: the tick (manual) or the pump (automatic). The game's
  // main-thread pump (network changes) runs beside its ticks.
  void Step() {
    if (Manual()) connector->Update();
    VBase::UpdateUIThread();
    if (!Manual()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  bool StepUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step();
    }
    return true;
  }

  // Connects to url and writes "w0", "w1", ... from the moment Connect returns until the
  // connector is connected or most were written; how many in *written. Paced, so that an
  // automatic connector's tick gets the connector's mutex between writes and its first run
  // falls among them.
  void WriteWhileConnecting(const std::string& url, int most, int* written) {
    *written = 0;
    ASSERT_TRUE(connector->Connect(0, url.c_str(), false));
    while (*written < most && !connector->IsConnected()) {
      const std::string p = "w" + std::to_string(*written);
      ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
      ++*written;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  // Whether the observer saw a call of this name.
  bool Has(const std::string& name) {
    for (const std::string& n : observer.Names()) {
      if (n == name) return true;
    }
    return false;
  }

  NetworkSeam network;
  Vorna::Conn::Connector* connector = nullptr;
  RecordingObserver observer;
};

}  // namespace connector_test
