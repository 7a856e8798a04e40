// The connector's "lwip://" socket: its codes without a connection, and over real UDP with the
// stack thread running against the server TCP on its own thread: connect and check, echo of
// 1,000 messages of mixed sizes, connection datagrams and their queue, and the close by either
// side.

#include <chrono>
#include <memory>
#include <random>

#include "TransportFixture.h"
#include "connector/socket/VSocketLWIP.h"
#include "core/vorna/VornaTeardown.h"
#include "lwip/transport/VSocketLWIP.h"

namespace transport_test {
namespace {

using Vorna::VSocket::IVornaSocket;
using Vorna::VSocket::VSocketLWIP;

TEST(VSocketLwipSlot, TheLibraryFillsTheConnectorsSlot) {
  std::unique_ptr<IVornaSocket> socket(Vorna::VSocket::CreateVSocket(Vorna::VSocket::kUrlKindLWIP));
  ASSERT_NE(dynamic_cast<VSocketLWIP*>(socket.get()), nullptr);
}

TEST(VSocketLwipCodes, ArgumentsAndStateBeforeAnyConnect) {
  VSocketLWIP s;
  char buffer[8];
  VBase::VString out;
  EXPECT_EQ(s.SetNodelay(), 0);
  EXPECT_EQ(s.SetSendbuff(10), 0);
  EXPECT_EQ(s.SetRecvbuff(0), 0);
  EXPECT_EQ(s.Connect(nullptr, 0), -23);
  EXPECT_EQ(s.Connect("lwip://127.0.0.1:1", -1), -23);
  EXPECT_EQ(s.CheckConnect(-1), -23);
  EXPECT_EQ(s.CheckConnect(0), -12) << "no socket";
  EXPECT_EQ(s.Send(nullptr, 4, 0), -23);
  EXPECT_EQ(s.Send("data", 0, 0), -23);
  EXPECT_EQ(s.Send("data", 4, 0), -12);
  EXPECT_EQ(s.Recv(nullptr, 4, 0), -23);
  EXPECT_EQ(s.Recv(buffer, 0, 0), -23);
  EXPECT_EQ(s.Recv(buffer, 8, 0), -12);
  EXPECT_FALSE(s.SendUdp("x", 1));
  EXPECT_FALSE(s.RecvUdp(out));
  EXPECT_FALSE(s.HasUdpData());
  EXPECT_EQ(s.GetRealIP(), nullptr);
}

class VSocketUdp : public UdpStack {
 protected:
  void ReleaseTransports() override { m_socket.reset(); }
  int ConnectAndWait() {
    int rc = m_socket->Connect(m_url.c_str(), 0);
    if (rc != 0) return rc;
    return Eventually([&] { return m_socket->CheckConnect(10) == 0; }) ? 0 : -1;
  }
  // Reads until `want` bytes arrived or nothing came for 10 s.
  bool ReadAll(std::string* got, size_t want) {
    char buffer[4096];
    auto last = std::chrono::steady_clock::now();
    while (got->size() < want) {
      int n = m_socket->Recv(buffer, sizeof buffer, 0);
      if (n < 0) return false;
      if (n > 0) {
        got->append(buffer, static_cast<size_t>(n));
        last = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(10)) {
        return false;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    return true;
  }
  std::unique_ptr<VSocketLWIP> m_socket = std::make_unique<VSocketLWIP>();
};

TEST_F(VSocketUdp, NonBlockingConnectThenCheckAnswersMinusOneUntilTheHandshake) {
  {
    auto locked = m_runner.Lock();
    m_server->SetSilent(true);
  }
  ASSERT_EQ(m_socket->Connect(m_url.c_str(), 0), 0);
  EXPECT_TRUE(velmar_lwip::lwip_thread_running()) << "the connect started the stack thread";
  EXPECT_EQ(m_socket->CheckConnect(0), -1);
  EXPECT_EQ(m_socket->CheckConnect(3), -1);
  {
    auto locked = m_runner.Lock();
    m_server->SetSilent(false);
  }
  // The SYN is sent again within its 2-second timeout.
  EXPECT_TRUE(Eventually([&] { return m_socket->CheckConnect(50) == 0; }));
  EXPECT_STREQ(m_socket->GetRealIP(), m_url.substr(7).c_str());
}

TEST_F(VSocketUdp, BlockingConnectToASilentPeerAnswersMinusOneAndMayStillConnect) {
  {
    auto locked = m_runner.Lock();
    m_server->SetSilent(true);
  }
  EXPECT_EQ(m_socket->Connect(m_url.c_str(), 5), -1);
  {
    auto locked = m_runner.Lock();
    m_server->SetSilent(false);
  }
  EXPECT_TRUE(Eventually([&] { return m_socket->CheckConnect(50) == 0; }));
}

TEST_F(VSocketUdp, BlockingConnectAnswersZeroOnceConnected) {
  EXPECT_EQ(m_socket->Connect(m_url.c_str(), 5000), 0);
  char buffer[4];
  EXPECT_EQ(m_socket->Recv(buffer, sizeof buffer, 0), 0) << "no data waits: 0, not an error";
}

TEST_F(VSocketUdp, EchoesAThousandMessagesOfMixedSizes) {
  ASSERT_EQ(ConnectAndWait(), 0);
  std::mt19937 random(28);
  std::string sent;
  std::string got;
  for (int i = 0; i < 1000; ++i) {
    size_t size = 1 + random() % (i % 10 == 0 ? 3000 : 200);
    std::string message(size, '\0');
    for (size_t k = 0; k < size; ++k) message[k] = static_cast<char>(random());
    // At most 32 KiB on the way, as a game loop that waits for its answers keeps it.
    if (sent.size() > 32768) {
      ASSERT_TRUE(ReadAll(&got, sent.size() - 32768));
    }
    ASSERT_EQ(m_socket->Send(message.data(), static_cast<int>(size), 0), static_cast<int>(size));
    sent += message;
    // Keeps the receive side drained as a game loop would.
    char buffer[4096];
    int n = m_socket->Recv(buffer, sizeof buffer, 0);
    ASSERT_GE(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_TRUE(ReadAll(&got, sent.size())) << got.size() << " of " << sent.size();
  EXPECT_TRUE(got == sent);
}

TEST_F(VSocketUdp, ConnectionDatagramsQueueAndAFullQueueDropsTheNewest) {
  m_socket->SetRecvbuff(1);  // the smallest ring: 4098 bytes of messages
  ASSERT_EQ(ConnectAndWait(), 0);
  ASSERT_TRUE(WithConn([](peer::TcpConnection& c) { c.SendDatagram({}); }));
  ASSERT_TRUE(WithConn([](peer::TcpConnection& c) { c.SendDatagram({'o', 'n', 'e'}); }));
  ASSERT_TRUE(Eventually([&] { return m_socket->HasUdpData(); }));
  VBase::VString out;
  ASSERT_TRUE(m_socket->RecvUdp(out));
  EXPECT_EQ(std::string(out.data(), static_cast<size_t>(out.length())), "one")
      << "the empty datagram is ignored";
  EXPECT_FALSE(m_socket->HasUdpData());
  // Twenty datagrams of 500 bytes do not fit the ring: the later ones are dropped and counted.
  // A stream byte behind them: once it is read, the stack has taken every datagram before it
  // (one socket, read in order).
  ASSERT_TRUE(WithConn([](peer::TcpConnection& c) {
    for (int i = 0; i < 20; ++i) c.SendDatagram(peer::Bytes(500, static_cast<uint8_t>(i)));
    c.Write({'!'});
  }));
  std::string marker;
  ASSERT_TRUE(ReadAll(&marker, 1));
  EXPECT_GT(m_socket->DroppedDatagrams(), 0u);
  int kept = 0;
  uint8_t expected = 0;
  while (m_socket->RecvUdp(out)) {
    ASSERT_EQ(out.length(), 500);
    EXPECT_EQ(static_cast<uint8_t>(out.data()[0]), expected++) << "oldest first";
    ++kept;
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept + static_cast<int>(m_socket->DroppedDatagrams()), 20);
  EXPECT_GE(velmar_lwip::lwip_dropped_datagram_count(), m_socket->DroppedDatagrams());
}

TEST_F(VSocketUdp, PeerEndOfStreamStopsSendAndRecvWhileTheSocketStaysConnected) {
  ASSERT_EQ(ConnectAndWait(), 0);
  ASSERT_TRUE(WithConn([](peer::TcpConnection& c) { c.SendFin(); }));
  char buffer[4];
  ASSERT_TRUE(Eventually([&] { return m_socket->Recv(buffer, 4, 0) == -12; }));
  EXPECT_EQ(m_socket->Send("x", 1, 0), -12);
  EXPECT_FALSE(m_socket->SendUdp("x", 1));
  EXPECT_EQ(m_socket->CheckConnect(0), 0);
}

TEST_F(VSocketUdp, PeerResetEndsTheConnection) {
  ASSERT_EQ(ConnectAndWait(), 0);
  ASSERT_TRUE(WithConn([](peer::TcpConnection& c) { c.SendRst(); }));
  char buffer[4];
  ASSERT_TRUE(Eventually([&] { return m_socket->Recv(buffer, 4, 0) == -12; }));
  EXPECT_EQ(m_socket->CheckConnect(0), -1);
}

TEST_F(VSocketUdp, ClientCloseAndReconnect) {
  ASSERT_EQ(ConnectAndWait(), 0);
  // A new Connect drops the old connection (no FIN) and starts over.
  ASSERT_EQ(ConnectAndWait(), 0);
  ASSERT_EQ(m_socket->Send("again", 5, 0), 5);
  std::string got;
  ASSERT_TRUE(ReadAll(&got, 5));
  EXPECT_EQ(got, "again");
  m_socket.reset();
  EXPECT_TRUE(Eventually([] {
    velmar::cmn_mutex_guard guard(velmar_lwip::lwip_stack_mutex());
    return velmar_p2p::get_lwip()->m_all_pcbs.empty();
  })) << "both connections are freed";
}

TEST_F(VSocketUdp, StopAndJoinEndsTheThreadAndAPollStartsItAgain) {
  ASSERT_EQ(ConnectAndWait(), 0);
  EXPECT_TRUE(velmar_lwip::lwip_stop_thread());
  EXPECT_FALSE(velmar_lwip::lwip_thread_running());
  EXPECT_FALSE(velmar_lwip::lwip_stop_thread());
  EXPECT_TRUE(get_velmar_lwip()->poll(1));
  EXPECT_TRUE(velmar_lwip::lwip_thread_running());
  ASSERT_EQ(m_socket->Send("live", 4, 0), 4);
  std::string got;
  EXPECT_TRUE(ReadAll(&got, 4));
}

TEST_F(VSocketUdp, TheSdkTeardownStopsAndJoinsTheStackThread) {
  ASSERT_EQ(ConnectAndWait(), 0);
  // The library filled the teardown's last step; taken out here so that the rest of the SDK is
  // not torn down with it.
  Vorna::TeardownFunction stop =
      Vorna::SetTeardownFunction(Vorna::TeardownStep::kUserSpaceTcp, nullptr);
  ASSERT_NE(stop, nullptr);
  stop();
  EXPECT_FALSE(velmar_lwip::lwip_thread_running());
  Vorna::SetTeardownFunction(Vorna::TeardownStep::kUserSpaceTcp, stop);
}

// The first calls of the stack's entry and of its poll from several threads build one stack
// and start one thread.
TEST(LwipFirstCalls, ConcurrentFirstCallsBuildOneStackAndOneThread) {
  std::vector<velmar_lwip::velmar_lwip_factory*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = get_velmar_lwip();
      if (seen[i] != nullptr) seen[i]->poll(1);
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_TRUE(velmar_lwip::lwip_thread_running());
  velmar_lwip::lwip_factory_reset();
  EXPECT_EQ(velmar_lwip::lwip_factory_if_built(), nullptr);
}

}  // namespace
}  // namespace transport_test
