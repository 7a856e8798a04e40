#pragma once

// The way in of every received datagram: its check value is tested and stripped, then it goes
// either to a connection as a connection datagram or to the TCP input stage.

#include "lwip/core/Pbuf.h"

namespace velmar_p2p {

// 0 when the datagram was consumed or dropped, -1 for a wrong check value.
int ip_input(pbuf* p);

}  // namespace velmar_p2p
