/*
 * Takes in received datagrams, tests and strips their check value and passes them on by their
 * flags. ip_input sends connection datagrams to one of two handlers and the others to tcp_input.
 * Both handlers find the connection through datagram_connection and give the payload to its
 * m_datagram_handler; the compressed one first puts a rebuilt Marl head in front.
 */
#include "lwip/core/IpInput.h"

#include <cstring>

#include "base/storage/log/Log.h"
#include "brel/classic/MarlPkg.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The connection of a connection datagram, its keep-alive and timestamps taken; null when none.
tcp_pcb* datagram_connection(pbuf* p) {
  // The ports and both timestamps are read at fixed offsets up to byte 19, so the whole 20-byte
  // header must be there.
  if (p->len <= 19) {
    VLOG_ERROR("Failed to handle udp packet");
    return nullptr;
  }
  tcp_endpoint key;
  key.addr = p->addr;
  key.remote_port = be16(p->payload);
  key.local_port = be16(p->payload + 2);
  tcp_pcb* pcb = session_table_find(key);
  if (pcb == nullptr) {
    VLOG_INFO("Failed to find ip by session[%s]", key.text().c_str());
    return nullptr;
  }
  pcb->update_keep_alive_timeout();
  const uint8_t* h = p->payload;
  pcb->update_rtt(static_cast<uint16_t>(h[18] | h[19] << 8),
                  static_cast<uint16_t>(h[16] | h[17] << 8));
  pcb->on_packet_in();
  // Keep-alive, round-trip time and packet-in are already updated here, so a datagram without a
  // handler still keeps the connection alive; only its payload is dropped.
  if (pcb->m_datagram_handler == nullptr) {
    VLOG_INFO("Null callback here");
    return nullptr;
  }
  return pcb;
}

}  // namespace

int handle_udp_packet_2(pbuf* p) {
  VLOG_INFO("Handling udp packet here.");
  tcp_pcb* pcb = datagram_connection(p);
  if (pcb == nullptr) return 0;
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.datagrams_received;
  pcb->m_datagram_handler->on_udp_recv(pcb, p->payload + kHeaderSize, p->len - kHeaderSize);
  return 1;
}

int handle_udp_packet_2_urg(pbuf* p) {
  tcp_pcb* pcb = datagram_connection(p);
  if (pcb == nullptr) return 0;
  // The sender left out the Marl head of a DATA packet and packed three of its fields into the
  // sequence slot: the rest of the head is rebuilt here.
  const uint8_t* h = p->payload;
  // Bytes 34 12 01 02 give 0x02011234: body version 0x1234, encrypted 1, compress flag 2.
  uint32_t slot = static_cast<uint32_t>(h[4]) | static_cast<uint32_t>(h[5]) << 8 |
                  static_cast<uint32_t>(h[6]) << 16 | static_cast<uint32_t>(h[7]) << 24;
  size_t body = p->len - kHeaderSize;
  MarlPkg pkg;
  pkg.init();
  pkg.stBase.wMagic = MARL_MAGIC;
  pkg.stBase.wHeadVersion = 9;
  pkg.stBase.wCommand = MARL_CMD_DATA;
  pkg.stBase.dwSequence = 0;
  pkg.stBase.dwHeadLen = 0;
  pkg.stBase.dwBodyLen = static_cast<uint32_t>(body);
  unpack_compressed_slot(slot, &pkg.stBase.wBodyVersion, &pkg.stBase.bEncrypted,
                         &pkg.stExtend.stData.bCompressFlag);
  uint8_t buffer[kSendScratchSize];
  size_t used = 0;
  int rc = pkg.packToBuffer(buffer, sizeof buffer, &used);
  // Tested before the copy, because head and body share one fixed buffer: behind a 24-byte head,
  // 1000 body bytes still fit in 1024 and 1001 are dropped.
  if (rc != 0 || used + body > sizeof buffer) {
    VLOG_ERROR("Failed to pack packet for [%d]", rc);
    return 0;
  }
  std::memcpy(buffer + used, p->payload + kHeaderSize, body);
  if (lwip_mgr* mgr = get_lwip()) ++mgr->m_tcp.datagrams_received;
  // buffer ends with this call, so the handler must not keep the pointer.
  pcb->m_datagram_handler->on_udp_recv(pcb, buffer, used + body);
  return 1;
}

int ip_input(pbuf* p) {
  lwip_mgr* mgr = get_lwip();
  if (p->len < kCheckValueSize) {
    VLOG_ERROR("Receive wrong msg length[%d]", p->len);
    if (mgr != nullptr) ++mgr->m_udp_recv_bad;
    return 0;
  }
  datagram_view view;
  int status = read_datagram(p->payload, p->len, false, &view);
  if (status == dg_bad_check) {
    uint32_t computed = calc_check_sum(p->payload, p->len - kCheckValueSize);
    VLOG_ERROR("Wrong check sum[%u] != [%u] [%s]", computed, view.check_value,
               velmar::addr_to_string(p->addr).c_str());
    if (mgr != nullptr) ++mgr->m_udp_recv_bad;
    return -1;
  }
  // From here on the length excludes the check value: 24 received bytes leave 20, a header with an
  // empty payload.
  p->len = static_cast<uint16_t>(p->len - kCheckValueSize);
  if (mgr != nullptr) ++mgr->m_udp_recv_count;
  if (status == dg_no_header || status == dg_too_short) return 0;
  // Byte 13 is the low half of the header-length and flags word. 0x50 goes to the plain handler;
  // 0x70, which adds TCP_URG, goes to the compressed one.
  if (p->len >= kHeaderSize && (p->payload[13] & TCP_UDP_DATAGRAM) != 0) {
    VLOG_INFO("Handle udp packet");
    if (mgr != nullptr) ++mgr->m_udp_conn_datagrams;
    recv_tcp_debug_print(p->payload, p->len);
    if ((p->payload[13] & TCP_URG) != 0) {
      handle_udp_packet_2_urg(p);
    } else {
      handle_udp_packet_2(p);
    }
    return 0;
  }
  // A header length below 5 words or past the end is dropped by the input stage.
  tcp_input(p);
  return 0;
}

}  // namespace velmar_p2p
