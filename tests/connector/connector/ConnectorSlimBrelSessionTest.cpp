// Connectors of type 21 (slim-client transport) and 22 (direct Brel transport) against their
// loopback peers, in manual and in automatic update: many mixed-size messages while the peer
// stalls its reads, a reconnect after the peer drops the connection, and a network loss and
// return through the seam. Every observer call on the owning thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/ConnectorTestSupport.h"
#include "peers/brel/BrelServer.h"
#include "peers/slim/SlimAccessServer.h"

namespace connector_test {
namespace {

using namespace std::chrono_literals;

// Size runs from 3 to 2902: i = 1 gives 3 + 6151 % 2900 = 354 bytes. The largest product the bulk
// test reaches, 9999 * 6151 = 61503849, still fits an int.
std::string Mixed(int i) {
  const size_t size = 3 + static_cast<size_t>((i * 6151) % 2900);
  // The index comes first, so a lost or swapped message differs from the expected one. The prefix
  // may already exceed the size: i = 2900 asks for 3 bytes, but "2900~" has 5 and goes out without
  // padding.
  std::string s = std::to_string(i) + "~";
  while (s.size() < size) s.push_back(static_cast<char>('a' + (i * 11 + s.size()) % 26));
  return s;
}

// The slim peer with the kernel-level read stall of the connection hooks.
class StallableSlimServer : public vorna_peer::SlimAccessServer {
 public:
  using SlimAccessServer::SlimAccessServer;
  void StallReads(bool stall) {
    // Held until the function returns, so the whole walk over the sessions runs under the server's
    // lock.
    auto lock = Lock();
    ForEachSession([&](vorna_peer::PeerConnection& c, vorna_peer::PeerSession&) {
      c.Faults().stallReads = stall;
    });
  }
};

// One peer behind a common face.
struct Peer {
  // The fixture deletes the concrete peer through a pointer to this base, which needs a virtual
  // destructor.
  virtual ~Peer() = default;
  virtual std::string Url() = 0;
  virtual void StallReads(bool stall) = 0;
  // Messages the peer has taken from the client. The bulk test uses it both as a sign of progress
  // and as the final count.
  virtual uint64_t Uploads() = 0;
  virtual void DropAll() = 0;
  virtual void Stop() = 0;
};

struct SlimPeer : Peer {
  SlimPeer() {
    vorna_peer::SlimServerConfig cfg;
    cfg.checkSignature = false;
    cfg.record = false;
    server.reset(new StallableSlimServer(cfg));
    // A constructor cannot return a failure, so the result is kept in ok for SetUp to assert.
    // Start runs only if Listen succeeded.
    ok = server->Listen() && server->Start();
  }
  std::string Url() override { return server->Url(); }
  void StallReads(bool stall) override { server->StallReads(stall); }
  uint64_t Uploads() override { return server->Counters().dataCount; }
  void DropAll() override { server->CloseAll(true); }
  void Stop() override { server->Stop(); }
  std::unique_ptr<StallableSlimServer> server;
  bool ok = false;
};

struct BrelPeer : Peer {
  BrelPeer() {
    vorna_peer::BrelServerConfig cfg;
    cfg.record = false;
    cfg.receiveBufferBytes = 128 * 1024;
    server.reset(new vorna_peer::BrelServer(cfg));
    ok = server->Listen() && server->Start();
  }
  std::string Url() override { return server->Url(); }
  void StallReads(bool stall) override { server->StallReads(stall); }
  uint64_t Uploads() override { return server->Counters().uploads; }
  void DropAll() override { server->CloseAll(true); }
  void Stop() override { server->Stop(); }
  std::unique_ptr<vorna_peer::BrelServer> server;
  bool ok = false;
};

// (connector type, manual update)
class SlimBrelSession : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  int Type() const { return std::get<0>(GetParam()); }
  bool Manual() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    bool ok = false;
    if (Type() == 21) {
      // The concrete pointer is needed to read ok, which Peer does not declare; ownership then
      // passes to the fixture's peer.
      auto* p = new SlimPeer();
      ok = p->ok;
      peer.reset(p);
    } else {
      auto* p = new BrelPeer();
      ok = p->ok;
      peer.reset(p);
    }
    // On failure SetUp returns here with connector still null. GoogleTest runs TearDown all the
    // same, which is why that checks both pointers.
    ASSERT_TRUE(ok);
    connector = new Vorna::Conn::Connector(Type(), Manual(), true, 0, 41);
    connector->SetObserver(&observer);
    Vorna::Conn::GInitializeInfo info;
    info.LoopInterval = 1;
    // 64 << 20 is 67108864, while all the bulk test's messages together come to about 14.5 million
    // bytes, so even a fully unread echo stays below it.
    info.MaxRecvMessage = 64 << 20;
    info.ServiceName = "session-service";
    connector->Initialize(&info);
    connector->SetAuthInfo(4096, "app-4", 0, "player-4", "token-4", 0, nullptr);
  }

  void TearDown() override {
    // The connector goes before its peer, so stopping the peer cannot show up as a dropped
    // connection. The call count is taken after Release, and nothing may be added to it from then
    // on.
    if (connector != nullptr) {
      connector->Release();
      const size_t before = observer.Calls().size();
      EXPECT_EQ(LateCallsAfterRelease(observer, before), 0u);
    }
    if (peer) peer->Stop();
  }

  // One turn of the test thread. A manual connector is ticked here; an automatic one ticks on a
  // queue worker, so the short sleep gives it time instead of spinning. Callbacks are pumped in
  // both modes.
  void Step() {
    if (Manual()) connector->Update();
    VBase::UpdateUIThread();
    if (!Manual()) std::this_thread::sleep_for(200us);
  }

  bool StepUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The predicate is tested before the clock and before the first step, so a condition that
    // already holds costs no step. Predicates that call Read consume a message when they succeed,
    // and the loop ends at once on true.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Step();
    }
    return true;
  }

  // Names() appends the state, as in "OnStateChanged:2", whereas Count and the name field of a
  // call use the bare "OnStateChanged".
  bool Has(const std::string& name) {
    for (const std::string& n : observer.Names()) {
      if (n == name) return true;
    }
    return false;
  }

  void ConnectAndWait() {
    ASSERT_TRUE(connector->Connect(0, peer->Url().c_str(), false));
    ASSERT_TRUE(StepUntil([&] { return observer.Count("OnConnected") == 1; }));
    ASSERT_EQ(observer.Calls().back().code, 0) << observer.Calls().back().reason;
  }

  // Covers only the calls recorded since the last observer.Clear().
  void ExpectAllOnThisThread() {
    for (const ObservedCall& c : observer.Calls()) {
      EXPECT_EQ(c.thread, std::this_thread::get_id()) << c.name;
    }
  }

  NetworkSeam network;
  std::unique_ptr<Peer> peer;
  // Ended by Release in TearDown, not by delete.
  Vorna::Conn::Connector* connector = nullptr;
  RecordingObserver observer;
};

TEST_P(SlimBrelSession, TenThousandMixedMessagesThroughStalledReads) {
  test_support::ScopedLogLevel quiet(kBulkLogLevel);
  ConnectAndWait();
  constexpr int kCount = 10000;
  int written = 0;
  int received = 0;
  bool mismatch = false;
  bool stalled = false;
  auto last = std::chrono::steady_clock::now();
  test_support::ProgressDeadline deadline(kBulkIdle);
  // The sum grows when the peer takes a message or an echo comes back, so either direction counts
  // as progress.
  while (received < kCount && !mismatch && deadline.Alive(received + peer->Uploads())) {
    for (int n = 0; n < 50 && written < kCount; ++n, ++written) {
      const std::string p = Mixed(written);
      ASSERT_TRUE(connector->Write(p.data(), static_cast<int>(p.size()), nullptr));
    }
    const auto now = std::chrono::steady_clock::now();
    // With everything written, a stall is lifted on the next pass. As last keeps the time the
    // stall began, a new one can start once 25ms have gone by since then, and it again lasts a
    // single pass.
    if (written >= kCount && stalled) {
      stalled = false;
      peer->StallReads(false);
    } else if (now - last > (stalled ? 40ms : 25ms)) {
      stalled = !stalled;
      last = now;
      peer->StallReads(stalled);
    }
    Step();
    VBase::VString out;
    while (connector->Read(out)) {
      if (std::string(out.data(), out.length()) != Mixed(received)) mismatch = true;
      ++received;
    }
  }
  // The loop can end in the middle of a stall, for instance on a mismatch.
  peer->StallReads(false);
  EXPECT_FALSE(mismatch) << "at message " << received;
  EXPECT_EQ(received, kCount);
  EXPECT_EQ(peer->Uploads(), static_cast<uint64_t>(kCount));
  EXPECT_TRUE(connector->IsConnected());
  EXPECT_FALSE(Has("OnStateChanged:4"));
  ExpectAllOnThisThread();
}

TEST_P(SlimBrelSession, ReconnectsAfterThePeerDropsTheConnection) {
  ConnectAndWait();
  // One round trip first: the Brel transport is connected once TCP is, possibly before the
  // peer has taken the connection out of its backlog.
  ASSERT_TRUE(connector->Write("first", 5, nullptr));
  VBase::VString first;
  ASSERT_TRUE(StepUntil([&] { return connector->Read(first); }));
  // Read can return the echo before its OnDataRecved callback has been pumped. Without this wait
  // the callback could land after Clear and become calls.front(), where the state change is
  // expected.
  ASSERT_TRUE(StepUntil([&] { return observer.Count("OnDataRecved") >= 1; }));
  observer.Clear();
  peer->DropAll();
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:2"); }));
  std::vector<ObservedCall> calls = observer.Calls();
  // Guards the front() and back() accesses below; losing the connection and regaining it are two
  // separate state changes.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().name, "OnStateChanged");
  EXPECT_EQ(calls.front().state, 1);
  EXPECT_EQ(calls.back().state, 2);
  EXPECT_EQ(calls.back().code, 0) << calls.back().reason;
  EXPECT_TRUE(connector->IsConnected());
  ASSERT_TRUE(connector->Write("again", 5, nullptr));
  VBase::VString out;
  ASSERT_TRUE(StepUntil([&] { return connector->Read(out); }));
  EXPECT_EQ(std::string(out.data(), out.length()), "again");
  ExpectAllOnThisThread();
}

TEST_P(SlimBrelSession, NetworkLossAndReturnThroughTheSeam) {
  ConnectAndWait();
  observer.Clear();
  network.Change(0);
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:4"); }));
  EXPECT_EQ(observer.Calls().back().code, 2);
  EXPECT_FALSE(connector->IsConnected());
  EXPECT_FALSE(connector->Write("x", 1, nullptr));  // no network: refused
  network.Change(1);
  ASSERT_TRUE(StepUntil([&] { return Has("OnStateChanged:2"); }));
  EXPECT_EQ(observer.Calls().back().code, 0);
  EXPECT_TRUE(connector->IsConnected());
  ASSERT_TRUE(connector->Write("back", 4, nullptr));
  VBase::VString out;
  ASSERT_TRUE(StepUntil([&] { return connector->Read(out); }));
  // Also shows that the refused "x" was not queued: it would have been read first.
  EXPECT_EQ(std::string(out.data(), out.length()), "back");
  ExpectAllOnThisThread();
}

// Two types times two update modes make four runs, named SlimManual, SlimAutomatic, BrelManual and
// BrelAutomatic.
INSTANTIATE_TEST_SUITE_P(Transports, SlimBrelSession,
                         ::testing::Combine(::testing::Values(21, 22),
                                            ::testing::Values(true, false)),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                           return std::string(std::get<0>(info.param) == 21 ? "Slim" : "Brel") +
                                  (std::get<1>(info.param) ? "Manual" : "Automatic");
                         });

}  // namespace
}  // namespace connector_test
