/*
 * Builds and checks the connection prefix. The parameter block and the server's endpoint are
 * reduced to two words, seed and mix; each check value is then one checksum step over the counter
 * XOR mix, starting from seed. QelPrefixer keeps both words and the running counter for the
 * writing side, while VerifyPrefix gets them from its caller and keeps no state.
 */
#include "peers/lwip/LwipQel.h"

#include <cstring>
#include <vector>

namespace vorna_peer {
namespace lwip {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool QelParams::FromHex(const std::string& hex, const uint8_t firstTag[2], QelParams* out) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]);
    int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  // Nothing is written to out before this point, so a failed parse leaves it as it was.
  if (bytes.size() < 30 || out == nullptr) return false;
  std::memcpy(out->identifier, bytes.data(), 8);
  std::memcpy(out->firstTag, firstTag, 2);
  std::memcpy(out->secondTag, bytes.data() + 8, 2);
  std::memcpy(out->block, bytes.data() + 10, 20);
  return true;
}

// The index must be 0 to 4, or the read leaves the block. Bytes 01 02 03 04 give 0x04030201.
uint32_t QelParams::BlockWord(int index) const {
  const uint8_t* p = block + 4 * index;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t QelSeed(const QelParams& params) {
  uint32_t seed = 0xFFFFFFFFu;
  // Word 4 is left out here; it enters the check through QelMix.
  for (int i = 0; i < 4; ++i) seed = Crc32cWord(seed, params.BlockWord(i));
  return seed;
}

uint32_t QelMix(const QelParams& params, uint32_t serverIp, uint16_t serverPort) {
  // The address's network-order bytes a.b.c.d read as a little-endian word.
  uint32_t addressWord = ((serverIp >> 24) & 0xFFu) | (((serverIp >> 16) & 0xFFu) << 8) |
                         (((serverIp >> 8) & 0xFFu) << 16) | ((serverIp & 0xFFu) << 24);
  uint32_t portWord = static_cast<uint32_t>(((serverPort & 0xFFu) << 8) | (serverPort >> 8));
  return (addressWord ^ params.BlockWord(4)) ^ portWord;
}

QelPrefixer::QelPrefixer(const QelParams& params, uint32_t serverIp, uint16_t serverPort,
                         uint32_t counterStart)
    : m_params(params),
      m_seed(QelSeed(params)),
      m_mix(QelMix(params, serverIp, serverPort)),
      m_counter(counterStart) {}

Prefix QelPrefixer::Next() {
  // Raised before use, so the first prefix carries counterStart + 1.
  ++m_counter;
  Prefix p;
  std::memcpy(p.identifier, m_params.identifier, 8);
  std::memcpy(p.firstTag, m_params.firstTag, 2);
  std::memcpy(p.secondTag, m_params.secondTag, 2);
  p.counter = m_counter;
  p.check = Crc32cWord(m_seed, m_counter ^ m_mix);
  return p;
}

// The three results are kept apart so that a test can tell which part differs. Seed and mix must
// come from the same params, or checkOk is false for a good prefix.
QelVerdict VerifyPrefix(const Prefix& prefix, const QelParams& params, uint32_t seed,
                        uint32_t mix) {
  QelVerdict v;
  v.identifierOk = std::memcmp(prefix.identifier, params.identifier, 8) == 0;
  v.tagsOk = std::memcmp(prefix.firstTag, params.firstTag, 2) == 0 &&
             std::memcmp(prefix.secondTag, params.secondTag, 2) == 0;
  v.checkOk = prefix.check == Crc32cWord(seed, prefix.counter ^ mix);
  return v;
}

}  // namespace lwip
}  // namespace vorna_peer
