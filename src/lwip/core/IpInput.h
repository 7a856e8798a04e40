#pragma once

// The way in of every received datagram: its check value is tested and stripped, then it goes
// either to a connection as a connection datagram or to the TCP input stage.

#include "lwip/core/Pbuf.h"

namespace velmar_p2p {

// 0 when the datagram was consumed or dropped, -1 for a wrong check value.
int ip_input(pbuf* p);

// Connection datagrams (after the check value is removed): plain, and compressed (the Marl
// head rebuilt). 1 when a connection took it, 0 when none did.
int handle_udp_packet_2(pbuf* p);
int handle_udp_packet_2_urg(pbuf* p);

}  // namespace velmar_p2p
