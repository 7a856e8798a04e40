#pragma once

// A connection of the user-space TCP against a scripted server on the in-memory network and
// the virtual clock. The fixture owns the stack (started per test, reset after it), stands in
// for the socket object (callbacks record what they see) and gives the server's side a few
// helpers to build segments for the client.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/NetIf.h"
#include "lwip/core/StackTurn.h"
#include "lwip/support/NetworkDatagramIo.h"
#include "lwip/support/StackLoop.h"
#include "lwip/tcp/Tcp.h"

namespace tcp_test {

namespace peer = vorna_peer::lwip;
using namespace velmar_p2p;

constexpr uint32_t kClientHost = 0x0A000001;
const peer::Endpoint kServer{0x0A000002, 8000};
constexpr uint32_t kPeerIss = 70000;

class TcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lwip_startup(Record()));
    ASSERT_TRUE(m_server_addr.from_str("lwip://10.0.0.2:8000"));
    m_loop.SetTurn([this] { lwip_stack_turn(&m_mutex); });
    m_loop.AddPeer(m_net_peer);
  }
  void TearDown() override { lwip_reset(); }

  // Start-up record of the test (none by default).
  virtual const lwip_startup_record* Record() { return nullptr; }

  // A client connection with the fixture as its socket object.
  tcp_pcb* Open() {
    velmar::cmn_mutex_guard guard(&m_mutex);
    tcp_pcb* pcb = tcp_alloc(kClientPriority);
    if (pcb == nullptr) return nullptr;
    m_socket.push_back(&pcb->m_socket_link);
    tcp_arg(pcb, this);
    tcp_recv(pcb, &TcpTest::OnRecv);
    tcp_err(pcb, &TcpTest::OnErr);
    m_pcb = pcb;
    return pcb;
  }
  int Connect(tcp_pcb* pcb) {
    velmar::cmn_mutex_guard guard(&m_mutex);
    return tcp_connect(pcb, &m_server_addr, kServer.port, &TcpTest::OnConnected);
  }

  // The server answers the first SYN with a SYN-ACK (URG when urg), acknowledging ack_delta
  // beyond the SYN's number + 1.
  void AnswerSyn(bool urg = true, uint32_t ack_delta = 0) {
    m_peer.On(
        peer::HasFlags(peer::kSyn),
        [this, urg, ack_delta](peer::ScriptedPeer& p, const peer::Inbound& in) {
          m_client = in.from;
          m_client_port = in.segment().srcPort;
          peer::Segment s =
              p.ReplyTo(in, static_cast<uint8_t>(peer::kSyn | peer::kAck | (urg ? peer::kUrg : 0)));
          s.seq = kPeerIss;
          s.ack = in.segment().seq + 1 + ack_delta;
          p.Send(in.from, s);
        },
        1);
  }

  // Connected, handshake done (the client's ACK of the SYN-ACK has reached the server).
  tcp_pcb* Established(bool urg = true) {
    AnswerSyn(urg);
    tcp_pcb* pcb = Open();
    if (pcb == nullptr || Connect(pcb) != 0) return nullptr;
    if (!Run([&] { return m_connected > 0 && CountFromClient(peer::FlagsAre(peer::kAck)) > 0; },
             1000)) {
      return nullptr;
    }
    m_peer_nxt = kPeerIss + 1;
    return pcb;
  }

  // A segment of the server for the client (timestamps stamped), ports filled.
  peer::Segment FromServer(uint8_t flags, uint32_t seq, uint32_t ack) {
    peer::Segment s;
    s.srcPort = kServer.port;
    s.dstPort = m_client_port;
    s.flags = flags;
    s.seq = seq;
    s.ack = ack;
    s.window = 0xFFFF;
    m_peer.Stamp(s, m_client);
    return s;
  }
  // Queues a segment of the server; it arrives on the next round.
  void Send(const peer::Segment& s) { m_peer.Send(m_client, s); }
  // Stream data from the server at seq (acknowledging the client's snd_nxt).
  void SendData(uint32_t seq, const std::string& data, uint8_t extra = 0) {
    peer::Segment s = FromServer(static_cast<uint8_t>(peer::kAck | extra), seq, m_pcb->snd_nxt);
    s.payload.assign(data.begin(), data.end());
    Send(s);
  }
  void SendAck(uint32_t ack, std::vector<uint32_t> sack = {}) {
    peer::Segment s = FromServer(peer::kAck, m_peer_nxt, ack);
    s.sack = std::move(sack);
    Send(s);
  }

  bool Run(const std::function<bool()>& done, uint64_t ms) { return m_loop.RunUntil(done, ms); }
  void RunFor(uint64_t ms) { m_loop.RunFor(ms); }

  // Datagrams of the client as the server received them.
  std::vector<peer::Segment> FromClient(const peer::Match& match = peer::Any()) const {
    std::vector<peer::Segment> out;
    for (const peer::Inbound& in : m_peer.Received()) {
      if (match(in)) out.push_back(in.segment());
    }
    return out;
  }
  size_t CountFromClient(const peer::Match& match) const { return m_peer.Count(match); }
  // Data segments of the client.
  static peer::Match Data() {
    return [](const peer::Inbound& in) { return in.ok() && !in.segment().payload.empty(); };
  }
  // Pure ACKs (no payload, no SYN/RST).
  static peer::Match PureAck() {
    return [](const peer::Inbound& in) {
      return in.ok() && in.segment().payload.empty() && in.segment().flags == peer::kAck;
    };
  }

  lwip_mgr* Mgr() { return get_lwip(); }

  static int OnConnected(void* arg, tcp_pcb*, int result) {
    auto* self = static_cast<TcpTest*>(arg);
    ++self->m_connected;
    self->m_connect_result = result;
    return 0;
  }
  static int OnRecv(void* arg, tcp_pcb*, pbuf* p, int) {
    auto* self = static_cast<TcpTest*>(arg);
    if (p == nullptr) {
      ++self->m_end_of_stream;
    } else {
      self->m_received.append(reinterpret_cast<const char*>(p->payload), p->len);
      self->m_recv_pieces.push_back(p->len);
    }
    return 0;
  }
  static void OnErr(void* arg, int result) {
    auto* self = static_cast<TcpTest*>(arg);
    self->m_errors.push_back(result);
  }

  lwip_test::VirtualClock m_clock;
  lwip_test::LossyNetwork m_net;
  lwip_test::NetworkDatagramIo m_io{m_net, kClientHost};
  peer::ScriptedPeer m_peer;
  lwip_test::NetworkPeer m_net_peer{m_net, m_peer, kServer};
  lwip_test::StackLoop m_loop{m_clock};
  velmar::cmn_mutex m_mutex;
  velmar::tag_inet_addr_info m_server_addr;
  TLISTNODE m_socket;
  tcp_pcb* m_pcb = nullptr;
  peer::Endpoint m_client;
  uint16_t m_client_port = 0;
  uint32_t m_peer_nxt = 0;
  int m_connected = 0;
  int m_connect_result = -99;
  int m_end_of_stream = 0;
  std::string m_received;
  std::vector<size_t> m_recv_pieces;
  std::vector<int> m_errors;
};

}  // namespace tcp_test
