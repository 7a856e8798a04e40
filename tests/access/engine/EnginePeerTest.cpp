// The engine against the loopback slim access server on its own thread: queue positions, a full
// server, route changes, a peer stop, a reconnect after a reset stream, and many messages echoed
// in order while the host thread writes and reads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineSupport.h"
#include "peers/slim/SlimAccessServer.h"

namespace {

using engine_test::EngineOwner;
using engine_test::kDeadline;
using engine_test::Seen;
using vorna_peer::SlimServerConfig;

// A 512-bit prime with generator 2, shared by the server and the client.
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";
constexpr char kGameKey[] = "engine-game-key";

SlimServerConfig PeerConfig() {
  SlimServerConfig cfg;
  cfg.gameKey = kGameKey;
  cfg.keyMode = vorna_peer::kSlimKeyRawDh;
  cfg.encMethod = 3;
  cfg.dhPrimeHex = kPrime512;
  return cfg;
}

struct PeerRun {
  vorna_peer::SlimAccessServer server;
  EngineOwner owner;

  explicit PeerRun(const SlimServerConfig& cfg, int bufferLength = 4096) : server(cfg) {
    EXPECT_TRUE(server.Listen());
    EXPECT_TRUE(server.Start());
    Vorna::CMarl::AccountInfo account;
    account.type = 0x1003;
    account.text = "open-id-1";
    EXPECT_EQ(0, owner->Initialize(4242, kGameKey, 7, bufferLength, &account, nullptr, kPrime512));
  }
  ~PeerRun() {
    owner.End();
    server.Stop();
  }
  void Start() { owner->Start(server.Url().c_str(), 10); }
  bool Connected() { return owner.observer.WaitFor(Seen::kConnected); }

  // The first error the session reports is (event, code), and the engine then waits paused,
  // not connected.
  void ExpectPausedAfterError(int event, int code) {
    ASSERT_TRUE(owner.observer.WaitFor(Seen::kError));
    const Seen error = owner.observer.Of(Seen::kError)[0];
    EXPECT_EQ(event, error.a);
    EXPECT_EQ(code, error.b);
    ASSERT_TRUE(
        owner.observer.WaitUntil([&] { return owner->GetState() == VBase::CThreadBase::kPaused; }));
    EXPECT_FALSE(owner->IsConnected());
  }

  // A Reconnect is taken and reported as a success.
  void ExpectReconnects() {
    EXPECT_EQ(0, owner->Reconnect(10));
    ASSERT_TRUE(owner.observer.WaitFor(Seen::kReconnected));
    EXPECT_EQ(0, owner.observer.Of(Seen::kReconnected)[0].a);
  }
};

VBase::VString Message(int i) {
  std::string s = "message-" + std::to_string(i) + "-";
  s.append(static_cast<size_t>(i % 700), static_cast<char>('a' + i % 26));
  return VBase::VString(s.data(), static_cast<int>(s.size()));
}

TEST(EnginePeer, EchoesManyMessagesInOrderWhileTheHostWritesAndReads) {
  PeerRun run(PeerConfig());
  // Written before Start: queued and sent once the session is established.
  EXPECT_EQ(0u, run.owner->Write(Message(0), Vorna::ZoneRouteInfo()));
  run.Start();
  ASSERT_TRUE(run.Connected());
  EXPECT_TRUE(run.owner->IsConnected());
  EXPECT_EQ("127.0.0.1", run.owner->GetRealIP());
  EXPECT_EQ(0x1003, run.server.Observed().syns.at(0).syn.stAccount.wType);

  constexpr int kCount = 2000;
  std::vector<std::string> received;
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    for (int i = 1; i < kCount; ++i) {
      Vorna::ZoneRouteInfo route;
      const uint32_t seq = run.owner->Write(Message(i), route);
      if (seq != static_cast<uint32_t>(i)) ADD_FAILURE() << "sequence " << seq << " for " << i;
    }
    writerDone = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (static_cast<int>(received.size()) < kCount && std::chrono::steady_clock::now() < end) {
    VBase::VString out;
    if (run.owner->Read(out)) {
      received.emplace_back(out.data(), static_cast<size_t>(out.size()));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  writer.join();
  ASSERT_TRUE(writerDone);
  ASSERT_EQ(static_cast<size_t>(kCount), received.size());
  for (int i = 0; i < kCount; ++i) {
    const VBase::VString m = Message(i);
    ASSERT_EQ(std::string(m.data(), static_cast<size_t>(m.size())), received[i]) << i;
  }
  // Every packet was reported sent, successfully, in sequence order.
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kDataSent, kCount));
  const std::vector<Seen> sent = run.owner.observer.Of(Seen::kDataSent);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(0, sent[i].a) << i;
    EXPECT_EQ(i, sent[i].b) << i;
  }
  EXPECT_EQ(0u, run.server.Counters().sequenceErrors);
  EXPECT_EQ(0u, run.owner.observer.Count(Seen::kError));
}

TEST(EnginePeer, ReportsEachNewQueuePositionThenConnects) {
  SlimServerConfig cfg = PeerConfig();
  cfg.waits = {{3, 10, 30}, {3, 10, 30}, {2, 10, 20}, {1, 10, 10}};
  cfg.queueInterval = std::chrono::milliseconds(30);
  PeerRun run(cfg);
  run.Start();
  ASSERT_TRUE(run.Connected());
  const std::vector<Seen> waits = run.owner.observer.Of(Seen::kWaiting);
  // The client keeps raising the queue bit on every update; only changes are reported.
  ASSERT_EQ(3u, waits.size());
  EXPECT_EQ(3, waits[0].a);
  EXPECT_EQ(10, waits[0].b);
  EXPECT_EQ(30, waits[0].c);
  EXPECT_EQ(2, waits[1].a);
  EXPECT_EQ(1, waits[2].a);
  EXPECT_TRUE(run.owner->IsConnected());
}

TEST(EnginePeer, AFullServerEndsTheEngine) {
  SlimServerConfig cfg = PeerConfig();
  cfg.serverFull = true;
  PeerRun run(cfg);
  run.Start();
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kServerFull));
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kDestroy));
  EXPECT_EQ(0u, run.owner.observer.Count(Seen::kConnected));
  EXPECT_FALSE(run.owner->IsConnected());
  // OnWexDestroy came from the engine thread, not this one.
  EXPECT_NE(std::this_thread::get_id(), run.owner.observer.threadOnDestroy.load());
}

TEST(EnginePeer, RouteChangeAndPeerStopReachTheObservers) {
  PeerRun run(PeerConfig());
  run.Start();
  ASSERT_TRUE(run.Connected());
  ASSERT_EQ(1u, run.server.SendRouteChange(0x55667788ull));
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kRouteChanged));
  EXPECT_EQ(0x55667788ull, run.owner.observer.Of(Seen::kRouteChanged)[0].id);
  EXPECT_EQ(0x55667788, run.owner->GetChangedRoute());

  ASSERT_EQ(1u, run.server.SendStopNotice(3, 4));
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kError));
  const Seen error = run.owner.observer.Of(Seen::kError)[0];
  EXPECT_EQ(3, error.a);  // a peer stop after the session was established
  EXPECT_EQ(205, error.b);
  EXPECT_EQ("result:1, reason:3, excode:4", error.reason);
  int result = 0, reason = 0, extra = 0;
  EXPECT_EQ(0, run.owner->GetStopReason(result, reason, extra));
  EXPECT_EQ(1, result);
  EXPECT_EQ(3, reason);
  EXPECT_EQ(4, extra);
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kDestroy));
  EXPECT_FALSE(run.owner->IsConnected());
}

TEST(EnginePeer, AResetStreamPausesAndReconnectResumesTheSession) {
  PeerRun run(PeerConfig());
  run.Start();
  ASSERT_TRUE(run.Connected());
  run.owner->Write(Message(1), Vorna::ZoneRouteInfo());
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kDataRecved));

  // A reset makes the client's receive fail (-9): network exception, the engine pauses.
  run.server.CloseAll(true);
  ASSERT_NO_FATAL_FAILURE(run.ExpectPausedAfterError(1, 2));

  // The relay resume is answered with a BINGO under the old key; data flows again.
  ASSERT_NO_FATAL_FAILURE(run.ExpectReconnects());
  EXPECT_TRUE(run.owner->IsConnected());
  EXPECT_EQ(1u, run.server.Counters().resumedWithBingo);
  const size_t before = run.owner.observer.Count(Seen::kDataRecved);
  run.owner->Write(Message(2), Vorna::ZoneRouteInfo());
  ASSERT_TRUE(run.owner.observer.WaitFor(Seen::kDataRecved, before + 1));
  VBase::VString out;
  ASSERT_TRUE(run.owner->Read(out));  // the first echo
  ASSERT_TRUE(run.owner.observer.WaitUntil([&] { return run.owner->Read(out); }));
  EXPECT_EQ(std::string(Message(2).data(), Message(2).size()), std::string(out.data(), out.size()));
}

TEST(EnginePeer, AMessageTooLongForTheClientEndsTheSessionAndAReconnectCarriesTheNext) {
  // Encrypted replies fail to decrypt into the client's work buffer (-33), plain ones do not
  // fit it (-21); both end the session with 203 instead of wedging the engine on that packet.
  SlimServerConfig plain = PeerConfig();
  plain.encryptReplies = false;
  for (const SlimServerConfig& cfg : {PeerConfig(), plain}) {
    SCOPED_TRACE(cfg.encryptReplies ? "encrypted" : "plain");
    PeerRun run(cfg, 4096);
    run.Start();
    ASSERT_TRUE(run.Connected());
    ASSERT_EQ(1u, run.server.SendData(vorna_peer::Bytes(6000, 'x')));
    ASSERT_NO_FATAL_FAILURE(run.ExpectPausedAfterError(1, 203));

    ASSERT_NO_FATAL_FAILURE(run.ExpectReconnects());
    run.owner->Write(Message(3), Vorna::ZoneRouteInfo());
    VBase::VString out;
    ASSERT_TRUE(run.owner.observer.WaitUntil([&] { return run.owner->Read(out); }));
    EXPECT_EQ(std::string(Message(3).data(), Message(3).size()),
              std::string(out.data(), out.size()));
    EXPECT_EQ(1u, run.owner.observer.Count(Seen::kError));
  }
}

TEST(EnginePeer, AFullReceiveQueueKeepsEveryPacket) {
  // A small queue (capacity 1024: room for about two packets of the largest size) and a host
  // that does not read: the engine stops taking packets, none is lost.
  PeerRun run(PeerConfig(), 1024);
  run.Start();
  ASSERT_TRUE(run.Connected());
  constexpr int kCount = 60;
  for (int i = 0; i < kCount; ++i) {
    std::string s(600, static_cast<char>('A' + i % 26));
    s += std::to_string(i);
    run.owner->Write(VBase::VString(s.data(), static_cast<int>(s.size())), Vorna::ZoneRouteInfo());
  }
  ASSERT_TRUE(run.owner.observer.WaitUntil(
      [&] { return run.server.Counters().echoes >= static_cast<uint64_t>(kCount); }));
  std::vector<std::string> received;
  ASSERT_TRUE(run.owner.observer.WaitUntil([&] {
    VBase::VString out;
    while (run.owner->Read(out)) received.emplace_back(out.data(), out.size());
    return received.size() >= static_cast<size_t>(kCount);
  }));
  ASSERT_EQ(static_cast<size_t>(kCount), received.size());
  for (int i = 0; i < kCount; ++i) {
    std::string s(600, static_cast<char>('A' + i % 26));
    s += std::to_string(i);
    EXPECT_EQ(s, received[i]) << i;
  }
}

TEST(EnginePeer, WithoutAnAccountTheClientDefaultsLogIn) {
  vorna_peer::SlimAccessServer server(PeerConfig());
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Start());
  {
    EngineOwner owner;
    ASSERT_EQ(0, owner->Initialize(4242, kGameKey, 7, 4096, nullptr, nullptr, kPrime512));
    owner->Start(server.Url().c_str(), 10);
    ASSERT_TRUE(owner.observer.WaitFor(Seen::kConnected));
    const vorna_peer::SlimObserved seen = server.Observed();
    ASSERT_EQ(1u, seen.syns.size());
    EXPECT_EQ(0, seen.syns[0].syn.stAccount.wType);
    EXPECT_EQ(3, seen.syns[0].syn.stAccount.bFormat);
  }
  server.Stop();
}

TEST(EnginePeer, ANameServiceChoosesTheAddress) {
  PeerRun run(PeerConfig());
  engine_test::FakeNameService names;
  names.Set(0, {run.server.Url()});
  run.owner->SetNameService(&names);
  const std::unique_ptr<Vorna::CMarl, void (*)(Vorna::CMarl*)> unset(
      run.owner.engine, [](Vorna::CMarl* e) { e->SetNameService(nullptr); });
  run.owner->Start("name://slim-peer", 10);
  ASSERT_TRUE(run.Connected());
  EXPECT_EQ(std::vector<std::string>{"name://slim-peer"}, names.Queries());
}

}  // namespace
