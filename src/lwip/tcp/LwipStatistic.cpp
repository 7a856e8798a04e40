/*
 * Gathers the figures of one connection and turns them, and raw TCP headers, into log text.
 * Samples pass through run_stat::add, directly or by way of a histogram, so mean and variance stay
 * current without stored samples. A timer armed in the constructor leads to dump_log, which logs
 * the counters and arms it again. The destructor first copies the averages into their counter
 * slots, then logs the summary.
 */
#include "lwip/tcp/LwipStatistic.h"

#include <cinttypes>
#include <cstdio>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

// Weights the old mean by n - 1 and the new sample by 1. Samples 2 and 4 give a mean square of (4
// * 1 + 16) / 2 = 10 and a mean of 3, hence a variance of 10 - 9 = 1.
void run_stat::add(double x) {
  ++m_count;
  // A count that wraps to 0 restarts the statistic at 1: n - 1 is then 0, so x replaces the old
  // means.
  if (m_count == 0) m_count = 1;
  if (m_count == 1) {
    m_min = m_max = x;
  } else {
    if (x < m_min) m_min = x;
    if (x > m_max) m_max = x;
  }
  double n = m_count;
  m_mean_sq = (m_mean_sq * (n - 1) + x * x) / n;
  m_mean = (m_mean * (n - 1) + x) / n;
  m_var = m_mean_sq - m_mean * m_mean;
}

histogram::histogram(uint32_t buckets, double width)
    : m_bucket_count(buckets < kMaxBuckets ? buckets : kMaxBuckets), m_width(width) {}

void histogram::add(double x) {
  if (m_width <= 0.001 || m_bucket_count == 0) return;
  double scaled = x / m_width;
  // Limits are tested on the double, because converting one outside the uint32_t range is
  // undefined. With 7 buckets of 50, a sample of 120 gives 2.4 and bucket 2, while 400 gives 8 and
  // bucket 6.
  uint32_t b = scaled <= 0                ? 0
               : scaled >= m_bucket_count ? m_bucket_count - 1
                                          : static_cast<uint32_t>(scaled);
  ++m_buckets[b];
  ++m_samples;
  if (m_samples == 0) m_samples = 1;
  m_sum += x;
  m_mean = m_sum / m_samples;
  m_stat.add(x);
}

const char* close_reason_name(int reason) {
  switch (reason) {
    case 0:
      return "m_error_close_normal";
    case 1:
      return "m_error_close_by_peer_fin";
    case 2:
      return "m_error_close_by_peer_rst";
    case 3:
      return "m_error_close_write_error";
    case 4:
      return "m_error_close_keepalive_timeout";
    case 5:
      return "m_error_close_socket_write_error";
    default:
      return "Unknown";
  }
}

const char* stat_counter_name(int counter) {
  // Indexed by stat_counter, so the order must match that enum; a counter added there without a
  // name here leaves a null pointer.
  static const char* const kNames[kStatCounterCount] = {"m_retransmit_fast_count",
                                                        "m_total_retransmit_syn",
                                                        "m_total_send_packet_count",
                                                        "m_total_send_segment_count",
                                                        "m_total_dupsend_segment_count",
                                                        "m_total_udp_send_len",
                                                        "m_total_recv_packet_count",
                                                        "m_total_recv_segment_count",
                                                        "m_total_duprecv_segment_count",
                                                        "m_total_udp_recv_len",
                                                        "m_rtt_ave",
                                                        "m_rtt_var",
                                                        "m_sendseg_cd_ave",
                                                        "m_sendseg_cd_var",
                                                        "m_total_send_ack_count",
                                                        "m_total_dupsend_ack_count",
                                                        "m_total_recv_ack_count",
                                                        "m_total_duprecv_ack_count"};
  return counter >= 0 && counter < kStatCounterCount ? kNames[counter] : "";
}

void lwip_statistic_dump_log::on_timer() { m_owner->dump_log(); }

lwip_statistic::lwip_statistic(tcp_pcb* owner)
    : m_owner(owner),
      m_dump_timer(this),
      m_created_ms(static_cast<uint32_t>(velmar::cmn_now_ms())) {
  tcp_arm_timer(&m_dump_timer, kStatDumpIntervalMs);
}

void lwip_statistic::finish() {
  m_counters[m_rtt_ave] = rtt_stat.m_mean;
  m_counters[m_rtt_var] = rtt_stat.m_var;
  m_counters[m_sendseg_cd_ave] = seg_life_stat.m_mean;
  m_counters[m_sendseg_cd_var] = seg_life_stat.m_var;
}

// Reads m_owner->state while the owning tcp_pcb is being destroyed, so state must stay declared
// before m_stat there: members are destroyed in reverse order.
lwip_statistic::~lwip_statistic() {
  // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFF00 to 0x100 is 0x200, or 512
  // ms.
  m_live_ms = static_cast<int32_t>(static_cast<uint32_t>(velmar::cmn_now_ms()) - m_created_ms);
  finish();
  if (VBase::IsLogLevelEnabled(VBase::kLogInfo)) {
    VLOG_INFO("statistic(lwip_statistic)=>");
    for (int i = 0; i < kStatCounterCount; ++i) {
      VLOG_INFO("%s:%d ", stat_counter_name(i), static_cast<int>(m_counters[i]));
    }
  }
  VLOG_INFO("Connection[%p] status[%s] livetime[%d]ms, close for[%d][%s]",
            static_cast<void*>(m_owner), tcp_state_name(m_owner->state), m_live_ms, m_close_reason,
            close_reason_name(m_close_reason));
}

bool lwip_statistic::set_error_reasion(int reason) {
  VLOG_ERROR("Setting Close reasion for socket[%d][%s]", reason, close_reason_name(reason));
  // After a peer FIN has set 1, a later reset is logged and 1 stays; the result is true either
  // way.
  if (m_close_reason == m_error_close_unset) {
    m_close_reason = reason;
  } else {
    VLOG_ERROR("Failed to overide error reasion[%d] to [%d]", m_close_reason, reason);
  }
  return true;
}

std::string lwip_statistic::stat_text() const {
  std::string text;
  for (int i = 0; i < kStatCounterCount; ++i) {
    char item[128];
    // snprintf stops at 127 characters, which bounds a huge double that %f would write in full.
    std::snprintf(item, sizeof item, " %s=[ %f ] ", stat_counter_name(i), m_counters[i]);
    text += item;
  }
  return text;
}

bool lwip_statistic::dump_log() {
  if (VBase::IsLogLevelEnabled(VBase::kLogInfo)) {
    VLOG_INFO("Logging stat for [%p] [%s]", static_cast<void*>(this), stat_text().c_str());
  }
  // Armed outside the level check, so dumps appear if the log level is raised later.
  tcp_arm_timer(&m_dump_timer, kStatDumpIntervalMs);
  return true;
}

std::string tcp_flags_text(uint8_t flags) {
  static const char* const kNames[8] = {"FIN ", "SYN ", "RST ", "PSH ",
                                        "ACK ", "URG ", "URL ", "CWR "};
  std::string text;
  for (int i = 0; i < 8; ++i) {
    // Bit i selects name i, lowest first: 0x12 gives "SYN ACK ".
    if ((flags & (1u << i)) != 0) text += kNames[i];
  }
  return text;
}

static uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
static uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string tcp_header_text(const uint8_t* h) {
  char text[256];
  // The top four bits are the header length in 32-bit words, the low byte the flags: 0x5018 gives
  // 5 and 0x18, printed as 011000 from URG down to FIN.
  uint16_t off_flags = be16(h + 12);
  uint8_t f = static_cast<uint8_t>(off_flags);
  // The two stamps are read low byte first, unlike the other fields, and h[19] is the last byte
  // touched.
  std::snprintf(
      text, sizeof text,
      " src[%05hu]DST[%05hu]|SEQ[%010lu]|ACK[%010lu]| hdrlen[%2hu] |   "
      "|%hu%hu%hu%hu%hu%hu|    win [%5hu] local_ts[%hu] remote_ts[%hu] ",
      be16(h), be16(h + 2), static_cast<unsigned long>(be32(h + 4)),
      static_cast<unsigned long>(be32(h + 8)), static_cast<unsigned short>(off_flags >> 12),
      static_cast<unsigned short>((f >> 5) & 1), static_cast<unsigned short>((f >> 4) & 1),
      static_cast<unsigned short>((f >> 3) & 1), static_cast<unsigned short>((f >> 2) & 1),
      static_cast<unsigned short>((f >> 1) & 1), static_cast<unsigned short>(f & 1), be16(h + 14),
      static_cast<unsigned short>(h[18] | h[19] << 8),
      static_cast<unsigned short>(h[16] | h[17] << 8));
  return std::string(text) + tcp_flags_text(f);
}

void recv_tcp_debug_print(const uint8_t* header, int length) {
  // Checked first so that the header text is not built when this level is off.
  if (!VBase::IsLogLevelEnabled(VBase::kLogInfo)) return;
  VLOG_INFO("%s rlen[%d]", tcp_header_text(header).c_str(), length);
}

void send_tcp_debug_print(const uint8_t* header, int length) {
  if (!VBase::IsLogLevelEnabled(VBase::kLogInfo)) return;
  VLOG_INFO("%s wlen[%d]", tcp_header_text(header).c_str(), length);
}

void tcp_debug_print_state(int state) { VLOG_INFO("State: %s\n", tcp_state_name(state)); }

}  // namespace velmar_p2p
