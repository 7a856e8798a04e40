// The plain client's "lwip" connection object on the in-memory network: its codes through the
// connection's life, the datagram list and its bound.

#include <memory>

#include "TransportFixture.h"
#include "lwip/transport/MarlLwipConnection.h"
#include "marl/lwip/MarlLwipSlot.h"

namespace transport_test {
namespace {

// Drives the connection object through connect, send, receive, close and reset, and pins the code
// each call returns in each state. Connecting only starts the handshake; Run then steps the stack
// on virtual time until marlapi_check_connect reports 0 for connected or -1 for closed. The
// server's side is scripted through Conn() and m_server, whose actions reach the object in later
// rounds. Each test gets its own object, which ReleaseTransports deletes.
class MarlConnection : public MemoryStack {
 protected:
  // Resetting an empty pointer does nothing, so a test may delete the object itself beforehand.
  void ReleaseTransports() override { m_conn.reset(); }
  // Connected through the object's own calls; the test steps the stack in between.
  bool ConnectNow() {
    if (m_conn->marlapi_net_connect_nonblock(kServerUrl, nullptr) != 0) return false;
    return Run([&] { return m_conn->marlapi_check_connect(0) == 0; }, 5000);
  }
  std::unique_ptr<marlapi_lwip_connection> m_conn = std::make_unique<marlapi_lwip_connection>();
};

// The null factory at the end holds only while no stack is left standing in the process, so this
// test must not follow code that leaves one built.
TEST(MarlLwipSlot, TheLibraryFillsThePlainClientsSlot) {
  std::unique_ptr<marlapi_connection_interface> conn(marlapi_create_lwip_connection());
  EXPECT_NE(dynamic_cast<marlapi_lwip_connection*>(conn.get()), nullptr);
  // A poll before any "lwip" use builds no stack.
  EXPECT_TRUE(marlapi_lwip_poll());
  EXPECT_EQ(velmar_lwip::lwip_factory_if_built(), nullptr);
}

// The order matters, as each code belongs to one state: -2 for a null address, 1 while connecting,
// -57 for a second connect on the same object, -3 for an empty receive, then -4 and -1 once the
// peer has closed.
TEST_F(MarlConnection, CodesThroughTheConnectionsLife) {
  EXPECT_EQ(m_conn->marlapi_net_connect(nullptr, 5, nullptr), -2);
  EXPECT_EQ(m_conn->marlapi_net_connect_nonblock(nullptr, nullptr), -2);
  EXPECT_STREQ(m_conn->get_real_ip(), "");
  EXPECT_EQ(m_conn->marlapi_net_set_nodelay(), 0);
  EXPECT_EQ(m_conn->marlapi_net_set_sendbuff(1), 0);
  EXPECT_EQ(m_conn->marlapi_net_set_recvbuff(1), 0);
  ASSERT_EQ(m_conn->marlapi_net_connect_nonblock(kServerUrl, nullptr), 0);
  EXPECT_STREQ(m_conn->get_real_ip(), "10.0.0.2:8000");
  EXPECT_EQ(m_conn->marlapi_check_connect(0), 1) << "handshake running";
  EXPECT_EQ(m_conn->marlapi_net_connect_nonblock(kServerUrl, nullptr), -57);
  ASSERT_TRUE(Run([&] { return m_conn->marlapi_check_connect(0) == 0; }, 5000));
  // There is no descriptor to hand out even when connected, so a caller cannot wait on one and has
  // to poll.
  EXPECT_EQ(m_conn->marlapi_net_get_socket(), -1);
  char buffer[16];
  EXPECT_EQ(m_conn->marlapi_net_recv(buffer, sizeof buffer, 0), -3) << "no data";
  EXPECT_EQ(m_conn->marlapi_net_send("ping", 4, 7), 4);
  ASSERT_TRUE(Run([&] { return Conn()->StreamLength() == 4; }, 2000));
  // The peer ends the stream while echoed bytes still wait: receive says closed (-4).
  Conn()->SendFin();
  ASSERT_TRUE(Run([&] { return m_conn->marlapi_check_connect(0) == -1; }, 2000));
  EXPECT_EQ(m_conn->marlapi_net_recv(buffer, sizeof buffer, 0), -4);
  EXPECT_EQ(m_conn->marlapi_net_send("x", 1, 0), -1);
  EXPECT_FALSE(m_conn->send_udp("x", 1)) << "!m_closed";
}

TEST_F(MarlConnection, ResetGivesReceiveErrorMinusFour) {
  ASSERT_TRUE(ConnectNow());
  Conn()->SendRst();
  ASSERT_TRUE(Run([&] { return m_conn->marlapi_check_connect(0) == -1; }, 2000));
  char buffer[4];
  // An error always brings the close as well: the client stops with "closed by peer".
  EXPECT_EQ(m_conn->marlapi_net_recv(buffer, sizeof buffer, 0), -4);
  EXPECT_EQ(m_conn->marlapi_net_send("x", 1, 0), -1);
}

// The -1 is not final: the handshake goes on in the following rounds and the same object becomes
// connected.
TEST_F(MarlConnection, BlockingConnectWithCountZeroAnswersMinusOne) {
  EXPECT_EQ(m_conn->marlapi_net_connect(kServerUrl, 0, nullptr), -1);
  EXPECT_TRUE(Run([&] { return m_conn->marlapi_check_connect(0) == 0; }, 5000))
      << "the socket stays and connects later";
}

// One empty datagram and the numbers 1 to bound + 9 make bound + 10 in all, so exactly 10 are
// dropped and bound - 1 is the last one kept.
TEST_F(MarlConnection, DatagramsOfAnySizeQueueUpToTheBoundThenTheNewestIsDropped) {
  ASSERT_TRUE(ConnectNow());
  EXPECT_FALSE(m_conn->has_udp_data());
  Conn()->SendDatagram({});
  for (int i = 1; i < kLwipMaxQueuedDatagrams + 10; ++i) {
    Conn()->SendDatagram({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
  }
  // Waiting for the tenth drop makes sure that the whole burst has arrived before the list is
  // drained.
  ASSERT_TRUE(Run([&] { return m_conn->DroppedDatagrams() == 10; }, 2000));
  ASSERT_TRUE(m_conn->has_udp_data());
  VBase::VString out;
  ASSERT_TRUE(m_conn->recv_udp(out));
  EXPECT_EQ(out.length(), 0) << "a 0-byte datagram is queued";
  // Starts at 1 for the empty datagram taken above.
  int count = 1;
  int last = 0;
  while (m_conn->recv_udp(out)) {
    ASSERT_EQ(out.length(), 2);
    // Rebuilds the number from its low and high byte, 300 being 44 + 1 * 256. The casts keep bytes
    // above 127 from turning negative where char is signed.
    last = static_cast<uint8_t>(out.data()[0]) | static_cast<uint8_t>(out.data()[1]) << 8;
    ++count;
  }
  EXPECT_EQ(count, kLwipMaxQueuedDatagrams);
  EXPECT_EQ(last, kLwipMaxQueuedDatagrams - 1) << "the newest ones were dropped";
  EXPECT_EQ(velmar_lwip::lwip_dropped_datagram_count(), 10u);
}

TEST_F(MarlConnection, SendUdpAfterAnErrorFailsWithoutTouchingTheStack) {
  ASSERT_TRUE(ConnectNow());
  EXPECT_TRUE(m_conn->send_udp("d", 1));
  m_server->SetSilent(true);
  // The silent server sends neither FIN nor RST, so the client has to give up by itself, which
  // needs a far longer limit than the other waits.
  ASSERT_TRUE(Run([&] { return m_conn->marlapi_check_connect(0) == -1; }, 70000));
  EXPECT_FALSE(m_conn->send_udp("d", 1));
}

// The object makes its socket on connect, not on construction, so deleting it earlier must leave
// the stack's pcb list empty.
TEST_F(MarlConnection, DeletingAnUnconnectedObjectDeletesNoSocket) {
  m_conn.reset();
  EXPECT_TRUE(Mgr()->m_all_pcbs.empty());
}

}  // namespace
}  // namespace transport_test
