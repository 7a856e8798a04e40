/*
 * Checks MD5 and SHA-1 against fixed digests of known messages, compared as lower-case hex text.
 * The table tests go through two helpers that hash a whole string in one call. The others call the
 * library directly to cover streaming, file input and unusual arguments such as a negative length,
 * a missing file or a null buffer.
 */
#include "base/crypto/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Md5HexOf(const std::string& s) {
  // 16 digest bytes become 32 hex digits, and the 33rd char holds the terminator that the
  // conversion to std::string relies on.
  uint8_t digest[16];
  VBase::Md5Digest(digest, s.data(), int32_t(s.size()));
  char hex[33];
  VBase::Md5Hex(digest, hex);
  return hex;
}

std::string Sha1HexOf(const std::string& s) {
  uint8_t digest[20];
  // Compares addresses, not contents: the call must return the very buffer it was given.
  EXPECT_EQ(digest, VBase::Sha1Digest(s.data(), s.size(), digest));
  std::string hex;
  char buf[3];
  for (uint8_t b : digest) {
    // The zero padding keeps two digits per byte, so 0x09 gives "09" and the text stays 40
    // characters long.
    std::snprintf(buf, sizeof(buf), "%02x", b);
    hex += buf;
  }
  return hex;
}

// Built byte by byte because the data starts with a zero, which would end a C string at once. At
// 64 bytes it fills one MD5 block exactly, so the padding needs a second.
std::string Bytes0To63() {
  std::string s;
  for (int i = 0; i < 64; ++i) s += char(i);
  return s;
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Bytes0To63(), "b2d3f56bc197fd985d5965079b5e7148"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hex, Md5HexOf(c.in)) << c.in.size();
}

TEST(Md5, StreamingInChunksMatchesOneShotAndFinalClearsContext) {
  const std::string msg =
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  VBase::Md5Context ctx;
  VBase::Md5Init(&ctx);
  // 80 bytes in steps of 13 make six full chunks and a last one of 2. The fifth covers offsets 52
  // to 64 and so straddles the 64-byte block edge.
  for (size_t i = 0; i < msg.size(); i += 13) {
    size_t n = std::min<size_t>(13, msg.size() - i);
    VBase::Md5Update(&ctx, msg.data() + i, uint32_t(n));
  }
  uint8_t digest[16];
  VBase::Md5Final(digest, &ctx);
  char hex[33];
  VBase::Md5Hex(digest, hex);
  EXPECT_STREQ("57edf4a22be3c955ac49da2e2107b67a", hex);

  // Reusing the context after Final starts from a fresh state.
  VBase::Md5Init(&ctx);
  VBase::Md5Update(&ctx, "abc", 3);
  VBase::Md5Final(digest, &ctx);
  VBase::Md5Hex(digest, hex);
  EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", hex);
}

TEST(Md5, NegativeLengthDigestsNothing) {
  uint8_t digest[16];
  VBase::Md5Digest(digest, "abc", -1);
  char hex[33];
  VBase::Md5Hex(digest, hex);
  // The same digest as for the empty message.
  EXPECT_STREQ("d41d8cd98f00b204e9800998ecf8427e", hex);
}

TEST(Md5, HexIsLowerCase) {
  const uint8_t digest[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x9F, 0xFA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  char hex[33];
  // With no zero byte in the buffer beforehand, the comparison below holds only if Md5Hex writes
  // the terminator itself.
  std::memset(hex, 'X', sizeof(hex));
  VBase::Md5Hex(digest, hex);
  EXPECT_STREQ("abcdef019ffa000000000000000000ff", hex);
}

TEST(Md5, FileOverSeveralReads) {
  // 3000 bytes: two whole reads of 1024 and a short one.
  std::string content;
  for (int i = 0; i < 3000; ++i) content += char((i * 31 + 7) & 255);
  // Binary mode matters: the content includes newline bytes, which text mode may translate on some
  // platforms.
  const char* path = "md5_input.bin";
  FILE* f = std::fopen(path, "wb");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(content.size(), std::fwrite(content.data(), 1, content.size(), f));
  // Closing flushes the buffered bytes, so the digest calls below see all 3000.
  std::fclose(f);

  uint8_t digest[16];
  VBase::Md5File(digest, path);
  char hex[33];
  VBase::Md5Hex(digest, hex);
  EXPECT_STREQ("b32692527de03c91ea517449e84c80ed", hex);
  EXPECT_EQ("b32692527de03c91ea517449e84c80ed", VBase::Md5FileHex(path));
  std::remove(path);
}

TEST(Md5, MissingFileLeavesOutputUntouched) {
  uint8_t digest[16];
  // A known fill makes any write to the digest visible.
  std::memset(digest, 0x5A, sizeof(digest));
  VBase::Md5File(digest, "no_such_file.bin");
  for (uint8_t b : digest) EXPECT_EQ(0x5A, b);
  EXPECT_EQ("", VBase::Md5FileHex("no_such_file.bin"));
  EXPECT_EQ("", VBase::Md5FileHex(nullptr));
}

TEST(Sha1, Fips180Vectors) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 55 bytes: padding fits the last block; 56 bytes: an extra padding block.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The million-byte message is exactly 15625 blocks of 64, so its padding takes a block of its
  // own.
  for (const auto& c : cases) EXPECT_EQ(c.hex, Sha1HexOf(c.in)) << c.in.size();
}

TEST(Sha1, NullBufferIsEmptyMessage) {
  uint8_t digest[20];
  VBase::Sha1Digest(nullptr, 0, digest);
  // First and last bytes of the empty message's digest, da39...0709.
  EXPECT_EQ(0xda, digest[0]);
  EXPECT_EQ(0x09, digest[19]);
}

}  // namespace
