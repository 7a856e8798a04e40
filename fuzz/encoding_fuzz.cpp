// Feeds arbitrary bytes to the lenient Base64 decoder and to the URL decoder, and uses them as
// data for both encoders. Nothing may crash; the decoders' results must keep their stated
// shape, and every encoding must decode back to its data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/crypto/Encoding.h"

namespace {

using fuzz_support::check;

bool IsBase64Char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

bool IsUpperHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

using namespace VBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Base64: the decoder reads the longest prefix of alphabet characters, three bytes per four
  // characters and one or two for a final group of two or three.
  size_t prefix = 0;
  while (prefix < text.size() && IsBase64Char(static_cast<unsigned char>(text[prefix]))) ++prefix;
  const std::string decoded = Base64Decode(text);
  const size_t tail = prefix % 4;
  check(decoded.size() == prefix / 4 * 3 + (tail == 2 ? 1 : tail == 3 ? 2 : 0));
  check(decoded == Base64Decode(text.substr(0, prefix)));
  const std::string reencoded = Base64Encode(decoded.data(), int32_t(decoded.size()));
  check(Base64Decode(reencoded) == decoded);
  // Whole groups carry no spare bits, so they come back character for character.
  check(reencoded.compare(0, prefix / 4 * 4, text, 0, prefix / 4 * 4) == 0);

  const std::string encoded = Base64Encode(text.data(), int32_t(text.size()));
  check(encoded.size() == (text.size() + 2) / 3 * 4);
  check(Base64Decode(encoded) == text);

  // URL encoding: only unreserved characters, "+" and "%XX" with upper-case digits.
  const std::string url = UrlEncode(text);
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      check(i + 2 < url.size() && IsUpperHex(url[i + 1]) && IsUpperHex(url[i + 2]));
      i += 2;
    } else {
      check(c == '+' || IsUnreserved(c));
    }
  }
  check(UrlDecode(url) == text);

  // The decoder never makes text longer, and decoding its result's encoding is the identity.
  const std::string plain = UrlDecode(text);
  check(plain.size() <= text.size());
  check(UrlDecode(UrlEncode(plain)) == plain);
  return 0;
}
