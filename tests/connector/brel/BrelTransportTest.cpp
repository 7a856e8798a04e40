// The direct Brel transport's behaviour against a raw loopback listener and a scripted socket
// in the "lwip://" slot: start and its errors, events, split frames, close notices, unexpected
// commands, lying length fields, a receive buffer filled exactly, would-block sends, restarts
// and datagrams. Server bytes are built by hand (BrelTestSupport.h), not by the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connector/brel/BrelTestSupport.h"
#include "connector/socket/VSocketLWIP.h"

namespace {

using brel_test::Bytes;
using brel_test::FakeVornaSocket;
using Vorna::BRELAPI::brelapi;

// The slot hands out the socket the test prepared; the transport owns it from then on.
FakeVornaSocket* g_nextFake = nullptr;
Vorna::VSocket::IVornaSocket* MakeFake() {
  FakeVornaSocket* fake = g_nextFake;
  g_nextFake = nullptr;
  return fake;
}

bool Connected(int rc, const MarlEvent& ev) { return rc == 0 && (ev.bits & 0x08) != 0; }

// A message number as seven digits.
std::string Seq(int n) {
  std::string digits = std::to_string(n);
  return std::string(7 - std::min<size_t>(7, digits.size()), '0') + digits;
}

// A transport over a raw loopback listener.
class BrelLoopback : public ::testing::Test {
 protected:
  void Open(int bufferSize = 0, int encMethod = 0) {
    auto info = brel_test::MakeInfo(bufferSize, encMethod, 0);
    api.SetGameInfo(1001, nullptr);
    api.SetAuthInfo("", 0, 0, "u1", "", "", "");
    ASSERT_TRUE(api.Initialize(&info));
    ASSERT_EQ(api.Start(listener.Url().c_str(), nullptr), 0);
    server = listener.Accept();
    ASSERT_GE(server, 0);
    ASSERT_TRUE(brel_test::UpdateUntil(api, Connected));
  }
  // Updates until the data-ready event, then takes one message.
  int NextMessage(std::string* out, int timeoutMs = 5000) {
    int rc = 0;
    if (!brel_test::UpdateUntil(
            api, [](int r, const MarlEvent& ev) { return r != 0 || (ev.bits & 0x04) != 0; },
            timeoutMs, &rc)) {
      return -12;
    }
    if (rc != 0) return rc;
    VBase::VString data;
    rc = api.Recv(&data, nullptr, nullptr, false);
    if (rc == 0) out->assign(data.data(), size_t(data.length()));
    return rc;
  }

  brel_test::LoopbackListener listener;
  brelapi api;
  int server = -1;
};

// A transport over a scripted socket in the "lwip://" slot.
class BrelScripted : public ::testing::Test {
 protected:
  void SetUp() override { Vorna::VSocket::RegisterVSocketLWIP(&MakeFake); }
  void TearDown() override {
    Vorna::VSocket::RegisterVSocketLWIP(nullptr);
    delete g_nextFake;
    g_nextFake = nullptr;
  }
  void Open(int bufferSize = 0) {
    auto info = brel_test::MakeInfo(bufferSize, 0, 0);
    api.SetGameInfo(5, nullptr);
    api.SetAuthInfo("", 0, 0, "acc", "", "", "");
    ASSERT_TRUE(api.Initialize(&info));
    fake = new FakeVornaSocket;
    g_nextFake = fake;
    ASSERT_EQ(api.Start("lwip://10.0.0.1:9000", nullptr), 0);
    MarlEvent ev{0, 0};
    ASSERT_EQ(api.Update(&ev), 0);
    ASSERT_NE(ev.bits & 0x08, 0);
  }

  brelapi api;
  FakeVornaSocket* fake = nullptr;
};

TEST(BrelStart, ErrorsAndGettersBeforeASession) {
  brelapi api;
  MarlEvent ev{0, 0};
  EXPECT_EQ(api.Update(&ev), -4);
  EXPECT_EQ(api.Start("udp://127.0.0.1:1", nullptr), -2);
  EXPECT_EQ(api.Start("TCP://127.0.0.1:1", nullptr), -2);
  EXPECT_EQ(api.Start(nullptr, nullptr), -2);
  EXPECT_EQ(api.Start("tcp://127.0.0.1:1", nullptr), -3);  // the socket is made, then refused
  EXPECT_FALSE(api.Initialize(nullptr));
  EXPECT_EQ(api.GetRecvPkgLen(), -1);
  EXPECT_EQ(api.GetSendFreeSize(), -1);
  EXPECT_STREQ(api.GetErrorString(-10), "Brel API Error!");
  EXPECT_STREQ(api.GetErrorString(0), "Brel API Error!");
  EXPECT_FALSE(api.GetStopReason(nullptr, nullptr, nullptr));
  MarlQueueInfo queue{};
  EXPECT_FALSE(api.GetQueueInfo(&queue));
  EXPECT_EQ(api.GetServerID(), 0u);
  EXPECT_FALSE(api.IsAuthFailed());
  EXPECT_EQ(api.GetTransMask(), 0u);
  EXPECT_EQ(api.GetUnexpectedCmd(), 0);
  EXPECT_EQ(api.SendHeart(1, 0), -56);
  EXPECT_EQ(api.Stop(), 0);
  EXPECT_EQ(api.Stop(), 0);

  // A record that is not a GInitializeInfo keeps the defaults (4096-byte buffers).
  Vorna::Conn::InitializeInfo plain;
  plain.MaxBufferSize = 100000;
  ASSERT_TRUE(api.Initialize(&plain));
  EXPECT_EQ(api.GetSendFreeSize(), 4096);
  // A plain record whose info type claims 1 (it travels in the record's bytes) is not read as
  // a GInitializeInfo.
  brelapi other;
  plain.InfoType = 1;
  ASSERT_TRUE(other.Initialize(&plain));
  EXPECT_EQ(other.GetSendFreeSize(), 4096);
  // Initialize runs once.
  auto big = brel_test::MakeInfo(10000, 0, 0);
  EXPECT_TRUE(api.Initialize(&big));
  EXPECT_EQ(api.GetSendFreeSize(), 4096);
  // The user-space socket's slot is empty: creation fails.
  Vorna::VSocket::RegisterVSocketLWIP(nullptr);
  EXPECT_EQ(api.Start("lwip://127.0.0.1:1", nullptr), -1);
}

TEST(BrelStart, RefusedConnectEndsInMinusSix) {
  int port = 0;
  {
    brel_test::LoopbackListener closed;
    port = closed.Port();
  }  // nothing listens there any more
  brelapi api;
  auto info = brel_test::MakeInfo(0, 0, 0);
  ASSERT_TRUE(api.Initialize(&info));
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  int rc = api.Start(url.c_str(), nullptr);
  if (rc == 0) {
    ASSERT_TRUE(brel_test::UpdateUntil(
        api, [](int r, const MarlEvent&) { return r != 0; }, 5000, &rc));
  }
  EXPECT_EQ(rc, -6);
}

TEST_F(BrelLoopback, ConnectRaisesSendSpaceAndReportsConnectTime) {
  Open();
  Vorna::NorbinAPI::NorbinConnectTime times{};
  ASSERT_TRUE(api.GetConnectTime(&times));
  EXPECT_TRUE(times.iTCP >= 1 || times.iTCP == -1);
  EXPECT_EQ(times.iKEY, 0);
  EXPECT_EQ(times.iAUTH, 0);
  EXPECT_EQ(times.iBINGO, 0);
  EXPECT_STREQ(api.GetRemoteIP(), "127.0.0.1");
  EXPECT_EQ(api.Send(1, "x", 1, 0, false, nullptr), -56);
  EXPECT_EQ(api.Send(0, nullptr, 1, 0, false, nullptr), -2);
  EXPECT_EQ(api.Send(0, "x", 0, 0, false, nullptr), -2);
}

TEST_F(BrelLoopback, SplitFrameIsDeliveredOnlyWhenComplete) {
  Open();
  const Bytes frame = brel_test::DataFrame("split payload");
  ASSERT_TRUE(brel_test::WriteAll(server, Bytes(frame.begin(), frame.begin() + 30)));
  // Until the rest arrives: no data event and nothing to take.
  for (int i = 0; i < 50; ++i) {
    MarlEvent ev{0, 0};
    ASSERT_EQ(api.Update(&ev), 0);
    ASSERT_EQ(ev.bits & 0x04, 0);
    ::usleep(200);
  }
  VBase::VString data;
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, false), -12);
  ASSERT_TRUE(brel_test::WriteAll(server, Bytes(frame.begin() + 30, frame.end())));
  std::string got;
  ASSERT_EQ(NextMessage(&got), 0);
  EXPECT_EQ(got, "split payload");
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, false), -12);
}

TEST_F(BrelLoopback, CloseNoticeRaisesPeerStoppedOnEveryUpdate) {
  Open();
  ASSERT_TRUE(brel_test::WriteAll(server, brel_test::CloseFrame(8, 3, 0x01020304, 8080)));
  ASSERT_TRUE(brel_test::UpdateUntil(
      api, [](int r, const MarlEvent& ev) { return r == 0 && (ev.bits & 0x01) != 0; }));
  int reason = -1, exCode = -1;
  VBase::VString name;
  ASSERT_TRUE(api.GetStopReason(&reason, &exCode, &name));
  EXPECT_EQ(reason, 8);
  EXPECT_EQ(exCode, 3);
  EXPECT_STREQ(name.c_str(), "Auth failed");
  EXPECT_EQ(api.GetCloseNorbinID(), 0x01020304u);
  EXPECT_EQ(api.GetCloseNorbinPort(), 8080);
  for (int i = 0; i < 3; ++i) {
    MarlEvent ev{0, 0};
    EXPECT_EQ(api.Update(&ev), 0);
    EXPECT_NE(ev.bits & 0x01, 0);
  }
  // The server closes: the next steps report the closed connection.
  ::shutdown(server, SHUT_RDWR);
  int rc = 0;
  EXPECT_TRUE(brel_test::UpdateUntil(
      api, [](int r, const MarlEvent&) { return r != 0; }, 5000, &rc));
  EXPECT_EQ(rc, -10);
  // The stop reason stays until the next start.
  EXPECT_TRUE(api.GetStopReason(&reason, &exCode, nullptr));
  ASSERT_EQ(api.Start(listener.Url().c_str(), nullptr), 0);
  EXPECT_FALSE(api.GetStopReason(&reason, &exCode, nullptr));
}

TEST_F(BrelLoopback, UnexpectedCommandIsConsumedByUpdate) {
  Open();
  // Command 7 with no body and no payload, then data.
  ASSERT_TRUE(brel_test::WriteAll(server, brel_test::Head(7, 28, 0)));
  // Recv leaves a complete non-data packet for the next Update.
  VBase::VString data;
  int rc = -12;
  const int64_t deadline = brel_test::SteadyMs() + 5000;
  while (rc == -12 && brel_test::SteadyMs() < deadline)
    rc = api.Recv(&data, nullptr, nullptr, false);
  EXPECT_EQ(rc, -15);
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, false), -15);
  MarlEvent ev{0, 0};
  EXPECT_EQ(api.Update(&ev), 0);
  EXPECT_EQ(api.GetUnexpectedCmd(), 7);
  EXPECT_EQ(ev.bits & 0x04, 0);
  ASSERT_TRUE(brel_test::WriteAll(server, brel_test::DataFrame("after")));
  std::string got;
  ASSERT_EQ(NextMessage(&got), 0);
  EXPECT_EQ(got, "after");
}

TEST_F(BrelLoopback, LyingLengthFieldsEndInUnpackFailure) {
  struct Case {
    const char* what;
    uint16_t prtLen;
    uint32_t loadLen;
  };
  const Case cases[] = {
      {"dwLoadLen near 2^32", 51, 0xFFFFFFF0u},
      {"32-bit sum wraps to 20", 51, 0xFFFFFFFFu - 51 + 21},
      {"32-bit sum wraps to 0", 0xFFFF, 0xFFFFFFFFu - 0xFFFF + 1},
      {"one byte beyond the buffer", 51, 4096 - 51 + 1},
      {"frame shorter than its head", 10, 2},
  };
  for (const Case& c : cases) {
    brel_test::LoopbackListener own;
    brelapi fresh;
    auto info = brel_test::MakeInfo(0, 0, 0);
    fresh.SetAuthInfo("", 0, 0, "u1", "", "", "");
    ASSERT_TRUE(fresh.Initialize(&info));
    ASSERT_EQ(fresh.Start(own.Url().c_str(), nullptr), 0);
    const int fd = own.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(brel_test::UpdateUntil(fresh, Connected));
    Bytes bytes = brel_test::Head(19, c.prtLen, c.loadLen);
    bytes.resize(bytes.size() + 40, 0x41);
    ASSERT_TRUE(brel_test::WriteAll(fd, bytes));
    int rc = 0;
    EXPECT_TRUE(brel_test::UpdateUntil(
        fresh, [](int r, const MarlEvent&) { return r != 0; }, 5000, &rc))
        << c.what;
    EXPECT_EQ(rc, -18) << c.what;
    VBase::VString data;
    EXPECT_EQ(fresh.Recv(&data, nullptr, nullptr, false), -18) << c.what;
  }
}

TEST_F(BrelLoopback, FrameOfExactlyTheBufferSizeIsTaken) {
  Open();
  const std::string payload(4096 - brel_test::kDataFramePrt, 'z');
  ASSERT_TRUE(brel_test::WriteAll(server, brel_test::DataFrame(payload)));
  std::string got;
  ASSERT_EQ(NextMessage(&got), 0);
  EXPECT_EQ(got, payload);
}

// The send buffer is 4096 bytes; the packed record of this session is 51 bytes (28 head, "svc"
// and "u1" each with a 4-byte length and NUL: 8 and 7, the 8-byte time stamp), leaving 4045.
// The copy cipher adds nothing; the AES one adds 16 - r for a last block of r < 11 bytes and
// 32 - r otherwise, so 4026 (4032 encrypted) is the longest: 4027 to 4031 need 4048.
TEST(BrelLongestPayload, LongestPayloadIsFramedAndOneMoreNeverFits) {
  struct Case {
    int encMethod;
    int longest;
    size_t onWire;
  };
  for (const Case& c : {Case{0, 4045, 4096}, Case{1, 4026, 4083}}) {
    SCOPED_TRACE(c.encMethod);
    brel_test::LoopbackListener listener;
    brelapi api;
    EXPECT_EQ(api.GetMaxSendLength(false), -1);  // no buffer yet: no bound of its own
    auto info = brel_test::MakeInfo(0, c.encMethod, 0);
    api.SetGameInfo(1001, nullptr);
    api.SetAuthInfo("", 0, 0, "u1", "", "", "");
    ASSERT_TRUE(api.Initialize(&info));
    ASSERT_EQ(api.Start(listener.Url().c_str(), nullptr), 0);
    const int server = listener.Accept();
    ASSERT_GE(server, 0);
    ASSERT_TRUE(brel_test::UpdateUntil(api, Connected));
    EXPECT_EQ(api.GetMaxSendLength(false), c.longest);

    const std::string longest(size_t(c.longest), 'm');
    ASSERT_EQ(api.Send(0, longest.data(), c.longest, 0, false, nullptr), 0);
    const brel_test::Bytes frame = brel_test::ReadExactly(server, c.onWire);
    ASSERT_EQ(frame.size(), c.onWire);
    // wPrtLen 51 and dwLoadLen, the encrypted payload length, both big-endian.
    EXPECT_EQ((frame[6] << 8) | frame[7], 51);
    EXPECT_EQ(size_t((frame[8] << 24) | (frame[9] << 16) | (frame[10] << 8) | frame[11]),
              c.onWire - 51);
    // With the buffer empty again, one byte more still does not fit.
    const std::string more(size_t(c.longest) + 1, 'm');
    EXPECT_EQ(api.Send(0, more.data(), c.longest + 1, 0, false, nullptr),
              Vorna::BRELAPI::kBrelNoRoom);
    EXPECT_EQ(api.Flush(), 0);
    EXPECT_EQ(api.Send(0, more.data(), c.longest + 1, 0, false, nullptr),
              Vorna::BRELAPI::kBrelNoRoom);
  }
}

TEST_F(BrelLoopback, RestartClosesTheHeldConnectionAndKeepsTheTimestamp) {
  Open();
  ASSERT_EQ(api.Send(0, "one", 3, 0, false, nullptr), 0);
  const Bytes first = brel_test::ReadExactly(server, brel_test::kDataFramePrt + 3);
  ASSERT_EQ(first.size(), size_t(brel_test::kDataFramePrt + 3));

  ASSERT_EQ(api.Start(listener.Url().c_str(), nullptr), 0);
  EXPECT_TRUE(brel_test::SeesEof(server));  // the first connection was closed, not leaked
  const int second = listener.Accept();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(brel_test::UpdateUntil(api, Connected));
  ASSERT_EQ(api.Send(0, "two", 3, 0, false, nullptr), 0);
  const Bytes again = brel_test::ReadExactly(second, brel_test::kDataFramePrt + 3);
  ASSERT_EQ(again.size(), first.size());
  // Head and body are the same, the time stamp included; only the payload differs.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + brel_test::kDataFramePrt),
            Bytes(again.begin(), again.begin() + brel_test::kDataFramePrt));

  // Stop, then Resume on the same URL: a third connection, the same head again.
  EXPECT_EQ(api.Stop(), 0);
  EXPECT_TRUE(brel_test::SeesEof(second));
  ASSERT_EQ(api.Resume(listener.Url().c_str(), nullptr), 0);
  const int third = listener.Accept();
  ASSERT_GE(third, 0);
  ASSERT_TRUE(brel_test::UpdateUntil(api, Connected));
  ASSERT_EQ(api.Send(0, "3rd", 3, 0, false, nullptr), 0);
  const Bytes third_bytes = brel_test::ReadExactly(third, brel_test::kDataFramePrt + 3);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + brel_test::kDataFramePrt),
            Bytes(third_bytes.begin(), third_bytes.begin() + brel_test::kDataFramePrt));
}

TEST_F(BrelLoopback, FullKernelBufferKeepsTheBytesAndDrainsInOrder) {
  auto info = brel_test::MakeInfo(65536, 0, 0);
  api.SetAuthInfo("", 0, 0, "u1", "", "", "");
  ASSERT_TRUE(api.Initialize(&info));
  ASSERT_EQ(api.Start(listener.Url().c_str(), nullptr), 0);
  server = listener.Accept();  // nobody reads until the kernel buffers are full
  ASSERT_GE(server, 0);
  ASSERT_TRUE(brel_test::UpdateUntil(api, Connected));

  // Send until the transport's own buffer is full too. Every answer is "sent", "part waiting"
  // or, at the very end, "does not fit": never a send failure.
  const std::string payload(1000, 'p');
  int sent = 0, pending = 0, rc = 0;
  const int64_t deadline = brel_test::SteadyMs() + 10000;
  while (brel_test::SteadyMs() < deadline) {
    std::string message = payload;
    message.replace(0, 7, Seq(sent));
    rc = api.Send(0, message.data(), int(message.size()), 0, false, nullptr);
    if (rc == -21) break;
    ASSERT_TRUE(rc == 0 || rc == -25) << "send " << sent << " gave " << rc;
    if (rc == -25) ++pending;
    ++sent;
  }
  ASSERT_EQ(rc, -21);
  EXPECT_GT(pending, 0);
  EXPECT_EQ(api.Flush(), -44);
  MarlEvent ev{0, 0};
  EXPECT_EQ(api.Update(&ev), 0);

  // The server reads again: every message arrives once, in order.
  const size_t frame = size_t(brel_test::kDataFramePrt) + payload.size();
  Bytes all;
  const int64_t drainDeadline = brel_test::SteadyMs() + 10000;
  while (all.size() < frame * size_t(sent) && brel_test::SteadyMs() < drainDeadline) {
    const int flushed = api.Flush();
    ASSERT_TRUE(flushed == 0 || flushed == -44) << flushed;
    const Bytes chunk = brel_test::ReadExactly(server, frame * size_t(sent) - all.size(), 20);
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  ASSERT_EQ(all.size(), frame * size_t(sent));
  EXPECT_EQ(api.Flush(), 0);
  for (int i = 0; i < sent; ++i) {
    const uint8_t* at = all.data() + size_t(i) * frame;
    ASSERT_EQ(at[0], 0x5B);
    ASSERT_EQ(at[2], 18);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(at) + brel_test::kDataFramePrt, 7), Seq(i));
  }
}

TEST_F(BrelScripted, WouldBlockIsPartWaitingNotAFailure) {
  Open();
  fake->sendLimit = 0;
  EXPECT_EQ(api.Send(0, "hello", 5, 0, false, nullptr), -25);
  EXPECT_EQ(api.Flush(), -44);
  MarlEvent ev{0, 0};
  EXPECT_EQ(api.Update(&ev), 0);
  EXPECT_TRUE(fake->sent.empty());
  const int frame = 28 + (4 + 4) + (4 + 4) + 8 + 5;  // service "svc", account "acc"
  EXPECT_EQ(api.GetSendFreeSize(), 4096 - frame);
  // Part of it fits: the rest stays at the front of the buffer.
  fake->sendLimit = 7;
  EXPECT_EQ(api.Flush(), -44);
  EXPECT_EQ(fake->sent.size(), 7u);
  fake->sendLimit = -1;
  EXPECT_EQ(api.Flush(), 0);
  ASSERT_EQ(fake->sent.size(), size_t(frame));
  EXPECT_EQ(std::string(fake->sent.end() - 5, fake->sent.end()), "hello");
  EXPECT_EQ(api.GetSendFreeSize(), 4096);
  // A send error other than would-block is still a failure, and a closed peer is -10.
  fake->sendResult = Vorna::VSocket::kSocketSendError;
  EXPECT_EQ(api.Send(0, "x", 1, 0, false, nullptr), -23);
  fake->sendResult = Vorna::VSocket::kSocketPeerClosed;
  EXPECT_EQ(api.Flush(), -10);
}

TEST_F(BrelScripted, BufferedMessagesAreDeliveredFromAFullReceiveBuffer) {
  Open();
  // Four frames of 1024 bytes fill the 4096-byte receive buffer exactly in one read; a fifth
  // waits in the socket.
  Bytes burst;
  for (int i = 0; i < 4; ++i) {
    const Bytes f =
        brel_test::DataFrame(std::string(1024 - brel_test::kDataFramePrt, char('a' + i)));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_EQ(burst.size(), 4096u);
  fake->inbound.push_back(burst);
  fake->inbound.push_back(brel_test::DataFrame("fifth"));

  std::vector<std::string> got;
  for (int step = 0; step < 50 && got.size() < 5; ++step) {
    MarlEvent ev{0, 0};
    ASSERT_EQ(api.Update(&ev), 0) << "step " << step;
    if ((ev.bits & 0x04) == 0) continue;
    EXPECT_EQ(api.GetRecvPkgLen(), got.size() < 4 ? 1024 : brel_test::kDataFramePrt + 5);
    for (;;) {
      VBase::VString data;
      const int rc = api.Recv(&data, nullptr, nullptr, false);
      if (rc == -12) break;
      ASSERT_EQ(rc, 0);
      got.emplace_back(data.data(), size_t(data.length()));
    }
  }
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[size_t(i)], std::string(973, char('a' + i)));
  EXPECT_EQ(got[4], "fifth");
}

TEST_F(BrelScripted, ReceiveErrorsOfTheSocket) {
  Open();
  fake->recvResultWhenEmpty = Vorna::VSocket::kSocketRecvError;
  MarlEvent ev{0, 0};
  EXPECT_EQ(api.Update(&ev), -101);
  fake->recvResultWhenEmpty = Vorna::VSocket::kSocketPeerClosed;
  EXPECT_EQ(api.Update(&ev), -10);
  fake->recvResultWhenEmpty = Vorna::VSocket::kSocketWaitExpired;
  EXPECT_EQ(api.Update(&ev), 0);
  fake->checkResult = 0;
}

TEST_F(BrelScripted, ConnectPollingResults) {
  auto info = brel_test::MakeInfo(0, 0, 0);
  ASSERT_TRUE(api.Initialize(&info));
  fake = new FakeVornaSocket;
  fake->connectResult = Vorna::VSocket::kSocketInProgress;
  fake->checkResult = Vorna::VSocket::kSocketWaitExpired;
  g_nextFake = fake;
  ASSERT_EQ(api.Start("lwip://10.0.0.1:9000", nullptr), 0);
  MarlEvent ev{7, 7};
  EXPECT_EQ(api.Update(&ev), 0);
  EXPECT_EQ(ev.count, 0);
  EXPECT_EQ(ev.bits, 0);
  fake->checkResult = Vorna::VSocket::kSocketConnectFailed;
  EXPECT_EQ(api.Update(&ev), -6);
  fake->checkResult = 0;
  EXPECT_EQ(api.Update(&ev), 0);
  EXPECT_EQ(ev.bits, 0x08);
  EXPECT_STREQ(api.GetRemoteIP(), "10.0.0.1");
  // A connect refused at start.
  fake = new FakeVornaSocket;
  fake->connectResult = Vorna::VSocket::kSocketRefused;
  g_nextFake = fake;
  EXPECT_EQ(api.Start("lwip://10.0.0.1:9000", nullptr), -6);
}

TEST_F(BrelScripted, DatagramsBothWays) {
  Open();
  ASSERT_EQ(api.Send(0, "dgram", 5, 0, true, nullptr), 0);
  ASSERT_EQ(fake->sentDatagrams.size(), 1u);
  const Bytes& dg = fake->sentDatagrams[0];
  ASSERT_EQ(dg.size(), size_t(28 + 8 + 8 + 8 + 5));
  EXPECT_EQ(dg[2], 18);
  EXPECT_EQ(std::string(dg.end() - 5, dg.end()), "dgram");
  EXPECT_TRUE(fake->sent.empty());  // nothing on the stream
  fake->acceptDatagrams = false;
  EXPECT_EQ(api.Send(0, "dgram", 5, 0, true, nullptr), -23);

  VBase::VString data;
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, true), -12);  // none waiting

  // A 200-byte datagram whose head says 300 bytes.
  Bytes shortDg = brel_test::Head(19, 51, 249);
  shortDg.resize(200, 0);
  Bytes tiny(11, 0);
  Bytes badMagic = brel_test::DataFrame("m", 19, 0x5C);
  Bytes notData = brel_test::DataFrame("c", 18);
  Bytes good = brel_test::DataFrame("datagram payload");
  fake->datagrams = {shortDg, tiny, badMagic, notData, good};
  MarlEvent ev{0, 0};
  EXPECT_EQ(api.Update(&ev), 0);
  EXPECT_NE(ev.bits & 0x80, 0);
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, true), -12);
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, true), -12);
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, true), -13);
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, true), -14);
  ASSERT_EQ(api.Recv(&data, nullptr, nullptr, true), 0);
  EXPECT_STREQ(data.c_str(), "datagram payload");
  EXPECT_EQ(api.Update(&ev), 0);
  EXPECT_EQ(ev.bits & 0x80, 0);
}

TEST_F(BrelScripted, PayloadThatDoesNotDecryptIsDroppedWithItsCode) {
  auto info = brel_test::MakeInfo(0, 1, 0);
  api.SetGameInfo(5, nullptr);
  api.SetAuthInfo("", 0, 0, "acc", "", "", "");
  ASSERT_TRUE(api.Initialize(&info));
  fake = new FakeVornaSocket;
  g_nextFake = fake;
  ASSERT_EQ(api.Start("lwip://10.0.0.1:9000", nullptr), 0);
  // Ten plain bytes are no method-1 payload; the packet is consumed all the same.
  fake->inbound.push_back(brel_test::DataFrame("not cipher"));
  MarlEvent ev{0, 0};
  ASSERT_EQ(api.Update(&ev), 0);
  ASSERT_NE(ev.bits & 0x04, 0);
  VBase::VString data("left over");
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, false), -33);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(api.Recv(&data, nullptr, nullptr, false), -12);
  // Our own payload, echoed back as server data, decrypts.
  ASSERT_EQ(api.Send(0, "secret", 6, 0, false, nullptr), 0);
  const size_t prt = 28 + 8 + 8 + 8;
  ASSERT_EQ(fake->sent.size(), prt + 16);
  Bytes echo = brel_test::DataFrame(std::string(fake->sent.begin() + prt, fake->sent.end()));
  fake->inbound.push_back(echo);
  ASSERT_EQ(api.Update(&ev), 0);
  ASSERT_EQ(api.Recv(&data, nullptr, nullptr, false), 0);
  EXPECT_STREQ(data.c_str(), "secret");
}

}  // namespace
