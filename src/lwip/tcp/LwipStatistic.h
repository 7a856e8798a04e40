#pragma once

// What a connection counts: running statistics, histograms of round-trip times and datagram
// intervals, eighteen counters and the reason the connection ended (the first one recorded
// wins). The record logs its counters every 5 s and a summary when it is destroyed.

#include <cstdint>
#include <string>

#include "lwip/cu/Timer.h"

namespace velmar_p2p {

class tcp_pcb;

// Sample count, minimum, maximum, mean, mean of squares and variance.
struct run_stat {
  uint32_t m_count = 0;
  double m_min = 0;
  double m_max = 0;
  double m_mean = 0;
  double m_mean_sq = 0;
  double m_var = 0;
  void add(double x);
};

// Fixed-width buckets, the last one open-ended.
class histogram {
 public:
  static constexpr uint32_t kMaxBuckets = 16;
  histogram(uint32_t buckets, double width);
  void add(double x);
  uint32_t bucket(uint32_t i) const { return i < m_bucket_count ? m_buckets[i] : 0; }
  uint32_t bucket_count() const { return m_bucket_count; }
  uint32_t samples() const { return m_samples; }
  double sum() const { return m_sum; }
  double mean() const { return m_mean; }
  const run_stat& stat() const { return m_stat; }

 private:
  run_stat m_stat;
  uint32_t m_bucket_count;
  double m_width;
  uint32_t m_buckets[kMaxBuckets] = {};
  uint32_t m_samples = 0;
  double m_sum = 0;
  double m_mean = 0;
};

// Every connection histogram: 7 buckets of 50 ms (0-49, ..., 250-299, 300 and more).
constexpr uint32_t kStatHistBuckets = 7;
constexpr double kStatHistWidth = 50;
constexpr uint32_t kStatDumpIntervalMs = 5000;

// Close reasons; 6 while none is recorded.
enum close_reason : int {
  m_error_close_normal = 0,
  m_error_close_by_peer_fin = 1,
  m_error_close_by_peer_rst = 2,
  m_error_close_write_error = 3,
  m_error_close_keepalive_timeout = 4,
  m_error_close_socket_write_error = 5,
  m_error_close_unset = 6,
};
const char* close_reason_name(int reason);

// The counters, in the order the texts list them.
enum stat_counter : int {
  m_retransmit_fast_count,
  m_total_retransmit_syn,
  m_total_send_packet_count,
  m_total_send_segment_count,
  m_total_dupsend_segment_count,
  m_total_udp_send_len,
  m_total_recv_packet_count,
  m_total_recv_segment_count,
  m_total_duprecv_segment_count,
  m_total_udp_recv_len,
  m_rtt_ave,
  m_rtt_var,
  m_sendseg_cd_ave,
  m_sendseg_cd_var,
  m_total_send_ack_count,
  m_total_dupsend_ack_count,
  m_total_recv_ack_count,
  m_total_duprecv_ack_count,
  kStatCounterCount,
};
const char* stat_counter_name(int counter);

class lwip_statistic;

class lwip_statistic_dump_log : public velmar::cmn_timer {
 public:
  explicit lwip_statistic_dump_log(lwip_statistic* owner)
      : cmn_timer(__FILE__, __LINE__), m_owner(owner) {}
  void on_timer() override;

 private:
  lwip_statistic* m_owner;
};

class lwip_statistic {
 public:
  explicit lwip_statistic(tcp_pcb* owner);
  ~lwip_statistic();
  lwip_statistic(const lwip_statistic&) = delete;
  lwip_statistic& operator=(const lwip_statistic&) = delete;

  // Takes the reason when none is recorded yet; a later one is only logged. True.
  bool set_error_reasion(int reason);
  // The periodic log line; re-arms the dump timer.
  bool dump_log();
  // " name=[ value ] " for every counter in order.
  std::string stat_text() const;
  // Fills counters 11-14 from the running statistics (done at destruction).
  void finish();

  double& counter(int which) { return m_counters[which]; }
  double counter(int which) const { return m_counters[which]; }
  void add(int which, double v = 1.0) { m_counters[which] += v; }

  tcp_pcb* m_owner;
  lwip_statistic_dump_log m_dump_timer;
  double m_counters[kStatCounterCount] = {};
  run_stat rtt_stat;
  histogram rtt_hist{kStatHistBuckets, kStatHistWidth};
  histogram packet_out_hist{kStatHistBuckets, kStatHistWidth};
  histogram packet_in_hist{kStatHistBuckets, kStatHistWidth};
  run_stat seg_life_stat;
  run_stat seg_send_stat;
  uint32_t m_created_ms;
  int32_t m_live_ms = 0;
  int m_close_reason = m_error_close_unset;
  int m_errno = 0;
};

// Diagnostic texts.
std::string tcp_flags_text(uint8_t flags);
// From the 20 header bytes as they stand on the wire.
std::string tcp_header_text(const uint8_t* header);
void recv_tcp_debug_print(const uint8_t* header, int length);
void send_tcp_debug_print(const uint8_t* header, int length);
void tcp_debug_print_state(int state);

}  // namespace velmar_p2p
