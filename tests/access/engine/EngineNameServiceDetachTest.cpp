// The engine whose name service is taken away before it gave a usable address: the engine must
// then connect by the url it was started with, as when it never had a service, instead of
// stepping a client that was never started.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineSupport.h"
#include "ScriptedClient.h"
#include "support/DebugCapture.h"

namespace {

using engine_test::EngineOwner;
using engine_test::FakeNameService;
using engine_test::kDeadline;
using engine_test::Script;
using engine_test::ScriptedCalls;
using engine_test::Seen;
using engine_test::TheScript;

constexpr char kUrl[] = "tcp://198.51.100.1:9000";
constexpr char kEmptyListReason[] = "ip list is empty";

struct DetachCase {
  const char* name;
  // True: the service never answers, so its query is still in flight when it goes. False: it
  // answers every query with an empty first address, so no usable address is ever held.
  bool silent;
};

class EngineNameServiceDetach : public ::testing::TestWithParam<DetachCase> {
 protected:
  void SetUp() override {
    TheScript().Reset();
    owner = std::make_unique<EngineOwner>(ScriptedCalls());
  }
  void TearDown() override {
    owner.reset();
    TheScript().Reset();
  }

  Vorna::CMarl* E() { return owner->engine; }
  engine_test::RecordingObserver& Obs() { return owner->observer; }
  Script& S() { return TheScript(); }

  std::unique_ptr<EngineOwner> owner;
  // Set by the scripted client's step hook; a member, so it outlives the engine thread.
  std::atomic<bool> steppedBeforeStart{false};
};

TEST_P(EngineNameServiceDetach, ConnectsByTheGivenUrl) {
  const DetachCase& c = GetParam();
  test_support::DebugCapture capture;
  FakeNameService names;
  if (c.silent) {
    names.answering = false;
  } else {
    names.Set(0, {""});
  }
  E()->SetNameService(&names);
  // Cleared before the service goes, whatever the outcome.
  const std::unique_ptr<Vorna::CMarl, void (*)(Vorna::CMarl*)> unset(
      E(), [](Vorna::CMarl* e) { e->SetNameService(nullptr); });

  // Every client step must come after the client's start.
  S().With([&] {
    S().onUpdate = [&] {
      std::lock_guard<std::mutex> hold(S().lock);
      if (S().startUrls.empty()) steppedBeforeStart = true;
    };
  });

  ASSERT_EQ(0, E()->Initialize(1, "k", 1, 64, nullptr, nullptr, nullptr));
  E()->Start(kUrl, 30);
  if (c.silent) {
    ASSERT_TRUE(Obs().WaitUntil([&] { return names.Queries().size() == 1; }));
  } else {
    ASSERT_TRUE(Obs().WaitFor(Seen::kError));
  }
  EXPECT_EQ(kUrl, names.Queries().at(0));

  // Taken away as the connector does it (its SetNameService, or a new Connect).
  E()->SetNameService(nullptr);

  ASSERT_TRUE(S().WaitFor([&] { return !S().startUrls.empty(); }, kDeadline));
  // The engine goes on stepping its started client.
  ASSERT_TRUE(S().WaitFor([&] { return S().updatesRun >= 3; }, kDeadline));
  {
    std::lock_guard<std::mutex> hold(S().lock);
    EXPECT_EQ(std::vector<std::string>{kUrl}, S().startUrls);
  }
  EXPECT_FALSE(steppedBeforeStart.load());
  EXPECT_TRUE(capture.WaitFor("no name service", 1, kDeadline));
  EXPECT_NE(VBase::CThreadBase::kExiting, E()->GetState());
  // No failure of its own: only the service's empty answers were reported.
  for (const Seen& s : Obs().Of(Seen::kError)) EXPECT_EQ(kEmptyListReason, s.reason);
  EXPECT_EQ(0u, Obs().Count(Seen::kDestroy));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineNameServiceDetach,
                         ::testing::Values(DetachCase{"QueryInFlight", true},
                                           DetachCase{"AfterAnEmptyAnswer", false}),
                         [](const ::testing::TestParamInfo<DetachCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
