/*
 * Drives the address service through fake connections and a fake clock, checking the bytes it
 * sends, how it reads replies and how requests end. A request is queued by GetServiceAddress; one
 * Update opens a connection, ReportConnect(0) marks it open, and the next Update writes the query
 * and starts a session under a sequence id. A delivered reply finds its session by that id, and
 * its addresses go to the callback and into the cache. Sessions without a usable reply end with a
 * negative code. The cache and the bundle are shared by the process, so the tests use separate
 * domains.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/storage/bundle/Bundle.h"
#include "base/storage/log/Log.h"
#include "rpc/address/AddressCache.h"
#include "rpc/address/AddressService.h"
#include "rpc/connector/RpcTestSupport.h"
#include "support/DebugCapture.h"

using namespace rpc_conn_test;
using tolvo::rpc::AddressService;

namespace {

// Codes and lists are appended together, so the same index in both belongs to one answer. A null
// list is stored as "<null>", which keeps it apart from an empty one.
struct Answers {
  std::vector<int> codes;
  std::vector<std::vector<std::string>> lists;
  tolvo::rpc::GetServiceAddressCallback Callback() {
    // The callback holds a pointer to this object, which therefore has to outlive any request that
    // may still call it.
    return [this](int code, std::vector<std::string>* list) {
      codes.push_back(code);
      lists.push_back(list != nullptr ? *list : std::vector<std::string>{"<null>"});
    };
  }
};

// Keeps the notices in order of arrival, one vector per kind. The names passed to OnConnectResult
// are dropped, since no test looks at them.
class Listener : public tolvo::rpc::AddressInfoCallback {
 public:
  void OnDNSResult(bool resolved) override { dns.push_back(resolved); }
  void OnConnectResult(int kind, const std::string&, const std::string&) override {
    connect.push_back(kind);
  }
  void OnQueryResult(int result) override { query.push_back(result); }
  std::vector<bool> dns;
  std::vector<int> connect;
  std::vector<int> query;
};

// Each test resolves through address servers of a domain of its own, so that the process-wide
// server table, the cache and the bundle hold nothing of another test.
std::string FreshDomain() {
  static int next = 20000;
  return "tcp://127.0.0.1:" + std::to_string(next++);
}

// The reply frame around a body: name, type 2 (reply), seqid.
Bytes Reply(int64_t seqid, const Bytes& body, uint8_t type = 0x02) {
  // 26 is the length of the name, 12 + 1 + 13 characters, with no terminator. The seqid has to be
  // the one the query was sent under, or the reply finds no session; the type can be changed to
  // build messages that are not replies.
  return Cat({I32(26), Text("QueryAddrSvr:QueryAddrInfo"), {type}, I64(seqid), body});
}

// presult { 0: RspQueryAddrInfo { 1: result, 2: reason, 3: addr_info } }
Bytes OkBody(std::initializer_list<Bytes> entries) {
  // The list header carries the element count, so it is derived from the entries and cannot
  // disagree with them. Each entry must bring its own closing zero byte, as Entry does; otherwise
  // the bytes that follow would be read as more of its fields.
  Bytes list = Cat({{0x0f}, I16(3), {0x0c}, I32(static_cast<int32_t>(entries.size()))});
  for (const Bytes& e : entries) list = Cat({list, e});
  return Cat({{0x0c},
              I16(0),  // field 0 success: struct
              {0x08},
              I16(1),
              I32(0),  // result = 0
              {0x0b},
              I16(2),
              I32(2),
              Text("ok"),  // reason = "ok"
              list,        // addr_info
              {0x00},      // end of RspQueryAddrInfo
              {0x00}});    // end of presult
}

// AddressInfo { 1: ip, 2: port }
Bytes Entry(const std::string& ip, int32_t port) {
  // The closing zero byte ends the struct; the reader has no length for it and goes by that mark.
  return Cat({{0x0b},
              I16(1),
              I32(static_cast<int32_t>(ip.size())),
              Text(ip),  // ip
              {0x08},
              I16(2),
              I32(port),  // port
              {0x00}});
}

// Members are destroyed in reverse order, so the clock and the fake connections, declared before
// the service, are still there while it shuts down.
class AddressServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second argument is the time-out of 10 s that the expiry tests count on; the third, false
    // here, would switch to direct mode, in which no server is asked.
    ASSERT_EQ(0, service.Init(102400, 10, false, 0));
    service.SetAddressInfoCallback(&listener);
    domain = FreshDomain();
  }

  // Queues one request for dir/7/1234 and brings its connection up.
  FakeConnection* QueueAndConnect() {
    EXPECT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
    // This Update opens the connection and sends nothing. The query goes out on the first Update
    // after ReportConnect, which is left to the caller so that a test can act in between.
    service.Update();
    FakeConnection* connection = FakeConnections::Last();
    // A helper that returns a value cannot use ASSERT, so it hands back null for the test to
    // assert on.
    if (connection == nullptr) return nullptr;
    connection->ReportConnect(0);
    return connection;
  }

  FakeClock clock;
  FakeConnections connections;
  AddressService service;
  Listener listener;
  Answers answers;
  std::string domain;
};

TEST_F(AddressServiceTest, QueryBytesAreTheCallOfTheAddressServer) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(1, c->serviceId);
  EXPECT_EQ("QueryAddrSvr", c->routeName);
  EXPECT_FALSE(c->useNameService);
  EXPECT_TRUE(c->manual);
  service.Update();
  ASSERT_EQ(1u, c->writes.size());
  // Written out byte by byte instead of with the helpers, so that a mistake shared by helper and
  // service would still show. The numbers are big-endian: 0x04d2 is 1234.
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x1a,  // name length 26
      'Q',  'u',  'e',  'r',  'y',  'A',  'd',  'd',  'r',  'S',  'v',  'r', ':',
      'Q',  'u',  'e',  'r',  'y',  'A',  'd',  'd',  'r',  'I',  'n',  'f', 'o',  // name
      0x01,                                                                        // type 1: call
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                              // seqid 0
      0x0c, 0x00, 0x01,                                                  // req: struct, id 1
      0x0a, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xd2,  // game_id 1234
      0x0a, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,  // unit_id 7
      0x0b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 'd',  'i',  'r',         // service_name "dir"
      0x00,                                                              // end of req
      0x00,                                                              // end of arguments
  };
  EXPECT_EQ(Hex(expected), Hex(c->writes[0].data));
  EXPECT_EQ("QueryAddrSvr", c->writes[0].service);
  // GetSeqId gives the id for the next query, so it stands at 1 once the query with id 0 has been
  // written.
  EXPECT_EQ(1u, service.GetSeqId());

  // The next call carries seqid 1.
  ASSERT_EQ(0, service.GetServiceAddress(domain, "gate", 3, 5, answers.Callback()));
  // One Update is enough this time, because the open connection is used again.
  service.Update();
  ASSERT_EQ(2u, c->writes.size());
  // The header takes 39 bytes: 4 for the length, 26 for the name, 1 for the type and 8 for the
  // seqid. The arguments after it are covered by the first query.
  EXPECT_EQ(Hex(Cat({I32(26), Text("QueryAddrSvr:QueryAddrInfo"), {0x01}, I64(1)})),
            Hex(Bytes(c->writes[1].data.begin(), c->writes[1].data.begin() + 39)));
}

TEST_F(AddressServiceTest, ReplyGivesTcpUrlsAndIsCachedWithItsServer) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  service.Update();
  ASSERT_EQ(1u, c->writes.size());
  // Kept before the reply arrives, to compare with what the service remembers afterwards.
  const std::string server = c->url;
  // Also spelled out by hand: 0x1f90 is 8080 and 0x01bb is 443. The second address is IPv6 and
  // comes without brackets, which the service has to add when it builds the URL.
  const Bytes reply = {
      0x00, 0x00, 0x00, 0x1a,  // name length 26
      'Q',  'u',  'e',  'r',  'y',  'A',  'd',  'd',  'r', 'S', 'v', 'r',  ':',  'Q',  'u',
      'e',  'r',  'y',  'A',  'd',  'd',  'r',  'I',  'n', 'f', 'o',  // name
      0x02,                                                           // type 2: reply
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                 // seqid 0
      0x0c, 0x00, 0x00,                                               // success: struct, id 0
      0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,                       // result 0
      0x0b, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 'o',  'k',            // reason "ok"
      0x0f, 0x00, 0x03, 0x0c, 0x00, 0x00, 0x00, 0x02,                 // addr_info: 2 structs
      0x0b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, '1',  '0', '.', '1', '.',  '2',  '.',  '3',  // ip
      0x08, 0x00, 0x02, 0x00, 0x00, 0x1f, 0x90,  // port 8080
      0x00,                                      // end of entry
      0x0b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0b,  // ip, 11 bytes
      '2',  '0',  '0',  '1',  ':',  'd',  'b',  '8',  ':', ':', '1', 0x08, 0x00, 0x02, 0x00,
      0x00, 0x01, 0xbb,  // port 443
      0x00,              // end of entry
      0x00,              // end of RspQueryAddrInfo
      0x00,              // end of presult
  };
  // Numeric addresses need no lookup, so the answer is given within Deliver, with no Update in
  // between.
  c->Deliver({reply});
  ASSERT_EQ(1u, answers.codes.size());
  EXPECT_EQ(0, answers.codes[0]);
  EXPECT_EQ((std::vector<std::string>{"tcp://10.1.2.3:8080", "tcp://[2001:db8::1]:443"}),
            answers.lists[0]);
  EXPECT_EQ(0u, service.SessionCount());

  // Cached under the domain, and the server that answered is remembered and tried first.
  std::vector<std::string> cached;
  EXPECT_TRUE(Vorna::AddressCache::GetInstance().GetAddressResult(domain.c_str(), cached));
  EXPECT_EQ(answers.lists[0], cached);
  // The bundle stores the server's URL under the domain, so it can be looked up later for the same
  // domain.
  EXPECT_EQ(server, std::string(VBase::Bundle::GetInstance()
                                    .GetString("address_server_address", domain.c_str(), "")
                                    .c_str()));
  EXPECT_EQ(server, AddressService::GetServerList(domain).front().url);

  // A second request for the same domain comes from the cache at once.
  Answers again;
  EXPECT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, again.Callback()));
  // The callback has already run when GetServiceAddress returns; no Update and no new query are
  // needed.
  ASSERT_EQ(1u, again.codes.size());
  EXPECT_EQ(cached, again.lists[0]);
}

// A message that is not of the reply type ends its session with -9, and a reply whose body is
// incomplete or reports a failure ends it with -11. The listener hears of a result only in the row
// where the server sent a complete non-zero one.
TEST_F(AddressServiceTest, FaultyRepliesEndTheirSessionWithTheirCode) {
  struct Case {
    const char* name;
    Bytes message;
    int code;
    std::vector<int> queryResults;
  };
  // Field 1 is there but field 2 is not; the two zero bytes then end the inner struct and the
  // outer one. The bytes are well formed, so the failure comes from the missing field.
  const Bytes missingReason = Cat({{0x0c}, I16(0), {0x08}, I16(1), I32(0), {0x00}, {0x00}});
  // This body reads without fault. The server's own 17 goes to the listener, while the caller sees
  // the general -11.
  const Bytes nonZero = Cat(
      {{0x0c}, I16(0), {0x08}, I16(1), I32(17), {0x0b}, I16(2), I32(1), Text("x"), {0x00}, {0x00}});
  // An unknown field 5 takes the place of field 0: skipping it is not enough, since nothing is
  // left to take the answer from.
  const Bytes noSuccess = Cat({{0x08}, I16(5), I32(1), {0x00}});
  // The reason claims 40 bytes and the message ends right there.
  const Bytes truncated = Cat({{0x0c}, I16(0), {0x08}, I16(1), I32(0), {0x0b}, I16(2), I32(40)});
  // The list announces eight million structs and brings none. The count must not be believed; the
  // case has to end like any other cut-off body.
  const Bytes hugeList = Cat({{0x0c},
                              I16(0),
                              {0x08},
                              I16(1),
                              I32(0),
                              {0x0b},
                              I16(2),
                              I32(0),
                              {0x0f},
                              I16(3),
                              {0x0c},
                              I32(8000000)});
  const std::vector<Case> cases = {
      {"exception type", Reply(0, Bytes{0x00}, 0x03), -9, {}},
      {"call type", Reply(0, Bytes{0x00}, 0x01), -9, {}},
      {"missing reason", Reply(0, missingReason), -11, {}},
      {"non-zero result", Reply(0, nonZero), -11, {17}},
      {"no success field", Reply(0, noSuccess), -11, {}},
      {"truncated body", Reply(0, truncated), -11, {}},
      {"list count beyond the bytes", Reply(0, hugeList), -11, {}},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message. A failed ASSERT leaves the whole test, so the rows
    // after it would not run.
    SCOPED_TRACE(c.name);
    // A service per row gives each query the seqid 0 that its reply carries, and keeps sessions
    // from one row out of the next.
    AddressService svc;
    ASSERT_EQ(0, svc.Init(102400, 10, false, 0));
    Listener l;
    svc.SetAddressInfoCallback(&l);
    Answers a;
    const std::string d = FreshDomain();
    ASSERT_EQ(0, svc.GetServiceAddress(d, "dir", 7, 1234, a.Callback()));
    // Planted by hand so that its absence at the end proves a removal and not merely that nothing
    // was stored.
    VBase::Bundle::GetInstance().SetString("address_server_address", d.c_str(), "tcp://x:1");
    svc.Update();
    // Last is the connection made most recently, which here belongs to this row's service.
    FakeConnection* conn = FakeConnections::Last();
    ASSERT_NE(nullptr, conn);
    conn->ReportConnect(0);
    svc.Update();
    ASSERT_EQ(1u, conn->writes.size());
    conn->Deliver({c.message});
    ASSERT_EQ(1u, a.codes.size());
    EXPECT_EQ(c.code, a.codes[0]);
    EXPECT_EQ("<null>", a.lists[0][0]);
    EXPECT_EQ(0u, svc.SessionCount());
    EXPECT_EQ(c.queryResults, l.query);
    // A failed query forgets the remembered server of the domain.
    EXPECT_FALSE(VBase::Bundle::GetInstance().HasKey("address_server_address", d.c_str()));
  }
}

// Without a readable header there is no seqid, so the service cannot tell whose request failed. It
// logs the fault, answers nobody and leaves the session waiting.
TEST_F(AddressServiceTest, UnreadableHeaderLeavesTheSessionToItsTimeOut) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  service.Update();
  test_support::DebugCapture capture;
  // The length promises 26 characters and a single one follows.
  c->Deliver({Bytes{0x00, 0x00, 0x00, 0x1a, 'Q'}});
  EXPECT_EQ(1u, capture.Count("exception : "));
  EXPECT_TRUE(answers.codes.empty());
  EXPECT_EQ(1u, service.SessionCount());
  // A reply for a seqid without session is dropped.
  c->Deliver({Reply(5, OkBody({}))});
  EXPECT_EQ(1u, capture.Count("session is expired(5)"));
  EXPECT_TRUE(answers.codes.empty());
}

TEST_F(AddressServiceTest, SessionsExpireAtTheirDeadlineInSeqidOrder) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  // The service name differs from the first request and no reply has been cached yet, so this one
  // is queued as well and both sessions start in the same second.
  ASSERT_EQ(0, service.GetServiceAddress(domain, "gate", 1, 1234, answers.Callback()));
  service.Update();
  ASSERT_EQ(2u, c->writes.size());
  ASSERT_EQ(2u, service.SessionCount());
  // One second short of the time-out: Update must leave both sessions alone.
  FakeClock::Advance(9);
  service.Update();
  EXPECT_TRUE(answers.codes.empty());
  test_support::DebugCapture capture;
  // A session expires on reaching 10 s, not a second later. Both end in this one Update, each with
  // -2.
  FakeClock::Advance(1);
  service.Update();
  EXPECT_EQ((std::vector<int>{-2, -2}), answers.codes);
  EXPECT_EQ(1u, capture.Count("process timeout id:0"));
  EXPECT_EQ(2u, capture.Count("rpc timeout"));
  EXPECT_EQ(0u, service.SessionCount());
  // The late reply finds no session.
  c->Deliver({Reply(0, OkBody({}))});
  // The count stays at two: a caller that was told of the time-out must not be called a second
  // time.
  EXPECT_EQ(2u, answers.codes.size());
}

TEST_F(AddressServiceTest, HostNamesInAReplyAreResolvedAndComeFirst) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  service.Update();
  // One host name is enough to hold back the whole reply, including the numeric address that could
  // have been given at once.
  c->Deliver({Reply(0, OkBody({Entry("10.0.0.9", 9), Entry("localhost", 80)}))});
  // Parked until the next tick.
  EXPECT_TRUE(answers.codes.empty());
  service.Update();
  ASSERT_EQ(1u, answers.codes.size());
  EXPECT_EQ(0, answers.codes[0]);
  const std::vector<std::string>& list = answers.lists[0];
  // How many addresses localhost has depends on the machine, so only a minimum is required: one
  // resolved address and the numeric one.
  ASSERT_GE(list.size(), 2u);
  // The numeric entry came first in the reply but ends up last, behind the addresses found by
  // lookup.
  EXPECT_EQ("tcp://10.0.0.9:9", list.back());
  bool loopback = false;
  // The last element is left out because it was checked above. Either loopback form will do, as
  // the machine may resolve localhost to IPv4, IPv6 or both.
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    loopback = loopback || list[i] == "tcp://127.0.0.1:80" || list[i] == "tcp://[::1]:80";
  }
  EXPECT_TRUE(loopback);
}

TEST_F(AddressServiceTest, ParkedReplyPastItsDeadlineIsSettledByTheTimeOut) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  service.Update();
  c->Deliver({Reply(0, OkBody({Entry("localhost", 80)}))});
  FakeClock::Advance(10);
  test_support::DebugCapture capture;
  // This one Update has both an expired session and a parked reply to handle. The time-out ends
  // the session, and the parked reply then finds none, so the caller hears -2 once and never gets
  // the late list.
  service.Update();
  EXPECT_EQ((std::vector<int>{-2}), answers.codes);
  EXPECT_EQ(1u, capture.Count("session 0 not existed"));
}

TEST_F(AddressServiceTest, OneNoticeForSeveralRepliesSettlesThemAll) {
  FakeConnection* c = QueueAndConnect();
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(0, service.GetServiceAddress(domain, "gate", 1, 1234, answers.Callback()));
  service.Update();
  ASSERT_EQ(2u, c->writes.size());
  // The replies come in the opposite order to the queries. Answers follow the order of delivery,
  // while the seqid decides which request each one belongs to.
  c->Deliver({Reply(1, OkBody({Entry("10.0.0.2", 2)})), Reply(0, OkBody({Entry("10.0.0.1", 1)}))});
  ASSERT_EQ(2u, answers.codes.size());
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.2:2"}), answers.lists[0]);
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.1:1"}), answers.lists[1]);
}

// A name reads as service, unit and game, split at the first three dots, with a scheme in front
// ignored. The code tells which dot is missing: -2 for the first, -3 for the second, -4 for the
// third. Parts that are not numbers are read as 0 and not refused, as "s.x.y.z" shows.
TEST_F(AddressServiceTest, ParseDomainNameCases) {
  struct Case {
    const char* name;
    int result;
    const char* service;
    int64_t unit;
    int64_t game;
  };
  const Case cases[] = {
      {"tcp://dir.7.1234.domain.example:443", 0, "dir", 7, 1234},
      {"gate.3.99.vorna", 0, "gate", 3, 99},
      {"svc.1.99", -4, "", 0, 0},
      {"svc.1", -3, "", 0, 0},
      {"svc", -2, "", 0, 0},
      {"s.x.y.z", 0, "s", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addr_svr::ReqQueryAddrInfo req;
    EXPECT_EQ(c.result, AddressService::ParseDomainName(c.name, &req));
    // What a failed parse leaves in the request is not checked; those columns are fillers.
    if (c.result == 0) {
      EXPECT_EQ(c.service, req.service_name);
      EXPECT_EQ(c.unit, req.unit_id);
      EXPECT_EQ(c.game, req.game_id);
    }
  }
  // The name itself would parse, so the -1 is for the null output.
  EXPECT_EQ(-1, AddressService::ParseDomainName("a.b.c.d", nullptr));
}

TEST_F(AddressServiceTest, EveryRequestIsAnsweredOrRefused) {
  // svc.1.99 lacks its third dot: refused at once, so no caller waits for an answer.
  EXPECT_EQ(-1, service.GetServiceAddress("tcp://svc.1.99:80", answers.Callback()));
  EXPECT_EQ(0u, service.PendingRequestCount());
  EXPECT_TRUE(answers.codes.empty());

  // A query the connection does not take is answered with the write failure.
  ASSERT_EQ(0, service.GetServiceAddress(domain, "bad", 0, 0, answers.Callback()));
  service.Update();
  FakeConnection* c = FakeConnections::Last();
  ASSERT_NE(nullptr, c);
  // Set before the Update that writes the query; once a write had succeeded, the request would be
  // waiting for a reply.
  c->writeResult = 7;
  c->ReportConnect(0);
  service.Update();
  // A refused write uses up no sequence id and opens no session; the caller gets -4 at once
  // instead of waiting for the time-out.
  EXPECT_EQ(0u, service.GetSeqId());
  EXPECT_EQ(0u, service.SessionCount());
  EXPECT_EQ(std::vector<int>{-4}, answers.codes);
  EXPECT_EQ(std::vector<std::string>{"<null>"}, answers.lists.at(0));

  // Taken: it waits for its reply under a sequence id.
  c->writeResult = 0;
  // The same parts can be queued again because the failed request has left the queue. The
  // connection survived the failed write, so one Update sends this query.
  ASSERT_EQ(0, service.GetServiceAddress(domain, "bad", 0, 0, answers.Callback()));
  service.Update();
  EXPECT_EQ(1u, service.GetSeqId());
  EXPECT_EQ(1u, service.SessionCount());
  EXPECT_EQ(1u, answers.codes.size());
}

// A host counts as a name when it is not a numeric address. IPv4 and IPv6 are recognised with or
// without a scheme and port, and the colons of a bare IPv6 address are not taken for a port.
TEST_F(AddressServiceTest, IsDomainNameCases) {
  EXPECT_FALSE(AddressService::IsDomainName("tcp://10.1.2.3:8080"));
  EXPECT_FALSE(AddressService::IsDomainName("tcp://[::1]:80"));
  EXPECT_FALSE(AddressService::IsDomainName("2001:db8::1"));
  EXPECT_FALSE(AddressService::IsDomainName("10.0.0.1"));
  EXPECT_TRUE(AddressService::IsDomainName("tcp://name.example:80"));
  EXPECT_TRUE(AddressService::IsDomainName("localhost"));
}

TEST_F(AddressServiceTest, ImmediateAnswers) {
  // A URL whose host is an address is its own answer.
  EXPECT_EQ(0, service.GetServiceAddress("tcp://10.9.8.7:80", answers.Callback()));
  EXPECT_EQ(-1, service.GetServiceAddress("", answers.Callback()));
  EXPECT_EQ(-1, service.GetServiceAddress("tcp://10.9.8.7:80", nullptr));
  EXPECT_EQ(-1, service.GetServiceAddress("", "dir", 1, 1, answers.Callback()));
  // Of the four calls above, only the first ran the callback; the three refusals are told by their
  // -1.
  ASSERT_EQ(1u, answers.codes.size());
  EXPECT_EQ((std::vector<std::string>{"tcp://10.9.8.7:80"}), answers.lists[0]);

  // Direct mode answers a request by parts with the domain itself.
  AddressService direct;
  // The true argument selects direct mode. The domain comes back as the single address, and the
  // check at the end shows that no connection was made for any call in this test.
  ASSERT_EQ(0, direct.Init(102400, 10, true, 0));
  Answers d;
  EXPECT_EQ(0, direct.GetServiceAddress(domain, "dir", 1, 1, d.Callback()));
  EXPECT_EQ((std::vector<std::string>{domain}), d.lists.at(0));
  EXPECT_TRUE(FakeConnections::Made().empty());
}

TEST_F(AddressServiceTest, SameRequestQueuedTwiceIsRefusedUntilSent) {
  ASSERT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
  // Requests are compared while they wait in the queue: the same domain, service, unit and game
  // are refused there, and the return value is the caller's only notice.
  EXPECT_EQ(-1, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
  service.Update();
  FakeConnections::Last()->ReportConnect(0);
  service.Update();
  // The first request has been sent and has left the queue, so the same one may be queued again
  // even though its reply is still outstanding.
  EXPECT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
}

TEST_F(AddressServiceTest, ServersComeFromDnsTimesPortsThenTheRememberedOne) {
  // Stored before the list is built, and with a host and port the lookup does not produce, so it
  // shows up as an entry of its own.
  VBase::Bundle::GetInstance().SetString("address_server_address", domain.c_str(),
                                         "tcp://127.0.0.9:7000");
  ASSERT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
  const std::vector<tolvo::rpc::AddrServerAddress> list = AddressService::GetServerList(domain);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("tcp://127.0.0.1:8085", list[0].url);
  EXPECT_TRUE(list[0].resolvedByDNS);
  EXPECT_EQ("tcp://127.0.0.1:8080", list[1].url);
  EXPECT_EQ("tcp://127.0.0.9:7000", list[2].url);
  EXPECT_FALSE(list[2].resolvedByDNS);

  // One request and a 10 s time-out: connect time-out 9 s; the servers are walked in turn.
  FakeConnections::ConnectResult() = 5;
  service.Update();
  service.Update();
  FakeConnections::ConnectResult() = 0;
  service.Update();
  ASSERT_EQ(3u, FakeConnections::Urls().size());
  EXPECT_EQ("tcp://127.0.0.1:8085", FakeConnections::Urls()[0]);
  EXPECT_EQ("tcp://127.0.0.1:8080", FakeConnections::Urls()[1]);
  EXPECT_EQ("tcp://127.0.0.9:7000", FakeConnections::Urls()[2]);
  // The session time-out is divided by the number of waiting requests, less one second: 10 / 1 - 1
  // = 9.
  EXPECT_EQ(9, FakeConnections::Last()->connectTimeout);
  // The two connections that failed to open were destroyed; the third stays in use.
  EXPECT_EQ(2, FakeConnections::Destroyed());
}

TEST_F(AddressServiceTest, ConnectTimeOutIsSharedByTheQueueButNotBelowTheFastTime) {
  // Each request has its own service name, since equal ones would be refused as duplicates and the
  // queue would hold only one.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0,
              service.GetServiceAddress(domain, "s" + std::to_string(i), 1, 1, answers.Callback()));
  }
  service.Update();
  ASSERT_NE(nullptr, FakeConnections::Last());
  EXPECT_EQ(5, FakeConnections::Last()->connectTimeout);  // 10 / 4 - 1 = 1, raised to 5
  EXPECT_EQ(0, FakeConnections::Last()->kind);
}

TEST_F(AddressServiceTest, ConnectFailureAndDisconnectRebuildOnTheNextServer) {
  FakeConnection* first = QueueAndConnect();
  ASSERT_NE(nullptr, first);
  // A non-zero code means the connection did not open. The listener hears of it at once, while the
  // replacement is made by the next Update.
  first->ReportConnect(4);
  EXPECT_EQ((std::vector<int>{1}), listener.connect);
  service.Update();
  ASSERT_EQ(2u, FakeConnections::Urls().size());
  // The rebuild moves on to another server instead of retrying the one that just failed.
  EXPECT_NE(FakeConnections::Urls()[0], FakeConnections::Urls()[1]);
  EXPECT_EQ(1, FakeConnections::Destroyed());
  // A rebuilt connection that says it is connected before its open callback sends nothing: the
  // message transport was unbound from the destroyed one.
  FakeConnection* second = FakeConnections::Last();
  second->connected = true;
  service.Update();
  EXPECT_TRUE(second->writes.empty());
  second->ReportConnect(0);
  service.Update();
  // The request stayed in the queue through the failed attempt, so it goes out on the second
  // connection, once and without being asked for again.
  EXPECT_EQ(1u, second->writes.size());
}

TEST_F(AddressServiceTest, EachRequestKeepsItsOwnDomain) {
  // A queued request is not stranded by an immediate answer given in between.
  ASSERT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
  Answers immediate;
  // This call is answered on the spot and must not replace the domain that the queued request is
  // waiting to be resolved for.
  ASSERT_EQ(0, service.GetServiceAddress("tcp://10.9.8.7:80", immediate.Callback()));
  service.Update();
  FakeConnection* c = FakeConnections::Last();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("tcp://127.0.0.1:8085", c->url);

  // Two requests of different domains on the one connection: each answer is cached under its
  // own key.
  const std::string other = FreshDomain();
  // Although the domain is another one, the request shares the connection already being opened;
  // both queries are written on it in one Update.
  ASSERT_EQ(0, service.GetServiceAddress(other, "gate", 2, 1234, answers.Callback()));
  c->ReportConnect(0);
  service.Update();
  ASSERT_EQ(2u, c->writes.size());
  // The two replies carry different addresses, so an answer cached under the wrong domain would
  // show in the comparison below.
  c->Deliver({Reply(0, OkBody({Entry("10.0.0.1", 1)})), Reply(1, OkBody({Entry("10.0.0.2", 2)}))});
  ASSERT_EQ(2u, answers.codes.size());
  std::vector<std::string> first;
  std::vector<std::string> second;
  ASSERT_TRUE(Vorna::AddressCache::GetInstance().GetAddressResult(domain.c_str(), first));
  ASSERT_TRUE(Vorna::AddressCache::GetInstance().GetAddressResult(other.c_str(), second));
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.1:1"}), first);
  EXPECT_EQ((std::vector<std::string>{"tcp://10.0.0.2:2"}), second);
}

TEST_F(AddressServiceTest, NoNetworkNoConnection) {
  // State 0 means there is no network. Requests are still accepted and stay queued, and Update
  // opens no connection for them.
  service.OnNetworkStateChanged(0);
  ASSERT_EQ(0, service.GetServiceAddress(domain, "dir", 7, 1234, answers.Callback()));
  service.Update();
  EXPECT_TRUE(FakeConnections::Urls().empty());
  service.OnNetworkStateChanged(1);
  // The waiting request is taken up as soon as the network is back; the caller does not have to
  // repeat it.
  service.Update();
  EXPECT_EQ(1u, FakeConnections::Urls().size());
}

}  // namespace
