// The message transport over a fake older-interface connection that records each write and
// answers scripted codes, and the protocol factory.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "WireTestSupport.h"
#include "access/interface/ConnectorOld.h"
#include "rpc/protocol/ProtocolFactory.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/MsgBuffer.h"
#include "support/DebugCapture.h"

namespace {

using tolvo::rpc::protocol::ProtocolFactory;
using tolvo::rpc::protocol::TBinaryProtocolT;
using tolvo::rpc::protocol::TJSONProtocol;
using tolvo::rpc::protocol::TMessageType;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::transport::MsgBuffer;
using tolvo::rpc::transport::TTransportException;
namespace ours = tolvo::rpc::protocol;

// One recorded Write. The bytes and the name are copied into strings, so they stay valid after the
// sender reuses its buffer.
struct Sent {
  std::string data;
  int routeType;
  std::string serviceName;
};

// Records every Write with its route; answers the scripted codes in order, then 0.
class FakeConnector : public Vorna::IConnectorOld {
 public:
  std::vector<Sent> sent;
  std::deque<int> codes;

  // The message is recorded before its code is chosen, so a refused send also appears in sent.
  // Tests rely on this to tell a refused attempt from one never made.
  int Write(const unsigned char* data, int length, const Vorna::RouteInfoBase& route) override {
    Sent s;
    s.data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    s.routeType = route.GetRouteType();
    // A route of another kind leaves the service name empty instead of failing here.
    const auto* named = dynamic_cast<const Vorna::NameRouteInfo*>(&route);
    if (named != nullptr)
      s.serviceName.assign(named->ServiceName.data(), named->ServiceName.length());
    sent.push_back(s);
    int code = 0;
    if (!codes.empty()) {
      code = codes.front();
      codes.pop_front();
    }
    return code;
  }

  void AddObserver(Vorna::IServiceObserver*) override {}
  void RemoveObserver(Vorna::IServiceObserver*) override {}
  int Initialize(const Vorna::ConnectorInitInfoBase*) override { return 0; }
  void SetNameService(Vorna::INameService*) override {}
  int Connect(int) override { return 0; }
  int Reconnect(int) override { return 0; }
  int Disconnect() override { return 0; }
  // The overload without a route records nothing and answers a nonzero code, so a message sent
  // this way would be missed by the tests' checks on sent.
  int Write(const unsigned char*, int) override { return 4; }
  int Read(VBase::VString&) override { return 7; }
  // The connection always reports itself as up, so a buffer in these tests is closed only because
  // no connector was set or close was called.
  bool IsConnected() override { return true; }
  int GetStopReason(int&, int&, int&) override { return 0; }
  void EnableManualUpdate(bool) override {}
  void Update() override {}
};

// Appends the text without a terminating zero. The message stays open until writeEnd, so several
// calls would build one message.
void WriteText(MsgBuffer& buffer, const std::string& text) {
  buffer.write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// Requires a TTransportException with this exact type and text. Returning normally is a recorded
// failure, and other exception classes pass through to the test framework.
template <typename F>
void ExpectTransportError(int type, const std::string& text, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const TTransportException& e) {
    EXPECT_EQ(type, e.getType());
    EXPECT_EQ(text, e.what());
  }
}

// With a connector set, writeEnd sends what was written since the last message and returns its
// length. Each message must arrive as its own Write, carrying the service name current at that
// time.
TEST(RpcMsgBufferTest, BoundSendsEachEndedMessageWithANameRoute) {
  FakeConnector connector;
  MsgBuffer buffer(8192);
  EXPECT_FALSE(buffer.isOpen());
  // Nothing written: nothing sent.
  buffer.setConnector(&connector);
  EXPECT_TRUE(buffer.isOpen());
  // An empty message returns 0 and makes no Write at all.
  EXPECT_EQ(0u, buffer.writeEnd());
  EXPECT_TRUE(connector.sent.empty());

  buffer.setServiceName("QueryAddrSvr");
  WriteText(buffer, "one");
  EXPECT_EQ(3u, buffer.writeEnd());
  buffer.setServiceName(nullptr);
  WriteText(buffer, "second");
  EXPECT_EQ(6u, buffer.writeEnd());
  buffer.setServiceName("Other");
  WriteText(buffer, "3");
  buffer.writeEnd();
  ASSERT_EQ(3u, connector.sent.size());
  EXPECT_EQ("one", connector.sent[0].data);
  // A named message must travel with route type 4, the type a NameRouteInfo reports.
  EXPECT_EQ(4, connector.sent[0].routeType);
  EXPECT_EQ("QueryAddrSvr", connector.sent[0].serviceName);
  // A null name kept the previous one.
  EXPECT_EQ("second", connector.sent[1].data);
  EXPECT_EQ("QueryAddrSvr", connector.sent[1].serviceName);
  EXPECT_EQ("Other", connector.sent[2].serviceName);
  // setConnector(null) changes nothing.
  buffer.setConnector(nullptr);
  EXPECT_TRUE(buffer.isOpen());
}

// A nonzero code from the connector becomes an exception whose text carries the code, here 5. The
// message is lost to the buffer: it is neither cached nor left in the output.
TEST(RpcMsgBufferTest, RefusedSendRaisesWithTheResultText) {
  FakeConnector connector;
  connector.codes = {5};
  MsgBuffer buffer(16);
  buffer.setConnector(&connector);
  WriteText(buffer, "payload");
  ExpectTransportError(TTransportException::SEND_FAILED, "send msg failed.5, ext:0, ext2:0, ",
                       [&] { buffer.writeEnd(); });
  // Not kept, and the output starts over.
  EXPECT_EQ(0u, buffer.cachedCount());
  WriteText(buffer, "next");
  // The length is 4 and not 11, so the 7 bytes of "payload" are gone.
  EXPECT_EQ(4u, buffer.writeEnd());
  EXPECT_EQ("next", connector.sent.back().data);
}

// Without a connector, writeEnd files the message under the current sequence id. The ids come in
// as 9, 3, 4 and must go out as 3, 4, 9.
TEST(RpcMsgBufferTest, UnboundKeepsMessagesBySequenceIdAndFlushesInOrder) {
  MsgBuffer buffer(8);
  int64_t current = 9;
  // The getter captures current by reference, so changing the variable changes the id of the next
  // message.
  buffer.setSeqIdGetter([&] { return current; });
  buffer.setServiceName("A");
  WriteText(buffer, "nine");
  buffer.writeEnd();
  current = 3;
  WriteText(buffer, "three");
  buffer.writeEnd();
  current = 4;
  // Each cached message keeps the service name it was ended with: "nine" and "three" still go to A
  // after this change.
  buffer.setServiceName("B");
  WriteText(buffer, "four");
  buffer.writeEnd();
  EXPECT_EQ(3u, buffer.cachedCount());

  FakeConnector connector;
  // Closed: nothing is sent.
  EXPECT_EQ(0, buffer.sendCachedMsgs());
  // The first cached send succeeds and the second is refused with 7. Flushing stops there: "three"
  // leaves the cache, "four" stays, and "nine" is not tried, which gives a result of 1 and two
  // messages still cached.
  connector.codes = {0, 7};
  buffer.setConnector(&connector);
  EXPECT_EQ(1, buffer.sendCachedMsgs());
  ASSERT_EQ(2u, connector.sent.size());
  EXPECT_EQ("three", connector.sent[0].data);
  EXPECT_EQ("A", connector.sent[0].serviceName);
  EXPECT_EQ("four", connector.sent[1].data);
  EXPECT_EQ("B", connector.sent[1].serviceName);
  EXPECT_EQ(2u, buffer.cachedCount());

  {
    test_support::DebugCapture capture;
    // Timing out id 4 removes "four" and logs it. Id 7 has no cached message, so that call changes
    // and logs nothing.
    buffer.timeout(4);
    buffer.timeout(7);
    EXPECT_EQ(1u, capture.Count("MsgBuffer::timeout erase id:4"));
    EXPECT_EQ(0u, capture.Count("MsgBuffer::timeout erase id:7"));
  }
  EXPECT_EQ(1u, buffer.cachedCount());
  // The scripted codes are used up, so the connector now answers 0 and the last message goes out.
  EXPECT_EQ(1, buffer.sendCachedMsgs());
  EXPECT_EQ("nine", connector.sent.back().data);
  EXPECT_EQ("A", connector.sent.back().serviceName);
  EXPECT_EQ(0u, buffer.cachedCount());
  EXPECT_EQ(0, buffer.sendCachedMsgs());
}

// The cache holds one message per id, and a later one replaces the earlier. Without a getter there
// is no id to file under: writeEnd still returns the length, but the message is dropped.
TEST(RpcMsgBufferTest, SameIdKeepsTheLaterMessageAndNoGetterDrops) {
  MsgBuffer buffer(8);
  buffer.setSeqIdGetter([] { return int64_t{5}; });
  WriteText(buffer, "first");
  buffer.writeEnd();
  WriteText(buffer, "second");
  buffer.writeEnd();
  EXPECT_EQ(1u, buffer.cachedCount());
  FakeConnector connector;
  buffer.setConnector(&connector);
  EXPECT_EQ(1, buffer.sendCachedMsgs());
  EXPECT_EQ("second", connector.sent[0].data);

  MsgBuffer noGetter(8);
  WriteText(noGetter, "lost");
  EXPECT_EQ(4u, noGetter.writeEnd());
  EXPECT_EQ(0u, noGetter.cachedCount());
}

// Received data can be read only while the buffer is open; reading before a connector is set
// throws NOT_OPEN.
TEST(RpcMsgBufferTest, InputIsReadableOnlyWhileOpen) {
  FakeConnector connector;
  MsgBuffer buffer(8);
  uint8_t out[4];
  ExpectTransportError(TTransportException::NOT_OPEN, "msgbuff not open.",
                       [&] { buffer.read(out, 1); });
  buffer.setConnector(&connector);
  const uint8_t packet[] = {'a', 'b', 'c'};
  buffer.setRecvData(packet, 3);
  EXPECT_TRUE(buffer.peek());
  EXPECT_EQ(2u, buffer.readAll(out, 2));
  ExpectTransportError(TTransportException::END_OF_FILE, "No more data to read.",
                       [&] { buffer.readAll(out, 2); });
  // The failed readAll had already taken the one remaining byte, so the count is 3 and not 2.
  EXPECT_EQ(3u, buffer.readEnd());
  uint32_t len = 1;
  EXPECT_EQ(nullptr, buffer.borrow(nullptr, &len));
  // Borrowing is not supported by this transport: consume answers with the base class text even
  // for zero bytes, so readers have to use read.
  ExpectTransportError(TTransportException::NOT_OPEN, "Base TTransport cannot consume.",
                       [&] { buffer.consume(0); });
  ExpectTransportError(TTransportException::BAD_ARGS,
                       "TMemoryBuffer given null buffer with non-zero size.",
                       [&] { buffer.setRecvData(nullptr, 2); });
  EXPECT_EQ("Unknown", buffer.getOrigin());

  // close keeps the cache and closes the input.
  buffer.setSeqIdGetter([] { return int64_t{1}; });
  buffer.close();
  WriteText(buffer, "kept");
  buffer.writeEnd();
  ExpectTransportError(TTransportException::NOT_OPEN, "msgbuff not open.",
                       [&] { buffer.readEnd(); });
  buffer.close();
  EXPECT_EQ(1u, buffer.cachedCount());
}

// A call that fails while its arguments are being written leaves a partial message in the output.
// Unless it is discarded, the next writeEnd would send both as one packet.
TEST(RpcMsgBufferTest, DiscardKeepsAFailedCallFromGluingToTheNext) {
  FakeConnector connector;
  auto buffer = std::make_shared<MsgBuffer>(64);
  buffer->setConnector(&connector);
  ProtocolFactory factory;
  std::shared_ptr<TProtocol> p = factory.getProtocol(32, buffer);
  try {
    p->writeMessageBegin("Svc:Half", ours::T_CALL, 1);
    p->writeStructBegin("args");
    // A failure half-way through the argument struct.
    p->writeFieldBegin("x", static_cast<ours::TType>(8), 1);
    throw TTransportException("argument failed");
  } catch (const tolvo::rpc::TException&) {
    // This must happen before the protocol writes again, as the leftover bytes would otherwise
    // stand in front of the next header.
    p->getTransport()->discardOutput();
  }
  p->writeMessageBegin("Svc:Echo", ours::T_CALL, 2);
  p->writeStructBegin("args");
  p->writeFieldStop();
  p->writeStructEnd();
  p->writeMessageEnd();
  p->getTransport()->setServiceName("Svc");
  p->getTransport()->writeEnd();
  ASSERT_EQ(1u, connector.sent.size());
  // The second call alone, 22 bytes: the name length 8, the name, one byte for the call type, the
  // sequence id 2 in eight bytes, and the field stop.
  const rpc_test::Bytes expected = {0,   0, 0, 8, 'S', 'v', 'c', ':', 'E', 'c', 'h',
                                    'o', 1, 0, 0, 0,   0,   0,   0,   0,   2,   0};
  EXPECT_EQ(rpc_test::Hex(expected), rpc_test::Hex(rpc_test::BytesOf(connector.sent[0].data)));
}

// The packet sent by writeEnd is fed back as input and must parse with the same protocol object,
// for binary (32) and JSON (33).
TEST(RpcMsgBufferTest, CallAndReplyThroughTheFactoryProtocols) {
  for (int type : {32, 33}) {
    FakeConnector connector;
    auto buffer = std::make_shared<MsgBuffer>(16);
    buffer->setConnector(&connector);
    ProtocolFactory factory;
    std::shared_ptr<TProtocol> p = factory.getProtocol(type, buffer);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(buffer, p->getTransport());
    p->writeMessageBegin("QueryAddrSvr:QueryAddrInfo", ours::T_CALL, 11);
    p->writeStructBegin("args");
    p->writeFieldBegin("name", ours::T_STRING, 1);
    // A hundred characters exceed the initial 16 bytes, so the output has to grow in the middle of
    // the message.
    p->writeString(std::string(100, 'n'));
    p->writeFieldEnd();
    p->writeFieldStop();
    p->writeStructEnd();
    p->writeMessageEnd();
    p->getTransport()->setServiceName("QueryAddrSvr");
    p->getTransport()->writeEnd();
    // writeEnd has already sent the packet, and flush must not send it again: exactly one Write is
    // expected.
    p->getTransport()->flush();
    ASSERT_EQ(1u, connector.sent.size());

    // The sent packet read back as the input.
    const std::string packet = connector.sent[0].data;
    buffer->setRecvData(reinterpret_cast<const uint8_t*>(packet.data()),
                        static_cast<uint32_t>(packet.size()));
    std::string name;
    TMessageType mtype;
    int64_t seqid;
    p->readMessageBegin(name, mtype, seqid);
    EXPECT_EQ("QueryAddrSvr:QueryAddrInfo", name);
    EXPECT_EQ(11, seqid);
    p->skip(ours::T_STRUCT);
    p->readMessageEnd();
    // readEnd must equal the packet size, which shows that the header, the skipped struct and the
    // message end used up every byte.
    EXPECT_EQ(packet.size(), p->getTransport()->readEnd());
  }
}

// Only 32 and 33 give a protocol; other types give a null pointer instead of an exception, so
// callers must check the result.
TEST(RpcProtocolFactoryTest, TypesAndLimits) {
  ProtocolFactory factory;
  auto buffer = std::make_shared<MsgBuffer>(8);
  EXPECT_EQ(nullptr, factory.getProtocol(34, buffer));
  EXPECT_EQ(nullptr, factory.getProtocol(0, buffer));
  auto binary = std::dynamic_pointer_cast<TBinaryProtocolT>(factory.getProtocol(32, buffer));
  ASSERT_NE(nullptr, binary);
  // Both limits are 8 * 1024 * 1024 bytes or elements.
  EXPECT_EQ(8388608, binary->getStringSizeLimit());
  EXPECT_EQ(8388608, binary->getContainerSizeLimit());
  // Non-strict in both directions: messages are written without a version word, and such messages
  // are accepted when read.
  EXPECT_FALSE(binary->getStrictRead());
  EXPECT_FALSE(binary->getStrictWrite());
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<TJSONProtocol>(factory.getProtocol(33, buffer)));
}

}  // namespace
