// A name service taken from the connection while its engine is still waiting for an answer:
// the attempt goes on by the connection's url itself and is answered as a plain connect.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VornaTestSupport.h"
#include "access/interface/NameServiceSlot.h"

namespace vorna_test {
namespace {

class NameServiceDetachTest : public VornaTest {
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

  std::unique_ptr<vorna_peer::SlimAccessServer> server;
  std::unique_ptr<Vorna::CVornaConnector> connector;
  RecordingObserver observer;
  Vorna::NameServiceMaker previousMaker = nullptr;
};

TEST_F(NameServiceDetachTest, TakenAwayMidQueryTheUrlIsConnectedAsItIs) {
  connector = std::make_unique<Vorna::CVornaConnector>(server->Url().c_str(), 4096);
  const Vorna::_tagConnectorInitInfo info = InitInfo(true);
  ASSERT_EQ(0, connector->Initialize(&info));
  connector->AddObserver(&observer);

  auto* names = new FakeNameService(0, {server->Url()});
  names->SetAnswering(false);
  connector->SetNameService(names);
  ASSERT_EQ(0, connector->Connect(10));
  // The query is out and the engine keeps stepping the service without an answer.
  ASSERT_TRUE(PumpUntil([&] { return names->Updates() >= 2; }));
  ASSERT_EQ(std::vector<std::string>{server->Url()}, names->Queries());

  connector->SetNameService(nullptr);
  EXPECT_FALSE(FakeNameService::IsLive(names));

  ASSERT_TRUE(PumpUntil([&] { return observer.Count("OnConnectProc") >= 1; }));
  EXPECT_EQ(std::vector<int>{0}, observer.Codes("OnConnectProc"));
  EXPECT_TRUE(connector->IsConnected());
  EXPECT_GE(capture->Count("no name service"), 1u);
}

}  // namespace
}  // namespace vorna_test
