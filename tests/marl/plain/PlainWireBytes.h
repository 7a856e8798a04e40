#pragma once

// Hand-made packets of the plain protocol for the suites that drive the client through a fake
// connection: every byte written from the field tables (big-endian integers, texts as a 32-bit
// length counting the NUL, then the characters and the NUL), independent of the codec.

#include <cctype>
#include <cstdint>
#include <string>

namespace plain_test {

// Bytes from hex text; spaces and line breaks are ignored.
inline std::string Hex(const std::string& text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<char>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string Be16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string Be32(uint32_t v) {
  return Be16(static_cast<uint16_t>(v >> 16)) + Be16(v & 0xFFFF);
}
inline std::string Be64(uint64_t v) {
  return Be32(static_cast<uint32_t>(v >> 32)) + Be32(static_cast<uint32_t>(v));
}
// A classic text: u32 length with the NUL, characters, NUL.
inline std::string Text(const std::string& s) {
  return Be32(static_cast<uint32_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// The 21-byte head: magic, head version 11, body version 12, command, not encrypted,
// sequence, head length (21 + extension), body length.
inline std::string Head(uint16_t command, uint32_t seq, size_t extLen, size_t bodyLen,
                        uint8_t encrypted = 0) {
  return Be16(0x3366) + Be16(11) + Be16(12) + Be16(command) +
         std::string(1, static_cast<char>(encrypted)) + Be32(seq) +
         Be32(static_cast<uint32_t>(21 + extLen)) + Be32(static_cast<uint32_t>(bodyLen));
}

inline std::string Packet(uint16_t command, uint32_t seq, const std::string& ext,
                          const std::string& body, uint8_t encrypted = 0) {
  return Head(command, seq, ext.size(), body.size(), encrypted) + ext + body;
}

// ACK extension: key method, key info, compression method, limit, reserved.
inline std::string AckExt(uint8_t keyMethod, const std::string& keyInfo, uint8_t compress,
                          uint32_t limit) {
  return std::string(1, static_cast<char>(keyMethod)) + keyInfo +
         std::string(1, static_cast<char>(compress)) + Be32(limit) + Be32(0);
}
// ACK with key method 2 and its key: the key info is a length byte and the bytes.
inline std::string AckWithKey(uint32_t seq, const std::string& key, uint8_t compress = 0,
                              uint32_t limit = 0) {
  return Packet(0x1002, seq,
                AckExt(2, std::string(1, static_cast<char>(key.size())) + key, compress, limit),
                "");
}
inline std::string AckNoKey(uint32_t seq, uint8_t compress = 0, uint32_t limit = 0) {
  return Packet(0x1002, seq, AckExt(0, "", compress, limit), "");
}

// AUTH_RSP body: account {type, format 3, text, 64-bit id}, auth type, access token, its
// expiry, refresh token, its expiry, extension version, extension data.
inline std::string AuthRspBody(uint16_t accountType, const std::string& account, uint64_t uid,
                               const std::string& atk = "", const std::string& rtk = "") {
  return Be16(accountType) + std::string(1, '\x03') + Text(account) + Be64(uid) + Be16(0) +
         Be16(static_cast<uint16_t>(atk.size())) + atk + Be32(0) +
         Be16(static_cast<uint16_t>(rtk.size())) + rtk + Be32(0) + Be16(0) + Be16(0);
}

// BINGO body: relay info {position, 16-byte identity, server id}, compression method, limit,
// trans mask, three reserved values.
inline std::string BingoBody(uint32_t position, const std::string& identity16, uint64_t serverId,
                             uint8_t compress = 0, uint32_t limit = 0, uint32_t mask = 0) {
  return Be32(position) + identity16 + Be64(serverId) +
         std::string(1, static_cast<char>(compress)) + Be32(limit) + Be32(mask) + Be32(0) +
         Be32(0) + Be32(0);
}

// Data extension: compression flag, allow-lost, route flag 0, the splitters.
inline std::string DataExt(uint8_t compressFlag, const std::string& splitters = "",
                           uint8_t count = 0) {
  return std::string(1, static_cast<char>(compressFlag)) + std::string(2, '\0') +
         std::string(1, static_cast<char>(count)) + splitters;
}

// Stop notice body: reason, extra code, IPv4 address, port, server id text.
inline std::string StopBody(uint32_t reason, uint32_t exCode, uint32_t ip = 0x7F000001,
                            uint16_t port = 8000, const std::string& id = "svr") {
  return Be32(reason) + Be32(exCode) + Be32(ip) + Be16(port) + Text(id);
}

}  // namespace plain_test
