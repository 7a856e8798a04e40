// The common connector: how it turns the older interface's record and calls into a connector,
// how it translates the connector's callbacks, and kinds 1 and 2 end to end against the
// loopback slim and direct Brel servers, in manual and in automatic update.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/common/CommonConnector.h"
#include "access/entry/Access.h"
#include "access/entry/EntrySupport.h"
#include "connector/records/ConnectorResult.h"
#include "core/records/RouteInfo.h"
#include "peers/brel/BrelServer.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/DebugCapture.h"

namespace entry_test {
namespace {

using namespace std::chrono_literals;
using test_support::DebugCapture;

// A record type the connection does not take.
struct OtherInitInfo : Vorna::ConnectorInitInfoBase {
  // Shares the base class with the accepted record, so Initialize can turn it down only by looking
  // at the actual type. The serialising methods stay empty because the test needs nothing from
  // them.
  VBase::VObject* Clone() const override { return new OtherInitInfo(*this); }
  void WriteTo(VBase::CVelmarBufferWriter&) const override {}
  void ReadFrom(VBase::CVelmarBufferReader&) override {}
};

// Builds the one kind of route from which the common connector takes a service name.
Vorna::NameRouteInfo NameRoute(const char* name) {
  Vorna::NameRouteInfo route;
  route.ServiceName = name;
  return route;
}

TEST(CommonConnector, InitializeTakesOnlyItsOwnRecordAndMakesOneConnector) {
  // The last two arguments are the buffer size and the time-out. Both are read back from the
  // record below, the 0 time-out after it has been replaced.
  Vorna::CCommonConnector c(21, 0, "tcp://127.0.0.1:1", 2048, 0);
  {
    DebugCapture capture;
    // Null and a record of the wrong type return the same code 4, so the log text is what tells
    // the two refusals apart.
    EXPECT_EQ(c.Initialize(nullptr), 4);
    EXPECT_EQ(capture.Count("initInfo is null"), 1u);
  }
  {
    DebugCapture capture;
    OtherInitInfo other;
    EXPECT_EQ(c.Initialize(&other), 4);
    EXPECT_EQ(capture.Count("initInfo is not ConnectorInitInfo"), 1u);
  }
  Vorna::_tagConnectorInitInfo info(NameRoute("QueryAddrSvr"));
  // A negative id shows whether the sign survives the widening; filling with zeros would turn -2
  // into a large positive number.
  info.ServiceId = -2;
  info.DHInfo = "F7";
  // The two numbers differ, so a mix-up between EncMethod and KeyMaking in the copy would show.
  info.EncMethod = 4;
  info.KeyMaking = 3;
  {
    DebugCapture capture;
    ASSERT_EQ(c.Initialize(&info), 0);
    // The inner connector: type 21, manual update off, no automatic reconnection, mask 0.
    EXPECT_EQ(capture.Count("type:21, manualUpdate:0, autoReconnect:0, MsgMask:0"), 1u);
  }
  const Vorna::Conn::GInitializeInfo& record = c.GetConnectorInitInfo();
  EXPECT_EQ(record.EncMethod, 4);
  EXPECT_EQ(record.KeyMaking, 3);
  EXPECT_EQ(std::string(record.DHInfo.c_str()), "F7");
  EXPECT_EQ(record.MaxBufferSize, 2048);
  // A time-out of 0 or below becomes 10.
  EXPECT_EQ(record.Timeout, 10);
  // Widened with its sign.
  EXPECT_EQ(record.UnitID, -2);
  EXPECT_EQ(std::string(record.ServiceName.c_str()), "QueryAddrSvr");
  EXPECT_EQ(record.InfoType, Vorna::Conn::kInitializeInfoG);

  // A second Initialize refreshes the record but makes no second connector.
  info.EncMethod = 0;
  // Starts after the first Initialize, so the constructor line of the inner connector made there
  // is not counted.
  DebugCapture capture;
  // The result is 1 and not 0, although the new EncMethod has been taken into the record.
  EXPECT_EQ(c.Initialize(&info), 1);
  EXPECT_EQ(capture.Count("Connector::Connector"), 0u);
  EXPECT_EQ(c.GetConnectorInitInfo().EncMethod, 0);
}

TEST(CommonConnector, OnlyANameRouteGivesAServiceNameAndAPositiveTimeoutIsKept) {
  Vorna::ServerRouteInfo server;
  server.ServerId = 77;
  Vorna::ZoneRouteInfo zone;
  // The null entry stands for a record built without any route, next to two routes that carry no
  // name.
  const Vorna::RouteInfoBase* routes[] = {&server, &zone, nullptr};
  for (const Vorna::RouteInfoBase* route : routes) {
    // Each route gets its own connector, because a second Initialize on the same one would return
    // 1 and fail the assertion below.
    Vorna::CCommonConnector c(22, 0, "tcp://127.0.0.1:1", 0, 3);
    Vorna::_tagConnectorInitInfo info;
    if (route != nullptr) info = Vorna::_tagConnectorInitInfo(*route);
    ASSERT_EQ(c.Initialize(&info), 0);
    EXPECT_TRUE(c.GetConnectorInitInfo().ServiceName.empty());
    EXPECT_EQ(c.GetConnectorInitInfo().Timeout, 3);
  }
}

TEST(CommonConnector, CallsWithoutAConnectedInnerConnector) {
  Vorna::CCommonConnector c(21, 0, "tcp://127.0.0.1:1", 0, 5);
  const unsigned char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  VBase::VString out;
  // No inner connector yet.
  EXPECT_EQ(c.Connect(5), 1);
  // Without an inner connector Connect, Disconnect and Read all answer 1, while Reconnect answers
  // 10 both now and after Initialize.
  EXPECT_EQ(c.Disconnect(), 1);
  EXPECT_EQ(c.Read(out), 1);
  EXPECT_FALSE(c.IsConnected());
  EXPECT_EQ(c.Reconnect(5), 10);
  // Bad arguments are looked at before the connection state.
  EXPECT_EQ(c.Write(nullptr, 10), 4);
  EXPECT_EQ(c.Write(bytes, 0), 4);
  EXPECT_EQ(c.Write(nullptr, 10, NameRoute("x")), 4);
  // With good arguments the missing connection is what counts, and it gives 200 whether or not the
  // inner connector exists.
  EXPECT_EQ(c.Write(bytes, 10), 200);
  EXPECT_EQ(c.Write(bytes, 10, NameRoute("x")), 200);

  Vorna::_tagConnectorInitInfo info;
  ASSERT_EQ(c.Initialize(&info), 0);
  EXPECT_EQ(c.Write(bytes, 10), 200);
  // Once the inner connector exists the answers change even without a connection: Read goes from 1
  // to 7 and Disconnect from 1 to 0.
  EXPECT_EQ(c.Read(out), 7);
  EXPECT_EQ(c.Reconnect(5), 10);
  EXPECT_EQ(c.Disconnect(), 0);
  // A null name service has to be accepted quietly; there is no result to check.
  c.SetNameService(nullptr);
}

TEST(CommonConnector, ManualUpdateIsOnlyTakenBeforeInitialize) {
  Vorna::CCommonConnector c(21, 0, "tcp://127.0.0.1:1", 0, 5);
  {
    DebugCapture capture;
    // Only stores the flag for now; it takes effect when Initialize builds the inner connector
    // with it, as the next capture shows.
    c.EnableManualUpdate(true);
    EXPECT_EQ(capture.Count("set enable manual update (1)."), 1u);
  }
  Vorna::_tagConnectorInitInfo info;
  {
    DebugCapture capture;
    ASSERT_EQ(c.Initialize(&info), 0);
    EXPECT_EQ(capture.Count("manualUpdate:1"), 1u);
  }
  DebugCapture capture;
  c.EnableManualUpdate(false);
  EXPECT_EQ(capture.Count("EnableManualUpdate should be called before Initialize."), 1u);
  // The late call is refused with a log line and the earlier setting stays.
  EXPECT_TRUE(c.IsManualUpdate());
}

// The callbacks as the connector's proxy delivers them, called directly.
TEST(CommonConnector, TranslatesTheConnectorsCallbacks) {
  Vorna::CCommonConnector c(21, 0, "tcp://127.0.0.1:1", 0, 5);
  // Two observers, so that each callback can be checked to reach both with the same values.
  OldObserver first, second;
  c.AddObserver(&first);
  c.AddObserver(&second);
  c.AddObserver(&first);  // listed once

  struct Case {
    const char* what;
    int state;  // -1: OnConnected, -2: OnDisconnectProc, -3: OnDataRecvedProc
    Vorna::Conn::ConnectorResult result;
    const char* expected;  // observer call, or "" for none
    int code;              // code the observer sees
  };
  // The values are code, ext, ext2 and reason. Ext and ext2 come back from GetStopReason as reason
  // 3 and extra 7, and the 99 in ext3 must not take the place of either.
  Vorna::Conn::ConnectorResult stop(205, 3, 7, "stopped");
  stop.ext3 = 99;
  const Case cases[] = {
      {"connected", -1, Vorna::Conn::ConnectorResult(0, "ok"), "OnConnectProc", 0},
      {"connect failed", -1, Vorna::Conn::ConnectorResult(3, "timeout"), "OnConnectProc", 3},
      {"disconnected", -2, Vorna::Conn::ConnectorResult(0, "bye"), "OnDisconnectProc", 0},
      {"data, code 5", -3, Vorna::Conn::ConnectorResult(5, "x"), "OnDataRecvedProc", 0},
      {"reconnecting", 1, Vorna::Conn::ConnectorResult(0), "", 0},
      {"reconnected", 2, Vorna::Conn::ConnectorResult(204, "peer"), "OnReconnectProc", 204},
      {"in queue", 3, Vorna::Conn::ConnectorResult(209), "", 0},
      {"stopped", 4, stop, "OnConnectorErrorProc", 205},
      {"broken", 4, Vorna::Conn::ConnectorResult(204, 1, 2, "closed"), "OnConnectorErrorProc", 204},
  };
  for (const Case& k : cases) {
    // Taken before each case, so that one new call, or none, can be told from those of earlier
    // cases.
    const size_t before = first.Calls().size();
    DebugCapture capture;
    switch (k.state) {
      case -1:
        // The connector argument is null in all these calls, so the translation has to work from
        // the result and the state alone.
        c.OnConnected(nullptr, k.result);
        EXPECT_EQ(
            capture.Count("OnConnected result[" + std::string(k.result.ToString().c_str()) + "]"),
            1u)
            << k.what;
        break;
      case -2:
        c.OnDisconnectProc(nullptr, k.result);
        EXPECT_EQ(capture.Count("OnDisconnectProc result["), 1u) << k.what;
        break;
      case -3:
        c.OnDataRecvedProc(nullptr, k.result);
        EXPECT_EQ(capture.Count("OnDataRecvedProc["), 1u) << k.what;
        break;
      default:
        c.OnStateChangedProc(nullptr, k.state, k.result);
        EXPECT_EQ(
            capture.Count("OnStateChangedProc state[" + std::to_string(k.state) + "] result["), 1u)
            << k.what;
        break;
    }
    // States 1 and 3 are logged like the others but go no further, so the observer's list must not
    // grow.
    if (k.expected[0] == '\0') {
      EXPECT_EQ(first.Calls().size(), before) << k.what;
      continue;
    }
    // Exactly one more call also shows that adding the first observer twice did not list it twice.
    ASSERT_EQ(first.Calls().size(), before + 1) << k.what;
    for (OldObserver* o : {&first, &second}) {
      const Call got = o->Calls().back();
      EXPECT_EQ(got.name, k.expected) << k.what;
      EXPECT_EQ(got.code, k.code) << k.what;
      // A data announcement drops the details: the result with code 5 and reason "x" arrives with
      // code 0 and no reason. The other callbacks pass ext, ext2 and reason on unchanged.
      if (k.state != -3) {
        EXPECT_EQ(got.ext, k.result.ext) << k.what;
        EXPECT_EQ(got.ext2, k.result.ext2) << k.what;
        EXPECT_EQ(got.reason, std::string(k.result.reason.c_str())) << k.what;
      } else {
        EXPECT_TRUE(got.reason.empty());
      }
    }
  }
  // Only the stop with code 205 is kept.
  int result = 0, reason = 0, extra = 0;
  // The case with code 204 ran after the stop with code 205, so finding 205, 3 and 7 here shows
  // that the later error did not overwrite them.
  EXPECT_EQ(c.GetStopReason(result, reason, extra), 0);
  EXPECT_EQ(result, 205);
  EXPECT_EQ(reason, 3);
  EXPECT_EQ(extra, 7);

  // An observer removing itself from inside its callback does not disturb the others.
  first.onData = [&] { c.RemoveObserver(&first); };
  // The first observer hears this call and removes itself during it, so the next call reaches only
  // the second.
  c.OnDataRecvedProc(nullptr, Vorna::Conn::ConnectorResult(0));
  c.OnDataRecvedProc(nullptr, Vorna::Conn::ConnectorResult(0));
  // One data call came from the table above and two from here. The first observer misses the last
  // and has 2; the second has all 3.
  EXPECT_EQ(first.Count("OnDataRecvedProc"), 2u);
  EXPECT_EQ(second.Count("OnDataRecvedProc"), 3u);
}

// ---- end to end ----

// The two loopback servers behind one face.
class Peer {
 public:
  // Needed because the fixture deletes the servers through a pointer to this class.
  virtual ~Peer() = default;
  virtual std::string Url() = 0;
  virtual void Stop() = 0;
  // A stop by the server with reason and extra code; false when no session took it.
  virtual bool SendStop(uint32_t reason, uint32_t exCode) = 0;
  virtual uint64_t Received() = 0;
  // The service name the client sent, when the protocol carries one it can show.
  virtual std::string ServiceNameSeen() = 0;
};

class SlimPeer : public Peer {
 public:
  // Keys are switched off here to match the EncMethod and KeyMaking of 0 that the fixture uses for
  // kind 1. If Listen fails the server is not started, and the failure shows when the test tries
  // to connect.
  SlimPeer() {
    vorna_peer::SlimServerConfig cfg;
    cfg.checkSignature = false;
    cfg.keyMode = vorna_peer::kSlimKeyNone;
    server.reset(new vorna_peer::SlimAccessServer(cfg));
    if (server->Listen()) server->Start();
  }
  std::string Url() override { return server->Url(); }
  void Stop() override { server->Stop(); }
  bool SendStop(uint32_t reason, uint32_t exCode) override {
    // The server returns a count, and anything above 0 means that at least one session took the
    // notice.
    return server->SendStopNotice(reason, exCode) > 0;
  }
  uint64_t Received() override { return server->Counters().dataCount; }
  std::string ServiceNameSeen() override {
    const vorna_peer::SlimObserved seen = server->Observed();
    // Calling back() on an empty vector is undefined, so an empty name is returned until a client
    // has been seen.
    if (seen.syns.empty()) return "";
    return seen.syns.back().syn.stRouteInfo.stSpecifyName.szServiceName;
  }
  std::unique_ptr<vorna_peer::SlimAccessServer> server;
};

class BrelPeer : public Peer {
 public:
  BrelPeer() {
    server.reset(new vorna_peer::BrelServer());
    if (server->Listen()) server->Start();
  }
  std::string Url() override { return server->Url(); }
  void Stop() override { server->Stop(); }
  bool SendStop(uint32_t reason, uint32_t exCode) override {
    return server->SendCloseNotice(reason, exCode, 0, 0, false) > 0;
  }
  uint64_t Received() override { return server->Counters().uploads; }
  std::string ServiceNameSeen() override {
    const vorna_peer::BrelObserved seen = server->Observed();
    if (seen.received.empty()) return "";
    // This server shows the name on the messages it received, so it can be asked for only after
    // the client has written something.
    return seen.received.back().message.serviceName;
  }
  std::unique_ptr<vorna_peer::BrelServer> server;
};

// Message i starts with its own number, so a lost, doubled or swapped message is noticed.
std::string Payload(int i) {
  // Spreads the sizes over 3 to 1502 bytes: i = 0 gives 3 and the text "0:c", i = 1 gives 3 + 419
  // = 422, i = 1000 gives 3 + 500 = 503. A number prefix longer than the size is kept whole. The
  // product is an int and would overflow for i above 271181.
  const size_t size = 3 + static_cast<size_t>((i * 7919) % 1500);
  std::string s = std::to_string(i) + ":";
  while (s.size() < size) s.push_back(static_cast<char>('a' + (i + s.size()) % 26));
  return s;
}

// The kind picks both the connection and its matching server: 1 the slim one, 2 the Brel one.
struct EndToEndCase {
  int kind;
  bool manual;
};

class CommonEndToEnd : public ::testing::TestWithParam<EndToEndCase> {
 protected:
  // The server comes first because its url is needed to create the connection. If an assertion
  // here fails, the test body is skipped but TearDown still runs; DestroyConnector accepts the
  // null pointer it may then get.
  void SetUp() override {
    if (GetParam().kind == 1) {
      peer.reset(new SlimPeer());
    } else {
      peer.reset(new BrelPeer());
    }
    connection = Vorna::Access::GetInstance().CreateConnection(0, peer->Url().c_str(), 0,
                                                               GetParam().kind, 5);
    ASSERT_NE(connection, nullptr);
    // Has to come before Initialize, which fixes the update mode; a later call is refused.
    if (GetParam().manual) connection->EnableManualUpdate(true);
    Vorna::_tagConnectorInitInfo info(NameRoute("echo-service"));
    info.EncMethod = GetParam().kind == 2 ? 1 : 0;
    info.KeyMaking = GetParam().kind == 2 ? 1 : 0;
    ASSERT_EQ(connection->Initialize(&info), 0);
    connection->AddObserver(&observer);
    // Every message announced is read at once, on the delivering thread.
    observer.onData = [this] {
      // Reads until the result is no longer 0, so several messages behind one announcement are all
      // taken. Passing the length keeps the bytes as they are, zeros included.
      VBase::VString out;
      while (connection->Read(out) == 0) received.emplace_back(out.data(), out.length());
    };
  }

  void TearDown() override {
    Vorna::Access::GetInstance().DestroyConnector(connection);
    // Nothing arrives for a connection that is gone.
    const size_t before = observer.Calls().size();
    // The count was taken after the destruction, so only callbacks delivered by these pumps could
    // raise it.
    for (int i = 0; i < 50; ++i) VBase::UpdateUIThread();
    EXPECT_EQ(observer.Calls().size(), before);
    peer->Stop();
  }

  // One turn of an application's main loop. Manual mode has to drive the connector itself; in
  // automatic mode the pump alone brings the callbacks to this thread.
  void Frame() {
    if (GetParam().manual) connection->Update();
    VBase::UpdateUIThread();
  }
  // Waiting has to keep running frames, because the callbacks are delivered on this thread and a
  // plain sleep would hold them back.
  bool Until(const std::function<bool()>& pred) {
    return FramesUntil(pred, [this] { Frame(); });
  }

  void ConnectAndEcho(int from, int count) {
    // The second round starts with one OnConnectProc already recorded, so the wait must be for a
    // higher count and not just for one call.
    const size_t connects = observer.Count("OnConnectProc");
    ASSERT_EQ(connection->Connect(5), 0);
    ASSERT_TRUE(Until([&] { return observer.Count("OnConnectProc") > connects; }));
    ASSERT_EQ(observer.Last("OnConnectProc").code, 0) << observer.Last("OnConnectProc").reason;
    ASSERT_TRUE(connection->IsConnected());
    // Clears what an earlier round received, so that index 0 below is the first echo of this one.
    received.clear();
    for (int i = from; i < from + count; ++i) {
      const std::string p = Payload(i);
      ASSERT_EQ(connection->Write(reinterpret_cast<const unsigned char*>(p.data()),
                                  static_cast<int>(p.size())),
                0);
    }
    ASSERT_TRUE(Until([&] { return received.size() >= static_cast<size_t>(count); }))
        << received.size();
    // Compares contents and order: in the second round received[0] must equal Payload(1000).
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], Payload(from + i)) << i;
  }

  std::unique_ptr<Peer> peer;
  // Created in SetUp and owned by the fixture until TearDown gives it back to the entry, which
  // deletes it.
  Vorna::IConnectorOld* connection = nullptr;
  OldObserver observer;
  std::vector<std::string> received;
};

TEST_P(CommonEndToEnd, ConnectEchoStopAndConnectAgain) {
  // All 300 messages are written before a frame runs, so they queue up and must still come back in
  // order.
  ConnectAndEcho(0, 300);
  EXPECT_EQ(peer->ServiceNameSeen(), "echo-service");
  // The route argument is not used; the message still arrives.
  const unsigned char routed[] = {'r', 'o', 'u', 't', 'e', 'd'};
  received.clear();
  ASSERT_EQ(connection->Write(routed, 6, NameRoute("elsewhere")), 0);
  ASSERT_TRUE(Until([&] { return !received.empty(); }));
  EXPECT_EQ(received[0], "routed");

  // A stop by the server: a connector error with the stop's values, kept as the stop reason.
  ASSERT_TRUE(peer->SendStop(7, 2));
  // The 7 and 2 sent by the server arrive as ext and ext2, and again as reason and extra of the
  // kept stop reason, under code 205.
  ASSERT_TRUE(Until([&] { return observer.Count("OnConnectorErrorProc") == 1; }));
  const Call stop = observer.Last("OnConnectorErrorProc");
  EXPECT_EQ(stop.code, 205) << stop.reason;
  EXPECT_EQ(stop.ext, 7);
  EXPECT_EQ(stop.ext2, 2);
  int result = 0, reason = 0, extra = 0;
  EXPECT_EQ(connection->GetStopReason(result, reason, extra), 0);
  EXPECT_EQ(result, 205);
  EXPECT_EQ(reason, 7);
  EXPECT_EQ(extra, 2);
  EXPECT_FALSE(connection->IsConnected());

  // No reconnection of the old session here; a fresh connect serves again.
  EXPECT_EQ(connection->Reconnect(5), 10);
  // Starts at 1000 so that no payload repeats one of the first 300; an echo left from the old
  // session would not match.
  ConnectAndEcho(1000, 100);

  ASSERT_EQ(connection->Disconnect(), 0);
  ASSERT_TRUE(Until([&] { return observer.Count("OnDisconnectProc") == 1; }));
  EXPECT_EQ(observer.Last("OnDisconnectProc").code, 0);
  EXPECT_FALSE(connection->IsConnected());
  const unsigned char late[] = {1};
  // After the client's own disconnect a write is refused with 200, the same code as before any
  // connection.
  EXPECT_EQ(connection->Write(late, 1), 200);

  // Every callback ran on this thread: inside Update, or in the main-thread pump.
  EXPECT_TRUE(observer.AllOn(std::this_thread::get_id()));
  // The second connection counts as a new one: it was reported through OnConnectProc, never as a
  // reconnection.
  EXPECT_EQ(observer.Count("OnReconnectProc"), 0u);
}

// Runs the whole scenario for both kinds in both update modes.
INSTANTIATE_TEST_SUITE_P(Kinds, CommonEndToEnd,
                         ::testing::Values(EndToEndCase{1, true}, EndToEndCase{1, false},
                                           EndToEndCase{2, true}, EndToEndCase{2, false}),
                         [](const ::testing::TestParamInfo<EndToEndCase>& info) {
                           // Test names must be unique, so kind and mode both go in: {1, true}
                           // becomes SlimManual and {2, false} BrelAutomatic.
                           return std::string(info.param.kind == 1 ? "Slim" : "Brel") +
                                  (info.param.manual ? "Manual" : "Automatic");
                         });

}  // namespace
}  // namespace entry_test
