// Hostile datagrams into the TCP core: into an established connection (after a scripted
// handshake; the ports and check value are made to match so the bytes reach the state machine)
// and into the datagram input with no connection. Every run starts a fresh stack on a datagram
// I/O that sends nowhere, and drives the connection's timers on the stack clock.
//
// Input: a sequence of records [flags 1][length 1][bytes]; flags bit 0: for the connection
// (ports and check value fixed up), bit 1: run the timers 50 ms on, bit 2: write 700 bytes.

#include <netinet/in.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "base/system/Clock.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/IpInput.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/NetIf.h"
#include "lwip/cu/DatagramIo.h"
#include "lwip/support/SegmentHeader.h"
#include "lwip/tcp/Tcp.h"
#include "platform/DebugOutput.h"

using namespace velmar_p2p;
using fuzz_support::check;

namespace {

void Quiet(const char*) {}

int64_t g_now_ms = 1767225600000;
timespec Clock() {
  timespec t;
  t.tv_sec = static_cast<time_t>(g_now_ms / 1000);
  t.tv_nsec = static_cast<long>((g_now_ms % 1000) * 1000000);
  return t;
}

// Sockets that send into nothing and never receive.
class NullIo : public velmar::DatagramIo {
 public:
  int open(int, int, int) override { return m_next++; }
  int bind(int, const sockaddr*, socklen_t) override { return 0; }
  int local_address(int, sockaddr* addr, socklen_t* len) override {
    if (addr == nullptr || len == nullptr) return -EFAULT;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(addr, &in, *len < sizeof in ? *len : sizeof in);
    *len = sizeof in;
    return 0;
  }
  int set_option(int, int, int) override { return 0; }
  int set_nonblocking(int, bool) override { return 0; }
  long send_to(int, const void*, size_t length, const sockaddr*, socklen_t) override {
    return static_cast<long>(length);
  }
  long recv_from(int, void*, size_t, sockaddr*, socklen_t*, bool* truncated) override {
    if (truncated != nullptr) *truncated = false;
    return -EAGAIN;
  }
  int wait(pollfd*, size_t, int) override { return 0; }
  int close(int) override { return 0; }

 private:
  int m_next = 3;
};

int Input(uint8_t* bytes, size_t length, const velmar::tag_inet_addr_info& from) {
  pbuf p;
  p.payload = bytes;
  p.len = static_cast<uint16_t>(length);
  p.addr = from;
  return ip_input(&p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (VPlatform::SetDebugSink(&Quiet), VBase::SetWallClockSource(&Clock),
                      velmar::set_datagram_io(new NullIo()), true);
  (void)once;
  if (!lwip_startup(nullptr)) return 0;
  velmar::tag_inet_addr_info server;
  check(server.from_str("lwip://10.0.0.2:8000"));
  tcp_pcb* pcb = tcp_alloc(kClientPriority);
  check(pcb != nullptr);
  TLISTNODE socket;
  socket.push_back(&pcb->m_socket_link);
  check(tcp_connect(pcb, &server, 8000, nullptr) == 0);
  velmar::tag_inet_addr_info from = pcb->m_peer.addr;
  const uint32_t peer_iss = 5000;
  uint8_t synack[kHeaderSize + kCheckValueSize];
  lwip_test::WriteSegmentHeader(synack, 8000, pcb->local_port, peer_iss, pcb->snd_nxt,
                                TCP_SYN | TCP_ACK | TCP_URG);
  seal_datagram(synack, kHeaderSize);
  check(Input(synack, sizeof synack, from) == 0);
  check(pcb->state == ESTABLISHED);

  size_t at = 0;
  while (at + 2 <= size) {
    uint8_t flags = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    // An exact copy with room for the check value, so that any read past it is caught.
    std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    if ((flags & 1) != 0 && bytes.size() >= kHeaderSize) {
      bytes[0] = 8000 >> 8;
      bytes[1] = 8000 & 0xFF;
      bytes[2] = static_cast<uint8_t>(pcb->local_port >> 8);
      bytes[3] = static_cast<uint8_t>(pcb->local_port);
      bytes.resize(bytes.size() + kCheckValueSize);
      seal_datagram(bytes.data(), bytes.size() - kCheckValueSize);
      std::vector<uint8_t> exact(bytes);
      int r = Input(exact.data(), exact.size(), from);
      check(r == 0);
    } else {
      velmar::tag_inet_addr_info stranger = server;
      int r = Input(bytes.data(), bytes.size(), stranger);
      check(r == 0 || r == -1);
    }
    if ((flags & 2) != 0) {
      for (int i = 0; i < 50; ++i) {
        g_now_ms += 1;
        velmar::GetTimeManager()->update(false, nullptr);
      }
    }
    if ((flags & 4) != 0 && !pcb->ended() && pcb->state == ESTABLISHED) {
      static const uint8_t kData[700] = {};
      check(tcp_write(pcb, kData, sizeof kData, 1) == 0);
      tcp_output(pcb);
    }
    check(pcb->m_recv_seg_count <= 100);
  }
  lwip_reset();
  return 0;
}
