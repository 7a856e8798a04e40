// The slim protocol client: its LZ4 path beside the raw LZ4 calls on the same bytes, and a
// loopback round trip (slim send -> access server echo -> peek) in messages per second beside a
// raw TCP ping-pong of the same payload.

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "marl/net/MarlConnection.h"
#include "marl/slim/VornaMarlHandle.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/LoggerStart.h"
#include "support/LoopbackPingPong.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Game-like payload: repeated field names with varying numbers, compressible but not trivially.
Bytes Payload(size_t n) {
  Bytes out(n);
  static const char kWords[] = "pos=12,34;hp=100;name=player;";
  for (size_t i = 0; i < n; ++i) {
    // The index skips the string's terminating NUL, leaving 29 characters, and each run of 97
    // bytes is shifted by 0, 1 or 2. At i = 97 the character is kWords[10], 'h', plus 1, giving
    // 'i'; at i = 291 the shift is 0 again. A 64-byte payload ends before the first shift and is
    // plain repetition.
    out[i] = static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)] + (i / 97) % 3);
  }
  return out;
}

// Makes a handle with LZ4 set directly on it, so compression can be measured without a login. The
// caller releases it with vorna_marlapi_destroy. Callers pass 65536, well above the largest
// payload of 16384.
VornaMarlHandle* LZ4Handle(int bufferLength) {
  VornaMarlHandle* h = nullptr;
  vorna_marlapi_create(&h);
  vorna_marlapi_init(h, 1, 2, "key", 3, bufferLength, nullptr, nullptr, nullptr);
  h->iCompressMethod = kVornaMarlComprLz4;
  return h;
}

void BM_ClientCompress(benchmark::State& state) {
  const Bytes in = Payload(static_cast<size_t>(state.range(0)));
  VornaMarlHandle* h = LZ4Handle(65536);
  for (auto _ : state) {
    char* out = nullptr;
    int length = 0;
    // Each call hands back a new array that the caller must delete[], so allocation and release
    // are part of this figure. The raw row reuses one buffer.
    if (vorna_marlapi_compress(h, reinterpret_cast<const char*>(in.data()),
                               static_cast<int>(in.size()), &out, &length) != 0) {
      state.SkipWithError("compress failed");
      // Leaves the loop rather than the function, so that the handle is still destroyed below.
      break;
    }
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  vorna_marlapi_destroy(&h);
}
BENCHMARK(BM_ClientCompress)->Arg(64)->Arg(1024)->Arg(16384);

void BM_RawLz4Compress(benchmark::State& state) {
  const Bytes in = Payload(static_cast<size_t>(state.range(0)));
  // The bound is LZ4's worst case for this input size, so compression cannot fail for lack of
  // room.
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  for (auto _ : state) {
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), out.data(),
                                       static_cast<int>(in.size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawLz4Compress)->Arg(64)->Arg(1024)->Arg(16384);

// The receive side: one compressed data packet taken by peek (framing, copy, LZ4 decompression
// into the handle) from a connection that hands out the same packet again and again.
class RepeatConnection : public marlapi_connection_interface {
 public:
  // Keeps only the pointer, so the packet must outlive the connection.
  explicit RepeatConnection(const Bytes* packet) : m_packet(packet) {}
  int marlapi_net_connect(const char*, int, int*) override { return 0; }
  int marlapi_net_connect_nonblock(const char*, int*) override { return 0; }
  int marlapi_net_get_socket() override { return 7; }
  int marlapi_check_connect(int) override { return 0; }
  int marlapi_net_set_nodelay() override { return 0; }
  int marlapi_net_set_sendbuff(int) override { return 0; }
  int marlapi_net_set_recvbuff(int) override { return 0; }
  // Reports everything as sent and drops it, so whatever the client writes at start goes nowhere.
  int marlapi_net_send(const char*, int length, int) override { return length; }
  // An endless stream of the same packet, cut wherever the room ends.
  int marlapi_net_recv(char* buffer, int size, int) override {
    // A read never crosses the end of the packet. With a 300-byte packet and room for 200, the
    // calls return 200, then 100, and the offset wraps to 0. The wrap keeps the offset below the
    // packet size, so n is above 0 whenever there is room.
    const size_t n = std::min(static_cast<size_t>(size), m_packet->size() - m_offset);
    std::memcpy(buffer, m_packet->data() + m_offset, n);
    m_offset = (m_offset + n) % m_packet->size();
    return static_cast<int>(n);
  }
  bool send_udp(const char*, int) override { return false; }
  bool recv_udp(VBase::VString&) override { return false; }
  bool has_udp_data() override { return false; }
  const char* get_real_ip() override { return ""; }

 private:
  const Bytes* m_packet;
  size_t m_offset = 0;
};

// Factory callback: context is the packet pointer registered with it, with the const that was cast
// away there put back.
marlapi_connection_interface* MakeRepeat(void* context) {
  return new RepeatConnection(static_cast<const Bytes*>(context));
}

// Builds one wire packet: the header packed by packTLV, followed directly by the LZ4 block.
Bytes CompressedDataPacket(const Bytes& plain) {
  std::vector<char> z(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), z.data(),
                                     static_cast<int>(plain.size()), static_cast<int>(z.size()));
  std::unique_ptr<VornaMarlPkg> pkg(new VornaMarlPkg);
  // Clears the fields that are not assigned below, so packing does not read indeterminate values.
  std::memset(static_cast<void*>(pkg.get()), 0, sizeof *pkg);
  pkg->stBase.wMagic = kVornaMarlMagic;
  pkg->stBase.wCommand = kVornaCmdData;
  // The body length is the compressed size, since that is what follows the header on the wire.
  pkg->stBase.dwBodyLen = static_cast<uint32_t>(n);
  pkg->stExtend.stData.bCompressFlag = 1;
  // Room for the header only; it is cut to the bytes packTLV used before the body is appended.
  Bytes out(512);
  size_t used = 0;
  pkg->packTLV(out.data(), out.size(), &used, true);
  out.resize(used);
  // Takes n bytes, not all of z, which was sized for the worst case.
  out.insert(out.end(), z.begin(), z.begin() + n);
  return out;
}

void BM_ClientPeekCompressed(benchmark::State& state) {
  const Bytes plain = Payload(static_cast<size_t>(state.range(0)));
  const Bytes packet = CompressedDataPacket(plain);
  VornaMarlHandle* h = LZ4Handle(65536);
  // Registered before start so that the client connects through RepeatConnection, which ignores
  // the address it is given. The packet is declared before the handle and lives until after the
  // handle is destroyed.
  vorna_marlapi_set_connection_factory(h, &MakeRepeat, const_cast<Bytes*>(&packet));
  vorna_marlapi_start(h, "tcp://127.0.0.1:1", nullptr);
  h->iState = kMarlStateDone;  // the session itself is not what is measured here
  for (auto _ : state) {
    const char* out = nullptr;
    int length = 0;
    int rc = vorna_marlapi_peek(h, &out, &length, 0);
    // The client reads once per call: a packet cut by the end of the buffer's room needs one
    // more call.
    if (rc == -12) rc = vorna_marlapi_peek(h, &out, &length, 0);
    // Comparing with the plain size also catches a body handed out still compressed or cut short.
    if (rc != 0 || length != static_cast<int>(plain.size())) {
      state.SkipWithError(("peek failed: " + std::to_string(rc)).c_str());
      break;
    }
    // The output is not deleted here, unlike that of vorna_marlapi_compress: it lies in the
    // handle.
    benchmark::DoNotOptimize(out);
  }
  // Counts decompressed bytes, as the raw LZ4 row does, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  vorna_marlapi_destroy(&h);
}
BENCHMARK(BM_ClientPeekCompressed)->Arg(64)->Arg(1024)->Arg(16384);

void BM_RawLz4Decompress(benchmark::State& state) {
  const Bytes plain = Payload(static_cast<size_t>(state.range(0)));
  std::vector<char> z(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), z.data(),
                                     static_cast<int>(plain.size()), static_cast<int>(z.size()));
  // Exactly the plain size is enough, as the block expands to that and no more.
  std::vector<char> out(plain.size());
  for (auto _ : state) {
    const int m = LZ4_decompress_safe(z.data(), out.data(), n, static_cast<int>(out.size()));
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawLz4Decompress)->Arg(64)->Arg(1024)->Arg(16384);

// ---- Loopback round trips ----

bool UpdateUntil(VornaMarlHandle* h, int state) {
  MarlEvent ev{};
  for (int i = 0; i < 200000 && h->iState != state; ++i) {
    if (vorna_marlapi_update(h, &ev) != 0) return false;
    if (h->iState != state) std::this_thread::yield();
  }
  return h->iState == state;
}

// send -> the access server decrypts, echoes, encrypts -> peek. Method 3 with the key in the ACK.
void BM_SlimEchoRoundTrip(benchmark::State& state) {
  vorna_peer::SlimServerConfig cfg;
  // Game key, key mode and method 3 are given to both the server and the client, and the two sides
  // have to agree.
  cfg.gameKey = "bench-key";
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = 3;
  cfg.record = false;
  vorna_peer::SlimAccessServer server(cfg);
  // Listening comes first; the client takes its address from server.Url() afterwards.
  if (!server.Listen() || !server.Start()) {
    state.SkipWithError("peer failed");
    return;
  }
  const Bytes payload = Payload(static_cast<size_t>(state.range(0)));
  VornaMarlHandle* h = nullptr;
  vorna_marlapi_create(&h);
  vorna_marlapi_init(h, 1, 2, "bench-key", 3, 65536, nullptr, nullptr, nullptr);
  vorna_marlapi_set_key_mode(h, kVornaMarlKeyInAck);
  if (vorna_marlapi_start(h, server.Url().c_str(), nullptr) != 0 ||
      !UpdateUntil(h, kMarlStateDone)) {
    state.SkipWithError("handshake failed");
    vorna_marlapi_destroy(&h);
    return;
  }
  for (auto _ : state) {
    int rc = vorna_marlapi_send(h, reinterpret_cast<const char*>(payload.data()),
                                static_cast<int>(payload.size()), 0);
    // A result of -25 is let through like 0; whether the message really made the trip is decided
    // by the echo check below.
    if (rc != 0 && rc != -25) {
      state.SkipWithError("send failed");
      break;
    }
    const char* out = nullptr;
    int length = 0;
    for (;;) {
      rc = vorna_marlapi_peek(h, &out, &length, 100);
      // -12 means no complete message yet, so peek is called again; any other result ends the
      // wait.
      if (rc == 0 || rc != -12) break;
    }
    // The next send waits for this echo, so one message is in flight at a time and the rate
    // reflects round-trip latency, not throughput.
    if (rc != 0 || length != static_cast<int>(payload.size())) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  // The rate divides the passes by the elapsed time: 20000 round trips in 2 s give 10000 msgs/s.
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The client stops and is destroyed while the server is still running.
  vorna_marlapi_stop(h);
  vorna_marlapi_destroy(&h);
  server.Stop();
}
// Wall time is used because CPU time of this thread would leave out the waiting for the echo.
BENCHMARK(BM_SlimEchoRoundTrip)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// The kernel's loopback TCP alone: the same payload written and echoed back by a thread.
void BM_RawTcpPingPong(benchmark::State& state) {
  const Bytes payload = Payload(static_cast<size_t>(state.range(0)));
  if (!vorna_bench::RunRawTcpPingPong(state, payload.data(), payload.size(),
                                      vorna_bench::EchoSide::kThread)) {
    return;
  }
  state.counters["msgs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Same sizes and wall-clock timing as the slim round trip, so the rows can be set side by side.
BENCHMARK(BM_RawTcpPingPong)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace

// The static modules' load-time start (the logger included), then the benchmarks.
int main(int argc, char** argv) { return vorna_bench::RunWithLogger(argc, argv); }
