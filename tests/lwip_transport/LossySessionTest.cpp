// Sessions over the client stream socket through the in-memory network with 50 ms delay each
// way: echoed messages of mixed sizes survive 10 % loss per direction, and 1 MiB goes each way
// whole and in order. A run fails when nothing moved for 30 s of virtual time.

#include <algorithm>
#include <random>

#include "TransportFixture.h"

namespace transport_test {
namespace {

constexpr int64_t kNoProgressMs = 30000;

class LossySession : public MemoryStack, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    MemoryStack::SetUp();
    m_peer.KeepLog(false);
    for (int dir = 0; dir < 2; ++dir) {
      lwip_test::Endpoint client{kClientHost, 0};
      auto& pipe = dir == 0 ? m_net.Path(client, kServer) : m_net.Path(kServer, client);
      pipe.Seed(2800 + static_cast<uint64_t>(dir)).Delay(50, 0);
      if (GetParam() > 0) pipe.Drop(lwip_test::Pick::Rate(GetParam()));
    }
  }
  // Datagrams the two pipes lost.
  uint64_t Dropped() {
    lwip_test::Endpoint client{kClientHost, 0};
    return m_net.Path(client, kServer).Stats().dropped +
           m_net.Path(kServer, client).Stats().dropped;
  }
  // Drains the socket into got; runs rounds until done or no progress for kNoProgressMs.
  bool Pump(velmar_lwip::cmn_connect_sock_interface* s, std::string* got,
            const std::function<bool()>& done, const std::function<void()>& each = {}) {
    int64_t last = m_clock.NowMs();
    uint64_t mark = 0;
    while (!done()) {
      if (each) each();
      RunFor(5);
      char buffer[8192];
      int n = sizeof buffer;
      if (!s->recv(buffer, &n)) return false;
      got->append(buffer, static_cast<size_t>(n));
      uint64_t now_mark = got->size() + Conn()->StreamLength();
      if (now_mark != mark) {
        mark = now_mark;
        last = m_clock.NowMs();
      }
      if (m_clock.NowMs() - last > kNoProgressMs) return false;
    }
    return true;
  }
};

TEST_P(LossySession, EchoedMessagesArriveWholeAndInOrder) {
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  ASSERT_TRUE(s->connect(kServerUrl, nullptr));
  ASSERT_TRUE(Run([&] { return s->is_connected(); }, 60000));
  std::mt19937 random(7);
  std::string sent;
  std::string got;
  for (int i = 0; i < 300; ++i) {
    std::string message(1 + random() % 700, '\0');
    for (char& c : message) c = static_cast<char>(random());
    ASSERT_TRUE(s->send(message.data(), static_cast<int>(message.size())));
    sent += message;
    RunFor(33);  // a 30 Hz game loop
    char buffer[4096];
    int n = sizeof buffer;
    ASSERT_TRUE(s->recv(buffer, &n));
    got.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_TRUE(Pump(s, &got, [&] { return got.size() >= sent.size(); }));
  EXPECT_TRUE(got == sent);
  if (GetParam() > 0) {
    EXPECT_GT(Dropped(), 30u);
  }
  EXPECT_EQ(m_handler.States(), std::vector<std::string>{"established"});
}

TEST_P(LossySession, OneMebibyteEachWay) {
  constexpr size_t kTotal = size_t{1} << 20;
  m_server->Options().mode = peer::TcpMode::kSink;
  m_server->Options().sourceBytes = kTotal;
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  ASSERT_TRUE(s->connect(kServerUrl, nullptr));
  ASSERT_TRUE(Run([&] { return s->is_connected(); }, 60000));
  peer::Bytes up = peer::StreamBytes(99, kTotal);
  size_t written = 0;
  std::string got;
  ASSERT_TRUE(Pump(
      s, &got, [&] { return got.size() >= kTotal && Conn()->StreamLength() >= kTotal; },
      [&] {
        // Writes while the stack holds few own segments, as a sender that watches its queue.
        if (written < kTotal && Mgr()->m_tcp.live_segments < 96) {
          size_t n = std::min<size_t>(16000, kTotal - written);
          ASSERT_TRUE(
              s->send(reinterpret_cast<const char*>(up.data() + written), static_cast<int>(n)));
          written += n;
        }
      }));
  peer::Bytes down = peer::StreamBytes(0, kTotal);
  ASSERT_EQ(got.size(), kTotal);
  EXPECT_TRUE(peer::Bytes(got.begin(), got.end()) == down);
  EXPECT_EQ(Conn()->Stream(), up);
  if (GetParam() > 0) {
    EXPECT_GT(Dropped(), 300u);
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, LossySession, ::testing::Values(0.0, 0.1));

}  // namespace
}  // namespace transport_test
