/*
 * Manages connections and their segments from pool allocation to release, with the timers and
 * lookup tables in between. tcp_alloc builds a connection; tcp_connect gives it a port, socket and
 * key, queues the opening segment and registers it, after which timers drive retransmission,
 * delayed ACKs and keepalive. It ends through tcp_close or notify_exit, which stop its timers and
 * take it out of the active table at once, while its memory goes later, through the remove timer
 * or an attached socket object's close. Counters, settings and tables are shared in lwip_mgr, and
 * fixed defaults apply when there is none.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/core/MemPool.h"
#include "lwip/core/NetIf.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

// Both types are constructed in place inside fixed-size pool blocks, so a larger object would run
// into the next block.
static_assert(sizeof(tcp_seg) <= kTcpSegBlockSize, "a segment must fit its pool block");
static_assert(sizeof(tcp_pcb) <= kTcpPcbBlockSize, "a connection must fit its pool block");

namespace {

// Port and sequence number state shared by all connections; tcp_core_reset puts it back to these
// values.
struct core_state {
  uint16_t port_counter = kFirstLocalPortCounter;
  uint32_t iss = kInitialSeqnoBase;
};

core_state& core() {
  // Never deleted, so it remains usable while other static objects are being destroyed at exit.
  static core_state* s = new core_state();
  return *s;
}

// Wraps about every 49.7 days. Unsigned differences between two readings stay right across the
// wrap.
uint32_t now32() { return static_cast<uint32_t>(velmar::cmn_now_ms()); }

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Compares only port and address, so padding bytes in the socket address cannot make equal peers
// differ. Both sides must hold a sockaddr_in.
bool same_ipv4(const velmar::tag_inet_addr_info& a, const velmar::tag_inet_addr_info& b) {
  const auto* x = reinterpret_cast<const sockaddr_in*>(a.m_sock_addr);
  const auto* y = reinterpret_cast<const sockaddr_in*>(b.m_sock_addr);
  return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
}

}  // namespace

const char* tcp_state_name(int state) {
  // Indexed by the state value, so the order must match the state constants, with TIME_WAIT last.
  static const char* const kNames[] = {"CLOSED",      "LISTEN",     "SYN_SENT",   "SYN_RCVD",
                                       "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "CLOSE_WAIT",
                                       "CLOSING",     "LAST_ACK",   "TIME_WAIT"};
  return state >= 0 && state <= TIME_WAIT ? kNames[state] : "UNKNOWN";
}

// ---- endpoints -------------------------------------------------------------------------------

std::string tcp_endpoint::text() const {
  char out[200];
  std::snprintf(out, sizeof out, "url|%s|remote|%d|local|%d|", velmar::addr_to_string(addr).c_str(),
                remote_port, local_port);
  return out;
}

// The socket is left out, so connections differing only in it share a bucket and
// tcp_endpoint_equal tells them apart.
uint32_t tcp_endpoint_hash(const tcp_endpoint& key) {
  uint32_t h = 0;
  if (key.addr.m_family == AF_INET6) {
    // An address length outside the buffer counts as 0, which keeps the loop within m_sock_addr.
    size_t n = key.addr.m_addrlen > 0 && key.addr.m_addrlen <= velmar::tag_inet_addr_info::kAddrSize
                   ? static_cast<size_t>(key.addr.m_addrlen)
                   : 0;
    for (size_t i = 0; i < n; ++i) h = h * 33 + key.addr.m_sock_addr[i];
  } else if (key.addr.m_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(key.addr.m_sock_addr);
    const auto* port = reinterpret_cast<const uint8_t*>(&in->sin_port);
    const auto* ip = reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr);
    h = static_cast<uint32_t>(port[0] | port[1] << 8) + read_le32(ip);
  }
  return h + key.remote_port + key.local_port;
}

bool tcp_endpoint_equal(const tcp_endpoint& a, const tcp_endpoint& b) {
  if (a.remote_port != b.remote_port || a.local_port != b.local_port) return false;
  // The same peer reached through another socket is another connection.
  if (a.addr.m_socket != b.addr.m_socket) return false;
  if (a.addr.addr_family() == AF_INET6) {
    char x[128];
    char y[128];
    return std::strcmp(a.addr._to_str(x, sizeof x), b.addr._to_str(y, sizeof y)) == 0 &&
           b.addr.addr_family() == AF_INET6;
  }
  return a.addr.addr_family() == b.addr.addr_family() && same_ipv4(a.addr, b.addr);
}

// ---- segment tables and buffers ---------------------------------------------------------------

tcp_seg* seg_table::find_by_seq(uint32_t seq) const {
  // Works only on a table filled by first sequence number, as find_by_end needs one filled by end.
  // Sequence 1000 is looked up in bucket 235; the list is circular, so the walk stops on returning
  // to the bucket head.
  const TLISTNODE& bucket = m_buckets[seq % 255];
  for (TLISTNODE* n = bucket.next(); n != &bucket; n = n->next()) {
    if (seg_of(n)->seqno() == seq) return seg_of(n);
  }
  return nullptr;
}

tcp_seg* seg_table::find_by_end(uint32_t end) const {
  const TLISTNODE& bucket = m_buckets[end % 255];
  for (TLISTNODE* n = bucket.next(); n != &bucket; n = n->next()) {
    if (seg_of(n)->end_seqno() == end) return seg_of(n);
  }
  return nullptr;
}

bool pbuf_holder::pbuf_alloc(uint16_t length) {
  if (length > kPbufMaxAlloc) {
    VLOG_ERROR("Failed to allocate");
    return false;
  }
  // The reserve in front of the data leaves room for move_payload to step back and prepend a
  // header without copying.
  m_pbuf.payload = m_data + kPbufReserve;
  m_pbuf.len = length;
  return true;
}

// A negative delta exposes bytes in front, a positive one strips them: -20 turns a length of 100
// into 120. The bounds are not checked, so the caller must stay inside the buffer.
void pbuf_holder::move_payload(int delta) {
  m_pbuf.payload += delta;
  m_pbuf.len = static_cast<uint16_t>(m_pbuf.len - delta);
}

// ---- timers ------------------------------------------------------------------------------------

void tcp_arm_timer(velmar::cmn_timer* timer, uint32_t ms) {
  timer->set_interval(ms);
  // Without a time manager the interval is stored but the timer is not added.
  if (velmar::cmn_timer_new_i* m = velmar::GetTimeManager()) m->add_timer(timer);
}

void tcp_disarm_timer(velmar::cmn_timer* timer) { timer->unlink(); }

void tcp_pcb_timer::on_timer() { (m_owner->*m_fn)(); }

void tcp_seg_retransmit::on_timer() { m_owner->retransmit(); }

// ---- segments ----------------------------------------------------------------------------------

tcp_seg::tcp_seg() : m_created_ms(now32()) {
  // A segment sits in several lists at once; each link points back to it so that seg_of can
  // recover it from any of them.
  m_queue_link.m_owner = this;
  m_seq_link.m_owner = this;
  m_end_link.m_owner = this;
  m_all_link.m_owner = this;
  m_fast_link.m_owner = this;
  m_buf = &m_holder.m_pbuf;
}

// Lifetime and send count are recorded for segments with m_net_order 1 that were sent at least
// once; segments never sent are reported as held. Both need m_pcb, so the connection must outlive
// its segments.
tcp_seg::~tcp_seg() {
  uint32_t life = now32() - m_created_ms;
  if (m_pcb != nullptr && m_net_order == 1 && m_send_count > 0) {
    m_pcb->m_stat.seg_life_stat.add(life);
    m_pcb->m_stat.seg_send_stat.add(m_send_count);
    if (lwip_mgr* mgr = get_lwip()) {
      mgr->m_seg_life.add(life);
      mgr->m_seg_sends.add(m_send_count);
    }
    lwip_stat_segment_freed(life, m_send_count);
  } else if (m_pcb != nullptr && m_send_count == 0) {
    lwip_stat_held_segment_freed(life);
  }
}

void tcp_seg::set_rtt_timeout(uint32_t ms) { tcp_arm_timer(&m_retransmit_timer, ms); }

// Runs when the segment's timer fires. At most one such send per connection passes in each limit
// window: if three segments fall due together, the first goes out and the other two try again
// after kDeferredRetransmitMs. Sends made by tcp_output are not limited.
void tcp_seg::retransmit() {
  if (m_pcb == nullptr) {
    VLOG_ERROR("Failed to do retransmit for the pcb is null");
    return;
  }
  lwip_mgr* mgr = get_lwip();
  if (!m_pcb->m_retransmit_limit_timer.armed()) {
    int32_t window = mgr != nullptr ? mgr->m_retransmit_limit_ms : 10;
    // Armed before sending, because a failed send stops all timers; arming afterwards would leave
    // one running on an ended connection.
    tcp_arm_timer(&m_pcb->m_retransmit_limit_timer, static_cast<uint32_t>(window));
    if (mgr != nullptr) ++mgr->m_tcp.timer_sends;
    tcp_output_segment(this, m_pcb);
  } else {
    if (mgr != nullptr) ++mgr->m_tcp.timer_deferrals;
    set_rtt_timeout(kDeferredRetransmitMs);
  }
}

// Only queues the segment; each later tcp_output call that gets that far sends one from this
// queue.
void tcp_seg::do_fast_retransmit() {
  if (m_pcb == nullptr) return;
  m_pcb->m_fast_rexmit_queue.push_back(&m_fast_link);
}

// Returns null when the pool is exhausted. The block belongs to the pool, so release it with
// tcp_seg_free, not delete.
tcp_seg* tcp_allocate_seg() {
  void* block = memp_malloc_tcp_seg(MEMP_TCP_SEG);
  if (block == nullptr) {
    VLOG_ERROR("tcp_create_segment: no memory.\n");
    return nullptr;
  }
  return new (block) tcp_seg();
}

void tcp_seg_free(tcp_seg* seg, tcp_pcb* pcb) {
  if (seg == nullptr) return;
  lwip_mgr* mgr = get_lwip();
  if (pcb != nullptr) {
    // m_net_order 1 marks a segment counted as sending, and other values one counted as received,
    // so each release lowers the matching count.
    if (seg->m_net_order == 1) {
      if (mgr != nullptr && mgr->m_tcp.live_segments > 0) --mgr->m_tcp.live_segments;
      if (pcb->m_send_seg_count == 0) VLOG_ERROR("Failed to allocate for tcp seg is null");
      --pcb->m_send_seg_count;
    } else {
      if (pcb->m_recv_seg_count == 0) VLOG_ERROR("Failed to allocate for tcp seg is null");
      --pcb->m_recv_seg_count;
    }
  }
  // The destructor is called by hand because the memory goes back to the pool. The counts above
  // come first, since they read the segment.
  seg->~tcp_seg();
  memp_free_seg_memory(MEMP_TCP_SEG, seg);
}

// Takes the head anew each round, because freeing a segment destroys the link a walk would
// continue from. The loop ends only because freeing also takes the segment off the list.
void free_seg_list(TLISTNODE* list, tcp_pcb* pcb) {
  while (!list->empty()) tcp_seg_free(seg_of(list->next()), pcb);
}

// ---- the connection block ----------------------------------------------------------------------

tcp_pcb::tcp_pcb()
    : m_snd_seq_table(new seg_table()),
      m_ooseq_table(new seg_table()),
      m_snd_end_table(new seg_table()) {
  m_all_link.m_owner = this;
  m_bucket_link.m_owner = this;
  m_live_link.m_owner = this;
  // This list holds every connection from construction on, registered as active or not, and
  // tcp_free_all empties it.
  if (lwip_mgr* mgr = get_lwip()) mgr->m_all_pcbs.push_back(&m_live_link);
  m_last_in_ms = now32();
  m_last_out_ms = m_last_in_ms;
}

tcp_pcb::~tcp_pcb() {
  VLOG_INFO("[%p]Calling destructor here", static_cast<void*>(this));
  // Freed in the destructor body, while m_stat still exists for the segments to report into.
  // m_all_segs catches those in neither send queue.
  free_seg_list(&m_unsent, this);
  free_seg_list(&unacked, this);
  free_seg_list(&m_all_segs, this);
  free_seg_list(&m_ooseq_list, this);
  m_udp_socket.reset();
}

// Leaves m_remove_timer alone, as that one must still fire to free the connection. Going through
// m_all_segs reaches each sending segment's timer whatever queue it is in.
void tcp_pcb::stop_timers() {
  tcp_disarm_timer(&m_retransmit_limit_timer);
  tcp_disarm_timer(&m_delay_ack_timer);
  tcp_disarm_timer(&m_keep_alive_send_timer);
  tcp_disarm_timer(&m_keep_alive_timeout_timer);
  for (TLISTNODE* n = m_all_segs.next(); n != &m_all_segs; n = n->next()) {
    tcp_disarm_timer(&seg_of(n)->m_retransmit_timer);
  }
}

// May be called repeatedly: the shutdown runs once and the error callback at most once. With a
// socket attached, freeing is left to that socket; otherwise the remove timer does it.
void tcp_pcb::notify_exit() {
  if (!m_ended) {
    // The connection is over: nothing it holds may send again, and datagrams for it find no
    // connection from now on. Its segments stay allocated until it is freed, because a send
    // failure ends it while one of them is being transmitted.
    m_ended = true;
    stop_timers();
    TCP_UNREG_ACTIVE(this);
  }
  if (socket_attached()) {
    if (!m_error_reported && err_cb != nullptr) {
      // Set before the callback, so a nested call from inside it does not report again.
      m_error_reported = true;
      err_cb(cb_arg, ERR_RST);
    }
    return;
  }
  // An armed timer is left alone, so repeated calls cannot keep postponing the removal.
  if (!m_remove_timer.armed()) tcp_arm_timer(&m_remove_timer, kRemoveDelayMs);
}

void tcp_pcb::on_send_fail() {
  VLOG_ERROR("On send fail called here for errno[%d]", m_stat.m_errno);
  notify_exit();
}

void tcp_pcb::timeout_remove_timer() {
  VLOG_INFO("[%p]Trying to remove tcp pcb here", static_cast<void*>(this));
  VLOG_INFO("Calling notify exit");
  m_ended = true;
  stop_timers();
  if (socket_attached()) {
    // A socket object still holds the connection: it frees it with its close.
    if (!m_error_reported && err_cb != nullptr) {
      m_error_reported = true;
      err_cb(cb_arg, ERR_RST);
    }
    return;
  }
  // Destroys this object, so no member may be touched afterwards.
  tcp_free(this);
}

void tcp_free(tcp_pcb* pcb) {
  // Often done already by notify_exit or detach_pcb, but a connection must not be freed while the
  // tables can still find it.
  TCP_UNREG_ACTIVE(pcb);
  pcb->~tcp_pcb();
  memp_free_pcb_memory(MEMP_TCP_PCB, pcb);
}

void tcp_free_all() {
  lwip_mgr* mgr = get_lwip();
  if (mgr == nullptr) return;
  // Each tcp_free removes the head, so the loop restarts from the list instead of following links
  // of freed connections.
  while (!mgr->m_all_pcbs.empty()) {
    tcp_free(static_cast<list_tcp_pcb*>(mgr->m_all_pcbs.next())->m_owner);
  }
}

void tcp_pcb::keep_alive_timeout() {
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.keepalive_timeouts;
  // Recorded before notify_exit, so the reason is in place when the error callback runs.
  m_stat.set_error_reasion(m_error_close_keepalive_timeout);
  VLOG_INFO("Adding socket into keepalive timeout timer");
  VLOG_INFO("Calling notify exit");
  notify_exit();
}

void tcp_pcb::keep_alive_send() {
  if (m_ended) return;
  tcp_keepalive(this);
  // The probe may have failed and ended the connection, in which case the timer must stay stopped.
  if (!m_ended) update_keepalive_timer();
}

void tcp_pcb::delay_ack() {
  VLOG_INFO("Trying to transmit delay ack");
  if ((flags & TF_ACK_DELAY) != 0) {
    // Makes tcp_output send an empty ACK when nothing is unsent; otherwise the next data segment
    // carries it.
    flags |= TF_ACK_NOW;
    tcp_output(this);
    // Cleared here too, since tcp_output can return early without doing so.
    flags &= static_cast<uint8_t>(~(TF_ACK_DELAY | TF_ACK_NOW));
  } else {
    VLOG_INFO("Ack triged but no data is needed to ack");
  }
}

// Rearmed whenever tcp_output runs to its end, so that sending postpones the next probe.
void tcp_pcb::update_keepalive_timer() {
  lwip_mgr* mgr = get_lwip();
  int32_t ms = mgr != nullptr ? mgr->m_tcp_keep_alive_send_interval_ms : 10000;
  tcp_arm_timer(&m_keep_alive_send_timer, static_cast<uint32_t>(ms));
}

void tcp_pcb::update_keep_alive_timeout(uint32_t ms) {
  tcp_arm_timer(&m_keep_alive_timeout_timer, ms);
}

void tcp_pcb::update_keep_alive_timeout() {
  lwip_mgr* mgr = get_lwip();
  int32_t ms = mgr != nullptr ? mgr->m_tcp_keep_alive_timeout_interval_ms : 60000;
  update_keep_alive_timeout(static_cast<uint32_t>(ms));
}

// Writes two 16-bit millisecond stamps, low byte first, into header bytes 16 to 19. The echo is
// advanced by the time the peer's stamp was held here, so that wait does not count as round trip:
// a stamp of 5000 answered after 30 ms returns as 5030. Zero means no stamp has been received.
void tcp_pcb::fill_timestamps(uint8_t* header) {
  lwip_stat_clock_read();
  uint32_t now = now32();
  uint16_t own = static_cast<uint16_t>(now);
  uint16_t echo = ts_recent == 0 ? 0 : static_cast<uint16_t>(ts_recent + (now - m_ts_recent_ms));
  header[16] = static_cast<uint8_t>(echo);
  header[17] = static_cast<uint8_t>(echo >> 8);
  header[18] = static_cast<uint8_t>(own);
  header[19] = static_cast<uint8_t>(own >> 8);
}

// Stores the peer's stamp for the next echo and derives the retransmission timeout from this one
// sample, without smoothing. Zero in either stamp means absent.
bool tcp_pcb::update_rtt(uint16_t peer_ts, uint16_t echo, bool syn) {
  uint32_t now = now32();
  if (peer_ts != 0) {
    m_ts_recent_ms = now;
    ts_recent = peer_ts;
    if (syn) flags |= TF_TIMESTAMP;
  }
  if (echo == 0) return true;
  lwip_stat_clock_read();
  // The 16-bit cast undoes the wrap: a clock ending in 10 and an echo of 65530 give 16 ms. Round
  // trips of 65536 ms or more cannot be told from shorter ones.
  uint32_t rtt = static_cast<uint16_t>(now - echo);
  lwip_mgr* mgr = get_lwip();
  m_stat.rtt_stat.add(rtt);
  m_stat.rtt_hist.add(rtt);
  if (mgr != nullptr) {
    mgr->m_rtt.add(rtt);
    mgr->m_rtt_hist.add(rtt);
  }
  // Clamped at full width first: a sample of 50 s times the rate does not fit 16 bits.
  double rate = mgr != nullptr ? mgr->m_recv_timeout_rate : 1.3;
  // With the default rate of 1.3, a 20 ms sample gives 26, which the default floor then raises to
  // 60.
  double scaled = static_cast<double>(rtt) * rate;
  int64_t rto = scaled >= 2147483647.0    ? 2147483647
                : scaled <= -2147483647.0 ? -2147483647
                                          : static_cast<int64_t>(scaled);
  int32_t floor_ms = mgr != nullptr ? mgr->m_small_rto_treshold_ms : 60;
  if (rto > kMaxRtoMs) {
    rto = kMaxRtoMs;
    if (mgr != nullptr) ++mgr->m_tcp.rto_clamped_high;
  }
  if (rto < floor_ms) {
    rto = floor_ms;
    if (mgr != nullptr) {
      ++mgr->m_tcp.rto_clamped_low;
      ++mgr->m_small_rto_count;
    }
    VLOG_INFO("Rto smaller than [%d][%d]", floor_ms, static_cast<int>(rto));
  }
  if (rto > kMaxRtoMs) rto = kMaxRtoMs;  // a threshold above 1000 still fits the 16-bit store
  // Applies from the next transmission; timers already running keep their old interval.
  m_rto_ms = static_cast<int16_t>(rto);
  if (mgr != nullptr) mgr->m_rto.add(m_rto_ms);
  return true;
}

void tcp_pcb::on_packet_in() {
  uint32_t now = now32();
  int32_t interval = static_cast<int32_t>(now - m_last_in_ms);
  m_stat.packet_in_hist.add(interval);
  lwip_stat_tcp_input_interval(interval);
  m_last_in_ms = now;
}

void tcp_pcb::on_packet_out() {
  uint32_t now = now32();
  int32_t interval = static_cast<int32_t>(now - m_last_out_ms);
  m_stat.packet_out_hist.add(interval);
  m_last_out_ms = now;
}

// The word is the first sequence number of a segment the peer already holds. Only its timer is
// stopped; the segment stays queued. An unknown number is counted as stale, not treated as an
// error.
bool tcp_pcb::handle_sack_packet(uint32_t word) {
  tcp_seg* seg = m_snd_seq_table->find_by_seq(word);
  if (seg != nullptr) {
    VLOG_INFO("Handling sack [%u]", word);
    tcp_disarm_timer(&seg->m_retransmit_timer);
  } else {
    VLOG_INFO("Igmore sack pkt for it's already acked[%u]", word);
    if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.stale_sacks;
  }
  return true;
}

// Walks back from the tail, so when more segments are held than fit, those nearest the tail are
// reported. The array needs room for kMaxSackWords entries.
size_t tcp_pcb::build_ooseq_ack(uint32_t* words) {
  size_t n = 0;
  for (TLISTNODE* link = m_ooseq_list.prev(); link != &m_ooseq_list && n < kMaxSackWords;
       link = link->prev()) {
    words[n++] = seg_of(link)->seqno();
    if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.sack_words_sent;
  }
  return n;
}

// ---- tables ------------------------------------------------------------------------------------

void TCP_REG_ACTIVE(tcp_pcb* pcb) {
  lwip_mgr* mgr = get_lwip();
  if (mgr == nullptr) return;
  VLOG_INFO("Registering active pcb");
  connection_table& t = mgr->m_active;
  // The bucket comes from m_conn_key, so the key must be complete before registering and unchanged
  // while registered, or lookups miss the connection.
  uint32_t b = tcp_endpoint_hash(pcb->m_conn_key) % t.bucket_count();
  t.m_buckets[b].push_back(&pcb->m_bucket_link);
  t.m_all.push_back(&pcb->m_all_link);
}

void TCP_UNREG_ACTIVE(tcp_pcb* pcb) {
  pcb->m_bucket_link.unlink();
  pcb->m_all_link.unlink();
}

// The hash only picks the bucket; a full key comparison decides. Returns null when nothing matches
// or there is no manager.
tcp_pcb* session_table_find(const tcp_endpoint& key) {
  lwip_mgr* mgr = get_lwip();
  if (mgr == nullptr) return nullptr;
  connection_table& t = mgr->m_active;
  TLISTNODE& bucket = t.m_buckets[tcp_endpoint_hash(key) % t.bucket_count()];
  for (TLISTNODE* n = bucket.next(); n != &bucket; n = n->next()) {
    tcp_pcb* pcb = static_cast<list_tcp_pcb*>(n)->m_owner;
    if (tcp_endpoint_equal(pcb->m_conn_key, key)) return pcb;
  }
  return nullptr;
}

// ---- allocation, open, close -------------------------------------------------------------------

uint32_t initial_seqno() {
  // Adds the clock to the previous value rather than using it alone, so two calls within one
  // millisecond still get different numbers.
  core().iss += now32();
  return core().iss;
}

namespace {

bool port_used(const TLISTNODE& list, uint16_t port, uint32_t* conflicts) {
  bool used = false;
  for (TLISTNODE* n = list.next(); n != &list; n = n->next()) {
    if (static_cast<list_tcp_pcb*>(n)->m_owner->local_port == port) {
      // Counts every holder of the port rather than stopping at the first, since choose_local_port
      // gives up based on this total.
      ++*conflicts;
      used = true;
    }
  }
  return used;
}

}  // namespace

uint16_t choose_local_port() {
  core_state& s = core();
  lwip_mgr* mgr = get_lwip();
  uint32_t conflicts = 0;
  // True on first use, after a reset or after wrapping around; the search then starts from a new
  // time-based and random position.
  if (s.port_counter == kFirstLocalPortCounter) {
    s.port_counter = static_cast<uint16_t>((static_cast<uint32_t>(std::time(nullptr)) & 0xEFFF) +
                                           static_cast<uint32_t>(std::rand()));
  }
  for (;;) {
    uint16_t taken = s.port_counter++;
    // The increment has just wrapped to 0, which means no port, so the search continues from the
    // first port value instead.
    if (taken == 0xFFFF) s.port_counter = kFirstLocalPortCounter;
    uint16_t candidate = s.port_counter;
    bool used = false;
    if (mgr != nullptr) {
      used |= port_used(mgr->m_active.m_all, candidate, &conflicts);
      used |= port_used(mgr->m_time_wait.m_all, candidate, &conflicts);
      used |= port_used(mgr->m_bound, candidate, &conflicts);
      used |= port_used(mgr->m_listeners, candidate, &conflicts);
    }
    // The count adds up over all candidates, which bounds the search. tcp_connect turns the 0 into
    // ERR_BUF.
    if (conflicts > 0x3FFF) return 0;
    if (!used) return candidate;
  }
}

tcp_pcb* tcp_alloc(uint8_t priority) {
  void* block = memp_malloc_tcp_pcb(MEMP_TCP_PCB);
  if (block == nullptr) {
    VLOG_ERROR("Failed to allocate tcp pcb");
    return nullptr;
  }
  VLOG_INFO("[%p]Allocating new pcb", block);
  std::memset(block, 0, sizeof(tcp_pcb));
  tcp_pcb* pcb = new (block) tcp_pcb();
  pcb->priority = priority;
  pcb->snd_buf = 0xFFFF;
  pcb->snd_queue_len = 0;
  pcb->rcv_window = pcb->rcv_adv_window = kTcpWindow;
  pcb->tos = 0;
  pcb->ttl = 255;
  pcb->seg_size = kTcpMss;
  pcb->m_rto_ms = kInitialRtoMs;
  pcb->cong_window = 0xFFFF;
  uint32_t iss = initial_seqno();
  // All send positions start equal, meaning nothing queued or outstanding; tcp_connect sets its
  // own values.
  pcb->snd_wnd_ack = pcb->snd_nxt = pcb->lastack = pcb->snd_tail = iss;
  pcb->recv_cb = default_recv;
  pcb->flags |= TF_TIMESTAMP;
  return pcb;
}

void tcp_arg(tcp_pcb* pcb, void* arg) { pcb->cb_arg = arg; }
void tcp_recv(tcp_pcb* pcb, tcp_recv_fn fn) { pcb->recv_cb = fn; }
void tcp_sent(tcp_pcb* pcb, tcp_sent_fn fn) { pcb->sent_cb = fn; }
void tcp_err(tcp_pcb* pcb, tcp_err_fn fn) { pcb->err_cb = fn; }
void tcp_accept(tcp_pcb* pcb, tcp_accept_fn fn) { pcb->accept_cb = fn; }
// Does nothing: consuming data does not change the advertised window here.
void tcp_recved(tcp_pcb*, uint16_t) {}

// On failure the connection stays CLOSED and unregistered, and the caller still has to release it.
// ERR_OK means only that the attempt has begun; a failed first send is reported through the error
// callback.
int tcp_connect(tcp_pcb* pcb, const velmar::tag_inet_addr_info* addr, uint16_t port,
                tcp_connected_fn connected) {
  if (pcb->state != CLOSED) {
    std::printf("Assertion \"%s\" failed at line %d in %s\n",
                "tcp_connect: can only connect from state CLOSED", __LINE__, __FILE__);
    std::fflush(stdout);
    return ERR_ISCONN;
  }
  VLOG_INFO("tcp_connect to port %hu\n", port);
  if (addr == nullptr) return ERR_VAL;
  pcb->remote_addr = *addr;
  pcb->remote_port = port;
  bool had_port = pcb->local_port != 0;
  if (pcb->local_port == 0) {
    pcb->local_port = choose_local_port();
    if (pcb->local_port == 0) return ERR_BUF;
  }
  pcb->rcv_nxt = 0;
  uint32_t iss = initial_seqno();
  pcb->snd_nxt = iss;
  pcb->lastack = iss - 1;
  // The opening segment takes this number and moves snd_tail to iss: with iss 7000 it carries
  // 6999, and the first data byte gets 7000.
  pcb->snd_tail = iss - 1;
  pcb->rcv_window = pcb->rcv_adv_window = kTcpWindow;
  pcb->rcv_adv_edge = 0;
  pcb->snd_window = 0xFFFF;
  pcb->seg_size = kTcpMss;
  pcb->cong_window = 0xFFFF;
  pcb->ssthresh = 5000;
  pcb->connected_cb = connected;
  lwip_mgr* mgr = get_lwip();
  velmar::cmn_udp_socket* socket =
      mgr != nullptr && mgr->m_netif != nullptr ? mgr->m_netif->create_udp_socket(addr) : nullptr;
  if (socket == nullptr) {
    VLOG_ERROR("Failed to create socket for connect");
    return ERR_MEM;
  }
  pcb->m_udp_socket.reset(socket);
  pcb->m_peer.addr = *addr;
  // The key must include the socket, as tcp_endpoint_equal compares it.
  pcb->m_peer.addr.m_socket = socket;
  pcb->m_peer.remote_port = pcb->remote_port;
  pcb->m_peer.local_port = pcb->local_port;
  pcb->m_conn_key = pcb->m_peer;
  VLOG_INFO("Dumping peer addr[%s]", pcb->m_peer.text().c_str());
  // Borrows the keepalive timeout to limit how long the handshake may take.
  pcb->update_keep_alive_timeout(kConnectTimeoutMs);
  int r = tcp_enqueue_flags(pcb, 0x02 | 0x20);
  if (r != ERR_OK) {
    VLOG_ERROR("Enqueue flags failed");
    return r;
  }
  // Must precede tcp_output, which sends nothing in CLOSED and leaves out the ACK flag in
  // SYN_SENT.
  pcb->state = SYN_SENT;
  // A connection that already had a port may be linked in another list through this same link,
  // which the active table needs next.
  if (had_port) pcb->m_bucket_link.unlink();
  TCP_REG_ACTIVE(pcb);
  tcp_output(pcb);
  return ERR_OK;
}

void tcp_pcb_purge(tcp_pcb* pcb) {
  if (pcb->state == CLOSED || pcb->state == LISTEN || pcb->state == TIME_WAIT) return;
  VLOG_INFO("tcp_pcb_purge\n");
  free_seg_list(&pcb->m_unsent, pcb);
  free_seg_list(&pcb->unacked, pcb);
}

void detach_pcb(tcp_pcb* pcb) {
  TCP_UNREG_ACTIVE(pcb);
  // Must come before the state change, because tcp_pcb_purge skips a CLOSED connection.
  tcp_pcb_purge(pcb);
  pcb->state = CLOSED;
}

// Drops unsent and unacknowledged segments at once, without queuing a FIN.
int tcp_close(tcp_pcb* pcb) {
  VLOG_INFO("tcp_close: closing in %s", tcp_state_name(pcb->state));
  if (pcb->state != LISTEN) pcb->flags |= TF_RXCLOSED;
  detach_pcb(pcb);
  // A closed connection sends nothing more: no probe, no retransmission, before it is freed.
  pcb->stop_timers();
  // Freeing is delayed because callers further up may still read the connection, as tcp_output
  // does after a failed send.
  tcp_arm_timer(&pcb->m_remove_timer, kRemoveDelayMs);
  pcb->m_stat.set_error_reasion(m_error_close_normal);
  return ERR_OK;
}

int default_recv(void*, tcp_pcb* pcb, pbuf* p, int result) {
  // A null buffer with ERR_OK signals the end of the peer's data, so a connection without its own
  // receive callback closes itself.
  if (p == nullptr && result == ERR_OK) tcp_close(pcb);
  return ERR_OK;
}

void tcp_core_reset() {
  core().port_counter = kFirstLocalPortCounter;
  core().iss = kInitialSeqnoBase;
}

}  // namespace velmar_p2p
