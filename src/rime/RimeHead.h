#pragma once

#include <cstdint>

namespace VBase {
class VDictionary;
}

namespace rimeclt {

// Limits of a gate package.
inline constexpr int kRimeBaseHeadLen = 4;    // crypto/compress nibbles and the 24-bit pkg_len
inline constexpr int kRimeHeadFixedLen = 33;  // the head without its route name
inline constexpr uint32_t kRimeMaxPkgLen = 0xFFFFFF;
// The route name field holds at most this many bytes plus a terminator, when sent and when
// received; a longer name is refused, never cut.
inline constexpr int kRimeRouteNameSize = 128;
inline constexpr int kRimeMaxRouteNameLen = kRimeRouteNameSize - 1;
// Metadata pairs: key plus value at most this long, the whole block within the cmd field.
inline constexpr int kRimeMaxMetadataPair = 10240;
inline constexpr int kRimeMaxMetadataBlock = 65535;

// Package kinds (msg_type) and transform types.
inline constexpr int kRimeMsgControl = 1;
inline constexpr int kRimeMsgDataFirst = 2;
inline constexpr int kRimeMsgDataLast = 4;
inline constexpr int kRimeMsgPluginFirst = 5;
inline constexpr int kRimeCryptoNone = 1;
inline constexpr int kRimeCryptoAes = 2;
inline constexpr int kRimeCompressNone = 1;
inline constexpr int kRimeCompressLz4 = 2;

// The head of one gate package. On the wire (big-endian, no padding):
//   0       crypto_type (high nibble) | compress_type (low nibble)
//   1..3    pkg_len: the whole package as it travels, these 4 bytes included
//   4       version (high nibble) | msg_type (low nibble)
//   5       reserved
//   6..7    cmd: control command, data metadata length, or plug-in command
//   8..11   seq
//   12..19  session_id
//   20      route_name_len n
//   21..    route_name (n bytes, no terminator)
//   21+n    route_id (signed 64-bit)
//   29+n    body_len
// Bytes 0-3 are never compressed or encrypted, so the stream can always be framed by them.
struct CSHead {
  uint32_t crypto_type : 4;
  uint32_t compress_type : 4;
  uint32_t pkg_len : 24;
  uint8_t version : 4;
  uint8_t msg_type : 4;
  uint8_t reserved;
  uint16_t cmd;
  uint32_t seq;
  uint64_t session_id;
  uint8_t route_name_len;
  char route_name[kRimeRouteNameSize];  // terminated; at most kRimeMaxRouteNameLen bytes
  int64_t route_id;
  uint32_t body_len;

  void Init();
  int GetHeadLen() const { return kRimeHeadFixedLen + route_name_len; }
  // Sets the route name; false (the head unchanged) for a null name or one above
  // kRimeMaxRouteNameLen bytes.
  bool SetRouteName(const char* name, int length);
  // Writes the wire form; false at the first field that would not end within the capacity.
  bool Pack(char* buffer, int capacity) const;
  // Reads the wire form; false when the bytes end early or the route name is longer than the
  // name field holds. Fields read before the failure keep their new values.
  bool Unpack(const char* bytes, int length);
  // The text of a head in log lines.
  static const char* ToText() { return "unsupport"; }
};

// The 4-byte base head written in front of transformed bytes: the nibbles and total length.
void WriteBaseHead(char* out, int cryptoType, int compressType, uint32_t pkgLen);

// The metadata block of a data message (a protobuf map field 1 of strings, lengths in at most
// two varint bytes), in the dictionary's insertion order. Encode: an empty dictionary or zero
// capacity gives 0 bytes; false when a pair is too long or an entry does not fit (used is then
// the bytes written before it). Decode: empties the dictionary first; false on an unexpected
// tag, a three-byte length or a length past the end, keeping the pairs read before.
bool rimeclt_internal_gate_encode_metadata(const VBase::VDictionary& metadata, char* buffer,
                                           int capacity, int* used);
bool rimeclt_internal_gate_decode_metadata(VBase::VDictionary* metadata, const char* bytes,
                                           int length);

}  // namespace rimeclt
