// The realm client and its HTTP request handler against a scripted loopback HTTP answerer:
// the request URLs as they arrive, every answer code, one request in flight, the transfer
// settings, the body cap and the log.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "rime/RimeRealm.h"
#include "rime_connector/ScriptedHttp.h"
#include "support/DebugCapture.h"

using namespace rime_connector_test;

namespace {

// The number becomes the last path segment of every request, so the targets written out in the URL
// test contain 7001 and must change with it.
constexpr uint64_t kGameId = 7001;

// Owns one ready-to-use realm handle for the length of a test. Tests that keep a server running
// declare it first, so the handle is destroyed before the server it talks to.
struct Realm {
  rimeclt_realm_handle* h = nullptr;
  explicit Realm(const std::string& url) {
    // ASSERT macros return from the enclosing function, which a constructor does not allow, so a
    // failure here is only recorded and the remaining setters still run.
    EXPECT_EQ(0, rimeclt_api_realm_create(&h, kGameId));
    EXPECT_EQ(0, rimeclt_api_realm_init(h));
    // Platform, auth type and channel are different non-zero numbers: a swapped pair shows in the
    // URL, and zero would be refused by the setters with -2.
    rimeclt_api_realm_set_platform(h, 5);
    rimeclt_api_realm_set_token(h, "tok-en.~_", 1700000000);
    rimeclt_api_realm_set_auth_type(h, 3);
    rimeclt_api_realm_set_channel(h, 9);
    rimeclt_api_realm_set_openid(h, "open-1");
    rimeclt_api_realm_set_realm_url(h, url.c_str());
  }
  ~Realm() { rimeclt_api_realm_destroy(&h); }

  // Updates until an answer bit shows (progress deadline: the client's own time-out ends every
  // transfer, so 15 s without an answer is a failure).
  rimeclt_realm_event Await() {
    // Starts from zero on every call, so the bits of an earlier answer cannot end this wait.
    rimeclt_realm_event ev = {0, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      EXPECT_EQ(0, rimeclt_api_realm_update(h, &ev));
      if (ev.bits != 0) return ev;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Records a failure without stopping the test: the caller carries on with an event whose bits
    // are zero.
    ADD_FAILURE() << "no realm answer";
    return ev;
  }
};

// Only the arriving targets matter here. The queued "{}" has no result and so is no valid answer,
// but it ends each request and lets the next one start.
TEST(RealmClient, RequestUrlsAsTheServerReceivesThem) {
  ScriptedHttp server;
  // A base URL ending in a slash gives two slashes before the version segment.
  Realm realm(server.Url() + "/");
  rimeclt_api_realm_set_token(realm.h, "a b&c=d/é", -1);
  // Targets are compared as whole strings, so parameter order is checked too, and the empty
  // sdkversion must keep its name and equals sign.
  const std::string q = "?authtype=3&os=5&channelid=9&sdkversion=&openid=open-1";
  // A space is sent as %20, not as a plus sign, and the accented letter as its two UTF-8 bytes,
  // %C3%A9. The expiry of -1 goes out as an unsigned 64-bit number, 2^64 - 1.
  const std::string tok = "&token=a%20b%26c%3Dd%2F%C3%A9&expired=18446744073709551615";
  struct Case {
    std::function<int()> start;
    std::string target;
  } cases[] = {
      {[&] { return rimeclt_api_realm_auth(realm.h); }, "//v2/rime/auth/7001" + q + tok},
      {[&] { return rimeclt_api_realm_auth_and_get_dir_all(realm.h); },
       "//v2/rime/all/7001" + q + tok},
      {[&] { return rimeclt_api_realm_get_dir_all(realm.h); },
       "//v2/rime/dir/7001?openid=open-1&type=1"},
      {[&] { return rimeclt_api_realm_get_dir_by_platform(realm.h, -4); },
       "//v2/rime/dir/7001?openid=open-1&type=2&platform=-4"},
      {[&] { return rimeclt_api_realm_get_dir_by_platform_and_leaf(realm.h, 6, 77); },
       "//v2/rime/dir/7001?openid=open-1&type=3&platform=6&leaf=77"},
  };
  size_t n = 0;
  for (auto& c : cases) {
    server.Push("{}");
    ASSERT_EQ(0, c.start());
    realm.Await();
    // One server records all five requests, so the n-th case waits for n of them and reads index n
    // - 1; the third waits for three and reads index 2.
    ++n;
    ASSERT_TRUE(server.WaitRequests(n));
    EXPECT_EQ(c.target, server.Targets()[n - 1]);
  }
  // A GET with no "Expect" header and no body.
  const std::string head = server.Heads()[0];
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(0u, head.rfind("GET ", 0));
  EXPECT_EQ(std::string::npos, head.find("Expect:"));
}

// One scripted answer and the record it must leave behind. The kind picks both the request to
// start and the response record to read, so the two switches in the test must stay in step.
struct AnswerCase {
  const char* name;
  int kind;  // 1 auth, 2 dir, 3 by platform, 4 by platform and leaf
  int status;
  const char* body;
  // Expected realm_result: the server's own number when it can be read, such as 5, or one of the
  // client's negative codes when the answer is unusable.
  int result;
  // In this table the status is 0 exactly when the result is 0, and -1002 for every other result,
  // whether it came from the server or from parsing.
  int respStatus;
  const char* field;  // login_key / dir_server after the answer
};

class RealmAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RealmAnswers, ResultCodeAndFields) {
  const AnswerCase& c = GetParam();
  ScriptedHttp server;
  Realm realm(server.Url());
  // Queued before the request starts, so the reply is ready when the request arrives.
  server.Push(c.body, c.status);
  // No request returns -99 here, so a row with an unknown kind stops at the assertion below,
  // before the null record pointer is used.
  int rc = -99;
  switch (c.kind) {
    case 1:
      rc = rimeclt_api_realm_auth(realm.h);
      break;
    case 2:
      rc = rimeclt_api_realm_get_dir_all(realm.h);
      break;
    case 3:
      rc = rimeclt_api_realm_get_dir_by_platform(realm.h, 1);
      break;
    case 4:
      rc = rimeclt_api_realm_get_dir_by_platform_and_leaf(realm.h, 1, 2);
      break;
  }
  ASSERT_EQ(0, rc);
  realm.Await();
  // The codes are read through the part common to all records, while the text field must be
  // fetched from the specific record because its name differs between login and directory answers.
  const rimeclt_realm_response* r = nullptr;
  std::string field;
  switch (c.kind) {
    case 1:
      r = rimeclt_api_realm_get_auth_response(realm.h);
      field = rimeclt_api_realm_get_auth_response(realm.h)->login_key.c_str();
      break;
    case 2:
      r = rimeclt_api_realm_get_dir_all_response(realm.h);
      field = rimeclt_api_realm_get_dir_all_response(realm.h)->dir_server.c_str();
      break;
    case 3:
      r = rimeclt_api_realm_get_dir_platform_response(realm.h);
      field = rimeclt_api_realm_get_dir_platform_response(realm.h)->dir_server.c_str();
      break;
    case 4:
      r = rimeclt_api_realm_get_dir_platform_and_leaf_response(realm.h);
      field = rimeclt_api_realm_get_dir_platform_and_leaf_response(realm.h)->dir_server.c_str();
      break;
  }
  // Holds for every row, including the 500 and 502 answers and the empty body: an HTTP error
  // status is not a transfer failure, and only the body decides the result.
  EXPECT_EQ(0, r->transfer_code);
  EXPECT_EQ(c.result, r->realm_result);
  EXPECT_EQ(c.respStatus, rimeclt_realm_response_status(r));
  // Each row uses a new client, so an empty field was never filled. A login key is stored before
  // the ticket is checked and survives a missing ticket, but a directory server is not stored when
  // the platform or leaf beside it is bad.
  EXPECT_EQ(std::string(c.field), field);
}

// The codes follow the order of the checks: -10000 for no integer result within 32 bits, -10020
// for no data, -10030 for data that is an array, -10040 for the login key, -10050 for the ticket
// and -10070 for directory fields. Null data passes the array check and fails at the key, giving
// -10040. The number 2147483648 is one above the largest 32-bit integer, and -2147483649 one below
// the smallest. A result written as 0.0 or 0e0 is refused although its value is zero.
const AnswerCase kAnswers[] = {
    {"AuthOk", 1, 200, R"({"result":0,"data":{"login_key":"K","login_ticket":"T"}})", 0, 0, "K"},
    {"StatusIgnored", 1, 500, R"({"result":0,"data":{"login_key":"K","login_ticket":"T"}})", 0, 0,
     "K"},
    {"RealmError", 1, 200, R"({"result":5,"msg":"bad token"})", 5, -1002, ""},
    {"NoData", 1, 200, R"({"result":0})", -10020, -1002, ""},
    {"DataArray", 1, 200, R"({"result":0,"data":[1]})", -10030, -1002, ""},
    {"NullDataNoKey", 1, 200, R"({"result":0,"data":null})", -10040, -1002, ""},
    {"KeyNotText", 1, 200, R"({"result":0,"data":{"login_key":5,"login_ticket":"T"}})", -10040,
     -1002, ""},
    {"NoTicketKeyKept", 1, 200, R"({"result":0,"data":{"login_key":"K"}})", -10050, -1002, "K"},
    {"ResultText", 1, 200, R"({"result":"0","data":{}})", -10000, -1002, ""},
    {"ResultReal", 1, 200, R"({"result":0.0,"data":{}})", -10000, -1002, ""},
    {"ResultExponent", 1, 200, R"({"result":0e0,"data":{}})", -10000, -1002, ""},
    {"ResultAboveInt32", 1, 200, R"({"result":2147483648})", -10000, -1002, ""},
    {"ResultBelowInt32", 1, 200, R"({"result":-2147483649})", -10000, -1002, ""},
    {"NoResult", 1, 200, R"({"data":{}})", -10000, -1002, ""},
    {"TopLevelArray", 1, 200, R"([0])", -10000, -1002, ""},
    {"Html502", 1, 502, "<html><body>Bad Gateway</body></html>", -10000, -1002, ""},
    {"EmptyBody", 1, 200, "", -10000, -1002, ""},
    {"DirOk", 2, 200, R"({"result":0,"data":{"dir_server":"tcp://d:1"}})", 0, 0, "tcp://d:1"},
    {"DirMissing", 2, 200, R"({"result":0,"data":{}})", -10070, -1002, ""},
    {"DirNotText", 2, 200, R"({"result":0,"data":{"dir_server":1}})", -10070, -1002, ""},
    {"PlatformOk", 3, 200, R"({"result":0,"data":{"dir_server":"s","dir_platform":3}})", 0, 0, "s"},
    {"PlatformNotNumber", 3, 200, R"({"result":0,"data":{"dir_server":"s","dir_platform":"3"}})",
     -10070, -1002, ""},
    {"LeafOk", 4, 200, R"({"result":0,"data":{"dir_server":"s","dir_platform":3,"dir_leaf":4}})", 0,
     0, "s"},
    {"LeafMissing", 4, 200, R"({"result":0,"data":{"dir_server":"s","dir_platform":3}})", -10070,
     -1002, ""},
};

// The row name becomes part of the test name, so names must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, RealmAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealmClient, AnswerFieldsAndMessage) {
  ScriptedHttp server;
  Realm realm(server.Url());
  server.Push(R"({"result":0,"data":{"dir_server":"srv","dir_platform":3,"dir_leaf":-4}})");
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_by_platform_and_leaf(realm.h, 3, -4));
  rimeclt_realm_event ev = realm.Await();
  // Compared for equality, so a bit belonging to any other kind of request would fail the test.
  EXPECT_EQ(rimeclt::kRealmEventDirLeaf, ev.bits);
  EXPECT_EQ(2, ev.count);
  auto* leaf = rimeclt_api_realm_get_dir_platform_and_leaf_response(realm.h);
  EXPECT_EQ(3, leaf->dir_platform);
  EXPECT_EQ(-4, leaf->dir_leaf);

  server.Push(R"({"result":0,"data":{"login_key":"K1","login_ticket":"T1"}})");
  ASSERT_EQ(0, rimeclt_api_realm_auth(realm.h));
  realm.Await();
  server.Push(R"({"result":5,"msg":"expired"})");
  ASSERT_EQ(0, rimeclt_api_realm_auth(realm.h));
  realm.Await();
  auto* auth = rimeclt_api_realm_get_auth_response(realm.h);
  // A caller must look at realm_result before using the login fields: this refused login still
  // shows the key and ticket of the one before it.
  EXPECT_EQ(5, auth->realm_result);
  EXPECT_STREQ("expired", auth->realm_msg.c_str());
  // The record is not cleared between answers.
  EXPECT_STREQ("K1", auth->login_key.c_str());
  EXPECT_STREQ("T1", auth->login_ticket.c_str());
}

// One answer fills two records here, so a login failure has to reach the directory record even
// when the body carries a directory server.
TEST(RealmClient, CombinedAnswerWithoutTicketFailsTheDirectoryRecordToo) {
  ScriptedHttp server;
  Realm realm(server.Url());
  server.Push(R"({"result":0,"data":{"login_key":"K","login_ticket":"T","dir_server":"d1"}})");
  ASSERT_EQ(0, rimeclt_api_realm_auth_and_get_dir_all(realm.h));
  rimeclt_realm_event ev = realm.Await();
  // Both bits arrive in a single event, so a reader must test the bits separately instead of
  // comparing with one of them.
  EXPECT_EQ(rimeclt::kRealmEventAuth | rimeclt::kRealmEventDirAll, ev.bits);
  EXPECT_EQ(3, ev.count);
  EXPECT_EQ(0, rimeclt_realm_response_status(rimeclt_api_realm_get_dir_all_response(realm.h)));
  EXPECT_STREQ("d1", rimeclt_api_realm_get_dir_all_response(realm.h)->dir_server.c_str());

  // The first body lacks the key and the second lacks the ticket. Both carry "d2", so a failing
  // code in the directory record cannot come from a missing server.
  struct {
    const char* body;
    int code;
  } cases[] = {{R"({"result":0,"data":{"login_ticket":"T","dir_server":"d2"}})", -10040},
               {R"({"result":0,"data":{"login_key":"K","dir_server":"d2"}})", -10050}};
  for (auto& c : cases) {
    server.Push(c.body);
    ASSERT_EQ(0, rimeclt_api_realm_auth_and_get_dir_all(realm.h));
    realm.Await();
    EXPECT_EQ(c.code, rimeclt_api_realm_get_auth_response(realm.h)->realm_result);
    // A reader of the directory record must not take the stale "d1" for a fresh answer.
    EXPECT_EQ(c.code, rimeclt_api_realm_get_dir_all_response(realm.h)->realm_result);
  }
  // The reverse does not hold: a good login without a directory server keeps its result of 0, and
  // only the directory record gets -10070.
  server.Push(R"({"result":0,"data":{"login_key":"K","login_ticket":"T"}})");
  ASSERT_EQ(0, rimeclt_api_realm_auth_and_get_dir_all(realm.h));
  realm.Await();
  EXPECT_EQ(0, rimeclt_api_realm_get_auth_response(realm.h)->realm_result);
  EXPECT_EQ(-10070, rimeclt_api_realm_get_dir_all_response(realm.h)->realm_result);
}

TEST(RealmClient, OneRequestInFlight) {
  ScriptedHttp server;
  Realm realm(server.Url());
  server.Push(R"({"result":0,"data":{"dir_server":"a"}})");
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(realm.h));
  EXPECT_FALSE(rimeclt_api_realm_can_send(realm.h));
  // The handle as a whole is busy, so other kinds of request are refused too. The refusals leave
  // the running transfer alone, and its answer still arrives below.
  EXPECT_EQ(-1001, rimeclt_api_realm_auth(realm.h));
  EXPECT_EQ(-1001, rimeclt_api_realm_get_dir_by_platform(realm.h, 1));
  realm.Await();
  EXPECT_TRUE(rimeclt_api_realm_can_send(realm.h));
  server.Push(R"({"result":0,"data":{"dir_server":"b"}})");
  EXPECT_EQ(0, rimeclt_api_realm_get_dir_all(realm.h));
  realm.Await();
  // Four requests were attempted and two were accepted, so the refused ones never reached the
  // server.
  EXPECT_EQ(2u, server.Targets().size());
  EXPECT_STREQ("b", rimeclt_api_realm_get_dir_all_response(realm.h)->dir_server.c_str());
}

TEST(RealmClient, RefusalsAndNullHandles) {
  // A bare handle, because the Realm helper calls init in its constructor and the state before
  // init could not be tested.
  rimeclt_realm_handle* h = nullptr;
  EXPECT_EQ(-2, rimeclt_api_realm_create(nullptr, 1));
  ASSERT_EQ(0, rimeclt_api_realm_create(&h, 1));
  // Before init there is no handler: every request is refused.
  rimeclt_api_realm_set_realm_url(h, "http://127.0.0.1:1");
  EXPECT_EQ(-1001, rimeclt_api_realm_auth(h));
  ASSERT_EQ(0, rimeclt_api_realm_init(h));
  // A repeated init is accepted and also returns 0.
  EXPECT_EQ(0, rimeclt_api_realm_init(h));
  EXPECT_EQ(-2, rimeclt_api_realm_set_platform(h, 0));
  EXPECT_EQ(-2, rimeclt_api_realm_set_channel(h, 0));
  EXPECT_EQ(-2, rimeclt_api_realm_set_auth_type(h, 0));
  rimeclt_api_realm_set_realm_url(h, "");
  EXPECT_EQ(-1003, rimeclt_api_realm_auth(h));
  EXPECT_EQ(-1003, rimeclt_api_realm_get_dir_all(h));
  EXPECT_EQ(-1003, rimeclt_api_realm_get_dir_by_platform(h, 1));
  EXPECT_EQ(-1003, rimeclt_api_realm_get_dir_by_platform_and_leaf(h, 1, 1));
  // The combined request reports the missing URL as -1 where the others give -1003, so callers
  // should test for non-zero and not for one particular code.
  EXPECT_EQ(-1, rimeclt_api_realm_auth_and_get_dir_all(h));
  EXPECT_TRUE(rimeclt_api_realm_can_send(h));
  // A record starts with realm_result -1, and a request refused before sending leaves it so.
  EXPECT_EQ(-1, rimeclt_api_realm_get_auth_response(h)->realm_result);
  // These are the defaults after init: five seconds in all, at most half of that for connecting,
  // and both certificate checks on.
  EXPECT_EQ(5000, h->config.timeoutMs);
  EXPECT_EQ(2500, h->config.connectTimeoutMs);
  EXPECT_EQ(1, h->config.sslVerifyPeer);
  EXPECT_EQ(2, h->config.sslVerifyHost);
  rimeclt_api_realm_destroy(&h);

  EXPECT_EQ(-1, rimeclt_api_realm_auth(nullptr));
  EXPECT_EQ(-1, rimeclt_api_realm_init(nullptr));
  // Stopping or updating a null handle counts as success, whereas starting, initialising or
  // sending on one returns -1.
  EXPECT_EQ(0, rimeclt_api_realm_stop(nullptr));
  EXPECT_EQ(-1, rimeclt_api_realm_start(nullptr));
  // Filled with sevens so that a write would show: the count must still be 7 after updating a null
  // handle.
  rimeclt_realm_event ev = {7, 7};
  EXPECT_EQ(0, rimeclt_api_realm_update(nullptr, &ev));
  EXPECT_EQ(7, ev.count);
  EXPECT_EQ(nullptr, rimeclt_api_realm_get_auth_response(nullptr));
}

TEST(RealmClient, HostVerificationOneIsRefusedBeforeAnythingIsSent) {
  ScriptedHttp server;
  Realm realm(server.Url());
  test_support::DebugCapture log;
  rimeclt_api_realm_curl_set_opt_ssl_verify_host(realm.h, 1);
  // The option is applied even for a plain HTTP URL, and when it cannot be set the request fails
  // at its start instead of going out with another setting.
  EXPECT_EQ(-1001, rimeclt_api_realm_get_dir_all(realm.h));
  EXPECT_EQ(1u, log.Count("curl set CURLOPT_SSL_VERIFYHOST failed!"));
  // The failed start must leave the handle idle, or the requests in the loop below would be
  // refused as busy.
  EXPECT_TRUE(rimeclt_api_realm_can_send(realm.h));
  for (int value : {0, 2}) {
    rimeclt_api_realm_curl_set_opt_ssl_verify_host(realm.h, value);
    server.Push(R"({"result":0,"data":{"dir_server":"a"}})");
    ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(realm.h));
    realm.Await();
  }
  // The values 0 and 2 account for one request each, so the value 1 sent nothing.
  EXPECT_EQ(2u, server.Targets().size());
}

TEST(RealmClient, TransferFailuresKeepThePreviousResult) {
  // A refused connect: libcurl's code, realm_result as it was (-1 before any answer).
  {
    int port = 0;
    {
      // Opened only to learn a free port. Once it is destroyed nothing listens there, and the
      // connect is refused.
      ScriptedHttp gone;
      port = gone.Port();
    }
    Realm realm("http://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(0, rimeclt_api_realm_auth(realm.h));
    realm.Await();
    auto* r = rimeclt_api_realm_get_auth_response(realm.h);
    EXPECT_EQ(CURLE_COULDNT_CONNECT, r->transfer_code);
    EXPECT_EQ(-1, r->realm_result);
    // A failed transfer gives status -1003, which tells it apart from the -1002 of an answer that
    // arrived but was bad.
    EXPECT_EQ(-1003, rimeclt_realm_response_status(r));
  }
  // A stall past the total time-out (shortened here so the suite stays quick).
  {
    ScriptedHttp server;
    Realm realm(server.Url());
    // Written straight into the handle's settings, before the request starts, in place of the
    // default 5000 ms.
    realm.h->config.timeoutMs = 300;
    HttpReply stall;
    stall.stall = true;
    server.Push(stall);
    ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(realm.h));
    realm.Await();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT,
              rimeclt_api_realm_get_dir_all_response(realm.h)->transfer_code);
  }
}

TEST(RealmClient, BodyIsCappedAtOneMebibyte) {
  ScriptedHttp server;
  Realm realm(server.Url());
  const std::string head = R"({"result":0,"data":{"dir_server":"big"}})";
  // Trailing spaces are valid JSON white space, so the body reaches the limit exactly and still
  // parses. The JSON text takes 40 bytes and the padding the rest.
  std::string exact = head + std::string(rimeclt::kRealmMaxBody - head.size(), ' ');
  server.Push(exact);
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(realm.h));
  realm.Await();
  EXPECT_EQ(0, rimeclt_api_realm_get_dir_all_response(realm.h)->transfer_code);
  EXPECT_STREQ("big", rimeclt_api_realm_get_dir_all_response(realm.h)->dir_server.c_str());

  server.Push(exact + " ");
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(realm.h));
  realm.Await();
  // One byte over the limit ends the transfer: libcurl reports this code when the write callback
  // does not accept all the data it was given.
  EXPECT_EQ(CURLE_WRITE_ERROR, rimeclt_api_realm_get_dir_all_response(realm.h)->transfer_code);
  EXPECT_TRUE(rimeclt_api_realm_can_send(realm.h));
}

TEST(RealmClient, NoSecretInAnyLogLineWithVerboseTransfers) {
  ScriptedHttp server;
  test_support::DebugCapture log;
  // libcurl's own verbose output would go to standard error: catch that too.
  char errPath[] = "/tmp/rime_realm_stderr_XXXXXX";
  const int errFd = ::mkstemp(errPath);
  ASSERT_GE(errFd, 0);
  // Text still buffered belongs to the real standard error, so it is flushed before the descriptor
  // is switched.
  std::fflush(stderr);
  const int savedErr = ::dup(2);
  ::dup2(errFd, 2);
  {
    // The inner scope destroys the client while standard error is still redirected, so output from
    // its shutdown is caught as well.
    Realm realm(server.Url());
    rimeclt_api_realm_set_token(realm.h, "SECRET-TOKEN-77", 1);
    rimeclt_api_realm_curl_set_opt_verbose(realm.h, 1);
    server.Push(
        R"({"result":0,"data":{"login_key":"SECRET-KEY-55","login_ticket":"SECRET-TKT-33"}})");
    ASSERT_EQ(0, rimeclt_api_realm_auth(realm.h));
    realm.Await();
    // A body that is not JSON but holds a key, and a failing one.
    server.Push("login_key SECRET-KEY-55 <html>", 502);
    ASSERT_EQ(0, rimeclt_api_realm_auth_and_get_dir_all(realm.h));
    realm.Await();
    // Shows that the key was really parsed and stored, so its absence from the log is not due to a
    // failed login.
    EXPECT_STREQ("SECRET-KEY-55", rimeclt_api_realm_get_auth_response(realm.h)->login_key.c_str());
  }
  std::fflush(stderr);
  ::dup2(savedErr, 2);
  ::close(savedErr);
  std::string err;
  char buf[4096];
  ::lseek(errFd, 0, SEEK_SET);
  // Duplicated descriptors share one file position, which the writes left at the end of the file;
  // hence the rewind before this loop. Reading stops at end of file or on an error.
  for (ssize_t n; (n = ::read(errFd, buf, sizeof(buf))) > 0;) err.append(buf, size_t(n));
  ::close(errFd);
  ::unlink(errPath);
  EXPECT_EQ(std::string::npos, err.find("SECRET-TOKEN-77")) << err;
  // Guards the zero counts below, which an empty log would pass too.
  EXPECT_GT(log.Lines().size(), 3u);
  EXPECT_NE(std::string::npos, log.Text().find("curl: "));  // the verbose trace did run
  // The parameter name is searched for as well, so a logged request URL fails even if its token
  // were encoded differently.
  for (const char* secret : {"SECRET-TOKEN-77", "SECRET-KEY-55", "SECRET-TKT-33", "token="}) {
    EXPECT_EQ(0u, log.Count(secret)) << secret;
  }
}

TEST(CurlHandler, ResetClearsBodyCodeAndHandler) {
  // libcurl's global set-up has to come before the first handler is made.
  ASSERT_EQ(0, rimeclt::CurlGlobalInitOnce());
  rimeclt::CurlHandler handler;
  EXPECT_TRUE(handler.IsIdle());
  // Before any transfer the code is an error, so a handler that never ran cannot be taken for a
  // success.
  EXPECT_EQ(CURLE_FAILED_INIT, handler.TransferCode());
  std::string a = "{\"res", b = "ult\":1}";
  // libcurl passes a size and a count, and the bytes are their product. The two pieces, 5 and 7
  // bytes long, swap the factors, and must join into one 12-byte body.
  EXPECT_EQ(a.size(), rimeclt::CurlHandler::WriteData(&a[0], 1, a.size(), &handler));
  EXPECT_EQ(b.size(), rimeclt::CurlHandler::WriteData(&b[0], b.size(), 1, &handler));
  EXPECT_STREQ("{\"result\":1}", handler.Body().c_str());
  // A code different from the initial one, so that Reset putting it back can be seen.
  handler.MarkDone(7);
  EXPECT_TRUE(handler.IsDone());
  handler.Reset();
  EXPECT_TRUE(handler.IsIdle());
  EXPECT_EQ(0, handler.Body().GetLength());
  EXPECT_EQ(CURLE_FAILED_INIT, handler.TransferCode());
}

}  // namespace
