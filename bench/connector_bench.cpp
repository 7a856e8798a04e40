// The connector's echo on loopback (Write -> tick -> the plain access server's echo -> Read)
// and its ping round trip, in manual update (a tight Update loop) and in automatic update (the
// operation queue's tick every millisecond), beside a raw TCP ping-pong and an ENet reliable
// ping-pong of the same payloads, and the observer proxy's post-and-pump cost per callback.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "connector/connector/Connector.h"
#include "connector/connector/ConnectorHelper.h"
#include "peers/plain/PlainAccessServer.h"
#include "support/LoggerStart.h"
#include "support/LoopbackPingPong.h"
#include "support/Payload.h"
#include "support/Percentiles.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Measures a connector against plain transports, and its callback proxy alone. The connector
// benchmarks open a ConnectorSession, which starts an echo server, connects and waits for
// PingObserver to record the outcome. In manual mode the benchmark thread then drives the
// connector through Update; in automatic mode it just polls Read, and pumps VBase::UpdateUIThread
// only where it waits for an observer callback. VBase::EnableManualUpdate is called before a
// session opens, so that this pump is in the benchmark's hands. The TCP and ENet benchmarks use no
// connector, and the proxy benchmark uses no network.
class PingObserver : public Vorna::Conn::ConnectorObserver {
 public:
  void OnConnected(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult& r) override {
    // 0 is pending, 1 connected and 2 failed; both outcomes end the wait in Open.
    connected = r.errorCode == 0 ? 1 : 2;
  }
  void OnDisconnectProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {}
  void OnStateChangedProc(Vorna::Conn::IConnector*, int,
                          const Vorna::Conn::ConnectorResult&) override {}
  void OnDataRecvedProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {}
  void OnPingProc(Vorna::Conn::IConnector*, int sequence, uint64_t) override {
    lastPing = sequence;
  }
  // Atomic, so the waiting loops may read these fields even if a callback runs on another thread.
  std::atomic<int> connected{0};
  // Starts at 0, so the ping benchmark relies on SendPing returning something else for its first
  // ping; a 0 would end that wait at once.
  std::atomic<int> lastPing{0};
};

// One connected connector of type 0 and its threaded echo server.
struct ConnectorSession {
  std::unique_ptr<vorna_peer::plain::PlainAccessServer> server;
  // Created with new in Open but given up through Release, not delete.
  Vorna::Conn::Connector* connector = nullptr;
  PingObserver observer;
  bool manual = true;

  // Returns false at the first failure and leaves the cleanup to the destructor. The mode is
  // stored early because Step, used by the wait below, depends on it.
  bool Open(bool manualUpdate) {
    vorna_bench::RequireLogLevel(VBase::kLogNone);
    manual = manualUpdate;
    vorna_peer::plain::PlainServerConfig cfg;
    cfg.recordTraffic = false;
    server.reset(new vorna_peer::plain::PlainAccessServer(cfg));
    if (!server->Listen()) return false;
    server->Start();
    connector = new Vorna::Conn::Connector(0, manualUpdate, false, 0, 1);
    // Set before Connect so that the outcome cannot be missed.
    connector->SetObserver(&observer);
    Vorna::Conn::InitializeInfo info;
    info.LoopInterval = 1;
    // 4 << 20 is 4194304, far above the largest message sent here, 16384.
    info.MaxRecvMessage = 4 << 20;
    connector->Initialize(&info);
    if (!connector->Connect(0, server->Url().c_str(), false)) return false;
    // A true result from Connect is not yet a connection: the observer has to report it. The wait
    // calls Step without sleeping and gives up after ten seconds.
    const auto end = Clock::now() + 10s;
    while (observer.connected == 0 && Clock::now() < end) Step();
    return observer.connected == 1;
  }
  // Advances whichever side needs this thread. In manual mode that is the connector itself; in
  // automatic mode the connector ticks on its own and only the queued callbacks have to be pumped.
  void Step() {
    if (manual) {
      connector->Update();
    } else {
      VBase::UpdateUIThread();
    }
  }
  // The connector is released while its server still runs and while the observer member still
  // exists. Both tests are needed because Open can fail before either object is created.
  ~ConnectorSession() {
    if (connector != nullptr) connector->Release();
    if (server) server->Stop();
  }
};

void BM_ConnectorEchoRoundTrip(benchmark::State& state) {
  // The library may call this function several times, for each argument set and while it settles
  // the iteration count; the static flag limits the switch to one call from here. The other
  // benchmarks repeat the call on each run, so it has to tolerate repetition.
  static bool manualMode = false;
  if (!manualMode) {
    VBase::EnableManualUpdate();
    manualMode = true;
  }
  ConnectorSession s;
  if (!s.Open(state.range(1) == 1)) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  VBase::VString out;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.connector->Write(msg.data(), static_cast<int>(msg.size()), nullptr);
    // Read returns true once it has a message. In automatic mode the loop spins on Read alone, so
    // the sample includes the wait for the connector's own tick.
    while (!s.connector->Read(out)) {
      if (s.manual) s.connector->Update();
    }
    us.push_back(vorna_bench::MicrosSince(t0));
  }
  vorna_bench::ReportPercentiles(state, us);
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_ConnectorEchoRoundTrip)
    ->ArgNames({"size", "manual"})
    ->ArgsProduct({{64, 1024, 16384}, {1, 0}})
    ->UseRealTime();

// Messages per second with 64 messages in flight.
void BM_ConnectorEchoPipelined(benchmark::State& state) {
  VBase::EnableManualUpdate();
  ConnectorSession s;
  if (!s.Open(state.range(1) == 1)) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  constexpr int kBatch = 64;
  VBase::VString out;
  for (auto _ : state) {
    // Writes all 64 messages before reading one. At 1024 bytes that is 65536 bytes of payload
    // queued in each direction per iteration.
    for (int i = 0; i < kBatch; ++i) {
      s.connector->Write(msg.data(), static_cast<int>(msg.size()), nullptr);
    }
    int got = 0;
    while (got < kBatch) {
      // Drains everything already received before ticking again. In automatic mode an empty Read
      // is simply retried.
      if (s.connector->Read(out)) {
        ++got;
      } else if (s.manual) {
        s.connector->Update();
      }
    }
  }
  vorna_bench::ReportMessages(state, msg.size(), kBatch);
}
BENCHMARK(BM_ConnectorEchoPipelined)
    ->ArgNames({"size", "manual"})
    ->ArgsProduct({{64, 1024}, {1, 0}})
    ->UseRealTime();

void BM_ConnectorPing(benchmark::State& state) {
  VBase::EnableManualUpdate();
  ConnectorSession s;
  if (!s.Open(state.range(0) == 1)) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The wait compares sequence numbers instead of testing a flag, so a late report for an
    // earlier ping cannot end it. It uses Step because the answer arrives as a callback, which
    // automatic mode delivers only when pumped.
    const int seq = s.connector->SendPing();
    while (s.observer.lastPing != seq) s.Step();
    us.push_back(vorna_bench::MicrosSince(t0));
  }
  vorna_bench::ReportPercentiles(state, us);
  // A ping has no payload of ours, so only the item rate is reported and no byte rate.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectorPing)->ArgName("manual")->Arg(1)->Arg(0)->UseRealTime();

// Raw TCP ping-pong of the same payloads on loopback: an echo thread reads and writes back.
void BM_RawTcpPingPong(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  std::vector<double> us;
  // The helper contains the timed loop and fills us; when it returns false the reports are
  // skipped.
  if (!vorna_bench::RunRawTcpPingPong(state, msg.data(), msg.size(), vorna_bench::EchoSide::kThread,
                                      &us)) {
    return;
  }
  vorna_bench::ReportPercentiles(state, us);
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_RawTcpPingPong)->ArgName("size")->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// ENet reliable ping-pong of the same payloads on loopback: a server thread echoes every packet
// reliably; the client services its host until the echo is back.
void BM_EnetReliablePingPong(benchmark::State& state) {
  const std::string msg = vorna_bench::TextPayload(static_cast<size_t>(state.range(0)));
  if (enet_initialize() != 0) {
    state.SkipWithError("enet_initialize failed");
    return;
  }
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  // Port 0 asks the system for a free port, so runs do not collide on a fixed number.
  address.port = 0;
  ENetHost* server = enet_host_create(&address, 1, 1, 0, 0);
  if (server == nullptr) {
    state.SkipWithError("enet server");
    return;
  }
  // The port the system chose.
  sockaddr_in bound{};
  socklen_t blen = sizeof(bound);
  getsockname(server->socket, reinterpret_cast<sockaddr*>(&bound), &blen);
  // The socket address holds the port in network byte order while ENetAddress expects host order.
  // The same address object then serves as the client's target.
  address.port = ntohs(bound.sin_port);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    ENetEvent ev;
    // The inner call waits at most one millisecond for an event, so once traffic ends the thread
    // soon comes back to test stop.
    while (!stop) {
      while (enet_host_service(server, &ev, 1) > 0) {
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          // The echo is a new packet with a copy of the data. A successful enet_peer_send takes
          // that packet over, so only the received one is destroyed here.
          ENetPacket* back =
              enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE);
          enet_peer_send(ev.peer, 0, back);
          enet_packet_destroy(ev.packet);
          // Sends the echo now; otherwise it would wait for the next service call and add to the
          // measured time.
          enet_host_flush(server);
        }
      }
    }
  });
  ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
  // Only begins the handshake. It completes while both hosts are being serviced, the server by the
  // echo thread and the client by the loop below.
  ENetPeer* peer = enet_host_connect(client, &address, 1, 0);
  ENetEvent ev;
  bool connected = false;
  const auto end = Clock::now() + 5s;
  while (!connected && Clock::now() < end) {
    if (enet_host_service(client, &ev, 10) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) {
      connected = true;
    }
  }
  std::vector<double> us;
  // A failed connect does not return here, because the echo thread must still be joined:
  // destroying a joinable std::thread terminates the program. The timed loop breaks at once and
  // the teardown below runs as usual.
  if (!connected) state.SkipWithError("enet connect failed");
  for (auto _ : state) {
    if (!connected) break;
    const auto t0 = Clock::now();
    enet_peer_send(peer, 0, enet_packet_create(msg.data(), msg.size(), ENET_PACKET_FLAG_RELIABLE));
    // Pushes the packet out before the wait, so the sample does not depend on when the next
    // service call would send it.
    enet_host_flush(client);
    bool back = false;
    while (!back) {
      if (enet_host_service(client, &ev, 1) > 0 && ev.type == ENET_EVENT_TYPE_RECEIVE) {
        // A received packet belongs to the receiver, which must destroy it or leak one per
        // iteration.
        enet_packet_destroy(ev.packet);
        back = true;
      }
    }
    us.push_back(vorna_bench::MicrosSince(t0));
  }
  // The thread uses the server host, so it is stopped and joined before that host is destroyed.
  // The peer is part of the client host and is reset before the client goes.
  stop = true;
  echo.join();
  enet_peer_reset(peer);
  enet_host_destroy(client);
  enet_host_destroy(server);
  enet_deinitialize();
  vorna_bench::ReportPercentiles(state, us);
  vorna_bench::ReportMessages(state, msg.size());
}
BENCHMARK(BM_EnetReliablePingPong)->ArgName("size")->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// Does nothing but count data callbacks, so the measured time is almost entirely the proxy's own.
class NullObserver : public Vorna::Conn::ConnectorObserver {
 public:
  void OnConnected(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {}
  void OnDisconnectProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {}
  void OnStateChangedProc(Vorna::Conn::IConnector*, int,
                          const Vorna::Conn::ConnectorResult&) override {}
  void OnDataRecvedProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&) override {
    ++count;
  }
  int64_t count = 0;
};

// One callback copied, posted to the proxy's own queue and delivered by the pump.
void BM_ProxyPostAndPump(benchmark::State& state) {
  vorna_bench::RequireLogLevel(VBase::kLogNone);
  Vorna::Conn::ConnectorHelper helper;
  // Leaves delivery to the UpdateSelectors call in the loop, which makes post and delivery one
  // measured step on this thread.
  helper.EnableManualUpdate(true);
  NullObserver obs;
  helper.SetObserver(&obs);
  const Vorna::Conn::ConnectorResult result(0, "");
  for (auto _ : state) {
    // The null connector is harmless here because NullObserver ignores that argument. One callback
    // is posted per pump, so the figure carries the full cost of a pump pass, not a share of a
    // batch.
    helper.OnDataRecvedProc(nullptr, result);
    helper.UpdateSelectors();
  }
  // Uses the count after the loop so that the callbacks' effect is not optimised away.
  benchmark::DoNotOptimize(obs.count);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProxyPostAndPump);

}  // namespace

// The static modules' load-time start (the logger included), then the benchmarks.
int main(int argc, char** argv) { return vorna_bench::RunWithLogger(argc, argv); }
