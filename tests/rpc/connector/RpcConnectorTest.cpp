/*
 * Drives an RPC connector through its life: Init parses the URLs, Update makes and replaces
 * connections, calls are written through the protocol object, and replies go to a callback or to a
 * blocking wait. Connections and clock are fakes, so nothing happens until a test reports a
 * connect, delivers bytes or moves the time. A call is written first and its session added right
 * after, because AddSession takes no id and ties the callback to the latest sequence id. Replies
 * are matched by that id, which starts at 1 for a new connector. Callbacks may close the connector
 * or start further calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/storage/log/Log.h"
#include "rpc/connector/EchoResult.h"
#include "rpc/connector/RpcConnector.h"
#include "rpc/connector/RpcTestSupport.h"
#include "support/DebugCapture.h"

using namespace rpc_conn_test;
using tolvo::rpc::RpcConnector;
using tolvo::rpc::RpcConnectorOptions;
using tolvo::rpc::protocol::TProtocol;
namespace proto = tolvo::rpc::protocol;

namespace {

// Sorts before kUrlB, so it is the first address used whatever order Init receives.
constexpr const char* kUrlA = "tcp://127.0.0.2:7001";
constexpr const char* kUrlB = "tcp://127.0.0.3:7001";

// The service id, route name and kind given here reach the fake connection, where the tests read
// them back as 9, Echo and 1.
RpcConnectorOptions DirectOptions() {
  RpcConnectorOptions options;
  options.direct = 1;
  options.serviceId = 9;
  options.routeServiceName = "Echo";
  options.connectorKind = 1;
  return options;
}

// Writes the call Echo:ping { 1: string text } the way a generated client does.
uint64_t WriteCall(RpcConnector& rpc, const std::string& text) {
  // The id goes into the message header and is what the server echoes. Call AddSession before
  // generating another id, or the callback is tied to the wrong call.
  const uint64_t id = rpc.GenSequenceId();
  std::shared_ptr<TProtocol> p = rpc.GetProtocol();
  p->writeMessageBegin("Echo:ping", proto::T_CALL, static_cast<int64_t>(id));
  p->writeStructBegin("Echo_ping_args");
  p->writeFieldBegin("text", proto::T_STRING, 1);
  p->writeString(text);
  p->writeFieldEnd();
  p->writeFieldStop();
  p->writeStructEnd();
  p->writeMessageEnd();
  p->getTransport()->setServiceName("Echo");
  p->getTransport()->writeEnd();
  // Completes the message: with a live connection it is written at once, otherwise it is kept
  // until a connection is up and Update runs.
  p->getTransport()->flush();
  return id;
}

// Echo:ping reply { 0: string } with the given type and seqid.
Bytes ReplyBytes(int64_t seqid, const std::string& value, uint8_t type = 0x02) {
  // Length prefixes are computed from the text, so a value of any size gives a well-formed
  // message. For ONE the parts are 4+9+1+8 header bytes, 1+2+4+3 for the field and 1 for the end,
  // 33 in all.
  return Cat({I32(9),
              Text("Echo:ping"),
              {type},
              I64(seqid),  // header
              {0x0b},
              I16(0),
              I32(static_cast<int32_t>(value.size())),
              Text(value),  // success
              {0x00}});     // end of result
}

// An exception reply: TApplicationException { 1: message, 2: type }.
Bytes ExceptionBytes(const std::string& name, int64_t seqid, const std::string& message,
                     int32_t type) {
  // The name and sequence id come from the caller because this serves both for exceptions the
  // server sends and for those the connector is expected to write back. Echo:ping with the message
  // boom takes 22 header bytes, 11 for the message field, 7 for the type field and 1 for the end,
  // 41 in all.
  return Cat({I32(static_cast<int32_t>(name.size())),
              Text(name),
              {0x03},
              I64(seqid),
              {0x0b},
              I16(1),
              I32(static_cast<int32_t>(message.size())),
              Text(message),
              {0x08},
              I16(2),
              I32(type),
              {0x00}});
}

using Calls = EchoResults;

// Changes the global log level for a scope. The destructor sets the info level, not the level
// found at construction, so nested use does not restore the outer level.
class LogLevel {
 public:
  explicit LogLevel(int level) { VBase::SetLogLevel(level); }
  ~LogLevel() { VBase::SetLogLevel(VBase::kLogInfo); }
};

class RpcConnectorTest : public ::testing::Test {
 protected:
  // Init over one address with direct resolution, first tick, connect reported.
  FakeConnection* Connected(RpcConnector& r, const RpcConnectorOptions& options = DirectOptions()) {
    // A fatal assertion needs a function returning void, so this one continues on failure and
    // callers must check the returned pointer for null.
    EXPECT_EQ(0, r.Init(kUrlA, options, -1, 32, 0));
    // Init makes no connection; the first Update does, so Last has nothing to return before it.
    r.Update();
    FakeConnection* c = FakeConnections::Last();
    if (c != nullptr) c->ReportConnect(0);
    return c;
  }

  // Declaration order matters: members are destroyed in reverse, so the connector goes first and
  // deletes its connections while the fake clock and connection maker are still installed.
  FakeClock clock;
  FakeConnections connections;
  RpcConnector rpc;
};

TEST_F(RpcConnectorTest, InitChecksAndDefaults) {
  test_support::DebugCapture capture;
  EXPECT_FALSE(rpc.IsConnected());
  EXPECT_EQ(-1, rpc.Init("", DirectOptions(), -1, 32, 0));
  EXPECT_EQ(1u, capture.Count("the service_url is null"));
  // Init may be repeated after it failed on the empty URL. The time-out -1 selects the default of
  // 15 seconds, and the length 1000 is raised to 102400.
  EXPECT_EQ(0, rpc.Init(kUrlA, DirectOptions(), -1, 32, 1000));
  EXPECT_EQ(1u, capture.Count("buff_len < DEFAULT_MAX_BUF_LEN, use DEFAULT_MAX_BUF_LEN"));
  EXPECT_EQ(102400, rpc.GetBufferLength());
  EXPECT_EQ(15, rpc.GetDefaultTimeout());

  RpcConnector json;
  // Protocol 33 is accepted as well as 32, and a positive time-out is taken as given.
  EXPECT_EQ(0, json.Init(kUrlA, DirectOptions(), 4, 33, 0));
  EXPECT_EQ(4, json.GetDefaultTimeout());
  RpcConnector unknown;
  // Init returns its own code, -4, while the log line carries the inner -1.
  EXPECT_EQ(-4, unknown.Init(kUrlA, DirectOptions(), 4, 40, 0));
  EXPECT_EQ(1u, capture.Count("Init Protocol(40) failed."));
  EXPECT_EQ(1u, capture.Count("create protocol failed(-1)."));
}

TEST_F(RpcConnectorTest, UrlListIsTrimmedSortedAndUnique) {
  // The string holds B with spaces around it, A, an empty item and A again. Trimming, dropping the
  // empty item and removing the duplicate leaves A and B, in sorted order.
  const std::string urls = std::string(" ") + kUrlB + " ," + kUrlA + ",, " + kUrlA + " ";
  ASSERT_EQ(0, rpc.Init(urls, DirectOptions(), -1, 32, 0));
  EXPECT_EQ((std::vector<std::string>{kUrlA, kUrlB}), rpc.GetAddressList());
  // Every query was answered: the address service goes with the first tick.
  EXPECT_TRUE(rpc.HasAddressService());
  rpc.Update();
  EXPECT_FALSE(rpc.HasAddressService());
}

TEST_F(RpcConnectorTest, ServiceUrlGivesTheUnitIdAsServiceId) {
  RpcConnectorOptions options = DirectOptions();
  ASSERT_EQ(0, rpc.Init("tcp://dir.7.1234.example.invalid:443", options, -1, 32, 0));
  // The second part of the host name, 7, replaces the 9 set in the options.
  EXPECT_EQ(7, rpc.GetOptions().serviceId);
}

TEST_F(RpcConnectorTest, EveryAddressQueryIsAnsweredSoTheServiceGoes) {
  // A name that does not resolve in direct mode, and a service URL that is not
  // service.unit.game.domain: neither leaves a query counted that nothing will answer.
  struct Case {
    const char* url;
    int direct;
  };
  const Case cases[] = {{"tcp://dir.7.1234.example.invalid:443", 1}, {"tcp://svc.1.99:80", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RpcConnector r;
    RpcConnectorOptions options = DirectOptions();
    options.direct = c.direct;
    // Init succeeds although no address is known; the failure shows as an empty address list.
    ASSERT_EQ(0, r.Init(c.url, options, -1, 32, 0));
    r.Update();
    EXPECT_FALSE(r.HasAddressService());
    EXPECT_TRUE(r.GetAddressList().empty());
  }
  // Without an address there is nothing to connect to, so the maker was not called with success
  // for either connector.
  EXPECT_TRUE(FakeConnections::Made().empty());
}

TEST_F(RpcConnectorTest, ConnectionsTakeTheAddressesInTurnAfterTheReconnectInterval) {
  ASSERT_EQ(0, rpc.Init(std::string(kUrlA) + "," + kUrlB, DirectOptions(), -1, 32, 0));
  rpc.Update();
  FakeConnection* a = FakeConnections::Last();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(kUrlA, a->url);
  EXPECT_EQ(1, a->kind);
  // Both time-outs are the default 15 that Init derived from -1.
  EXPECT_EQ(15, a->createTimeout);
  EXPECT_EQ(15, a->connectTimeout);
  EXPECT_TRUE(a->manual);
  EXPECT_EQ(9, a->serviceId);
  EXPECT_EQ("Echo", a->routeName);
  EXPECT_FALSE(a->useNameService);
  // A failure reported through the observer starts the wait. The old connection is deleted by the
  // following Update, but its replacement waits until 3 seconds have passed: still none at 2, one
  // at 3.
  a->ReportConnect(4);
  rpc.Update();
  EXPECT_EQ(1, FakeConnections::Destroyed());
  EXPECT_EQ(1u, FakeConnections::Urls().size());  // 3000 ms have not passed
  FakeClock::Advance(2);
  rpc.Update();
  EXPECT_EQ(1u, FakeConnections::Urls().size());
  FakeClock::Advance(1);
  rpc.Update();
  ASSERT_EQ(2u, FakeConnections::Urls().size());
  FakeConnection* b = FakeConnections::Last();
  // The retry moves on to the next address instead of repeating the failed one.
  EXPECT_EQ(kUrlB, b->url);
  b->ReportConnect(0);
  EXPECT_TRUE(rpc.IsConnected());
  EXPECT_EQ(0, rpc.GetConnectionCount());
  // A success resets the count: the replacement after a disconnect needs no wait.
  b->ReportDisconnect();
  rpc.Update();
  ASSERT_EQ(3u, FakeConnections::Urls().size());
  // After A and B the turn wraps round to A.
  EXPECT_EQ(kUrlA, FakeConnections::Urls()[2]);
}

TEST_F(RpcConnectorTest, MaximumConnectionCountStopsTheConnector) {
  RpcConnectorOptions options = DirectOptions();
  // The attempts at 0 and 3 seconds use up the limit. At 6 seconds Update returns -1 in place of a
  // third attempt, and 30 more seconds do not revive the connector.
  options.maxConnectionCount = 2;
  ASSERT_EQ(0, rpc.Init(kUrlA, options, -1, 32, 0));
  EXPECT_EQ(0, rpc.Update());
  FakeConnections::Last()->ReportConnect(4);
  FakeClock::Advance(3);
  EXPECT_EQ(0, rpc.Update());
  // Deleted connections keep a null entry, so the size counts all that were made, not those still
  // alive.
  ASSERT_EQ(2u, FakeConnections::Made().size());
  FakeConnections::Last()->ReportConnect(4);
  FakeClock::Advance(3);
  EXPECT_EQ(-1, rpc.Update());
  FakeClock::Advance(30);
  EXPECT_EQ(-1, rpc.Update());
  EXPECT_EQ(2u, FakeConnections::Made().size());
}

TEST_F(RpcConnectorTest, RefusedConnectIsDeletedAndRetried) {
  // Here Connect itself returns an error, so no report arrives and the same Update deletes the
  // connection.
  FakeConnections::ConnectResult() = 3;
  test_support::DebugCapture capture;
  ASSERT_EQ(0, rpc.Init(kUrlA, DirectOptions(), -1, 32, 0));
  rpc.Update();
  EXPECT_EQ(1, FakeConnections::Destroyed());
  EXPECT_EQ(1u, capture.Count("connect tcp://127.0.0.2:7001 failed(3)."));
  FakeConnections::ConnectResult() = 0;
  FakeConnections::Refuse() = true;
  // The clock has not moved since the failure. Unlike a reported failure, a refused connect or a
  // failed creation is retried on the next Update without the 3-second wait.
  rpc.Update();
  EXPECT_EQ(1u, capture.Count(
                    "create connector[old] failed, url:tcp://127.0.0.2:7001, connector kind:1."));
  FakeConnections::Refuse() = false;
  rpc.Update();
  EXPECT_NE(nullptr, FakeConnections::Last());
}

TEST_F(RpcConnectorTest, NoNetworkNoConnection) {
  ASSERT_EQ(0, rpc.Init(kUrlA, DirectOptions(), -1, 32, 0));
  // 0 stands for no network and holds back new connections; 1 lets the next Update make one.
  rpc.OnNetworkStateChanged(0);
  rpc.Update();
  EXPECT_TRUE(FakeConnections::Urls().empty());
  rpc.OnNetworkStateChanged(1);
  rpc.Update();
  EXPECT_EQ(1u, FakeConnections::Urls().size());
}

TEST_F(RpcConnectorTest, CallBytesAndRepliesMatchedOutOfOrder) {
  FakeConnection* c = Connected(rpc);
  ASSERT_NE(nullptr, c);
  Calls calls;
  const uint64_t first = WriteCall(rpc, "one");
  // Belongs to id 1. It has to come before the second WriteCall, which moves the latest id to 2.
  rpc.AddSession(calls.Callback(), 1000);
  const uint64_t second = WriteCall(rpc, "two");
  rpc.AddSession(calls.Callback(), 1000);
  EXPECT_EQ(1u, first);
  EXPECT_EQ(2u, second);
  EXPECT_EQ(2u, rpc.GetSequenceId());
  ASSERT_EQ(2u, c->writes.size());
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x09, 'E',  'c',  'h',  'o',  ':', 'p', 'i', 'n', 'g',  // name
      0x01,                                                                     // call
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,                           // seqid 1
      0x0b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 'o',  'n', 'e',                 // text "one"
      0x00,                                                                     // end of args
  };
  // Compared as hex text so that a mismatch prints readable bytes.
  EXPECT_EQ(Hex(expected), Hex(c->writes[0].data));
  EXPECT_EQ("Echo", c->writes[0].service);
  // Both replies in one notice, the later call's first.
  c->Deliver({ReplyBytes(2, "TWO"), ReplyBytes(1, "ONE")});
  ASSERT_EQ(2u, calls.got.size());
  EXPECT_EQ(std::make_pair(0, std::string("TWO")), calls.got[0]);
  EXPECT_EQ(std::make_pair(0, std::string("ONE")), calls.got[1]);
  // Both sessions are removed once answered; one left behind would later expire and call back a
  // second time.
  EXPECT_EQ(0u, rpc.PendingCallCount());
  // A duplicate finds no call and is skipped.
  c->Deliver({ReplyBytes(1, "again")});
  EXPECT_EQ(2u, calls.got.size());
}

TEST_F(RpcConnectorTest, EveryScriptedFaultGivesItsCodeAndLogLine) {
  struct Case {
    const char* name;
    Bytes message;
    std::vector<int> codes;
    const char* log;
    Bytes answer;  // the exception reply written back, empty for none
    const char* answerService;
  };
  // The text claims 50 bytes but 3 follow. The header is complete, so the call is still found by
  // its id and ends with -7, the same code as a whole exception.
  const Bytes truncatedException =
      Cat({I32(9), Text("Echo:ping"), {0x03}, I64(1), {0x0b}, I16(1), I32(50), Text("cut")});
  // Each message meets one pending call with id 1. Codes are what its callback receives: an
  // exception for id 1 ends it, while the other messages leave it waiting. An incoming call of
  // type 1 is answered with an exception that repeats its name and id; a one-way message of type 4
  // logs the same error but gets no answer. A malformed header is logged and not answered, since
  // no whole header could be read from it.
  const Case cases[] = {
      {"exception reply", ExceptionBytes("Echo:ping", 1, "boom", 6), {-7}, nullptr, {}, ""},
      {"exception reply cut short", truncatedException, {-7}, nullptr, {}, ""},
      {"reply of another call", ReplyBytes(99, "x"), {}, nullptr, {}, ""},
      {"call from the server",
       Cat({I32(9), Text("Svc:begin"), {0x01}, I64(77), {0x00}}),
       {},
       "exception : 12:unknown service name : Svc",
       ExceptionBytes("Svc:begin", 77, "unknown service name : Svc", 12),
       "Svc"},
      {"call without a colon",
       Cat({I32(7), Text("nocolon"), {0x01}, I64(5), {0x00}}),
       {},
       "exception : 7:invalid name format(service name:function name) : nocolon",
       ExceptionBytes("nocolon", 5, "invalid name format(service name:function name) : nocolon", 7),
       "nocolon"},
      {"one-way message",
       Cat({I32(5), Text("Svc:m"), {0x04}, I64(8), {0x00}}),
       {},
       "exception : 12:unknown service name : Svc",
       {},
       ""},
      {"unknown message type",
       Cat({I32(5), Text("Svc:m"), {0x09}, I64(8), {0x00}}),
       {},
       "exception : 0:",
       {},
       ""},
      {"header cut short", Bytes{0x00, 0x00, 0x00, 0x09, 'E'}, {}, "exception : 13:", {}, ""},
      {"name beyond the size limit",
       Bytes{0x7f, 0xff, 0xff, 0xff, 'E'},
       {},
       "exception : 14:",
       {},
       ""},
  };
  for (const Case& k : cases) {
    // A new connector per case restarts the ids at 1, which the scripted messages rely on.
    SCOPED_TRACE(k.name);
    RpcConnector r;
    FakeConnection* c = Connected(r);
    ASSERT_NE(nullptr, c);
    Calls calls;
    WriteCall(r, "x");
    r.AddSession(calls.Callback(), 1000);
    // Drops the outgoing call so that anything recorded from here on is an answer to the scripted
    // message.
    c->writes.clear();
    test_support::DebugCapture capture;
    c->Deliver({k.message});
    std::vector<int> codes;
    for (const auto& got : calls.got) codes.push_back(got.first);
    EXPECT_EQ(k.codes, codes);
    if (k.log != nullptr) {
      EXPECT_EQ(1u, capture.Count(k.log)) << capture.Text();
    }
    if (k.answer.empty()) {
      EXPECT_TRUE(c->writes.empty());
    } else {
      ASSERT_EQ(1u, c->writes.size());
      EXPECT_EQ(Hex(k.answer), Hex(c->writes[0].data));
      EXPECT_EQ(k.answerService, c->writes[0].service);
    }
    // The next message is read from a clean start.
    const size_t before = calls.got.size();
    c->Deliver({ReplyBytes(1, "late")});
    // A case that already ended the call expects no further callback; in the others the call is
    // still pending, so this reply adds exactly one.
    EXPECT_EQ(before + (k.codes.empty() ? 1u : 0u), calls.got.size());
  }
}

TEST_F(RpcConnectorTest, CallsExpireByTheClock) {
  // Not connected: twice the default time-out, whatever was asked.
  ASSERT_EQ(0, rpc.Init(kUrlA, DirectOptions(), -1, 32, 0));
  rpc.Update();
  FakeConnection* c = FakeConnections::Last();
  ASSERT_NE(nullptr, c);
  Calls calls;
  WriteCall(rpc, "cached");
  rpc.AddSession(calls.Callback(), 1000);
  // The default is 15 seconds, so the unconnected limit is 30 and the requested 1000 ms has no
  // effect: nothing at 29, expiry at 30.
  FakeClock::Advance(29);
  rpc.Update();
  EXPECT_TRUE(calls.got.empty());
  test_support::DebugCapture capture;
  FakeClock::Advance(1);
  rpc.Update();
  ASSERT_EQ(1u, calls.got.size());
  EXPECT_EQ(-2, calls.got[0].first);
  EXPECT_EQ(1u, capture.Count("RpcConnector::ProcessTimeout"));
  // Its message was dropped from the cache: the connection that comes up sends nothing.
  c->ReportConnect(0);
  rpc.Update();
  EXPECT_TRUE(c->writes.empty());
  // A reply after the expiry finds no call.
  c->Deliver({ReplyBytes(1, "late")});
  EXPECT_EQ(1u, calls.got.size());

  // Connected: 0 takes the default time-out; a later-expiring call holds back the scan.
  Calls more;
  WriteCall(rpc, "default");
  rpc.AddSession(more.Callback(), 0);  // 15000 ms
  WriteCall(rpc, "short");
  rpc.AddSession(more.Callback(), 5000);
  // The short call is due at 5 seconds, but the scan stops at the older call, due at 15. Both
  // therefore end together once 15 seconds have passed.
  FakeClock::Advance(5);
  rpc.Update();
  EXPECT_TRUE(more.got.empty());
  FakeClock::Advance(10);
  rpc.Update();
  EXPECT_EQ(2u, more.got.size());
}

TEST_F(RpcConnectorTest, SecondSessionUnderTheSameIdReplacesTheFirst) {
  FakeConnection* c = Connected(rpc);
  ASSERT_NE(nullptr, c);
  Calls first;
  Calls second;
  WriteCall(rpc, "x");
  rpc.AddSession(first.Callback(), 1000);
  // No new call was written in between, so this is registered under id 1 again and takes the place
  // of the first callback, which is dropped without being called.
  rpc.AddSession(second.Callback(), 1000);
  EXPECT_EQ(1u, rpc.PendingCallCount());
  c->Deliver({ReplyBytes(1, "r")});
  EXPECT_TRUE(first.got.empty());
  EXPECT_EQ(1u, second.got.size());
}

TEST_F(RpcConnectorTest, BlockReturnsTheReplyTheExceptionOrTimesOut) {
  FakeConnection* c = Connected(rpc);
  ASSERT_NE(nullptr, c);
  // The reply is there when the wait reads.
  WriteCall(rpc, "sync");
  // Queued without a data notice, so Block has to fetch the message itself.
  c->inbox.push_back(ReplyBytes(1, "SYNC"));
  TProtocol* out = nullptr;
  ASSERT_EQ(0, rpc.Block(&out, -1));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ("SYNC", ReadEchoResult(out));

  WriteCall(rpc, "fails");
  // The sequence goes on within one connector, so this second call has id 2.
  c->inbox.push_back(ExceptionBytes("Echo:ping", 2, "no", 6));
  out = nullptr;
  EXPECT_EQ(-7, rpc.Block(&out, -1));
  // A failed call still hands out the protocol, unlike a time-out, which leaves the pointer null.
  EXPECT_NE(nullptr, out);

  // An asynchronous call's reply that arrives during the wait reaches its callback.
  Calls calls;
  WriteCall(rpc, "async");
  rpc.AddSession(calls.Callback(), 60000);
  WriteCall(rpc, "never");
  // Id 3 is the asynchronous call; the blocking call has id 4 and gets no reply.
  c->inbox.push_back(ReplyBytes(3, "ASYNC"));
  // The fake clock stands still by itself. Moving it one second per connection Update is what lets
  // the wait reach its limit; without this Block would never return.
  c->onUpdate = [](FakeConnection&) { FakeClock::Advance(1); };
  LogLevel debug(VBase::kLogDebug);
  test_support::DebugCapture capture;
  const int64_t start = FakeClock::Now();
  out = nullptr;
  EXPECT_EQ(-2, rpc.Block(&out, -1));
  EXPECT_EQ(nullptr, out);
  // The time-out -1 means the default 15 seconds. The wait may overshoot by a step, so a lower
  // bound is checked.
  EXPECT_GE(FakeClock::Now() - start, 15);
  EXPECT_EQ(1u, capture.Count("sync timeout."));
  ASSERT_EQ(1u, calls.got.size());
  EXPECT_EQ(std::make_pair(0, std::string("ASYNC")), calls.got[0]);
}

TEST_F(RpcConnectorTest, TimedOutBlockCallIsNeverSentLater) {
  ASSERT_EQ(0, rpc.Init(kUrlA, DirectOptions(), -1, 32, 0));
  rpc.Update();
  FakeConnection* c = FakeConnections::Last();
  ASSERT_NE(nullptr, c);
  c->onUpdate = [](FakeConnection&) { FakeClock::Advance(1); };
  WriteCall(rpc, "while connecting");
  // The output pointer may be null when the caller does not need the reply.
  EXPECT_EQ(-2, rpc.Block(nullptr, 3000));
  // Stops the clock from moving with the Update below, so no other time limit comes into play.
  c->onUpdate = nullptr;
  c->ReportConnect(0);
  rpc.Update();
  // The time-out also removed the cached message; otherwise the new connection would send a call
  // nobody waits for.
  EXPECT_TRUE(c->writes.empty());
}

TEST_F(RpcConnectorTest, CloseInsideACallbackDefersTheDeleteToTheNextUpdate) {
  FakeConnection* c = Connected(rpc);
  ASSERT_NE(nullptr, c);
  bool called = false;
  WriteCall(rpc, "x");
  // The callback runs inside the connection's own data notice, so deleting that connection from
  // Close would destroy an object whose method is still running. Close disconnects at once and
  // leaves the delete to Update.
  rpc.AddSession(
      [&](int32_t code, TProtocol* p) {
        called = true;
        EXPECT_EQ(0, code);
        ReadEchoResult(p);
        rpc.Close();
      },
      1000);
  // A second reply in the same notice must not touch the closed connection either.
  c->Deliver({ReplyBytes(1, "r"), ReplyBytes(1, "dup")});
  EXPECT_TRUE(called);
  EXPECT_EQ(1, c->disconnects);
  // Counted after the observer returns, so 1 shows that the connection outlived the notice.
  EXPECT_EQ(1, c->notices);
  EXPECT_EQ(0, FakeConnections::Destroyed());
  rpc.Update();
  EXPECT_EQ(1, FakeConnections::Destroyed());
  // Closed: a disconnect report does not bring a new connection, and calls stay unsent.
  rpc.OnDisconnectProc(Vorna::Result(3));
  Calls late;
  WriteCall(rpc, "after close");
  rpc.AddSession(late.Callback(), 1000);
  rpc.Update();
  EXPECT_EQ(1u, FakeConnections::Urls().size());
  // A closed connector counts as not connected, so the limit is 30 seconds and not the requested
  // 1000 ms. The call ends with -2 and an empty text.
  FakeClock::Advance(30);
  rpc.Update();
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{-2, ""}}), late.got);
}

TEST_F(RpcConnectorTest, CallbackMayRegisterACallWhileCallsExpire) {
  FakeConnection* c = Connected(rpc);
  ASSERT_NE(nullptr, c);
  Calls retried;
  WriteCall(rpc, "a");
  // The callback adds a session while Update is expiring sessions. The expiry must tolerate the
  // table changing under it and must not end the new call in the same pass.
  rpc.AddSession(
      [&](int32_t code, TProtocol*) {
        EXPECT_EQ(-2, code);
        WriteCall(rpc, "retry");
        rpc.AddSession(retried.Callback(), 1000);
      },
      1000);
  FakeClock::Advance(1);
  rpc.Update();
  EXPECT_EQ(1u, rpc.PendingCallCount());
  EXPECT_TRUE(retried.got.empty());
  // The retry took id 2, so this reply shows that the session added during the expiry can still be
  // matched.
  c->Deliver({ReplyBytes(2, "ok")});
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "ok"}}), retried.got);
}

TEST_F(RpcConnectorTest, ConnectionErrorClosesTheTransportAndReplacesTheConnection) {
  FakeConnection* c = Connected(rpc);
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(rpc.IsConnected());
  // Reported straight to the connector, so the fake still says it is connected. The connector must
  // go by the error and not by that flag.
  rpc.OnConnectorErrorProc(Vorna::Result(6));
  // A call written now is kept, not sent through the failed connection.
  WriteCall(rpc, "kept");
  EXPECT_TRUE(c->writes.empty());
  FakeClock::Advance(3);
  rpc.Update();
  ASSERT_EQ(2u, FakeConnections::Made().size());
  FakeConnection* next = FakeConnections::Last();
  next->ReportConnect(0);
  rpc.Update();
  // The kept call goes out on the replacement during the Update after its connect.
  ASSERT_EQ(1u, next->writes.size());
}

}  // namespace
