#pragma once

// The stack's process-wide state: the tunables read from "velmar.json", the connection tables,
// the network interface, the statistics socket and the stack counters.

#include <cstdint>
#include <string>
#include <vector>

#include "lwip/cu/Socket.h"
#include "lwip/cu/Timer.h"
#include "lwip/tcp/LwipStatistic.h"

namespace velmar_p2p {

class del_if_intf;
class tcp_pcb;
struct tcp_endpoint;
struct mem_config;

// The tunables file, read from the working directory; larger files are not read.
constexpr const char* kTunablesFileName = "velmar.json";
constexpr size_t kMaxTunablesFileSize = 64 * 1024;
// Where statistics reports go by default.
constexpr const char* kDefaultStatUrl = "udp://127.0.0.1:8088";

// Connections in buckets by the hash of their key, and all of them in one list.
struct connection_table {
  explicit connection_table(uint32_t buckets) : m_buckets(buckets) {}
  uint32_t bucket_count() const { return static_cast<uint32_t>(m_buckets.size()); }
  std::vector<TLISTNODE> m_buckets;
  TLISTNODE m_all;
};

// The stack's start-up record (every field optional).
struct lwip_startup_record {
  struct logger {
    virtual ~logger() = default;
    virtual bool debug_enabled() = 0;
    virtual bool info_enabled() = 0;
    virtual bool error_enabled() = 0;
  };
  bool m_remove_logger = false;
  logger* m_logger = nullptr;
  const char* m_listen_urls = nullptr;  // "|"-separated
  const mem_config* m_mem_config = nullptr;
  bool m_client_mode = true;
};

// What the TCP core counts across connections.
struct tcp_core_counters {
  uint32_t inputs = 0;         // TCP datagrams taken by the input stage
  uint32_t short_packets = 0;  // dropped: header length below 5 words or past the end
  uint32_t resets_sent = 0;    // RSTs answering datagrams of no connection
  uint32_t parseopts = 0;
  uint32_t stale_sacks = 0;  // SACK words naming no own segment
  uint32_t sack_words_sent = 0;
  uint32_t fast_retransmits = 0;
  uint32_t duplicates = 0;     // data segments held twice or below rcv_nxt
  uint32_t ooseq_dropped = 0;  // out-of-order segments that could not be held
  uint32_t held_peak = 0;      // most held segments of one connection
  uint32_t live_segments = 0;  // own segments alive
  uint32_t writes = 0;
  uint32_t segment_sends = 0;    // every transmission of an own segment
  uint32_t output_sends = 0;     // of those, by an output pass
  uint32_t timer_sends = 0;      // of those, by the segment's timer
  uint32_t timer_deferrals = 0;  // timer sends put off by the pacing window
  uint32_t acks_sent = 0;
  uint32_t keepalives_sent = 0;
  uint32_t keepalive_timeouts = 0;
  uint32_t rto_clamped_high = 0;
  uint32_t rto_clamped_low = 0;
  uint32_t ip_outputs = 0;
  uint32_t datagrams_sent = 0;      // connection datagrams
  uint32_t datagrams_received = 0;  // connection datagrams delivered to a connection
};

class lwip_mgr : public velmar::cmn_udp_socket_handler, public velmar::cmn_timer_callback {
 public:
  lwip_mgr();
  ~lwip_mgr() override;

  // The statistics socket is only written to.
  void on_write(velmar::cmn_udp_socket*) override {}
  bool on_read(velmar::cmn_udp_socket*) override { return true; }

  void on_tick_delay(int ms) override;
  uint32_t next_seq() override;
  int64_t now_ms() override { return velmar::cmn_now_ms(); }

  // Reads the tunables file and opens the statistics socket when reports are on. False only
  // when the file is there and is not valid JSON.
  bool init();
  // Applies the text of a tunables file: false when it is not valid JSON (nothing applied).
  // A top level other than an object, and a key whose value has another type, keep the
  // defaults.
  bool load_tunables(const std::string& text);
  void dump_config();

  // Tunables.
  int32_t m_small_rto_treshold_ms = 60;
  bool m_do_stat = false;
  int32_t m_tcp_keep_alive_send_interval_ms = 10000;
  int32_t m_tcp_keep_alive_timeout_interval_ms = 60000;
  double m_recv_timeout_rate = 1.3;
  int32_t m_retransmit_limit_ms = 10;
  int32_t m_max_send_seg_per_pcb = 300;
  int32_t m_max_recv_seg_per_pcb = 100;
  bool m_dump_send_udp = true;
  bool m_dump_recv_udp = true;
  std::string m_stat_url = kDefaultStatUrl;
  bool m_whether_send_statistic = false;

  // Live connection blocks.
  uint32_t m_session_count = 0;
  bool m_inline_poll_pending = false;

  // Counters of the datagram path.
  uint32_t m_udp_send_count = 0;      // datagrams handed to the network
  uint32_t m_udp_send_lost = 0;       // lost to a transient send failure
  uint32_t m_udp_send_fail = 0;       // refused by a permanent send failure
  uint32_t m_udp_recv_count = 0;      // datagrams read with a valid check value
  uint32_t m_udp_recv_none = 0;       // reads that found nothing
  uint32_t m_udp_recv_oversized = 0;  // dropped: longer than the receive buffer
  uint32_t m_udp_recv_bad = 0;        // dropped: too short or wrong check value
  uint32_t m_udp_conn_datagrams = 0;  // connection datagrams among the received
  uint32_t m_big_diff_poll = 0;
  uint32_t m_clock_reads = 0;
  uint64_t m_turns = 0;          // stack turns run
  uint64_t m_turn_ms_total = 0;  // their summed duration

  uint32_t m_small_rto_count = 0;
  tcp_core_counters m_tcp;
  run_stat m_rtt;
  run_stat m_rto;
  run_stat m_seg_life;
  run_stat m_seg_sends;
  histogram m_rtt_hist{kStatHistBuckets, kStatHistWidth};
  // Every connection block alive (active, ended or waiting for its removal).
  TLISTNODE m_all_pcbs;

  // Hands a finished connection datagram of pcb to the network interface; a failed send
  // records close reason 5 and ends the connection.
  bool send_udp(tcp_pcb* pcb, uint8_t* bytes, size_t length, tcp_endpoint* to);

  velmar::cmn_udp_socket m_stat_socket;
  std::string m_report_tag;

  del_if_intf* m_netif = nullptr;
  connection_table m_active{1};
  connection_table m_time_wait{1};
  TLISTNODE m_bound;
  TLISTNODE m_listeners;

 private:
  // Applies the keys of the parsed object; a key of another type keeps its default.
  void apply(const void* json_root);
};

// The manager; null before the first start-up.
lwip_mgr* get_lwip();

// Builds the stack once: the manager and its tunables, the memory layer, the network interface.
// True when it runs (later calls answer true at once); false when a step failed (the next call
// tries again with a new manager).
bool lwip_startup(const lwip_startup_record* record);

// Takes the stack down again so that the next start-up builds a new one: the network
// interface, the manager and the memory layer. Between test cases only; nothing may use the
// stack meanwhile.
void lwip_reset();

}  // namespace velmar_p2p
