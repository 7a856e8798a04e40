/*
 * Writes and reads the stack's datagrams: a fixed header, optional option words, the payload and a
 * trailing check value. Writers fill the header first, then overwrite the sequence slot if the
 * datagram is compressed, and seal last, because the check value covers all the bytes before it.
 * read_datagram goes the other way and verifies the check value before it reads a header field.
 * Ports, sequence numbers and window are big-endian, while timestamps, the compressed slot and the
 * check value are little-endian. Nothing is allocated; a view points into the caller's bytes.
 */
#include "lwip/core/Datagram.h"

#include <cstring>

namespace velmar_p2p {

namespace {

// Tables for taking a CRC-32C four bytes at a time, filled at compile time. t[0] is the usual byte
// table for the reflected polynomial, and t[k][i] is the effect of byte i followed by k zero
// bytes. For example, t[0][128] is the polynomial itself: seven shifts bring the bit down to 1 and
// the eighth step applies it.
struct Crc32cTables {
  uint32_t t[4][256];
  constexpr Crc32cTables() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
      t[0][i] = crc;
    }
    for (int k = 1; k < 4; ++k) {
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

constexpr Crc32cTables kCrc32c;

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get_le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t calc_check_sum(const uint8_t* bytes, size_t length) {
  uint32_t h = 0;
  // The arithmetic wraps at 32 bits and the result keeps 31 of them. The bytes 1, 2 give 1 * 33 +
  // 2 = 35, and no bytes give 0.
  for (size_t i = 0; i < length; ++i) h = h * 33 + bytes[i];
  return h & 0x7FFFFFFFu;
}

// The word's low byte counts as the first one, so it uses t[3]: three more bytes follow it.
// Initial and final inversion are left to the caller.
uint32_t crc32c_u32(uint32_t crc, uint32_t word) {
  crc ^= word;
  return kCrc32c.t[3][crc & 0xFF] ^ kCrc32c.t[2][(crc >> 8) & 0xFF] ^
         kCrc32c.t[1][(crc >> 16) & 0xFF] ^ kCrc32c.t[0][crc >> 24];
}

void write_tcp_header(uint8_t* out, const tcp_hdr_fields& f) {
  put_be16(out + 0, f.src_port);
  put_be16(out + 2, f.dst_port);
  put_be32(out + 4, f.seqno);
  put_be32(out + 8, f.ackno);
  // The header length in words takes the top four bits: 5 words with flags 0x10 become 0x5010.
  put_be16(out + 12, static_cast<uint16_t>((f.header_words & 0x0F) << 12 | f.flags));
  put_be16(out + 14, f.window);
  put_le16(out + 16, f.echo_ts);
  put_le16(out + 18, f.own_ts);
}

void write_seq_slot_le(uint8_t* header, uint32_t packed) { put_le32(header + 4, packed); }

// The buffer needs room for kCheckValueSize more bytes after length.
size_t seal_datagram(uint8_t* bytes, size_t length) {
  put_le32(bytes + length, calc_check_sum(bytes, length));
  return length + kCheckValueSize;
}

uint32_t pack_compressed_slot(uint16_t body_version, uint8_t encrypted, uint8_t compress_flag) {
  // Version 3, encrypted 1 and compress flag 2 pack to 0x02010003.
  return body_version | static_cast<uint32_t>(encrypted) << 16 |
         static_cast<uint32_t>(compress_flag) << 24;
}

void unpack_compressed_slot(uint32_t slot, uint16_t* body_version, uint8_t* encrypted,
                            uint8_t* compress_flag) {
  *body_version = static_cast<uint16_t>(slot);
  *encrypted = static_cast<uint8_t>(slot >> 16);
  *compress_flag = static_cast<uint8_t>(slot >> 24);
}

long build_connection_datagram(uint8_t* out, uint16_t src_port, uint16_t dst_port, uint32_t ackno,
                               uint16_t window, bool compressed, uint32_t packed_slot,
                               const uint8_t* payload, size_t length) {
  // out must hold the header, the payload and the check value; only the payload's length is
  // checked here.
  if (length > kMaxUdpPacket) return -1;
  tcp_hdr_fields f;
  f.src_port = src_port;
  f.dst_port = dst_port;
  f.ackno = ackno;
  f.window = window;
  // The urgent bit marks the sequence slot as a packed compression slot instead of a number.
  f.flags = static_cast<uint8_t>(TCP_UDP_DATAGRAM | TCP_ACK | (compressed ? TCP_URG : 0));
  write_tcp_header(out, f);
  if (compressed) write_seq_slot_le(out, packed_slot);
  if (length > 0) std::memcpy(out + kHeaderSize, payload, length);
  return static_cast<long>(seal_datagram(out, kHeaderSize + length));
}

// i must be below option_words; the index is not checked here.
uint32_t datagram_view::option_word(size_t i) const { return get_le32(options + 4 * i); }

int read_datagram(const uint8_t* bytes, size_t length, bool with_prefix, datagram_view* view) {
  *view = datagram_view();
  if (with_prefix) {
    if (length < kPrefixSize + kCheckValueSize) return dg_too_short;
    view->prefix = bytes;
    bytes += kPrefixSize;
    length -= kPrefixSize;
  }
  // Keeps the subtraction below from wrapping around.
  if (length < kCheckValueSize) return dg_too_short;
  size_t content = length - kCheckValueSize;
  view->check_value = get_le32(bytes + content);
  // The check leaves out the prefix, which was already skipped.
  if (calc_check_sum(bytes, content) != view->check_value) return dg_bad_check;
  if (content < kHeaderSize) return dg_no_header;
  view->content_length = content;
  view->header = bytes;
  tcp_hdr_fields& f = view->fields;
  f.src_port = get_be16(bytes);
  f.dst_port = get_be16(bytes + 2);
  f.seqno = get_be32(bytes + 4);
  f.ackno = get_be32(bytes + 8);
  uint16_t offset_flags = get_be16(bytes + 12);
  f.header_words = static_cast<uint8_t>(offset_flags >> 12);
  f.flags = static_cast<uint8_t>(offset_flags);
  f.window = get_be16(bytes + 14);
  f.echo_ts = get_le16(bytes + 16);
  f.own_ts = get_le16(bytes + 18);
  view->seq_slot_le = get_le32(bytes + 4);
  size_t header_length = kHeaderSize;
  // Connection datagrams have a fixed header without options, so their length field is ignored.
  // The test reads the flags, which must be parsed by now.
  if (!view->is_connection_datagram()) {
    // 7 words mean 28 bytes. A length shorter than the fixed header or longer than the content is
    // refused, which keeps the option and payload sizes from wrapping.
    header_length = static_cast<size_t>(f.header_words) * 4;
    if (header_length < kHeaderSize || header_length > content) return dg_bad_header_length;
    view->options = bytes + kHeaderSize;
    view->option_words = (header_length - kHeaderSize) / 4;
  }
  view->payload = bytes + header_length;
  view->payload_length = content - header_length;
  return dg_ok;
}

}  // namespace velmar_p2p
