// Sessions of the direct Brel transport against the loopback Brel server (tests/peers/brel),
// which was written from the server's side of the protocol: echo sessions with and without the
// cipher, close notices, and the server's scripted faults, each ending in its code within a
// bounded time.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "connector/brel/BrelTestSupport.h"
#include "peers/brel/BrelServer.h"
#include "support/ProgressDeadline.h"

namespace {

using brel_test::Bytes;
using Vorna::BRELAPI::brelapi;
using namespace std::chrono_literals;

constexpr uint64_t kGameId = 20240001;
constexpr const char* kAccount = "open-id-77";
constexpr const char* kService = "echo.service";
// Head and body of a download frame for this session: 28 + (4 + 13) + (4 + 11) + 8.
constexpr size_t kPrtLen = 68;

int64_t g_seconds = 0;
timespec FixedClock() {
  timespec ts{};
  ts.tv_sec = time_t(g_seconds);
  return ts;
}

// The bytes waiting in the kernel receive queue of the client's end of the one loopback
// connection to the server's port: this process holds both ends, and the client's is the
// socket whose peer is that port. -1 when there is no such socket.
int QueuedAtClient(uint16_t serverPort) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int queued = -1;
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != serverPort) continue;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) == 0) queued = n;
    break;
  }
  ::closedir(dir);
  return queued;
}

class BrelPeer : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    g_seconds = 4294967296ll + 1700000000ll;  // above 2^32: the key takes the low 32 bits
    m_previousClock = VBase::SetWallClockSource(&FixedClock);
  }
  void TearDown() override {
    server.Stop();
    VBase::SetWallClockSource(m_previousClock);
  }

  // Listens, starts the server's thread and connects the transport.
  void Open(int encMethod, int bufferSize = 0, const vorna_peer::BrelServerConfig& config = {}) {
    server.SetConfig(config);
    ASSERT_TRUE(server.Listen());
    ASSERT_TRUE(server.Start());
    auto info = brel_test::MakeInfo(bufferSize, encMethod, encMethod, kService);
    api.SetGameInfo(kGameId, "not-used-by-this-transport");
    api.SetAuthInfo("", 0, 0, kAccount, "", "", "");
    ASSERT_TRUE(api.Initialize(&info));
    ASSERT_EQ(api.Start(server.Url().c_str(), nullptr), 0);
    ASSERT_TRUE(brel_test::UpdateUntil(
        api, [](int rc, const MarlEvent& ev) { return rc == 0 && (ev.bits & 0x08) != 0; }));
  }

  // Sends one message, stepping the transport while its buffer is full. The result of the
  // accepted Send (0 or -25).
  int SendOne(const std::string& message) {
    const int64_t deadline = brel_test::SteadyMs() + 10000;
    for (;;) {
      const int rc = api.Send(0, message.data(), int(message.size()), 0, false, nullptr);
      if (rc != -21 || brel_test::SteadyMs() > deadline) return rc;
      Pump();
    }
  }

  // One update; data events are drained into received. The update's result.
  int Pump() {
    MarlEvent ev{0, 0};
    const int rc = api.Update(&ev);
    lastBits = ev.bits;
    if (rc == 0 && (ev.bits & 0x04) != 0) {
      for (;;) {
        VBase::VString data;
        const int r = api.Recv(&data, nullptr, nullptr, false);
        if (r != 0) {
          if (r != -12) recvErrors.push_back(r);
          break;
        }
        received.emplace_back(data.data(), size_t(data.length()));
      }
    }
    return rc;
  }

  // Pumps until pred holds or the time-out; false on time-out or when an update fails.
  bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000, int* failed = nullptr) {
    const int64_t deadline = brel_test::SteadyMs() + timeoutMs;
    while (brel_test::SteadyMs() < deadline) {
      const int rc = Pump();
      if (rc != 0) {
        if (failed != nullptr) *failed = rc;
        return false;
      }
      if (pred()) return true;
      ::usleep(100);
    }
    return false;
  }

  // For a bulk exchange: pumps until pred holds or an update fails, giving up only when no
  // message arrived for twenty seconds, however long the whole takes.
  bool PumpWhileProgressing(const std::function<bool()>& pred) {
    test_support::ProgressDeadline deadline(std::chrono::seconds(20));
    while (deadline.Alive(received.size())) {
      int failed = 0;
      if (PumpUntil(pred, 1000, &failed)) return true;
      if (failed != 0) return false;
    }
    return false;
  }

  static std::string Numbered(int i) {
    return "message #" + std::to_string(i) + " of the echo run";
  }

  vorna_peer::BrelServer server;
  brelapi api;
  std::vector<std::string> received;
  std::vector<int> recvErrors;
  int lastBits = 0;

 private:
  VBase::WallClockSource m_previousClock = nullptr;
};

TEST_P(BrelPeer, ThousandEchoesInOrderThenCloseNotice) {
  const int encMethod = GetParam();
  Open(encMethod);
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) {
    const int rc = SendOne(Numbered(i));
    ASSERT_TRUE(rc == 0 || rc == -25) << "send " << i << ": " << rc;
    if (i % 50 == 0) Pump();
  }
  ASSERT_TRUE(PumpWhileProgressing([&] { return received.size() >= size_t(kCount); }));
  ASSERT_EQ(received.size(), size_t(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[size_t(i)], Numbered(i));
  EXPECT_TRUE(recvErrors.empty());

  const vorna_peer::BrelObserved seen = server.Observed();
  ASSERT_EQ(seen.uploads, uint64_t(kCount));
  EXPECT_EQ(seen.decryptFailures, 0u);
  EXPECT_EQ(seen.fieldChanges, 0u);
  const auto& first = seen.received.front();
  EXPECT_EQ(first.message.gameId, kGameId);
  EXPECT_EQ(first.message.keyMode, encMethod != 0 ? 2 : 0);
  EXPECT_EQ(first.message.encInfo, encMethod != 0 ? 1 : 0);
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.prtLen, kPrtLen);
  if (encMethod != 0) {
    uint8_t key[16];
    Vorna::BRELCRYPT::brelcrypt::DeriveKey(kGameId, kAccount, uint64_t(g_seconds), key);
    EXPECT_EQ(server.LastKey(), std::string(reinterpret_cast<char*>(key), 16));
  }

  // The close notice with its four values.
  ASSERT_EQ(server.SendCloseNotice(7, 1234, 0xA1B2C3D4u, 9001), 1u);
  ASSERT_TRUE(PumpUntil([&] { return (lastBits & 0x01) != 0; }));
  int reason = -1, exCode = -1;
  VBase::VString name;
  ASSERT_TRUE(api.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(reason, 7);
  EXPECT_EQ(exCode, 1234);
  EXPECT_STREQ(name.c_str(), "Game server close the connection");
  EXPECT_EQ(api.GetCloseNorbinID(), 0xA1B2C3D4u);
  EXPECT_EQ(api.GetCloseNorbinPort(), 9001);
  EXPECT_EQ(Pump(), 0);
  EXPECT_NE(lastBits & 0x01, 0);  // on every later update

  EXPECT_EQ(api.Stop(), 0);
  EXPECT_TRUE(server.WaitFor([&] { return server.Counters().closedConnections >= 1; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(CopyAndAes, BrelPeer, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Copy") : std::string("Aes");
                         });

using BrelPeerFault = BrelPeer;

TEST_F(BrelPeerFault, StalledServerFillsTheSocketThenEverythingArrives) {
  // Megabytes wait in the kernel before the socket is full: large messages keep their number
  // small, and the per-message log lines stay out of the way.
  VBase::SetLogLevel(VBase::kLogWarning);
  struct RestoreLevel {
    ~RestoreLevel() { VBase::SetLogLevel(VBase::kLogInfo); }
  } restore;
  auto big = [](int i) { return Numbered(i) + std::string(1000, char('a' + i % 26)); };
  Open(1);
  ASSERT_EQ(SendOne(big(0)), 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  ASSERT_EQ(server.StallReads(true), 1u);
  // Send until the transport's buffer is full as well: only "sent" and "part waiting" before
  // the final "does not fit", never a send failure.
  int sent = 1, pending = 0, rc = 0;
  const int64_t deadline = brel_test::SteadyMs() + 20000;
  while (brel_test::SteadyMs() < deadline) {
    const std::string message = big(sent);
    rc = api.Send(0, message.data(), int(message.size()), 0, false, nullptr);
    if (rc == -21) break;
    ASSERT_TRUE(rc == 0 || rc == -25) << "send " << sent << ": " << rc;
    pending += rc == -25;
    ++sent;
  }
  ASSERT_EQ(rc, -21);
  EXPECT_GT(pending, 0);
  EXPECT_EQ(api.Flush(), -44);
  EXPECT_EQ(Pump(), 0);
  server.StallReads(false);
  ASSERT_TRUE(PumpWhileProgressing([&] { return received.size() >= size_t(sent); }));
  ASSERT_EQ(received.size(), size_t(sent));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(received[size_t(i)], big(i));
  EXPECT_EQ(api.Flush(), 0);
}

TEST_F(BrelPeerFault, SplitFramesArriveWhole) {
  Open(1);
  ASSERT_EQ(SendOne(Numbered(0)), 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  // One frame held after its first 30 bytes: no data event until the rest comes.
  ASSERT_EQ(server.SendDataSplit(Bytes{'h', 'e', 'l', 'd'}, 30), 1u);
  const int64_t until = brel_test::SteadyMs() + 100;
  while (brel_test::SteadyMs() < until) {
    ASSERT_EQ(Pump(), 0);
    ASSERT_EQ(lastBits & 0x04, 0);
  }
  server.ReleaseHeld();
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[1], "held");
  // Every later write in chunks of 7 bytes.
  server.SetWriteChunk(7);
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(SendOne(Numbered(i)), 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 52; }));
  for (int i = 1; i <= 50; ++i) EXPECT_EQ(received[size_t(i) + 1], Numbered(i));
}

TEST_F(BrelPeerFault, UnexpectedCommandIsRecordedAndSkipped) {
  Open(0);
  ASSERT_EQ(SendOne("first"), 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  ASSERT_EQ(server.SendCommand(7, Bytes{1, 2, 3}), 1u);
  ASSERT_TRUE(PumpUntil([&] { return api.GetUnexpectedCmd() == 7; }));
  ASSERT_EQ(SendOne("second"), 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[1], "second");
}

TEST_F(BrelPeerFault, LengthNearTwoToTheThirtyTwoEndsInUnpackFailure) {
  struct Case {
    const char* what;
    uint32_t loadLen;
  };
  // wPrtLen + dwLoadLen beyond any buffer, and one whose 32-bit sum would wrap to 20.
  const Case cases[] = {{"near 2^32", 0xFFFFFFF0u},
                        {"wraps to 20", uint32_t(0x100000000ull - kPrtLen + 20)}};
  for (const Case& c : cases) {
    vorna_peer::BrelServer own;
    ASSERT_TRUE(own.Listen());
    ASSERT_TRUE(own.Start());
    brelapi fresh;
    auto info = brel_test::MakeInfo(0, 0, 0, kService);
    fresh.SetGameInfo(kGameId, nullptr);
    fresh.SetAuthInfo("", 0, 0, kAccount, "", "", "");
    ASSERT_TRUE(fresh.Initialize(&info));
    ASSERT_EQ(fresh.Start(own.Url().c_str(), nullptr), 0);
    ASSERT_TRUE(brel_test::UpdateUntil(
        fresh, [](int rc, const MarlEvent& ev) { return rc == 0 && (ev.bits & 0x08) != 0; }));
    ASSERT_EQ(fresh.Send(0, "x", 1, 0, false, nullptr), 0);
    // Take the echo first: a data packet waits for Recv before anything behind it is read.
    ASSERT_TRUE(brel_test::UpdateUntil(
        fresh, [](int rc, const MarlEvent& ev) { return rc == 0 && (ev.bits & 0x04) != 0; }));
    VBase::VString echo;
    ASSERT_EQ(fresh.Recv(&echo, nullptr, nullptr, false), 0);
    ASSERT_EQ(own.SendOversize(c.loadLen, 64), 1u) << c.what;
    int rc = 0;
    EXPECT_TRUE(brel_test::UpdateUntil(
        fresh, [](int r, const MarlEvent&) { return r != 0; }, 5000, &rc))
        << c.what;
    VBase::VString data;
    EXPECT_EQ(fresh.Recv(&data, nullptr, nullptr, false), -18) << c.what;
    EXPECT_EQ(rc, -18) << c.what;
    own.Stop();
  }
}

TEST_F(BrelPeerFault, BurstThatFillsTheReceiveBufferExactly) {
  for (int enc : {0, 1}) {
    vorna_peer::BrelServer own;
    ASSERT_TRUE(own.Listen());
    ASSERT_TRUE(own.Start());
    brelapi fresh;
    constexpr int kBuffer = 8192;
    auto info = brel_test::MakeInfo(kBuffer, enc, 0, kService);
    fresh.SetGameInfo(kGameId, nullptr);
    fresh.SetAuthInfo("", 0, 0, kAccount, "", "", "");
    ASSERT_TRUE(fresh.Initialize(&info));
    ASSERT_EQ(fresh.Start(own.Url().c_str(), nullptr), 0);
    ASSERT_TRUE(brel_test::UpdateUntil(
        fresh, [](int rc, const MarlEvent& ev) { return rc == 0 && (ev.bits & 0x08) != 0; }));
    ASSERT_EQ(fresh.Send(0, "x", 1, 0, false, nullptr), 0);
    std::vector<std::string> got;
    auto pump = [&]() {
      MarlEvent ev{0, 0};
      const int rc = fresh.Update(&ev);
      if (rc == 0 && (ev.bits & 0x04) != 0) {
        VBase::VString data;
        while (fresh.Recv(&data, nullptr, nullptr, false) == 0) {
          got.emplace_back(data.data(), size_t(data.length()));
        }
      }
      return rc;
    };
    const int64_t echoDeadline = brel_test::SteadyMs() + 5000;
    while (got.empty() && brel_test::SteadyMs() < echoDeadline) ASSERT_EQ(pump(), 0);
    ASSERT_EQ(got.size(), 1u);
    got.clear();

    const std::vector<size_t> plan = vorna_peer::BrelServer::PlanBurst(kBuffer, kPrtLen, enc != 0);
    ASSERT_FALSE(plan.empty());
    ASSERT_EQ(own.SendBurst(kBuffer), 1u);
    // Let the whole burst reach the client's kernel buffer first, so that one read fills the
    // transport's buffer to the last byte.
    ASSERT_TRUE(own.WaitFor([&] { return own.Counters().downloads >= 1 + plan.size(); }, 5s));
    const int64_t queuedDeadline = brel_test::SteadyMs() + 5000;
    while (QueuedAtClient(own.Port()) < kBuffer && brel_test::SteadyMs() < queuedDeadline) {
      ::usleep(100);
    }
    ASSERT_EQ(QueuedAtClient(own.Port()), kBuffer) << "enc " << enc;
    // The first update that reports data took the whole burst in one read: every frame of it
    // is complete at once.
    const int64_t deadline = brel_test::SteadyMs() + 5000;
    while (got.empty() && brel_test::SteadyMs() < deadline) ASSERT_EQ(pump(), 0);
    ASSERT_EQ(got.size(), plan.size()) << "enc " << enc;
    for (size_t i = 0; i < plan.size(); ++i) {
      const Bytes expected = vorna_peer::BrelServer::BurstPayload(i, plan[i]);
      ASSERT_EQ(got[i], std::string(expected.begin(), expected.end())) << "frame " << i;
    }
    own.Stop();
  }
}

TEST_F(BrelPeerFault, ServerClosingTheConnectionIsMinusTen) {
  Open(0);
  ASSERT_EQ(SendOne("bye"), 0);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  {
    auto lock = server.Lock();
    server.CloseAll(false);
  }
  int failed = 0;
  EXPECT_FALSE(PumpUntil([] { return false; }, 5000, &failed));
  EXPECT_EQ(failed, -10);
}

}  // namespace
