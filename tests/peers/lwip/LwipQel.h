#pragma once

// The 20-byte per-connection prefix (the "qel" prefix) that a client puts in front of every
// datagram of a connection whose URL asks for it, and the words its check is computed from.
//
//   0  8  identifier
//   8  2  first tag     (the built-in value; a URL's parameters never replace it)
//   10 2  second tag
//   12 4  check         u32 LE: Crc32cWord(seed, counter ^ mix)
//   16 4  counter       u32 LE: one more for every datagram
//
// seed: all 32 bits set, then one Crc32cWord step for each of the parameter block's words 0-3
// (the 20-byte block read as five little-endian words). mix: the server's IPv4 address read as
// a little-endian word from its network-order bytes, XOR block word 4, XOR the server's port
// with its two bytes swapped (the port's network-order bytes read little-endian).

#include <cstdint>
#include <string>

#include "peers/lwip/LwipWire.h"

namespace vorna_peer {
namespace lwip {

struct QelParams {
  uint8_t identifier[8] = {};
  uint8_t firstTag[2] = {};
  uint8_t secondTag[2] = {};
  uint8_t block[20] = {};

  // From the hexadecimal value of a URL's "qel=" parameter: at least 30 bytes, of which 0-7 are
  // the identifier, 8-9 the second tag and 10-29 the block; further bytes are ignored, and so
  // is a last unpaired digit. The first tag is kept from firstTag. False (out untouched) for a
  // non-hexadecimal digit in any pair or fewer than 30 bytes.
  static bool FromHex(const std::string& hex, const uint8_t firstTag[2], QelParams* out);

  uint32_t BlockWord(int index) const;
};

uint32_t QelSeed(const QelParams& params);
// serverIp in host order (127.0.0.1 is 0x7F000001), serverPort as a number.
uint32_t QelMix(const QelParams& params, uint32_t serverIp, uint16_t serverPort);

// The prefixes a client writes on one connection, datagram after datagram.
class QelPrefixer {
 public:
  QelPrefixer(const QelParams& params, uint32_t serverIp, uint16_t serverPort,
              uint32_t counterStart);
  // Counter + 1 (32-bit wrap), then the prefix for it.
  Prefix Next();
  uint32_t seed() const { return m_seed; }
  uint32_t mix() const { return m_mix; }

 private:
  QelParams m_params;
  uint32_t m_seed;
  uint32_t m_mix;
  uint32_t m_counter;
};

// How a received prefix compares with the parameters of the connection.
struct QelVerdict {
  bool identifierOk = false;
  bool tagsOk = false;
  bool checkOk = false;
  bool ok() const { return identifierOk && tagsOk && checkOk; }
};
QelVerdict VerifyPrefix(const Prefix& prefix, const QelParams& params, uint32_t seed, uint32_t mix);

}  // namespace lwip
}  // namespace vorna_peer
