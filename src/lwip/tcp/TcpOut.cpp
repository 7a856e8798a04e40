/*
 * Turns data, flags and acknowledgements into TCP segments and sends each as one datagram.
 * tcp_write and tcp_enqueue_flags only append to m_unsent and advance snd_tail; tcp_output later
 * sends at most one fast retransmission and one unsent segment per call, moving the latter to
 * unacked if it takes sequence space. Pure ACKs, probes and resets are built on the stack and
 * bypass the queues. Everything leaves through ip_output, where a failed send ends the connection,
 * so callers recheck its state before touching a segment again.
 */
#include <cerrno>
#include <cstring>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/core/NetIf.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

namespace {

// Compares through the signed difference, so order survives wraparound: a = 5 and b = 0xFFFFFFF0
// differ by 21, so a is later. Valid while the two are less than 2^31 apart.
bool seq_gt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Header of a segment: the acknowledgement number and window are written at each transmission.
void tcp_create_segment(tcp_seg* seg, tcp_pcb* pcb, uint8_t flags, uint32_t seqno) {
  // Taken before the payload moves back, because move_payload also adds the header to len: 100
  // data bytes give m_len 100 and len 120.
  seg->m_len = seg->m_holder.m_pbuf.len;
  seg->m_holder.move_payload(-static_cast<int>(kHeaderSize));
  seg->m_hdr = seg->m_holder.m_pbuf.payload;
  seg->m_seqno = seqno;
  seg->m_flags = flags;
  uint8_t* h = seg->m_hdr;
  std::memset(h, 0, kHeaderSize);
  put_be16(h, pcb->local_port);
  put_be16(h + 2, pcb->remote_port);
  put_be32(h + 4, seqno);
  // The header length in words fills the top four bits and the flags end up in byte 13, which
  // later code patches directly. A SYN gives 0x5002.
  put_be16(h + 12, static_cast<uint16_t>(5u << 12 | flags));
  seg->m_pcb = pcb;
  pcb->m_stat.add(m_total_send_segment_count);
  pcb->m_all_segs.push_back(&seg->m_all_link);
  pcb->m_snd_seq_table->insert(&seg->m_seq_link, seqno);
  pcb->m_snd_end_table->insert(&seg->m_end_link, seg->end_seqno());
  ++pcb->m_send_seg_count;
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.live_segments;
}

// A header for a pure ACK or probe into out (20 + option bytes, 4 spare behind).
size_t tcp_output_alloc_header(tcp_pcb* pcb, size_t optlen, uint32_t seqno, uint8_t* out) {
  if (optlen + kHeaderSize >= 64) {
    VLOG_ERROR("Failed to allocate packet for optlen too large[%d]", static_cast<int>(optlen));
  }
  std::memset(out, 0, kHeaderSize);
  put_be16(out, pcb->local_port);
  put_be16(out + 2, pcb->remote_port);
  put_be32(out + 4, seqno);
  put_be32(out + 8, pcb->rcv_nxt);
  // Options lengthen the header field by whole words, so optlen must be a multiple of 4: 8 option
  // bytes give 7 words.
  put_be16(out + 12, static_cast<uint16_t>((5u + optlen / 4) << 12 | TCP_ACK));
  put_be16(out + 14, pcb->rcv_adv_window);
  pcb->rcv_adv_edge = pcb->rcv_nxt + pcb->rcv_adv_window;
  // The length already includes the options, but only the fixed header was filled; the caller
  // writes the option bytes.
  return kHeaderSize + optlen;
}

}  // namespace

// Returns the result of delif_output, zero on success. A null pcb, as tcp_rst passes, skips
// timestamps, statistics and failure handling.
int ip_output(uint8_t* buffer, size_t length, tcp_pcb* pcb, tcp_endpoint* to) {
  lwip_mgr* mgr = get_lwip();
  if (mgr != nullptr) ++mgr->m_tcp.ip_outputs;
  if (pcb != nullptr) {
    // Stamped at every transmission, so a retransmitted segment carries the current time rather
    // than that of its first send.
    pcb->fill_timestamps(buffer);
    pcb->m_stat.add(m_total_udp_send_len, static_cast<double>(length));
    pcb->on_packet_out();
  }
  send_tcp_debug_print(buffer, static_cast<int>(length));
  if (mgr != nullptr && mgr->m_dump_send_udp) udp_dump_hook("lwip_udp_send", buffer, length);
  int r = delif_output(pcb != nullptr ? &pcb->m_qel : nullptr, buffer, length, &to->addr);
  if (r != 0 && pcb != nullptr) {
    // Saved before later calls can overwrite errno; on_send_fail logs it.
    pcb->m_stat.m_errno = errno;
    pcb->m_stat.set_error_reasion(m_error_close_socket_write_error);
    pcb->on_send_fail();
  }
  return r;
}

// All or nothing: pieces gather in a local list, and the connection's queue and counters change
// only once every piece exists. With seg_size 1000, 2500 bytes become 1000, 1000 and 500 at
// offsets 0, 1000 and 2000. Zero length queues nothing and returns ERR_OK.
int tcp_write(tcp_pcb* pcb, const void* data, uint16_t length, uint8_t apiflags) {
  VLOG_INFO("tcp_write(pcb=%p, data=%p, len=%hu, apiflags=%hu)\n", static_cast<void*>(pcb), data,
            length, static_cast<unsigned short>(apiflags | 1));
  // An ended connection sends nothing more; queued data would only wait for its free.
  if (pcb->ended()) return ERR_RST;
  const auto* bytes = static_cast<const uint8_t*>(data);
  TLISTNODE queued;
  uint16_t count = 0;
  tcp_seg* last = nullptr;
  for (uint32_t offset = 0; offset < length; offset += pcb->seg_size) {
    uint16_t piece =
        static_cast<uint16_t>(length - offset < pcb->seg_size ? length - offset : pcb->seg_size);
    tcp_seg* seg = tcp_allocate_seg();
    if (seg == nullptr) {
      // Nothing of a failed write stays queued: the next write takes the same sequence numbers.
      VLOG_ERROR("Failed to allocate segment");
      while (!queued.empty()) tcp_seg_free(seg_of(queued.next()), pcb);
      pcb->m_stat.set_error_reasion(m_error_close_write_error);
      return ERR_MEM;
    }
    seg->m_holder.pbuf_alloc(piece);
    // The data is copied, so the caller may reuse its buffer on return.
    std::memcpy(seg->m_holder.m_pbuf.payload, bytes + offset, piece);
    ++count;
    tcp_create_segment(seg, pcb, 0, pcb->snd_tail + offset);
    queued.push_back(&seg->m_queue_link);
    // The segment's own timer makes it go out through retransmit() even if no tcp_output call
    // reaches it first.
    seg->set_rtt_timeout(1);
    last = seg;
  }
  pcb->m_unsent.splice_back(&queued);
  pcb->snd_tail += length;
  pcb->snd_buf = static_cast<uint16_t>(pcb->snd_buf - length);
  pcb->snd_queue_len = static_cast<uint16_t>(pcb->snd_queue_len + count);
  if (last != nullptr) {
    // Set in both places because the header was already written from m_flags; only the last piece
    // of a write carries it.
    last->m_flags |= TCP_PSH;
    last->m_hdr[13] |= TCP_PSH;
  }
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.writes;
  pcb->m_stat.add(m_total_send_packet_count);
  return ERR_OK;
}

int tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags) {
  lwip_mgr* mgr = get_lwip();
  int32_t limit = mgr != nullptr ? mgr->m_max_send_seg_per_pcb : 300;
  if (static_cast<int64_t>(pcb->m_send_seg_count) >= limit) {
    VLOG_ERROR("Total send seg count max reached.[%d] >= [%d]",
               static_cast<int>(pcb->m_send_seg_count), static_cast<int>(limit));
    return ERR_MEM;
  }
  tcp_seg* seg = tcp_allocate_seg();
  if (seg == nullptr) {
    VLOG_ERROR("Failed to allocate");
    return ERR_MEM;
  }
  seg->m_holder.pbuf_alloc(0);
  tcp_create_segment(seg, pcb, flags, pcb->snd_tail);
  pcb->m_unsent.push_back(&seg->m_queue_link);
  // SYN and FIN each take one sequence number. The segment was created first, so it carries the
  // value before this step.
  if ((flags & (TCP_SYN | TCP_FIN)) != 0) {
    ++pcb->snd_tail;
    --pcb->snd_buf;
  }
  if ((flags & TCP_FIN) != 0) pcb->flags |= TF_FIN;
  ++pcb->snd_queue_len;
  return ERR_OK;
}

// Serves first sends and retransmissions alike, refreshing the acknowledgement and window each
// time.
void tcp_output_segment(tcp_seg* seg, tcp_pcb* pcb) {
  uint8_t* h = seg->m_hdr;
  // In SYN_SENT nothing has been received yet, so there is no number to acknowledge.
  if (pcb->state != SYN_SENT) {
    seg->m_flags |= TCP_ACK;
    h[13] |= TCP_ACK;
  }
  put_be32(h + 8, pcb->rcv_nxt);
  put_be16(h + 14, pcb->rcv_adv_window);
  pcb->rcv_adv_edge = pcb->rcv_nxt + pcb->rcv_adv_window;
  ++seg->m_send_count;
  pcb->m_stat.add(m_total_dupsend_segment_count);
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.segment_sends;
  if (ip_output(h, kHeaderSize + seg->m_len, pcb, &pcb->m_peer) != 0) {
    VLOG_ERROR("Failed to send segment[%d]", pcb->m_stat.m_errno);
  }
  // Checked before seg is used: a failed send stops all timers and may have freed the segment, and
  // rearming would let an ended connection send again.
  if (!pcb->ended()) seg->set_rtt_timeout(static_cast<uint32_t>(pcb->m_rto_ms));
}

int tcp_output(tcp_pcb* pcb, bool head_only) {
  if (pcb == tcp_input_pcb()) return ERR_OK;
  lwip_stat_tcp_output();
  if (pcb->ended() || pcb->state == CLOSED) return ERR_OK;
  // A separate ACK is needed only when no unsent segment can carry it.
  if ((pcb->flags & TF_ACK_NOW) != 0 && pcb->m_unsent.empty()) {
    VLOG_INFO("Calling tcp_send_empty_ack");
    return tcp_send_empty_ack(pcb);
  }
  lwip_mgr* mgr = get_lwip();
  if (!pcb->m_fast_rexmit_queue.empty()) {
    tcp_seg* seg = seg_of(pcb->m_fast_rexmit_queue.next());
    VLOG_INFO("Doing fast retransmit for tcp_output [%u]", seg->seqno());
    // Unlinked before sending, so the same request is not served twice.
    seg->m_fast_link.unlink();
    tcp_output_segment(seg, pcb);
  }
  if (!pcb->m_unsent.empty() && !pcb->ended()) {
    tcp_seg* seg = seg_of(pcb->m_unsent.next());
    // This segment carries the acknowledgement, so none is pending any more, except in SYN_SENT,
    // where it carries none.
    if (pcb->state != SYN_SENT) pcb->flags &= static_cast<uint8_t>(~(TF_ACK_DELAY | TF_ACK_NOW));
    if (mgr != nullptr) ++mgr->m_tcp.output_sends;
    tcp_output_segment(seg, pcb);
    // A failed send ends the connection, and its error callback may already have closed it
    // (freeing the segment): nothing more to do then.
    if (pcb->ended() || pcb->state == CLOSED) return ERR_OK;
    // Moves forward only; a segment its timer already sent must not pull it back.
    if (seq_gt(seg->end_seqno(), pcb->snd_nxt)) pcb->snd_nxt = seg->end_seqno();
    // Only a segment that takes sequence space can be acknowledged, so one without it is freed at
    // once.
    if (static_cast<int32_t>(seg->end_seqno() - seg->seqno()) > 0) {
      pcb->unacked.push_back(&seg->m_queue_link);
    } else {
      tcp_seg_free(seg, pcb);
    }
    if (head_only) {
      VLOG_INFO("Only retransmit the head part of the packet.");
      return ERR_OK;
    }
  }
  pcb->flags &= static_cast<uint8_t>(~TF_OUTPUT_MARK);
  if (!pcb->ended()) pcb->update_keepalive_timer();
  return ERR_OK;
}

// Sends an ACK whose options list the out-of-order segments held. It returns ERR_OK even if
// sending fails, since ip_output has then ended the connection.
int tcp_send_empty_ack(tcp_pcb* pcb) {
  uint32_t words[kMaxSackWords];
  size_t n = pcb->build_ooseq_ack(words);
  uint8_t out[kHeaderSize + kMaxSackWords * 4 + kCheckValueSize];
  size_t len = tcp_output_alloc_header(pcb, n * 4, pcb->snd_nxt, out);
  pcb->flags &= static_cast<uint8_t>(~(TF_ACK_DELAY | TF_ACK_NOW));
  for (size_t i = 0; i < n; ++i) {
    // The words go out low byte first, unlike the header fields: 0x01020304 becomes 04 03 02 01.
    uint8_t* w = out + kHeaderSize + i * 4;
    w[0] = static_cast<uint8_t>(words[i]);
    w[1] = static_cast<uint8_t>(words[i] >> 8);
    w[2] = static_cast<uint8_t>(words[i] >> 16);
    w[3] = static_cast<uint8_t>(words[i] >> 24);
  }
  // Counts an acknowledgement number once, while the counter below also takes repeats.
  if (seq_gt(pcb->rcv_nxt, pcb->m_last_ack_counted)) {
    pcb->m_stat.add(m_total_send_ack_count);
    pcb->m_last_ack_counted = pcb->rcv_nxt;
  }
  pcb->m_stat.add(m_total_dupsend_ack_count);
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.acks_sent;
  if (ip_output(out, len, pcb, &pcb->m_peer) != 0) VLOG_ERROR("Faied to send");
  return ERR_OK;
}

void tcp_keepalive(tcp_pcb* pcb) {
  uint8_t out[kHeaderSize + kCheckValueSize];
  // One below snd_nxt is a number already used, which prompts the peer to answer with an ACK
  // without consuming sequence space.
  size_t len = tcp_output_alloc_header(pcb, 0, pcb->snd_nxt - 1, out);
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.keepalives_sent;
  if (ip_output(out, len, pcb, &pcb->m_peer) != 0) VLOG_ERROR("Failed to send");
  VLOG_INFO("tcp_keepalive: seqno %lu ackno %lu.\n", static_cast<unsigned long>(pcb->snd_nxt - 1),
            static_cast<unsigned long>(pcb->rcv_nxt));
}

void tcp_rst(uint32_t seqno, uint32_t ackno, uint16_t src_port, uint16_t dst_port,
             const tcp_endpoint& to) {
  uint8_t out[kHeaderSize + kCheckValueSize] = {};
  put_be16(out, src_port);
  put_be16(out + 2, dst_port);
  put_be32(out + 4, seqno);
  put_be32(out + 8, ackno);
  put_be16(out + 12, static_cast<uint16_t>(5u << 12 | TCP_RST | TCP_ACK));
  put_be16(out + 14, 0xFFFF);
  // ip_output takes a non-const endpoint, so it gets a copy.
  tcp_endpoint dest = to;
  if (ip_output(out, kHeaderSize, nullptr, &dest) != 0) VLOG_ERROR("Failed to call ip output");
  VLOG_INFO("tcp_rst: seqno %lu ackno %lu.\n", static_cast<unsigned long>(seqno),
            static_cast<unsigned long>(ackno));
}

}  // namespace velmar_p2p
