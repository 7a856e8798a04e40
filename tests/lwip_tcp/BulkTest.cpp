// 1 MiB each way between the client and the server TCP of the test peers, through the
// in-memory network with 50 ms delay each way and loss per direction: the streams arrive whole
// and in order. A run fails when nothing moved for 30 s of virtual time.

#include <algorithm>
#include <cstring>
#include <memory>

#include "TcpFixture.h"
#include "peers/lwip/LwipTcpServer.h"

namespace tcp_test {
namespace {

// Pushes both streams at once through delayed, lossy paths and compares them byte for byte at the
// end. The server side produces its stream by itself, while the test feeds the client's in pieces
// as its send queue drains. After each 10 ms of virtual time it checks that at least one direction
// has grown. Each loss rate runs with five seeds, 20 cases in all.
constexpr size_t kTotal = size_t{1} << 20;
constexpr uint64_t kStreamOffset = 777;  // the client's stream: another part of the pattern
// The count is tested before a write, so one piece may pass it: at 500 bytes a segment, 16000
// bytes add 32 and 95 become 127.
constexpr uint32_t kLiveSegmentsBeforeWrite = 96;
constexpr uint16_t kWritePiece = 16000;
constexpr int64_t kNoProgressMs = 30000;

struct LossCase {
  double loss;
  uint64_t seed;
};

class Bulk : public TcpTest, public ::testing::WithParamInterface<LossCase> {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    m_peer.KeepLog(false);
    peer::TcpServerOptions options;
    options.mode = peer::TcpMode::kSink;
    options.sourceBytes = kTotal;
    options.iss = kPeerIss;
    m_server = std::make_unique<peer::TcpServer>(m_peer, options);
    for (int dir = 0; dir < 2; ++dir) {
      lwip_test::Endpoint client{kClientHost, 0};
      auto& pipe = dir == 0 ? m_net.Path(client, kServer) : m_net.Path(kServer, client);
      // Each direction gets its own seed, and no two cases of one loss rate share any: seed 1
      // gives 2 and 3, seed 2 gives 4 and 5.
      pipe.Seed(GetParam().seed * 2 + static_cast<uint64_t>(dir)).Delay(50, 0);
      if (GetParam().loss > 0) pipe.Drop(lwip_test::Pick::Rate(GetParam().loss));
    }
  }
  void TearDown() override {
    TcpTest::TearDown();
    m_server.reset();
  }
  std::unique_ptr<peer::TcpServer> m_server;
};

TEST_P(Bulk, OneMebibyteEachWayArrivesWholeAndInOrder) {
  tcp_pcb* pcb = Open();
  ASSERT_EQ(Connect(pcb), 0);
  ASSERT_TRUE(Run([&] { return m_connected > 0; }, 60000));
  peer::Bytes up = peer::StreamBytes(kStreamOffset, kTotal);
  size_t written = 0;
  peer::TcpConnection* conn = m_server->Only();
  ASSERT_NE(conn, nullptr);
  uint64_t mark = 0;
  int64_t last_progress = m_clock.NowMs();
  while (m_received.size() < kTotal || conn->StreamLength() < kTotal) {
    if (written < kTotal && pcb->m_send_seg_count < kLiveSegmentsBeforeWrite) {
      // The guard covers the write and its output pass and ends before RunFor. The 66th and last
      // piece is 8576 bytes.
      velmar::cmn_mutex_guard guard(&m_mutex);
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(kWritePiece, kTotal - written));
      ASSERT_EQ(tcp_write(pcb, up.data() + written, n, 1), 0);
      tcp_output(pcb);
      written += n;
    }
    RunFor(10);
    // The sum lets progress in either direction restart the stall timer, so one direction may
    // finish long before the other.
    uint64_t now_mark = m_received.size() + conn->StreamLength();
    if (now_mark != mark) {
      mark = now_mark;
      last_progress = m_clock.NowMs();
    }
    ASSERT_LT(m_clock.NowMs() - last_progress, kNoProgressMs)
        << "stalled at " << m_received.size() << " down, " << conn->StreamLength() << " up";
    ASSERT_TRUE(m_errors.empty());
  }
  // The server's stream starts at its byte 0.
  peer::Bytes down = peer::StreamBytes(0, kTotal);
  ASSERT_EQ(m_received.size(), kTotal);
  EXPECT_EQ(std::memcmp(down.data(), m_received.data(), kTotal), 0);
  EXPECT_TRUE(conn->Stream() == up);
  EXPECT_EQ(pcb->state, ESTABLISHED);
}

std::vector<LossCase> Cases() {
  std::vector<LossCase> cases;
  for (double loss : {0.0, 0.01, 0.05, 0.10}) {
    for (uint64_t seed = 1; seed <= 5; ++seed) cases.push_back({loss, seed});
  }
  return cases;
}

// The percentage is cut to a whole number, as in loss5_seed3. A rate such as 0.015 would take the
// name of 0.01, and test names must be unique.
INSTANTIATE_TEST_SUITE_P(LossAndSeed, Bulk, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LossCase>& i) {
                           return "loss" + std::to_string(static_cast<int>(i.param.loss * 100)) +
                                  "_seed" + std::to_string(i.param.seed);
                         });

}  // namespace
}  // namespace tcp_test
