// The direct Brel transport under a connector when the peer stops reading: the connector's
// sends meet a full socket (seen through the transport's own results), every message still
// arrives once and in order; and the automatic connector's callbacks: all on the owning thread,
// none after Release, also when Release is called from inside a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "connector/transport/NorbinAPI.h"
#include "connector/transport/brel/BrelApi.h"
#include "peers/brel/BrelServer.h"

namespace connector_test {
namespace {

using namespace std::chrono_literals;

// The Brel transport, with the results of its sends and flushes counted and the threads that
// call it kept (the tick's threads).
class CountingBrel : public Vorna::BRELAPI::brelapi {
 public:
  int Send(int type, const char* data, int length, int tag, bool datagram,
           const Vorna::Conn::RouteInfoBase* route) override {
    Note();
    const int ret = brelapi::Send(type, data, length, tag, datagram, route);
    if (Vorna::NorbinAPI::IsSendPending(ret)) ++pendingSends;
    if (ret == -21) ++nothingQueued;
    if (ret >= 0) ++sends;
    return ret;
  }
  int Flush() override {
    Note();
    const int ret = brelapi::Flush();
    if (Vorna::NorbinAPI::IsSendPending(ret)) ++pendingFlushes;
    return ret;
  }
  int Update(MarlEvent* event) override {
    Note();
    return brelapi::Update(event);
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard<std::mutex> hold(lock);
    return threads;
  }

  std::atomic<int> pendingSends{0};
  std::atomic<int> pendingFlushes{0};
  std::atomic<int> nothingQueued{0};
  std::atomic<int> sends{0};

 private:
  void Note() {
    std::lock_guard<std::mutex> hold(lock);
    threads.insert(std::this_thread::get_id());
  }
  std::mutex lock;
  std::set<std::thread::id> threads;
};

std::string Payload(int i) {
  const size_t size = 200 + static_cast<size_t>((i * 4099) % 3800);
  std::string s = std::to_string(i) + "/";
  while (s.size() < size) s.push_back(static_cast<char>('A' + (i * 3 + s.size()) % 26));
  return s;
}

class BrelBackPressure : public ::testing::TestWithParam<bool> {
 protected:
  bool Manual() const { return GetParam(); }

  void SetUp() override {
    vorna_peer::BrelServerConfig cfg;
    // Small enough to fill soon, not below the loopback segment size (a window smaller than
    // one segment leaves the kernel probing a zero window for seconds).
    cfg.receiveBufferBytes = 128 * 1024;
    cfg.record = false;
    server.reset(new vorna_peer::BrelServer(cfg));
    ASSERT_TRUE(server->Listen());
    server->Start();
    transport = new CountingBrel();
    connector = new Vorna::Conn::Connector(
        22, Manual(), true, 0, 21, std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(transport));
    connector->SetObserver(&observer);
    Vorna::Conn::GInitializeInfo info;
    info.LoopInterval = 1;
    info.EncMethod = 1;
    info.MaxRecvMessage = 64 << 20;
    info.ServiceName = "brel-back-pressure";
    connector->Initialize(&info);
    connector->SetAuthInfo(4096, "app-9", 0, "player-9", "token-9", 0, nullptr);
  }

  void TearDown() override {
    if (connector != nullptr) {
      connector->Release();
      connector = nullptr;
    }
    for (int i = 0; i < 20; ++i) VBase::UpdateUIThread();
    server->Stop();
  }

  void Step() {
    if (Manual()) connector->Update();
    VBase::UpdateUIThread();
    if (!Manual()) std::this_thread::sleep_for(200us);
  }

  bool StepUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step();
    }
    return true;
  }

  std::unique_ptr<vorna_peer::BrelServer> server;
  CountingBrel* transport = nullptr;  // owned by the connector
  Vorna::Conn::Connector* connector = nullptr;
  RecordingObserver observer;
  NetworkSeam network;
};

TEST_P(BrelBackPressure, SendsMeetAFullSocketAndEveryMessageArrivesOnceInOrder) {
  test_support::ScopedLogLevel quiet(kBulkLogLevel);
  ASSERT_TRUE(connector->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
  ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;

  int written = 0;
  int received = 0;
  bool mismatch = false;
  auto readAll = [&] {
    VBase::VString out;
    while (connector->Read(out)) {
      if (std::string(out.data(), out.length()) != Payload(received)) mismatch = true;
      ++received;
    }
  };
  // The server reads nothing until the transport has answered "part waiting" several times:
  // the kernel's buffers on both sides are full then.
  // One round trip first: the transport is connected once TCP is, possibly before the server
  // has taken the connection out of its backlog (a stall would then reach no connection).
  ASSERT_TRUE(connector->Write("first", 5, nullptr));
  VBase::VString first;
  ASSERT_TRUE(StepUntil([&] { return connector->Read(first); }));
  ASSERT_EQ(server->StallReads(true), 1u);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (transport->pendingSends + transport->pendingFlushes < 20 && written < 200000 &&
         std::chrono::steady_clock::now() < end) {
    for (int n = 0; n < 20; ++n, ++written) {
      const std::string p = Payload(written);
      ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
    }
    Step();
    readAll();
  }
  ASSERT_EQ(server->StallReads(false), 1u);
  EXPECT_GT(transport->pendingSends.load(), 0);
  EXPECT_GE(transport->pendingSends + transport->pendingFlushes, 20);
  const int total = written;
  ASSERT_TRUE(test_support::StepWhileProgressing(
      [&] { Step(); },
      [&] {
        readAll();
        return received >= total || mismatch;
      },
      [&] { return received + server->Counters().uploads; }, kBulkIdle))
      << "received " << received << " of " << total << ", server took "
      << server->Counters().uploads;
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(received, total);
  // Nothing sent twice: the server took exactly the messages written.
  EXPECT_EQ(server->Counters().uploads, static_cast<uint64_t>(total) + 1);  // with the first
  EXPECT_EQ(server->Counters().decryptFailures, 0u);
  // The session lived through it.
  EXPECT_TRUE(connector->IsConnected());
  EXPECT_EQ(observer.Count("OnStateChanged"), 0u);
  for (const ObservedCall& c : observer.Calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Update, BrelBackPressure, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Manual") : std::string("Automatic");
                         });

// An observer that fails the test on any call once `closed` is set.
class ClosingObserver : public RecordingObserver {
 public:
  void OnDataRecvedProc(Vorna::Conn::IConnector* c, const ConnectorResult& r) override {
    Check();
    RecordingObserver::OnDataRecvedProc(c, r);
    if (onDataOnce) {
      std::function<void()> fn;
      fn.swap(onDataOnce);
      fn();
    }
  }
  void OnConnected(Vorna::Conn::IConnector* c, const ConnectorResult& r) override {
    Check();
    RecordingObserver::OnConnected(c, r);
  }
  void OnStateChangedProc(Vorna::Conn::IConnector* c, int s, const ConnectorResult& r) override {
    Check();
    RecordingObserver::OnStateChangedProc(c, s, r);
  }
  void OnPingProc(Vorna::Conn::IConnector* c, int s, uint64_t rtt) override {
    Check();
    RecordingObserver::OnPingProc(c, s, rtt);
  }
  void Check() {
    if (closed) ++late;
  }
  std::atomic<bool> closed{false};
  std::atomic<int> late{0};
  std::function<void()> onDataOnce;
};

class AutomaticRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    vorna_peer::BrelServerConfig cfg;
    cfg.record = false;
    server.reset(new vorna_peer::BrelServer(cfg));
    ASSERT_TRUE(server->Listen());
    server->Start();
  }
  void TearDown() override { server->Stop(); }

  Vorna::Conn::Connector* NewConnector(CountingBrel** transportOut) {
    auto* t = new CountingBrel();
    auto* c = new Vorna::Conn::Connector(22, false, true, 0, 31,
                                         std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(t));
    c->SetObserver(observer.get());
    Vorna::Conn::GInitializeInfo info;
    info.LoopInterval = 1;
    info.MaxRecvMessage = 64 << 20;
    info.ServiceName = "brel-release";
    c->Initialize(&info);
    c->SetAuthInfo(4096, "app-8", 0, "player-8", "token-8", 0, nullptr);
    *transportOut = t;
    return c;
  }

  // The server pushes data from a thread of its own until stopped, so that ticks keep raising
  // callbacks while the connector goes.
  void StartPushing() {
    pushing = true;
    pusher = std::thread([this] {
      int i = 0;
      while (pushing) {
        const std::string p = Payload(i++);
        server->SendData(vorna_peer::Bytes(p.begin(), p.end()));
        std::this_thread::sleep_for(100us);
      }
    });
  }
  void StopPushing() {
    pushing = false;
    if (pusher.joinable()) pusher.join();
  }

  NetworkSeam network;
  std::unique_ptr<vorna_peer::BrelServer> server;
  std::unique_ptr<ClosingObserver> observer{new ClosingObserver()};
  std::atomic<bool> pushing{false};
  std::thread pusher;
};

TEST_F(AutomaticRelease, CallbacksComeOnTheOwningThreadAndNoneAfterRelease) {
  CountingBrel* transport = nullptr;
  Vorna::Conn::Connector* c = NewConnector(&transport);
  ASSERT_TRUE(c->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(PumpUntil([&] { return observer->Count("OnConnected") == 1; }));
  ASSERT_EQ(observer->Calls().back().code, 0);
  // The first upload opens the server's data path.
  ASSERT_TRUE(c->Write("hello", 5, nullptr));
  ASSERT_TRUE(PumpUntil([&] { return server->Counters().uploads >= 1; }));
  // The callbacks call back into the connector (reads, a write, its information) while its
  // tick runs on a worker, and another host thread uses the setters and getters meanwhile:
  // neither side may wait for the other.
  int readInCallbacks = 0;
  observer->onData = [&] {
    VBase::VString out;
    while (c->Read(out)) ++readInCallbacks;
    Vorna::Conn::ConnectedInfo info;
    c->GetConnectedInfo(&info);
    c->Write("again", 5, nullptr);
  };
  std::atomic<bool> hostRunning{true};
  std::thread host([&] {
    while (hostRunning) {
      c->SetClientType(3);
      Vorna::Conn::ConnectorInfo info;
      c->GetConnectorInfo(&info);
      c->GetUrl();
      c->GetRemoteIP();
      c->IsConnected();
      std::this_thread::sleep_for(50us);
    }
  });
  StartPushing();
  const bool enough = PumpUntil([&] { return observer->Count("OnDataRecved") >= 50; });
  hostRunning = false;
  host.join();
  ASSERT_TRUE(enough);
  EXPECT_GT(readInCallbacks, 0);
  EXPECT_GE(c->SendPing(), 1);

  // The tick ran on queue workers only; every callback on this thread.
  const std::set<std::thread::id> ticks = transport->Threads();
  EXPECT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.count(std::this_thread::get_id()), 0u);
  for (const ObservedCall& call : observer->Calls()) {
    EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name;
  }

  c->Release();
  observer->closed = true;
  // Pump while data keeps coming in: nothing reaches the observer, then it goes away (a late
  // call would now touch freed memory).
  const auto end = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < end) {
    VBase::UpdateUIThread();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(observer->late.load(), 0);
  observer.reset();
  const auto end2 = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < end2) {
    VBase::UpdateUIThread();
    std::this_thread::sleep_for(1ms);
  }
  StopPushing();
  // The connector's operation deleted it: the server sees the connection close.
  EXPECT_TRUE(server->WaitFor([&] { return server->Counters().closedConnections >= 1; }, 10s));
}

TEST_F(AutomaticRelease, ReleaseFromInsideACallbackReturnsAndEndsDelivery) {
  CountingBrel* transport = nullptr;
  Vorna::Conn::Connector* c = NewConnector(&transport);
  ASSERT_TRUE(c->Connect(0, server->Url().c_str(), false));
  ASSERT_TRUE(PumpUntil([&] { return observer->Count("OnConnected") == 1; }));
  ASSERT_TRUE(c->Write("hello", 5, nullptr));
  ASSERT_TRUE(PumpUntil([&] { return server->Counters().uploads >= 1; }));
  std::atomic<bool> released{false};
  observer->onDataOnce = [&] {
    c->Release();
    observer->closed = true;
    released = true;
  };
  StartPushing();
  ASSERT_TRUE(PumpUntil([&] { return released.load(); }));
  const auto end = std::chrono::steady_clock::now() + 100ms;
  while (std::chrono::steady_clock::now() < end) {
    VBase::UpdateUIThread();
    std::this_thread::sleep_for(1ms);
  }
  StopPushing();
  EXPECT_EQ(observer->late.load(), 0);
  EXPECT_TRUE(server->WaitFor([&] { return server->Counters().closedConnections >= 1; }, 10s));
}

}  // namespace
}  // namespace connector_test
