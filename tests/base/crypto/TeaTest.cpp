/*
 * Pins the TEA block cipher and the chained message format built on it. Block results are compared
 * with stored vectors; the chained format is checked by decrypting stored ciphertexts, by
 * rebuilding the encryption step by step, and by round trips. A message is framed as a header
 * byte, filler, two salt bytes, the data and seven zero bytes, and decryption relies on that
 * layout to find the length and to refuse bad input. The filler and salt come from rand(), so a
 * test that needs exact bytes has to seed it first.
 */
#include "base/crypto/Tea.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using VBase::TeaChainDecrypt;
using VBase::TeaChainDecrypt2;
using VBase::TeaChainEncrypt;
using VBase::TeaChainEncrypt2;
using VBase::TeaChainLength;
using VBase::TeaDecryptBlock;
using VBase::TeaEncryptBlock;

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const uint8_t kPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Reference vectors below were computed by a separate script from the algorithm's definition
// (big-endian words, DELTA 0x9E3779B9); its 32-cycle run reproduces the published all-zero
// vector 41ea3a0a 94baa940.
TEST(TeaBlock, MatchesReferenceVectors) {
  struct Case {
    const uint8_t* key;
    const uint8_t* plain;
    // Selects the pair of functions with the 13 suffix instead of the plain pair.
    bool thirteen;
    uint8_t cipher[8];
  };
  static const uint8_t kZero[16] = {0};
  const Case cases[] = {
      {kZero, kZero, false, {0xa8, 0x89, 0xf7, 0x98, 0x18, 0x2d, 0x80, 0x83}},
      {kKey, kPlain, false, {0x7c, 0xf6, 0xc0, 0x03, 0x2c, 0x4a, 0xf3, 0x16}},
      {kKey, kPlain, true, {0xfb, 0x10, 0xa8, 0xca, 0x1e, 0x3b, 0xaf, 0xbf}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    uint8_t back[8];
    if (c.thirteen) {
      VBase::TeaEncryptBlock13(c.plain, c.key, out);
      VBase::TeaDecryptBlock13(out, c.key, back);
    } else {
      TeaEncryptBlock(c.plain, c.key, out);
      TeaDecryptBlock(out, c.key, back);
    }
    EXPECT_EQ(0, std::memcmp(out, c.cipher, 8)) << "thirteen=" << c.thirteen;
    EXPECT_EQ(0, std::memcmp(back, c.plain, 8));
  }
}

TEST(TeaBlock, WordCoreWithThirtyTwoCyclesIsPublishedTea) {
  uint32_t v[2] = {0, 0};
  const uint32_t k[4] = {0, 0, 0, 0};
  // Here the cycle count is an argument, so the core can be compared with the published 32-cycle
  // vector. Decryption must be given the same count to undo it.
  VBase::TeaEncryptWords(v, k, 32);
  EXPECT_EQ(0x41ea3a0au, v[0]);
  EXPECT_EQ(0x94baa940u, v[1]);
  VBase::TeaDecryptWords(v, k, 32);
  EXPECT_EQ(0u, v[0]);
  EXPECT_EQ(0u, v[1]);
}

TEST(TeaBlock, InPlace) {
  uint8_t block[8];
  std::memcpy(block, kPlain, 8);
  // Input and output are the same buffer, so the block has to be read completely before any of it
  // is written.
  TeaEncryptBlock(block, kKey, block);
  EXPECT_EQ(0, std::memcmp(block, "\x7c\xf6\xc0\x03\x2c\x4a\xf3\x16", 8));
  TeaDecryptBlock(block, kKey, block);
  EXPECT_EQ(0, std::memcmp(block, kPlain, 8));
}

TEST(TeaChain, LengthAndPadCount) {
  const struct {
    int32_t n;
    // The frame takes n + 10 bytes, rounded up to a multiple of 8. Six bytes fit exactly in 16;
    // seven make 17, so seven filler bytes are added to reach 24.
    int32_t length;
  } cases[] = {{0, 16}, {1, 16}, {6, 16}, {7, 24}, {11, 24}, {14, 24}, {15, 32}, {100, 112}};
  for (const auto& c : cases) EXPECT_EQ(c.length, TeaChainLength(c.n)) << c.n;
  EXPECT_EQ(0, TeaChainLength(-1));
  // The framed length would not fit in int32_t, so the result is 0, as it is for a negative
  // length.
  EXPECT_EQ(0, TeaChainLength(INT32_MAX));
}

// "hello world" in a frame with header 0xA8|3, filler 11 22 33 and salt 5a c3, encrypted by
// the reference script under kKey.
const uint8_t kHelloDouble[24] = {0x5c, 0x19, 0x3e, 0x92, 0xe0, 0x71, 0xa1, 0xe0,
                                  0x0c, 0x74, 0x45, 0x85, 0x2e, 0x54, 0x43, 0xae,
                                  0x6c, 0xd2, 0xd6, 0x7f, 0xa6, 0x44, 0x60, 0x64};
const uint8_t kHelloSingle[24] = {0x5c, 0x19, 0x3e, 0x92, 0xe0, 0x71, 0xa1, 0xe0,
                                  0xa7, 0x65, 0x67, 0xb6, 0x74, 0x97, 0x2b, 0xcb,
                                  0xfa, 0xa7, 0x4b, 0xbc, 0xba, 0x4a, 0xcb, 0x9c};
// The same frame under a 32-cycle TEA and under a TEA with little-endian words.
const uint8_t kHelloThirtyTwo[24] = {0xb0, 0x37, 0x6b, 0x83, 0x5c, 0x86, 0xdf, 0x73,
                                     0xe7, 0x04, 0x58, 0x4b, 0x1c, 0x5a, 0x91, 0x05,
                                     0x38, 0x72, 0xd4, 0x43, 0xa5, 0x8f, 0x9e, 0x6d};
const uint8_t kHelloLittleEndian[24] = {0x4e, 0x33, 0x9a, 0x7f, 0x52, 0xe8, 0x76, 0xae,
                                        0xbe, 0x07, 0xd2, 0x18, 0x68, 0xf5, 0x39, 0x53,
                                        0x2c, 0x7d, 0xee, 0xc8, 0x04, 0x1b, 0xd4, 0x9a};

TEST(TeaChain, DecryptsReferenceCiphertexts) {
  uint8_t out[32];
  // On input this is the capacity of out and on success the length of the message, so it is set
  // again before the second call.
  int32_t len = sizeof(out);
  ASSERT_TRUE(TeaChainDecrypt2(kHelloDouble, 24, kKey, out, &len));
  EXPECT_EQ("hello world", std::string(reinterpret_cast<char*>(out), size_t(len)));
  len = sizeof(out);
  ASSERT_TRUE(TeaChainDecrypt(kHelloSingle, 24, kKey, out, &len));
  EXPECT_EQ("hello world", std::string(reinterpret_cast<char*>(out), size_t(len)));
}

// Rebuilds the frame and the double chaining from the block function and the same rand()
// sequence, so the frame layout and the order of the random draws are pinned.
TEST(TeaChain, EncryptFollowsFrameAndDrawOrder) {
  for (int32_t n : {0, 6, 7, 14, 23}) {
    Bytes data(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) data[size_t(i)] = uint8_t(0x40 + i);
    // Filler bytes needed to make the frame a multiple of 8: 6 for n = 0, none for n = 6 and 7 for
    // n = 7.
    const int32_t p = (8 - (n + 10) % 8) % 8;

    std::srand(1234);
    Bytes frame;
    // The low three bits of the header hold the filler count and the upper five are random. The
    // header is drawn first, then the filler and the two salt bytes; another order would give
    // different ciphertext for the same seed.
    frame.push_back(uint8_t((std::rand() & 0xF8) | p));
    for (int32_t i = 0; i < p + 2; ++i) frame.push_back(uint8_t(std::rand() & 0xFF));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.insert(frame.end(), 7, 0);
    ASSERT_EQ(size_t(TeaChainLength(n)), frame.size());

    Bytes expected(frame.size());
    // Both start as zero, so the first block is encrypted without any mixing.
    uint8_t prevC[8] = {0}, prevX[8] = {0};
    for (size_t off = 0; off < frame.size(); off += 8) {
      uint8_t x[8];
      // Each block is mixed with the previous ciphertext before encryption and with the previous
      // cipher input after it. prevX therefore has to keep x, not the frame bytes.
      for (int i = 0; i < 8; ++i) x[i] = frame[off + i] ^ prevC[i];
      TeaEncryptBlock(x, kKey, &expected[off]);
      for (int i = 0; i < 8; ++i) expected[off + i] ^= prevX[i];
      std::memcpy(prevC, &expected[off], 8);
      std::memcpy(prevX, x, 8);
    }

    // Seeding again with the same number replays the draws used above for the call under test.
    std::srand(1234);
    Bytes out(frame.size());
    // A nonsense start value shows that the length is only written by encryption and not read as a
    // capacity.
    int32_t outLen = -5;
    TeaChainEncrypt2(data.data(), n, kKey, out.data(), &outLen);
    EXPECT_EQ(int32_t(frame.size()), outLen) << n;
    EXPECT_EQ(expected, out) << n;
  }
}

TEST(TeaChain, RoundTripsBothChainingsAndDiffersEachTime) {
  for (int32_t n : {0, 1, 6, 7, 8, 14, 15, 1000}) {
    Bytes data(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) data[size_t(i)] = uint8_t(i * 7 + 3);
    for (bool twice : {false, true}) {
      auto enc = twice ? TeaChainEncrypt2 : TeaChainEncrypt;
      auto dec = twice ? TeaChainDecrypt2 : TeaChainDecrypt;
      Bytes c1(size_t(TeaChainLength(n))), c2(c1.size());
      int32_t l1 = 0, l2 = 0;
      enc(data.data(), n, kKey, c1.data(), &l1);
      enc(data.data(), n, kKey, c2.data(), &l2);
      ASSERT_EQ(TeaChainLength(n), l1);
      // rand() is not seeded again between the two calls, so the header, filler and salt are drawn
      // anew and the ciphertexts differ even when there is no data.
      EXPECT_NE(c1, c2) << "n=" << n << " twice=" << twice;
      for (const Bytes* c : {&c1, &c2}) {
        // One byte more than needed, so the buffer is not empty when n is 0.
        Bytes out(size_t(n) + 1);
        int32_t outLen = int32_t(out.size());
        ASSERT_TRUE(dec(c->data(), l1, kKey, out.data(), &outLen)) << n;
        ASSERT_EQ(n, outLen);
        out.resize(size_t(n));
        EXPECT_EQ(data, out);
      }
    }
  }
}

// A 16-byte ciphertext whose first frame byte is the given header (rest of frame zero).
Bytes SingleBlockFrameCipher(uint8_t header) {
  // Follows the double chaining by hand. The first block has nothing before it, so its ciphertext
  // is plain block encryption; the second is mixed with that ciphertext before encryption and with
  // f0 after it.
  uint8_t f0[8] = {header, 0, 0, 0, 0, 0, 0, 0};
  Bytes c(16);
  TeaEncryptBlock(f0, kKey, c.data());
  uint8_t f1[8] = {0};
  uint8_t x1[8];
  for (int i = 0; i < 8; ++i) x1[i] = f1[i] ^ c[size_t(i)];
  TeaEncryptBlock(x1, kKey, c.data() + 8);
  for (int i = 0; i < 8; ++i) c[size_t(8 + i)] ^= f0[i];
  return c;
}

TEST(TeaChain, DecryptRejections) {
  Bytes good(16);
  int32_t goodLen = 0;
  TeaChainEncrypt2(reinterpret_cast<const uint8_t*>("abcde"), 5, kKey, good.data(), &goodLen);
  Bytes damaged = good;
  // Changing the last block leaves the header readable, so the length 5 is still found, but the
  // zero bytes at the end of the frame no longer come out as zero.
  damaged[15] ^= 0x01;
  const uint8_t otherKey[16] = {1};
  // A filler count of 7 would need 1 + 7 + 2 + 7 = 17 bytes, one more than there are. A count of 6
  // fits exactly and leaves an empty message.
  const Bytes padSeven = SingleBlockFrameCipher(0x07);
  const Bytes wellFormedEmpty = SingleBlockFrameCipher(0x06);
  Bytes twenty(20), eight(8), doubleHello(kHelloDouble, kHelloDouble + 24);

  struct Case {
    const char* name;
    const Bytes* cipher;
    const uint8_t* key;
    bool twice;
    int32_t capacity;
    bool ok;
    // Shows how far decryption got: an unchanged capacity means refusal before the length was
    // stored, a message length means the tail failed afterwards. With a wrong key the header is
    // arbitrary, so -1 skips the check.
    int32_t lenAfter;
  };
  const Case cases[] = {
      {"good", &good, kKey, true, 5, true, 5},
      {"eight bytes", &eight, kKey, true, 100, false, 100},
      {"twenty bytes", &twenty, kKey, true, 100, false, 100},
      {"pad count seven in 16 bytes", &padSeven, kKey, true, 100, false, 100},
      {"capacity one short", &good, kKey, true, 4, false, 4},
      {"damaged last block", &damaged, kKey, true, 100, false, 5},
      {"other key", &good, otherKey, true, 100, false, -1},
      {"other chaining", &doubleHello, kKey, false, 100, false, 11},
      {"empty frame", &wellFormedEmpty, kKey, true, 0, true, 0},
  };
  for (const Case& c : cases) {
    Bytes out(128);
    int32_t len = c.capacity;
    bool ok = (c.twice ? TeaChainDecrypt2 : TeaChainDecrypt)(
        c.cipher->data(), int32_t(c.cipher->size()), c.key, out.data(), &len);
    EXPECT_EQ(c.ok, ok) << c.name;
    if (c.lenAfter >= 0) {
      EXPECT_EQ(c.lenAfter, len) << c.name;
    }
  }
}

// A different cycle count or word order must lead to refusal, not to garbage returned as a
// message.
TEST(TeaChain, OtherTeaVariantsDoNotDecrypt) {
  for (const uint8_t* c : {kHelloThirtyTwo, kHelloLittleEndian}) {
    uint8_t out[32];
    int32_t len = sizeof(out);
    EXPECT_FALSE(TeaChainDecrypt2(c, 24, kKey, out, &len));
  }
}

}  // namespace
