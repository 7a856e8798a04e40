#pragma once

// The 20 header bytes of a segment a test program hands the stack: ports, sequence and
// acknowledgement numbers, flags, the full window and no timestamps.

#include <cstdint>

#include "lwip/core/Datagram.h"

namespace lwip_test {

inline void WriteSegmentHeader(uint8_t* h, uint16_t src, uint16_t dst, uint32_t seq, uint32_t ack,
                               uint8_t flags) {
  velmar_p2p::tcp_hdr_fields f;
  f.src_port = src;
  f.dst_port = dst;
  f.seqno = seq;
  f.ackno = ack;
  f.flags = flags;
  f.window = 0xFFFF;
  velmar_p2p::write_tcp_header(h, f);
}

}  // namespace lwip_test
