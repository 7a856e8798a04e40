// The connector's data paths over a scripted transport: the send phase with its per-tick
// limits and send results, the receive phases, pings, echoes and typed messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/connector/ConnectorTestSupport.h"
#include "marl/common/MarlCommon.h"

namespace connector_test {
namespace {

using Vorna::Conn::InitializeInfo;
using Names = std::vector<std::string>;

// Starts each test from a connected session with an empty observer log. A test queues scripted
// results on the transport (updates, sends, flushes, recvs), runs a tick with Update, then
// compares the transport's call log and the observer's callbacks with the exact expected order.
// Scripted results are used up one at a time; once sends or flushes has run out, Send and Flush
// succeed, so a test scripts just the results that differ.
class DataTest : public ::testing::Test {
 protected:
  DataTest() : c(false) {
    EXPECT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
    // Connect alone does not complete the connection; the first writable event does, and the tick
    // that sees it reports OnConnected.
    c.transport->updates.push_back({0, kMarlEventSendSpace});
    c.connector->Update();
    EXPECT_EQ(c.observer.Names(), Names{"OnConnected"});
    // Drops the OnConnected entry so that index 0 in a test is the first callback the test itself
    // caused.
    c.observer.Clear();
  }
  // One writable event; returns the transport calls it made.
  Names Writable() {
    // The log keeps growing over the test, so the mark limits the result to the calls of this one
    // tick.
    size_t mark = c.transport->calls.size();
    c.transport->updates.push_back({0, kMarlEventSendSpace});
    c.connector->Update();
    Names out;
    for (const std::string& call : c.transport->CallsSince(mark)) {
      // The tick's own poll is left out, which lets an idle tick compare as empty.
      if (call != "Update") out.push_back(call);
    }
    return out;
  }
  void Write(const std::string& s) {
    ASSERT_TRUE(c.connector->Write(s.data(), static_cast<int>(s.size()), nullptr));
  }

  // Members are built in this order and destroyed in reverse, so the clock and network fakes are
  // in place before the connector exists and outlive it.
  FakeClock clock;
  NetworkSeam network;
  ScriptedConnector c;
};

// While plain writes are going out, a tick sends at most five of them plus a single typed message.
// Seven writes and two typed messages therefore take two ticks: w0 to w4 with m1, then w5 and w6
// with m2. The room left by the short second batch is not the reason m2 goes; it has its own
// allowance.
TEST_F(DataTest, FiveWritesAndOneTypedMessagePerWritableEvent) {
  for (int i = 0; i < 7; ++i) Write("w" + std::to_string(i));
  const int seq1 = c.connector->SendMSG("m1", 3);
  const int seq2 = c.connector->SendMSG("m2", 3);
  ASSERT_GT(seq1, 0);
  EXPECT_EQ(Writable(), (Names{"Send 0 w0", "Send 0 w1", "Send 0 w2", "Send 0 w3", "Send 0 w4",
                               "Send 3 m1 tag" + std::to_string(seq1)}));
  EXPECT_EQ(Writable(), (Names{"Send 0 w5", "Send 0 w6", "Send 3 m2 tag" + std::to_string(seq2)}));
  EXPECT_TRUE(Writable().empty());
}

// A result of -24 counts as sent: the item leaves the connector's queue, but nothing further is
// sent until a flush completes. Sending "b" again would deliver it twice.
TEST_F(DataTest, QueuedButPendingSendIsNotSentAgain) {
  Write("a");
  Write("b");
  Write("c");
  // "b" is taken with bytes still waiting: it is in the transport and must not be resent.
  c.transport->sends = {0, -24};
  // The first tick's echo phase uses up -25 and the second tick's opening flush gets 0, which
  // frees "c" to go.
  c.transport->flushes = {-25, 0};
  // The echo phase of the same tick starts with the flush, which is still incomplete.
  EXPECT_EQ(Writable(), (Names{"Send 0 a", "Send 0 b", "Flush"}));
  // The next phase flushes first and sends on once the flush completes.
  EXPECT_EQ(Writable(), (Names{"Flush", "Send 0 c"}));
  EXPECT_TRUE(Writable().empty());
  EXPECT_EQ(c.transport->sent, (Names{"a", "b", "c"}));
  EXPECT_TRUE(c.observer.Names().empty());
}

// A result of -21 means the transport took nothing, so unlike after -24 the item must stay at the
// head of the queue. Here the flush that follows is incomplete, so "a" is tried again on the next
// tick, still ahead of "b".
TEST_F(DataTest, NothingQueuedKeepsTheItemWhileBytesStillWait) {
  Write("a");
  Write("b");
  c.transport->sends = {-21};
  c.transport->flushes = {-24, -24, 0};
  // No room and the flush still incomplete: "a" waits (the echo phase flushes once more).
  EXPECT_EQ(Writable(), (Names{"Send 0 a", "Flush", "Flush"}));
  EXPECT_EQ(Writable(), (Names{"Flush", "Send 0 a", "Send 0 b"}));
  EXPECT_EQ(c.transport->sent, (Names{"a", "b"}));
  EXPECT_TRUE(c.connector->IsConnected());
}

// No flush result is scripted, so the flush completes and makes room. The item is then retried
// within the same tick instead of waiting for another writable event.
TEST_F(DataTest, NothingQueuedAfterACompleteFlushRetriesAtOnce) {
  Write("a");
  c.transport->sends = {-21, 0};
  EXPECT_EQ(Writable(), (Names{"Send 0 a", "Flush", "Send 0 a"}));
  EXPECT_EQ(c.transport->sent, Names{"a"});
}

// The second -21 comes after a complete flush, when no waiting bytes can be blamed for the lack of
// room. Keeping "huge" would hold up "next" for good, so it is dropped. The session stays up and
// no callback tells the game about the loss.
TEST_F(DataTest, MessageThatNeverFitsIsDroppedAndDoesNotBlockTheQueue) {
  Write("huge");
  Write("next");
  c.transport->sends = {-21, -21, 0};
  EXPECT_EQ(Writable(), (Names{"Send 0 huge", "Flush", "Send 0 huge", "Send 0 next"}));
  EXPECT_EQ(c.transport->sent, Names{"next"});
  EXPECT_TRUE(c.connector->IsConnected());
  EXPECT_TRUE(c.observer.Names().empty());
}

// The limit is inclusive: exactly kDefaultMaxBufferSize bytes are taken and one more is refused.
// Null data with a length and a negative length are refused too.
TEST_F(DataTest, WriteLongerThanTheTransportCanSendIsRefused) {
  std::string big(Vorna::Conn::Connector::kDefaultMaxBufferSize + 1, 'x');
  EXPECT_FALSE(c.connector->Write(big.data(), static_cast<int>(big.size()), nullptr));
  std::string fits(Vorna::Conn::Connector::kDefaultMaxBufferSize, 'y');
  EXPECT_TRUE(c.connector->Write(fits.data(), static_cast<int>(fits.size()), nullptr));
  EXPECT_FALSE(c.connector->Write(nullptr, 4, nullptr));
  EXPECT_FALSE(c.connector->Write("x", -1, nullptr));
  Write("after");
  Writable();
  // Two sends, the longest allowed one and "after", show that the refused writes left nothing in
  // the queue.
  EXPECT_EQ(c.transport->sent.size(), 2u);
  EXPECT_EQ(c.transport->sent.back(), "after");
}

// Unlike -21 and -24, a result of -16 is fatal. The stop carries code 207, with the transport's
// own result in ext.
TEST_F(DataTest, SendFailureEndsTheSessionWithCode207) {
  Write("a");
  c.transport->sends = {-16};
  Writable();
  ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
  EXPECT_EQ(c.observer.Calls()[0].code, 207);
  EXPECT_EQ(c.observer.Calls()[0].ext, -16);
  EXPECT_FALSE(c.connector->IsConnected());
}

// One tick takes 20 of the 25 messages and leaves 5 in the transport for a later one. The whole
// batch raises a single OnDataRecved, so a reader has to call Read until it returns false rather
// than once per callback.
TEST_F(DataTest, TwentyMessagesPerReceivePhase) {
  for (int i = 0; i < 25; ++i) c.transport->recvs.push_back({0, "r" + std::to_string(i), 0, 0});
  c.transport->updates.push_back({0, kMarlEventDataReady});
  c.connector->Update();
  EXPECT_EQ(c.observer.Names(), Names{"OnDataRecved"});
  EXPECT_EQ(c.transport->recvs.size(), 5u);
  for (int i = 0; i < 20; ++i) {
    VBase::VString out;
    ASSERT_TRUE(c.connector->Read(out));
    EXPECT_EQ(std::string(out.data(), out.length()), "r" + std::to_string(i));
  }
  VBase::VString out;
  EXPECT_FALSE(c.connector->Read(out));
}

TEST_F(DataTest, TypedMessagesAndDatagramsGoToTheirOwnQueues) {
  // The third value is the message type and the fourth its tag. A type other than 0 sends the
  // message to the RecvMSG queue instead of the one Read drains.
  c.transport->recvs.push_back({0, "typed", 7, 99});
  c.transport->udpRecvs.push_back({0, "dgram", 0, 0});
  // Both event bits arrive in one poll, and each runs its own receive phase within the same tick.
  c.transport->updates.push_back({0, kMarlEventDataReady | kMarlEventUdpData});
  c.connector->Update();
  EXPECT_EQ(c.observer.Names(), (Names{"OnReceivedMSG", "OnUDPDataRecved"}));
  VBase::VString data;
  int type = 0;
  int tag = 0;
  ASSERT_EQ(c.connector->RecvMSG(data, type, tag), 0);
  EXPECT_EQ(std::string(data.c_str()), "typed");
  EXPECT_EQ(type, 7);
  EXPECT_EQ(tag, 99);
  // An empty typed queue answers -2.
  EXPECT_EQ(c.connector->RecvMSG(data, type, tag), -2);
  ASSERT_TRUE(c.connector->ReadUDP(data));
  EXPECT_EQ(std::string(data.c_str()), "dgram");
}

TEST(DataOverflowTest, FullReceiveQueueEndsTheSessionThenDataCallbackFollows) {
  FakeClock clock;
  NetworkSeam network;
  InitializeInfo info;
  info.MaxRecvMessage = 1000;  // a ring of 2 x 1000 + 4096 bytes
  ScriptedConnector c(false, info);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  c.observer.Clear();
  // Six payloads of 900 bytes make 5400 and a seventh would make 6300, more than the ring's 6096,
  // so overflow is certain. Nineteen also stays below the twenty a receive phase takes, so that
  // limit cannot end the phase first.
  for (int i = 0; i < 19; ++i) c.transport->recvs.push_back({0, std::string(900, 'a'), 0, 0});
  c.transport->updates.push_back({0, kMarlEventDataReady});
  c.connector->Update();
  // The stop comes before the data callback here, the reverse of a receive failure, because it is
  // raised while the phase is still storing messages. Those stored before the overflow are still
  // announced.
  ASSERT_EQ(c.observer.Names(), (Names{"OnStateChanged:4", "OnDataRecved"}));
  EXPECT_EQ(c.observer.Calls()[0].code, 213);
  EXPECT_EQ(c.observer.Calls()[0].reason, "recvQueue is overflow");
  EXPECT_FALSE(c.connector->IsConnected());
}

TEST_F(DataTest, ReceiveErrorsEndTheSession) {
  {  // -11: the peer stopped the session.
    c.transport->stopReason = 2;
    c.transport->recvs.push_back({-11, "", 0, 0});
    c.transport->updates.push_back({0, kMarlEventDataReady});
    c.connector->Update();
    ASSERT_EQ(c.observer.Names(), Names{"OnStateChanged:4"});
    // A peer's stop has its own code, 205; a failure such as -17 is reported as 203 instead.
    EXPECT_EQ(c.observer.Calls()[0].code, 205);
    EXPECT_EQ(c.observer.Calls()[0].reason, "PeerClose");
  }
}

TEST(DataRecvErrorTest, ReceiveFailureOtherThanNothingYetEndsTheSession) {
  FakeClock clock;
  NetworkSeam network;
  ScriptedConnector c(false);
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", false));
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  c.observer.Clear();
  // Taken before the failure in the same phase, so it must be announced before the stop is
  // reported.
  c.transport->recvs.push_back({0, "kept", 0, 0});
  c.transport->recvs.push_back({-17, "", 0, 0});
  c.transport->updates.push_back({0, kMarlEventDataReady});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), (Names{"OnDataRecved", "OnStateChanged:4"}));
  EXPECT_EQ(c.observer.Calls()[1].code, 203);
  EXPECT_EQ(c.observer.Calls()[1].ext, -17);
  EXPECT_FALSE(c.connector->IsConnected());
  // Stopped: the tick no longer polls a transport that cannot receive.
  size_t mark = c.transport->calls.size();
  c.connector->Update();
  // CallsSince is used directly, without Writable's filter, so even a bare "Update" poll would
  // show up here.
  EXPECT_TRUE(c.transport->CallsSince(mark).empty());
}

// Pings and echoes share one sequence counter and both travel as heartbeats, told apart by the
// last number: 1 for a ping, 2 for an echo. The reply's kind then picks the callback. A ping's
// time arrives in OnPing itself, while an echo's is queued for RecvEcho, which answers -2 once
// drained.
TEST_F(DataTest, PingsAndEchoes) {
  const int ping = c.connector->SendPing();
  const int echo = c.connector->SendEcho();
  ASSERT_GT(ping, 0);
  EXPECT_EQ(echo, ping + 1);
  EXPECT_EQ(Writable(), (Names{"SendHeart " + std::to_string(ping) + " 1",
                               "SendHeart " + std::to_string(echo) + " 2"}));
  c.transport->hearts.push_back({ping, 1, 1500});
  c.transport->updates.push_back({0, kMarlEventHeartbeatReply});
  c.connector->Update();
  c.transport->hearts.push_back({echo, 2, 2500});
  c.transport->updates.push_back({0, kMarlEventHeartbeatReply});
  c.connector->Update();
  ASSERT_EQ(c.observer.Names(), (Names{"OnPing", "OnReceivedEcho"}));
  EXPECT_EQ(c.observer.Calls()[0].sequence, ping);
  EXPECT_EQ(c.observer.Calls()[0].value64, 1500u);
  int seq = 0;
  uint64_t rtt = 0;
  ASSERT_EQ(c.connector->RecvEcho(seq, rtt), 0);
  EXPECT_EQ(seq, echo);
  EXPECT_EQ(rtt, 2500u);
  EXPECT_EQ(c.connector->RecvEcho(seq, rtt), -2);
}

TEST_F(DataTest, TypedMessageSequencesAndTypes) {
  const int before = c.connector->SendMSG("a", 1);
  // Plain writes go out as type 0, so a typed message may not use it. The refused call still takes
  // a sequence number: if "a" gets n, this one uses n + 1 and "b" gets n + 2.
  EXPECT_EQ(c.connector->SendMSG("zero", 0), -2);
  const int after = c.connector->SendMSG("b", 65537);
  EXPECT_EQ(after, before + 2);  // type 0 used a number up
  // Without data items the whole allowance of five goes to typed messages; 65537 is type 1.
  EXPECT_EQ(Writable(), (Names{"Send 1 a tag" + std::to_string(before),
                               "Send 1 b tag" + std::to_string(after)}));
}

// A ping needs a live connection and fails with -1, whereas an echo is accepted and numbered
// before any Connect.
TEST(DataIdleTest, PingRefusedAndEchoQueuedWhileNotConnected) {
  FakeClock clock;
  NetworkSeam network;
  ScriptedConnector c(false);
  EXPECT_EQ(c.connector->SendPing(), -1);
  EXPECT_GT(c.connector->SendEcho(), 0);
  int seq = 0;
  uint64_t rtt = 0;
  EXPECT_EQ(c.connector->RecvEcho(seq, rtt), -2);
  // An idle connector refuses writes.
  EXPECT_FALSE(c.connector->Write("x", 1, nullptr));
  // Its info before connecting.
  Vorna::Conn::ConnectorInfo info;
  ASSERT_TRUE(c.connector->GetConnectorInfo(&info));
  EXPECT_EQ(info.maxSendMessage, Vorna::Conn::Connector::kDefaultMaxBufferSize);
  // Starting from -1 shows that the call really writes the mask, as the expected value is 0.
  int client = -1;
  int server = -1;
  EXPECT_TRUE(c.connector->GetMsgMask(client, server));
  EXPECT_EQ(client, 0);
}

// The size limits stay 0 until Initialize sets them, but the masks come straight from the
// constructor: its fourth argument, 5, is returned for both client and server.
TEST(DataInfoTest, ConnectorInfoBeforeInitializeReportsZero) {
  Vorna::Conn::Connector* raw = new Vorna::Conn::Connector(12, true, false, 5, 1);
  Vorna::Conn::ConnectorInfo info;
  ASSERT_TRUE(raw->GetConnectorInfo(&info));
  EXPECT_EQ(info.maxSendMessage, 0);
  EXPECT_EQ(info.maxRecvMessage, 0);
  EXPECT_FALSE(raw->GetConnectorInfo(nullptr));
  int client = 0;
  int server = 0;
  raw->GetMsgMask(client, server);
  EXPECT_EQ(client, 5);
  EXPECT_EQ(server, 5);
  raw->Release();
}

// Passing true as the last argument of Connect discards writes still queued from before. "old" was
// accepted by the live session but had no writable event yet, so it is lost; "new" is written
// after the reconnect completes and is the only one sent.
TEST_F(DataTest, ClearOnConnectEmptiesQueuedWrites) {
  Write("old");
  ASSERT_TRUE(c.connector->Connect(0, "tcp://10.0.0.1:8000", true));
  c.transport->updates.push_back({0, kMarlEventSendSpace});
  c.connector->Update();
  Write("new");
  Writable();
  EXPECT_EQ(c.transport->sent, Names{"new"});
}

}  // namespace
}  // namespace connector_test
