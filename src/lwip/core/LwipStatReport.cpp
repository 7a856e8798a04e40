/*
 * Collects the stack's statistics and, once per timer step, turns them into text datagrams for the
 * statistics socket. The lwip_stat_ functions add single events to one lwip_stat_state that
 * belongs to the current manager. lwip_mgr_on_stat_timer reads the manager's running counters
 * once, lets update_stat report the growth since the previous reading when sending is on, and then
 * has reset_second clear the figures, keep the reading and set the timer again. Nothing here takes
 * a lock, so these functions must not run on several threads at the same time.
 */
#include "lwip/core/LwipStatReport.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

#include "base/storage/log/Log.h"
#include "lwip/core/LwipMgr.h"

namespace velmar_p2p {

namespace {

// The manager's running counters that the per-second figures are read from: the figure of a
// second is the growth since the last step, so the hot paths keep bumping one plain counter.
struct stat_sources {
  uint32_t rto_high = 0;
  uint32_t rto_low = 0;
  uint32_t big_diff_poll = 0;
  uint32_t acks = 0;
  uint32_t sack_words = 0;
  uint32_t fast_retransmits = 0;
  uint32_t datagrams_sent = 0;
  uint32_t datagrams_received = 0;
  uint32_t writes = 0;
  uint32_t keepalives = 0;
  uint32_t segment_sends = 0;
  uint32_t timer_sends = 0;
  uint32_t timer_deferrals = 0;
  uint32_t duplicates = 0;
  uint32_t stale_sacks = 0;
  uint32_t ip_outputs = 0;
  uint32_t ip_inputs = 0;
};

// Copies the counters at one moment. They are unsigned, so a later difference stays right across a
// wrap: from 4294967290 to 4 is a growth of 10.
stat_sources read_sources(const lwip_mgr& m) {
  stat_sources s;
  s.rto_high = m.m_tcp.rto_clamped_high;
  s.rto_low = m.m_tcp.rto_clamped_low;
  s.big_diff_poll = m.m_big_diff_poll;
  s.acks = m.m_tcp.acks_sent;
  s.sack_words = m.m_tcp.sack_words_sent;
  s.fast_retransmits = m.m_tcp.fast_retransmits;
  s.datagrams_sent = m.m_tcp.datagrams_sent;
  s.datagrams_received = m.m_tcp.datagrams_received;
  s.writes = m.m_tcp.writes;
  s.keepalives = m.m_tcp.keepalives_sent;
  s.segment_sends = m.m_tcp.segment_sends;
  s.timer_sends = m.m_tcp.timer_sends;
  s.timer_deferrals = m.m_tcp.timer_deferrals;
  s.duplicates = m.m_tcp.duplicates;
  s.stale_sacks = m.m_tcp.stale_sacks;
  s.ip_outputs = m.m_tcp.ip_outputs;
  s.ip_inputs = m.m_udp_recv_count;
  return s;
}

// The number of counters of the second that keep a running total.
constexpr int kTotalledCounters = 10;

struct lwip_stat_state {
  // The first reading is taken at construction, so counts made before the state existed do not
  // show up as growth in the first step.
  explicit lwip_stat_state(lwip_mgr* owner) : m_owner(owner), m_snap(read_sources(*owner)) {}

  lwip_mgr* m_owner;
  lwip_mgr_do_stat m_timer;
  // Segments freed since the last step: update_stat prints them, roll_up adds them to m_total and
  // reset_second clears them.
  stat_segment_figures m_second;
  stat_segment_figures m_total;
  // Only the figures fed directly; the others are read from the manager at the step.
  stat_second_counters m_counters;
  // The slots follow the order of the array in roll_up, and update_stat prints them by index, so
  // the three must change together.
  uint32_t m_totals[kTotalledCounters] = {};
  histogram m_seg_real_life{kStatHistBuckets, kStatHistWidth};
  stack_counters m_stack;
  stat_sources m_snap;
  // Used for the main text and then for the detail text of a step; the first is sent before the
  // second overwrites it.
  char m_text[kStatTextSize] = {};
};

// The holder is never freed, so no destructor runs on it at process exit. lwip_stat_reset empties
// it and stats fills it again.
std::unique_ptr<lwip_stat_state>& state_slot() {
  static auto* slot = new std::unique_ptr<lwip_stat_state>();
  return *slot;
}

// The statistics of the current manager; a manager that replaced another one starts afresh.
lwip_stat_state* stats() {
  lwip_mgr* mgr = get_lwip();
  std::unique_ptr<lwip_stat_state>& slot = state_slot();
  // Without a manager there is nothing to count for; the callers take null as a reason to do
  // nothing.
  if (mgr == nullptr) return nullptr;
  if (!slot || slot->m_owner != mgr) slot = std::make_unique<lwip_stat_state>(mgr);
  return slot.get();
}

// The report counter lives as long as the process.
uint32_t& report_counter() {
  static uint32_t count = 0;
  return count;
}

// Appends to a fixed buffer; false when the text did not fit or could not be formatted.
class fixed_text {
 public:
  fixed_text(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }
  // A failure is final: later calls add nothing, so the text has no gaps, and a caller need only
  // look at the last result or at ok().
  __attribute__((format(printf, 2, 3))) bool add(const char* format, ...) {
    if (m_failed) return false;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(m_buffer + m_used, m_size - m_used, format, args);
    va_end(args);
    // vsnprintf answers the length it needed, without the terminator. With 4 bytes left, 3
    // characters fit and 4 do not. The cut piece is then removed by ending the text at m_used.
    if (n < 0 || static_cast<size_t>(n) >= m_size - m_used) {
      m_failed = true;
      m_buffer[m_used] = '\0';
      return false;
    }
    m_used += static_cast<size_t>(n);
    return true;
  }
  bool ok() const { return !m_failed; }
  const char* data() const { return m_buffer; }
  size_t size() const { return m_used; }

 private:
  char* m_buffer;
  size_t m_size;
  size_t m_used = 0;
  bool m_failed = false;
};

// width must not be 0. The last bucket is open-ended and takes every value from (kSegBuckets - 1)
// * width up; with width 1 the index is the value itself until then.
uint32_t seg_bucket(uint32_t value, uint32_t width) {
  uint32_t b = value / width;
  return b < kSegBuckets - 1 ? b : kSegBuckets - 1;
}

// The per-second counters as reported: those fed directly plus the growth of the manager's
// counters since the last step.
stat_second_counters second_counters(const lwip_stat_state& st, const stat_sources& now) {
  const stat_sources& was = st.m_snap;
  // Starts from the directly fed counters; the lines below overwrite only the fields that have a
  // source in the manager.
  stat_second_counters c = st.m_counters;
  // These two hold how often the retransmission timeout was clamped, high and low, though their
  // names speak of the round trip.
  c.big_rtt_count = now.rto_high - was.rto_high;
  c.small_rtt_count = now.rto_low - was.rto_low;
  c.big_diff_poll_called_count = now.big_diff_poll - was.big_diff_poll;
  c.ack_count = now.acks - was.acks;
  c.sack_count = now.sack_words - was.sack_words;
  c.retransmit_count = now.fast_retransmits - was.fast_retransmits;
  c.sendudp_count = now.datagrams_sent - was.datagrams_sent;
  c.recvudp_count = now.datagrams_received - was.datagrams_received;
  c.tcpwrite_called_times = now.writes - was.writes;
  c.m_tcp_keepalive_called_times_perperiod = now.keepalives - was.keepalives;
  c.m_tcp_output_segment_called_times_perperiod = now.segment_sends - was.segment_sends;
  // Timer sends that went out plus those the pacing window put off: 7 and 3 give 10.
  c.m_retransmit_called_times_perperiod =
      (now.timer_sends - was.timer_sends) + (now.timer_deferrals - was.timer_deferrals);
  return c;
}

stack_counters current_stack_counters(const lwip_stat_state& st, const lwip_mgr& m,
                                      const stat_sources& now) {
  const stat_sources& was = st.m_snap;
  // Fields fed by the lwip_stat_ functions come from m_stack. The others are of three kinds:
  // growth since the last step, running totals such as m_total_duplicate_packet and
  // m_ip_input_count, and momentary values such as m_unacked_packet_count.
  stack_counters s = st.m_stack;
  s.m_send_keepalive_count = static_cast<int32_t>(now.keepalives - was.keepalives);
  s.m_send_empty_ack_count = static_cast<int32_t>(now.acks - was.acks);
  s.m_tcp_output_segment_count = static_cast<int32_t>(now.segment_sends - was.segment_sends);
  s.m_unacked_packet_count = static_cast<int32_t>(m.m_tcp.live_segments);
  s.m_retransmit_limit_reached = static_cast<int32_t>(now.timer_deferrals - was.timer_deferrals);
  // held_peak goes back to 0 in each step, so this is the peak since the last one.
  s.m_ooseq_max_length = static_cast<int32_t>(m.m_tcp.held_peak);
  s.m_total_duplicate_packet = static_cast<int32_t>(now.duplicates);
  s.m_duplicate_packet_count = static_cast<int32_t>(now.duplicates - was.duplicates);
  s.m_wrong_server_sack_count = static_cast<int32_t>(now.stale_sacks - was.stale_sacks);
  s.m_rtt = m.m_rtt;
  s.m_rto = m.m_rto;
  s.m_ip_input_count = static_cast<int32_t>(m.m_udp_recv_count);
  s.m_tcp_input_count = static_cast<int32_t>(m.m_tcp.inputs);
  s.m_keepalive_timeout = static_cast<int32_t>(m.m_tcp.keepalive_timeouts);
  s.m_udp_recv_error_count = static_cast<int32_t>(m.m_udp_recv_none);
  return s;
}

// One datagram to the statistics endpoint. A failed send closes the socket and opens it again;
// false only when that fails too.
bool send_stat_datagram(lwip_mgr* mgr, const char* data, size_t length) {
  // The text of a failed send is not repeated, so true after the reopening means only that the
  // socket is open for the next one.
  if (mgr->m_stat_socket.sendto(data, length)) return true;
  if (!mgr->m_stat_socket.open(mgr->m_stat_url.c_str())) {
    VLOG_ERROR("stat_socket connect error");
    return false;
  }
  return true;
}

bool add_life_buckets(fixed_text& t, const uint32_t* buckets) {
  // The lower bound belongs to the bucket and the upper one does not, as the integer division in
  // seg_bucket sorts them.
  for (uint32_t b = 0; b + 1 < kSegBuckets; ++b) {
    t.add("[%3d~%3d] %u  ", static_cast<int>(b * kSegLifeBucketMs),
          static_cast<int>(b * kSegLifeBucketMs + kSegLifeBucketMs), buckets[b]);
  }
  // A failure in fixed_text is final, so the result of this last add speaks for the whole row.
  return t.add("[%3d~INF] %u  ", static_cast<int>((kSegBuckets - 1) * kSegLifeBucketMs),
               buckets[kSegBuckets - 1]);
}

bool add_send_buckets(fixed_text& t, const uint32_t* buckets) {
  for (uint32_t b = 0; b + 1 < kSegBuckets; ++b) {
    t.add("      [%d] %u  ", static_cast<int>(b), buckets[b]);
  }
  return t.add("    [>=%d] %u  ", static_cast<int>(kSegBuckets - 1), buckets[kSegBuckets - 1]);
}

}  // namespace

std::string run_stat_text(const run_stat& stat) {
  char text[256];
  std::snprintf(text, sizeof text, "var|%.2f|avg|%.2f|min|%.2f|max|%.2f|", stat.m_var, stat.m_mean,
                stat.m_min, stat.m_max);
  return text;
}

std::string stack_counters::text() const {
  std::string out;
  char line[320];
  auto number = [&](const char* name, int32_t value) {
    std::snprintf(line, sizeof line, "%s[%d]\n", name, value);
    out += line;
  };
  auto stat = [&](const char* name, const run_stat& value) {
    out += name;
    out += "=[";
    out += run_stat_text(value);
    out += "]\n";
  };
  number("m_send_keepalive_count", m_send_keepalive_count);
  number("m_send_empty_ack_count", m_send_empty_ack_count);
  number("m_tcp_output_segment_count", m_tcp_output_segment_count);
  number("m_unacked_packet_count", m_unacked_packet_count);
  number("m_retransmit_limit_reached", m_retransmit_limit_reached);
  number("m_recv_limit_return", m_recv_limit_return);
  number("m_recv_done_return", m_recv_done_return);
  number("m_call_lwip_poll_count", m_call_lwip_poll_count);
  number("m_call_lwip_epoll_count", m_call_lwip_epoll_count);
  number("m_ooseq_max_length", m_ooseq_max_length);
  number("m_total_duplicate_packet", m_total_duplicate_packet);
  number("m_duplicate_packet_count", m_duplicate_packet_count);
  number("m_wrong_server_sack_count", m_wrong_server_sack_count);
  stat("m_avg_tcp_input_interval_ms", m_avg_tcp_input_interval_ms);
  stat("m_ooseq_stay_time_avg", m_ooseq_stay_time_avg);
  stat("m_rtt", m_rtt);
  stat("m_rto", m_rto);
  stat("m_polltime", m_polltime);
  number("m_ip_input_count", m_ip_input_count);
  number("m_tcp_input_count", m_tcp_input_count);
  number("m_tcp_process_count", m_tcp_process_count);
  number("m_tcp_receive_count", m_tcp_receive_count);
  number("m_udp_send_error_count", m_udp_send_error_count);
  number("m_keepalive_timeout", m_keepalive_timeout);
  number("m_udp_recv_error_count", m_udp_recv_error_count);
  number("m_udp_bind_succ_count", m_udp_bind_succ_count);
  number("m_udp_bind_fail_count", m_udp_bind_fail_count);
  number("m_udp_send_succ_count", m_udp_send_succ_count);
  return out;
}

void lwip_mgr_do_stat::on_timer() { lwip_mgr_on_stat_timer(); }

namespace {

// One report line: "[date_time.ms]|tag|counter|" + text + "\n".
bool send_udp_report(lwip_mgr* mgr, const std::string& text) {
  // Raised before anything can fail, so a lost line shows as a gap in the numbers the receiver
  // sees.
  uint32_t counter = ++report_counter();
  int32_t seconds = 0;
  uint32_t microseconds = 0;
  velmar::cmn_gettimeofday(&seconds, &microseconds);
  time_t when = seconds;
  tm local = {};
  localtime_r(&when, &local);
  char header[kReportLineSize];
  // struct tm counts years from 1900 and months from 0. The time is local, and 123456 microseconds
  // become .123.
  int n = std::snprintf(header, sizeof header, "[%04d-%02d-%02d_%02d:%02d:%02d.%03d]|%s|%d|",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(microseconds / 1000),
                        mgr->m_report_tag.c_str(), static_cast<int>(counter));
  if (n < 0) return false;
  // snprintf answers the length it needed, which a long tag can push past the buffer; the minimum
  // keeps the read inside the bytes written.
  std::string line(header, std::min(static_cast<size_t>(n), sizeof header - 1));
  line += text;
  line += '\n';
  return send_stat_datagram(mgr, line.data(), line.size());
}

// "|name||count|[lo~hi] n |...|mean".
bool histogram_report(lwip_mgr* mgr, const histogram& h, const char* name, double width) {
  char part[128];
  std::string text = "|";
  text += name;
  text += "|";
  // This adds a second bar, so the field after the name is empty, as in "|rtt_distribution||12".
  std::snprintf(part, sizeof part, "|%d", static_cast<int>(h.samples()));
  text += part;
  for (uint32_t i = 0; i < h.bucket_count(); ++i) {
    // width serves the labels only and must equal the one the histogram was built with. Fractions
    // are cut: a width of 2.5 labels the first bucket [0~2].
    std::snprintf(part, sizeof part, "|[%d~%d] %u ", static_cast<int>(i * width),
                  static_cast<int>((i + 1) * width), h.bucket(i));
    text += part;
  }
  std::snprintf(part, sizeof part, "|%f", h.mean());
  text += part;
  return send_udp_report(mgr, text);
}

// life picks which buckets and which average are written. The last life bucket gets a plain range
// label here, though seg_bucket also puts every longer life into it.
std::string seg_report(const char* name, const stat_segment_figures& f, bool life) {
  char part[128];
  std::string text = name;
  std::snprintf(part, sizeof part, "|%d", static_cast<int>(f.m_count));
  text += part;
  for (uint32_t b = 0; b < kSegBuckets; ++b) {
    if (life) {
      std::snprintf(part, sizeof part, "|[%d~%d] %u ", static_cast<int>(b * kSegLifeBucketMs),
                    static_cast<int>(b * kSegLifeBucketMs + kSegLifeBucketMs), f.m_life_buckets[b]);
    } else {
      std::snprintf(part, sizeof part, "|[%d] %u ", static_cast<int>(b), f.m_send_buckets[b]);
    }
    text += part;
  }
  std::snprintf(part, sizeof part, "|%f", life ? f.m_life_avg : f.m_send_avg);
  text += part;
  return text;
}

void roll_up(lwip_stat_state& st, const stat_second_counters& c) {
  stat_segment_figures& s = st.m_second;
  // The averages divide by this count, so a step without freed segments leaves before them.
  if (s.m_count == 0) return;
  s.m_life_avg = static_cast<double>(s.m_life_sum) / s.m_count;
  s.m_send_avg = static_cast<double>(s.m_send_sum) / s.m_count;
  stat_segment_figures& t = st.m_total;
  t.m_count += s.m_count;
  for (uint32_t b = 0; b < kSegBuckets; ++b) {
    t.m_life_buckets[b] += s.m_life_buckets[b];
    t.m_send_buckets[b] += s.m_send_buckets[b];
  }
  t.m_life_sum += s.m_life_sum;
  t.m_send_sum += s.m_send_sum;
  if (t.m_count != 0) {
    // Worked out from the sums, not from the averages of the steps: lives of 30 and 50, then 10,
    // give 90 / 3 = 30, while averaging 40 and 10 would give 25.
    t.m_life_avg = static_cast<double>(t.m_life_sum) / t.m_count;
    t.m_send_avg = static_cast<double>(t.m_send_sum) / t.m_count;
  }
  const uint32_t second[kTotalledCounters] = {c.pcb_create_failure_count,
                                              c.segment_create_failure_count,
                                              c.big_rtt_count,
                                              c.small_rtt_count,
                                              c.big_diff_poll_called_count,
                                              c.ack_count,
                                              c.sack_count,
                                              c.retransmit_count,
                                              c.sendudp_count,
                                              c.recvudp_count};
  for (int i = 0; i < kTotalledCounters; ++i) st.m_totals[i] += second[i];
}

bool update_stat(lwip_mgr* mgr, lwip_stat_state& st, const stat_sources& now) {
  stat_second_counters c = second_counters(st, now);
  // Comes first, because it computes the averages in m_second and m_total that are printed below.
  roll_up(st, c);
  const stat_segment_figures& s = st.m_second;
  const stat_segment_figures& t = st.m_total;
  const uint32_t* tot = st.m_totals;
  fixed_text text(st.m_text, sizeof st.m_text);
  text.add("\n================================================================================>\n");
  text.add("segnum_per_second:%u\n", s.m_count);
  add_life_buckets(text, s.m_life_buckets);
  text.add("\tAverage Diff time per second:%.2f\n", s.m_life_avg);
  add_send_buckets(text, s.m_send_buckets);
  text.add("\tAverage Send times per second:%.2f\n", s.m_send_avg);
  text.add("-------------------------\n");
  text.add("segnum:%u\n", t.m_count);
  add_life_buckets(text, t.m_life_buckets);
  text.add("\tAverage Diff time:%.2f\n", t.m_life_avg);
  add_send_buckets(text, t.m_send_buckets);
  text.add("\tAverage Send times:%.2f\n", t.m_send_avg);
  text.add("pcb_create_failure_count:%u \t per_second:%u\n", tot[0], c.pcb_create_failure_count);
  text.add("segment_create_failure_count:%u \t per_second:%u\n", tot[1],
           c.segment_create_failure_count);
  text.add("big_rtt_count:%u \t\t per_second:%u\n", tot[2], c.big_rtt_count);
  text.add("small_rtt_count:%u \t\t per_second:%u\n", tot[3], c.small_rtt_count);
  text.add("big_diff_poll_called_count:%u \t per_second:%u\n", tot[4],
           c.big_diff_poll_called_count);
  text.add("ack_count:%u \t\t per_second:%u\n", tot[5], c.ack_count);
  text.add("sack_count:%u \t\t per_second:%u\n", tot[6], c.sack_count);
  text.add("retransmit_count:%u \t\t per_second:%u\n", tot[7], c.retransmit_count);
  text.add("sendudp_count:%u \t\t per_second:%u\n", tot[8], c.sendudp_count);
  text.add("recvudp_count:%u \t\t per_second:%u\n", tot[9], c.recvudp_count);
  text.add("gettimeofday_called_times per_second:%u\n", c.gettimeofday_called_times);
  text.add("tcpwrite_called_times per_second:%u\n", c.tcpwrite_called_times);
  text.add("m_tcp_keepalive_called_times_perperiod per_second:%u\n",
           c.m_tcp_keepalive_called_times_perperiod);
  text.add("m_tcp_output_segment_called_times_perperiod per_second:%u\n",
           c.m_tcp_output_segment_called_times_perperiod);
  text.add("m_retransmit_called_times_perperiod per_second:%u\n",
           c.m_retransmit_called_times_perperiod);
  text.add("m_tcp_output_called_times_perperiod per_second:%u\n",
           c.m_tcp_output_called_times_perperiod);
  // A text that did not fit is not sent cut short; the rest of the step's report is left out with
  // it.
  if (!text.ok()) return false;
  send_stat_datagram(mgr, text.data(), text.size());
  send_udp_report(mgr, seg_report("|stat_ack_time|", s, true));
  send_udp_report(mgr, seg_report("|segemnt_send_count|", s, false));
  histogram_report(mgr, mgr->m_rtt_hist, "rtt_distribution", kStatHistWidth);
  histogram_report(mgr, st.m_seg_real_life, "seg_real_life_distribution", kStatHistWidth);
  if (mgr->m_do_stat) {
    fixed_text detail(st.m_text, sizeof st.m_text);
    // send and recv are growth since the last step. recv counts datagrams with a valid check
    // value, so connection datagrams are among them.
    detail.add(
        "Doing stat m_session_count[%u] send[%u] recv[%u] avg_send_count[%f] rto_small[%d]\n",
        mgr->m_session_count, now.ip_outputs - st.m_snap.ip_outputs,
        now.ip_inputs - st.m_snap.ip_inputs, mgr->m_seg_sends.m_mean,
        static_cast<int>(mgr->m_small_rto_count));
    detail.add("%s", current_stack_counters(st, *mgr, now).text().c_str());
    // Counters that do not fit drop the detail as a whole, but the reports above have already gone
    // out.
    if (!detail.ok()) return false;
    send_stat_datagram(mgr, detail.data(), detail.size());
  }
  return true;
}

// Runs in every step, even with sending off, so the figures cover one step at most. The counters
// read into stat_sources are left alone, since their growth is measured against m_snap.
void reset_second(lwip_mgr* mgr, lwip_stat_state& st, const stat_sources& now) {
  mgr->m_small_rto_count = 0;
  mgr->m_seg_sends = run_stat();
  mgr->m_seg_life = run_stat();
  st.m_second = stat_segment_figures();
  st.m_counters = stat_second_counters();
  mgr->m_rtt_hist = histogram(kStatHistBuckets, kStatHistWidth);
  st.m_seg_real_life = histogram(kStatHistBuckets, kStatHistWidth);
  // The stack counters of the second; the cumulative ones stay.
  stack_counters& k = st.m_stack;
  k.m_call_lwip_poll_count = 0;
  k.m_call_lwip_epoll_count = 0;
  k.m_avg_tcp_input_interval_ms = run_stat();
  k.m_ooseq_stay_time_avg = run_stat();
  k.m_polltime = run_stat();
  // A maximum, not a count: no difference could give the peak of one step, so it starts over.
  mgr->m_tcp.held_peak = 0;
  mgr->m_rtt = run_stat();
  mgr->m_rto = run_stat();
  // Must be the reading the report used: what is counted while the datagrams go out then falls
  // into the next step instead of being lost.
  st.m_snap = now;
  st.m_timer.set_interval(kStatIntervalMs);
  // Set again in each step, whether or not a report was sent. stats only creates the state, so the
  // first step must be called from outside the timer.
  velmar::GetTimeManager()->add_timer(&st.m_timer);
}

}  // namespace

void lwip_mgr_on_stat_timer() {
  lwip_stat_state* st = stats();
  if (st == nullptr) return;
  lwip_mgr* mgr = st->m_owner;
  stat_sources now = read_sources(*mgr);
  if (mgr->m_whether_send_statistic) update_stat(mgr, *st, now);
  reset_second(mgr, *st, now);
}

void lwip_stat_segment_freed(uint32_t life_ms, uint32_t transmissions) {
  lwip_stat_state* st = stats();
  // Unlike the other lwip_stat_ functions that count, this one does so only while sending is on.
  if (st == nullptr || !st->m_owner->m_whether_send_statistic) return;
  stat_segment_figures& s = st->m_second;
  ++s.m_count;
  ++s.m_life_buckets[seg_bucket(life_ms, kSegLifeBucketMs)];
  ++s.m_send_buckets[seg_bucket(transmissions, 1)];
  s.m_life_sum += life_ms;
  s.m_send_sum += transmissions;
}

void lwip_stat_held_segment_freed(uint32_t life_ms) {
  if (lwip_stat_state* st = stats()) st->m_stack.m_ooseq_stay_time_avg.add(life_ms);
}

void lwip_stat_pcb_create_failure() {
  if (lwip_stat_state* st = stats()) ++st->m_counters.pcb_create_failure_count;
}

void lwip_stat_tcp_input_interval(int32_t ms) {
  if (lwip_stat_state* st = stats()) st->m_stack.m_avg_tcp_input_interval_ms.add(ms);
}

// Not among the fields reset_second clears, so this count and the receive count below run on for
// as long as the state lives.
void lwip_stat_tcp_process() {
  if (lwip_stat_state* st = stats()) ++st->m_stack.m_tcp_process_count;
}

void lwip_stat_tcp_receive() {
  if (lwip_stat_state* st = stats()) ++st->m_stack.m_tcp_receive_count;
}

// m_counters is replaced as a whole in each step, so this is a per-step figure.
void lwip_stat_tcp_output() {
  if (lwip_stat_state* st = stats()) ++st->m_counters.m_tcp_output_called_times_perperiod;
}

void lwip_stat_clock_read() {
  if (lwip_stat_state* st = stats()) ++st->m_counters.gettimeofday_called_times;
}

void lwip_stat_inline_poll() {
  if (lwip_stat_state* st = stats()) ++st->m_stack.m_call_lwip_poll_count;
}

void lwip_stat_inline_poll_cycle() {
  if (lwip_stat_state* st = stats()) ++st->m_stack.m_call_lwip_epoll_count;
}

// Collects durations in m_polltime, whose variance, average, minimum and maximum cover one step.
void lwip_stat_turn_time(uint32_t ms) {
  if (lwip_stat_state* st = stats()) st->m_stack.m_polltime.add(ms);
}

// Must come before the manager is deleted, as in lwip_reset, because the state points to it. The
// next call of stats with a manager builds a new state with a new first reading.
void lwip_stat_reset() { state_slot().reset(); }

}  // namespace velmar_p2p
