// The studio facade: its defaults and mappings, the filters of its observer forwarding, and a
// game's use of it against the loopback plain and slim servers with the main-thread pump run
// once per frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/entry/EntrySupport.h"
#include "access/ktvorna/KTConnector.h"
#include "access/ktvorna/KTMapping.h"
#include "access/ktvorna/KTVorna.h"
#include "base/storage/log/Log.h"
#include "connector/connector/IConnector.h"
#include "peers/plain/PlainAccessServer.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/DebugCapture.h"

namespace entry_test {
namespace {

using namespace std::chrono_literals;
using test_support::DebugCapture;

TEST(KTVornaFacade, InitializeInfoDefaultsAndCopies) {
  KTVorna::KTInitializeInfo info;
  EXPECT_EQ(info.EncryptMethod, 3);
  EXPECT_EQ(info.KeyMaking, 2);
  EXPECT_EQ(info.MaxBufferSize, 0);
  EXPECT_EQ(info.Timeout, 10);
  // All four values differ from the defaults checked above, so a copy that fell back to a default
  // in one field would fail.
  info.EncryptMethod = 0;
  info.KeyMaking = 3;
  info.MaxBufferSize = 99;
  info.Timeout = 4;
  KTVorna::KTInitializeInfo copy(info);
  KTVorna::KTInitializeInfo assigned;
  assigned = info;
  for (const KTVorna::KTInitializeInfo* c : {&copy, &assigned}) {
    EXPECT_EQ(c->EncryptMethod, 0);
    EXPECT_EQ(c->KeyMaking, 3);
    EXPECT_EQ(c->MaxBufferSize, 99);
    EXPECT_EQ(c->Timeout, 4);
  }
}

TEST(KTVornaFacade, ConnectorResultKeepsItsFiveValues) {
  const char* text = "why";
  // 1 << 40 does not fit in 32 bits, so a narrowed ext3 would lose it.
  KTVorna::KTConnectorResult r(KTVorna::KTErrorServerFull, text, 1, 2, int64_t{1} << 40);
  EXPECT_FALSE(r.IsSuccess());
  KTVorna::KTConnectorResult ok(KTVorna::KTErrorSuccess, nullptr, 0, 0, 0);
  EXPECT_TRUE(ok.IsSuccess());
  ok = r;
  EXPECT_EQ(ok.code, 210);
  // Compares addresses, not characters: the record keeps the caller's pointer, so the text must
  // outlive the record.
  EXPECT_EQ(ok.reason, text);
  EXPECT_EQ(ok.ext, 1);
  EXPECT_EQ(ok.ext2, 2);
  EXPECT_EQ(ok.ext3, int64_t{1} << 40);
  KTVorna::KTConnectorResult moved(KTVorna::KTErrorSuccess, nullptr, 0, 0, 0);
  moved = std::move(r);
  EXPECT_EQ(moved.code, 210);
  EXPECT_EQ(moved.ext3, int64_t{1} << 40);
}

// ---- the mapping tables ----

bool InList(int v, const std::vector<std::pair<int, int>>& ranges) {
  // Both ends count, so a single value v is written as {v, v}.
  for (const auto& r : ranges) {
    if (v >= r.first && v <= r.second) return true;
  }
  return false;
}

// One mapping function with the values it knows and the message it logs for the others.
struct MappingCase {
  const char* name;
  int (*map)(int);
  std::vector<std::pair<int, int>> known;  // inclusive ranges, as listed
  const char* text;                        // the log text, before the value
  int from, to;                            // values tried
};

// These adapters give the functions that take or return an enum the plain int (*)(int) shape that
// MappingCase needs.
int MapType(int v) {
  return KTVorna::KTMappingConnectorType(static_cast<KTVorna::KTConnectorType>(v));
}
int MapCode(int v) { return static_cast<int>(KTVorna::VNMappingEErrorCode(v)); }
int MapLevel(int v) {
  return KTVorna::MappingVLogPriority(static_cast<KTVorna::KTVLogPriority>(v));
}

// Mappings do not clamp or replace: an unknown value comes back unchanged and differs from a known
// one just by its log line.
TEST(KTVornaFacade, EveryMappingPassesItsValueOnAndLogsTheUnknownOnes) {
  const MappingCase cases[] = {
      {"KTMappingConnectorType",
       &MapType,
       {{0, 0}, {1, 1}, {11, 11}, {12, 12}, {21, 21}, {22, 22}},
       "error ConnectorType ",
       -3,
       30},
      {"KTMappingEncryptMethod",
       &KTVorna::KTMappingEncryptMethod,
       {{0, 4}},
       "error encryptMethod ",
       -3,
       10},
      {"KTMappingKeyMaking", &KTVorna::KTMappingKeyMaking, {{0, 4}}, "error keyMaking ", -3, 10},
      {"VNMappingConnectorState",
       &KTVorna::VNMappingConnectorState,
       {{0, 4}},
       "error connectorState ",
       -3,
       10},
      {"MappingVLogPriority", &MapLevel, {{0, 5}}, "error VLogPriority ", -3, 10},
      {"VNMappingEErrorCode",
       &MapCode,
       {{0, 7},
        {9, 14},
        {100, 109},
        {200, 213},
        {500, 501},
        {600, 601},
        {700, 701},
        {710, 710},
        {731, 735},
        {751, 753},
        {771, 773},
        {781, 785},
        {791, 792},
        {10000, 10000}},
       "error errorCode ",
       -3,
       1000},
  };
  // Tries the table's own span, which reaches past both ends of its low ranges, and then values
  // far outside it. For the error codes this covers gaps too: 8 lies between {0, 7} and {9, 14}
  // and must be logged.
  for (const MappingCase& c : cases) {
    std::vector<int> values;
    for (int v = c.from; v <= c.to; ++v) values.push_back(v);
    // 10000 is a known error code but 9999 and 10001 are not, which pins that range to one value.
    // The last two are the largest and smallest int.
    for (int v : {9999, 10000, 10001, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
      values.push_back(v);
    }
    for (int v : values) {
      // A fresh capture per value, so the counts below belong to this one call.
      DebugCapture capture;
      EXPECT_EQ(c.map(v), v) << c.name << " " << v;
      // The newline ends the search text right after the number; without it, a search for value 1
      // would also match a line for 10.
      const size_t logged = capture.Count(c.text + std::to_string(v) + "\n");
      if (InList(v, c.known)) {
        // Searches without the number, so a known value may not log this error with a different
        // number either.
        EXPECT_EQ(capture.Count(c.text), 0u) << c.name << " " << v;
      } else {
        // Must be an ASSERT, because front() below needs at least one line.
        ASSERT_EQ(logged, 1u) << c.name << " " << v << capture.Text();
        const std::string line = capture.Containing(c.text).front();
        EXPECT_NE(line.find("| Error |"), std::string::npos) << line;
        EXPECT_NE(line.find(c.name), std::string::npos) << line;
      }
    }
  }
}

TEST(KTVornaFacade, LogLevelOutsideTheListIsLoggedAndSetAllTheSame) {
  {
    DebugCapture capture;
    // 7 lies above the known levels 0 to 5. It is logged as unknown and still takes effect, which
    // the next check shows: even errors are then disabled.
    KTVorna::SetVBaseLogLevel(static_cast<KTVorna::KTVLogPriority>(7));
    EXPECT_EQ(capture.Count("error VLogPriority 7"), 1u);
  }
  EXPECT_FALSE(VBase::IsLogLevelEnabled(VBase::kLogError));
  KTVorna::SetVBaseLogLevel(KTVorna::KTVLogWarning);
  EXPECT_TRUE(VBase::IsLogLevelEnabled(VBase::kLogWarning));
  EXPECT_FALSE(VBase::IsLogLevelEnabled(VBase::kLogInfo));
  // Ends on Info rather than on 7, so the tests that follow do not start with errors switched off.
  KTVorna::SetVBaseLogLevel(KTVorna::KTVLogInfo);
  EXPECT_TRUE(VBase::IsLogLevelEnabled(VBase::kLogInfo));
}

TEST(KTVornaFacade, CreateConnectorPassesAnUnknownTypeOnAfterLoggingIt) {
  DebugCapture capture;
  KTVorna::KTIConnector* c = KTVorna::KTIConnector::CreateConnector(
      static_cast<KTVorna::KTConnectorType>(5), false, true, true);
  ASSERT_NE(c, nullptr);
  // The first line reports the unknown type; the second shows that 5 was passed on as it was, not
  // replaced by a default.
  EXPECT_EQ(capture.Count("error ConnectorType 5"), 1u);
  EXPECT_EQ(capture.Count("type:5, manualUpdate:0, autoReconnect:1, MsgMask:0"), 1u);
  c->Release();
}

// A connector that only remembers who observes it.
class ObservedOnly : public Vorna::Conn::IConnector {
 public:
  // Copies the settings so that a test can compare them after the wrapper's own record is gone.
  // info must not be null.
  void Initialize(const Vorna::Conn::InitializeInfo* info) override { last = *info; }
  bool Connect(int, const VBase::VArray&, bool) override { return false; }
  // Reports success without any network, so a wrapper's Connect can be exercised on its own.
  bool Connect(int, const char*, bool) override { return true; }
  bool RelayConnect() override { return false; }
  void Disconnect() override {}
  // Hands out messages first in, first out, and removes each as it is read. An empty string in the
  // queue is still a message and gives true; false means that nothing waits.
  bool Read(VBase::VString& out) override {
    if (queue.empty()) return false;
    out.assign(queue.front().data(), queue.front().size());
    queue.erase(queue.begin());
    return true;
  }
  bool Write(const char*, int, const Vorna::Conn::RouteInfoBase*) override { return true; }
  bool ReadUDP(VBase::VString&) override { return false; }
  bool WriteUDP(const char*, int, const Vorna::Conn::RouteInfoBase*) override { return false; }
  int SendPing() override { return -1; }
  bool Update() override { return false; }
  bool GetConnectedInfo(Vorna::Conn::ConnectedInfo*) override { return false; }
  void SetRouteInfo(const Vorna::Conn::RouteInfoBase*) override {}
  void SetProtocolVersion(int, int) override {}
  void SetClientType(int) override {}
  void SetAuthInfo(int, const char*, int, const char*, const char*, int64_t, const char*) override {
  }
  void SetSynInfo(int, const char*, int) override {}
  void SetObserver(Vorna::Conn::ConnectorObserver* o) override { observer = o; }
  void ClearObserver() override { observer = nullptr; }
  bool IsConnected() override { return true; }
  VBase::VString GetUrl() override { return VBase::VString(); }
  VBase::VString GetRemoteIP() override { return VBase::VString(); }

  // What the wrapper registered, not owned. Tests call through it to play the part of the
  // connector reporting events.
  Vorna::Conn::ConnectorObserver* observer = nullptr;
  Vorna::Conn::InitializeInfo last;
  std::vector<std::string> queue;
};

// Gives access to the protected destructor for a wrapper the test owns.
struct OwnedWrapper : KTVorna::KTConnector {
  using KTConnector::KTConnector;
  // Makes the destructor public, so a wrapper can live on the stack. Do not call Release on such a
  // one, since Release frees the object.
  ~OwnedWrapper() override = default;
};

TEST(KTVornaFacade, ForwardsOnlyTheWrappedConnectorsCallsToASetObserver) {
  // Declared before the wrapper so that it is destroyed after it; the wrapper keeps a pointer to
  // inner.
  ObservedOnly inner, other;
  OwnedWrapper wrapper(&inner);
  GameObserver game;
  game.expected = &wrapper;
  wrapper.SetObserver(&game);
  // The wrapper registers itself, not the game's observer, so events pass through its filter and
  // mapping first.
  ASSERT_EQ(inner.observer, &wrapper);

  // 8 is missing from the known error codes, so this one result checks both the log line and that
  // all five values arrive unchanged.
  Vorna::Conn::ConnectorResult r(8, 4, 5, "odd");
  r.ext3 = -9;
  {
    DebugCapture capture;
    inner.observer->OnConnected(&inner, r);
    inner.observer->OnDisconnectProc(&inner, Vorna::Conn::ConnectorResult(0));
    inner.observer->OnStateChangedProc(&inner, 7, Vorna::Conn::ConnectorResult(205));
    inner.observer->OnDataRecvedProc(&inner, Vorna::Conn::ConnectorResult(0));
    inner.observer->OnRelayConnectedProc(&inner, Vorna::Conn::ConnectorResult(3));
    inner.observer->OnUDPDataRecvedProc(&inner, Vorna::Conn::ConnectorResult(0));
    // Route changes and ping answers stop at the wrapper.
    inner.observer->OnRouteChangedProc(&inner, Vorna::Conn::ConnectorResult(0), 5);
    inner.observer->OnPingProc(&inner, 1, 2);
    // The other codes sent here, 0, 205 and 3, are known ones, so they add no line for this text.
    // State 7 is outside the known 0 to 4.
    EXPECT_EQ(capture.Count("error errorCode 8"), 1u);
    EXPECT_EQ(capture.Count("error connectorState 7"), 1u);
  }
  // Compares the whole list, so a forwarded route change or ping, a duplicate or a changed order
  // would fail.
  EXPECT_EQ(game.Names(), (std::vector<std::string>{
                              "OnConnected", "OnDisconnectProc", "OnStateChangedProc",
                              "OnDataRecvedProc", "OnRelayConnectedProc", "OnUDPDataRecvedProc"}));
  EXPECT_FALSE(game.wrongConnector);
  const Call first = game.Calls()[0];
  EXPECT_EQ(first.code, 8);
  EXPECT_EQ(first.reason, "odd");
  EXPECT_EQ(first.ext, 4);
  EXPECT_EQ(first.ext2, 5);
  EXPECT_EQ(first.ext3, -9);
  EXPECT_EQ(game.Calls()[2].state, 7);
  EXPECT_EQ(game.Calls()[2].code, 205);

  // Another connector's call is dropped.
  wrapper.OnConnected(&other, Vorna::Conn::ConnectorResult(0));
  // Still the six calls from before: the wrapper compares the reporting connector with its own and
  // drops a stranger's report.
  EXPECT_EQ(game.Calls().size(), 6u);
  // After ClearObserver a call that was already on its way finds no observer.
  wrapper.ClearObserver();
  EXPECT_EQ(inner.observer, nullptr);
  // Calls the wrapper directly, because inner no longer has an observer to go through.
  wrapper.OnDataRecvedProc(&inner, Vorna::Conn::ConnectorResult(0));
  EXPECT_EQ(game.Calls().size(), 6u);
}

TEST(KTVornaFacade, InitializeMapsTheSettingsAndWarnsOfTheKeyInClear) {
  ObservedOnly inner;
  OwnedWrapper wrapper(&inner);
  struct Case {
    int enc, key;
    bool warned;
  };
  // The warning needs both an encryption method other than 0 and key making 2. {0, 2} lacks the
  // first; {3, 3} and {3, 0} lack the second.
  const Case cases[] = {{3, 2, true}, {4, 2, true}, {0, 2, false}, {3, 3, false}, {3, 0, false}};
  for (const Case& c : cases) {
    KTVorna::KTInitializeInfo info;
    info.EncryptMethod = c.enc;
    info.KeyMaking = c.key;
    info.MaxBufferSize = 512;
    info.Timeout = 6;
    DebugCapture capture;
    // The same wrapper is initialized again for each case, so settings and warnings must follow
    // the latest call, not the first.
    wrapper.Initialize(info);
    // The facade's EncryptMethod lands in the inner record's EncMethod; the other three fields
    // keep their names.
    EXPECT_EQ(inner.last.EncMethod, c.enc);
    EXPECT_EQ(inner.last.KeyMaking, c.key);
    EXPECT_EQ(inner.last.MaxBufferSize, 512);
    EXPECT_EQ(inner.last.Timeout, 6);
    // The rest keeps the record's defaults.
    EXPECT_EQ(inner.last.LoopInterval, 10);
    EXPECT_EQ(inner.last.MaxSendMessage, 0);
    EXPECT_TRUE(inner.last.DHInfo.empty());
    const size_t warnings = capture.Count("session key travels in clear in the server's answer");
    EXPECT_EQ(warnings, c.warned ? 1u : 0u) << c.enc << " " << c.key;
    if (c.warned) {
      EXPECT_NE(capture.Containing("session key travels in clear in the server's answer")[0].find(
                    "| Warning |"),
                std::string::npos);
    }
  }
}

TEST(KTVornaFacade, ReadKeepsAMessageTooLongForTheBuffer) {
  ObservedOnly inner;
  // Messages of 10, 3 and 0 bytes.
  inner.queue = {"0123456789", "abc", ""};
  OwnedWrapper wrapper(&inner);
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  // length works both ways: the room in the buffer going in, the size of the message coming out.
  unsigned length = 4;
  EXPECT_FALSE(wrapper.Read(buffer, &length));
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::string(buffer, 4), "####");  // nothing written
  // The message has already left the connector's queue, so from here on the wrapper itself holds
  // it until a Read has room.
  EXPECT_EQ(inner.queue.size(), 2u);
  // Still too small: still kept.
  length = 9;
  EXPECT_FALSE(wrapper.Read(buffer, &length));
  EXPECT_EQ(length, 10u);
  // Exactly enough room.
  length = 10;
  ASSERT_TRUE(wrapper.Read(buffer, &length));
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  // Read has overwritten length, so it must be set to the real room again before the next call.
  length = sizeof(buffer);
  ASSERT_TRUE(wrapper.Read(buffer, &length));
  EXPECT_EQ(std::string(buffer, length), "abc");
  // An empty message fits any buffer.
  length = 0;
  // An empty message and an empty queue both set length to 0; just the return value tells them
  // apart.
  ASSERT_TRUE(wrapper.Read(buffer, &length));
  EXPECT_EQ(length, 0u);
  // Nothing waiting.
  length = sizeof(buffer);
  // False has two meanings, told apart by length: 0 here means nothing waits, while a size above
  // the room given means a message is held.
  EXPECT_FALSE(wrapper.Read(buffer, &length));
  EXPECT_EQ(length, 0u);
  // Bad arguments.
  EXPECT_FALSE(wrapper.Read(nullptr, &length));
  EXPECT_FALSE(wrapper.Read(buffer, nullptr));
}

TEST(KTVornaFacade, AHeldMessageGoesWithTheSessionItCameIn) {
  // Disconnect and Connect by the game, and the connector's own report of a lost session,
  // each end the session whose unread messages the connector drops: the facade's held one
  // goes too, so it is never handed out later as news of another session.
  ObservedOnly inner;
  OwnedWrapper wrapper(&inner);
  // Each entry ends the session in a different way; the loop below runs the same check after each.
  const std::vector<std::function<void()>> ends = {
      [&] { wrapper.Disconnect(); },
      [&] { wrapper.Connect(0, "tcp://127.0.0.1:1", false); },
      [&] {
        wrapper.OnStateChangedProc(&inner, Vorna::Conn::kConnectorStateDisconnected,
                                   Vorna::Conn::ConnectorResult(203));
      },
      [&] { wrapper.OnDisconnectProc(&inner, Vorna::Conn::ConnectorResult(0)); },
  };
  int round = 0;
  for (const auto& end : ends) {
    // Puts the index into ends in a failure message, since the loop body is the same for all of
    // them.
    SCOPED_TRACE(round++);
    inner.queue = {"old session, too long"};
    char buffer[32];
    unsigned length = 4;
    // Moves the 21-byte message out of inner's queue and into the wrapper, because 4 bytes of room
    // are too few.
    ASSERT_FALSE(wrapper.Read(buffer, &length));
    ASSERT_EQ(length, 21u);
    end();
    inner.queue = {"new"};
    // 32 bytes would have room for the old 21-byte message, so if it had survived, this Read would
    // return it instead of "new".
    length = sizeof(buffer);
    ASSERT_TRUE(wrapper.Read(buffer, &length));
    EXPECT_EQ(std::string(buffer, length), "new");
  }
  // A state change that keeps the session keeps the held message.
  inner.queue = {"still this session"};
  char buffer[32];
  unsigned length = 4;
  ASSERT_FALSE(wrapper.Read(buffer, &length));
  // Unlike the disconnected state used above, this state does not end the session, so the wrapper
  // must not drop its message.
  wrapper.OnStateChangedProc(&inner, Vorna::Conn::kConnectorStateStayInQueue,
                             Vorna::Conn::ConnectorResult(0));
  // Now there is room for all 18 bytes, and inner's queue is empty, so the text can come just from
  // the held message.
  length = sizeof(buffer);
  ASSERT_TRUE(wrapper.Read(buffer, &length));
  EXPECT_EQ(std::string(buffer, length), "still this session");
}

TEST(KTVornaFacade, AWrapperWithoutAConnectorIsInert) {
  // On the heap, because the test ends with Release, which deletes the object.
  OwnedWrapper* wrapper = new OwnedWrapper(nullptr);
  GameObserver game;
  wrapper->SetObserver(&game);
  wrapper->Initialize(KTVorna::KTInitializeInfo());
  // Calls that return a result must report failure and the others must do nothing, since there is
  // no connector to pass them to.
  EXPECT_FALSE(wrapper->Connect(0, "tcp://127.0.0.1:1", false));
  EXPECT_FALSE(wrapper->Write("x", 1));
  char buffer[4];
  unsigned length = sizeof(buffer);
  EXPECT_FALSE(wrapper->Read(buffer, &length));
  wrapper->Disconnect();
  wrapper->ClearObserver();
  // Release frees it (ASan would report the wrapper otherwise).
  wrapper->Release();
}

// ---- a game's use ----

struct GameCase {
  // Also becomes the last part of the test's name, so it must be unique and made of characters
  // that GoogleTest accepts there.
  const char* name;
  KTVorna::KTConnectorType type;
  bool slim;
};

// Runs the same game against either server. SetUp creates one of the two, and the other pointer
// stays null, which tests use to tell which peer they have.
class FacadeGame : public ::testing::TestWithParam<GameCase> {
 protected:
  void SetUp() override {
    if (GetParam().slim) {
      vorna_peer::SlimServerConfig cfg;
      // The server announces neither key nor encryption.
      cfg.keyMode = vorna_peer::kSlimKeyNone;
      slim.reset(new vorna_peer::SlimAccessServer(cfg));
      // Listen comes before Start and before Url is read, so the address belongs to a socket that
      // is already listening.
      ASSERT_TRUE(slim->Listen());
      slim->Start();
      url = slim->Url();
    } else {
      plain.reset(new vorna_peer::plain::PlainAccessServer());
      ASSERT_TRUE(plain->Listen());
      plain->Start();
      url = plain->Url();
    }
  }
  void TearDown() override {
    // Just the server that SetUp created is there to be stopped.
    if (slim) slim->Stop();
    if (plain) plain->Stop();
  }
  // One frame of the game: the main-thread pump, once.
  static void Frame() {
    // Queued callbacks run inside this call, on the thread that calls it. Without it the observer
    // would hear nothing.
    KTVorna::VBase_UpdateUIThread();
    std::this_thread::sleep_for(1ms);
  }
  // FramesUntil sleeps a further half millisecond after a frame whose condition fails, on top of
  // the one in Frame.
  static bool Frames(const std::function<bool()>& pred) { return FramesUntil(pred, &Frame); }

  std::unique_ptr<vorna_peer::SlimAccessServer> slim;
  std::unique_ptr<vorna_peer::plain::PlainAccessServer> plain;
  std::string url;
};

TEST_P(FacadeGame, InitialiseConnectEchoReadShortAndStop) {
  ASSERT_EQ(KTVorna::Initialize(), KTVorna::KTErrorSuccess);
  // Makes callbacks wait for the pump. The later check that every call ran on this thread depends
  // on it.
  KTVorna::VBase_EnableManualUpdate();
  KTVorna::KTIConnector* connector =
      KTVorna::KTIConnector::CreateConnector(GetParam().type, false, false, false);
  ASSERT_NE(connector, nullptr);
  GameObserver game;
  game.expected = connector;
  // Set before Connect so that no event is missed, and after expected so that the first call is
  // compared with the right connector.
  connector->SetObserver(&game);
  {
    DebugCapture capture;
    connector->Initialize(KTVorna::KTInitializeInfo());
    // The defaults, encryption 3 with key making 2, trigger the warning. It depends on the
    // settings alone, so it appears for the slim server too, though that one announces no
    // encryption.
    EXPECT_EQ(capture.Count("session key travels in clear in the server's answer"), 1u);
  }
  // True means just that the attempt has begun; the outcome arrives later through OnConnected.
  ASSERT_TRUE(connector->Connect(0, url.c_str(), false));
  ASSERT_TRUE(Frames([&] { return game.Count("OnConnected") == 1; }));
  ASSERT_EQ(game.Last("OnConnected").code, 0) << game.Last("OnConnected").reason;
  if (plain) {
    // The facade's defaults reached the plain client: encryption 3, key in the answer.
    const vorna_peer::plain::PlainObservations seen = plain->Observe();
    // The lines below dereference it, so a missing record must stop the test here.
    ASSERT_NE(seen.lastSyn, nullptr);
    EXPECT_EQ(seen.lastSyn->bEncMethod, 3);
    EXPECT_EQ(seen.lastSyn->bKeyMethod, 2);
    EXPECT_FALSE(seen.lastSessionKey.empty());
  }

  // One message longer than the game's buffer, then a few that fit.
  const std::string big(300, 'B');
  const std::vector<std::string> small = {"one", "two", "three"};
  ASSERT_TRUE(connector->Write(big.data(), static_cast<int>(big.size())));
  for (const std::string& s : small) {
    ASSERT_TRUE(connector->Write(s.data(), static_cast<int>(s.size())));
  }
  std::vector<std::string> got;
  char buffer[64];
  bool sawShort = false;
  // Waits for the first data callback and then drains the connector on each frame. It does not
  // assume one callback per message, so several messages may arrive behind a single one.
  ASSERT_TRUE(Frames([&] {
    if (game.Count("OnDataRecvedProc") == 0) return false;
    for (;;) {
      // Reset on each pass, because Read replaces it with a message size.
      unsigned length = sizeof(buffer);
      if (connector->Read(buffer, &length)) {
        got.emplace_back(buffer, length);
        continue;
      }
      // After a false result, a length that fits the buffer means that nothing waits, so the loop
      // ends. A length of 300 exceeds 64 and means that the big message is held.
      if (length <= sizeof(buffer)) break;
      // Too long: the message stays; the game makes room and reads it.
      sawShort = true;
      EXPECT_EQ(length, big.size());
      std::vector<char> room(length);
      unsigned size = length;
      // With exactly the reported size as room, the held message must now come out whole.
      EXPECT_TRUE(connector->Read(room.data(), &size));
      got.emplace_back(room.data(), size);
    }
    return got.size() >= 1 + small.size();
  }));
  EXPECT_TRUE(sawShort);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], big);
  // The offset of 1 skips the big message. It was held while the small ones waited, and must still
  // come out first.
  for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(got[i + 1], small[i]);

  connector->Disconnect();
  // The disconnect is also reported through the pump, so frames must keep running until it
  // arrives.
  ASSERT_TRUE(Frames([&] { return game.Count("OnDisconnectProc") == 1; }));
  EXPECT_EQ(game.Last("OnDisconnectProc").code, 0);
  EXPECT_FALSE(game.wrongConnector);
  EXPECT_TRUE(game.AllOn(std::this_thread::get_id()));

  // Cleared before Release, so the connector no longer points at game while it shuts down.
  connector->ClearObserver();
  connector->Release();
  const size_t before = game.Calls().size();
  // Thirty more pumps give a callback left in the queue its chance to run; the count must not
  // move.
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(game.Calls().size(), before);
}

// The facade's default key making (2) against a slim server that hands the session key over in
// its answer: the slim client must be told to take it, through the transport's settings.
TEST(KTVornaFacadeSlim, DefaultKeyMakingTakesTheKeyFromTheServersAnswer) {
  vorna_peer::SlimServerConfig cfg;
  // Unlike the fixture's slim server, which announces no key, this one sends the session key in
  // its answer.
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  // The same method as the facade's default EncryptMethod of 3.
  cfg.encMethod = 3;
  vorna_peer::SlimAccessServer server(cfg);
  ASSERT_TRUE(server.Listen());
  server.Start();
  KTVorna::VBase_EnableManualUpdate();
  KTVorna::KTIConnector* connector =
      KTVorna::KTIConnector::CreateConnector(KTVorna::KTConnectorSlimG, false, false, false);
  ASSERT_NE(connector, nullptr);
  GameObserver game;
  game.expected = connector;
  connector->SetObserver(&game);
  connector->Initialize(KTVorna::KTInitializeInfo());
  ASSERT_TRUE(connector->Connect(0, server.Url().c_str(), false));
  const auto frame = [] {
    KTVorna::VBase_UpdateUIThread();
    std::this_thread::sleep_for(1ms);
  };
  // A client that did not take the key would have to show it here, in the result code, or in the
  // echo below.
  ASSERT_TRUE(FramesUntil([&] { return game.Count("OnConnected") == 1; }, frame));
  EXPECT_EQ(game.Last("OnConnected").code, 0) << game.Last("OnConnected").reason;
  const std::string message = "sealed";
  ASSERT_TRUE(connector->Write(message.data(), static_cast<int>(message.size())));
  char buffer[16];
  unsigned length = 0;
  ASSERT_TRUE(FramesUntil(
      [&] {
        // Set again for each attempt, since a Read that finds nothing sets length to 0, and the
        // next one would then have no room.
        length = sizeof(buffer);
        return connector->Read(buffer, &length);
      },
      frame, 10s));
  // Getting the same text back shows that both ends work with matching keys.
  EXPECT_EQ(std::string(buffer, length), message);
  connector->ClearObserver();
  connector->Release();
  server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Peers, FacadeGame,
                         ::testing::Values(GameCase{"Plain", KTVorna::KTConnectorPlain, false},
                                           GameCase{"Slim", KTVorna::KTConnectorSlimG, true}),
                         [](const ::testing::TestParamInfo<GameCase>& info) {
                           // Gives names ending in /Plain and /Slim instead of a bare index.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace entry_test
