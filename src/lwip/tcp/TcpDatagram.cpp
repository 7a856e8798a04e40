// Connection datagrams: single packets beside the stream, sent once, never acknowledged.

#include <cerrno>
#include <cstring>

#include "base/storage/log/Log.h"
#include "brel/classic/MarlPkg.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"
#include "lwip/core/NetIf.h"
#include "lwip/tcp/Tcp.h"

namespace velmar_p2p {

namespace {

// Header, then the body; sends it through the manager. The buffer has room for the largest
// datagram and its check value.
bool send_datagram(tcp_pcb* pcb, bool compressed, uint32_t packed, const uint8_t* body,
                   size_t body_length) {
  uint8_t buffer[kSendScratchSize];
  std::memset(buffer, 0, kHeaderSize);
  put_be16(buffer, pcb->local_port);
  put_be16(buffer + 2, pcb->remote_port);
  if (compressed) {
    write_seq_slot_le(buffer, packed);
  }
  put_be32(buffer + 8, pcb->rcv_nxt);
  put_be16(buffer + 12, compressed ? 0x5070 : 0x5050);
  put_be16(buffer + 14, pcb->rcv_adv_window);
  pcb->fill_timestamps(buffer);
  std::memcpy(buffer + kHeaderSize, body, body_length);
  send_tcp_debug_print(buffer, static_cast<int>(body_length + kHeaderSize));
  if (lwip_mgr* mgr = get_lwip()) {
    ++mgr->m_tcp.datagrams_sent;
    return mgr->send_udp(pcb, buffer, body_length + kHeaderSize, &pcb->m_peer);
  }
  return false;
}

}  // namespace

bool lwip_mgr::send_udp(tcp_pcb* pcb, uint8_t* bytes, size_t length, tcp_endpoint* to) {
  if (delif_output(&pcb->m_qel, bytes, length, &to->addr) == 0) return true;
  pcb->m_stat.set_error_reasion(m_error_close_socket_write_error);
  pcb->m_stat.m_errno = errno;
  VLOG_ERROR("Failed to send");
  pcb->on_send_fail();
  return false;
}

bool tcp_pcb::send_udp_old(const uint8_t* packet, size_t length) {
  if (length > kMaxUdpPacket) {
    VLOG_ERROR("Failed to send for mtu exceed[%d] >[%d]", static_cast<int>(length),
               static_cast<int>(kMaxUdpPacket));
    return false;
  }
  if (m_ended) return false;
  m_stat.add(m_total_send_packet_count);
  VLOG_INFO("Calling send udp here");
  return send_datagram(this, false, 0, packet, length);
}

int tcp_pcb::send_udp_compressed(const uint8_t* packet, size_t length) {
  if (length > kMaxUdpPacket) {
    VLOG_ERROR("Failed to send for mtu exceed[%d] >[%d]", static_cast<int>(length),
               static_cast<int>(kMaxUdpPacket));
    return 0;
  }
  MarlPkg pkg;
  pkg.init();
  size_t used = 0;
  if (packet == nullptr || pkg.unpackFromBuffer(packet, length, &used) != 0) {
    return send_udp_old(packet, length) ? 1 : 0;
  }
  if (pkg.stBase.wCommand != MARL_CMD_DATA) return send_udp_old(packet, length) ? 1 : 0;
  // The body starts where the head says; a head length that ends inside the head just read
  // or past the packet cannot be right, and such a packet goes whole.
  uint32_t head_len = pkg.stBase.dwHeadLen;
  if (head_len < used || head_len > length) return send_udp_old(packet, length) ? 1 : 0;
  if (m_ended) return 0;
  m_stat.add(m_total_send_packet_count);
  VLOG_INFO("Calling send udp here");
  uint32_t packed = pack_compressed_slot(pkg.stBase.wBodyVersion, pkg.stBase.bEncrypted,
                                         pkg.stExtend.stData.bCompressFlag);
  return send_datagram(this, true, packed, packet + head_len, length - head_len) ? 1 : 0;
}

}  // namespace velmar_p2p
