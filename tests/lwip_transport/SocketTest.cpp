// The client stream socket of the stack factory on the in-memory network: connect, send in
// pieces, receive with a capacity, the end of stream, the error callbacks and their order,
// connection datagrams in both forms, a refused connect, and the close.

#include <cerrno>
#include <cstring>
#include <thread>

#include "TransportFixture.h"
#include "brel/classic/MarlPkg.h"
#include "lwip/support/MarlDataPacket.h"
#include "lwip/tcp/Tcp.h"

namespace transport_test {
namespace {

// Each test acts on a client socket or on the server's end of its connection, then steps the
// virtual clock with Run or RunFor, and then checks what the handler recorded. NewSocket hands out
// an unconnected socket, while Connected also completes the handshake and waits until both ends
// agree. The stack has no thread here, so a test that expects data or callbacks from the peer has
// to run the loop first. This list is the order in which a failing connection reports, shared by
// the tests that end in an error.
const std::vector<std::string> kErrorCallbacks = {"connect_fail", "disconnected", "close"};

std::string Text(const peer::Bytes& b) { return std::string(b.begin(), b.end()); }

using Socket = MemoryStack;

TEST_F(Socket, ConnectsToTheNumericPeerAndEchoes) {
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->get_url(), "");
  EXPECT_FALSE(s->is_connected());
  EXPECT_FALSE(s->send("early", 5)) << "send before the handshake";
  ASSERT_TRUE(s->connect(kServerUrl, nullptr));
  EXPECT_STREQ(s->get_url(), "10.0.0.2:8000");
  ASSERT_TRUE(Run([&] { return s->is_connected(); }, 5000));
  EXPECT_EQ(m_handler.States(), std::vector<std::string>{"established"});
  EXPECT_TRUE(s->flush());
  EXPECT_EQ(s->get_fd(), -1) << "no listening URL is bound";
  ASSERT_TRUE(s->send("hello", 5));
  char buffer[16];
  int n = 0;
  ASSERT_TRUE(Run(
      [&] {
        // The length is the capacity on the way in and the byte count on the way out. A recv with
        // nothing waiting succeeds and sets it to 0, so it must be set again before each attempt.
        n = sizeof buffer;
        return s->recv(buffer, &n) && n > 0;
      },
      5000));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "hello");
  EXPECT_GE(m_handler.Count("recv"), 1u);
}

TEST_F(Socket, RecvCopiesUpToTheCapacityAndKeepsTheRest) {
  velmar_lwip::cmn_connect_sock_interface* s = Connected();
  ASSERT_NE(s, nullptr);
  char buffer[16];
  int n = 10;
  ASSERT_TRUE(s->recv(buffer, &n));
  EXPECT_EQ(n, 0) << "nothing waits";
  Conn()->Write({'a', 'b', 'c', 'd'});
  ASSERT_TRUE(Run([&] { return m_handler.Count("recv") >= 1; }, 2000));
  n = 10;
  ASSERT_TRUE(s->recv(buffer, &n));
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(n, 4);
  Conn()->Write({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // Count is cumulative over the test, so the second write is awaited as a second event; waiting
  // for one would return at once.
  ASSERT_TRUE(Run([&] { return m_handler.Count("recv") >= 2; }, 2000));
  n = 4;
  ASSERT_TRUE(s->recv(buffer, &n));
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(n, 4);
  // Ten bytes waited and four were taken, so this call gets the remaining six without any new data
  // from the peer.
  n = 16;
  ASSERT_TRUE(s->recv(buffer, &n));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "456789");
}

TEST_F(Socket, SendWritesPiecesOfAtMost64000BytesEachOutputAtOnce) {
  m_server->Options().mode = peer::TcpMode::kSink;
  velmar_lwip::cmn_connect_sock_interface* s = Connected();
  ASSERT_NE(s, nullptr);
  // The counter is compared against this baseline, because connecting may already have written.
  uint32_t writes = Mgr()->m_tcp.writes;
  EXPECT_TRUE(s->send("", 0)) << "zero bytes";
  EXPECT_EQ(Mgr()->m_tcp.writes, writes);
  // 128001 bytes split into 64000, 64000 and 1, so the single extra byte forces the third write.
  peer::Bytes data = peer::StreamBytes(5, 2 * 64000 + 1);
  ASSERT_TRUE(s->send(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
  EXPECT_EQ(Mgr()->m_tcp.writes, writes + 3);
  // Acceptance by send does not mean arrival: the server's stream fills only while the loop runs.
  ASSERT_TRUE(Run([&] { return Conn()->StreamLength() == data.size(); }, 60000));
  EXPECT_EQ(Conn()->Stream(), data);
}

TEST_F(Socket, PeerFinCallsOnCloseOnceAndLeavesTheSocketConnected) {
  velmar_lwip::cmn_connect_sock_interface* s = Connected();
  ASSERT_NE(s, nullptr);
  Conn()->Write({'x', 'y'});
  Conn()->SendFin();
  ASSERT_TRUE(Run([&] { return m_handler.Count("close") == 1; }, 5000));
  // The extra 50 virtual milliseconds give a second close or a late error callback the chance to
  // show up before the exact list is compared.
  RunFor(50);
  EXPECT_EQ(m_handler.States(), (std::vector<std::string>{"established", "close"}));
  EXPECT_TRUE(s->is_connected());
  char buffer[8];
  int n = 8;
  ASSERT_TRUE(s->recv(buffer, &n));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "xy");
  // Once drained, recv still succeeds with zero bytes, just as on an idle connection. At this
  // interface the close callback is what tells the end of stream apart.
  n = 8;
  ASSERT_TRUE(s->recv(buffer, &n));
  EXPECT_EQ(n, 0);
}

// Every way an attached connection ends with an error brings the three error callbacks in one
// order, after which the socket refuses every operation.
enum class Ending { kKeepAliveTimeout, kReset, kSendFailure };

class SocketErrors : public Socket, public ::testing::WithParamInterface<Ending> {};

TEST_P(SocketErrors, ThreeErrorCallbacksInOrderThenEverythingRefuses) {
  velmar_lwip::cmn_connect_sock_interface* s = Connected();
  ASSERT_NE(s, nullptr);
  switch (GetParam()) {
    case Ending::kKeepAliveTimeout:
      m_server->SetSilent(true);
      // "close" is the last of the three callbacks, so once it is counted the other two have been
      // recorded as well. The limit is virtual time.
      ASSERT_TRUE(Run([&] { return m_handler.Count("close") == 1; }, 70000));
      break;
    case Ending::kReset:
      Conn()->SendRst();
      ASSERT_TRUE(Run([&] { return m_handler.Count("close") == 1; }, 2000));
      break;
    case Ending::kSendFailure: {
      m_net.Path({kClientHost, 0}, kServer).FailSend(lwip_test::Pick::Rate(1.0), ENETUNREACH);
      // The failing datagram send raises the callbacks inside send, on the calling thread.
      s->send("doomed", 6);
      // One "established" plus three error callbacks make four. No loop step lies between send and
      // this check, so a handler has to cope with being called from within its owner's own send.
      EXPECT_EQ(m_handler.States().size(), 4u);
      for (std::thread::id id : m_handler.ErrorThreads()) EXPECT_EQ(id, std::this_thread::get_id());
      break;
    }
  }
  std::vector<std::string> expected = {"established"};
  expected.insert(expected.end(), kErrorCallbacks.begin(), kErrorCallbacks.end());
  EXPECT_EQ(m_handler.States(), expected);
  // Unlike the end of stream, an error clears the connected state.
  EXPECT_FALSE(s->is_connected());
  char buffer[4];
  int n = 4;
  EXPECT_FALSE(s->send("x", 1));
  EXPECT_FALSE(s->recv(buffer, &n));
  EXPECT_FALSE(s->send_udp("x", 1));
}

INSTANTIATE_TEST_SUITE_P(Endings, SocketErrors,
                         ::testing::Values(Ending::kKeepAliveTimeout, Ending::kReset,
                                           Ending::kSendFailure));

TEST_F(Socket, DatagramsGoPlainDuringTheHandshakeAndCompressedOnceAccepted) {
  // Connected() would finish the handshake first, and the first datagram has to leave while it is
  // still under way.
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  ASSERT_TRUE(s->connect(kServerUrl, nullptr));
  peer::Bytes packet = lwip_test::MarlDataPacket({'b', 'o', 'd', 'y'});
  const char* bytes = reinterpret_cast<const char*>(packet.data());
  ASSERT_TRUE(s->send_udp(bytes, static_cast<int>(packet.size())));
  // Both conditions matter: the first datagram must have arrived in its plain form, and the socket
  // must be connected before the same packet is sent again.
  ASSERT_TRUE(Run([&] { return s->is_connected() && Conn()->Datagrams().size() == 1; }, 5000));
  EXPECT_FALSE(Conn()->Datagrams()[0].compressed);
  EXPECT_EQ(Conn()->Datagrams()[0].payload, packet);
  ASSERT_TRUE(s->send_udp(bytes, static_cast<int>(packet.size())));
  ASSERT_TRUE(Run([&] { return Conn()->Datagrams().size() == 2; }, 1000));
  const peer::ConnectionDatagram& compressed = Conn()->Datagrams()[1];
  EXPECT_TRUE(compressed.compressed);
  // The same packet now carries only its four body bytes as payload; the packed head fields are
  // compared separately through the slot.
  EXPECT_EQ(Text(compressed.payload), "body");
  EXPECT_EQ(compressed.slot, peer::PackHeadFields(5, 1, 2));
  // The echo of the compressed one reaches the handler as a whole Marl packet again; a plain
  // one from the server arrives as it was sent.
  ASSERT_TRUE(Run([&] { return m_handler.Datagrams().size() == 1; }, 1000));
  peer::Bytes rebuilt = m_handler.Datagrams()[0];
  // Only the length and the trailing body are compared, so this test does not require the rebuilt
  // header to equal the original byte for byte.
  ASSERT_EQ(rebuilt.size(), packet.size());
  EXPECT_EQ(Text(peer::Bytes(rebuilt.end() - 4, rebuilt.end())), "body");
  Conn()->SendDatagram({'p', 'l', 'a', 'i', 'n'});
  ASSERT_TRUE(Run([&] { return m_handler.Datagrams().size() == 2; }, 1000));
  EXPECT_EQ(Text(m_handler.Datagrams()[1]), "plain");
}

class SocketNoCompression : public Socket {
 protected:
  // SetUp calls this while it builds the server, so the choice is in force before any client
  // connects.
  peer::TcpServerOptions Options() override {
    peer::TcpServerOptions o;
    o.acceptCompression = false;
    return o;
  }
};

TEST_F(SocketNoCompression, DatagramsStayPlainWhenThePeerDeclined) {
  velmar_lwip::cmn_connect_sock_interface* s = Connected();
  ASSERT_NE(s, nullptr);
  peer::Bytes packet = lwip_test::MarlDataPacket({'z'});
  ASSERT_TRUE(
      s->send_udp(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size())));
  ASSERT_TRUE(Run([&] { return Conn()->Datagrams().size() == 1; }, 1000));
  // The handshake is complete at this point, so the plain form comes from the peer's refusal and
  // not from sending early.
  EXPECT_FALSE(Conn()->Datagrams()[0].compressed);
  EXPECT_EQ(Conn()->Datagrams()[0].payload, packet);
}

TEST_F(Socket, RefusedConnectFreesItsBlockAndTheSocketClosesNothing) {
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  // The in-memory network has no IPv6: the stack gets no UDP socket and refuses at once.
  EXPECT_FALSE(s->connect("lwip://[::1]:8000", nullptr));
  // The address is kept even though the connect failed.
  EXPECT_STREQ(s->get_url(), "[::1]:8000");
  EXPECT_TRUE(Mgr()->m_all_pcbs.empty()) << "the refused block is freed";
  EXPECT_EQ(Mgr()->m_session_count, 0u);
  m_sockets.clear();
  RunFor(5);
  // The false result of connect is the only report of the refusal: neither it nor the later
  // destruction reaches the handler.
  EXPECT_TRUE(m_handler.States().empty());
}

TEST_F(Socket, UnparsableUrlIsRefusedBeforeTheStack) {
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  EXPECT_FALSE(s->connect(nullptr, nullptr));
  EXPECT_FALSE(s->connect("lwip://no-port-here", nullptr));
  EXPECT_TRUE(Mgr()->m_all_pcbs.empty());
}

TEST_F(Socket, DestroyingTheSocketClosesWithoutFinAndFreesTheBlock) {
  velmar_lwip::cmn_connect_sock_interface* s = Connected();
  ASSERT_NE(s, nullptr);
  // The handshake has already brought segments in, so silence on close is shown by this count
  // staying the same.
  uint64_t segments = Conn()->Counters().segmentsIn;
  m_sockets.clear();
  RunFor(20);
  EXPECT_TRUE(Mgr()->m_all_pcbs.empty());
  EXPECT_EQ(Conn()->Counters().segmentsIn, segments) << "no FIN, no RST";
  EXPECT_FALSE(Conn()->FinReceived());
  // Closing from the client's own side raises no callback, not even "close".
  EXPECT_EQ(m_handler.States(), std::vector<std::string>{"established"});
}

TEST_F(Socket, HandshakeThatNeverCompletesEndsWithTheErrorCallbacks) {
  m_server->SetSilent(true);
  velmar_lwip::cmn_connect_sock_interface* s = NewSocket();
  // Connect only starts the handshake, so it succeeds although the server is already silent; the
  // failure comes later through the handler.
  ASSERT_TRUE(s->connect(kServerUrl, nullptr));
  ASSERT_TRUE(Run([&] { return m_handler.Count("close") == 1; }, 31000));
  // The exact comparison also proves that "established" was never reported.
  EXPECT_EQ(m_handler.States(), kErrorCallbacks);
}

TEST_F(Socket, InlineModeStartsNoThread) {
  EXPECT_TRUE(m_factory->poll(0));
  EXPECT_TRUE(m_factory->poll(1));
  EXPECT_FALSE(velmar_lwip::lwip_thread_running());
  // SetUp built the factory with a startup record; a call without one returns that same object.
  EXPECT_EQ(get_velmar_lwip(), m_factory) << "one factory";
  EXPECT_EQ(m_factory->create_lwip_listen_socket(&m_handler), nullptr);
}

}  // namespace
}  // namespace transport_test
