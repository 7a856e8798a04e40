// The realm server peer on its own, driven by libcurl's easy interface: what it records, what it
// answers and each fault it is scripted to show.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/realm/RealmPeer.h"

namespace {

using realm_peer::RealmAnswer;
using realm_peer::RealmPath;
using realm_peer::RealmPeer;
using realm_peer::RealmRequest;
using namespace std::chrono_literals;

// Sizes in the oversize tests are multiples of this, or one byte more, to land on either side of a
// limit.
constexpr size_t kMiB = 1024 * 1024;

struct Reply {
  // Starts as a failure, so a Reply that no transfer filled in cannot pass for CURLE_OK.
  CURLcode code = CURLE_FAILED_INIT;
  // Stays 0 when the server closes or stalls before a status line arrives.
  long status = 0;
  std::string body;
  std::string head;  // the status line and headers as received
};

// The defaults switch both certificate checks off, so a test states just the options it is about.
// The 20 second timeout turns a server that never answers into a failed transfer instead of a hung
// run.
struct GetOptions {
  // This and the two verify fields are long because curl_easy_setopt is variadic and reads a long
  // for these options; an int could be read at the wrong width.
  long timeoutMs = 20000;
  long verifyPeer = 0;
  long verifyHost = 0;
  std::string caInfo;
  std::vector<std::string> headers;
  size_t abortAfter = 0;  // the write callback refuses data once the body is this long
};

// libcurl calls this for each block of body data, with the pair that GetWith set up as the user
// pointer. Returning fewer bytes than were offered makes libcurl end the transfer with
// CURLE_WRITE_ERROR. The block that would cross the limit is refused whole, so with abortAfter at
// 1048576 the kept body never grows past that; 0 means no limit.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<std::pair<Reply*, const GetOptions*>*>(user);
  const size_t bytes = size * count;
  if (context->second->abortAfter != 0 &&
      context->first->body.size() + bytes > context->second->abortAfter) {
    return 0;
  }
  context->first->body.append(data, bytes);
  return bytes;
}

// Receives the status line and each header line in turn, so head ends up as the raw text, line
// ends included. It must return the full count or libcurl would abort the transfer.
size_t CollectHead(char* data, size_t size, size_t count, void* user) {
  static_cast<Reply*>(user)->head.append(data, size * count);
  return size * count;
}

// Global setup has to be finished before any handle is made, and one test calls Get from a second
// thread. call_once runs it once and makes a concurrent caller wait until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// One GET on the given easy handle (options of an earlier use are cleared first).
Reply GetWith(CURL* curl, const std::string& url, const GetOptions& options = {}) {
  Reply reply;
  // Holds pointers to locals. That works because curl_easy_perform blocks, so both callbacks have
  // finished before this function returns.
  std::pair<Reply*, const GetOptions*> context(&reply, &options);
  curl_slist* headers = nullptr;
  for (const std::string& header : options.headers) {
    // curl_slist_append copies the text but libcurl does not copy the list, so the list has to
    // live until the transfer is over.
    headers = curl_slist_append(headers, header.c_str());
  }
  // A reset clears the options, including the callback pointers left by an earlier call, but keeps
  // the handle's open connections. The connection reuse tests depend on that.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which is needed when transfers run on more than
  // one thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.verifyPeer);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.verifyHost);
  // Without a file here libcurl checks against its default authorities, which do not know a
  // self-signed certificate.
  if (!options.caInfo.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caInfo.c_str());
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHead);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  reply.code = curl_easy_perform(curl);
  // Read after the transfer, whatever its result: a body cut short still has the status that came
  // before it.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  return reply;
}

// Uses a new handle for each call and therefore a new connection. Tests about connection reuse
// call GetWith on a handle of their own instead.
Reply Get(const std::string& url, const GetOptions& options = {}) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  Reply reply = GetWith(curl, url, options);
  curl_easy_cleanup(curl);
  return reply;
}

// Authentication, combined and directory targets of game 42 as the realm client builds them.
const char kAuthQuery[] =
    "?authtype=3&os=1&channelid=7&sdkversion=&openid=player-1&token=tok.en_~9&expired=1700000000";
const std::string kAuthTarget = std::string("/v2/rime/auth/42") + kAuthQuery;
const std::string kAllTarget = std::string("/v2/rime/all/42") + kAuthQuery;
// Type 1 takes no further keys; type 2 adds platform, and type 3 adds platform and leaf.
const std::string kDirTarget = "/v2/rime/dir/42?openid=player-1&type=1";

// GoogleTest builds a new fixture object for each test, so each one starts with its own peer, an
// empty request record and empty answer queues.
class RealmPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    // These short values are spelled out in the expected bodies below, so changing one here means
    // changing them there as well.
    ASSERT_TRUE(peer.SetLogin("KEY", "TICKET", "10.0.0.1:7000"));
  }

  // The target is appended to the base URL as it stands, so it has to begin with "/" and be
  // escaped already.
  Reply Fetch(const std::string& target, const GetOptions& options = {}) {
    return Get(peer.BaseUrl() + target, options);
  }

  RealmPeer peer;
};

TEST_F(RealmPeerTest, RecordsEachTargetExactlyAsSent) {
  // A realm URL that ends in "/" gives "//v2"; the empty sdkversion is followed by "&openid=".
  const std::vector<std::string> targets = {
      "/" + kAuthTarget,
      kAllTarget,
      "/base" + kDirTarget,
      "/v2/rime/dir/42?openid=a%2Bb%20c%26d%3D&type=2&platform=3",
      "/v2/rime/dir/18446744073709551615?openid=&type=3&platform=-1&leaf=2147483647",
  };
  // The transfers run one after another, which is why the recorded order can be compared index by
  // index.
  for (const std::string& target : targets) EXPECT_EQ(200, Fetch(target).status) << target;
  const std::vector<RealmRequest> requests = peer.Requests();
  // Has to stop the test on a mismatch, because the loop and the checks after it index into
  // requests.
  ASSERT_EQ(targets.size(), requests.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i], requests[i].target);
    EXPECT_EQ("GET", requests[i].method);
    EXPECT_EQ("HTTP/1.1", requests[i].version);
    EXPECT_FALSE(requests[i].tls);
  }
  // The path is the target up to the "?", with any prefix kept: "/base" stays in front, and the
  // request was still answered with 200.
  EXPECT_EQ("//v2/rime/auth/42", requests[0].path);
  EXPECT_EQ("/base/v2/rime/dir/42", requests[2].path);

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Compared as a list of pairs, so both the order of the keys and the empty sdkversion value
  // count.
  EXPECT_EQ((Pairs{{"authtype", "3"},
                   {"os", "1"},
                   {"channelid", "7"},
                   {"sdkversion", ""},
                   {"openid", "player-1"},
                   {"token", "tok.en_~9"},
                   {"expired", "1700000000"}}),
            requests[0].query);
  // Percent-escapes are decoded in the pairs (a "+" stays a "+"), never in the target.
  EXPECT_EQ((Pairs{{"openid", "a+b c&d="}, {"type", "2"}, {"platform", "3"}}), requests[3].query);
}

TEST_F(RealmPeerTest, RecordsHeadersInOrder) {
  GetOptions options;
  // A header given to libcurl with nothing after the colon is left out of the request, so
  // "Expect:" makes sure that none is sent.
  options.headers = {"Expect:", "X-First: one", "X-Second: two"};
  ASSERT_EQ(CURLE_OK, Fetch(kAuthTarget, options).code);
  const std::vector<RealmRequest> requests = peer.Requests();
  ASSERT_EQ(1u, requests.size());
  std::string value;
  // The lookup ignores case: "host" finds the Host header and "x-first" finds X-First, whereas the
  // recorded list keeps the spelling as sent.
  ASSERT_TRUE(requests[0].Header("host", &value));
  EXPECT_EQ("127.0.0.1:" + std::to_string(peer.Port()), value);
  // A null value pointer asks just whether the header is there.
  EXPECT_FALSE(requests[0].Header("Expect", nullptr));
  ASSERT_TRUE(requests[0].Header("x-first", &value));
  EXPECT_EQ("one", value);
  // Both start at 0, so if X-Second were missing it would stay 0 and the final comparison would
  // fail. That X-First is present was asserted above.
  size_t first = 0;
  size_t second = 0;
  for (size_t i = 0; i < requests[0].headers.size(); ++i) {
    if (requests[0].headers[i].first == "X-First") first = i;
    if (requests[0].headers[i].first == "X-Second") second = i;
  }
  EXPECT_LT(first, second);
}

// The own answer depends on path and query: auth gives the login pair, all adds dir_server to it,
// and dir gives dir_server alone. A dir query of type 2 also gets its platform back as a number,
// and type 3 both platform and leaf, with the sign kept (leaf=-2 gives "dir_leaf":-2).
TEST_F(RealmPeerTest, OwnAnswersCarryWhatEachRequestAsksFor) {
  struct Case {
    std::string target;
    std::string body;
  };
  const std::vector<Case> cases = {
      {kAuthTarget, R"({"result":0,"msg":"","data":{"login_key":"KEY","login_ticket":"TICKET"}})"},
      {kAllTarget, R"({"result":0,"msg":"","data":{"login_key":"KEY","login_ticket":"TICKET",)"
                   R"("dir_server":"10.0.0.1:7000"}})"},
      {kDirTarget, R"({"result":0,"msg":"","data":{"dir_server":"10.0.0.1:7000"}})"},
      {"/v2/rime/dir/42?openid=p&type=2&platform=5",
       R"({"result":0,"msg":"","data":{"dir_server":"10.0.0.1:7000","dir_platform":5}})"},
      {"/v2/rime/dir/42?openid=p&type=3&platform=5&leaf=-2",
       R"({"result":0,"msg":"","data":{"dir_server":"10.0.0.1:7000","dir_platform":5,)"
       R"("dir_leaf":-2}})"},
  };
  for (const Case& c : cases) {
    const Reply reply = Fetch(c.target);
    EXPECT_EQ(CURLE_OK, reply.code);
    EXPECT_EQ(200, reply.status);
    // The whole text is compared, so key order and the absence of spaces are part of what is
    // checked.
    EXPECT_EQ(c.body, reply.body) << c.target;
  }
}

// The own answer accepts one exact list of keys for each request, in order. Beyond the auth and
// all cases noted below, the dir targets fail for a platform with type 1, an unknown type 4, type
// ahead of openid and a platform that is no number; the last target has no query.
TEST_F(RealmPeerTest, OwnAnswerRefusesQueryKeysOutOfShape) {
  const std::vector<std::string> targets = {
      // keys swapped, sdkversion left out, an extra key, a key of another request
      "/v2/rime/auth/42?os=1&authtype=3&channelid=7&sdkversion=&openid=p&token=t&expired=1",
      "/v2/rime/all/42?authtype=3&os=1&channelid=7&openid=p&token=t&expired=1",
      "/v2/rime/auth/42?authtype=3&os=1&channelid=7&sdkversion=&openid=p&token=t&expired=1&x=",
      "/v2/rime/dir/42?openid=p&type=1&platform=2",
      "/v2/rime/dir/42?openid=p&type=4",
      "/v2/rime/dir/42?type=1&openid=p",
      "/v2/rime/dir/42?openid=p&type=2&platform=two",
      "/v2/rime/auth/42",
  };
  for (const std::string& target : targets) {
    EXPECT_EQ(R"({"result":400,"msg":"bad query"})", Fetch(target).body) << target;
  }
  // Ties the number written out in the expected body to the peer's constant.
  EXPECT_EQ(400, realm_peer::kBadQueryResult);
}

TEST_F(RealmPeerTest, OtherPathsAndMethodsAreNoRealmAnswer) {
  // This answer is a probe. It must still be queued after the requests that follow, which the last
  // line of the test confirms.
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Result(9, "queued")));
  // An unknown request name, a game id that is no number, the bare root and another version prefix
  // each count as a different path.
  for (const std::string& target :
       {std::string("/v2/rime/login/42"), std::string("/v2/rime/auth/x1"), std::string("/"),
        std::string("/v1/rime/auth/42") + kAuthQuery}) {
    const Reply reply = Fetch(target);
    EXPECT_EQ(404, reply.status) << target;
    EXPECT_EQ("no such path", reply.body);
  }
  GlobalInit();
  CURL* curl = curl_easy_init();
  // libcurl copies the URL string, so the temporary may go away after this call.
  curl_easy_setopt(curl, CURLOPT_URL, (peer.BaseUrl() + kAuthTarget).c_str());
  // Setting post fields turns the request into a POST. libcurl keeps just the pointer, which a
  // string literal outlives.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x=1");
  std::string body;
  // The unary plus turns the lambda into a plain function pointer, as a variadic function cannot
  // take the lambda object itself.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(CURLE_OK, curl_easy_perform(curl));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(405, status);
  EXPECT_EQ("method not allowed", body);
  EXPECT_EQ("POST", peer.Requests().back().method);
  // Neither the other paths nor the POST took the queued answer.
  EXPECT_EQ(R"({"result":9,"msg":"queued"})", Fetch(kAuthTarget).body);
}

// All answers are queued before the first fetch and come out in the order pushed, so the second
// loop can match each reply to its case.
TEST_F(RealmPeerTest, ScriptedAnswersShapeTheBody) {
  struct Case {
    RealmAnswer answer;
    std::string body;
    long status;
  };
  RealmAnswer nonString;
  // dataPatch works inside "data": login_key is replaced by a number and login_ticket stays as it
  // was.
  nonString.dataPatch = R"({"login_key":7})";
  RealmAnswer realResult;
  // patch works on the top level. The value 0.0 keeps its fraction on the wire, so a client sees a
  // real number instead of an integer.
  realResult.patch = R"({"result":0.0})";
  RealmAnswer nullData;
  // A null in a patch is written as null; it does not remove the key. Leaving keys out is what
  // omit does.
  nullData.patch = R"({"data":null})";
  RealmAnswer bare;
  bare.omit = {"result", "msg"};
  // A nonzero Result carries no "data", and a Body is sent byte for byte. The body with a leading
  // zero byte needs its length given, 2 raw bytes plus 12 of JSON, because a C string would end at
  // that byte.
  const std::vector<Case> cases = {
      {RealmAnswer::Result(5, "busy"), R"({"result":5,"msg":"busy"})", 200},
      {RealmAnswer::WithoutDataKey("login_ticket"),
       R"({"result":0,"msg":"","data":{"login_key":"KEY"}})", 200},
      {RealmAnswer::WithoutDataKey("login_key"),
       R"({"result":0,"msg":"","data":{"login_ticket":"TICKET"}})", 200},
      {nonString, R"({"result":0,"msg":"","data":{"login_key":7,"login_ticket":"TICKET"}})", 200},
      {realResult, R"({"result":0.0,"msg":"","data":{"login_key":"KEY","login_ticket":"TICKET"}})",
       200},
      {nullData, R"({"result":0,"msg":"","data":null})", 200},
      {bare, R"({"data":{"login_key":"KEY","login_ticket":"TICKET"}})", 200},
      {RealmAnswer::Body("<html><body>502 Bad Gateway</body></html>", 502),
       "<html><body>502 Bad Gateway</body></html>", 502},
      {RealmAnswer::Body(std::string("\x00\xff{\"result\":0}", 14)),
       std::string("\x00\xff{\"result\":0}", 14), 200},
      {RealmAnswer::Body(""), "", 200},
  };
  for (const Case& c : cases) ASSERT_TRUE(peer.Push(RealmPath::Auth, c.answer));
  for (const Case& c : cases) {
    const Reply reply = Fetch(kAuthTarget);
    EXPECT_EQ(CURLE_OK, reply.code);
    EXPECT_EQ(c.status, reply.status);
    EXPECT_EQ(c.body, reply.body);
  }
  // The queue is spent: the own answer again.
  EXPECT_EQ(R"({"result":0,"msg":"","data":{"login_key":"KEY","login_ticket":"TICKET"}})",
            Fetch(kAuthTarget).body);
}

// The own body is 72 bytes, so pieces of 7 divide it into ten full ones and a last one of 2. The
// client must get the same text whether the pieces are sent as chunks or under a plain length.
TEST_F(RealmPeerTest, BodyInSmallPiecesIsTheSameBody) {
  const std::string own =
      R"({"result":0,"msg":"","data":{"login_key":"KEY","login_ticket":"TICKET"}})";
  for (bool chunked : {false, true}) {
    RealmAnswer answer;
    answer.chunked = chunked;
    answer.piece = 7;
    ASSERT_TRUE(peer.Push(RealmPath::Auth, answer));
    const Reply reply = Fetch(kAuthTarget);
    EXPECT_EQ(CURLE_OK, reply.code);
    EXPECT_EQ(own, reply.body);
    // Checks both directions: the header is there for the chunked answer and absent for the other.
    EXPECT_EQ(chunked, reply.head.find("Transfer-Encoding: chunked") != std::string::npos);
  }
}

// An error status is still CURLE_OK, since GetWith does not ask libcurl to fail on one. Redirects
// are not followed either, so the 302 arrives as it is with its body.
TEST_F(RealmPeerTest, StatusCodesComeWithTheRealmBody) {
  for (int status : {200, 201, 302, 404, 500, 502, 503}) {
    RealmAnswer answer;
    answer.status = status;
    ASSERT_TRUE(peer.Push(RealmPath::Dir, answer));
    const Reply reply = Fetch(kDirTarget);
    EXPECT_EQ(CURLE_OK, reply.code);
    EXPECT_EQ(status, reply.status);
    EXPECT_EQ(R"({"result":0,"msg":"","data":{"dir_server":"10.0.0.1:7000"}})", reply.body);
  }
}

// The order of choice is queue, then standing answer, then own answer. The standing -7 is set
// first here, yet results 1 and 2 come before it because they are queued, and the auth path sees
// none of them.
TEST_F(RealmPeerTest, QueuesArePerPathAndGoBeforeTheStandingAnswer) {
  ASSERT_TRUE(peer.SetStanding(RealmPath::All, RealmAnswer::Result(-7, "standing")));
  ASSERT_TRUE(peer.Push(RealmPath::All, RealmAnswer::Result(1, "first")));
  ASSERT_TRUE(peer.Push(RealmPath::All, RealmAnswer::Result(2, "second")));
  ASSERT_TRUE(peer.Push(RealmPath::Dir, RealmAnswer::Result(3, "dir")));
  EXPECT_EQ(R"({"result":0,"msg":"","data":{"login_key":"KEY","login_ticket":"TICKET"}})",
            Fetch(kAuthTarget).body);
  EXPECT_EQ(R"({"result":1,"msg":"first"})", Fetch(kAllTarget).body);
  EXPECT_EQ(R"({"result":2,"msg":"second"})", Fetch(kAllTarget).body);
  EXPECT_EQ(R"({"result":-7,"msg":"standing"})", Fetch(kAllTarget).body);
  // Asked a second time to show that a standing answer is not used up.
  EXPECT_EQ(R"({"result":-7,"msg":"standing"})", Fetch(kAllTarget).body);
  EXPECT_EQ(R"({"result":3,"msg":"dir"})", Fetch(kDirTarget).body);
  // With the queue empty and no standing answer, the own answer returns, and it uses the login
  // values set while the server is running.
  ASSERT_TRUE(peer.ClearStanding(RealmPath::All));
  ASSERT_TRUE(peer.SetLogin("K2", "T2", "D2"));
  EXPECT_EQ(
      R"({"result":0,"msg":"","data":{"login_key":"K2","login_ticket":"T2","dir_server":"D2"}})",
      Fetch(kAllTarget).body);
}

// "close" ends the connection before any byte of an answer, and "short" delivers less than the
// body it announced, so libcurl reports a different code for each.
TEST_F(RealmPeerTest, BrokenTransfersEndWithLibcurlsCodes) {
  struct Case {
    const char* fault;
    CURLcode code;
  };
  const std::vector<Case> cases = {
      {"close", CURLE_GOT_NOTHING},
      {"short", CURLE_PARTIAL_FILE},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Fault(c.fault)));
    EXPECT_EQ(c.code, Fetch(kAuthTarget).code) << c.fault;
  }
  // One recorded request for each case: on a fresh connection libcurl does not send the request
  // again after a close.
  EXPECT_EQ(cases.size(), peer.Requests().size());
  // The server goes on serving after each.
  EXPECT_EQ(200, Fetch(kAuthTarget).status);
}

// The request is read and recorded, then left without an answer, so the 300 ms limit of the client
// is what ends the transfer.
TEST_F(RealmPeerTest, StallHoldsTheRequestPastTheClientsTimeout) {
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Fault("stall")));
  GetOptions options;
  options.timeoutMs = 300;
  const Reply reply = Fetch(kAuthTarget, options);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, reply.code);
  EXPECT_EQ("", reply.body);
  ASSERT_EQ(1u, peer.Requests().size());
  EXPECT_EQ(kAuthTarget, peer.Requests()[0].target);
}

TEST_F(RealmPeerTest, HeldAnswerWaitsForRelease) {
  // The same answer is first sent without the hold, so the second fetch differs from it in nothing
  // but the fault.
  ASSERT_TRUE(peer.Push(RealmPath::Dir, RealmAnswer::Result(4, "late")));
  RealmAnswer held = RealmAnswer::Result(4, "late");
  held.fault = "hold";
  ASSERT_TRUE(peer.Push(RealmPath::Dir, held));
  ASSERT_EQ("{\"result\":4,\"msg\":\"late\"}", Fetch(kDirTarget).body);

  // Atomic because it is read here while the client thread may be writing it. The reply needs no
  // such care, as it is read after join.
  std::atomic<bool> done{false};
  Reply reply;
  std::thread client([&] {
    reply = Fetch(kDirTarget);
    done = true;
  });
  // The count covers the whole test: the fetch above was the first request and the held one is the
  // second.
  ASSERT_TRUE(peer.WaitRequests(2, 20s));
  // Recorded, and no answer yet: nothing but Release lets it go.
  EXPECT_FALSE(done.load());
  // Release returns how many held answers it let go, so the later call with nothing held gives 0.
  EXPECT_EQ(1, peer.Release());
  client.join();
  EXPECT_EQ(CURLE_OK, reply.code);
  EXPECT_EQ("{\"result\":4,\"msg\":\"late\"}", reply.body);
  EXPECT_EQ(0, peer.Release());
}

TEST_F(RealmPeerTest, WaitRequestsGivesUpAtItsDeadline) {
  // A steady clock does not jump when the system time is changed, so the measured wait can be
  // trusted.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(peer.WaitRequests(1, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  ASSERT_EQ(200, Fetch(kAuthTarget).status);
  // One request is already recorded, so even a wait of zero succeeds.
  EXPECT_TRUE(peer.WaitRequests(1, 0ms));
  ASSERT_TRUE(peer.ClearRequests());
  EXPECT_TRUE(peer.Requests().empty());
}

// The padding fills the body to the exact size asked for. The JSON around it takes 81 bytes, so a
// body of 1048576 bytes has 1048495 "x" characters in "pad".
TEST_F(RealmPeerTest, OversizedBodyIsTheOwnAnswerPaddedToTheSize) {
  struct Case {
    size_t size;
    bool chunked;
  };
  for (const Case& c :
       {Case{kMiB, false}, Case{kMiB + 1, false}, Case{kMiB + 1, true}, Case{4 * kMiB, true}}) {
    ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Oversize(c.size, c.chunked)));
    const Reply reply = Fetch(kAuthTarget);
    ASSERT_EQ(CURLE_OK, reply.code);
    // Has to stop the test on a wrong size, because the tail check subtracts 4 from the body size
    // and would wrap around on a shorter one.
    ASSERT_EQ(c.size, reply.body.size());
    // Still a valid successful answer, so only a size limit can refuse it.
    const std::string head = R"({"result":0,"msg":"","data":{"login_key":"KEY",)"
                             R"("login_ticket":"TICKET"},"pad":"xxxx)";
    EXPECT_EQ(head, reply.body.substr(0, head.size()));
    EXPECT_EQ("xx\"}", reply.body.substr(reply.body.size() - 4));
    // A plain answer announces its size up front, while a chunked one gives the client no total
    // before the data arrives.
    if (c.chunked) {
      EXPECT_NE(std::string::npos, reply.head.find("Transfer-Encoding: chunked"));
    } else {
      EXPECT_NE(std::string::npos,
                reply.head.find("Content-Length: " + std::to_string(c.size) + "\r\n"));
    }
  }
}

// The client drops the connection after at most 1 MiB of an 8 MiB body, so the server meets a
// closed connection in the middle of sending. The plain fetch afterwards shows that it still
// accepts and answers.
TEST_F(RealmPeerTest, ClientThatStopsReadingAnOversizedBodyLeavesTheServerServing) {
  for (bool chunked : {false, true}) {
    ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Oversize(8 * kMiB, chunked)));
    GetOptions options;
    options.abortAfter = kMiB;
    EXPECT_EQ(CURLE_WRITE_ERROR, Fetch(kAuthTarget, options).code);
    EXPECT_EQ(200, Fetch(kAuthTarget).status);
  }
}

TEST_F(RealmPeerTest, ConnectionsAreNumberedAndKeptAlive) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  // Both calls share one handle, so the second goes over the connection the first left open. Fetch
  // then uses a handle of its own, which gives the third request a new connection.
  ASSERT_EQ(CURLE_OK, GetWith(curl, peer.BaseUrl() + kAuthTarget).code);
  ASSERT_EQ(CURLE_OK, GetWith(curl, peer.BaseUrl() + kDirTarget).code);
  curl_easy_cleanup(curl);
  ASSERT_EQ(CURLE_OK, Fetch(kAllTarget).code);
  const std::vector<RealmRequest> requests = peer.Requests();
  ASSERT_EQ(3u, requests.size());
  // Connection numbers are compared just for being equal or not; their values are not relied on.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
}

// The first call leaves an open connection. The next request meets "close" on it and libcurl
// repeats that request on a new connection, where it takes the queued result 5. One call has
// therefore used two answers and left two records, three in all.
TEST_F(RealmPeerTest, CloseOnAReusedConnectionIsSentAgainUnlessKeepAliveIsOff) {
  GlobalInit();
  CURL* curl = curl_easy_init();
  ASSERT_EQ(CURLE_OK, GetWith(curl, peer.BaseUrl() + kAuthTarget).code);
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Fault("close")));
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Result(5, "next")));
  // libcurl takes the silent close of its reused connection for a stale one and asks again.
  EXPECT_EQ(R"({"result":5,"msg":"next"})", GetWith(curl, peer.BaseUrl() + kAuthTarget).body);
  std::vector<RealmRequest> requests = peer.Requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);

  // From here each answer tells the client to close, so the handle has no connection to reuse. The
  // second "close" then hits a fresh connection and is reported instead of retried.
  ASSERT_TRUE(peer.SetKeepAlive(false));
  const Reply closing = GetWith(curl, peer.BaseUrl() + kAuthTarget);
  EXPECT_NE(std::string::npos, closing.head.find("Connection: close\r\n"));
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Fault("close")));
  EXPECT_EQ(CURLE_GOT_NOTHING, GetWith(curl, peer.BaseUrl() + kAuthTarget).code);
  curl_easy_cleanup(curl);
  requests = peer.Requests();
  // Three requests from before plus one for each of the last two calls: nothing was sent again.
  ASSERT_EQ(5u, requests.size());
  EXPECT_NE(requests[3].connection, requests[4].connection);
}

TEST(RealmPeerPorts, RefusedPortRefusesAndStopEndsTheServer) {
  const realm_peer::RefusedPort refused;
  ASSERT_GT(refused.Port(), 0);
  EXPECT_EQ(CURLE_COULDNT_CONNECT, Get(refused.Url() + kAuthTarget).code);
  // The port goes on refusing for as long as the object lives, not just on the first attempt.
  EXPECT_EQ(CURLE_COULDNT_CONNECT, Get(refused.Url() + kAuthTarget).code);

  RealmPeer peer;
  ASSERT_TRUE(peer.Start());
  // The URL is kept in a string so that the same address can be tried again once the server has
  // stopped.
  const std::string url = peer.BaseUrl() + kAuthTarget;
  EXPECT_EQ(200, Get(url).status);
  peer.Stop();
  EXPECT_EQ(CURLE_COULDNT_CONNECT, Get(url).code);
  // After Stop the records are gone, and scripting calls report failure: Push gives false and
  // Release gives -1, which differs from the 0 for nothing held.
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_FALSE(peer.Push(RealmPath::Auth, RealmAnswer()));
  EXPECT_EQ(-1, peer.Release());
}

// A patch is checked when it is handed over, not when it is sent. "[1]" is valid JSON but an
// array, and "{" is no JSON at all.
TEST(RealmPeerScript, RefusesAPatchThatIsNoObject) {
  RealmPeer peer;
  ASSERT_TRUE(peer.Start());
  RealmAnswer answer;
  answer.patch = "[1]";
  EXPECT_FALSE(peer.Push(RealmPath::Auth, answer));
  answer.patch = "{";
  EXPECT_FALSE(peer.SetStanding(RealmPath::Auth, answer));
}

// HTTPS with certificates made by the openssl command line for this run.
class RealmPeerTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RealmPeer::MakeCertificate("realm-good", &good.cert, &good.key));
    ASSERT_TRUE(
        RealmPeer::MakeCertificate("realm-other", &other.cert, &other.key, "DNS:elsewhere.test"));
  }

  // cert is a file path, as it is also given to libcurl as the authority file.
  struct Pair {
    std::string cert;
    std::string key;
  };
  static Pair good;
  static Pair other;
};

RealmPeerTlsTest::Pair RealmPeerTlsTest::good;
RealmPeerTlsTest::Pair RealmPeerTlsTest::other;

TEST_F(RealmPeerTlsTest, VerificationOnAndOff) {
  struct Case {
    bool otherName;
    long verifyPeer;
    // For libcurl 2 means that the name in the certificate must match the host, and 0 skips that
    // check.
    long verifyHost;
    // Names the server's own certificate as the authority, which is enough for a self-signed one.
    bool trustCert;
    CURLcode code;
  };
  const std::vector<Case> cases = {
      // A self-signed certificate that no system authority vouches for.
      {false, 1, 2, false, CURLE_PEER_FAILED_VERIFICATION},
      {false, 1, 2, true, CURLE_OK},
      {false, 0, 2, false, CURLE_OK},
      {false, 0, 0, false, CURLE_OK},
      // Trusted, but issued for another name: only host verification tells.
      {true, 1, 2, true, CURLE_PEER_FAILED_VERIFICATION},
      {true, 1, 0, true, CURLE_OK},
      {true, 0, 2, false, CURLE_PEER_FAILED_VERIFICATION},
      {true, 0, 0, false, CURLE_OK},
  };
  // One server for each certificate, and each runs the four cases meant for it. Three of them
  // succeed with the matching certificate and two with the other.
  for (bool otherName : {false, true}) {
    const Pair& pair = otherName ? other : good;
    RealmPeer peer;
    ASSERT_TRUE(peer.StartTls(pair.cert, pair.key));
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    ASSERT_EQ(0, peer.BaseUrl().rfind("https://127.0.0.1:", 0));
    size_t served = 0;
    for (const Case& c : cases) {
      if (c.otherName != otherName) continue;
      GetOptions options;
      options.verifyPeer = c.verifyPeer;
      options.verifyHost = c.verifyHost;
      if (c.trustCert) options.caInfo = pair.cert;
      const Reply reply = Get(peer.BaseUrl() + kAuthTarget, options);
      EXPECT_EQ(c.code, reply.code)
          << "peer " << c.verifyPeer << " host " << c.verifyHost << " other name " << otherName;
      if (c.code == CURLE_OK) {
        ++served;
        // SetLogin is not called in this test, so these are the values the peer starts with.
        EXPECT_EQ(R"({"result":0,"msg":"","data":{"login_key":"realm-login-key-0123456789",)"
                  R"("login_ticket":"cmVhbG0tbG9naW4tdGlja2V0"}})",
                  reply.body);
      }
    }
    // A refused handshake never reaches the request.
    const std::vector<RealmRequest> requests = peer.Requests();
    // served counts the cases that got through, so a request recorded for a failed handshake would
    // show up here.
    ASSERT_EQ(served, requests.size());
    for (const RealmRequest& request : requests) {
      EXPECT_TRUE(request.tls);
      EXPECT_EQ(kAuthTarget, request.target);
    }
  }
}

TEST_F(RealmPeerTlsTest, FaultsOverTls) {
  RealmPeer peer;
  ASSERT_TRUE(peer.StartTls(good.cert, good.key));
  // Each request uses up one queued answer, even the stalled one its client gives up on, so the
  // next two calls get the large body and then the 500.
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Fault("stall")));
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Oversize(kMiB + 1, true)));
  ASSERT_TRUE(peer.Push(RealmPath::Auth, RealmAnswer::Body("not json", 500)));
  GetOptions options;
  options.timeoutMs = 300;
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, Get(peer.BaseUrl() + kAuthTarget, options).code);
  const Reply big = Get(peer.BaseUrl() + kAuthTarget);
  EXPECT_EQ(CURLE_OK, big.code);
  EXPECT_EQ(kMiB + 1, big.body.size());
  const Reply text = Get(peer.BaseUrl() + kAuthTarget);
  EXPECT_EQ(500, text.status);
  EXPECT_EQ("not json", text.body);
}

}  // namespace
