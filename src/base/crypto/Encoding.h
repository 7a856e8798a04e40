#pragma once

#include <cstdint>
#include <string>

namespace VBase {

// Standard Base64 (RFC 4648 alphabet, "=" padding). A negative length encodes nothing.
std::string Base64Encode(const void* data, int32_t length);
// Lenient decoder: stops quietly at the end, at the first "=" or at the first character
// outside the alphabet; a final group of 2 or 3 characters gives 1 or 2 bytes, a single
// leftover character nothing. It cannot fail.
std::string Base64Decode(const std::string& text);

// Query-value encoding: letters, digits and "-_.~" are copied, a space becomes "+", every
// other byte "%XX" with upper-case digits.
std::string UrlEncode(const std::string& text);
// The reverse; "%" not followed by two hexadecimal digits is copied as it stands.
std::string UrlDecode(const std::string& text);

}  // namespace VBase
