/*
 * Converts segments and prefixes to datagram bytes and back, one byte at a time, so the result
 * depends on neither host byte order nor alignment. Encoding appends fields in wire order to a
 * growing vector and closes with a check value over what was written; a prefix is joined on
 * afterwards and stays outside that check. Decoding verifies the trailer, then reads the same
 * offsets and records the outcome as a status. No state is kept between calls.
 */
#include "peers/lwip/LwipWire.h"

#include <cstdio>
#include <cstring>

namespace vorna_peer {
namespace lwip {
namespace {

void PutBe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutBe32(Bytes& out, uint32_t v) {
  PutBe16(out, static_cast<uint16_t>(v >> 16));
  PutBe16(out, static_cast<uint16_t>(v));
}

void PutLe16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
  PutLe16(out, static_cast<uint16_t>(v));
  PutLe16(out, static_cast<uint16_t>(v >> 16));
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(Be16(p)) << 16) | static_cast<uint32_t>(Be16(p + 2));
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(Le16(p)) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}

}  // namespace

// Unsigned wraparound supplies the modulo. Bytes 1, 2 give 1, then 1 * 33 + 2 = 35; empty input
// gives 0.
uint32_t CheckValue(const uint8_t* data, size_t size) {
  uint32_t h = 0;
  for (size_t i = 0; i < size; ++i) h = h * 33u + data[i];
  return h & 0x7FFFFFFFu;
}

uint32_t Crc32cWord(uint32_t crc, uint32_t word) {
  crc ^= word;
  // The subtraction yields all ones when the low bit is set and zero otherwise, so the polynomial
  // is applied without a branch.
  for (int bit = 0; bit < 32; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  return crc;
}

const char* DecodeStatusText(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk:
      return "ok";
    case DecodeStatus::kTooShort:
      return "too short";
    case DecodeStatus::kBadCheckValue:
      return "bad check value";
    case DecodeStatus::kBadHeaderLength:
      return "bad header length";
  }
  return "?";
}

// Check and counter are written as given; nothing is computed here.
Bytes EncodePrefix(const Prefix& prefix) {
  Bytes out(prefix.identifier, prefix.identifier + 8);
  out.insert(out.end(), prefix.firstTag, prefix.firstTag + 2);
  out.insert(out.end(), prefix.secondTag, prefix.secondTag + 2);
  PutLe32(out, prefix.check);
  PutLe32(out, prefix.counter);
  return out;
}

Bytes Encode(const Segment& s) {
  Bytes out;
  out.reserve(kHeaderSize + 4 * s.sack.size() + s.payload.size() + kCheckSize);
  PutBe16(out, s.srcPort);
  PutBe16(out, s.dstPort);
  if (PacksHeadFields(s.flags)) {
    PutLe32(out, s.seq);
  } else {
    PutBe32(out, s.seq);
  }
  PutBe32(out, s.ack);
  // A nonzero headerWords changes only this field, not the bytes that follow. With two SACK words
  // and ACK alone the count is 7 and the field becomes 0x7010. Four bits hold at most 15, enough
  // for ten SACK words.
  unsigned words = s.headerWords != 0 ? s.headerWords : 5u + static_cast<unsigned>(s.sack.size());
  PutBe16(out,
          static_cast<uint16_t>(((words & 0xFu) << 12) | ((s.reservedBits & 0xFu) << 8) | s.flags));
  PutBe16(out, s.window);
  PutLe16(out, s.echo);
  PutLe16(out, s.stamp);
  for (uint32_t word : s.sack) PutLe32(out, word);
  out.insert(out.end(), s.payload.begin(), s.payload.end());
  // The check is computed before its own bytes are appended, so it must stay the last write.
  PutLe32(out, CheckValue(out));
  return out;
}

Bytes Encode(const Prefix& prefix, const Segment& segment) {
  Bytes out = EncodePrefix(prefix);
  Bytes body = Encode(segment);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Decoded Decode(const uint8_t* data, size_t size, bool withPrefix) {
  Decoded d;
  d.size = size;
  d.prefixed = withPrefix;
  size_t start = withPrefix ? kPrefixSize : 0;
  // Returns with the default status kTooShort. This bound also keeps the bodySize subtraction
  // below from wrapping.
  if (data == nullptr || size < start + kCheckSize) return d;
  if (withPrefix) {
    std::memcpy(d.prefix.identifier, data, 8);
    std::memcpy(d.prefix.firstTag, data + 8, 2);
    std::memcpy(d.prefix.secondTag, data + 10, 2);
    d.prefix.check = Le32(data + 12);
    d.prefix.counter = Le32(data + 16);
  }
  const uint8_t* body = data + start;
  size_t bodySize = size - start - kCheckSize;
  d.checkValue = Le32(body + bodySize);
  bool checkOk = CheckValue(body, bodySize) == d.checkValue;
  if (bodySize < kHeaderSize) {
    // A wrong check value takes precedence over a short header.
    d.status = checkOk ? DecodeStatus::kTooShort : DecodeStatus::kBadCheckValue;
    return d;
  }
  Segment& s = d.segment;
  s.srcPort = Be16(body);
  s.dstPort = Be16(body + 2);
  uint16_t offsetFlags = Be16(body + 12);
  s.flags = static_cast<uint8_t>(offsetFlags);
  s.headerWords = static_cast<uint8_t>(offsetFlags >> 12);
  s.reservedBits = static_cast<uint8_t>((offsetFlags >> 8) & 0xF);
  // The flags decide the slot's byte order, so they have to be read first.
  s.seq = PacksHeadFields(s.flags) ? Le32(body + 4) : Be32(body + 4);
  s.ack = Be32(body + 8);
  s.window = Be16(body + 14);
  s.echo = Le16(body + 16);
  s.stamp = Le16(body + 18);
  size_t payloadAt = kHeaderSize;
  bool lengthOk = true;
  if ((s.flags & kDatagram) == 0) {
    size_t headerBytes = 4u * s.headerWords;
    // A header that exactly fills the body is accepted and leaves an empty payload. With 7 words,
    // SACK words are read at 20 and 24 and the payload starts at 28.
    if (s.headerWords < 5 || headerBytes > bodySize) {
      lengthOk = false;
    } else {
      for (size_t at = kHeaderSize; at < headerBytes; at += 4) s.sack.push_back(Le32(body + at));
      payloadAt = headerBytes;
    }
  }
  // On a bad length both the SACK list and the payload stay empty, while the fixed fields remain
  // filled.
  if (lengthOk) s.payload.assign(body + payloadAt, body + bodySize);
  if (!checkOk) {
    d.status = DecodeStatus::kBadCheckValue;
  } else if (!lengthOk) {
    d.status = DecodeStatus::kBadHeaderLength;
  } else {
    d.status = DecodeStatus::kOk;
  }
  return d;
}

std::string Describe(const Segment& s) {
  static const char* const names[] = {"FIN", "SYN", "RST", "PSH", "ACK", "URG", "DGRAM", "0x80"};
  std::string flags;
  for (int bit = 0; bit < 8; ++bit) {
    if ((s.flags >> bit) & 1) {
      if (!flags.empty()) flags += "|";
      flags += names[bit];
    }
  }
  if (flags.empty()) flags = "-";
  char text[160];
  // The ts pair shows the own timestamp first, then the echoed one.
  std::snprintf(text, sizeof(text), "%u>%u %s seq=%u ack=%u win=%u ts=%u/%u sack=%zu len=%zu",
                s.srcPort, s.dstPort, flags.c_str(), s.seq, s.ack, s.window, s.stamp, s.echo,
                s.sack.size(), s.payload.size());
  return text;
}

}  // namespace lwip
}  // namespace vorna_peer
