// Small game messages and a bulk transfer through an impaired path: the user-space TCP over
// UDP beside kernel TCP (and, through the set-up script, KCP carrying kernel TCP). The script
// scripts/bench-lwip-loss builds the path (network namespaces, loss, delay) and runs the roles
// of this program on either side of it:
//
//   bench_lwip_loss serve-tcp PORT          kernel TCP echo server on 0.0.0.0:PORT
//   bench_lwip_loss serve-lwip              the server TCP of the test peers, echoing, on real
//                                           UDP at 127.0.0.1 (prints "port N"); until SIGTERM
//   bench_lwip_loss run tcp|lwip HOST PORT SECONDS LABEL
//                                           the client: handshake, 200-byte messages at 30 Hz
//                                           echoed for SECONDS, then 1 MiB echoed; one line
//
// The client's line: label, messages sent and received, lost, duplicated and reordered ones,
// p50, p99, p99.9 and max of the round trip in ms, the share above 250 ms, the time to the
// first echo after the connect started, the goodput of the bulk transfer and the transmissions
// per delivered segment of the client's side of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/storage/log/Log.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/StackTurn.h"
#include "lwip/cu/Socket.h"
#include "lwip/tcp/Tcp.h"
#include "peers/lwip/LwipTcpServer.h"
#include "peers/lwip/UdpPeerRunner.h"
#include "platform/DebugOutput.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMessageSize = 200;
constexpr int kRateHz = 30;
constexpr size_t kBulkBytes = size_t{1} << 20;
constexpr double kLateMs = 250;
// After the last message, how long silence may last before the missing ones count as lost.
constexpr auto kDrainSilence = std::chrono::seconds(5);
// A bulk transfer that moves nothing this long is given up.
constexpr auto kBulkSilence = std::chrono::seconds(30);

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// A message: sequence number, send time (ns), then filler.
void MakeMessage(uint32_t seq, uint8_t* out) {
  uint64_t t = NowNs();
  std::memcpy(out, &seq, 4);
  std::memcpy(out + 4, &t, 8);
  for (size_t i = 12; i < kMessageSize; ++i) out[i] = static_cast<uint8_t>(seq + i);
}

struct Result {
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  std::vector<double> rtt_ms;
  double first_echo_ms = -1;
  double bulk_mib_s = -1;
  double tx_per_segment = -1;
  std::vector<bool> seen;
  int64_t highest = -1;

  // Takes one echoed message.
  void Take(const uint8_t* m) {
    uint32_t seq = 0;
    uint64_t t = 0;
    std::memcpy(&seq, m, 4);
    std::memcpy(&t, m + 4, 8);
    if (seq >= seen.size()) seen.resize(seq + 1, false);
    if (seen[seq]) {
      ++duplicated;
      return;
    }
    seen[seq] = true;
    if (static_cast<int64_t>(seq) < highest) ++reordered;
    highest = std::max<int64_t>(highest, seq);
    ++received;
    rtt_ms.push_back(static_cast<double>(NowNs() - t) / 1e6);
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

void Print(const char* label, const Result& r) {
  double late = 0;
  for (double x : r.rtt_ms) late += x > kLateMs ? 1 : 0;
  double share = r.rtt_ms.empty() ? 0 : 100.0 * late / static_cast<double>(r.rtt_ms.size());
  std::printf(
      "%-8s sent %5" PRIu64 " recv %5" PRIu64 " lost %4" PRIu64 " dup %" PRIu64 " reord %" PRIu64
      " | p50 %6.1f p99 %6.1f p99.9 %6.1f max %6.1f ms | >250ms %5.2f %% | first echo %6.1f ms"
      " | bulk %6.3f MiB/s tx/seg %s\n",
      label, r.sent, r.received, r.sent - r.received, r.duplicated, r.reordered,
      Percentile(r.rtt_ms, 0.5), Percentile(r.rtt_ms, 0.99), Percentile(r.rtt_ms, 0.999),
      Percentile(r.rtt_ms, 1.0), share, r.first_echo_ms, r.bulk_mib_s,
      r.tx_per_segment < 0 ? "n/a" : std::to_string(r.tx_per_segment).substr(0, 5).c_str());
  std::fflush(stdout);
}

// ---- kernel TCP ---------------------------------------------------------------------------

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int ServeTcp(int port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("serve-tcp");
    return 1;
  }
  for (;;) {
    int c = accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([c] {
      uint8_t buffer[65536];
      for (;;) {
        ssize_t r = recv(c, buffer, sizeof buffer, 0);
        if (r <= 0 || !WriteAll(c, buffer, static_cast<size_t>(r))) break;
      }
      close(c);
    }).detach();
  }
}

int TcpConnect(const char* host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

int RunTcp(const char* host, int port, int seconds, Result* r) {
  uint64_t start = NowNs();
  int fd = TcpConnect(host, port);
  if (fd < 0) {
    std::perror("connect");
    return 1;
  }
  const uint64_t count = static_cast<uint64_t>(seconds) * kRateHz;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    uint8_t m[kMessageSize];
    size_t have = 0;
    auto last = Clock::now();
    while (!done.load() || Clock::now() - last < kDrainSilence) {
      if (r->received + r->duplicated >= count && done.load()) break;
      ssize_t n = recv(fd, m + have, kMessageSize - have, 0);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        break;
      }
      last = Clock::now();
      have += static_cast<size_t>(n);
      if (have == kMessageSize) {
        if (r->first_echo_ms < 0) r->first_echo_ms = static_cast<double>(NowNs() - start) / 1e6;
        r->Take(m);
        have = 0;
      }
    }
  });
  auto t0 = Clock::now();
  for (uint64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000 * i / kRateHz));
    uint8_t m[kMessageSize];
    MakeMessage(static_cast<uint32_t>(i), m);
    if (!WriteAll(fd, m, kMessageSize)) break;
    ++r->sent;
  }
  done = true;
  reader.join();
  close(fd);

  // Bulk: 1 MiB written on a new connection while its echo is read back.
  int b = TcpConnect(host, port);
  if (b < 0) return 0;
  std::vector<uint8_t> data(kBulkBytes, 0x5A);
  uint64_t bulk_start = NowNs();
  std::thread writer([&] { WriteAll(b, data.data(), data.size()); });
  size_t got = 0;
  uint8_t buffer[65536];
  while (got < kBulkBytes) {
    ssize_t n = recv(b, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  writer.join();
  // Through a local relay (KCP) the connection's own figures say nothing about the path.
  bool relayed = std::strcmp(host, "127.0.0.1") == 0;
  if (got == kBulkBytes) {
    r->bulk_mib_s = 1.0 / (static_cast<double>(NowNs() - bulk_start) / 1e9);
    tcp_info info{};
    socklen_t len = sizeof info;
    // The segments the megabyte needs at the connection's MSS, and the retransmissions.
    if (!relayed && getsockopt(b, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        info.tcpi_snd_mss > 0) {
      double needed = std::ceil(static_cast<double>(kBulkBytes) / info.tcpi_snd_mss);
      r->tx_per_segment = (needed + info.tcpi_total_retrans) / needed;
    }
  }
  close(b);
  return 0;
}

// ---- user-space TCP -------------------------------------------------------------------------

void Quiet(const char*) {}

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int ServeLwip() {
  VPlatform::SetDebugSink(&Quiet);
  namespace peer = vorna_peer::lwip;
  peer::ScriptedPeer p;
  p.KeepLog(false);
  peer::TcpServerOptions options;
  options.mode = peer::TcpMode::kEcho;
  options.keepStream = false;
  // The peer's own recovery of the echo direction: a fixed timer above one round trip.
  options.rtoMs = 150;
  options.windowSegments = 64;
  options.idleTimeoutMs = 0;
  peer::TcpServer server(p, options);
  peer::UdpPeerRunner runner(p);
  if (!runner.Open()) {
    std::fprintf(stderr, "serve-lwip: no UDP socket\n");
    return 1;
  }
  std::printf("port %u\n", runner.Port());
  std::fflush(stdout);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  runner.Start();
  while (g_stop == 0) pause();
  runner.Stop();
  return 0;
}

struct LwipClient;

// What one connection's callbacks see.
struct LwipConn {
  LwipClient* client = nullptr;
  bool bulk = false;
  bool connected = false;
  bool failed = false;
  size_t bulk_got = 0;
  std::vector<uint8_t> in;
};

struct LwipClient {
  velmar::cmn_mutex mutex;
  TLISTNODE socket_objects;
  velmar::tag_inet_addr_info server;
  int port = 0;
  Result* r = nullptr;
  uint64_t start = 0;

  static int OnConnected(void* arg, velmar_p2p::tcp_pcb*, int result) {
    auto* conn = static_cast<LwipConn*>(arg);
    if (result == 0) {
      conn->connected = true;
    } else {
      conn->failed = true;
    }
    return 0;
  }
  static int OnRecv(void* arg, velmar_p2p::tcp_pcb*, velmar_p2p::pbuf* p, int) {
    auto* conn = static_cast<LwipConn*>(arg);
    if (p == nullptr) return 0;
    if (conn->bulk) {
      conn->bulk_got += p->len;
      return 0;
    }
    Result* r = conn->client->r;
    const uint8_t* bytes = static_cast<const uint8_t*>(p->payload);
    conn->in.insert(conn->in.end(), bytes, bytes + p->len);
    size_t used = 0;
    while (conn->in.size() - used >= kMessageSize) {
      if (r->first_echo_ms < 0) {
        r->first_echo_ms = static_cast<double>(NowNs() - conn->client->start) / 1e6;
      }
      r->Take(conn->in.data() + used);
      used += kMessageSize;
    }
    conn->in.erase(conn->in.begin(), conn->in.begin() + static_cast<std::ptrdiff_t>(used));
    return 0;
  }
  static void OnErr(void* arg, int) { static_cast<LwipConn*>(arg)->failed = true; }

  void Turn() { velmar_p2p::lwip_stack_turn(&mutex); }

  velmar_p2p::tcp_pcb* Connect(LwipConn* conn) {
    conn->client = this;
    velmar_p2p::tcp_pcb* pcb = nullptr;
    {
      velmar::cmn_mutex_guard guard(&mutex);
      pcb = velmar_p2p::tcp_alloc(velmar_p2p::kClientPriority);
      if (pcb == nullptr) return nullptr;
      socket_objects.push_back(&pcb->m_socket_link);
      velmar_p2p::tcp_arg(pcb, conn);
      velmar_p2p::tcp_recv(pcb, &OnRecv);
      velmar_p2p::tcp_err(pcb, &OnErr);
      if (velmar_p2p::tcp_connect(pcb, &server, static_cast<uint16_t>(port), &OnConnected) != 0) {
        return nullptr;
      }
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!conn->connected && !conn->failed && Clock::now() < deadline) Turn();
    return conn->connected ? pcb : nullptr;
  }
};

int RunLwip(const char* host, int port, int seconds, Result* r) {
  VPlatform::SetDebugSink(&Quiet);
  VBase::StartAtLoad();
  VBase::SetLogConsoleOutput(false);
  VBase::SetLogLevel(VBase::kLogError);
  if (!velmar_p2p::lwip_startup(nullptr)) {
    std::fprintf(stderr, "run lwip: the stack did not start\n");
    return 1;
  }
  LwipClient c;
  c.r = r;
  c.port = port;
  std::string url = std::string("lwip://") + host + ":" + std::to_string(port);
  if (!c.server.from_str(url.c_str())) return 1;
  c.start = NowNs();
  LwipConn echo;
  velmar_p2p::tcp_pcb* pcb = c.Connect(&echo);
  if (pcb == nullptr) {
    std::fprintf(stderr, "run lwip: no connection\n");
    return 1;
  }
  const uint64_t count = static_cast<uint64_t>(seconds) * kRateHz;
  auto t0 = Clock::now();
  uint64_t next = 0;
  auto last_in = Clock::now();
  uint64_t last_count = 0;
  while (!echo.failed) {
    if (next < count && Clock::now() >= t0 + std::chrono::microseconds(1000000 * next / kRateHz)) {
      uint8_t m[kMessageSize];
      MakeMessage(static_cast<uint32_t>(next), m);
      velmar::cmn_mutex_guard guard(&c.mutex);
      if (velmar_p2p::tcp_write(pcb, m, kMessageSize, 1) != 0) break;
      velmar_p2p::tcp_output(pcb);
      ++next;
      ++r->sent;
    }
    c.Turn();
    if (r->received != last_count) {
      last_count = r->received;
      last_in = Clock::now();
    }
    if (next == count && (r->received >= count || Clock::now() - last_in > kDrainSilence)) break;
  }
  {
    velmar::cmn_mutex_guard guard(&c.mutex);
    velmar_p2p::tcp_close(pcb);
  }

  // Bulk: 1 MiB on a new connection, written as the send queue allows, its echo read back.
  LwipConn bulk;
  bulk.bulk = true;
  velmar_p2p::tcp_pcb* b = c.Connect(&bulk);
  if (b == nullptr) return 0;
  std::vector<uint8_t> data(kBulkBytes, 0x5A);
  size_t written = 0;
  uint64_t bulk_start = NowNs();
  auto progress = Clock::now();
  size_t mark = 0;
  while (bulk.bulk_got < kBulkBytes && !bulk.failed && Clock::now() - progress < kBulkSilence) {
    if (written < kBulkBytes && b->m_send_seg_count < 96) {
      velmar::cmn_mutex_guard guard(&c.mutex);
      uint16_t n = static_cast<uint16_t>(std::min<size_t>(16000, kBulkBytes - written));
      if (velmar_p2p::tcp_write(b, data.data() + written, n, 1) == 0) {
        written += n;
        velmar_p2p::tcp_output(b);
      }
    }
    c.Turn();
    if (bulk.bulk_got + written != mark) {
      mark = bulk.bulk_got + written;
      progress = Clock::now();
    }
  }
  if (bulk.bulk_got < kBulkBytes) {
    std::fprintf(stderr, "run lwip: bulk stopped at %zu written, %zu echoed%s\n", written,
                 bulk.bulk_got, bulk.failed ? " (connection ended)" : "");
  } else {
    r->bulk_mib_s = 1.0 / (static_cast<double>(NowNs() - bulk_start) / 1e9);
    double made = b->m_stat.counter(velmar_p2p::m_total_send_segment_count);
    double sent = b->m_stat.counter(velmar_p2p::m_total_dupsend_segment_count);
    if (made > 0) r->tx_per_segment = sent / made;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "serve-tcp" && argc == 3) return ServeTcp(std::atoi(argv[2]));
  if (role == "serve-lwip" && argc == 2) return ServeLwip();
  if (role == "run" && argc == 7) {
    std::string transport = argv[2];
    Result r;
    int seconds = std::atoi(argv[5]);
    int rc = transport == "lwip" ? RunLwip(argv[3], std::atoi(argv[4]), seconds, &r)
                                 : RunTcp(argv[3], std::atoi(argv[4]), seconds, &r);
    if (rc == 0) Print(argv[6], r);
    std::fflush(stdout);
    // The stack's thread-free objects are left to the process's end.
    std::_Exit(rc);
  }
  std::fprintf(stderr,
               "usage: %s serve-tcp PORT | serve-lwip | run tcp|lwip HOST PORT SECONDS LABEL\n",
               argv[0]);
  return 2;
}
