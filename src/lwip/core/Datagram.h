#pragma once

// The datagrams of the user-space TCP on UDP:
//
//   [prefix 20, optional] header 20 | option (SACK) words | payload | check value 4
//
// Prefix (only on datagrams a client sends on a connection with the prefix enabled):
//   0  8  identifier
//   8  2  first tag
//   10 2  second tag
//   12 4  prefix check, u32 LE: crc32c_u32(seed, counter ^ mix)
//   16 4  counter, u32 LE, incremented before every datagram
// Header (from the end of the prefix):
//   0  2  source port, u16 BE         2  2  destination port, u16 BE
//   4  4  sequence slot: u32 BE sequence number; 0 on a plain connection datagram; packed Marl
//         head fields (u32 LE) on a compressed one
//   8  4  acknowledgement number, u32 BE
//   12 2  u16 BE: bits 15-12 header length in 32-bit words (5 + option words), bits 7-0 flags
//   14 2  window, u16 BE
//   16 2  echoed timestamp, u16 LE    18 2  own timestamp, u16 LE
// Option words: u32 LE each (SACK start sequence numbers). The check value, u32 LE, covers the
// header through the payload, not the prefix.

#include <cstddef>
#include <cstdint>

namespace velmar_p2p {

// Limits of the format, shared by the stack and its test peers.
constexpr size_t kHeaderSize = 20;
constexpr size_t kPrefixSize = 20;
constexpr size_t kCheckValueSize = 4;
constexpr size_t kMaxUdpPacket = 514;          // packet given to a connection datagram send
constexpr size_t kMaxSegmentPayload = 500;     // stream bytes per segment
constexpr size_t kMaxSackWords = 9;            // SACK words the stack writes per datagram
constexpr size_t kMaxOptionBytes = 43;         // option bytes the stack writes before it complains
constexpr size_t kMaxPrefixedDatagram = 1024;  // prefix plus datagram
constexpr size_t kReceiveBufferSize = 600;     // longer datagrams are dropped on receipt
constexpr size_t kSendScratchSize = 1024;

// Header flags.
enum : uint8_t {
  TCP_FIN = 0x01,
  TCP_SYN = 0x02,
  TCP_RST = 0x04,
  TCP_PSH = 0x08,
  TCP_ACK = 0x10,
  TCP_URG = 0x20,
  TCP_UDP_DATAGRAM = 0x40,  // connection datagram, outside the sequence space
};

// Big-endian stores of the header's port, sequence and flag fields.
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The check value: h = h * 33 + byte over the bytes, bit 31 cleared.
uint32_t calc_check_sum(const uint8_t* bytes, size_t length);

// One CRC-32C step (reflected Castagnoli polynomial) over the four little-endian bytes of
// word, from the register value, without inversions: the SSE4.2 crc32 instruction on a 32-bit
// operand. Slicing by four over 256-entry tables.
uint32_t crc32c_u32(uint32_t crc, uint32_t word);

// The header fields in host order.
struct tcp_hdr_fields {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t seqno = 0;  // written BE; for a compressed connection datagram use seq_slot_le
  uint32_t ackno = 0;
  uint8_t header_words = 5;
  uint8_t flags = 0;
  uint16_t window = 0;
  uint16_t echo_ts = 0;
  uint16_t own_ts = 0;
};

// Writes the 20 header bytes.
void write_tcp_header(uint8_t* out, const tcp_hdr_fields& fields);
// Writes a u32 LE into the sequence slot (compressed connection datagrams).
void write_seq_slot_le(uint8_t* header, uint32_t packed);
// Stores the check value of bytes[0, length) right behind them; answers length + 4.
size_t seal_datagram(uint8_t* bytes, size_t length);

// Packs and unpacks the Marl head fields of a compressed connection datagram's sequence slot:
// bits 0-15 body version, 16-23 encrypted flag, 24-31 compress flag.
uint32_t pack_compressed_slot(uint16_t body_version, uint8_t encrypted, uint8_t compress_flag);
void unpack_compressed_slot(uint32_t slot, uint16_t* body_version, uint8_t* encrypted,
                            uint8_t* compress_flag);

// Builds a connection datagram (header, payload, check value) into out, which must hold
// length + 24 bytes: compressed = false gives flags 0x50 and sequence slot 0; true gives flags
// 0x70 and the packed slot. Answers the datagram size, or -1 when length exceeds kMaxUdpPacket.
long build_connection_datagram(uint8_t* out, uint16_t src_port, uint16_t dst_port, uint32_t ackno,
                               uint16_t window, bool compressed, uint32_t packed_slot,
                               const uint8_t* payload, size_t length);

// Results of read_datagram.
enum datagram_status : int {
  dg_ok = 0,
  dg_too_short = -1,          // below the check value (and the prefix, when expected)
  dg_bad_check = -2,          // the check value does not match
  dg_no_header = -3,          // fewer than 20 bytes besides the check value
  dg_bad_header_length = -4,  // header length below 5 words or past the datagram's end
};

// A received datagram, pointing into the caller's bytes.
struct datagram_view {
  const uint8_t* prefix = nullptr;  // kPrefixSize bytes, or null
  const uint8_t* header = nullptr;
  tcp_hdr_fields fields;
  uint32_t seq_slot_le = 0;          // the sequence slot read little-endian
  const uint8_t* options = nullptr;  // option (SACK) words, u32 LE each
  size_t option_words = 0;
  const uint8_t* payload = nullptr;
  size_t payload_length = 0;
  uint32_t check_value = 0;
  size_t content_length = 0;  // header through payload

  bool is_connection_datagram() const { return (fields.flags & TCP_UDP_DATAGRAM) != 0; }
  uint32_t option_word(size_t i) const;
};

// Reads and checks one datagram (with its 20-byte prefix in front when with_prefix). Every
// length in it is checked against the datagram's size: a connection datagram's payload starts
// right after the 20-byte header whatever its header length says; any other datagram's header
// length must lie within the datagram.
int read_datagram(const uint8_t* bytes, size_t length, bool with_prefix, datagram_view* view);

}  // namespace velmar_p2p
