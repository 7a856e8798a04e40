#include "peers/slim/SlimWire.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "marl/cipher/MarlCipherConstants.h"

namespace vorna_peer::slim_wire {

void AppendVarint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

void AppendBe32(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Bytes CompactHead(uint16_t magic, uint16_t command, uint8_t encrypted, uint32_t bodyLength) {
  // Head content: tags are id * 16 + wire type (0 varint, 1 one byte).
  Bytes head;
  head.push_back(0x10);  // field 1, varint
  AppendVarint(head, magic);
  head.push_back(0x40);  // field 4, varint
  AppendVarint(head, command);
  if (encrypted != 0) {
    head.push_back(0x61);  // field 6, one byte
    head.push_back(encrypted);
  }
  AppendVarint(head, 0x90);  // field 9, varint: a tag of 144 takes two bytes (0x90 0x01)
  AppendVarint(head, bodyLength);

  Bytes out;
  out.push_back(0xAA);
  AppendBe32(out, 0);   // total length, patched below
  out.push_back(0x15);  // field 1 of the packet: the head struct (type 5: length, content)
  AppendBe32(out, static_cast<uint32_t>(head.size()));
  out.insert(out.end(), head.begin(), head.end());
  uint32_t total = static_cast<uint32_t>(out.size());
  out[1] = static_cast<uint8_t>(total >> 24);
  out[2] = static_cast<uint8_t>(total >> 16);
  out[3] = static_cast<uint8_t>(total >> 8);
  out[4] = static_cast<uint8_t>(total);
  return out;
}

namespace {

// Fill bytes the receiver never checks.
uint8_t Fill(size_t i) { return static_cast<uint8_t>(0x5A ^ (i * 37)); }

bool EncryptBlock(marlapi_taes_key* key, const uint8_t in[16], uint8_t out[16]) {
  // One CBC block from a zero IV is the bare block cipher.
  static const uint8_t kZero[16] = {};
  return marlapi_taes_cbc(in, out, 16, key, kZero, 1) == 0;
}

}  // namespace

Bytes Method3WithBadMarker(marlapi_taes_key* key, const Bytes& plain) {
  size_t n = plain.size();
  size_t r = n % 16;
  size_t t = r < 11 ? 16 - r : 32 - r;  // trailer length, 6 to 21
  Bytes stream(plain);
  for (size_t i = 0; i + 6 < t; ++i) stream.push_back(Fill(i));
  stream.push_back('T');  // the marker is "trefa": its first byte is wrong here
  stream.push_back('r');
  stream.push_back('e');
  stream.push_back('f');
  stream.push_back('a');
  stream.push_back(static_cast<uint8_t>(t));
  Bytes out(stream.size());
  if (marlapi_taes_cbc(stream.data(), out.data(), static_cast<int>(stream.size()), key,
                       kMarlMethod3Iv, 1) != 0) {
    return {};
  }
  return out;
}

Bytes Method4WithBadTail(marlapi_taes_key* key, const Bytes& plain) {
  size_t n = plain.size();
  size_t p = (16 - (n + 10) % 16) % 16;
  Bytes frame;
  frame.push_back(static_cast<uint8_t>(0x30 | p));
  for (size_t i = 0; i < p + 2; ++i) frame.push_back(Fill(i));  // pad and salt
  frame.insert(frame.end(), plain.begin(), plain.end());
  for (int i = 0; i < 6; ++i) frame.push_back(0);
  frame.push_back(1);  // the seventh closing byte must be zero
  // Two-level chaining: X_i = P_i ^ C_(i-1); C_i = E(X_i) ^ X_(i-1); C_0 = X_0 = 0.
  Bytes out(frame.size());
  uint8_t prevC[16] = {};
  uint8_t prevX[16] = {};
  for (size_t off = 0; off < frame.size(); off += 16) {
    uint8_t x[16], e[16];
    for (int i = 0; i < 16; ++i) x[i] = frame[off + i] ^ prevC[i];
    if (!EncryptBlock(key, x, e)) return {};
    for (int i = 0; i < 16; ++i) out[off + i] = e[i] ^ prevX[i];
    std::memcpy(prevC, &out[off], 16);
    std::memcpy(prevX, x, 16);
  }
  return out;
}

std::string SignatureText(int64_t gameId, const std::string& separator, const std::string& gameKey,
                          uint32_t counter) {
  return std::to_string(gameId) + separator + gameKey + separator + std::to_string(counter);
}

std::string Sha1Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  if (EVP_Digest(text.data(), text.size(), md, &mdLength, EVP_sha1(), nullptr) != 1) return {};
  std::string hex;
  char digit[3];
  for (unsigned int i = 0; i < mdLength; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", md[i]);
    hex += digit;
  }
  return hex;
}

}  // namespace vorna_peer::slim_wire
