// The gateway connector's flows end to end: the realm answered by a scripted loopback HTTP
// server, the gate by the gate server peer on its own thread, the connector driven by the
// game's Update (manual) or by the operation queue with callbacks pumped from the global
// manual queue (automatic). Every callback is checked to arrive on the test's thread.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/entry/Access.h"
#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "peers/gate/GateServer.h"
#include "rime/RimeConnector.h"
#include "rime/RimeConnectorFactory.h"
#include "rime/RimeSessionFile.h"
#include "rime_connector/ScriptedHttp.h"
#include "support/DebugCapture.h"

using namespace rime_connector_test;
using namespace Vorna::RimeClient;
namespace peer = vorna_peer::gate;
using Vorna::Conn::ConnectorResult;

namespace {

// Used in two ways: Until restarts it with each new callback, while WaitFor and the release test
// take it as one limit for the whole wait.
constexpr auto kDeadline = std::chrono::seconds(15);
const std::string kLoginKey = "GateLoginKey-0123456789";
// The count 15 is 6 bytes of "realm-", the two bytes 0x01 and 0xfe, and 7 of "-ticket", so it must
// follow any change of the text. The two raw bytes make the ticket binary, which is why it travels
// in the JSON answer as Base64Url.
const std::string kTicketBytes = std::string("realm-\x01\xfe-ticket", 15);
// The login test spells this token out again inside the expected realm query, so both change
// together.
const char* kToken = "ACCOUNT-TOKEN-Q9";
constexpr uint64_t kUid = 123;

// One recorded callback. Only "state" calls carry a state; the others are stored with 0.
struct Call {
  std::string name;
  int state = 0;
  ConnectorResult result;
};

// Records every callback with the thread it ran on.
class Recorder : public RimeConnectorObserver {
 public:
  // Plain vector without a lock: the tests read it between frames, relying on the callbacks
  // running on that same thread.
  std::vector<Call> calls;
  // Taken when the fixture is constructed, which gtest does on the thread that later runs the test
  // body.
  std::thread::id expected = std::this_thread::get_id();
  std::atomic<int> wrongThread{0};
  std::function<void(const std::string&)> onCall;

  // A call on a foreign thread is still recorded, so the test can go on; the counter makes
  // TearDown fail it afterwards.
  void Add(const char* name, int state, const ConnectorResult& r) {
    if (std::this_thread::get_id() != expected) ++wrongThread;
    calls.push_back({name, state, r});
    if (onCall) onCall(name);
  }
  void OnAuthProc(IRimeConnector*, const ConnectorResult& r) override { Add("auth", 0, r); }
  void OnDirRecvedProc(IRimeConnector*, const ConnectorResult& r) override { Add("dir", 0, r); }
  void OnConnected(IRimeConnector*, const ConnectorResult& r) override { Add("connected", 0, r); }
  void OnRelayConnectedProc(IRimeConnector*, const ConnectorResult& r) override {
    Add("relay", 0, r);
  }
  void OnDisconnectProc(IRimeConnector*, const ConnectorResult& r) override {
    Add("disconnect", 0, r);
  }
  void OnStateChangedProc(IRimeConnector*, int state, const ConnectorResult& r) override {
    Add("state", state, r);
  }
  void OnDataRecvedProc(IRimeConnector*, const ConnectorResult& r) override { Add("data", 0, r); }

  // The first call of that name (and state), or null.
  const Call* Find(const std::string& name, int state = -1) const {
    // With the default state of -1 the name alone decides. The pointer leads into calls, so the
    // next recorded callback or a clear may invalidate it; look the call up again after running
    // more frames.
    for (const Call& c : calls) {
      if (c.name == name && (state < 0 || c.state == state)) return &c;
    }
    return nullptr;
  }
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (const Call& c : calls) n += c.name == name ? 1 : 0;
    return n;
  }
  // Data callbacks are left out because their number depends on how the messages arrive, which
  // would make an exact comparison of the order unstable. State changes stay in.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Call& c : calls) {
      if (c.name != "data") out.push_back(c.name);
    }
    return out;
  }
};

// Builds the realm's success answer around the key and ticket the gate is configured with. The key
// is pasted in unescaped, so it must hold no quote or backslash.
std::string AuthAnswer() {
  return std::string(R"({"result":0,"data":{"login_key":")") + kLoginKey + R"(","login_ticket":")" +
         peer::Base64UrlEncode(peer::Bytes(kTicketBytes.begin(), kTicketBytes.end())) + R"("}})";
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so fit only void functions.
// The text is copied into the result before the local string goes away.
std::string SessionPath() {
  VBase::VString path;
  EXPECT_TRUE(GetLocalSessionFileName(path));
  return path.c_str();
}

// lstat looks at the entry itself, so even a link whose target is gone counts as a file that was
// left behind.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs each flow in both modes: the parameter is true for a manual connector and false for an
// automatic one. A test stores its connector in conn, which is how the helpers drive it and how
// TearDown releases it.
class ConnectorFlow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    VBase::EnableManualUpdate();  // automatic connectors' callbacks wait for UpdateUIThread
    VBase::SetLogLevel(0);
    // The session file outlives the connector that wrote it, so one left by an earlier test could
    // change what a resume finds here.
    CleanLocalSessionFile();
    peer::GateServerConfig cfg;
    // Must match what AuthAnswer hands to the connector, since the gate login is made with the
    // realm's key and ticket.
    cfg.loginKey = kLoginKey;
    cfg.loginTicket = peer::Bytes(kTicketBytes.begin(), kTicketBytes.end());
    Configure(cfg);
    gate.reset(new peer::GateServer(cfg));
    ASSERT_TRUE(gate->Listen());
    gate->Start();
  }
  void TearDown() override {
    // The connector goes first, while the gate, the recorder and the log capture still exist. Its
    // last log lines are then in the capture before the secrets are counted.
    Release();
    // Stopped before its observations are read, so the session keys and tickets collected below
    // are the final set.
    if (gate) gate->Stop();
    // No key, ticket or token of any flow reached a log line.
    std::vector<std::string> secrets = {
        kLoginKey, kToken,
        peer::Base64UrlEncode(peer::Bytes(kTicketBytes.begin(), kTicketBytes.end()))};
    if (gate) {
      for (const auto& s : gate->Observe().sessions) secrets.push_back(s.key);
      for (const auto& t : gate->Observe().tickets) secrets.push_back(peer::Base64UrlEncode(t));
    }
    for (const std::string& s : secrets) {
      EXPECT_EQ(0u, log.Count(s)) << "secret in the log: " << s;
    }
    EXPECT_EQ(0, rec.wrongThread.load());
  }
  virtual void Configure(peer::GateServerConfig&) {}

  bool Manual() const { return GetParam(); }

  // Most of these values return in the realm request: gameId 7001 ends the path, authType 1
  // becomes authtype, channel 2 becomes channelid, and openId, token and tokenExpire follow as
  // openid, token and expired. The login test compares that text literally.
  TREFA2InitializeInfo Settings() {
    TREFA2InitializeInfo info;
    info.gameId = 7001;
    info.uid = kUid;
    info.openId = "open-7";
    info.token = kToken;
    info.tokenExpire = 1800000000;
    info.realmUrl = realm.Url().c_str();
    info.channel = 2;
    info.authType = 1;
    info.curlVerbose = 1;
    info.serviceName = "svc.login";
    info.bufferSize = 65536;
    info.encryptMethod = 3;
    info.compressType = 2;
    return info;
  }

  // The observer is attached before Initialize, so it is in place before anything can be started.
  // The caller has to keep the result in conn, or nothing destroys it.
  IRimeConnector* Make() {
    IRimeConnector* c = Vorna::RimeConnectorFactory::GetInstance().CreateConnector(Manual());
    c->SetObserver(&rec);
    c->Initialize(Settings());
    return c;
  }

  // Clearing conn lets a test release its connector halfway and TearDown call this again without
  // destroying it twice.
  void Release() {
    if (conn != nullptr) Vorna::RimeConnectorFactory::GetInstance().DestroyConnector(conn);
    conn = nullptr;
  }

  // One frame of the game: Update (manual) or the global queue's pump (automatic).
  void Frame(IRimeConnector* c) {
    if (Manual()) {
      c->Update();
    } else {
      VBase::UpdateUIThread();
    }
    // The pause keeps the wait from spinning and gives the gate's thread and the operation queue
    // time to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Frames until pred holds; the deadline counts from the last new callback.
  bool Until(const std::function<bool()>& pred, IRimeConnector* c = nullptr) {
    if (c == nullptr) c = conn;
    auto last = std::chrono::steady_clock::now();
    size_t seen = rec.calls.size();
    // The predicate is tested before the first frame, so a condition that already holds costs no
    // tick.
    while (!pred()) {
      Frame(c);
      // A new callback counts as progress and restarts the deadline. The thousand-message echo may
      // therefore take longer than 15 seconds in total, as long as it never falls silent for that
      // long.
      if (rec.calls.size() != seen) {
        seen = rec.calls.size();
        last = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() - last > kDeadline) return false;
    }
    return true;
  }

  void ConnectThroughRealm() {
    // The answer is queued before the connector exists, so it is ready whenever the realm request
    // arrives.
    realm.Push(AuthAnswer());
    conn = Make();
    // A true result only means that the connect was taken on. Success or failure comes later
    // through the "connected" callback, so both are checked.
    ASSERT_TRUE(conn->Connect(gate->Url().c_str(), false));
    ASSERT_TRUE(Until([&] { return rec.Find("connected") != nullptr; }));
    ASSERT_EQ(0, rec.Find("connected")->result.errorCode)
        << rec.Find("connected")->result.ToString().c_str();
    ASSERT_TRUE(conn->IsConnected());
  }

  // Members are destroyed in reverse order, so the log capture, declared first, outlives the
  // realm, the gate and the recorder.
  test_support::DebugCapture log;
  ScriptedHttp realm;
  std::unique_ptr<peer::GateServer> gate;
  Recorder rec;
  IRimeConnector* conn = nullptr;
};

TEST_P(ConnectorFlow, LoginThroughRealmThenEchoThousandMessagesInOrder) {
  ConnectThroughRealm();
  // The realm was asked first, then the gate logged in with its key and ticket.
  EXPECT_EQ((std::vector<std::string>{"auth", "connected"}), rec.Names());
  EXPECT_EQ(0, rec.Find("auth")->result.errorCode);
  ASSERT_EQ(1u, realm.Targets().size());
  // Position 0 means the target starts with this text; further parameters may follow. The
  // sdkversion value is empty because Settings does not set one.
  EXPECT_EQ(0u, realm.Targets()[0].find("/v2/rime/auth/7001?authtype=1&os=5&channelid=2"
                                        "&sdkversion=&openid=open-7&token=ACCOUNT-TOKEN-Q9"
                                        "&expired=1800000000"));
  EXPECT_EQ(1u, gate->Observe().loggedIn);
  EXPECT_STREQ(gate->Url().c_str(), conn->GetUrl());
  Vorna::Conn::ConnectedInfo info;
  EXPECT_TRUE(conn->GetConnectedInfo(&info));
  EXPECT_EQ(4242u, info.serverId);

  // The session file holds what a resume needs.
  LocalSessionData data;
  ASSERT_EQ(0, ReadLocalSessionFile(&data));
  EXPECT_EQ(kUid, data.uid);
  // The gate's own record of the session is the reference, which shows that the file holds the id
  // the server issued.
  EXPECT_EQ(gate->Observe().sessions.at(0).sessionId, data.sessionId);
  EXPECT_EQ(gate->Url(), data.url);
  EXPECT_FALSE(data.ticket.empty());

  constexpr int kCount = 1000;
  std::vector<std::string> sent;
  std::vector<std::string> got;
  int next = 0;
  // The predicate does the traffic itself: each evaluation tops up the sends and drains what has
  // arrived, then Until runs a frame. With 120 sent and 75 received, 45 are outstanding, so five
  // more go out.
  ASSERT_TRUE(Until([&] {
    // Keep at most 50 messages outstanding.
    while (next < kCount && next - static_cast<int>(got.size()) < 50) {
      RimeSendMessage m;
      // Lengths vary from 1 to 3000 letters before the number is added. Message 31 gets 1 + 3007 %
      // 3000 = 8 letters "f" and then "31", 10 bytes in all. The number keeps every body distinct,
      // so a swapped pair cannot compare equal.
      std::string body(1 + (next * 97) % 3000, char('a' + next % 26));
      body += std::to_string(next);
      m.data.assign(body.data(), static_cast<int>(body.size()));
      m.metadata.Set("seq", std::to_string(next).c_str());
      // EXPECT again, as this lambda returns bool.
      EXPECT_TRUE(conn->Write(m, nullptr));
      sent.push_back(body);
      ++next;
    }
    RimeRecvMessage r;
    while (conn->Read(r)) {
      got.emplace_back(r.data.data(), static_cast<size_t>(r.data.GetLength()));
    }
    return got.size() == static_cast<size_t>(kCount);
  }));
  // Compared as one bool, so a mismatch does not print a thousand bodies of up to 3 KB.
  EXPECT_TRUE(sent == got);
  EXPECT_GT(rec.Count("data"), 0u);

  // A token refresh goes to the gate without any callback.
  const size_t calls = rec.calls.size();
  conn->RefreshLumoToken("REFRESHED-TOKEN-1", 99);
  // No callback announces a refresh, so the gate's own count is the only sign that it arrived.
  ASSERT_TRUE(Until([&] { return gate->Observe().refreshes == 1; }));
  EXPECT_EQ("REFRESHED-TOKEN-1", gate->Observe().refreshTokens.at(0).token);
  EXPECT_EQ(99, gate->Observe().refreshTokens.at(0).expire);
  // This token is not in the list TearDown searches for, so it is checked here.
  EXPECT_EQ(0u, log.Count("REFRESHED-TOKEN-1"));
  // Data callbacks for echoes that were already read may still trickle in; any other name would
  // mean the refresh was reported.
  for (size_t i = calls; i < rec.calls.size(); ++i) EXPECT_EQ("data", rec.calls[i].name);
  EXPECT_EQ(0u, std::string(conn->GetRemoteIP()).find("127.0.0.1"));
}

TEST_P(ConnectorFlow, QueueThenConnected) {
  // The queue belongs to the configuration a server is created with, so the one from SetUp is
  // replaced. This has to come before ConnectThroughRealm, which takes the URL from the current
  // gate.
  gate->Stop();
  peer::GateServerConfig cfg;
  cfg.loginKey = kLoginKey;
  cfg.loginTicket = peer::Bytes(kTicketBytes.begin(), kTicketBytes.end());
  // Each entry is position, total, wait. The first one, {3, 10, 7}, must surface as ext2 = 3, ext3
  // = 10 and ext = 7.
  cfg.queue = {{3, 10, 7}, {1, 10, 2}};
  gate.reset(new peer::GateServer(cfg));
  ASSERT_TRUE(gate->Listen());
  gate->Start();
  ConnectThroughRealm();
  const Call* q = rec.Find("state", 3);
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(0, q->result.errorCode);
  EXPECT_EQ(7, q->result.ext);    // wait in seconds
  EXPECT_EQ(3, q->result.ext2);   // position
  EXPECT_EQ(10, q->result.ext3);  // total
  EXPECT_GE(rec.Count("state"), 2u);
}

// The same connector object is kept throughout, since the session key needed to seal the resume
// exists only in its memory.
TEST_P(ConnectorFlow, PeerCloseThenResumeFromMemory) {
  ConnectThroughRealm();
  ASSERT_TRUE(gate->CloseConnection());
  ASSERT_TRUE(Until([&] { return rec.Find("state", 4) != nullptr; }));
  EXPECT_EQ(204, rec.Find("state", 4)->result.errorCode);
  EXPECT_EQ(-10, rec.Find("state", 4)->result.ext);
  EXPECT_FALSE(conn->IsConnected());
  EXPECT_TRUE(conn->CanRelayConnect());
  // A text handed out before the resume stays readable after the tick replaced the gate
  // client's address.
  const char* url = conn->GetUrl();
  ASSERT_TRUE(conn->RelayConnect(nullptr, false));
  ASSERT_TRUE(Until([&] { return rec.Find("relay") != nullptr; }));
  EXPECT_EQ(0, rec.Find("relay")->result.errorCode);
  // Counted by the server, so the resume was accepted there and not merely reported by the client.
  EXPECT_EQ(1u, gate->Observe().resumed);
  EXPECT_EQ(gate->Url(), url);
}

TEST_P(ConnectorFlow, ServerStopRemovesTheFileAndResumeThenReports100) {
  ConnectThroughRealm();
  const std::string path = SessionPath();
  ASSERT_TRUE(FileExists(path));
  ASSERT_TRUE(gate->SendStop(17, "bye"));
  ASSERT_TRUE(Until([&] { return rec.Find("disconnect") != nullptr; }));
  EXPECT_EQ(205, rec.Find("disconnect")->result.errorCode);
  EXPECT_EQ(17, rec.Find("disconnect")->result.ext);
  // Checked right after the callback without another wait, so the file must be gone by the time
  // the game hears of the stop.
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(0, static_cast<RimeConnector*>(conn)->State());
  // A fresh connector finds no session to resume.
  Release();
  // Emptied so that the searches below see only the calls of the second connector.
  rec.calls.clear();
  conn = Make();
  ASSERT_TRUE(conn->RelayConnect(nullptr, false));
  ASSERT_TRUE(Until([&] { return rec.Find("relay") != nullptr; }));
  EXPECT_EQ(100, rec.Find("relay")->result.errorCode);
  EXPECT_STREQ("local session data is empty", rec.Find("relay")->result.reason.c_str());
}

TEST_P(ConnectorFlow, ResumeFromTheFileInAFreshConnector) {
  ConnectThroughRealm();
  // The game goes away without a logout: its socket simply closes.
  ASSERT_TRUE(gate->CloseConnection());
  ASSERT_TRUE(Until([&] { return rec.Find("state", 4) != nullptr; }));
  LocalSessionData before;
  ASSERT_EQ(0, ReadLocalSessionFile(&before));
  Release();
  rec.calls.clear();
  // After a "restart": a new connector object and the file from before.
  conn = Make();
  EXPECT_FALSE(conn->CanRelayConnect());  // no gate handle yet
  ASSERT_TRUE(conn->RelayConnect(nullptr, false));
  ASSERT_TRUE(Until([&] { return rec.Find("relay") != nullptr; }));
  // The file's ticket, uid, session id and URL reach the fresh gate client; the gate client
  // refuses to resume on a handle that never logged in, since the resume is sealed with the
  // session key of that login, which is kept in memory only (never in the file).
  const ConnectorResult& r = rec.Find("relay")->result;
  EXPECT_EQ(1, r.errorCode) << r.ToString().c_str();
  EXPECT_EQ(-68, r.ext);
  EXPECT_STREQ(before.url.c_str(), conn->GetUrl());
  // The failed attempt has created the gate client, which is what this call depends on; it does
  // not promise that a resume will succeed.
  EXPECT_TRUE(conn->CanRelayConnect());
  // The gate saw no resume at all, so the refusal came from the client before anything was sent.
  EXPECT_EQ(0u, gate->Observe().resumes);
}

TEST_P(ConnectorFlow, DisconnectThenConnectAuthenticatesAgain) {
  ConnectThroughRealm();
  ASSERT_TRUE(conn->Disconnect());
  ASSERT_TRUE(Until([&] { return rec.Find("disconnect") != nullptr; }));
  EXPECT_EQ(0, rec.Find("disconnect")->result.errorCode);
  EXPECT_TRUE(FileExists(SessionPath()));  // a disconnect leaves the file
  // The second call is refused because there is no connection left to close.
  EXPECT_FALSE(conn->Disconnect());
  realm.Push(AuthAnswer());
  ASSERT_TRUE(conn->Connect(gate->Url().c_str(), false));
  // Counted, because Find would be satisfied by the "connected" call of the first login.
  ASSERT_TRUE(Until([&] { return rec.Count("connected") == 2; }));
  EXPECT_EQ(2u, realm.Targets().size());
  EXPECT_EQ(2u, gate->Observe().loggedIn);
}

TEST_P(ConnectorFlow, RealmFailureLeavesTheConnectPendingUntilAnAuthSucceeds) {
  realm.Push(R"({"result":5,"msg":"token expired"})");
  conn = Make();
  ASSERT_TRUE(conn->Connect(gate->Url().c_str(), false));
  ASSERT_TRUE(Until([&] { return rec.Find("auth") != nullptr; }));
  EXPECT_EQ(1, rec.Find("auth")->result.errorCode);
  // The realm's own result code is passed on in ext and its msg as the reason, while errorCode
  // only says that the request failed.
  EXPECT_EQ(5, rec.Find("auth")->result.ext);
  EXPECT_EQ(0, rec.Find("auth")->result.ext2);
  EXPECT_STREQ("token expired", rec.Find("auth")->result.reason.c_str());
  RimeAuthResponseInfo answer;
  EXPECT_TRUE(conn->RecvAuthResponse(answer));
  EXPECT_EQ(1, answer.result.errorCode);
  // An answer is handed out once; reading it removes it.
  EXPECT_FALSE(conn->RecvAuthResponse(answer));
  // Twenty frames give a "connected" callback that should not come the chance to show up.
  for (int i = 0; i < 20; ++i) Frame(conn);
  EXPECT_EQ(nullptr, rec.Find("connected"));
  realm.Push(AuthAnswer());
  // Only the authentication is repeated. The connect from before is still waiting and completes
  // without a second Connect.
  ASSERT_TRUE(conn->SendRequest(RimeRequestAuthInfo()));
  ASSERT_TRUE(Until([&] { return rec.Find("connected") != nullptr; }));
  EXPECT_EQ(0, rec.Find("connected")->result.errorCode);
  EXPECT_EQ(2u, rec.Count("auth"));
}

TEST_P(ConnectorFlow, RefusedRealmSettingReportsTheConnect) {
  // Make is not used because the settings have to be altered before Initialize.
  conn = Vorna::RimeConnectorFactory::GetInstance().CreateConnector(Manual());
  conn->SetObserver(&rec);
  TREFA2InitializeInfo info = Settings();
  info.channel = 0;  // refused: the realm URL is never applied
  conn->Initialize(info);
  ASSERT_TRUE(conn->Connect(gate->Url().c_str(), false));
  ASSERT_TRUE(Until([&] { return rec.Find("connected") != nullptr; }));
  EXPECT_EQ(1, rec.Find("connected")->result.errorCode);
  EXPECT_EQ(-1003, rec.Find("connected")->result.ext);
  EXPECT_TRUE(realm.Targets().empty());
}

TEST_P(ConnectorFlow, QueuedRealmRequestsGoOneAfterTheOther) {
  conn = Make();
  // The three answers are told apart by dir_server, so the order in which they are read shows the
  // order in which the requests were served.
  realm.Push(R"({"result":0,"data":{"dir_server":"all"}})");
  realm.Push(R"({"result":0,"data":{"dir_server":"tree","dir_platform":4}})");
  realm.Push(R"({"result":0,"data":{"dir_server":"leaf","dir_platform":4,"dir_leaf":9}})");
  ASSERT_TRUE(conn->SendRequest(RimeRequestDirInfo()));
  ASSERT_TRUE(conn->SendRequest(RimeRequestDirTreeInfo(4)));
  ASSERT_TRUE(conn->SendRequest(RimeRequestDirLeafInfo(4, 9)));
  if (!Manual()) {
    // An automatic connector starts ticking with its first connect or resume.
    for (int i = 0; i < 20; ++i) Frame(conn);
    EXPECT_TRUE(realm.Targets().empty());
    // Needed only to start the ticking; the outcome of this resume is not checked.
    ASSERT_TRUE(conn->RelayConnect(nullptr, false));
  }
  std::vector<std::string> servers;
  ASSERT_TRUE(Until([&] {
    RimeDirResponseInfo d;
    if (conn->RecvDirResponse(d)) servers.push_back(d.dirServer.c_str());
    // Waits for both counts, as an answer may be readable in a different frame from the one that
    // delivers its callback.
    return servers.size() == 3 && rec.Count("dir") == 3;
  }));
  EXPECT_EQ((std::vector<std::string>{"all", "tree", "leaf"}), servers);
  ASSERT_EQ(3u, realm.Targets().size());
  EXPECT_NE(std::string::npos, realm.Targets()[1].find("type=2&platform=4"));
  EXPECT_NE(std::string::npos, realm.Targets()[2].find("type=3&platform=4&leaf=9"));
  EXPECT_EQ(3u, rec.Count("dir"));
}

TEST_P(ConnectorFlow, EmptyUrlListAndRefusedCalls) {
  conn = Vorna::RimeConnectorFactory::GetInstance().CreateConnector(Manual());
  conn->SetObserver(&rec);
  EXPECT_FALSE(conn->Connect("tcp://127.0.0.1:1", false));  // not initialised
  EXPECT_FALSE(conn->RelayConnect(nullptr, false));
  EXPECT_FALSE(conn->SendRequest(RimeRequestAuthInfo()));
  EXPECT_FALSE(conn->Disconnect());
  EXPECT_FALSE(conn->Write(RimeSendMessage(), nullptr));
  EXPECT_FALSE(conn->CanRelayConnect());
  EXPECT_STREQ("", conn->GetUrl());
  EXPECT_STREQ("", conn->GetRemoteIP());
  VBase::VString udp;
  EXPECT_EQ(0, conn->ReadUDP(udp));
  EXPECT_EQ(0, conn->WriteUDP("x", 1));
  EXPECT_EQ(-1, conn->SendPing());
  // Update returns true for a manual connector and false for an automatic one, which is not driven
  // by the game.
  EXPECT_EQ(Manual(), conn->Update());
  EXPECT_FALSE(conn->RegisterPlugin(nullptr, nullptr));  // no gate client yet
  EXPECT_FALSE(conn->GetConnectedInfo(nullptr));
  conn->Initialize(Settings());
  VBase::VArray none;
  // An empty list is still accepted; the error arrives through the callback, like other connect
  // failures.
  ASSERT_TRUE(conn->Connect(none, false));
  ASSERT_TRUE(Until([&] { return rec.Find("connected") != nullptr; }));
  EXPECT_EQ(4, rec.Find("connected")->result.errorCode);
  EXPECT_STREQ("url is empty", rec.Find("connected")->result.reason.c_str());
}

TEST_P(ConnectorFlow, NoCallbackAfterRelease) {
  ConnectThroughRealm();
  // No frame runs between this count and the release, so the expected number stays exact.
  const size_t before = rec.calls.size();
  // Callbacks may be waiting; a release drops them and no new ones come.
  gate->SendStop(3);
  Release();
  for (int i = 0; i < 50; ++i) {
    // Pumped directly, since Frame would need a connector in manual mode. In automatic mode this
    // is where a callback left in the queue would run.
    VBase::UpdateUIThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(before, rec.calls.size());
}

INSTANTIATE_TEST_SUITE_P(Mode, ConnectorFlow, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Manual" : "Automatic"; });

// The send cap, watched from the server with a manual connector that only ticks when told.
class ManualFlow : public ConnectorFlow {};

// A suite of its own lets these flows be instantiated for manual mode alone. No frame may run
// between the writes and the checks, because each Update sends a batch.
TEST_P(ManualFlow, TwentyFiveMessagesGoAsTwentyThenFive) {
  ConnectThroughRealm();
  // Counts are taken relative to this, so messages the gate has already counted do not matter.
  const uint64_t base = gate->MessageCount();
  for (int i = 0; i < 25; ++i) {
    RimeSendMessage m;
    m.data = ("m" + std::to_string(i)).c_str();
    ASSERT_TRUE(conn->Write(m, nullptr));
  }
  conn->Update();
  // Waits on the gate instead of using Until, whose frames would call Update and send the
  // remaining five.
  ASSERT_TRUE(gate->WaitFor(
      [&] {
        return gate->Read(
            [&](const peer::GateObservations& o) { return o.dataMessages >= base + 20; });
      },
      kDeadline));
  // The wait above ends at 20 or more; this pause gives a 21st message time to arrive before the
  // exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(base + 20, gate->MessageCount());
  conn->Update();
  ASSERT_TRUE(gate->WaitFor(
      [&] {
        return gate->Read(
            [&](const peer::GateObservations& o) { return o.dataMessages >= base + 25; });
      },
      kDeadline));
  EXPECT_EQ(base + 25, gate->MessageCount());
}

INSTANTIATE_TEST_SUITE_P(Mode, ManualFlow, ::testing::Values(true),
                         [](const auto&) { return "Manual"; });

TEST(ConnectorRelease, NeverStartedAutomaticConnectorIsFreedAndSleepsWhileIdle) {
  test_support::DebugCapture log;
  IRimeConnector* c = Vorna::RimeConnectorFactory::GetInstance().CreateConnector(false);
  ASSERT_FALSE(c->IsManualUpdate());
  // Leaves the connector idle for a moment before it is destroyed, without any connect or resume.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Vorna::RimeConnectorFactory::GetInstance().DestroyConnector(c);
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // Destruction may finish after DestroyConnector has returned, so the destructor's log line is
  // awaited. The count of exactly one afterwards also rules out a second destruction.
  while (log.Count("~Connector[") == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(1u, log.Count("~Connector["));
  Vorna::RimeConnectorFactory::GetInstance().DestroyConnector(nullptr);
}

TEST(ConnectorRelease, AccessEntryHandsOutTheGatewayFactory) {
  // Compares addresses: the access entry must hand out the same single factory, not another
  // instance.
  EXPECT_EQ(&Vorna::RimeConnectorFactory::GetInstance(),
            Vorna::Access::GetInstance().GetRimeConnectorFactory());
  Vorna::IRimeConnectorFactory* f = Vorna::Access::GetInstance().GetRimeConnectorFactory();
  IRimeConnector* c = f->CreateConnector(true);
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(c->IsManualUpdate());
  f->DestroyConnector(c);
}

}  // namespace
