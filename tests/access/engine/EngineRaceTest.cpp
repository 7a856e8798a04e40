// Host calls racing the engine thread at the moment it ends the session on its own: a network
// loss closes the stream and frees the client while the host keeps calling Reconnect, Write and
// the getters. Meant for the thread-sanitizer build as much as for the plain one.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "EngineSupport.h"
#include "ScriptedClient.h"

namespace {

using engine_test::EngineOwner;
using engine_test::Script;
using engine_test::ScriptedCalls;
using engine_test::Seen;
using engine_test::TheScript;

struct DefaultRoute : Vorna::RouteInfoBase {
  DefaultRoute() : Vorna::RouteInfoBase(0) {}
  VBase::VObject* Clone() const override { return new DefaultRoute(*this); }
};

TEST(EngineRace, ReconnectAndWritesWhileTheEngineFreesItsClient) {
  for (int round = 0; round < 5; ++round) {
    TheScript().Reset();
    Script& s = TheScript();
    auto owner = std::make_unique<EngineOwner>(ScriptedCalls());
    Vorna::CMarl* engine = owner->engine;
    ASSERT_EQ(0, engine->Initialize(99, "k", 3, 4096, nullptr, nullptr, nullptr));
    s.With([&] { s.steadyBits = kMarlEventSendSpace; });
    engine->Start("tcp://198.51.100.1:9000", 30);
    ASSERT_TRUE(owner->observer.WaitFor(Seen::kConnected));

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread host([&] {
      const DefaultRoute route;
      while (!stop) {
        (void)engine->Reconnect(5);
        (void)engine->Write(VBase::VString("x"), route);
        (void)engine->IsConnected();
        int a, b, c;
        engine->GetStopReason(a, b, c);
        (void)engine->GetRealIP();
        ++calls;
      }
    });
    // Let the host run against the live session first.
    ASSERT_TRUE(owner->observer.WaitUntil([&] { return calls.load() > 50; }));
    engine->OnNetworkStateChanged(VBase::kNetworkNotReachable);
    ASSERT_TRUE(owner->observer.WaitFor(Seen::kDestroy));
    const int afterEnd = calls.load();
    ASSERT_TRUE(owner->observer.WaitUntil([&] { return calls.load() > afterEnd + 50; }));
    stop = true;
    host.join();

    // With the client gone, a reconnection is refused and reported with 200.
    const size_t before = owner->observer.Count(Seen::kReconnected);
    EXPECT_EQ(-1, engine->Reconnect(5));
    ASSERT_TRUE(owner->observer.WaitFor(Seen::kReconnected, before + 1));
    EXPECT_EQ(200, owner->observer.Of(Seen::kReconnected).back().a);
    {
      std::lock_guard<std::mutex> hold(s.lock);
      EXPECT_EQ(1, s.closes);
    }
    owner.reset();
  }
}

}  // namespace
