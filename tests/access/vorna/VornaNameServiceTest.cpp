// Name resolution of the engine connection: a name service handed in, the default one from the
// registration slot, none registered, and the hand-over of a service that a running engine is
// using (it is taken back from the engine before it is told to forget its observer or deleted).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VornaTestSupport.h"
#include "access/interface/NameServiceSlot.h"

namespace vorna_test {
namespace {

constexpr char kNameUrl[] = "name://game.lobby";

// What the registered maker hands out, and where it keeps the last one made.
std::string g_makerAddress;
FakeNameService* g_made = nullptr;

Vorna::INameService* MakeFake() {
  g_made = new FakeNameService(0, {g_makerAddress});
  return g_made;
}

class NameServiceTest : public VornaTest {
 protected:
  void SetUp() override {
    VornaTest::SetUp();
    server = std::make_unique<vorna_peer::SlimAccessServer>(PeerConfig());
    ASSERT_TRUE(server->Listen());
    ASSERT_TRUE(server->Start());
    previousMaker = Vorna::SetNameServiceMaker(nullptr);
  }
  void TearDown() override {
    connector.reset();
    server->Stop();
    Vorna::SetNameServiceMaker(previousMaker);
    EXPECT_EQ(0, FakeNameService::Violations())
        << ::testing::PrintToString(FakeNameService::ViolationTexts());
    VornaTest::TearDown();
  }
  void Make(const char* url, bool useNameService) {
    connector = std::make_unique<Vorna::CVornaConnector>(url, 4096);
    const Vorna::_tagConnectorInitInfo info = InitInfo(useNameService);
    ASSERT_EQ(0, connector->Initialize(&info));
    connector->AddObserver(&observer);
  }
  bool WaitAnswers(size_t n) {
    return PumpUntil([&] { return observer.Count("OnConnectProc") >= n; });
  }

  std::unique_ptr<vorna_peer::SlimAccessServer> server;
  std::unique_ptr<Vorna::CVornaConnector> connector;
  RecordingObserver observer;
  Vorna::NameServiceMaker previousMaker = nullptr;
};

TEST_F(NameServiceTest, AServiceHandedInResolvesTheUrlAndGoesWithTheConnection) {
  Make(kNameUrl, true);
  auto* names = new FakeNameService(0, {server->Url()});
  connector->SetNameService(names);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
  EXPECT_EQ(std::vector<std::string>{kNameUrl}, names->Queries());
  EXPECT_EQ(0u, capture->Count("connect norbin use DefaultNameService"));
  // Owned by the connection.
  connector.reset();
  EXPECT_FALSE(FakeNameService::IsLive(names));
}

TEST_F(NameServiceTest, AnAnswerGivenInsideQueryNameIsTakenToo) {
  Make(kNameUrl, true);
  auto* names = new FakeNameService(0, {server->Url()});
  names->synchronous = true;
  connector->SetNameService(names);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
}

TEST_F(NameServiceTest, AFailedResolutionAnswersTheAttempt) {
  Make(kNameUrl, true);
  connector->SetNameService(new FakeNameService(5, {}));
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitAnswers(1));
  // The engine's network-exception code.
  EXPECT_EQ(std::vector<int>{2}, observer.Codes("OnConnectProc"));
  EXPECT_EQ(0u, server->Counters().connections);
}

TEST_F(NameServiceTest, WithoutOneHandedInTheRegisteredDefaultIsMadeAndOwned) {
  g_makerAddress = server->Url();
  g_made = nullptr;
  Vorna::SetNameServiceMaker(&MakeFake);
  Make(kNameUrl, true);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
  EXPECT_EQ(1u, capture->Count("connect norbin use DefaultNameService"));
  ASSERT_NE(nullptr, g_made);
  EXPECT_EQ(std::vector<std::string>{kNameUrl}, g_made->Queries());

  // Kept for the next attempt: no second one is made.
  FakeNameService* first = g_made;
  connector->Disconnect();
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") >= 2; }));
  EXPECT_EQ(first, g_made);
  EXPECT_EQ(1u, capture->Count("connect norbin use DefaultNameService"));
  EXPECT_EQ(2u, first->Queries().size());
  connector.reset();
  EXPECT_FALSE(FakeNameService::IsLive(first));
}

TEST_F(NameServiceTest, WithNoneRegisteredTheUrlIsConnectedAsItIs) {
  Make(server->Url().c_str(), true);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
  EXPECT_EQ(1u, capture->Count("connect norbin use DefaultNameService"));
  EXPECT_EQ(1u, capture->Count("no name service registered"));
}

TEST_F(NameServiceTest, WithoutUseNameServiceAHeldServiceIsNotAsked) {
  Make(server->Url().c_str(), false);
  auto* names = new FakeNameService(0, {"tcp://127.0.0.1:1"});
  connector->SetNameService(names);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
  EXPECT_TRUE(names->Queries().empty());
  EXPECT_EQ(0, names->Updates());
}

TEST_F(NameServiceTest, SetNameServiceReplacesAndDeletesButKeepsTheSameService) {
  Make(kNameUrl, true);
  auto* first = new FakeNameService(0, {server->Url()});
  connector->SetNameService(first);
  connector->SetNameService(first);
  EXPECT_TRUE(FakeNameService::IsLive(first));
  auto* second = new FakeNameService(0, {server->Url()});
  connector->SetNameService(second);
  EXPECT_FALSE(FakeNameService::IsLive(first));
  connector->SetNameService(nullptr);
  EXPECT_FALSE(FakeNameService::IsLive(second));
}

// The service is replaced while the engine is inside it, resolving: the engine gives the
// service up (waiting for its name step) before the service is deleted.
TEST_F(NameServiceTest, ReplacingTheServiceOfARunningEngineWaitsForItsNameStep) {
  Make(server->Url().c_str(), true);
  auto* held = new FakeNameService(0, {server->Url()});
  held->SetAnswering(false);
  held->updateDelayMs = 3;
  connector->SetNameService(held);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(PumpUntil([&] { return held->Updates() >= 3; }));

  auto* next = new FakeNameService(0, {server->Url()});
  connector->SetNameService(next);
  EXPECT_FALSE(FakeNameService::IsLive(held));
  EXPECT_EQ(0, FakeNameService::Violations())
      << ::testing::PrintToString(FakeNameService::ViolationTexts());
  // The attempt is answered (how depends on the engine going on without a service) and the
  // running engine is not handed the new service.
  ASSERT_TRUE(WaitAnswers(1));
  EXPECT_TRUE(next->Queries().empty());

  // The next attempt resolves through it.
  connector->Disconnect();
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> codes = observer.Codes("OnConnectProc");
    return codes.size() >= 2 && codes.back() == 0;
  }));
  EXPECT_EQ(std::vector<std::string>{server->Url()}, next->Queries());
}

// A new attempt while the previous engine still steps the service: the old engine gives the
// service up before the service forgets its observer and is handed to the new engine. Every
// other round ends the attempt with an answer while its engine goes on resolving (the engine
// thread's own answers come the same way), so the old engine keeps calling the service while
// it is cleared.
TEST_F(NameServiceTest, ANewAttemptTakesTheServiceBackFromTheOldEngineFirst) {
  Make(kNameUrl, true);
  auto* names = new FakeNameService(0, {server->Url()});
  names->SetAnswering(false);
  names->updateDelayMs = 3;
  names->clearDelayMs = 30;
  connector->SetNameService(names);
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(0, connector->Connect(10));
    const int seen = names->Updates();
    ASSERT_TRUE(PumpUntil([&] { return names->Updates() >= seen + 2; }));
    if (round % 2 == 0) {
      connector->Disconnect();
    } else {
      const size_t answers = observer.Count("OnConnectProc");
      connector->OnWexError(0, Vorna::Result(3), "connect timeout");
      ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") > answers; }));
    }
  }
  names->SetAnswering(true);
  ASSERT_EQ(0, connector->Connect(10));
  ASSERT_TRUE(PumpUntil([&] {
    for (int code : observer.Codes("OnConnectProc")) {
      if (code == 0) return true;
    }
    return false;
  }));
  EXPECT_EQ(0, FakeNameService::Violations())
      << ::testing::PrintToString(FakeNameService::ViolationTexts());
}

TEST_F(NameServiceTest, DestroyingTheConnectionWhileItsEngineResolvesWaitsForTheNameStep) {
  for (int round = 0; round < 5; ++round) {
    Make(kNameUrl, true);
    auto* names = new FakeNameService(0, {server->Url()});
    names->SetAnswering(false);
    names->updateDelayMs = 3;
    connector->SetNameService(names);
    ASSERT_EQ(0, connector->Connect(10));
    ASSERT_TRUE(PumpUntil([&] { return names->Updates() >= 2; }));
    connector.reset();
    EXPECT_FALSE(FakeNameService::IsLive(names));
  }
  EXPECT_EQ(0, FakeNameService::Violations())
      << ::testing::PrintToString(FakeNameService::ViolationTexts());
}

}  // namespace
}  // namespace vorna_test
