// The access entry: connection kinds and refusals, destruction, plug-in switching, the
// connector factory's two ways of retiring a connector, the instance's release, the gateway
// factory slot and the teardown step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "access/common/CommonConnector.h"
#include "access/entry/AccessImpl.h"
#include "access/entry/ConnectorFactory.h"
#include "access/entry/EntrySupport.h"
#include "access/vorna/VornaConnector.h"
#include "connector/connector/Connector.h"
#include "core/common/VornaCommon.h"
#include "core/plugin/Plugin.h"
#include "core/plugin/PluginManager.h"
#include "core/vorna/VornaTeardown.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/DebugCapture.h"

namespace entry_test {
namespace {

using namespace std::chrono_literals;
using test_support::DebugCapture;

// The cast is unchecked and holds only while GetInstance hands out an AccessImpl. Call it again
// after a ReleaseInstance, which destroys the object an earlier reference pointed to.
Vorna::AccessImpl& Impl() { return static_cast<Vorna::AccessImpl&>(Vorna::Access::GetInstance()); }

// Log lines are matched as text, so a pointer has to be printed the way the log prints it. The
// address is that of the exact pointer passed in; a pointer to another base of the same object may
// print differently.
std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// Each call breaks one rule and keeps the rest valid, so the refusal can have only one cause. The
// capture spans all three calls and its counts add up, so the last zero also covers the two calls
// with an empty url.
TEST(AccessEntry, RefusesAnEmptyUrlSilentlyAndAnyPlatformButNone) {
  Vorna::Access& access = Vorna::Access::GetInstance();
  DebugCapture capture;
  EXPECT_EQ(access.CreateConnection(0, nullptr, 1024, 1, 5), nullptr);
  EXPECT_EQ(access.CreateConnection(0, "", 1024, 1, 5), nullptr);
  EXPECT_EQ(capture.Count("CreateConnection failed"), 0u);
  EXPECT_EQ(capture.Count("None Auth Only"), 0u);

  EXPECT_EQ(access.CreateConnection(1, "tcp://127.0.0.1:1", 1024, 1, 5), nullptr);
  EXPECT_EQ(capture.Count("None Auth Only! you need set platform to none"), 1u);
  EXPECT_EQ(capture.Count("CreateConnection failed"), 0u);
}

TEST(AccessEntry, UnknownKindsFailWithTheirKind) {
  Vorna::Access& access = Vorna::Access::GetInstance();
  struct Case {
    int kind;
    const char* line;
  };
  // Kinds 0, 1 and 2 are accepted in the tests below, so 3 and -1 sit just outside the two ends of
  // the range.
  const Case cases[] = {
      {3, "CreateConnection failed[null], kind:3"},
      {-1, "CreateConnection failed[null], kind:-1"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of 1 belongs to this kind alone.
    DebugCapture capture;
    EXPECT_EQ(access.CreateConnection(0, "tcp://127.0.0.1:1", 1024, c.kind, 5), nullptr) << c.kind;
    EXPECT_EQ(capture.Count(c.line), 1u) << c.kind;
    EXPECT_EQ(capture.Count("CreateConnection success"), 0u) << c.kind;
  }
}

TEST(AccessEntry, KindZeroIsAnEngineConnection) {
  Vorna::Access& access = Vorna::Access::GetInstance();
  DebugCapture capture;
  Vorna::IConnectorOld* connection = access.CreateConnection(0, "tcp://127.0.0.1:1", 4096, 0, 7);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(capture.Count("CreateConnection success[" + Hex(connection) + "], kind:0"), 1u);
  // The caller gets only the old interface; the dynamic cast shows which class was built behind it
  // for kind 0.
  EXPECT_NE(dynamic_cast<Vorna::CVornaConnector*>(connection), nullptr);
  EXPECT_FALSE(connection->IsConnected());
  // The pointer goes in by reference: the call deletes the connection and sets the caller's
  // variable to null.
  access.DestroyConnector(connection);
  EXPECT_EQ(connection, nullptr);
}

TEST(AccessEntry, KindsOneAndTwoAreCommonConnectionsOverTypes21And22) {
  Vorna::Access& access = Vorna::Access::GetInstance();
  // Indexed by kind: 1 gives 21 and 2 gives 22. Slot 0 is a filler, since the loop starts at 1.
  const int expected[] = {0, 21, 22};
  for (int kind = 1; kind <= 2; ++kind) {
    DebugCapture capture;
    Vorna::IConnectorOld* connection =
        access.CreateConnection(0, "tcp://127.0.0.1:1", 4096, kind, 7);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(capture.Count("CreateConnection success[" + Hex(connection) +
                            "], kind:" + std::to_string(kind)),
              1u);
    auto* common = dynamic_cast<Vorna::CCommonConnector*>(connection);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->GetConnectorType(), expected[kind]);
    // Not initialised and not connected yet.
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(connection->Connect(5), 1);

    // The record is left at its defaults, so the 4096 and 7 checked below can only have come from
    // the CreateConnection arguments.
    Vorna::_tagConnectorInitInfo info;
    ASSERT_EQ(connection->Initialize(&info), 0);
    EXPECT_EQ(common->GetConnectorInitInfo().MaxBufferSize, 4096);
    EXPECT_EQ(common->GetConnectorInitInfo().Timeout, 7);

    access.DestroyConnector(connection);
    EXPECT_EQ(connection, nullptr);
  }
}

// A connection whose destruction the test can see.
class CountedConnection : public Vorna::CCommonConnector {
 public:
  // The counter belongs to the test and must outlive the connection, because the destructor writes
  // to it.
  explicit CountedConnection(int* deleted)
      : CCommonConnector(21, 0, "tcp://127.0.0.1:1", 0, 0), m_deleted(deleted) {}
  // Runs when the entry deletes through the old interface pointer, so a count of exactly 1 rules
  // out both a leak and a second delete.
  ~CountedConnection() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

TEST(AccessEntry, DestroyConnectorDeletesAndClearsThePointerAndIgnoresNull) {
  Vorna::Access& access = Vorna::Access::GetInstance();
  Vorna::IConnectorOld* none = nullptr;
  {
    DebugCapture capture;
    access.DestroyConnector(none);
    EXPECT_EQ(capture.Count("DestroyVelmarConnector"), 0u);
  }
  int deleted = 0;
  Vorna::IConnectorOld* connection = new CountedConnection(&deleted);
  // Built before the call, because DestroyConnector clears the pointer and the address could not
  // be printed afterwards.
  const std::string line = "DestroyVelmarConnector:" + Hex(connection);
  DebugCapture capture;
  access.DestroyConnector(connection);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(capture.Count(line), 1u);
}

// Keeps the name as a bare pointer, so the text must outlive the plug-in; a string literal does.
// Only the quit is counted, as the sign that the plug-in manager was released.
class NamedPlugin : public Vorna::IPlugin {
 public:
  explicit NamedPlugin(const char* name) : m_name(name) {}
  bool Install() override { return true; }
  bool Unistall() override { return true; }
  const char* GetName() override { return m_name; }
  const char* GetVersion() override { return "1"; }
  void OnPluginStart() override {}
  void OnVornaStart() override {}
  void OnApplicationQuit() override { ++quits; }
  int quits = 0;

 private:
  const char* m_name;
};

TEST(AccessEntry, SwitchPluginAsksForWinAccountWhenNoNameIsGiven) {
  struct Case {
    const char* name;
    const char* asked;
  };
  // Null and the empty string both fall back to WinAccount, while Steam is asked for as given.
  const Case cases[] = {{nullptr, "WinAccount"}, {"", "WinAccount"}, {"Steam", "Steam"}};
  for (const Case& c : cases) {
    DebugCapture capture;
    // No plug-in of that name is registered, so the switch fails, yet the name asked for is still
    // kept and can be read back.
    EXPECT_FALSE(Impl().SwitchPlugin(c.name));
    EXPECT_EQ(std::string(Impl().GetPluginName().c_str()), c.asked);
    // The first log line shows the name as it was passed and the second the name it was resolved
    // to. For null these are "to:" with nothing after it and "plugin(WinAccount) not exist..".
    EXPECT_EQ(capture.Count("AccessImpl::SwitchPlugin to:" + std::string(c.name ? c.name : "")),
              1u);
    EXPECT_EQ(
        capture.Count("AccessImpl::SwitchSdk plugin(" + std::string(c.asked) + ") not exist.."),
        1u);
  }

  NamedPlugin plugin("WinAccount");
  // The manager holds the address of this local object. The ReleaseInstance further down must
  // therefore run before the test returns, or the manager would be left with a dangling pointer.
  ASSERT_TRUE(Vorna::IPluginManager::GetInstance().Register(&plugin));
  {
    DebugCapture capture;
    EXPECT_TRUE(Impl().SwitchPlugin(nullptr));
    EXPECT_EQ(capture.Count("not exist"), 0u);
    EXPECT_EQ(Vorna::IPluginManager::GetInstance().GetCurrentPlugin(), &plugin);
  }
  // Releasing the entry releases the plug-in manager: the plug-in hears the quit.
  Vorna::Access::ReleaseInstance();
  EXPECT_EQ(plugin.quits, 1);
  EXPECT_EQ(Vorna::IPluginManager::GetInstance().GetPlugin("WinAccount"), nullptr);
}

TEST(AccessEntry, ReleaseInstanceGivesAFreshEntryAndKeepsTheFactories) {
  Vorna::Access& first = Vorna::Access::GetInstance();
  // Leaves a plug-in name behind in the old entry, so that the empty name read at the end proves
  // the state is new.
  first.SwitchPlugin("Other");
  Vorna::IConnectorFactory* factory = first.GetConnectorFactory();
  ASSERT_NE(factory, nullptr);
  {
    DebugCapture capture;
    Vorna::Access::ReleaseInstance();
    const std::vector<std::string> lines = capture.Lines();
    const char* order[] = {"AccessImpl::~AccessImpl(), start", "IPluginManager::ReleaseInstance",
                           "AccessImplConnectorManager::GetInstance().RemoveAll",
                           "AccessImpl::~AccessImpl(), end"};
    // Counts how many of the expected texts have been met in order. Other lines may lie between
    // them, but a text that comes too early is passed over: were the "end" line logged before
    // RemoveAll, the count would stop at 3.
    size_t at = 0;
    for (const std::string& line : lines) {
      // The bound is tested first, because once all four are found order[at] would read past the
      // array.
      if (at < 4 && line.find(order[at]) != std::string::npos) ++at;
    }
    EXPECT_EQ(at, 4u) << capture.Text();
  }
  // A second release without an instance does nothing.
  Vorna::Access::ReleaseInstance();
  Vorna::AccessImpl& fresh = Impl();
  EXPECT_TRUE(fresh.GetPluginName().empty());
  EXPECT_EQ(fresh.GetConnectorFactory(), factory);
}

TEST(AccessEntry, ThreadsAskingFirstAtOnceShareOneInstance) {
  // Drops an instance left by an earlier test, so that the threads really compete to create it.
  Vorna::Access::ReleaseInstance();
  constexpr int kThreads = 8;
  // A starting gate: each thread reports in and spins until go is set, which brings the first
  // GetInstance calls as close together as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Vorna::Access* seen[kThreads] = {};
  Vorna::IConnectorFactory* factories[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop variable moves on. Everything else is shared
    // by reference, which is sound because the threads are joined before those locals go away.
    threads.emplace_back([&, i] {
      ++ready;
      while (!go) std::this_thread::yield();
      // Each thread writes only its own slot, so the arrays need no lock; the joins make the
      // results visible to the checks.
      seen[i] = &Vorna::Access::GetInstance();
      factories[i] = seen[i]->GetConnectorFactory();
    });
  }
  while (ready < kThreads) std::this_thread::yield();
  go = true;
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], &Vorna::Access::GetInstance()) << i;
    EXPECT_EQ(factories[i], factories[0]) << i;
  }
}

TEST(AccessEntry, ReleaseInstanceIsTheSdkTeardownStep) {
  // Reading the slot means replacing it for a moment; the registered function goes back.
  Vorna::TeardownFunction registered =
      Vorna::SetTeardownFunction(Vorna::TeardownStep::kAccessEntry, nullptr);
  Vorna::SetTeardownFunction(Vorna::TeardownStep::kAccessEntry, registered);
  EXPECT_EQ(registered, &Vorna::Access::ReleaseInstance);
}

TEST(AccessEntry, SetUserInfoReachesTheCommonSettings) {
  Vorna::UserInfo info;
  info.ChannelId = 3;
  info.OpenId = "player-77";
  Vorna::Access::GetInstance().SetUserInfo(info);
  // Read back through the common settings and not the entry, which shows that the values were
  // passed on.
  Vorna::UserInfo stored = Vorna::CVornaCommon::GetInstance().GetUserInfo();
  EXPECT_EQ(stored.ChannelId, 3);
  EXPECT_EQ(std::string(stored.OpenId.c_str()), "player-77");
  // The settings are shared by the whole process, so a blank record is put back for the tests that
  // follow.
  Vorna::UserInfo empty;
  Vorna::Access::GetInstance().SetUserInfo(empty);
}

// ---- the gateway factory slot ----

class FakeRimeFactory : public Vorna::IRimeConnectorFactory {
 public:
  // Makes nothing and only notes the call, so the test hands DestroyConnector a null pointer.
  Vorna::RimeClient::IRimeConnector* CreateConnector(bool manualUpdate) override {
    lastManual = manualUpdate;
    ++creates;
    return nullptr;
  }
  void DestroyConnector(Vorna::RimeClient::IRimeConnector*) override { ++destroys; }
  bool lastManual = false;
  int creates = 0;
  int destroys = 0;
};

TEST(AccessEntry, GatewayFactoryIsNullUntilTheGatewayModuleRegistersOne) {
  Vorna::Access& access = Vorna::Access::GetInstance();
  // Holds only if no earlier test left a factory in the slot, which is why this one empties it
  // again at the end.
  EXPECT_EQ(access.GetRimeConnectorFactory(), nullptr);
  FakeRimeFactory fake;
  // The setter returns the factory it replaces: null here, and the fake when the slot is emptied.
  EXPECT_EQ(Vorna::SetRimeConnectorFactory(&fake), nullptr);
  ASSERT_EQ(access.GetRimeConnectorFactory(), &fake);
  access.GetRimeConnectorFactory()->CreateConnector(true);
  access.GetRimeConnectorFactory()->DestroyConnector(nullptr);
  EXPECT_TRUE(fake.lastManual);
  EXPECT_EQ(fake.creates, 1);
  EXPECT_EQ(fake.destroys, 1);
  // The slot outlives the entry.
  Vorna::Access::ReleaseInstance();
  EXPECT_EQ(Vorna::Access::GetInstance().GetRimeConnectorFactory(), &fake);
  // The fake is a local, so it has to leave the process-wide slot before the test returns.
  EXPECT_EQ(Vorna::SetRimeConnectorFactory(nullptr), &fake);
  EXPECT_EQ(Vorna::Access::GetInstance().GetRimeConnectorFactory(), nullptr);
}

// ---- the connector factory ----

class ConnectorCalls : public Vorna::Conn::ConnectorObserver, public CallLog {
 public:
  // Only codes are kept, plus the state for a state change. The test that uses this class needs no
  // more, since it expects an empty list.
  void OnConnected(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult& r) override {
    Add(Call::Make("OnConnected", r.errorCode));
  }
  void OnDisconnectProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult& r) override {
    Add(Call::Make("OnDisconnectProc", r.errorCode));
  }
  void OnStateChangedProc(Vorna::Conn::IConnector*, int state,
                          const Vorna::Conn::ConnectorResult& r) override {
    Add(Call::Make("OnStateChangedProc", r.errorCode, state));
  }
  void OnDataRecvedProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult& r) override {
    Add(Call::Make("OnDataRecvedProc", r.errorCode));
  }
};

TEST(ConnectorFactory, MakesConnectorsOfTheTypeAndMask) {
  Vorna::IConnectorFactory* factory = Vorna::Access::GetInstance().GetConnectorFactory();
  ASSERT_NE(factory, nullptr);
  {
    DebugCapture capture;
    // The arguments appear in the log in order, with the booleans as numbers: (5, true, false, 6)
    // becomes type 5, manualUpdate 1, autoReconnect 0, MsgMask 6.
    Vorna::Conn::IConnector* c = factory->CreateConnector(5, true, false, 6);
    ASSERT_NE(c, nullptr);
    // Any type is passed on; the connector logs what it was made with.
    EXPECT_EQ(capture.Count("type:5, manualUpdate:1, autoReconnect:0, MsgMask:6, objId:0"), 1u)
        << capture.Text();
    // Starting at -1 makes a mask that was never filled in stand out from the expected 6.
    int client = -1, server = -1;
    ASSERT_TRUE(dynamic_cast<Vorna::Conn::IConnectorPlus*>(c)->GetMsgMask(client, server));
    EXPECT_EQ(client, 6);
    factory->DestroyConnector(c);
  }
  {
    DebugCapture capture;
    // The fourth argument is left out, and the log shows that the mask then defaults to 0.
    Vorna::Conn::IConnector* c = factory->CreateConnector(21, true, true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(capture.Count("type:21, manualUpdate:1, autoReconnect:1, MsgMask:0, objId:0"), 1u);
    factory->DestroyConnector(c);
  }
  factory->DestroyConnector(nullptr);
}

TEST(ConnectorFactory, AManualConnectorIsGoneWhenDestroyReturns) {
  Vorna::IConnectorFactory* factory = Vorna::Access::GetInstance().GetConnectorFactory();
  Vorna::Conn::IConnector* c = factory->CreateConnector(12, true, false);
  ASSERT_NE(c, nullptr);
  // The text must be made while the connector is alive, because the cast reads the object. The
  // cast to Connector gives the address which the destructor logs.
  const std::string end = "~Connector(" + Hex(dynamic_cast<Vorna::Conn::Connector*>(c)) + ") end";
  DebugCapture capture;
  factory->DestroyConnector(c);
  // Checked without any wait: with manual update the destructor has to finish inside
  // DestroyConnector itself.
  EXPECT_EQ(capture.Count(end), 1u);
}

TEST(ConnectorFactory, AnAutomaticConnectorRetiresOnItsOwnTickAndCallsNothingAfterwards) {
  vorna_peer::SlimServerConfig cfg;
  cfg.checkSignature = false;
  vorna_peer::SlimAccessServer server(cfg);
  ASSERT_TRUE(server.Listen());
  server.Start();
  Vorna::IConnectorFactory* factory = Vorna::Access::GetInstance().GetConnectorFactory();
  // The first false turns manual update off, so the connector ticks by itself and this thread
  // never calls its update.
  Vorna::Conn::IConnector* c = factory->CreateConnector(21, false, false);
  ASSERT_NE(c, nullptr);
  ConnectorCalls calls;
  c->SetObserver(&calls);
  Vorna::Conn::InitializeInfo info;
  info.LoopInterval = 1;
  c->Initialize(&info);
  ASSERT_TRUE(c->Connect(0, server.Url().c_str(), false));
  // The session is up on the server's side: the connector's tick posts OnConnected now, into
  // the queue this thread has not pumped.
  ASSERT_TRUE(server.WaitFor([&] { return server.Counters().bingos >= 1; }, 10s));
  const std::string end = "~Connector(" + Hex(dynamic_cast<Vorna::Conn::Connector*>(c)) + ") end";

  DebugCapture capture;
  // Both calls are made before the UI queue is pumped, so a callback that was already posted is
  // still waiting there when the connector is given up.
  c->Disconnect();
  factory->DestroyConnector(c);
  // Deleted by its own operation, on a queue worker, shortly after.
  ASSERT_TRUE(capture.WaitFor(end, 1, 10s)) << capture.Text();
  // Pumping now would run whatever is still queued. The observer must record nothing, even though
  // OnConnected was due before the connector was retired.
  for (int i = 0; i < 50; ++i) VBase::UpdateUIThread();
  EXPECT_EQ(calls.Calls().size(), 0u);
  server.Stop();
}

}  // namespace
}  // namespace entry_test
