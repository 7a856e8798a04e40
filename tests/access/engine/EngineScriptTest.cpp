// The engine over a scripted client: the answers a real server cannot be made to give (step,
// start, resume, send, flush and peek failures), the time-outs through the library's clock, the
// network loss, the name service, the mended paths (unsigned sequence, route name terminator,
// full receive queue, queued sends), and host-thread calls racing the engine thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "EngineSupport.h"
#include "ScriptedClient.h"
#include "core/records/WexError.h"
#include "support/DebugCapture.h"

namespace {

using engine_test::EngineOwner;
using engine_test::kDeadline;
using engine_test::Script;
using engine_test::ScriptedCalls;
using engine_test::Seen;
using engine_test::TheScript;

constexpr char kUrl[] = "tcp://198.51.100.1:9000";
constexpr int kSendSpace = kMarlEventSendSpace;
constexpr int kData = kMarlEventDataReady;

// A route record of type 0: the client's default route.
struct DefaultRoute : Vorna::RouteInfoBase {
  DefaultRoute() : Vorna::RouteInfoBase(0) {}
  VBase::VObject* Clone() const override { return new DefaultRoute(*this); }
};

VBase::VString Bytes(const std::string& s) {
  return VBase::VString(s.data(), static_cast<int>(s.size()));
}

class EngineScript : public ::testing::Test {
 protected:
  void SetUp() override {
    TheScript().Reset();
    owner = std::make_unique<EngineOwner>(ScriptedCalls());
  }
  void TearDown() override { owner.reset(); }

  // A fresh engine over a fresh script, for each round of a table.
  void Renew() {
    owner.reset();
    TheScript().Reset();
    owner = std::make_unique<EngineOwner>(ScriptedCalls());
  }
  Vorna::CMarl* E() { return owner->engine; }
  engine_test::RecordingObserver& Obs() { return owner->observer; }
  Script& S() { return TheScript(); }

  void Push(int rc, int bits) {
    S().With([&] { S().updates.push_back({rc, bits}); });
  }
  void InitAndStart(int bufferLength = 4096, int timeout = 30) {
    ASSERT_EQ(0, E()->Initialize(99, "k", 3, bufferLength, nullptr, nullptr, nullptr));
    E()->Start(kUrl, timeout);
    ASSERT_TRUE(S().WaitFor([&] { return S().startUrls.size() == 1; }));
  }
  // Establishes the session: one update with the send-space bit.
  // Establishes the session: one update with the send-space bit; returns once that tick has
  // ended (the next update has begun), so its send loop is behind the test.
  void Login() {
    Push(0, kSendSpace);
    ASSERT_TRUE(Obs().WaitFor(Seen::kConnected));
    ASSERT_TRUE(S().WaitFor([&] { return S().updates.empty(); }));
    const int after = [&] {
      std::lock_guard<std::mutex> hold(S().lock);
      return S().updatesRun;
    }();
    ASSERT_TRUE(S().WaitFor([&] { return S().updatesRun > after; }));
  }
  bool Paused() {
    return Obs().WaitUntil([&] { return E()->GetState() == VBase::CThreadBase::kPaused; });
  }
  size_t Sent() {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().sent.size();
  }

  std::unique_ptr<EngineOwner> owner;
};

TEST_F(EngineScript, InitializeHandsTheCallersRecordsToTheClientOnce) {
  Vorna::CMarl::AccountInfo account;
  account.type = 0x1003;
  account.text = "open-id";
  Vorna::CMarl::AuthInfo auth;
  auth.type = 1;
  auth.token = "tok";
  EXPECT_EQ(0, E()->Initialize(0x1122334455ull, "game-key", 17, 2048, &account, &auth, "ABCD"));
  {
    std::lock_guard<std::mutex> hold(S().lock);
    EXPECT_EQ(1, S().netStartups);
    EXPECT_EQ(0x1122334455, S().gameId);
    EXPECT_EQ(17, S().serviceId);
    EXPECT_EQ("game-key", S().gameKey);
    EXPECT_EQ(0, S().initClientType);
    EXPECT_EQ(2048, S().bufferLength);
    EXPECT_EQ("ABCD", S().prime);
    EXPECT_EQ(0x1003, S().account.wType);
    EXPECT_EQ(3, S().account.iFormat);
    EXPECT_STREQ("open-id", S().account.szValue);
    EXPECT_EQ(1, S().auth.iType);
    EXPECT_STREQ("tok", S().auth.szText1);
    EXPECT_STREQ("tok", S().auth.szText2);
  }
  // A second client is refused; the setters reach the one there is.
  EXPECT_EQ(-1, E()->Initialize(1, "x", 1, 1, nullptr, nullptr, nullptr));
  E()->SetClientType(5);
  E()->SetProtocolVersion(11, 12);
  std::lock_guard<std::mutex> hold(S().lock);
  EXPECT_EQ(1, S().creates);
  EXPECT_EQ(5, S().clientType);
  EXPECT_EQ(11, S().headVersion);
  EXPECT_EQ(12, S().bodyVersion);
}

TEST_F(EngineScript, WithoutCallerRecordsTheClientDefaultsApply) {
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  std::lock_guard<std::mutex> hold(S().lock);
  EXPECT_TRUE(S().accountNull);
  EXPECT_TRUE(S().authNull);
}

TEST_F(EngineScript, InitializeFailuresReturnTheClientCode) {
  S().With([&] { S().createRc = -3; });
  EXPECT_EQ(-3, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  Vorna::ZoneRouteInfo zone;
  EXPECT_EQ(-1, E()->SetRouteInfo(zone));  // still no client
  S().With([&] {
    S().createRc = 0;
    S().initRc = -5;
  });
  EXPECT_EQ(-5, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  // The created client stays: the next Initialize is refused.
  EXPECT_EQ(-1, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  // Without a receive queue nothing can be read.
  VBase::VString out;
  EXPECT_FALSE(E()->Read(out));
}

TEST_F(EngineScript, RoutesReachTheClientAndANameKeepsItsTerminator) {
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 4096, nullptr, nullptr, nullptr));
  const std::string longName(200, 'n');
  struct Case {
    std::function<Vorna::RouteInfoBase*()> make;
    int type;
  };
  std::vector<Case> cases = {
      {[] {
         auto* r = new Vorna::ZoneRouteInfo();
         r->TypeId = 7;
         r->ZoneId = 9;
         return r;
       },
       1},
      {[] {
         auto* r = new Vorna::ServerRouteInfo();
         r->ServerId = 0x0102030405060708ull;
         return r;
       },
       2},
      {[&] {
         auto* r = new Vorna::NameRouteInfo();
         r->ServiceName = longName.c_str();
         return r;
       },
       4},
      {[] { return new DefaultRoute(); }, 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Vorna::RouteInfoBase> route(c.make());
    EXPECT_EQ(0, E()->SetRouteInfo(*route));
    std::lock_guard<std::mutex> hold(S().lock);
    EXPECT_EQ(c.type, S().routeType);
    if (c.type == 0) {
      EXPECT_TRUE(S().routeNull);
    }
    if (c.type == 1) {
      EXPECT_EQ(7u, S().route.stZone.dwTypeID);
      EXPECT_EQ(9u, S().route.stZone.dwZoneID);
    }
    if (c.type == 2) {
      EXPECT_EQ(0x0102030405060708ull, S().route.stServer.ullServerID);
    }
    if (c.type == 4) {
      // 127 bytes of the name and its terminator in the 128-byte value.
      EXPECT_EQ(std::string(127, 'n'), std::string(S().route.szName));
      EXPECT_EQ('\0', S().route.szName[127]);
    }
  }

  // The same routes on queued packets, sent once the session is established.
  for (const Case& c : cases) {
    std::unique_ptr<Vorna::RouteInfoBase> route(c.make());
    route->AllowLost = c.type == 2;
    E()->Write(Bytes("p" + std::to_string(c.type)), *route);
  }
  E()->Start(kUrl, 30);
  Login();
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent, cases.size()));
  std::lock_guard<std::mutex> hold(S().lock);
  ASSERT_EQ(cases.size(), S().sent.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Script::Sent& sent = S().sent[i];
    EXPECT_EQ("p" + std::to_string(cases[i].type), sent.data);
    EXPECT_EQ(cases[i].type != 0, sent.withRoute);
    if (cases[i].type != 0) {
      EXPECT_EQ(cases[i].type, sent.routeType);
    }
    EXPECT_EQ(cases[i].type == 2 ? 1 : 0, sent.allowLost);
  }
  EXPECT_EQ(std::string(127, 'n'), std::string(S().sent[2].route.szName));
  EXPECT_EQ('\0', S().sent[2].route.szName[127]);
}

TEST_F(EngineScript, SequenceNumbersAreUnsignedAndNeverReset) {
  static_assert(std::is_same_v<decltype(E()->Write(VBase::VString(), DefaultRoute())), uint32_t>,
                "the sequence counter is 32-bit unsigned");
  static_assert(std::is_same_v<decltype(Vorna::CMarl::SendRecord::sequence), uint32_t>,
                "the record's sequence is 32-bit unsigned");
  EXPECT_EQ(0u, E()->Write(Bytes("a"), DefaultRoute()));
  EXPECT_EQ(1u, E()->Write(Bytes("b"), DefaultRoute()));
  InitAndStart();
  EXPECT_EQ(2u, E()->Write(Bytes("c"), DefaultRoute()));
  Login();
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent, 3));
  const std::vector<Seen> sent = Obs().Of(Seen::kDataSent);
  EXPECT_EQ(0, sent[0].b);
  EXPECT_EQ(1, sent[1].b);
  EXPECT_EQ(2, sent[2].b);
}

TEST_F(EngineScript, DataInIsReportedBeforeQueuedRecordsGoOut) {
  InitAndStart();
  Login();
  S().With([&] { S().packets = {{0, "in-1"}, {0, "in-2"}}; });
  E()->Write(Bytes("out"), DefaultRoute());
  Push(0, kData | kSendSpace);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent));
  std::vector<Seen> all = Obs().All();
  size_t recved = all.size(), sent = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].kind == Seen::kDataRecved && recved == all.size()) recved = i;
    if (all[i].kind == Seen::kDataSent && sent == all.size()) sent = i;
  }
  EXPECT_LT(recved, sent);
  EXPECT_EQ(1u, Obs().Count(Seen::kDataRecved));  // one report for both packets
  VBase::VString out;
  ASSERT_TRUE(E()->Read(out));
  EXPECT_EQ("in-1", std::string(out.data(), out.size()));
  ASSERT_TRUE(E()->Read(out));
  EXPECT_EQ("in-2", std::string(out.data(), out.size()));
  EXPECT_FALSE(E()->Read(out));
}

TEST_F(EngineScript, QueueInformationIsReportedOnlyWhenItChanges) {
  InitAndStart();
  S().With([&] { S().queue = {5, 9, 50}; });
  Push(0, kMarlEventQueued);
  Push(0, kMarlEventQueued | kData | kSendSpace);  // only the queue is handled in this step
  Push(0, kMarlEventQueued);
  ASSERT_TRUE(S().WaitFor([&] { return S().updates.empty(); }));
  S().With([&] { S().queue = {4, 9, 40}; });
  Push(0, kMarlEventQueued);
  ASSERT_TRUE(Obs().WaitFor(Seen::kWaiting, 2));
  const std::vector<Seen> waits = Obs().Of(Seen::kWaiting);
  ASSERT_EQ(2u, waits.size());
  EXPECT_EQ(5, waits[0].a);
  EXPECT_EQ(9, waits[0].b);
  EXPECT_EQ(50, waits[0].c);
  EXPECT_EQ(4, waits[1].a);
  EXPECT_EQ(0u, Obs().Count(Seen::kConnected));
  EXPECT_EQ(0, S().peeksRun);
  // The first waiting of a new start is always reported, even with the same values.
  Login();
  EXPECT_TRUE(E()->IsConnected());
}

struct StepFailure {
  const char* name;
  int rc;
  int bits;
  int event;    // error event
  int code;     // converted code
  bool pauses;  // else the engine stops
};

class EngineStepFailure : public EngineScript, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(EngineStepFailure, TakesItsPath) {
  const StepFailure& f = GetParam();
  S().With([&] {
    S().stopped = 1;
    S().stopReason = 6;
    S().stopExtra = 77;
    S().unexpectedCmd = 0x4242;
  });
  InitAndStart();
  if (f.event == 1) Login();
  test_support::DebugCapture capture;
  Push(f.rc, f.bits);
  ASSERT_TRUE(Obs().WaitFor(Seen::kError));
  const Seen error = Obs().Of(Seen::kError)[0];
  EXPECT_EQ(f.event, error.a);
  EXPECT_EQ(f.code, error.b);
  EXPECT_EQ(std::string(vorna_marlapi_error_string(f.rc)), error.reason);
  EXPECT_FALSE(E()->IsConnected());
  if (f.pauses) {
    EXPECT_TRUE(Paused());
    EXPECT_EQ(0u, Obs().Count(Seen::kDestroy));
  } else {
    ASSERT_TRUE(Obs().WaitFor(Seen::kDestroy));
    std::lock_guard<std::mutex> hold(S().lock);
    EXPECT_EQ(1, S().stops);
    EXPECT_EQ(1, S().destroys);
  }
  int result = 0, reason = 0, extra = 0;
  E()->GetStopReason(result, reason, extra);
  if (f.rc == -10) {
    EXPECT_EQ(1, result);
    EXPECT_EQ(6, reason);
    EXPECT_EQ(77, extra);
  } else {
    EXPECT_EQ(0, result + reason + extra);
  }
  if (f.rc == -14) {
    EXPECT_TRUE(capture.WaitFor("unexpected_cmd:16962", 1, kDeadline));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, EngineStepFailure,
                         ::testing::Values(StepFailure{"NetworkException", -9, 0, 1, 2, true},
                                           StepFailure{"ConnectFailed", -6, 0, 0, 201, true},
                                           StepFailure{"ClosedByPeer", -10, 0, 1, 204, false},
                                           StepFailure{"StillQueuedEvenWithBits", -28,
                                                       kSendSpace | kData, 0, 209, false},
                                           StepFailure{"UnexpectedCommand", -14, 0, 1, 203, false}),
                         [](const ::testing::TestParamInfo<StepFailure>& info) {
                           return info.param.name;
                         });

TEST_F(EngineScript, StartFailuresPauseOrStop) {
  S().With([&] { S().startRc = -6; });
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  E()->Start(kUrl, 30);
  ASSERT_TRUE(Obs().WaitFor(Seen::kError));
  EXPECT_EQ(0, Obs().Of(Seen::kError)[0].a);
  EXPECT_EQ(201, Obs().Of(Seen::kError)[0].b);
  EXPECT_EQ("failed to connect peer", Obs().Of(Seen::kError)[0].reason);
  EXPECT_TRUE(Paused());
  // Nothing was established: Reconnect refuses, whatever its time-out.
  EXPECT_EQ(-1, E()->Reconnect(0));
  ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected));
  EXPECT_EQ(200, Obs().Of(Seen::kReconnected)[0].a);

  owner.reset();
  TheScript().Reset();
  owner = std::make_unique<EngineOwner>(ScriptedCalls());
  S().With([&] { S().startRc = -2; });
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  E()->Start(kUrl, 30);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDestroy));
  EXPECT_EQ(4, Obs().Of(Seen::kError)[0].b);
}

TEST_F(EngineScript, ReconnectResumesTimesOutAndReportsFailures) {
  engine_test::TestClock clock;
  InitAndStart();
  Login();
  Push(-9, 0);
  ASSERT_TRUE(Obs().WaitFor(Seen::kError));
  ASSERT_TRUE(Paused());

  // Resume answered, then the send-space bit: reconnected.
  EXPECT_EQ(0, E()->Reconnect(5));
  ASSERT_TRUE(S().WaitFor([&] { return S().resumeUrls.size() == 1; }));
  EXPECT_EQ(kUrl, S().resumeUrls[0]);
  Push(0, kSendSpace);
  ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected));
  EXPECT_EQ(0, Obs().Of(Seen::kReconnected)[0].a);
  EXPECT_TRUE(E()->IsConnected());
  EXPECT_EQ(1u, Obs().Count(Seen::kConnected));  // not a second login

  // A step failure while reconnecting is the reconnection's answer.
  Push(-9, 0);
  ASSERT_TRUE(Obs().WaitFor(Seen::kError, 2));
  ASSERT_TRUE(Paused());
  EXPECT_EQ(0, E()->Reconnect(5));
  ASSERT_TRUE(S().WaitFor([&] { return S().resumeUrls.size() == 2; }));
  Push(-6, 0);
  ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected, 2));
  EXPECT_EQ(201, Obs().Of(Seen::kReconnected)[1].a);
  ASSERT_TRUE(Paused());

  // No answer within the reconnect time-out.
  EXPECT_EQ(0, E()->Reconnect(5));
  ASSERT_TRUE(S().WaitFor([&] { return S().resumeUrls.size() == 3; }));
  clock.Advance(6);
  ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected, 3));
  EXPECT_EQ(3, Obs().Of(Seen::kReconnected)[2].a);
  ASSERT_TRUE(Paused());

  // A failed resume: -9 pauses, another code stops.
  S().With([&] { S().resumeRc = -9; });
  EXPECT_EQ(0, E()->Reconnect(5));
  ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected, 4));
  EXPECT_EQ(2, Obs().Of(Seen::kReconnected)[3].a);
  ASSERT_TRUE(Paused());
  S().With([&] { S().resumeRc = -2; });
  EXPECT_EQ(0, E()->Reconnect(5));
  ASSERT_TRUE(Obs().WaitFor(Seen::kDestroy));
  EXPECT_EQ(4, Obs().Of(Seen::kReconnected)[4].a);
}

TEST_F(EngineScript, AnExpiredConnectTimerPausesWithConnectTimeout) {
  engine_test::TestClock clock;
  InitAndStart(4096, 20);
  // The timer counts whole seconds of a clock that also moves for real: 18 s leaves a second of
  // room for a second boundary crossed while the test runs.
  clock.Advance(18);
  // Still in time: the engine keeps stepping.
  const int seen = [&] {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().updatesRun;
  }();
  ASSERT_TRUE(S().WaitFor([&] { return S().updatesRun > seen + 5; }));
  EXPECT_EQ(0u, Obs().Count(Seen::kError));
  clock.Advance(3);
  ASSERT_TRUE(Obs().WaitFor(Seen::kError));
  const Seen error = Obs().Of(Seen::kError)[0];
  EXPECT_EQ(0, error.a);
  EXPECT_EQ(3, error.b);
  EXPECT_EQ("connect timeout", error.reason);
  EXPECT_TRUE(Paused());
}

TEST_F(EngineScript, ANetworkLossClosesTheStreamAndEndsTheEngine) {
  InitAndStart();
  // Not connected yet: the state is ignored.
  E()->OnNetworkStateChanged(VBase::kNetworkNotReachable);
  Login();
  const int seen = [&] {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().updatesRun;
  }();
  ASSERT_TRUE(S().WaitFor([&] { return S().updatesRun > seen + 3; }));
  EXPECT_EQ(0u, Obs().Count(Seen::kError));

  E()->OnNetworkStateChanged(VBase::kNetworkNotReachable);
  ASSERT_TRUE(Obs().WaitFor(Seen::kError));
  const Seen error = Obs().Of(Seen::kError)[0];
  EXPECT_EQ(1, error.a);
  EXPECT_EQ(2, error.b);
  EXPECT_EQ("", error.reason);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDestroy));
  std::lock_guard<std::mutex> hold(S().lock);
  EXPECT_EQ(1, S().closes);
}

struct SendCase {
  const char* name;
  std::vector<int> sends;
  std::vector<int> flushes;
  std::vector<int> codes;  // OnWexDataSent codes of the three records, in one tick
  bool pauses;
};

class EngineSend : public EngineScript, public ::testing::WithParamInterface<SendCase> {};

TEST_P(EngineSend, ReportsEachRecordsOutcome) {
  const SendCase& c = GetParam();
  InitAndStart();
  Login();
  S().With([&] {
    S().sends.assign(c.sends.begin(), c.sends.end());
    S().flushes.assign(c.flushes.begin(), c.flushes.end());
  });
  for (int i = 0; i < 3; ++i) E()->Write(Bytes("r" + std::to_string(i)), DefaultRoute());
  Push(0, kSendSpace);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent, c.codes.size()));
  if (c.pauses) {
    EXPECT_TRUE(Paused());
  }
  // Nothing more in this tick; a later tick with send space takes the rest.
  const std::vector<Seen> sent = Obs().Of(Seen::kDataSent);
  ASSERT_EQ(c.codes.size(), sent.size());
  for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(c.codes[i], sent[i].a) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Results, EngineSend,
    ::testing::Values(
        SendCase{"AllSent", {0, 0, 0}, {}, {0, 0, 0}, false},
        // A packet the client queued is sent once its flush completes: success, and the loop
        // goes on.
        SendCase{"QueuedThenFlushed", {-25, 0, 0}, {0}, {0, 0, 0}, false},
        SendCase{"QueuedThenFlushFails", {-25}, {-23}, {207}, false},
        SendCase{"SendFailureStopsTheLoop", {0, -23}, {}, {0, 207}, false},
        // Nothing of a packet refused with -24 was queued: reported at once, no flush.
        SendCase{"BufferFullIsAFailure", {-24}, {}, {203}, false},
        SendCase{"NetworkExceptionPauses", {-9}, {}, {2}, true}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST_F(EngineScript, AnIncompleteFlushHoldsTheRecordUntilItCompletes) {
  InitAndStart();
  Login();
  S().With([&] {
    S().sends = {-25};
    S().flushes = {-44, -44, -44, -44};
  });
  E()->Write(Bytes("held"), DefaultRoute());
  E()->Write(Bytes("next"), DefaultRoute());
  Push(0, kSendSpace);
  // Three flush tries in the send's tick, one in the next: still pending, nothing reported.
  Push(0, kSendSpace);
  ASSERT_TRUE(S().WaitFor([&] { return S().flushesRun >= 4 && S().updates.empty(); }));
  EXPECT_EQ(0u, Obs().Count(Seen::kDataSent));
  EXPECT_EQ(1u, Sent());
  // The flush completes: the held record is reported, then the next one goes out.
  Push(0, kSendSpace);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent, 2));
  const std::vector<Seen> sent = Obs().Of(Seen::kDataSent);
  EXPECT_EQ(0, sent[0].a);
  EXPECT_EQ(0, sent[0].b);
  EXPECT_EQ(0, sent[1].a);
  EXPECT_EQ(1, sent[1].b);
  EXPECT_EQ(2u, Sent());
}

TEST_F(EngineScript, AReconnectReportsTheRecordWaitingForItsFlushOnce) {
  // The resume clears the client's send buffer: the record held for its flush is settled by
  // one last flush before it, with that flush's outcome, and then the next record goes out.
  struct Case {
    int lastFlush;
    int code;
  };
  const Case cases[] = {{0, 0}, {-44, Vorna::ConvertWexError(-44)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastFlush);
    Renew();
    InitAndStart();
    Login();
    S().With([&] {
      S().sends = {-25};
      S().flushes = {-44, -44, -44};
    });
    const uint32_t held = E()->Write(Bytes("held"), DefaultRoute());
    Push(0, kSendSpace);
    ASSERT_TRUE(S().WaitFor([&] { return S().flushes.empty() && S().updates.empty(); }));
    // The connection breaks while the flush is pending: the engine pauses.
    Push(-9, 0);
    ASSERT_TRUE(Paused());
    EXPECT_EQ(0u, Obs().Count(Seen::kDataSent));

    S().With([&] { S().flushes = {c.lastFlush}; });
    const uint32_t next = E()->Write(Bytes("next"), DefaultRoute());
    ASSERT_EQ(0, E()->Reconnect(10));
    Push(0, kSendSpace);
    ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected));
    ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent, 2));
    const std::vector<Seen> sent = Obs().Of(Seen::kDataSent);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(static_cast<int>(held), sent[0].b);
    EXPECT_EQ(c.code, sent[0].a);
    EXPECT_EQ(std::string(vorna_marlapi_error_string(c.lastFlush)), sent[0].reason);
    EXPECT_EQ(static_cast<int>(next), sent[1].b);
    EXPECT_EQ(0, sent[1].a);
  }
}

TEST_F(EngineScript, EmptyRecordsAreDroppedWithoutAReport) {
  InitAndStart();
  Login();
  E()->Write(VBase::VString(), DefaultRoute());
  E()->Write(Bytes("x"), DefaultRoute());
  Push(0, kSendSpace);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent));
  EXPECT_EQ(1, Obs().Of(Seen::kDataSent)[0].b);
  EXPECT_EQ(1u, Sent());
}

TEST_F(EngineScript, AFullReceiveQueueNeverDropsATakenPacket) {
  // Capacity 100: the ring holds 2 x 100 + 4080 bytes, and each take needs room for the
  // largest packet the client can hand out (100 + 64 bytes and its length).
  constexpr int kCount = 200;
  S().With([&] {
    for (int i = 0; i < kCount; ++i) {
      std::string p(100, static_cast<char>('a' + i % 26));
      p.replace(0, std::to_string(i).size(), std::to_string(i));
      S().packets.push_back({0, p});
    }
    S().steadyBits = kData;
  });
  InitAndStart(100);
  Login();
  // The engine stops taking packets once the queue lacks room; the rest stay in the client.
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataRecved));
  ASSERT_TRUE(S().WaitFor([&] { return S().updatesRun > 50; }));
  {
    std::lock_guard<std::mutex> hold(S().lock);
    EXPECT_GT(S().packets.size(), 0u);
    EXPECT_LT(S().peeksRun, kCount);
  }
  std::vector<std::string> read;
  ASSERT_TRUE(Obs().WaitUntil([&] {
    VBase::VString out;
    while (E()->Read(out)) read.emplace_back(out.data(), out.size());
    return read.size() >= static_cast<size_t>(kCount);
  }));
  ASSERT_EQ(static_cast<size_t>(kCount), read.size());
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(0u, read[i].find(std::to_string(i))) << i;
    EXPECT_EQ(100u, read[i].size());
  }
}

TEST_F(EngineScript, APeekErrorEndsTheSessionWithItsCodeAndAResumeStartsClean) {
  // -33 and -21: a packet longer than the client's work buffer (encrypted, plain); -9: the
  // connection broke under an incomplete packet. Each time the packet stays in the client.
  struct Case {
    int rc;
    int code;
  };
  const Case cases[] = {{-33, 203}, {-21, 203}, {-9, 2}};
  int round = 0;
  for (const Case& c : cases) {
    ++round;
    SCOPED_TRACE(c.rc);
    Renew();
    InitAndStart();
    Login();
    const std::string before = "before-" + std::to_string(round);
    const std::string after = "after-" + std::to_string(round);
    S().With([&] { S().packets = {{0, before}, {c.rc, ""}}; });
    Push(0, kData | kSendSpace);
    ASSERT_TRUE(Obs().WaitFor(Seen::kError));
    const Seen error = Obs().Of(Seen::kError)[0];
    EXPECT_EQ(1, error.a);
    EXPECT_EQ(c.code, error.b);
    EXPECT_EQ(std::string(vorna_marlapi_error_string(c.rc)), error.reason);
    // The packet taken before the failure was delivered and reported first.
    ASSERT_EQ(1u, Obs().Count(Seen::kDataRecved));
    EXPECT_EQ(0, Obs().Of(Seen::kDataRecved)[0].a);
    VBase::VString out;
    ASSERT_TRUE(E()->Read(out));
    EXPECT_EQ(before, std::string(out.data(), out.size()));
    // The session is over: the connection is closed and the engine waits, instead of failing
    // on the same packet tick after tick.
    ASSERT_TRUE(Paused());
    EXPECT_FALSE(E()->IsConnected());
    {
      std::lock_guard<std::mutex> hold(S().lock);
      EXPECT_EQ(1, S().closes);
      EXPECT_EQ(1u, S().packets.size());
    }

    // A reconnect resumes on cleared buffers; the next packet arrives.
    ASSERT_EQ(0, E()->Reconnect(10));
    ASSERT_TRUE(S().WaitFor([&] { return S().resumeUrls.size() == 1; }));
    Push(0, kSendSpace);
    ASSERT_TRUE(Obs().WaitFor(Seen::kReconnected));
    EXPECT_EQ(0, Obs().Of(Seen::kReconnected)[0].a);
    S().With([&] { S().packets = {{0, after}}; });
    Push(0, kData);
    ASSERT_TRUE(Obs().WaitFor(Seen::kDataRecved, 2));
    ASSERT_TRUE(E()->Read(out));
    EXPECT_EQ(after, std::string(out.data(), out.size()));
  }
}

TEST_F(EngineScript, SendSpaceAfterFinishSendsButReportsNoLogin) {
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  E()->Write(Bytes("queued"), DefaultRoute());
  std::atomic<bool> finished{false};
  S().With([&] {
    S().updates.push_back({0, kSendSpace});
    S().onUpdate = [&] {
      if (!finished.exchange(true)) E()->Finish();
    };
  });
  E()->Start(kUrl, 30);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDestroy));
  EXPECT_EQ(0u, Obs().Count(Seen::kConnected));
  EXPECT_EQ(1u, Sent());
}

TEST_F(EngineScript, NameServiceAnswersChooseTheUrlOrReportErrors) {
  engine_test::FakeNameService names;
  names.synchronous = true;
  names.Set(0, {"tcp://203.0.113.5:7000", "tcp://203.0.113.6:7000"});
  E()->SetNameService(&names);
  // Cleared before the service goes, whatever the outcome.
  const std::unique_ptr<Vorna::CMarl, void (*)(Vorna::CMarl*)> unset(
      E(), [](Vorna::CMarl* e) { e->SetNameService(nullptr); });
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  E()->Start("name://svc", 30);
  ASSERT_TRUE(S().WaitFor([&] { return !S().startUrls.empty(); }));
  EXPECT_EQ("tcp://203.0.113.5:7000", S().startUrls[0]);
  EXPECT_EQ(std::vector<std::string>{"name://svc"}, names.Queries());
}

TEST_F(EngineScript, NameServiceFailuresAreReportedAndQueriedAgain) {
  engine_test::FakeNameService names;
  names.Set(0, {""});
  E()->SetNameService(&names);
  // Cleared before the service goes, whatever the outcome.
  const std::unique_ptr<Vorna::CMarl, void (*)(Vorna::CMarl*)> unset(
      E(), [](Vorna::CMarl* e) { e->SetNameService(nullptr); });
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  E()->Start("name://svc", 30);
  // An empty first address: error 1, and a new query on a later tick.
  ASSERT_TRUE(Obs().WaitFor(Seen::kError, 2));
  EXPECT_EQ(0, Obs().Of(Seen::kError)[0].a);
  EXPECT_EQ(1, Obs().Of(Seen::kError)[0].b);
  EXPECT_EQ("ip list is empty", Obs().Of(Seen::kError)[0].reason);
  EXPECT_GE(names.Queries().size(), 2u);
  EXPECT_EQ(0, E()->GetState() == VBase::CThreadBase::kPaused ? 1 : 0);
  // A failed query: "Network Exception" with code 2 pauses.
  names.Set(-1, {});
  ASSERT_TRUE(Obs().WaitUntil([&] {
    for (const Seen& s : Obs().Of(Seen::kError))
      if (s.b == 2) return true;
    return false;
  }));
  EXPECT_TRUE(Paused());
  {
    std::lock_guard<std::mutex> hold(S().lock);
    EXPECT_TRUE(S().startUrls.empty());
  }
}

TEST_F(EngineScript, WithoutANameServiceTheUrlIsUsedAsGiven) {
  test_support::DebugCapture capture;
  InitAndStart();
  EXPECT_EQ(kUrl, S().startUrls[0]);
  EXPECT_TRUE(capture.WaitFor("no name service", 1, kDeadline));
}

TEST_F(EngineScript, AThrowingObserverEndsOnlyThatNotification) {
  struct Thrower : engine_test::RecordingObserver {
    void OnWexDataRecved(Vorna::Result, const char*) override { throw 1; }
  } thrower;
  E()->RemoveObserver(&Obs());
  E()->AddObserver(&thrower);
  E()->AddObserver(&thrower);  // listed once
  E()->AddObserver(&Obs());
  InitAndStart();
  Login();
  S().With([&] { S().packets = {{0, "a"}}; });
  Push(0, kData);
  S().With([&] { S().packets.push_back({0, "b"}); });
  Push(0, kData | kSendSpace);
  E()->Write(Bytes("w"), DefaultRoute());
  Push(0, kSendSpace);
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent));
  EXPECT_EQ(0u, Obs().Count(Seen::kDataRecved));  // the thrower came first each time
  EXPECT_EQ(1u, thrower.Count(Seen::kConnected));
  owner->End();  // before the thrower goes
}

TEST_F(EngineScript, GetConnectTimesGivesThePhaseDifferences) {
  std::map<int, int> times;
  EXPECT_FALSE(E()->GetConnectTimes(times));
  S().With([&] { S().phases = {1000, 1010, 1035, 1030, 1100}; });
  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  times[9] = 9;
  ASSERT_TRUE(E()->GetConnectTimes(times));
  EXPECT_EQ((std::map<int, int>{{0, 10}, {1, 25}, {2, -1}, {3, 70}}), times);
}

TEST_F(EngineScript, AsyncDestroyDeletesTheEngineOnItsThread) {
  InitAndStart();
  Login();
  E()->RemoveObserver(&Obs());
  VBase::CThreadBase* base = owner->engine;
  owner->engine = nullptr;
  VBase::CThreadBase::Destroy(base, true);
  EXPECT_EQ(nullptr, base);
  // The destructor's network clean-up marks the deletion.
  ASSERT_TRUE(S().WaitFor([&] { return S().netCleanups == 1; }));
  std::lock_guard<std::mutex> hold(S().lock);
  EXPECT_EQ(1, S().destroys);
}

TEST_F(EngineScript, HostCallsRaceTheEngineThreadSafely) {
  // Writes, reads and the owner's state calls from two host threads while the engine steps
  // with data and send space on every update.
  S().With([&] {
    for (int i = 0; i < 300; ++i) S().packets.push_back({0, "p" + std::to_string(i)});
    S().steadyBits = kData | kSendSpace;
  });
  InitAndStart();
  std::atomic<bool> stop{false};
  std::atomic<int> read{0};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) E()->Write(Bytes("w" + std::to_string(i)), DefaultRoute());
  });
  std::thread other([&] {
    while (!stop) {
      VBase::VString out;
      if (E()->Read(out)) ++read;
      (void)E()->IsConnected();
      (void)E()->GetRealIP();
      int a, b, c;
      E()->GetStopReason(a, b, c);
      std::map<int, int> t;
      E()->GetConnectTimes(t);
      (void)E()->GetChangedRoute();
    }
  });
  writer.join();
  ASSERT_TRUE(Obs().WaitFor(Seen::kDataSent, 2000, std::chrono::seconds(30)));
  ASSERT_TRUE(Obs().WaitUntil([&] { return read.load() == 300; }));
  // Reconnect and Finish from the host while the engine runs.
  E()->Reconnect(5);
  E()->Finish();
  ASSERT_TRUE(Obs().WaitFor(Seen::kDestroy));
  stop = true;
  other.join();
  const std::vector<Seen> sent = Obs().Of(Seen::kDataSent);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(i, sent[i].b);
}

}  // namespace
