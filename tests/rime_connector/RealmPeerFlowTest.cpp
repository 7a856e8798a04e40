// The realm client and the gateway connector against the realm server peer: the requests as
// the peer records them, HTTPS with a certificate made for the test (verification on and off),
// the peer's faults, and whole logins through the realm peer and the gate server peer.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "peers/gate/GateServer.h"
#include "peers/realm/RealmPeer.h"
#include "rime/RimeConnector.h"
#include "rime/RimeConnectorFactory.h"
#include "rime/RimeRealm.h"
#include "rime/RimeSessionFile.h"
#include "support/DebugCapture.h"

using namespace Vorna::RimeClient;
using realm_peer::RealmAnswer;
using realm_peer::RealmPath;
using realm_peer::RealmPeer;
namespace peer = vorna_peer::gate;
using Vorna::Conn::ConnectorResult;

namespace {

const std::string kLoginKey = "PeerLoginKey-0123456789";
// The gate peer is given these raw bytes, while the realm peer hands them out as the text made by
// TicketText.
const std::string kTicketBytes = "peer-realm-ticket";
const char* kToken = "PEER-ACCOUNT-TOKEN";

std::string TicketText() {
  return peer::Base64UrlEncode(peer::Bytes(kTicketBytes.begin(), kTicketBytes.end()));
}

// Set-up results are not checked here; a handle that failed to be created shows at the first
// request, which then returns a non-zero code.
struct Handle {
  rimeclt_realm_handle* h = nullptr;
  explicit Handle(const std::string& url) {
    rimeclt_api_realm_create(&h, 99);
    rimeclt_api_realm_init(h);
    rimeclt_api_realm_set_platform(h, 5);
    rimeclt_api_realm_set_auth_type(h, 2);
    rimeclt_api_realm_set_channel(h, 3);
    rimeclt_api_realm_set_openid(h, "peer-open");
    rimeclt_api_realm_set_token(h, kToken, 42);
    rimeclt_api_realm_set_realm_url(h, url.c_str());
  }
  ~Handle() { rimeclt_api_realm_destroy(&h); }
  rimeclt_realm_event Await() {
    rimeclt_realm_event ev = {0, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Checks the bits before each update, so the loop ends once an answer shows. After 15 seconds
    // without one the event is still zero and the expectation below fails.
    while (ev.bits == 0 && std::chrono::steady_clock::now() < end) {
      rimeclt_api_realm_update(h, &ev);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(0, ev.bits);
    return ev;
  }
};

TEST(RealmAgainstPeer, RequestsAsThePeerRecordsThem) {
  RealmPeer realm;
  ASSERT_TRUE(realm.Start());
  // One call sets both the login and the directory answer, which is why the second request below
  // needs no set-up of its own.
  ASSERT_TRUE(realm.SetLogin(kLoginKey, TicketText(), "tcp://dir:1"));
  Handle c(realm.BaseUrl());
  ASSERT_EQ(0, rimeclt_api_realm_auth(c.h));
  c.Await();
  auto* auth = rimeclt_api_realm_get_auth_response(c.h);
  EXPECT_EQ(0, rimeclt_realm_response_status(auth));
  EXPECT_EQ(kLoginKey, auth->login_key.c_str());
  EXPECT_EQ(TicketText(), auth->login_ticket.c_str());
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_by_platform_and_leaf(c.h, 4, 8));
  c.Await();
  EXPECT_STREQ("tcp://dir:1",
               rimeclt_api_realm_get_dir_platform_and_leaf_response(c.h)->dir_server.c_str());
  // Waits until the peer has recorded both requests before the list is copied and indexed.
  ASSERT_TRUE(realm.WaitRequests(2, std::chrono::seconds(5)));
  const auto requests = realm.Requests();
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ(
      "/v2/rime/auth/99?authtype=2&os=5&channelid=3&sdkversion=&openid=peer-open"
      "&token=PEER-ACCOUNT-TOKEN&expired=42",
      requests[0].target);
  // Directory requests carry only the open id and the selection: no token or expiry appears in
  // this target.
  EXPECT_EQ("/v2/rime/dir/99?openid=peer-open&type=3&platform=4&leaf=8", requests[1].target);
  std::string expect;
  EXPECT_FALSE(requests[0].Header("Expect", &expect));
}

// All the faults go through one client, so the order of the rows matters. The last two expect 7
// because a failed transfer leaves the realm_result of the "ResultCode" row in place.
TEST(RealmAgainstPeer, PeerFaults) {
  RealmPeer realm;
  ASSERT_TRUE(realm.Start());
  // Every request gets a new connection. On a reused one that closes without a reply libcurl may
  // send the request again by itself, which could hide the "Close" fault.
  ASSERT_TRUE(realm.SetKeepAlive(false));
  Handle c(realm.BaseUrl());
  struct Case {
    const char* name;
    RealmAnswer answer;
    int transfer;
    int result;
  } cases[] = {
      {"NotJson", RealmAnswer::Body("<html>502</html>", 502), 0, -10000},
      {"NoTicket", RealmAnswer::WithoutDataKey("login_ticket"), 0, -10050},
      {"ResultCode", RealmAnswer::Result(7, "no"), 0, 7},
      {"Oversize", RealmAnswer::Oversize(rimeclt::kRealmMaxBody + 1), CURLE_WRITE_ERROR, 7},
      {"Close", RealmAnswer::Fault("close"), CURLE_GOT_NOTHING, 7},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(realm.Push(RealmPath::Auth, k.answer)) << k.name;
    ASSERT_EQ(0, rimeclt_api_realm_auth(c.h)) << k.name;
    c.Await();
    auto* r = rimeclt_api_realm_get_auth_response(c.h);
    EXPECT_EQ(k.transfer, r->transfer_code) << k.name;
    EXPECT_EQ(k.result, r->realm_result) << k.name;
  }
  realm_peer::RefusedPort refused;
  // A second client, since the first is tied to the peer's URL; its record starts fresh.
  Handle gone(refused.Url());
  ASSERT_EQ(0, rimeclt_api_realm_auth(gone.h));
  gone.Await();
  EXPECT_EQ(CURLE_COULDNT_CONNECT, rimeclt_api_realm_get_auth_response(gone.h)->transfer_code);
}

TEST(RealmAgainstPeer, HttpsWithACertificateMadeForTheTest) {
  std::string cert, key;
  ASSERT_TRUE(RealmPeer::MakeCertificate("realm", &cert, &key));
  RealmPeer realm;
  ASSERT_TRUE(realm.StartTls(cert, key));
  ASSERT_EQ(0u, realm.BaseUrl().rfind("https://", 0));
  Handle c(realm.BaseUrl());
  // Verification on (the defaults): the self-signed certificate is refused.
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(c.h));
  c.Await();
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION,
            rimeclt_api_realm_get_dir_all_response(c.h)->transfer_code);
  // Peer verification off, host verification on: the name matches, the answer arrives.
  rimeclt_api_realm_curl_set_opt_ssl_verify_peer(c.h, 0);
  // The same handle is used again, so a changed verification setting takes effect with the next
  // request and needs no new init.
  ASSERT_EQ(0, rimeclt_api_realm_get_dir_all(c.h));
  c.Await();
  EXPECT_EQ(0, rimeclt_api_realm_get_dir_all_response(c.h)->transfer_code);
  EXPECT_EQ(0, rimeclt_api_realm_get_dir_all_response(c.h)->realm_result);
  // One request is enough: the refused handshake ended before any HTTP request was sent, so only
  // the second attempt can be recorded.
  ASSERT_TRUE(realm.WaitRequests(1, std::chrono::seconds(5)));
  EXPECT_TRUE(realm.Requests().back().tls);
}

// Whole logins: the realm peer hands out the gate peer's login key and ticket.
class PeerLogin : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    VBase::EnableManualUpdate();
    VBase::SetLogLevel(0);
    // Removes what an earlier run may have left, so that each login starts without a stored
    // session.
    CleanLocalSessionFile();
    ASSERT_TRUE(realm.Start());
    ASSERT_TRUE(realm.SetLogin(kLoginKey, TicketText(), "tcp://dir:2"));
    peer::GateServerConfig cfg;
    // Both peers must hold the same key and ticket: the client gets them from the realm peer and
    // then has to satisfy the gate peer with them.
    cfg.loginKey = kLoginKey;
    cfg.loginTicket = peer::Bytes(kTicketBytes.begin(), kTicketBytes.end());
    gate.reset(new peer::GateServer(cfg));
    ASSERT_TRUE(gate->Listen());
    gate->Start();
  }
  // The connector goes first, while the gate still runs, and the log is searched last so that
  // lines written during shutdown are covered too.
  void TearDown() override {
    if (conn != nullptr) Vorna::RimeConnectorFactory::GetInstance().DestroyConnector(conn);
    gate->Stop();
    std::vector<std::string> secrets = {kLoginKey, kToken, TicketText()};
    // Session keys and tickets arise during the run, so they are taken from what the gate
    // observed. Tickets are encoded first, because that is the form in which they would appear as
    // text.
    for (const auto& s : gate->Observe().sessions) secrets.push_back(s.key);
    for (const auto& t : gate->Observe().tickets) secrets.push_back(peer::Base64UrlEncode(t));
    for (const std::string& s : secrets) EXPECT_EQ(0u, log.Count(s)) << s;
  }

  class Observer : public RimeConnectorObserver {
   public:
    std::vector<std::pair<std::string, ConnectorResult>> calls;
    // Set when the fixture is built, which happens on the test's own thread. Callbacks arriving on
    // another thread are counted and not asserted at once, so the test can check the total at the
    // end.
    std::thread::id game = std::this_thread::get_id();
    int wrongThread = 0;
    void Add(const char* n, const ConnectorResult& r) {
      if (std::this_thread::get_id() != game) ++wrongThread;
      calls.emplace_back(n, r);
    }
    void OnAuthProc(IRimeConnector*, const ConnectorResult& r) override { Add("auth", r); }
    void OnDirRecvedProc(IRimeConnector*, const ConnectorResult& r) override { Add("dir", r); }
    void OnConnected(IRimeConnector*, const ConnectorResult& r) override { Add("connected", r); }
    void OnRelayConnectedProc(IRimeConnector*, const ConnectorResult& r) override {
      Add("relay", r);
    }
    void OnDisconnectProc(IRimeConnector*, const ConnectorResult& r) override {
      Add("disconnect", r);
    }
    void OnStateChangedProc(IRimeConnector*, int, const ConnectorResult& r) override {
      Add("state", r);
    }
    // Left empty because the test fetches its data by polling Read.
    void OnDataRecvedProc(IRimeConnector*, const ConnectorResult&) override {}
    // Gives the first call of that name, or null. The pointer refers into the vector and may
    // dangle once another callback is added, so it should be used before the next update.
    const ConnectorResult* Find(const std::string& n) const {
      for (const auto& c : calls) {
        if (c.first == n) return &c.second;
      }
      return nullptr;
    }
  };

  // Drives the connector in the way its mode needs: a manual one through its own Update, an
  // automatic one through the shared UI thread queue. The condition is tried before the first
  // update, so one that already holds returns at once.
  bool Until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!pred()) {
      if (GetParam()) {
        conn->Update();
      } else {
        VBase::UpdateUIThread();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }

  // Reads the realm peer's URL, so it may be called only after SetUp has started that peer.
  TREFA2InitializeInfo Settings() {
    TREFA2InitializeInfo info;
    info.gameId = 99;
    info.uid = 5;
    info.openId = "peer-open";
    info.token = kToken;
    info.tokenExpire = 42;
    info.realmUrl = realm.BaseUrl().c_str();
    info.channel = 3;
    info.authType = 2;
    // Turns on the transfer trace, so the search for secrets in TearDown also covers libcurl's
    // verbose lines.
    info.curlVerbose = 1;
    info.bufferSize = 65536;
    info.encryptMethod = 3;
    info.compressType = 2;
    return info;
  }

  // Declared first, so it captures from before the peers are built and is destroyed after them.
  test_support::DebugCapture log;
  RealmPeer realm;
  std::unique_ptr<peer::GateServer> gate;
  Observer obs;
  IRimeConnector* conn = nullptr;
};

TEST_P(PeerLogin, LoginEchoAndCombinedRequest) {
  conn = Vorna::RimeConnectorFactory::GetInstance().CreateConnector(GetParam());
  // Set before Connect so that no callback of the login is missed.
  conn->SetObserver(&obs);
  conn->Initialize(Settings());
  ASSERT_TRUE(conn->Connect(gate->Url().c_str(), true));
  ASSERT_TRUE(Until([&] { return obs.Find("connected") != nullptr; }));
  // Only the wait for "connected" was needed: the realm login comes first, so its callback must
  // already be there.
  ASSERT_NE(nullptr, obs.Find("auth"));
  EXPECT_EQ(0, obs.Find("connected")->errorCode) << obs.Find("connected")->ToString().c_str();
  // The gate received the raw ticket, so encoding it again must give the very text the realm peer
  // handed out.
  EXPECT_EQ(TicketText(), peer::Base64UrlEncode(gate->Observe().lastLoginTicket));

  RimeSendMessage m;
  m.data = "through both peers";
  RimeRouteInfo route(kRimeInfoType_Route_Id);
  route.routeId = 77;
  route.name = "svc.echo";
  ASSERT_TRUE(conn->Write(m, &route));
  RimeRecvMessage back;
  // Read is tried after each update until it returns true, and that call fills the message checked
  // below.
  ASSERT_TRUE(Until([&] { return conn->Read(back); }));
  EXPECT_STREQ("through both peers", back.data.c_str());
  EXPECT_STREQ("svc.echo", back.routeName.c_str());
  EXPECT_EQ(77, back.routeId);

  ASSERT_TRUE(conn->SendRequest(RimeRequestAuthDirInfo()));
  ASSERT_TRUE(Until([&] { return obs.Find("dir") != nullptr; }));
  RimeDirResponseInfo dir;
  ASSERT_TRUE(conn->RecvDirResponse(dir));
  EXPECT_STREQ("tcp://dir:2", dir.dirServer.c_str());
  // The type is set to a directory kind on purpose: an auth response asked for with the wrong kind
  // must be refused even though an answer is present.
  RimeAuthResponseInfo wrongKind;
  wrongKind.type = kRimeInfoType_DIR_All;
  EXPECT_FALSE(conn->RecvAuthResponse(wrongKind));
  EXPECT_EQ(0, obs.wrongThread);
  const auto requests = realm.Requests();
  // One request came from Connect and one from SendRequest; a third would mean that a login was
  // repeated.
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(0u, requests[1].target.find("/v2/rime/all/99?"));
}

// The flag chooses both how the connector is created and how Until drives it, so the two always
// agree within a run.
INSTANTIATE_TEST_SUITE_P(Mode, PeerLogin, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Manual" : "Automatic"; });

}  // namespace
