// A connector of type 22 (direct Brel transport) against the loopback Brel server, in manual
// and in automatic update, with the server's reads stalled now and then.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "connector/connector/LoopbackConnectorTest.h"
#include "peers/brel/BrelServer.h"

namespace connector_test {
namespace {

using namespace std::chrono_literals;

std::string BrelPayload(int i) {
  const size_t size = 6 + static_cast<size_t>((i * 7753) % 2500);
  std::string s = std::to_string(i) + "#";
  while (s.size() < size) s.push_back(static_cast<char>('a' + (i * 5 + s.size()) % 26));
  return s;
}

class BrelEndToEnd : public LoopbackConnectorTest {
 protected:
  void SetUp() override {
    vorna_peer::BrelServerConfig cfg;
    cfg.receiveBufferBytes = 16 * 1024;  // a stalled server fills the client's socket soon
    server.reset(new vorna_peer::BrelServer(cfg));
    ASSERT_TRUE(server->Listen());
    server->Start();
    connector = new Vorna::Conn::Connector(22, Manual(), true, 0, 11);
    connector->SetObserver(&observer);
    Vorna::Conn::GInitializeInfo info;
    info.LoopInterval = 1;
    info.EncMethod = 1;
    info.MaxRecvMessage = 16 << 20;
    info.ServiceName = "brel-service";
    connector->Initialize(&info);
    connector->SetAuthInfo(4096, "app-3", 0, "player-3", "token-3", 0, nullptr);
  }

  void TearDown() override {
    LoopbackConnectorTest::TearDown();
    server->Stop();
  }

  std::unique_ptr<vorna_peer::BrelServer> server;
};

// The server echoes every upload; right behind the echo of the last one, in the same write,
// comes its close notice (reason 7), so the last message and the notice arrive together.
TEST_P(BrelEndToEnd, EchoThroughStallsThenCloseNotice) {
  test_support::ScopedLogLevel quiet(kBulkLogLevel);
  constexpr int kCount = 3000;
  auto answered = std::make_shared<std::atomic<int>>(0);
  server->SetDataHandler(
      [answered](const vorna_peer::BrelUploadSeen& upload, vorna_peer::BrelDataAnswer& answer) {
        answer.replies.push_back(upload.payload);
        if (++*answered == kCount) {
          answer.closeNotice = true;
          answer.notice.reason = 7;
          answer.notice.exCode = 4;
        }
      });
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;

  int written = 0;
  int received = 0;
  bool mismatch = false;
  bool stalled = false;
  auto last = std::chrono::steady_clock::now();
  test_support::ProgressDeadline deadline(kBulkIdle);
  while (received < kCount && !mismatch && deadline.Alive(received + server->Counters().uploads)) {
    for (int n = 0; n < 100 && written < kCount; ++n, ++written) {
      const std::string p = BrelPayload(written);
      ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last > (stalled ? 50ms : 30ms)) {
      stalled = !stalled;
      last = now;
      server->StallReads(stalled);
    }
    Step();
    VBase::VString out;
    while (connector->Read(out)) {
      if (std::string(out.data(), out.length()) != BrelPayload(received)) mismatch = true;
      ++received;
    }
  }
  server->StallReads(false);
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(received, kCount);
  EXPECT_EQ(server->Counters().uploads, static_cast<uint64_t>(kCount));
  EXPECT_EQ(server->Counters().decryptFailures, 0u);
  EXPECT_EQ(server->Counters().closeNotices, 1u);

  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnStateChanged") >= 1; }));
  const ObservedCall lastCall = observer.Calls().back();
  EXPECT_EQ(lastCall.state, 4);
  EXPECT_EQ(lastCall.code, 205);
  EXPECT_EQ(lastCall.ext, 7);
  EXPECT_EQ(lastCall.ext2, 4);
  for (const ObservedCall& c : observer.Calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

// One upload is answered by two messages and a close notice (reason 7) in one write, so one read
// of the client takes all three. Both messages are handed over and stay readable; the stop is
// reported after them with the notice's reason, not as a protocol error.
TEST_P(BrelEndToEnd, MessagesInTheSameReadAsACloseNoticeAreReadThenTheStopIsReported) {
  server->SetDataHandler(
      [](const vorna_peer::BrelUploadSeen& upload, vorna_peer::BrelDataAnswer& answer) {
        vorna_peer::Bytes first = {'1', ':'};
        first.insert(first.end(), upload.payload.begin(), upload.payload.end());
        answer.replies = {first, {'2', 'n', 'd'}};
        answer.closeNotice = true;
        answer.notice.reason = 7;
        answer.notice.exCode = 4;
      });
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  ASSERT_TRUE(connector->Write("ask", 3, nullptr));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnStateChanged") >= 1; }));

  const std::vector<std::string> names = observer.Names();
  ASSERT_EQ(names.back(), "OnStateChanged:4");
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnDataRecved"), 1);
  EXPECT_EQ(names[names.size() - 2], "OnDataRecved");
  const ObservedCall stop = observer.Calls().back();
  EXPECT_EQ(stop.code, 205);
  EXPECT_EQ(stop.ext, 7);
  EXPECT_EQ(stop.ext2, 4);
  VBase::VString out;
  ASSERT_TRUE(connector->Read(out));
  EXPECT_EQ(std::string(out.data(), out.length()), "1:ask");
  ASSERT_TRUE(connector->Read(out));
  EXPECT_EQ(std::string(out.data(), out.length()), "2nd");
  EXPECT_FALSE(connector->Read(out));
  // The three frames were queued together, so the server wrote them at once.
  const auto sent = server->Observed().sent;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].command, 19);
  EXPECT_EQ(sent[1].command, 19);
  EXPECT_EQ(sent[2].command, 20);
}

// Every frame goes whole into the send buffer (the default 102400 bytes): the packed head of
// this session (28 fixed bytes, "brel-service" and "player-3" each with their 4-byte length
// and NUL: 17 and 13, the 8-byte time stamp) leaves 102334 bytes, and the cipher adds 16 - r
// bytes for a last block of r < 11 bytes, 32 - r otherwise: 102314 + 6 = 102320 fits, while
// every longer payload needs 102336 or more. The longest one is taken and arrives whole; one
// byte more is refused by Write instead of being dropped at the send phase.
TEST_P(BrelEndToEnd, LongestFramablePayloadIsSentAndOneMoreIsRefused) {
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  constexpr int kLongest = 102314;
  std::string longest(kLongest, 'L');
  for (size_t i = 0; i < longest.size(); i += 97) longest[i] = static_cast<char>('a' + i % 26);
  const std::string tooLong(kLongest + 1, 'T');
  EXPECT_FALSE(connector->Write(tooLong.data(), static_cast<int>(tooLong.size()), nullptr));
  ASSERT_TRUE(connector->Write(longest.data(), kLongest, nullptr));
  const std::string tail = "tail";
  ASSERT_TRUE(connector->Write(tail.data(), static_cast<int>(tail.size()), nullptr));
  ASSERT_TRUE(StepUntil([&] { return server->Counters().uploads >= 2; }));
  const auto payloads = server->Payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(std::string(payloads[0].begin(), payloads[0].end()), longest);
  EXPECT_EQ(std::string(payloads[1].begin(), payloads[1].end()), tail);
  EXPECT_EQ(server->Counters().decryptFailures, 0u);
  EXPECT_TRUE(connector->IsConnected());
}

// The game writes from the moment Connect returns while the automatic connector's first tick
// initialises and starts the transport on a queue worker. Write answers from what the tick
// published and never calls the transport itself (a transport has no lock), and every message
// it took arrives in order.
TEST_P(BrelEndToEnd, WritesWhileTheFirstTickStartsTheTransportAllArrive) {
  if (Manual()) GTEST_SKIP() << "a manual connector ticks on the game's own thread";
  constexpr int kMax = 5000;
  int written = 0;
  ASSERT_NO_FATAL_FAILURE(WriteWhileConnecting(server->Url(), kMax, &written));
  ASSERT_TRUE(StepUntil([&] { return server->Counters().uploads >= uint64_t(written); }));
  const auto payloads = server->Payloads();
  ASSERT_EQ(payloads.size(), size_t(written));
  for (int i = 0; i < written; ++i) {
    ASSERT_EQ(std::string(payloads[i].begin(), payloads[i].end()), "w" + std::to_string(i));
  }
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  EXPECT_EQ(observer.Calls().back().code, 0);
}

INSTANTIATE_TEST_SUITE_P(Update, BrelEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Manual") : std::string("Automatic");
                         });

}  // namespace
}  // namespace connector_test
