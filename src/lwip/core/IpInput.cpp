#include "lwip/core/IpInput.h"

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"
#include "lwip/core/LwipMgr.h"

namespace velmar_p2p {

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
  p->len = static_cast<uint16_t>(p->len - kCheckValueSize);
  if (mgr != nullptr) ++mgr->m_udp_recv_count;
  // Shorter than a header, or a header length that runs past the end: dropped without a word.
  if (status != dg_ok) return 0;
  if (view.is_connection_datagram()) {
    VLOG_INFO("Handle udp packet");
    if (mgr != nullptr) ++mgr->m_udp_conn_datagrams;
  }
  // Delivery to connections comes with the connection tables of the TCP core.
  return 0;
}

}  // namespace velmar_p2p
