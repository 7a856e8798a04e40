#pragma once

// The buffer holder of the stack: a datagram's bytes, their length and the address record of
// its sender (for received datagrams) or of its peer.

#include <cstdint>

#include "lwip/cu/Socket.h"

namespace velmar_p2p {

struct pbuf {
  uint8_t* payload = nullptr;
  uint16_t len = 0;
  uint8_t flags = 0;
  velmar::tag_inet_addr_info addr;
};

}  // namespace velmar_p2p
