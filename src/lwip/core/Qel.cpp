/*
 * Turns a URL setting into two derived words, then stamps each outgoing prefix with a counter and
 * a check computed from it. init must run before build_head on an enabled connection, because
 * derive fills the seed and mix words the check depends on. After that only the counter changes
 * between prefixes, so the peer's address is read once.
 */
#include "lwip/core/Qel.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "base/storage/log/Log.h"
#include "lwip/core/Datagram.h"

namespace velmar_p2p {

const uint8_t kQelDefaultIdentifier[8] = {0x56, 0x45, 0x4C, 0x4D, 0x41, 0x52, 0x51, 0x31};
const uint8_t kQelDefaultFirstTag[2] = {0x51, 0x01};
const uint8_t kQelDefaultSecondTag[2] = {0x00, 0x01};
const uint8_t kQelDefaultParams[20] = {0x1F, 0x2E, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x88, 0x97, 0xA6,
                                       0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0x00, 0x13, 0x57, 0x9B, 0xDF};

namespace {

uint32_t le32(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more, shifted left by 24 as a
  // signed int, would overflow.
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The clock only supplies a starting point: build_head increments first, so a start of 1000 puts
// 1001 in the first prefix.
qel_util::qel_util() : m_counter(static_cast<uint32_t>(velmar::cmn_now_ms() / 1000)) {
  std::memcpy(m_identifier, kQelDefaultIdentifier, sizeof m_identifier);
  std::memcpy(m_first_tag, kQelDefaultFirstTag, sizeof m_first_tag);
  std::memcpy(m_second_tag, kQelDefaultSecondTag, sizeof m_second_tag);
  std::memcpy(m_params, kQelDefaultParams, sizeof m_params);
}

std::vector<uint8_t> qel_util::hex_decode(const std::string& text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

uint32_t qel_util::prefix_check(uint32_t seed, uint32_t mix, uint32_t counter) {
  return crc32c_u32(seed, counter ^ mix);
}

void qel_util::derive(const velmar::tag_inet_addr_info& peer) {
  uint32_t seed = 0xFFFFFFFFu;
  // The first 16 parameter bytes are folded in as four little-endian words, each result seeding
  // the next; the last 4 bytes go into the mix word instead.
  for (int i = 0; i < 4; ++i) seed = crc32c_u32(seed, le32(m_params + 4 * i));
  uint32_t address_word = 0;
  const sockaddr* sa = peer.get_addr();
  if (sa->sa_family == AF_INET6) {
    // The last four bytes of the IPv6 address.
    address_word = le32(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr + 12);
  } else {
    address_word =
        le32(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
  }
  uint32_t port = htons(static_cast<uint16_t>(peer.get_port()));
  m_seed = seed;
  // The port is a 16-bit value in network byte order, so it alters only the low half of the word:
  // 8900 (0x22C4) enters as 0xC422 on a little-endian host.
  m_mix = (address_word ^ le32(m_params + 16)) ^ port;
}

bool qel_util::init(qel_util* qel, const char* url, const velmar::tag_inet_addr_info& peer) {
  std::string text = url != nullptr ? url : "";
  size_t at = text.find("qel=");
  if (at == std::string::npos) {
    VLOG_INFO("No qel config found. Do not use qel config here");
    qel->m_enabled = false;
    return true;
  }
  size_t start = at + 4;
  while (start < text.size() && text[start] == '=') ++start;
  size_t end = text.find('&', start);
  if (end == std::string::npos || end == start) end = text.size();
  std::string value = text.substr(start, end - start);
  if (value == "1") {
    VLOG_INFO("qel using qel default param");
  } else if (value == "0") {
    VLOG_INFO("qel using qel default param false");
    qel->m_enabled = false;
    return true;
  } else {
    VLOG_INFO("qel using qel param[%s]", value.c_str());
    std::vector<uint8_t> bytes = hex_decode(value);
    // 30 bytes take 60 hex digits; bytes past the thirtieth are ignored. A shorter value turns the
    // prefix off, yet init still reports success.
    if (bytes.size() < kQelParamBytes) {
      VLOG_ERROR("qel param too short or not hexadecimal[%d] < [%d]",
                 static_cast<int>(bytes.size()), static_cast<int>(kQelParamBytes));
      qel->m_enabled = false;
      return true;
    }
    // The first tag is not taken from the value and keeps the bytes set by the constructor.
    std::memcpy(qel->m_identifier, bytes.data(), 8);
    std::memcpy(qel->m_second_tag, bytes.data() + 8, 2);
    std::memcpy(qel->m_params, bytes.data() + 10, 20);
    char hex[2 * kQelParamBytes + 1];
    for (size_t i = 0; i < kQelParamBytes; ++i) {
      static const char kDigits[] = "0123456789abcdef";
      hex[2 * i] = kDigits[bytes[i] >> 4];
      hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    hex[2 * kQelParamBytes] = 0;
    VLOG_INFO("qel config[%s]", hex);
  }
  qel->m_enabled = true;
  qel->derive(peer);
  return true;
}

void qel_util::build_head(uint8_t* out) {
  ++m_counter;
  std::memcpy(out, m_identifier, 8);
  std::memcpy(out + 8, m_first_tag, 2);
  std::memcpy(out + 10, m_second_tag, 2);
  // The check covers the counter value written right after it, so a receiver holding the same seed
  // and mix can recompute it; the increment must come before both writes.
  put_le32(out + 12, prefix_check(m_seed, m_mix, m_counter));
  put_le32(out + 16, m_counter);
}

}  // namespace velmar_p2p
