// A connector of type 21 (slim-client transport) against the loopback slim access server, in
// manual and in automatic update.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "connector/connector/LoopbackConnectorTest.h"
#include "peers/slim/SlimAccessServer.h"

namespace connector_test {
namespace {

using namespace std::chrono_literals;

std::string SlimPayload(int i) {
  const size_t size = 4 + static_cast<size_t>((i * 104729) % 2000);
  std::string s = std::to_string(i) + "|";
  while (s.size() < size) s.push_back(static_cast<char>('A' + (i * 3 + s.size()) % 26));
  return s;
}

class SlimEndToEnd : public LoopbackConnectorTest {
 protected:
  void SetUp() override {
    vorna_peer::SlimServerConfig cfg;
    cfg.checkSignature = false;
    cfg.waits = {{4, 9, 2}};
    server.reset(new vorna_peer::SlimAccessServer(cfg));
    ASSERT_TRUE(server->Listen());
    server->Start();
    connector = new Vorna::Conn::Connector(21, Manual(), true, 0, 9);
    connector->SetObserver(&observer);
    Vorna::Conn::GInitializeInfo info;
    info.LoopInterval = 1;
    info.ServiceName = "slim-service";
    // Room for every echo while the test thread (slow under the sanitizers) reads.
    info.MaxRecvMessage = 16 << 20;
    connector->Initialize(&info);
    connector->SetAuthInfo(4096, "app-2", 0, "player-2", "token-2", 0, nullptr);
  }

  void TearDown() override {
    LoopbackConnectorTest::TearDown();
    server->Stop();
  }

  std::unique_ptr<vorna_peer::SlimAccessServer> server;
};

TEST_P(SlimEndToEnd, ConnectEchoAndServerStop) {
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;
  ASSERT_EQ(observer.Names(), (std::vector<std::string>{"OnStateChanged:3", "OnConnected"}));
  EXPECT_EQ(observer.Calls()[0].ext, 4);

  constexpr int kCount = 3000;
  int received = 0;
  bool mismatch = false;
  for (int i = 0; i < kCount; ++i) {
    const std::string p = SlimPayload(i);
    ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
  }
  ASSERT_TRUE(StepUntil(
      [&] {
        VBase::VString out;
        while (connector->Read(out)) {
          if (std::string(out.data(), out.length()) != SlimPayload(received)) mismatch = true;
          ++received;
        }
        return received >= kCount || mismatch;
      },
      60s));
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(server->Counters().dataCount, static_cast<uint64_t>(kCount));

  ASSERT_GT(server->SendRouteChange(0x99), 0u);
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnRouteChanged") == 1; }));
  EXPECT_EQ(observer.Calls().back().value64, 0x99u);

  ASSERT_GT(server->SendStopNotice(7, 2), 0u);
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnStateChanged") == 2; }));
  EXPECT_EQ(observer.Calls().back().state, 4);
  EXPECT_EQ(observer.Calls().back().code, 205);
  EXPECT_EQ(observer.Calls().back().ext, 7);
  for (const ObservedCall& c : observer.Calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

// The slim client refuses a message longer than its buffer length, and its send buffer (twice
// that length plus headroom) takes the largest head and cipher padding on top of one of exactly
// that length: the default 102400 bytes go out and come back whole; one byte more is refused.
TEST_P(SlimEndToEnd, MessageOfTheBufferLengthIsSentAndOneMoreIsRefused) {
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  constexpr int kLongest = Vorna::Conn::Connector::kDefaultMaxBufferSize;
  std::string longest(kLongest, 'L');
  for (size_t i = 0; i < longest.size(); i += 89) longest[i] = static_cast<char>('a' + i % 26);
  const std::string tooLong(kLongest + 1, 'T');
  EXPECT_FALSE(connector->Write(tooLong.data(), static_cast<int>(tooLong.size()), nullptr));
  ASSERT_TRUE(connector->Write(longest.data(), kLongest, nullptr));
  std::string echoed;
  ASSERT_TRUE(StepUntil([&] {
    VBase::VString out;
    if (connector->Read(out)) echoed.assign(out.data(), out.length());
    return !echoed.empty();
  }));
  EXPECT_EQ(echoed, longest);
  EXPECT_EQ(server->Counters().dataCount, 1u);
  EXPECT_TRUE(connector->IsConnected());
}

// The game writes from the moment Connect returns while the automatic connector's first tick
// initialises and starts the transport on a queue worker. Write answers from what the tick
// published and never calls the transport itself (a transport has no lock), and every message
// it took comes back in order.
TEST_P(SlimEndToEnd, WritesWhileTheFirstTickStartsTheTransportAllArrive) {
  if (Manual()) GTEST_SKIP() << "a manual connector ticks on the game's own thread";
  constexpr int kMax = 5000;
  int written = 0;
  ASSERT_NO_FATAL_FAILURE(WriteWhileConnecting(server->Url(), kMax, &written));
  int received = 0;
  bool mismatch = false;
  ASSERT_TRUE(StepUntil([&] {
    VBase::VString out;
    while (connector->Read(out)) {
      if (std::string(out.data(), out.length()) != "w" + std::to_string(received)) mismatch = true;
      ++received;
    }
    return received >= written || mismatch;
  }));
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(server->Counters().dataCount, static_cast<uint64_t>(written));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  EXPECT_EQ(observer.Calls().back().code, 0);
}

INSTANTIATE_TEST_SUITE_P(Update, SlimEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Manual") : std::string("Automatic");
                         });

}  // namespace
}  // namespace connector_test
