/*
 * Checks the Base64 and URL codecs against fixed tables, against OpenSSL's encoder and by round
 * trips. The tables also pin how malformed input is treated: the Base64 decoder stops at the first
 * character it cannot use and returns what it has so far, while the URL decoder copies a broken
 * escape through unchanged.
 */
#include "base/crypto/Encoding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using VBase::Base64Decode;
using VBase::Base64Encode;
using VBase::UrlDecode;
using VBase::UrlEncode;

// Passes the length explicitly, so zero bytes inside the string are encoded too.
std::string Enc(const std::string& s) { return Base64Encode(s.data(), int32_t(s.size())); }

TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, Enc(c.plain)) << c.plain;
    EXPECT_EQ(c.plain, Base64Decode(c.encoded)) << c.encoded;
  }
}

TEST(Base64, MatchesOpenSslOnAllByteValuesAndLengths) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += char(255 - i);
  // The lengths are 0, 37, 74 and so on up to 222. Since 37 leaves a remainder of 1 when divided
  // by 3, they pass through all three padding cases in turn.
  for (size_t n = 0; n <= data.size(); n += 37) {
    // Every started group of three bytes gives four characters, and EVP_EncodeBlock adds a
    // terminating zero that its return value does not count. For n = 37 that is 4 * 13 + 1 = 53
    // bytes, of which 52 are compared.
    std::vector<unsigned char> ref(4 * ((n + 2) / 3) + 1);
    int refLen =
        EVP_EncodeBlock(ref.data(), reinterpret_cast<const unsigned char*>(data.data()), int(n));
    std::string expected(reinterpret_cast<char*>(ref.data()), size_t(refLen));
    EXPECT_EQ(expected, Base64Encode(data.data(), int32_t(n))) << n;
    EXPECT_EQ(data.substr(0, n), Base64Decode(expected)) << n;
  }
}

TEST(Base64, EncodeEdgeInputs) {
  // A negative length is treated as empty input.
  EXPECT_EQ("", Base64Encode("abc", -3));
  EXPECT_EQ("", Base64Encode(nullptr, 0));
  // Bytes above 0x7F must not be sign-extended. One 0xFF splits into the six-bit values 63 and 48,
  // which are '/' and 'w'.
  EXPECT_EQ("/w==", Enc(std::string(1, '\xff')));
  EXPECT_EQ("//8=", Enc(std::string(2, '\xff')));
  EXPECT_EQ("////", Enc(std::string(3, '\xff')));
}

TEST(Base64, LenientDecoder) {
  // A lone leftover character carries only six bits and yields no byte; two carry 12 bits and
  // yield one, and three carry 18 and yield two.
  const struct {
    const char* name;
    std::string encoded;
    std::string plain;
  } cases[] = {
      {"pad in the middle ends input", "Zm8=Zm9v", "fo"},
      {"line break ends input", "Zm9v\nYmFy", "foo"},
      {"space ends input", "Zm9v YmFy", "foo"},
      {"other character ends input", "Zm9v*YmFy", "foo"},
      {"five characters give three bytes", "Zm9vY", "foo"},
      {"two leftover characters give one byte", "Zm9vYg", "foob"},
      {"three leftover characters give two bytes", "Zm9vYmE", "fooba"},
      {"single character gives nothing", "Z", ""},
      {"empty", "", ""},
      {"leading pad", "=Zm9v", ""},
      {"high byte ends input", "Zm9v\xc3\xa4YmFy", "foo"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.plain, Base64Decode(c.encoded)) << c.name;
}

// A space becomes '+', so a real plus sign has to be escaped as %2B, or decoding could not tell
// them apart.
TEST(UrlEncoding, EncodeTable) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"\xe4", "%E4"},
      {std::string(1, '\0'), "%00"},
      {"{\"k\":1}", "%7B%22k%22%3A1%7D"},
      {"%", "%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, UrlEncode(c.in)) << c.in;
}

TEST(UrlEncoding, DecodeTable) {
  // In "%%41" the first percent sign is not followed by two hex digits and is kept; scanning
  // resumes at the next character, where %41 gives 'A'.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"%2b", "+"},
      {"%2B", "+"},
      {"a+b", "a b"},
      {"%E4%e4", "\xe4\xe4"},
      {"%00x", std::string("\0x", 2)},
      {"plain-text_.~", "plain-text_.~"},
      // Malformed escapes are kept as they stand.
      {"%", "%"},
      {"%4", "%4"},
      {"ab%", "ab%"},
      {"%zz", "%zz"},
      {"%4g1", "%4g1"},
      {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, UrlDecode(c.in)) << c.in;
}

TEST(UrlEncoding, RoundTripsEveryByte) {
  std::string all;
  // Includes the zero byte, so neither direction may stop at a terminator.
  for (int i = 0; i < 256; ++i) all += char(i);
  EXPECT_EQ(all, UrlDecode(UrlEncode(all)));
}

}  // namespace
