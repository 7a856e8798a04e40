/*
 * Takes one received datagram through its connection. tcp_input parses the header into a single
 * shared input state, finds the connection by address and ports, and hands it to tcp_process,
 * which completes a handshake or passes the segment to tcp_receive. There, acknowledged segments
 * are freed, in-order data is delivered and early data is held until the gap closes. Reset and FIN
 * travel back in recv_flags, and tcp_input acts on them last, when the shared state no longer
 * names the connection.
 */
#include <cstring>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/LwipStatReport.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

namespace {

// Input flags of one call.
enum : uint8_t {
  // Kept in recv_flags of the input state, not in pcb->flags, whose own TF_ constants reuse these
  // values.
  TF_RESET = 0x08,
  TF_CLOSED = 0x10,
  TF_GOT_FIN = 0x20,
};

// The working state of one input call; the stack mutex serialises calls.
struct tcp_input_state {
  tcp_pcb* pcb = nullptr;
  const uint8_t* hdr = nullptr;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t seqno = 0;
  uint32_t ackno = 0;
  uint8_t hdr_words = 5;
  uint8_t flags = 0;
  uint16_t window = 0;
  uint16_t echo = 0;
  uint16_t own = 0;
  // Sequence numbers used: the payload bytes plus one for SYN or FIN.
  uint16_t tcplen = 0;
  uint8_t recv_flags = 0;
  // Points into the caller's datagram and must not outlive the call, which is why held segments
  // are copied.
  pbuf data;
  tcp_endpoint src;
};

tcp_input_state& in() {
  static tcp_input_state* s = new tcp_input_state();
  return *s;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The signed difference keeps the order across the 32-bit wrap: 0xFFFFFFF0 minus 0x10 is -32, so
// the first comes earlier.
bool seq_lt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
bool seq_gt(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

void reopen_window(tcp_pcb* pcb, uint32_t length) {
  // Summed in 32 bits so that the cap works: 65000 + 1000 is held at 65535 instead of wrapping to
  // 464.
  uint32_t w = static_cast<uint32_t>(pcb->rcv_window) + length;
  pcb->rcv_window = static_cast<uint16_t>(w > kTcpWindow ? kTcpWindow : w);
}

// Hands a payload to the socket object. Consumed data re-opens the receive window.
int deliver(tcp_pcb* pcb, pbuf* p) {
  int r = ERR_OK;
  if (pcb->socket_attached()) {
    pcb->m_stat.add(m_total_recv_segment_count);
    if (pcb->recv_cb != nullptr) {
      r = pcb->recv_cb(pcb->cb_arg, pcb, p, ERR_OK);
    } else {
      r = default_recv(pcb->cb_arg, pcb, p, ERR_OK);
    }
  }
  reopen_window(pcb, p->len);
  return r;
}

// Holds a copy of an out-of-order segment, or answers null when it cannot be held.
tcp_seg* tcp_seg_copy(tcp_pcb* pcb) {
  tcp_input_state& s = in();
  lwip_mgr* mgr = get_lwip();
  if (s.data.len > kPbufPayloadRoom) return nullptr;
  int32_t limit = mgr != nullptr ? mgr->m_max_recv_seg_per_pcb : 100;
  // At the limit the segment is dropped; rcv_nxt has not moved, so the peer still has to resend
  // it.
  if (static_cast<int64_t>(pcb->m_recv_seg_count) >= limit) return nullptr;
  tcp_seg* seg = tcp_allocate_seg();
  if (seg == nullptr) {
    VLOG_ERROR("Failed to allocate seg copy");
    return nullptr;
  }
  seg->m_net_order = 0;
  seg->m_flags = s.flags;
  seg->m_seqno = s.seqno;
  seg->m_len = s.data.len;
  seg->m_pcb = pcb;
  seg->m_holder.pbuf_alloc(s.data.len);
  std::memcpy(seg->m_holder.m_pbuf.payload, s.data.payload, s.data.len);
  seg->m_hdr = seg->m_holder.m_pbuf.payload - kHeaderSize;
  std::memcpy(seg->m_hdr, s.hdr, kHeaderSize);
  ++pcb->m_recv_seg_count;
  if (mgr != nullptr && pcb->m_recv_seg_count > mgr->m_tcp.held_peak) {
    mgr->m_tcp.held_peak = pcb->m_recv_seg_count;
  }
  return seg;
}

void tcp_parseopt(tcp_pcb* pcb) {
  tcp_input_state& s = in();
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.parseopts;
  pcb->update_rtt(s.own, s.echo, (s.flags & TCP_SYN) != 0);
  // Extra header words are read as SACK words when there is no payload, SYN or FIN. With hdr_words
  // 8, three are read at offsets 20, 24 and 28, which tcp_input has checked to be present.
  if (s.hdr_words > 5 && s.tcplen == 0) {
    for (uint8_t i = 0; i < s.hdr_words - 5; ++i) {
      pcb->handle_sack_packet(le32(s.hdr + kHeaderSize + i * 4u));
    }
  }
}

void tcp_receive(tcp_pcb* pcb) {
  tcp_input_state& s = in();
  lwip_mgr* mgr = get_lwip();
  if ((s.flags & TCP_ACK) != 0) {
    pcb->m_stat.add(m_total_duprecv_ack_count);
    if (seq_gt(s.ackno, pcb->lastack)) {
      pcb->m_stat.add(m_total_recv_ack_count);
      // Walks back from the acknowledged number, freeing the segment that ends there and going on
      // from its start. With segments 100-200 and 200-300, an ACK of 300 frees the second, then
      // the first. An ACK inside a segment matches no end and leaves lastack alone.
      uint32_t cur = s.ackno;
      bool freed = false;
      while (tcp_seg* seg = pcb->m_snd_end_table->find_by_end(cur)) {
        pcb->lastack = s.ackno;
        freed = true;
        uint32_t start = seg->seqno();
        tcp_seg_free(seg, pcb);
        if (start == cur) break;
        cur = start;
      }
      if (!freed) VLOG_ERROR("Nothing to ack here. ackno[%u]", s.ackno);
    } else {
      pcb->acked_bytes = 0;
      // A bare repeat of lastack suggests the segment starting there was lost. The third one
      // resends it if its timer is armed, and counting restarts at 0; a segment with data or an
      // older ACK also clears the count.
      if (s.tcplen == 0 && s.ackno == pcb->lastack) {
        if (pcb->dup_ack_count < 255) ++pcb->dup_ack_count;
        if (pcb->dup_ack_count >= 3) {
          pcb->dup_ack_count = 0;
          tcp_seg* seg = pcb->m_snd_seq_table->find_by_seq(s.ackno);
          if (seg != nullptr) {
            if (seg->m_retransmit_timer.armed()) {
              pcb->m_stat.add(m_retransmit_fast_count);
              if (mgr != nullptr) ++mgr->m_tcp.fast_retransmits;
              seg->do_fast_retransmit();
            }
          } else if (pcb->m_send_seg_count != 0) {
            VLOG_ERROR("The next required packet is not within the packet table ackno[%u]",
                       s.ackno);
          }
        }
      } else {
        pcb->dup_ack_count = 0;
      }
    }
  }
  // Segments that carry nothing new end here. One outside the window still asks for an ACK: with
  // rcv_nxt 1000, a probe at 999 sets TF_ACK_NOW.
  if (s.tcplen == 0 || pcb->state >= CLOSE_WAIT) {
    if (seq_lt(s.seqno, pcb->rcv_nxt) || seq_gt(s.seqno, pcb->rcv_nxt + pcb->rcv_window - 1)) {
      pcb->flags |= TF_ACK_NOW;
    }
    return;
  }
  if (s.seqno == pcb->rcv_nxt) {
    pcb->m_stat.add(m_total_recv_packet_count);
    // Moved before delivery, so that a connection datagram sent from the callback already carries
    // the new number.
    pcb->rcv_nxt = s.seqno + s.tcplen;
    pcb->rcv_window = static_cast<uint16_t>(pcb->rcv_window - s.tcplen);
    if ((s.flags & TCP_FIN) != 0) s.recv_flags |= TF_GOT_FIN;
    if (s.data.len > 0) deliver(pcb, &s.data);
    // Held segments that now continue the stream.
    while (tcp_seg* seg = pcb->m_ooseq_table->find_by_seq(pcb->rcv_nxt)) {
      // With rcv_nxt at 1500, a held segment of 500 bytes starting there moves it to 2000. It is
      // freed after delivery because its own buffer holds the data.
      uint16_t len =
          static_cast<uint16_t>(seg->m_len + ((seg->flags() & (TCP_SYN | TCP_FIN)) ? 1 : 0));
      pcb->rcv_nxt += len;
      pcb->rcv_window = static_cast<uint16_t>(pcb->rcv_window - len);
      if ((seg->flags() & TCP_FIN) != 0) s.recv_flags |= TF_GOT_FIN;
      if (seg->m_len > 0) {
        if (deliver(pcb, &seg->m_holder.m_pbuf) != ERR_OK) VLOG_ERROR("Failed to recv packet");
      } else if ((seg->flags() & TCP_FIN) == 0) {
        VLOG_ERROR("Seg in ooseq length < 0");
      }
      tcp_seg_free(seg, pcb);
    }
  } else if (seq_gt(s.seqno, pcb->rcv_nxt)) {
    if (pcb->m_ooseq_table->find_by_seq(s.seqno) != nullptr) {
      if (mgr != nullptr) ++mgr->m_tcp.duplicates;
    } else if (s.seqno + s.tcplen - pcb->rcv_nxt > kOoseqWindow) {
      // Held segments stay within a window's reach of rcv_nxt.
      if (mgr != nullptr) ++mgr->m_tcp.ooseq_dropped;
    } else if (tcp_seg* seg = tcp_seg_copy(pcb)) {
      pcb->m_ooseq_table->insert(&seg->m_seq_link, seg->seqno());
      pcb->m_ooseq_list.push_back(&seg->m_all_link);
    } else {
      VLOG_ERROR("Falied to copy seg");
      if (mgr != nullptr) ++mgr->m_tcp.ooseq_dropped;
    }
  } else {
    if (mgr != nullptr) ++mgr->m_tcp.duplicates;
    pcb->m_stat.add(m_total_duprecv_segment_count);
  }
  tcp_send_empty_ack(pcb);
}

int tcp_process(tcp_pcb* pcb) {
  tcp_input_state& s = in();
  if ((s.flags & TCP_RST) != 0) {
    // Every RST is taken, whatever its sequence number.
    VLOG_INFO("tcp_process: Connection RESET\n");
    s.recv_flags |= TF_RESET;
    pcb->flags &= static_cast<uint8_t>(~TF_ACK_DELAY);
    return ERR_RST;
  }
  // Outside the handshake states a SYN asks for an ACK and goes no further, so its timestamps do
  // not reach update_rtt.
  if ((s.flags & TCP_SYN) != 0 && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
    pcb->flags |= TF_ACK_NOW;
    return ERR_OK;
  }
  tcp_parseopt(pcb);
  switch (pcb->state) {
    case SYN_SENT: {
      tcp_seg* syn = pcb->unacked.empty() ? nullptr : seg_of(pcb->unacked.next());
      // The SYN itself uses one number: sent with 6510, it must be acknowledged by exactly 6511.
      if ((s.flags & TCP_ACK) != 0 && (s.flags & TCP_SYN) != 0 && syn != nullptr &&
          s.ackno == syn->seqno() + 1) {
        ++pcb->snd_buf;
        pcb->rcv_nxt = s.seqno + 1;
        pcb->rcv_adv_edge = pcb->rcv_nxt;
        pcb->lastack = s.ackno;
        pcb->snd_window = 0xFFFF;
        pcb->peer_window = s.window;
        pcb->snd_wnd_seq = s.seqno - 1;
        pcb->state = ESTABLISHED;
        pcb->ssthresh = static_cast<uint16_t>(pcb->seg_size * 60);
        pcb->cong_window = 0xFFFF;
        --pcb->snd_queue_len;
        tcp_seg_free(syn, pcb);
        // Set before connected_cb runs, so the callback already sees it.
        if ((s.flags & TCP_URG) != 0) pcb->m_compressed_ok = 1;
        if (pcb->socket_attached() && pcb->connected_cb != nullptr) {
          // After ERR_ABRT the pcb may be gone; tcp_input sees this code and leaves it alone.
          if (pcb->connected_cb(pcb->cb_arg, pcb, ERR_OK) == ERR_ABRT) return ERR_ABRT;
        }
        pcb->flags |= TF_ACK_NOW;
      } else if ((s.flags & TCP_ACK) != 0) {
        tcp_rst(s.ackno, s.seqno + s.tcplen, s.dst_port, s.src_port, s.src);
      }
      return ERR_OK;
    }
    case ESTABLISHED:
    case CLOSE_WAIT:
      lwip_stat_tcp_receive();
      tcp_receive(pcb);
      // An in-order FIN ends the peer's stream: the entry reports it to the socket object.
      if ((s.recv_flags & TF_GOT_FIN) != 0) {
        pcb->m_stat.set_error_reasion(m_error_close_by_peer_fin);
      }
      return ERR_OK;
    default:
      return ERR_OK;
  }
}

}  // namespace

// Data callbacks see their connection here; it is null again before the end-of-stream callback and
// tcp_output run.
tcp_pcb* tcp_input_pcb() { return in().pcb; }

void tcp_input(pbuf* p) {
  tcp_input_state& s = in();
  lwip_mgr* mgr = get_lwip();
  if (mgr != nullptr) ++mgr->m_tcp.inputs;
  if (p == nullptr || p->payload == nullptr || p->len < kHeaderSize) return;
  const uint8_t* h = p->payload;
  recv_tcp_debug_print(h, p->len);
  uint8_t words = static_cast<uint8_t>(h[12] >> 4);
  // With 8 words, 32 bytes must be present, or the payload length computed below would wrap.
  if (words < 5 || words * 4u > p->len) {
    // A header length below the fixed header would make the header part of the data.
    VLOG_INFO("tcp_input: short packet\n");
    if (mgr != nullptr) ++mgr->m_tcp.short_packets;
    return;
  }
  s.hdr = h;
  s.hdr_words = words;
  s.src_port = be16(h);
  s.dst_port = be16(h + 2);
  s.seqno = be32(h + 4);
  s.ackno = be32(h + 8);
  s.flags = h[13];
  s.window = be16(h + 14);
  // The stamps are stored low byte first, in the bytes where standard TCP has its checksum and
  // urgent pointer.
  s.echo = static_cast<uint16_t>(h[16] | h[17] << 8);
  s.own = static_cast<uint16_t>(h[18] | h[19] << 8);
  s.data.payload = const_cast<uint8_t*>(h) + words * 4u;
  s.data.len = static_cast<uint16_t>(p->len - words * 4u);
  s.data.flags = (s.flags & TCP_PSH) != 0 ? 1 : 0;
  s.data.addr = p->addr;
  s.tcplen = static_cast<uint16_t>(s.data.len + ((s.flags & (TCP_SYN | TCP_FIN)) != 0 ? 1 : 0));
  s.src.addr = p->addr;
  s.src.remote_port = s.src_port;
  s.src.local_port = s.dst_port;
  tcp_pcb* pcb = session_table_find(s.src);
  if (pcb == nullptr) {
    VLOG_INFO("tcp_input: no PCB match found, resetting.\n");
    // A reset is not answered with a reset, or two ends without a connection could keep answering
    // each other.
    if ((s.flags & TCP_RST) == 0) {
      if (mgr != nullptr) ++mgr->m_tcp.resets_sent;
      tcp_rst(s.ackno, s.seqno + s.tcplen, s.dst_port, s.src_port, s.src);
    }
    return;
  }
  pcb->on_packet_in();
  pcb->m_peer = s.src;
  pcb->update_keep_alive_timeout();
  // The state outlives the call, so flags left by the previous datagram are cleared here.
  s.recv_flags = 0;
  s.pcb = pcb;
  pcb->m_stat.add(m_total_udp_recv_len, s.data.len);
  lwip_stat_tcp_process();
  int r = tcp_process(pcb);
  if (r != ERR_ABRT) {
    if ((s.recv_flags & (TF_RESET | TF_CLOSED)) != 0) {
      s.pcb = nullptr;
      // Recorded before notify_exit, which can lead to the block being freed.
      pcb->m_stat.set_error_reasion(m_error_close_by_peer_rst);
      pcb->notify_exit();
    } else {
      bool aborted = false;
      if ((s.recv_flags & TF_GOT_FIN) != 0) {
        // The FIN took one from rcv_window that deliver, which counts payload bytes, did not give
        // back.
        if (pcb->rcv_window != kTcpWindow) ++pcb->rcv_window;
        s.pcb = nullptr;
        if (pcb->recv_cb != nullptr &&
            pcb->recv_cb(pcb->cb_arg, pcb, nullptr, ERR_OK) == ERR_ABRT) {
          aborted = true;
        }
      }
      s.pcb = nullptr;
      if (!aborted) tcp_output(pcb);
    }
  }
  s.pcb = nullptr;
}

}  // namespace velmar_p2p
