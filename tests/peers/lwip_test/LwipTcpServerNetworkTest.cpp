// The server TCP carried by the in-memory network on the virtual clock and by real UDP on its
// own thread: two instances, one opening the connection, move a stream each way, under loss.

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "lwip/support/LossyNetwork.h"
#include "lwip/support/StackLoop.h"
#include "lwip/support/VirtualClock.h"
#include "peers/lwip/LwipTcpServer.h"
#include "peers/lwip/UdpPeerRunner.h"

namespace {

using namespace vorna_peer::lwip;
using lwip_test::LossyNetwork;
using lwip_test::NetworkPeer;
using lwip_test::Pick;
using lwip_test::StackLoop;
using lwip_test::VirtualClock;

const Endpoint kServerAt{0x0A000002, 8000};
const Endpoint kOpenerAt{0x0A000001, 50000};

struct LossCase {
  double loss;  // per direction
  uint64_t seed;
};

class TcpServerLoss : public ::testing::TestWithParam<std::tuple<double, uint64_t>> {};

// 1 MiB each way at once, 50 ms delay (plus up to 10 ms jitter, so datagrams overtake each
// other) per direction; both ends sink what they receive and source the generated stream.
// Whole and in order, or no progress for 30 s of virtual time.
TEST_P(TcpServerLoss, OneMebibyteEachWay) {
  const LossCase c{std::get<0>(GetParam()), std::get<1>(GetParam())};
  constexpr uint64_t kBytes = 1u << 20;
  VirtualClock clock;
  LossyNetwork net;
  net.Path(kOpenerAt, kServerAt).Seed(c.seed).Delay(50, 10).Drop(Pick::Rate(c.loss));
  net.Path(kServerAt, kOpenerAt).Seed(c.seed + 1000).Delay(50, 10).Drop(Pick::Rate(c.loss));

  TcpServerOptions options;
  options.mode = TcpMode::kSink;
  options.sourceBytes = kBytes;
  ScriptedPeer serverPeer;
  ScriptedPeer openerPeer;
  serverPeer.KeepLog(false);
  openerPeer.KeepLog(false);
  TcpServer server(serverPeer, options);
  TcpServer opener(openerPeer, options);
  NetworkPeer serverCarrier(net, serverPeer, kServerAt);
  NetworkPeer openerCarrier(net, openerPeer, kOpenerAt);
  ASSERT_TRUE(serverCarrier.Bound());
  ASSERT_TRUE(openerCarrier.Bound());
  StackLoop loop(clock);
  loop.AddPeer(serverCarrier);
  loop.AddPeer(openerCarrier);

  TcpConnection& out = opener.Connect(kServerAt, 49152, kServerAt.port);
  auto progress = [&] {
    TcpConnection* in = server.Only();
    return out.StreamLength() + out.BytesAcked() +
           (in == nullptr ? 0 : in->StreamLength() + in->BytesAcked());
  };
  auto done = [&] {
    TcpConnection* in = server.Only();
    return in != nullptr && in->StreamLength() == kBytes && out.StreamLength() == kBytes &&
           in->AllAcked() && out.AllAcked();
  };
  uint64_t seen = 0;
  while (!done()) {
    bool moved = loop.RunUntil([&] { return done() || progress() != seen; }, 30000);
    ASSERT_TRUE(moved) << "no progress for 30 s at " << progress() << " bytes";
    seen = progress();
  }
  TcpConnection& in = *server.Only();
  RecordProperty("virtual_ms", static_cast<int>(loop.Rounds()));
  EXPECT_EQ(StreamBytes(0, kBytes), in.Stream());
  EXPECT_EQ(StreamBytes(0, kBytes), out.Stream());
  EXPECT_TRUE(out.Compressed());
  if (c.loss > 0) {
    EXPECT_GT(in.Counters().retransmissions + out.Counters().retransmissions, 0u);
  } else {
    EXPECT_EQ(0u, in.Counters().retransmissions + out.Counters().retransmissions);
  }
}

INSTANTIATE_TEST_SUITE_P(RatesAndSeeds, TcpServerLoss,
                         ::testing::Combine(::testing::Values(0.0, 0.01, 0.05, 0.10),
                                            ::testing::Values(1, 2, 3, 4, 5)));

// Real UDP on 127.0.0.1, each end on its runner's thread: an echo server returns 200 000
// bytes whole and in order.
TEST(TcpServerUdp, EchoOnItsOwnThread) {
  constexpr size_t kBytes = 200000;
  ScriptedPeer serverPeer;
  ScriptedPeer openerPeer;
  TcpServerOptions sink;
  sink.mode = TcpMode::kSink;
  TcpServer server(serverPeer);
  TcpServer opener(openerPeer, sink);
  UdpPeerRunner serverRunner(serverPeer);
  UdpPeerRunner openerRunner(openerPeer);
  ASSERT_TRUE(serverRunner.Open());
  ASSERT_TRUE(openerRunner.Open());
  serverRunner.Start();
  openerRunner.Start();
  TcpConnection* out = nullptr;
  {
    auto locked = openerRunner.Lock();
    out = &opener.Connect(serverRunner.Self(), 49152, serverRunner.Port());
    out->Write(StreamBytes(0, kBytes));
  }
  uint64_t seen = 0;
  for (;;) {
    bool moved = openerRunner.WaitFor(
        [&] { return out->StreamLength() == kBytes || out->StreamLength() != seen; },
        std::chrono::seconds(10));
    ASSERT_TRUE(moved) << "no progress for 10 s at " << seen;
    auto locked = openerRunner.Lock();
    seen = out->StreamLength();
    if (seen == kBytes) break;
  }
  serverRunner.Stop();
  openerRunner.Stop();
  EXPECT_EQ(StreamBytes(0, kBytes), out->Stream());
  ASSERT_NE(nullptr, server.Only());
  EXPECT_TRUE(server.Only()->Established());
  EXPECT_EQ(kBytes, server.Only()->StreamLength());
  EXPECT_EQ(0u, serverRunner.SendErrors() + openerRunner.SendErrors());
}

}  // namespace
