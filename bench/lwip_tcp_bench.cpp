// The TCP core's per-segment work on an established connection over a datagram I/O that sends
// nowhere (so the cost is the stack's, not the network's):
//   - ip_input of an in-order 500-byte data segment: check value, dispatch, delivery and the
//     pure ACK it draws (the cost per delivered segment);
//   - an output pass after a 500-byte write (segment made, header filled, sent, moved);
//   - a pure ACK carrying 9 SACK words;
//   - beside them, kernel TCP on 127.0.0.1 carrying 500 bytes one way (send and receive).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/IpInput.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/cu/DatagramIo.h"
#include "lwip/support/SegmentHeader.h"
#include "lwip/tcp/Tcp.h"
#include "platform/DebugOutput.h"

namespace {

using namespace velmar_p2p;

void Quiet(const char*) {}

class NullIo : public velmar::DatagramIo {
 public:
  int open(int, int, int) override { return m_next++; }
  int bind(int, const sockaddr*, socklen_t) override { return 0; }
  int local_address(int, sockaddr* addr, socklen_t* len) override {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(addr, &in, *len < sizeof in ? *len : sizeof in);
    *len = sizeof in;
    return 0;
  }
  int set_option(int, int, int) override { return 0; }
  int set_nonblocking(int, bool) override { return 0; }
  long send_to(int, const void*, size_t length, const sockaddr*, socklen_t) override {
    ++sent;
    return static_cast<long>(length);
  }
  long recv_from(int, void*, size_t, sockaddr*, socklen_t*, bool* truncated) override {
    if (truncated != nullptr) *truncated = false;
    return -EAGAIN;
  }
  int wait(pollfd*, size_t, int) override { return 0; }
  int close(int) override { return 0; }
  uint64_t sent = 0;

 private:
  int m_next = 3;
};

int Recv(void*, tcp_pcb*, pbuf*, int) { return 0; }

// A fresh stack with one established connection; the fixture's socket object is attached.
struct Connection {
  Connection() {
    // The logger exists and takes errors only: the stack's information lines are not formatted.
    static bool once =
        (VPlatform::SetDebugSink(&Quiet), VBase::StartAtLoad(), VBase::SetLogConsoleOutput(false),
         VBase::SetLogLevel(VBase::kLogError), true);
    (void)once;
    previous = velmar::set_datagram_io(&io);
    lwip_startup(nullptr);
    server.from_str("lwip://10.0.0.2:8000");
    pcb = tcp_alloc(kClientPriority);
    socket.push_back(&pcb->m_socket_link);
    tcp_recv(pcb, &Recv);
    tcp_connect(pcb, &server, 8000, nullptr);
    from = pcb->m_peer.addr;
    uint8_t synack[kHeaderSize + kCheckValueSize];
    lwip_test::WriteSegmentHeader(synack, 8000, pcb->local_port, peer_nxt - 1, pcb->snd_nxt,
                                  TCP_SYN | TCP_ACK | TCP_URG);
    Input(synack, kHeaderSize);
  }
  ~Connection() {
    lwip_reset();
    velmar::set_datagram_io(previous);
  }
  void Input(uint8_t* bytes, size_t content) {
    seal_datagram(bytes, content);
    pbuf p;
    p.payload = bytes;
    p.len = static_cast<uint16_t>(content + kCheckValueSize);
    p.addr = from;
    ip_input(&p);
  }
  void Ack() {
    uint8_t ack[kHeaderSize + kCheckValueSize];
    lwip_test::WriteSegmentHeader(ack, 8000, pcb->local_port, peer_nxt, pcb->snd_nxt, TCP_ACK);
    Input(ack, kHeaderSize);
  }
  NullIo io;
  velmar::DatagramIo* previous = nullptr;
  velmar::tag_inet_addr_info server;
  velmar::tag_inet_addr_info from;
  TLISTNODE socket;
  tcp_pcb* pcb = nullptr;
  uint32_t peer_nxt = 100001;
};

void BM_IpInputDataSegment(benchmark::State& state) {
  Connection c;
  uint8_t datagram[kHeaderSize + 500 + kCheckValueSize] = {};
  for (auto _ : state) {
    lwip_test::WriteSegmentHeader(datagram, 8000, c.pcb->local_port, c.peer_nxt, c.pcb->snd_nxt,
                                  TCP_ACK | TCP_PSH);
    c.Input(datagram, kHeaderSize + 500);
    c.peer_nxt += 500;
  }
  if (c.pcb->rcv_nxt != c.peer_nxt) state.SkipWithError("segments were not delivered");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 500);
}
BENCHMARK(BM_IpInputDataSegment);

void BM_OutputPassAfterWrite(benchmark::State& state) {
  Connection c;
  uint8_t data[500] = {};
  int64_t n = 0;
  for (auto _ : state) {
    tcp_write(c.pcb, data, sizeof data, 1);
    tcp_output(c.pcb);
    if (++n % 64 == 0) {
      state.PauseTiming();
      c.Ack();  // frees what was sent
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutputPassAfterWrite);

void BM_PureAckWithNineSackWords(benchmark::State& state) {
  Connection c;
  uint8_t datagram[kHeaderSize + 100 + kCheckValueSize] = {};
  for (int i = 1; i <= 9; ++i) {
    lwip_test::WriteSegmentHeader(datagram, 8000, c.pcb->local_port, c.peer_nxt + 200 * i,
                                  c.pcb->snd_nxt, TCP_ACK);
    c.Input(datagram, kHeaderSize + 100);
  }
  if (c.pcb->m_recv_seg_count != 9) state.SkipWithError("segments were not held");
  for (auto _ : state) tcp_send_empty_ack(c.pcb);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PureAckWithNineSackWords);

// Kernel TCP on loopback: 500 bytes written on one end and read on the other.
void BM_KernelTcpLoopback500(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback listener");
    close(listener);
    return;
  }
  int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("no loopback connection");
    close(client);
    close(listener);
    return;
  }
  int server = accept(listener, nullptr, nullptr);
  int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buffer[500] = {};
  for (auto _ : state) {
    if (send(client, buffer, sizeof buffer, 0) != 500) state.SkipWithError("send");
    size_t got = 0;
    while (got < sizeof buffer) {
      ssize_t r = recv(server, buffer + got, sizeof buffer - got, 0);
      if (r <= 0) {
        state.SkipWithError("recv");
        break;
      }
      got += static_cast<size_t>(r);
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(server);
  close(client);
  close(listener);
}
BENCHMARK(BM_KernelTcpLoopback500);

}  // namespace

BENCHMARK_MAIN();
