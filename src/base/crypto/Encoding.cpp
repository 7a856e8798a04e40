/*
 * Converts bytes to and from Base64 text, and query values to and from percent-escaped text. Each
 * function builds a new string and shares only constant tables, so calls need no order. The
 * encoders look characters up in those tables, while the decoders use helpers that return -1 for a
 * character outside their set. That result ends Base64 input but only leaves a URL escape
 * undecoded.
 */
#include "base/crypto/Encoding.h"

namespace VBase {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 for anything that ends the input.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes both letter cases, although UrlEncode writes upper case only.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string Base64Encode(const void* data, int32_t length) {
  std::string out;
  if (data == nullptr || length <= 0) return out;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const size_t n = size_t(length);
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += kBase64Alphabet[v & 0x3F];
  }
  // One leftover byte fills 8 of the 12 bits that two characters carry, and the low 4 stay zero:
  // 0x41 becomes "QQ==".
  if (n - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kBase64Alphabet[(v >> 18) & 0x3F];
    out += kBase64Alphabet[(v >> 12) & 0x3F];
    out += kBase64Alphabet[(v >> 6) & 0x3F];
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  // The extra 2 covers a partial last group: 7 characters reserve 7 / 4 * 3 + 2 = 5 bytes, exactly
  // what they decode to.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int count = 0;
  for (unsigned char c : text) {
    int v = Base64Value(c);
    if (v < 0) break;
    acc = (acc << 6) | uint32_t(v);
    if (++count == 4) {
      out += char((acc >> 16) & 0xFF);
      out += char((acc >> 8) & 0xFF);
      out += char(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  // A partial group of 2 or 3 characters carries 1 or 2 whole bytes in its high bits.
  if (count == 2) {
    // Drops the 4 surplus bits whatever they hold: "QQ" gives 16 * 64 + 16 = 1040, and 1040 >> 4
    // is 65, the letter A.
    out += char((acc >> 4) & 0xFF);
  } else if (count == 3) {
    out += char((acc >> 10) & 0xFF);
    out += char((acc >> 2) & 0xFF);
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps c >> 4 within 0..15 for bytes from 0x80 up, as the digit table needs.
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    // A malformed escape is kept as it stands rather than dropped or guessed at.
    if (c == '%' && text.size() - i >= 3) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char((hi << 4) | lo);
        // With the loop's own increment this skips the whole escape, so the "+" decoded from "%2B"
        // is not read again and turned into a space.
        i += 2;
        continue;
      }
    }
    out += char(c);
  }
  return out;
}

}  // namespace VBase
