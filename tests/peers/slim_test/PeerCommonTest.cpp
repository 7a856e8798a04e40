// The loopback plumbing shared by the access-server peers: listener, steppable and threaded
// runs, and the byte-level fault hooks, seen from a raw client socket.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "SlimTestSupport.h"
#include "peers/common/PeerServer.h"

namespace {

using slim_test::RawClient;
using slim_test::Text;
using vorna_peer::Bytes;
using vorna_peer::PeerConnection;
using vorna_peer::PeerServer;
using vorna_peer::PeerSession;

// Echoes what arrives; lets the test set the connection's hooks when it is accepted.
struct EchoServer : PeerServer {
  // A session keeps only a reference to the server, so the server must outlive it. What a test
  // wants to know after the session has gone is stored in the server's own fields.
  struct Session : PeerSession {
    explicit Session(EchoServer& s) : server(s) {}
    void OnStep(PeerConnection& c) override {
      // With echo off the input is left unconsumed, so OnClosed can still copy it into leftover.
      if (server.echo && !c.Input().empty()) {
        // The input itself is the argument of Send, so it has to be sent before Consume drops it.
        c.Send(c.Input());
        c.Consume(c.Input().size());
      }
    }
    void OnClosed(PeerConnection& c) override {
      ++server.closed;
      server.leftover = c.Input();
    }
    EchoServer& server;
  };
  // The hooks go in before the first Send, so a byte limit or chunk size also counts the greeting.
  // The greeting is queued ahead of the cut packet, and the cut therefore falls after it.
  std::unique_ptr<PeerSession> NewSession(PeerConnection& c) override {
    c.Faults() = hooks;
    last = &c;
    if (!greeting.empty()) c.Send(greeting);
    if (greetingCut >= 0) c.SendCut(cutPacket, static_cast<size_t>(greetingCut));
    return std::make_unique<Session>(*this);
  }
  // Closing a connection runs OnClosed, which writes closed and leftover. Both are destroyed
  // before a base destructor runs, so the shutdown has to happen here.
  ~EchoServer() override {
    Stop();
    CloseAll();
  }
  // Copied into each connection as it is accepted. A later change reaches an open connection only
  // through last->Faults().
  vorna_peer::FaultHooks hooks;
  Bytes greeting, cutPacket;
  // Negative means no cut. Zero is a real cut that sends no byte of cutPacket.
  long greetingCut = -1;
  bool echo = true;
  int closed = 0;
  Bytes leftover;
  // The newest accepted connection, not owned and not cleared when it closes.
  PeerConnection* last = nullptr;
};

// The callback polls the client while the server steps, so one thread can move both ends. Only
// this one client is polled; a second one needs polling in the predicate.
bool StepUntil(EchoServer& server, RawClient& client, const std::function<bool()>& pred) {
  return server.StepUntil(pred, std::chrono::seconds(5), [&] { client.Poll(); });
}

TEST(PeerCommon, ListensOnAnEphemeralLoopbackPortAndEchoesInSteps) {
  EchoServer server;
  ASSERT_TRUE(server.Listen());
  EXPECT_NE(server.Port(), 0);
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  ASSERT_TRUE(client.Send(Text("ping")));
  ASSERT_TRUE(StepUntil(server, client, [&] { return client.In().size() >= 4; }));
  EXPECT_EQ(client.In(), Text("ping"));
  EXPECT_EQ(server.AcceptedCount(), 1u);
  EXPECT_EQ(server.OpenConnections(), 1u);
  client.Close();
  // The server learns of the client's close only by stepping, so the open count is checked after
  // OnClosed has run.
  ASSERT_TRUE(StepUntil(server, client, [&] { return server.closed == 1; }));
  EXPECT_EQ(server.OpenConnections(), 0u);
}

TEST(PeerCommon, CloseAfterSentEndsTheStreamAtTheExactByte) {
  // Of the ten greeting bytes these limits let through none, the first, and all but the last.
  for (long keep : {0L, 1L, 9L}) {
    EchoServer server;
    server.greeting = Text("0123456789");
    server.hooks.closeAfterSent = keep;
    ASSERT_TRUE(server.Listen());
    RawClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(StepUntil(server, client, [&] { return client.Eof(); })) << keep;
    EXPECT_EQ(client.In(), Bytes(server.greeting.begin(), server.greeting.begin() + keep));
  }
}

TEST(PeerCommon, SendCutWritesThePrefixOfThePacketAfterWhatIsQueued) {
  EchoServer server;
  server.greeting = Text("head");
  server.cutPacket = Text("ABCDEFGH");
  server.greetingCut = 3;
  ASSERT_TRUE(server.Listen());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  ASSERT_TRUE(StepUntil(server, client, [&] { return client.Eof(); }));
  EXPECT_EQ(client.In(), Text("headABC"));
  // The cut ends in an ordinary close; the reset needs its own hook, as the next test shows.
  EXPECT_FALSE(client.Reset());
}

TEST(PeerCommon, ResetOnCloseGivesTheClientAReset) {
  EchoServer server;
  server.cutPacket = Text("ABCDEFGH");
  server.greetingCut = 2;
  server.hooks.resetOnClose = true;
  ASSERT_TRUE(server.Listen());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  // Eof() turns true for a reset as well, so it serves as the wait and Reset() tells the two
  // endings apart.
  ASSERT_TRUE(StepUntil(server, client, [&] { return client.Eof(); }));
  EXPECT_TRUE(client.Reset());
}

TEST(PeerCommon, WriteChunkDeliversOneSliceAStep) {
  EchoServer server;
  server.greeting = Text("abcdefgh");
  // Eight bytes in slices of three leave as 3, 3 and 2.
  server.hooks.writeChunk = 3;
  ASSERT_TRUE(server.Listen());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  // Accept in one step: two pumps of 3 bytes each go out (before and after the session).
  server.Step(0);
  ASSERT_NE(server.last, nullptr);
  EXPECT_EQ(server.last->BytesSent(), 6u);
  ASSERT_TRUE(StepUntil(server, client, [&] { return client.In().size() == 8; }));
  EXPECT_EQ(client.In(), server.greeting);
}

TEST(PeerCommon, StalledReadsLeaveTheBytesInTheKernelUntilReleased) {
  EchoServer server;
  server.hooks.stallReads = true;
  ASSERT_TRUE(server.Listen());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  ASSERT_TRUE(client.Send(Text("hello")));
  // Twenty steps give the server ample chance to read, so a count of zero shows that the hook
  // holds the bytes back.
  for (int i = 0; i < 20; ++i) server.Step(2);
  ASSERT_NE(server.last, nullptr);
  EXPECT_EQ(server.last->BytesReceived(), 0u);
  // Set on the connection, because server.hooks was already copied at the accept.
  server.last->Faults().stallReads = false;
  ASSERT_TRUE(StepUntil(server, client, [&] { return client.In().size() == 5; }));
  EXPECT_EQ(client.In(), Text("hello"));
}

TEST(PeerCommon, CloseAfterReceivedKeepsTheBytesUpToTheLimit) {
  EchoServer server;
  server.echo = false;
  server.hooks.closeAfterReceived = 4;
  ASSERT_TRUE(server.Listen());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  ASSERT_TRUE(client.Send(Text("0123456789")));
  ASSERT_TRUE(StepUntil(server, client, [&] { return server.closed == 1; }));
  // Ten bytes were sent and the limit is four, so the session sees "0123" and nothing after it.
  EXPECT_EQ(server.leftover, Text("0123"));
}

TEST(PeerCommon, ThreadedModeServesUntilStoppedAndJoins) {
  EchoServer server;
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(server.Start());  // already running
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  Bytes big(200000);
  // The pattern repeats only after 256 bytes, so lost or swapped pieces would show in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(client.Send(big));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline turns a stuck echo into a failed comparison instead of an endless loop.
  while (client.In().size() < big.size() && std::chrono::steady_clock::now() < end) {
    client.WaitReadable(10);
    client.Poll();
  }
  EXPECT_EQ(client.In(), big);
  EXPECT_TRUE(server.WaitFor([&] { return server.AcceptedCount() == 1; }, std::chrono::seconds(5)));
  client.Close();
  // The server's thread notices the close in its own time, so the count is awaited, not read at
  // once.
  EXPECT_TRUE(server.WaitFor([&] { return server.closed == 1; }, std::chrono::seconds(5)));
  server.Stop();
  EXPECT_FALSE(server.Running());
}

TEST(PeerCommon, StopListeningRefusesLaterClients) {
  EchoServer server;
  ASSERT_TRUE(server.Listen());
  uint16_t port = server.Port();
  server.StopListening();
  RawClient client;
  EXPECT_FALSE(client.Connect(port));
}

TEST(PeerCommon, CloseAllEndsEveryConnection) {
  EchoServer server;
  ASSERT_TRUE(server.Listen());
  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.Port()));
  ASSERT_TRUE(b.Connect(server.Port()));
  // A connect can succeed while the connection still waits in the listen queue. Both must be
  // accepted before CloseAll can end them.
  ASSERT_TRUE(StepUntil(server, a, [&] { return server.OpenConnections() == 2; }));
  server.CloseAll();
  // The count is complete as soon as CloseAll returns, so OnClosed runs inside that call.
  EXPECT_EQ(server.closed, 2);
  ASSERT_TRUE(StepUntil(server, a, [&] {
    b.Poll();
    return a.Eof() && b.Eof();
  }));
}

}  // namespace
