// Echo calls "Echo:ping" { 1: string text } -> { 0: string } over loopback:
//   - through RpcConnector on a kind 1 access connection (slim access server + RPC peer), the
//     connector's Update pumped by the benchmark thread;
//   - through Apache Thrift's C++ client (TSocket, buffered transport, binary protocol) against
//     its TSimpleServer with a hand-written echo processor.
// Pipelined: 64 calls written, then every reply taken (calls per second). Block: one call at a
// time, waiting for its reply (latency p50/p99 in microseconds as counters).
#include <benchmark/benchmark.h>
#include <thrift/TProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "peers/rpc/RpcPeer.h"
#include "rpc/connector/EchoResult.h"
#include "rpc/connector/RpcConnector.h"

namespace {

// Times a 64-character echo through two RPC stacks, once with a window of calls in flight and once
// call by call. OurSide and ThriftSide each bring up a server and a connected client in the
// constructor and take them down in the destructor, which keeps that work out of the timed loops.
// On our side Write sends the call at once, and AddSession or Block then has to follow to receive
// its reply. On the Thrift side Write only buffers, the benchmark flushes, and Read takes the
// replies in order.
constexpr int kWindow = 64;
const std::string kText(64, 'x');

using Clock = std::chrono::steady_clock;

// Sorts the caller's samples in place and picks by index: 200 samples give us[100] for p50 and
// us[198] for p99, a single sample gives us[0] for both. With no samples no counters are set.
void AddLatencyCounters(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// ---- ours ----

namespace tp = tolvo::rpc::protocol;

struct OurSide {
  // kind: the access connection under the connector (0 the threaded engine, 1 a common
  // connector); both speak slim Marl to the peer.
  explicit OurSide(int kind) {
    VBase::StartAtLoad();
    VBase::SetLogLevel(VBase::kLogError);
    vorna_peer::SlimServerConfig cfg;
    cfg.checkSignature = false;
    cfg.keyMode = vorna_peer::kSlimKeyNone;
    server.reset(new vorna_peer::SlimAccessServer(cfg));
    ok = server->Listen();
    // The peer is attached before Start, so it is in place when the server begins to serve.
    peer.reset(new vorna_peer::RpcPeer(*server));
    ok = ok && server->Start();
    tolvo::rpc::RpcConnectorOptions options;
    options.direct = 1;
    options.connectorKind = kind;
    options.routeServiceName = "Echo";
    ok = ok && rpc.Init(server->Url(), options, 5, 32, tolvo::rpc::kDefaultMaxBufLen) == 0;
    // A successful Init does not yet mean a connection; Tick has to be pumped until IsConnected
    // says so, here for up to ten seconds.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (ok && !rpc.IsConnected() && Clock::now() < end) Tick();
    ok = ok && rpc.IsConnected();
  }
  ~OurSide() {
    rpc.Close();
    rpc.Update();
    server->Stop();
  }
  void Tick() {
    rpc.Update();
    VBase::UpdateUIThread();
  }
  // The sequence id is not handed back, and neither AddSession nor Block is given one, so the
  // callers make that call directly after the Write it belongs to.
  void Write() {
    const uint64_t id = rpc.GenSequenceId();
    std::shared_ptr<tp::TProtocol> p = rpc.GetProtocol();
    p->writeMessageBegin("Echo:ping", tp::T_CALL, static_cast<int64_t>(id));
    p->writeStructBegin("args");
    p->writeFieldBegin("text", tp::T_STRING, 1);
    p->writeString(kText);
    p->writeFieldEnd();
    p->writeFieldStop();
    p->writeStructEnd();
    p->writeMessageEnd();
    p->getTransport()->setServiceName("Echo");
    p->getTransport()->writeEnd();
    // Each call is flushed on its own, so a window costs 64 flushes here against one explicit
    // flush in the Thrift loop.
    p->getTransport()->flush();
  }

  // Declared before peer, which is built on a reference to it: members are destroyed in reverse
  // order, so the server outlives both the peer and the connector.
  std::unique_ptr<vorna_peer::SlimAccessServer> server;
  std::unique_ptr<vorna_peer::RpcPeer> peer;
  tolvo::rpc::RpcConnector rpc;
  bool ok = false;
};

void BM_RpcConnectorPipelined(benchmark::State& state) {
  OurSide side(static_cast<int>(state.range(0)));
  if (!side.ok) {
    state.SkipWithError("no connection");
    return;
  }
  // Plain ints captured by reference, which relies on the callbacks running on this thread while
  // Tick pumps.
  int done = 0;
  int failed = 0;
  // A failed call counts as done too, otherwise the waiting loop below would never reach 64.
  auto callback = [&](int32_t code, tp::TProtocol* p) {
    if (code == 0 && p != nullptr) {
      rpc_conn_test::ReadEchoResult(p);
    } else {
      ++failed;
    }
    ++done;
  };
  for (auto _ : state) {
    // Without this reset the second iteration would start at 64 and not wait for its replies.
    done = 0;
    for (int i = 0; i < kWindow; ++i) {
      side.Write();
      side.rpc.AddSession(callback, 10000);
    }
    while (done < kWindow) side.Tick();
  }
  if (failed != 0) state.SkipWithError("calls failed");
  state.SetItemsProcessed(state.iterations() * kWindow);
}
BENCHMARK(BM_RpcConnectorPipelined)->ArgName("kind")->Arg(0)->Arg(1)->UseRealTime();

void BM_RpcConnectorBlock(benchmark::State& state) {
  OurSide side(static_cast<int>(state.range(0)));
  if (!side.ok) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    side.Write();
    tp::TProtocol* out = nullptr;
    const int32_t rc = side.rpc.Block(&out, 10000);
    if (rc != 0) {
      state.SkipWithError(("Block failed: " + std::to_string(rc)).c_str());
      break;
    }
    // Decoding the reply lies inside the measured span, as Read does in the Thrift loop.
    rpc_conn_test::ReadEchoResult(out);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  AddLatencyCounters(state, us);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcConnectorBlock)->ArgName("kind")->Arg(0)->Arg(1)->UseRealTime();

// ---- Apache Thrift ----

namespace at = apache::thrift;

class EchoProcessor : public at::TProcessor {
 public:
  // Answers one call with the name and sequence id it came with; returning true lets the server go
  // on to the next call on this connection.
  bool process(std::shared_ptr<at::protocol::TProtocol> in,
               std::shared_ptr<at::protocol::TProtocol> out, void*) override {
    std::string name;
    at::protocol::TMessageType type;
    int32_t seqid;
    in->readMessageBegin(name, type, seqid);
    std::string field;
    std::string text;
    at::protocol::TType ftype;
    int16_t fid;
    in->readStructBegin(field);
    // The stop marker ends the struct and has no field end of its own. An unexpected field must be
    // skipped by its type, or the next read would start in the middle of its value.
    while (true) {
      in->readFieldBegin(field, ftype, fid);
      if (ftype == at::protocol::T_STOP) break;
      if (fid == 1 && ftype == at::protocol::T_STRING) {
        in->readString(text);
      } else {
        in->skip(ftype);
      }
      in->readFieldEnd();
    }
    in->readStructEnd();
    in->readMessageEnd();
    in->getTransport()->readEnd();
    out->writeMessageBegin(name, at::protocol::T_REPLY, seqid);
    out->writeStructBegin("result");
    out->writeFieldBegin("success", at::protocol::T_STRING, 0);
    out->writeString(text);
    out->writeFieldEnd();
    out->writeFieldStop();
    out->writeStructEnd();
    out->writeMessageEnd();
    out->getTransport()->writeEnd();
    out->getTransport()->flush();
    return true;
  }
};

struct ThriftSide {
  ThriftSide() {
    // Port 0 lets the system choose a free port, which is known only once serve has begun
    // listening on the other thread; hence the polling below.
    serverSocket = std::make_shared<at::transport::TServerSocket>("127.0.0.1", 0);
    server = std::make_shared<at::server::TSimpleServer>(
        std::make_shared<EchoProcessor>(), serverSocket,
        std::make_shared<at::transport::TBufferedTransportFactory>(),
        std::make_shared<at::protocol::TBinaryProtocolFactory>());
    thread = std::thread([this] { server->serve(); });
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (serverSocket->getPort() == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    socket = std::make_shared<at::transport::TSocket>("127.0.0.1", serverSocket->getPort());
    // Keeps Nagle's algorithm from holding back a small call while earlier data is unacknowledged,
    // which would distort the latencies.
    socket->setNoDelay(true);
    transport = std::make_shared<at::transport::TBufferedTransport>(socket);
    protocol = std::make_shared<at::protocol::TBinaryProtocol>(transport);
    transport->open();
  }
  // Closing the client first ends the server's work on that connection, stop then ends the accept
  // loop, and the join must come before the thread member is destroyed, since destroying a
  // joinable thread terminates the program.
  ~ThriftSide() {
    transport->close();
    server->stop();
    thread.join();
  }
  // The call may stay in the transport's buffer, so the caller must flush before it waits for a
  // reply.
  void Write(int32_t seqid) {
    protocol->writeMessageBegin("Echo:ping", at::protocol::T_CALL, seqid);
    protocol->writeStructBegin("args");
    protocol->writeFieldBegin("text", at::protocol::T_STRING, 1);
    protocol->writeString(kText);
    protocol->writeFieldEnd();
    protocol->writeFieldStop();
    protocol->writeStructEnd();
    protocol->writeMessageEnd();
    transport->writeEnd();
  }
  // Blocks until a reply arrives and decodes it only to discard it. The sequence id is not
  // compared.
  void Read() {
    std::string name;
    at::protocol::TMessageType type;
    int32_t seqid;
    protocol->readMessageBegin(name, type, seqid);
    protocol->skip(at::protocol::T_STRUCT);
    protocol->readMessageEnd();
    transport->readEnd();
  }

  std::shared_ptr<at::transport::TServerSocket> serverSocket;
  std::shared_ptr<at::server::TSimpleServer> server;
  std::thread thread;
  std::shared_ptr<at::transport::TSocket> socket;
  std::shared_ptr<at::transport::TBufferedTransport> transport;
  std::shared_ptr<at::protocol::TBinaryProtocol> protocol;
};

void BM_ThriftPipelined(benchmark::State& state) {
  ThriftSide side;
  int32_t seqid = 0;
  for (auto _ : state) {
    for (int i = 0; i < kWindow; ++i) side.Write(++seqid);
    side.transport->flush();
    // Needs one Read for each Write, or leftover replies would be taken for those of the next
    // iteration.
    for (int i = 0; i < kWindow; ++i) side.Read();
  }
  state.SetItemsProcessed(state.iterations() * kWindow);
}
BENCHMARK(BM_ThriftPipelined)->UseRealTime();

void BM_ThriftBlock(benchmark::State& state) {
  ThriftSide side;
  int32_t seqid = 0;
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    side.Write(++seqid);
    side.transport->flush();
    side.Read();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  AddLatencyCounters(state, us);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThriftBlock)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
