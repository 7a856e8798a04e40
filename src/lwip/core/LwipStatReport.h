#pragma once

// The stack-wide statistics: once a second the statistics timer rolls the figures of the second
// up into running totals and, when reports are on (`m_whether_send_statistic`), sends them as
// text datagrams to `m_stat_url`; then, in every case, the figures of the second are cleared and
// the timer is armed again. Everything here runs on the stack thread with the stack mutex held.

#include <cstdint>
#include <string>

#include "lwip/cu/Timer.h"
#include "lwip/tcp/LwipStatistic.h"

namespace velmar_p2p {

class lwip_mgr;

// Interval of the statistics timer.
constexpr uint32_t kStatIntervalMs = 1000;
// Segment lifetime buckets: 50 ms wide, the sixth open-ended; transmission buckets 0-4 and 5+.
constexpr uint32_t kSegBuckets = 6;
constexpr uint32_t kSegLifeBucketMs = 50;
// The fixed buffers of the statistics text and of one report line's header.
constexpr size_t kStatTextSize = 4096;
constexpr size_t kReportLineSize = 1024;

// The manager's one-second statistics timer.
class lwip_mgr_do_stat : public velmar::cmn_timer {
 public:
  lwip_mgr_do_stat() : cmn_timer(__FILE__, __LINE__) {}
  void on_timer() override;
};

// The counters of the second; the first ten also keep a running total.
struct stat_second_counters {
  uint32_t pcb_create_failure_count = 0;
  uint32_t segment_create_failure_count = 0;
  uint32_t big_rtt_count = 0;
  uint32_t small_rtt_count = 0;
  uint32_t big_diff_poll_called_count = 0;
  uint32_t ack_count = 0;
  uint32_t sack_count = 0;
  uint32_t retransmit_count = 0;
  uint32_t sendudp_count = 0;
  uint32_t recvudp_count = 0;
  uint32_t gettimeofday_called_times = 0;
  uint32_t tcpwrite_called_times = 0;
  uint32_t m_tcp_keepalive_called_times_perperiod = 0;
  uint32_t m_tcp_output_segment_called_times_perperiod = 0;
  uint32_t m_retransmit_called_times_perperiod = 0;
  uint32_t m_tcp_output_called_times_perperiod = 0;
};

// Lifetime and transmission buckets of freed segments, their sums and averages.
struct stat_segment_figures {
  uint32_t m_count = 0;
  uint32_t m_life_buckets[kSegBuckets] = {};
  uint32_t m_send_buckets[kSegBuckets] = {};
  uint32_t m_life_sum = 0;
  uint32_t m_send_sum = 0;
  double m_life_avg = 0;
  double m_send_avg = 0;
};

// The detailed block of stack counters (`m_do_stat`), in the order of their text.
struct stack_counters {
  int32_t m_send_keepalive_count = 0;
  int32_t m_send_empty_ack_count = 0;
  int32_t m_tcp_output_segment_count = 0;
  int32_t m_unacked_packet_count = 0;
  int32_t m_retransmit_limit_reached = 0;
  int32_t m_recv_limit_return = 0;
  int32_t m_recv_done_return = 0;
  int32_t m_call_lwip_poll_count = 0;
  int32_t m_call_lwip_epoll_count = 0;
  int32_t m_ooseq_max_length = 0;
  int32_t m_total_duplicate_packet = 0;
  int32_t m_duplicate_packet_count = 0;
  int32_t m_wrong_server_sack_count = 0;
  run_stat m_avg_tcp_input_interval_ms;
  run_stat m_ooseq_stay_time_avg;
  run_stat m_rtt;
  run_stat m_rto;
  run_stat m_polltime;
  int32_t m_ip_input_count = 0;
  int32_t m_tcp_input_count = 0;
  int32_t m_tcp_process_count = 0;
  int32_t m_tcp_receive_count = 0;
  int32_t m_udp_send_error_count = 0;
  int32_t m_keepalive_timeout = 0;
  int32_t m_udp_recv_error_count = 0;
  int32_t m_udp_bind_succ_count = 0;
  int32_t m_udp_bind_fail_count = 0;
  int32_t m_udp_send_succ_count = 0;
  // One line per counter, "name[%d]\n", the running statistics as "name=[text]\n".
  std::string text() const;
};

// "var|%.2f|avg|%.2f|min|%.2f|max|%.2f|".
std::string run_stat_text(const run_stat& stat);

// The per-second step of the manager: the report when reports are on, then the clearing of the
// second and the re-arming of the statistics timer. The start-up runs it once; afterwards the
// statistics timer runs it on the stack thread. Without a manager it does nothing.
void lwip_mgr_on_stat_timer();

// Feeders on the hot paths of the stack (stack mutex held; without a manager they do nothing).
// An own segment freed after at least one transmission, while reports are on.
void lwip_stat_segment_freed(uint32_t life_ms, uint32_t transmissions);
// A received-segment copy freed (never transmitted).
void lwip_stat_held_segment_freed(uint32_t life_ms);
// A client connect that found no connection block.
void lwip_stat_pcb_create_failure();
// Interval between two segments processed by the input path.
void lwip_stat_tcp_input_interval(int32_t ms);
// Stages of the input path: processing of a segment of a known connection, delivery of data.
void lwip_stat_tcp_process();
void lwip_stat_tcp_receive();
// An output pass.
void lwip_stat_tcp_output();
// A clock read for a header timestamp or an RTT update.
void lwip_stat_clock_read();
// The inline poll mode: one poll call, one poll cycle.
void lwip_stat_inline_poll();
void lwip_stat_inline_poll_cycle();
// Duration of one stack-thread turn.
void lwip_stat_turn_time(uint32_t ms);

// Drops the statistics state and disarms its timer; the stack's reset runs it before the
// manager goes.
void lwip_stat_reset();

}  // namespace velmar_p2p
