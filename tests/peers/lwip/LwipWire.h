#pragma once

// The datagrams of the user-space TCP, as the server side reads and writes them. Written on its
// own, apart from the client's stack, so that a mistake in either cannot hide behind the other.
//
// One UDP payload:
//
//   [prefix 20]  only on datagrams of a client connection that uses the qel prefix
//   header 20    TCP-style header, below
//   SACK words   4 bytes each, u32 LE, as many as the header length counts beyond 5 words
//   payload
//   check 4      u32 LE over header, SACK words and payload (not the prefix)
//
// Header (offsets after the prefix):
//
//   0  u16 BE  source port
//   2  u16 BE  destination port
//   4  u32     sequence slot: BE, except on a compressed connection datagram (flags 0x40 and
//              0x20 both set), where it is LE and packs the Marl DATA head fields
//   8  u32 BE  acknowledgement number
//   12 u16 BE  bits 15-12 header length in 32-bit words, bits 11-8 zero, bits 7-0 flags
//   14 u16 BE  window
//   16 u16 LE  echoed timestamp
//   18 u16 LE  own timestamp
//
// Connection datagrams (flag 0x40) always carry their payload from byte 20 of the header on,
// whatever the header length says.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorna_peer {
namespace lwip {

using Bytes = std::vector<uint8_t>;

// Flag bits of the header's low byte.
constexpr uint8_t kFin = 0x01;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kRst = 0x04;
constexpr uint8_t kPsh = 0x08;
constexpr uint8_t kAck = 0x10;
constexpr uint8_t kUrg = 0x20;
constexpr uint8_t kDatagram = 0x40;

constexpr size_t kHeaderSize = 20;
constexpr size_t kPrefixSize = 20;
constexpr size_t kCheckSize = 4;
// The largest datagram a receiver reads; a longer one is not received at all.
constexpr size_t kReceiveLimit = 600;
// Prefix and datagram together never exceed this.
constexpr size_t kSendLimit = 1024;
constexpr size_t kMaxSackWords = 9;
constexpr size_t kMaxSegmentPayload = 500;
// The largest packet a connection datagram carries.
constexpr size_t kMaxConnectionPacket = 514;

// h = h * 33 + b over the bytes (mod 2^32), bit 31 cleared.
uint32_t CheckValue(const uint8_t* data, size_t size);
inline uint32_t CheckValue(const Bytes& b) { return CheckValue(b.data(), b.size()); }

// One CRC-32C step (reflected Castagnoli polynomial 0x82F63B78) over the four little-endian
// bytes of word, from the register value, with no inversion before or after: what the SSE4.2
// crc32 instruction computes on a 32-bit operand. Bit by bit, to stay apart from table-driven
// implementations.
uint32_t Crc32cWord(uint32_t crc, uint32_t word);

// True for a compressed connection datagram, whose sequence slot travels little-endian.
inline bool PacksHeadFields(uint8_t flags) {
  return (flags & (kDatagram | kUrg)) == (kDatagram | kUrg);
}

// The sequence slot of a compressed connection datagram: the Marl DATA head fields it replaces.
inline uint32_t PackHeadFields(uint16_t bodyVersion, uint8_t encrypted, uint8_t compressFlag) {
  return static_cast<uint32_t>(bodyVersion) | (static_cast<uint32_t>(encrypted) << 16) |
         (static_cast<uint32_t>(compressFlag) << 24);
}

struct HeadFields {
  uint16_t bodyVersion = 0;
  uint8_t encrypted = 0;
  uint8_t compressFlag = 0;
};
inline HeadFields UnpackHeadFields(uint32_t slot) {
  return HeadFields{static_cast<uint16_t>(slot), static_cast<uint8_t>(slot >> 16),
                    static_cast<uint8_t>(slot >> 24)};
}

// The fields of one datagram after the prefix.
struct Segment {
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  uint32_t seq = 0;  // the sequence slot's value (its byte order follows the flags)
  uint32_t ack = 0;
  uint8_t flags = 0;
  // Header length in words as sent; 0 writes 5 + SACK words. A script sets it to build a
  // header that lies about its length.
  uint8_t headerWords = 0;
  uint8_t reservedBits = 0;  // bits 11-8 of the offset-and-flags field (4 bits)
  uint16_t window = 0xFFFF;
  uint16_t echo = 0;   // echoed timestamp
  uint16_t stamp = 0;  // own timestamp
  std::vector<uint32_t> sack;
  Bytes payload;

  bool Has(uint8_t mask) const { return (flags & mask) == mask; }
};

// The 20-byte prefix as it stands in a datagram.
struct Prefix {
  uint8_t identifier[8] = {};
  uint8_t firstTag[2] = {};
  uint8_t secondTag[2] = {};
  uint32_t check = 0;
  uint32_t counter = 0;
};

enum class DecodeStatus {
  kOk,
  kTooShort,        // less than the check value, the prefix, or 20 header bytes after it
  kBadCheckValue,   // the last four bytes do not match
  kBadHeaderLength  // the header length is below 5 words or runs past the datagram
};
const char* DecodeStatusText(DecodeStatus status);

struct Decoded {
  DecodeStatus status = DecodeStatus::kTooShort;
  bool prefixed = false;
  Prefix prefix;
  Segment segment;
  uint32_t checkValue = 0;  // as received
  size_t size = 0;          // whole datagram, prefix included
};

// Writes the header, the SACK words, the payload and the check value.
Bytes Encode(const Segment& segment);
// The same behind a prefix.
Bytes Encode(const Prefix& prefix, const Segment& segment);
Bytes EncodePrefix(const Prefix& prefix);

// Reads one datagram; withPrefix says whether its first 20 bytes are a prefix. Never reads
// outside [data, data + size). The segment is filled as far as the status allows; a datagram
// with a wrong check value is still parsed, so a test can see what it carried.
Decoded Decode(const uint8_t* data, size_t size, bool withPrefix);
inline Decoded Decode(const Bytes& b, bool withPrefix) {
  return Decode(b.data(), b.size(), withPrefix);
}

// Short text of a segment for failure messages: "1f40>c000 SYN|ACK seq=.. ack=.. len=..".
std::string Describe(const Segment& segment);

}  // namespace lwip
}  // namespace vorna_peer
