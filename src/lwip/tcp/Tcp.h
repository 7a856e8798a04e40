#pragma once

// The TCP core of the user-space stack: the connection control block, its segments, the
// segment tables, and the operations that open, feed, drain and end a connection. Every call
// runs on the stack thread or under the stack mutex; nothing here locks on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lwip/core/Pbuf.h"
#include "lwip/core/Qel.h"
#include "lwip/cu/ListNode.h"
#include "lwip/cu/Socket.h"
#include "lwip/cu/Timer.h"
#include "lwip/tcp/LwipStatistic.h"

namespace velmar_p2p {

class tcp_pcb;
class tcp_seg;

// Connection states.
enum tcp_state : int {
  CLOSED = 0,
  LISTEN = 1,
  SYN_SENT = 2,
  SYN_RCVD = 3,
  ESTABLISHED = 4,
  FIN_WAIT_1 = 5,
  FIN_WAIT_2 = 6,
  CLOSE_WAIT = 7,
  CLOSING = 8,
  LAST_ACK = 9,
  TIME_WAIT = 10,
};
const char* tcp_state_name(int state);

// Results.
enum : int8_t {
  ERR_OK = 0,
  ERR_MEM = -1,
  ERR_BUF = -2,
  ERR_VAL = -6,
  ERR_USE = -8,
  ERR_ISCONN = -9,
  ERR_ABRT = -10,
  ERR_RST = -11,
  ERR_ARG = -14,
};

// pcb flags.
enum : uint8_t {
  TF_ACK_DELAY = 0x01,
  TF_ACK_NOW = 0x02,
  TF_TIMESTAMP = 0x08,
  TF_RXCLOSED = 0x10,
  TF_FIN = 0x20,
  TF_NODELAY = 0x40,
  TF_OUTPUT_MARK = 0x80,
};

// Buffer holder room: a payload placed 56 bytes into a 600-byte data area, so the header fits
// in front of it and the check value behind the largest segment.
constexpr size_t kPbufDataArea = 600;
constexpr size_t kPbufReserve = 56;
constexpr size_t kPbufPayloadRoom = kPbufDataArea - kPbufReserve;  // 544
constexpr size_t kPbufMaxAlloc = 768;
constexpr uint16_t kTcpMss = 500;
constexpr uint16_t kTcpWindow = 0xFFFF;
constexpr int16_t kInitialRtoMs = 2000;
constexpr int16_t kMaxRtoMs = 1000;
constexpr uint32_t kConnectTimeoutMs = 30000;
constexpr uint32_t kDeferredRetransmitMs = 10;
constexpr uint32_t kRemoveDelayMs = 1;
// Held out-of-order segments must lie within this distance of rcv_nxt.
constexpr uint32_t kOoseqWindow = 0xFFFF;
constexpr uint16_t kFirstLocalPortCounter = 0xC000;
constexpr uint32_t kInitialSeqnoBase = 6510;
constexpr uint8_t kClientPriority = 64;

// Where a connection's datagrams go: the peer's address (with the UDP socket they travel on)
// and the two ports in host order.
struct tcp_endpoint {
  velmar::tag_inet_addr_info addr;
  uint16_t remote_port = 0;
  uint16_t local_port = 0;
  // "url|%s|remote|%d|local|%d|"
  std::string text() const;
};
uint32_t tcp_endpoint_hash(const tcp_endpoint& key);
bool tcp_endpoint_equal(const tcp_endpoint& a, const tcp_endpoint& b);

// Links that know their owner.
struct list_tcp_seg : TLISTNODE {
  tcp_seg* m_owner = nullptr;
};
struct list_tcp_pcb : TLISTNODE {
  tcp_pcb* m_owner = nullptr;
};

// 256 buckets of segment links; a segment goes into bucket (seq mod 255).
class seg_table {
 public:
  static constexpr uint32_t kBuckets = 256;
  void insert(list_tcp_seg* link, uint32_t seq) { m_buckets[seq % 255].push_back(link); }
  tcp_seg* find_by_seq(uint32_t seq) const;
  tcp_seg* find_by_end(uint32_t end) const;

 private:
  TLISTNODE m_buckets[kBuckets];
};

// A pbuf with room for a header in front of its payload.
struct pbuf_holder {
  pbuf m_pbuf;
  uint8_t m_data[kPbufDataArea];
  // Places an empty payload of length bytes 56 bytes in. False above 768 bytes.
  bool pbuf_alloc(uint16_t length);
  // Moves the payload pointer by delta (negative: back), the length the other way.
  void move_payload(int delta);
};

class tcp_seg_retransmit : public velmar::cmn_timer {
 public:
  explicit tcp_seg_retransmit(tcp_seg* owner) : cmn_timer(__FILE__, __LINE__), m_owner(owner) {}
  void on_timer() override;

 private:
  tcp_seg* m_owner;
};

class tcp_seg {
 public:
  tcp_seg();
  ~tcp_seg();
  tcp_seg(const tcp_seg&) = delete;
  tcp_seg& operator=(const tcp_seg&) = delete;

  uint32_t seqno() const { return m_seqno; }
  uint32_t end_seqno() const {
    return m_seqno + m_len + ((m_flags & (0x01 | 0x02)) != 0 ? 1u : 0u);
  }
  uint8_t flags() const { return m_flags; }
  // Timer-driven transmission (the segment timer's expiry).
  void retransmit();
  void set_rtt_timeout(uint32_t ms);
  void do_fast_retransmit();
  const uint8_t* payload() const { return m_holder.m_pbuf.payload; }

  pbuf_holder m_holder;
  uint8_t m_net_order = 1;
  pbuf* m_buf = nullptr;
  uint16_t m_len = 0;
  tcp_seg_retransmit m_retransmit_timer{this};
  uint32_t m_created_ms = 0;
  uint8_t* m_hdr = nullptr;
  tcp_pcb* m_pcb = nullptr;
  uint32_t m_send_count = 0;
  uint32_t m_seqno = 0;
  uint8_t m_flags = 0;
  list_tcp_seg m_queue_link;  // m_unsent or unacked
  list_tcp_seg m_seq_link;    // start-sequence table
  list_tcp_seg m_end_link;    // end-sequence table
  list_tcp_seg m_all_link;    // m_all_segs or m_ooseq_list
  list_tcp_seg m_fast_link;   // m_fast_rexmit_queue
};

// Owner of a segment link.
inline tcp_seg* seg_of(TLISTNODE* link) { return static_cast<list_tcp_seg*>(link)->m_owner; }

tcp_seg* tcp_allocate_seg();
void tcp_seg_free(tcp_seg* seg, tcp_pcb* pcb);
void free_seg_list(TLISTNODE* list, tcp_pcb* pcb);

// A timer that calls one member function of its pcb.
class tcp_pcb_timer : public velmar::cmn_timer {
 public:
  using handler = void (tcp_pcb::*)();
  tcp_pcb_timer(tcp_pcb* owner, handler fn)
      : cmn_timer(__FILE__, __LINE__), m_owner(owner), m_fn(fn) {}
  void on_timer() override;

 private:
  tcp_pcb* m_owner;
  handler m_fn;
};

// Receiver of connection datagrams.
class tcp_pcb_cb {
 public:
  virtual void on_udp_recv(tcp_pcb* pcb, const uint8_t* bytes, size_t length) = 0;
  virtual ~tcp_pcb_cb() = default;
};

using tcp_connected_fn = int (*)(void* arg, tcp_pcb* pcb, int result);
using tcp_recv_fn = int (*)(void* arg, tcp_pcb* pcb, pbuf* p, int result);
using tcp_sent_fn = int (*)(void* arg, tcp_pcb* pcb, uint16_t length);
using tcp_err_fn = void (*)(void* arg, int result);
using tcp_accept_fn = int (*)(void* arg, tcp_pcb* pcb, int result);

class tcp_pcb {
 public:
  tcp_pcb();
  ~tcp_pcb();
  tcp_pcb(const tcp_pcb&) = delete;
  tcp_pcb& operator=(const tcp_pcb&) = delete;

  // Ends the connection on an event (peer RST, keep-alive timeout, failed send): its timers
  // stop and it sends nothing more; with a socket object attached the error callback is its
  // notice (once), without one it is freed 1 ms later.
  void notify_exit();
  void on_send_fail();
  void timeout_remove_timer();
  void keep_alive_timeout();
  void keep_alive_send();
  void delay_ack();
  void retransmit_limit() {}

  void update_keepalive_timer();
  void update_keep_alive_timeout(uint32_t ms);
  void update_keep_alive_timeout();
  void fill_timestamps(uint8_t* header);
  // Takes a received timestamp pair (own stamp of the peer, echo of ours).
  bool update_rtt(uint16_t peer_ts, uint16_t echo, bool syn = false);
  void on_packet_in();
  void on_packet_out();
  bool handle_sack_packet(uint32_t word);
  // The SACK words of the held segments, newest first, at most 9 (host order).
  size_t build_ooseq_ack(uint32_t* words);

  // Connection datagrams: plain (whole packet after the header) and compressed (Marl DATA
  // packets with their head packed into the sequence slot).
  bool send_udp_old(const uint8_t* packet, size_t length);
  int send_udp_compressed(const uint8_t* packet, size_t length);

  bool socket_attached() const { return !m_socket_link.empty(); }
  bool ended() const { return m_ended; }

  velmar::tag_inet_addr_info local_addr;
  velmar::tag_inet_addr_info remote_addr;
  uint8_t sock_options = 0;
  uint8_t tos = 0;
  uint8_t ttl = 255;
  void* cb_arg = nullptr;
  tcp_accept_fn accept_cb = nullptr;
  tcp_recv_fn recv_cb = nullptr;
  tcp_sent_fn sent_cb = nullptr;
  tcp_connected_fn connected_cb = nullptr;
  tcp_err_fn err_cb = nullptr;
  int state = CLOSED;
  uint8_t priority = 0;
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  uint8_t flags = 0;
  uint32_t m_last_in_ms = 0;
  uint32_t m_last_out_ms = 0;
  uint32_t rcv_nxt = 0;
  uint16_t rcv_window = kTcpWindow;
  uint16_t rcv_adv_window = kTcpWindow;
  uint32_t rcv_adv_edge = 0;
  int16_t m_rto_ms = kInitialRtoMs;
  uint16_t seg_size = kTcpMss;
  uint8_t dup_ack_count = 0;
  uint32_t lastack = 0;
  uint16_t cong_window = 0xFFFF;
  uint16_t ssthresh = 0;
  uint32_t snd_nxt = 0;
  uint32_t snd_wnd_seq = 0;
  uint32_t snd_wnd_ack = 0;
  uint32_t snd_tail = 0;
  uint16_t snd_window = 0xFFFF;
  uint16_t peer_window = 0;
  int16_t acked_bytes = 0;
  uint16_t snd_buf = 0xFFFF;
  uint16_t snd_queue_len = 0;
  uint32_t m_last_ack_counted = 0;
  TLISTNODE m_unsent;
  TLISTNODE unacked;
  TLISTNODE m_all_segs;
  TLISTNODE m_fast_rexmit_queue;
  list_tcp_pcb m_all_link;     // the table's all-list
  list_tcp_pcb m_bucket_link;  // a hash bucket of the table (or the bound list)
  list_tcp_pcb m_live_link;    // the manager's list of every live block
  uint8_t m_compressed_ok = 0;
  uint16_t ts_recent = 0;
  uint32_t m_ts_recent_ms = 0;
  tcp_endpoint m_peer;
  tcp_endpoint m_conn_key;
  qel_util m_qel;
  lwip_statistic m_stat{this};
  uint32_t m_send_seg_count = 0;
  uint32_t m_recv_seg_count = 0;
  tcp_pcb_timer m_retransmit_limit_timer{this, &tcp_pcb::retransmit_limit};
  tcp_pcb_timer m_delay_ack_timer{this, &tcp_pcb::delay_ack};
  tcp_pcb_timer m_keep_alive_send_timer{this, &tcp_pcb::keep_alive_send};
  tcp_pcb_timer m_keep_alive_timeout_timer{this, &tcp_pcb::keep_alive_timeout};
  tcp_pcb_timer m_remove_timer{this, &tcp_pcb::timeout_remove_timer};
  tcp_pcb_cb* m_datagram_handler = nullptr;
  std::unique_ptr<seg_table> m_snd_seq_table;
  std::unique_ptr<seg_table> m_ooseq_table;
  std::unique_ptr<seg_table> m_snd_end_table;
  TLISTNODE m_ooseq_list;
  std::unique_ptr<velmar::cmn_udp_socket> m_udp_socket;
  TLISTNODE m_socket_link;

  // Disarms every timer of the connection and of its segments.
  void stop_timers();

 private:
  bool m_ended = false;
  bool m_error_reported = false;
};

// Arms (or moves) a timer with the manager.
void tcp_arm_timer(velmar::cmn_timer* timer, uint32_t ms);
void tcp_disarm_timer(velmar::cmn_timer* timer);

tcp_pcb* tcp_alloc(uint8_t priority);
void tcp_arg(tcp_pcb* pcb, void* arg);
void tcp_recv(tcp_pcb* pcb, tcp_recv_fn fn);
void tcp_sent(tcp_pcb* pcb, tcp_sent_fn fn);
void tcp_err(tcp_pcb* pcb, tcp_err_fn fn);
void tcp_accept(tcp_pcb* pcb, tcp_accept_fn fn);
void tcp_recved(tcp_pcb* pcb, uint16_t length);
int tcp_connect(tcp_pcb* pcb, const velmar::tag_inet_addr_info* addr, uint16_t port,
                tcp_connected_fn connected);
int tcp_close(tcp_pcb* pcb);
// Frees a closed or ended block at once (what the removal timer does).
void tcp_free(tcp_pcb* pcb);
void detach_pcb(tcp_pcb* pcb);
void tcp_pcb_purge(tcp_pcb* pcb);
uint16_t choose_local_port();
uint32_t initial_seqno();
int default_recv(void* arg, tcp_pcb* pcb, pbuf* p, int result);
void TCP_REG_ACTIVE(tcp_pcb* pcb);
void TCP_UNREG_ACTIVE(tcp_pcb* pcb);
// The active connection whose key equals the endpoint, or null.
tcp_pcb* session_table_find(const tcp_endpoint& key);

// Output.
int tcp_write(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t apiflags);
int tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags);
int tcp_output(tcp_pcb* pcb, bool head_only = false);
void tcp_output_segment(tcp_seg* seg, tcp_pcb* pcb);
int tcp_send_empty_ack(tcp_pcb* pcb);
void tcp_keepalive(tcp_pcb* pcb);
void tcp_rst(uint32_t seqno, uint32_t ackno, uint16_t src_port, uint16_t dst_port,
             const tcp_endpoint& to);

// Input: one TCP datagram (check value removed).
void tcp_input(pbuf* p);
// The pcb the input path is processing right now, or null.
tcp_pcb* tcp_input_pcb();

// Sends one finished datagram of a pcb (timestamps, counting, check value); 0 or -14. A failed
// send records close reason 5 and ends the connection.
int ip_output(uint8_t* buffer, size_t length, tcp_pcb* pcb, tcp_endpoint* to);

// Frees every connection block still alive; between test cases only.
void tcp_free_all();

// Resets the process-wide counters of the core (port counter, initial sequence number, input
// segment) for a fresh stack; between test cases only.
void tcp_core_reset();

}  // namespace velmar_p2p
