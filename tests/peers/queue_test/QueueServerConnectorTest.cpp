// The queue server behind the SDK's own connector of type 0 configured the way a queue client
// configures it (AES packet encryption 3, key carried in the ACK 2, versions 11/11, no
// automatic reconnection, manual update): the login succeeds, a request written as one payload
// is recorded byte for byte, and the reply and a push come back as one payload each.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/Connector.h"
#include "peers/queue/QueueServer.h"

namespace {

using namespace std::chrono_literals;
using vorna_peer::queue::QueueRequest;
using vorna_peer::queue::QueueServer;

class Observer : public Vorna::Conn::ConnectorObserver {
 public:
  void OnConnected(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult& r) override {
    connected = true;
    code = r.errorCode;
  }
  void OnDisconnectProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {}
  void OnStateChangedProc(Vorna::Conn::IConnector*, int state,
                          const Vorna::Conn::ConnectorResult&) override {
    if (state == 4) disconnected = true;
  }
  void OnDataRecvedProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {
    ++dataCalls;
  }

  bool connected = false;
  bool disconnected = false;
  int code = -1;
  int dataCalls = 0;
};

TEST(QueueServerConnector, QueueClientConfigurationLogsInAndCarriesTheJson) {
  QueueServer server;
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Start());

  auto* connector = new Vorna::Conn::Connector(0, true, false, 0, 1);
  Observer observer;
  connector->SetObserver(&observer);
  Vorna::Conn::InitializeInfo info;
  info.MaxBufferSize = 65536;
  info.MaxSendMessage = 16384;
  info.MaxRecvMessage = 65536;
  info.EncMethod = 3;
  info.KeyMaking = 2;
  info.Timeout = 10;
  connector->Initialize(&info);
  connector->SetProtocolVersion(11, 11);
  connector->SetAuthInfo(1, "1001", 0, "open", "token", -1, nullptr);

  // Progress deadline: any step of the connector that moved something renews it.
  auto until = [&](const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      connector->Update();
      VBase::UpdateUIThread();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };

  ASSERT_TRUE(connector->Connect(0, server.Url().c_str(), true));
  ASSERT_TRUE(until([&] { return observer.connected; }));
  ASSERT_EQ(observer.code, 0);
  const vorna_peer::plain::PlainObservations plainSeen = server.Observe();
  ASSERT_NE(plainSeen.lastSyn, nullptr);
  EXPECT_EQ(plainSeen.lastSyn->bEncMethod, 3);
  EXPECT_EQ(plainSeen.lastSessionKey.size(), 16u);
  ASSERT_FALSE(plainSeen.packets.empty());
  EXPECT_EQ(plainSeen.packets[0].headVersion, 11);
  EXPECT_EQ(plainSeen.packets[0].bodyVersion, 11);

  const std::string join =
      "{\"apiver\":\"1\",\"appid\":\"1001\",\"func\":\"joinQueue\",\"mod\":\"LOGINQUEUE\","
      "\"queflag\":\"\",\"reqid\":\"4\",\"zoneid\":\"z1\"}\n";
  ASSERT_TRUE(connector->Write(join.data(), static_cast<int>(join.size()), nullptr));
  VBase::VString reply;
  ASSERT_TRUE(until([&] { return connector->Read(reply); }));
  EXPECT_EQ(std::string(reply.data(), reply.length()),
            "{\"abscount\":\"0\",\"avgcount\":\"0\",\"expect\":\"0\",\"func\":\"joinQueue\","
            "\"joinrank\":\"0\",\"jointime\":\"\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"\","
            "\"rank\":\"0\",\"reqid\":\"4\",\"ret\":\"0\",\"token\":\"\",\"zoneid\":\"z1\"}\n");
  const std::vector<QueueRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::string(seen[0].raw.begin(), seen[0].raw.end()), join);
  EXPECT_TRUE(seen[0].canonical);

  ASSERT_TRUE(server.SendPassToken("tok", "p", "j"));
  ASSERT_TRUE(until([&] { return connector->Read(reply); }));
  EXPECT_EQ(std::string(reply.data(), reply.length()),
            "{\"func\":\"passToken\",\"jointime\":\"j\",\"mod\":\"LOGINQUEUE\",\"passtime\":\"p\","
            "\"reqid\":\"0\",\"token\":\"tok\",\"zoneid\":\"z1\"}\n");
  EXPECT_GE(observer.dataCalls, 2);

  // A dropped connection reaches the connector as its disconnected state.
  server.CloseAll();
  EXPECT_TRUE(until([&] { return observer.disconnected; }));
  connector->Release();
  server.Stop();
}

}  // namespace
