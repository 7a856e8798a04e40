// Diffie-Hellman key agreement against python's pow: our public value is 2^x mod p, the shared
// secret from the peer's value equals python's, and the session key is the MD5 of the secret.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <string>
#include <vector>

#include "marl/cipher/CipherTestSupport.h"
#include "marl/cipher/MarlKeyAgreement.h"

namespace {

using namespace cipher_test;

// 2^512 - 569, the largest prime below 2^512 (64 bytes).
const std::string kPrime512 =
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC7";
// 2^32 - 5 and 23: primes far below what OpenSSL's DH functions accept.
const std::string kPrime32 = "FFFFFFFB";
// Hex, like the other primes: 0x17 is 23.
const std::string kPrime23 = "17";

// BN_bn2hex returns a string allocated by OpenSSL, which the caller must release with
// OPENSSL_free, so the text is copied first.
std::string BnHex(const BIGNUM* n) {
  char* text = BN_bn2hex(n);
  std::string hex(text);
  OPENSSL_free(text);
  return hex;
}

// Our private x is random, so no fixed vector can be used. The test hands x and y to the script,
// which checks y and works out the peer's value, the secret and its MD5 for the same run.
TEST(KeyAgreement, SharedKeysEqualPythonPow) {
  struct Run {
    // The peer's exponent is in hex. For p = 23 and exponent 9 the peer's value is 2^9 mod 23 =
    // 512 - 506 = 6.
    std::string id, prime, peerExponent;
  };
  const std::vector<Run> runs = {
      {"p512", kPrime512, Hex(Pattern(63, 31))},
      {"p32", kPrime32, "3AD1F2C7"},
      {"p23", kPrime23, "9"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.id);
    marlapi_dh_state dh;
    ASSERT_EQ(marlapi_dh_setup(&dh, run.prime.c_str()), 0);
    ASSERT_TRUE(marlapi_dh_has_key(&dh));
    // x has (bits of p) - 1 bits, the top one set.
    EXPECT_EQ(BN_num_bits(dh.x), BN_num_bits(dh.p) - 1);

    uint8_t y[kMarlDhMaxBnSize];
    int yLength = 0;
    ASSERT_EQ(marlapi_dh_public_value(&dh, y, sizeof(y), &yLength), 0);
    ASSERT_GT(yLength, 0);
    EXPECT_NE(y[0], 0) << "leading zero byte";

    std::string error;
    const std::string request = "dh " + run.id + " " + run.prime + " " + BnHex(dh.x) + " " +
                                Hex(y, size_t(yLength)) + " " + run.peerExponent + "\n";
    auto answers = RunVectors(request, &error);
    ASSERT_TRUE(error.empty()) << error;
    // Indexing the map creates an empty entry for a missing id, so this catches an absent answer
    // before the four fields are read: the verdict on y, the peer's value, the secret and the
    // digest.
    ASSERT_EQ(answers[run.id].size(), 4u);
    EXPECT_EQ(answers[run.id][0], "1") << "y is not 2^x mod p";
    std::string peerHex = answers[run.id][1];
    // FromHex reads digits in pairs and drops an odd one at the end, so a value such as "6" has to
    // become "06".
    if (peerHex.size() % 2 != 0) peerHex = "0" + peerHex;
    const Bytes peer = FromHex(peerHex);
    const Bytes secret = FromHex(answers[run.id][2]);
    const Bytes md5 = FromHex(answers[run.id][3]);

    uint8_t ours[kMarlDhMaxBnSize];
    const int ourLength = marlapi_dh_compute_key(ours, peer.data(), int(peer.size()), &dh);
    ASSERT_GT(ourLength, 0);
    EXPECT_EQ(Hex(ours, size_t(ourLength)), Hex(secret));

    marlapi_cipher_state state;
    ASSERT_EQ(marlapi_dh_make_session_key(&state, &dh, peer.data(), int(peer.size())), 0);
    EXPECT_EQ(state.iKeyLength, 16);
    EXPECT_EQ(Hex(state.szKey, 16), Hex(md5));

    // The installed AES key is that digest.
    marlapi_cipher_state reference;
    // This state gets the digest directly, without any key agreement. If it can open what the
    // agreed state encrypted, both hold the same AES key.
    ASSERT_EQ(marlapi_set_session_key(&reference, md5.data(), 16), 0);
    state.iEncMethod = reference.iEncMethod = kMarlEncTrailer;
    const Bytes plain = Pattern(30, 3);
    uint8_t cipher[64], back[64];
    int n = sizeof(cipher), m = sizeof(back);
    ASSERT_EQ(marlapi_encrypt(&state, plain.data(), 30, cipher, &n), 0);
    ASSERT_EQ(marlapi_decrypt(&reference, cipher, n, back, &m), 0);
    EXPECT_EQ(Bytes(back, back + m), plain);
  }
}

TEST(KeyAgreement, EveryPairIsFresh) {
  marlapi_dh_state a, b;
  ASSERT_EQ(marlapi_dh_setup(&a, kPrime512.c_str()), 0);
  ASSERT_EQ(marlapi_dh_setup(&b, kPrime512.c_str()), 0);
  EXPECT_NE(BN_cmp(a.x, b.x), 0);
  // Two of our own states agree on one secret.
  uint8_t ya[64], yb[64];
  int na = 0, nb = 0;
  ASSERT_EQ(marlapi_dh_public_value(&a, ya, 64, &na), 0);
  ASSERT_EQ(marlapi_dh_public_value(&b, yb, 64, &nb), 0);
  uint8_t sa[64], sb[64];
  // Each side raises the other's public value to its own x. Both reach 2^(xa * xb) mod p, so the
  // secrets must match in length and content.
  const int la = marlapi_dh_compute_key(sa, yb, nb, &a);
  const int lb = marlapi_dh_compute_key(sb, ya, na, &b);
  ASSERT_GT(la, 0);
  EXPECT_EQ(Hex(sa, size_t(la)), Hex(sb, size_t(lb)));
}

TEST(KeyAgreement, SetupCodes) {
  struct Row {
    const char* what;
    std::string text;
    int expected;
  };
  // The limit is 64 bytes, or 128 hex digits once leading zeros are dropped. A missing, zero or
  // overlong number gives -2; text that is not hex, or a modulus that is negative, even or one,
  // gives -39.
  const std::vector<Row> rows = {
      {"empty", "", -2},
      {"65 bytes", "1" + std::string(128, '0') + "1", -2},
      {"130 digits", std::string(130, 'F'), -2},
      {"zero", "0", -2},
      {"not hex", "12G4", -39},
      {"negative", "-17", -39},
      {"even", "10", -39},
      {"one", "1", -39},
      {"64 bytes", kPrime512, 0},
      {"leading zeros do not count", "0000" + kPrime512, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    marlapi_dh_state dh;
    // Starts from a working key pair, so that a failed second set-up has something to clear.
    ASSERT_EQ(marlapi_dh_setup(&dh, kPrime23.c_str()), 0);
    EXPECT_EQ(marlapi_dh_setup(&dh, r.text.c_str()), r.expected);
    // A failed set-up leaves no key pair behind, not even the earlier one.
    EXPECT_EQ(marlapi_dh_has_key(&dh), r.expected == 0);
  }
  marlapi_dh_state dh;
  EXPECT_EQ(marlapi_dh_setup(nullptr, "17"), -1);
  EXPECT_EQ(marlapi_dh_setup(&dh, nullptr), -2);
}

TEST(KeyAgreement, PublicValueAndSecretCodes) {
  marlapi_dh_state empty;
  uint8_t out[64];
  int length = 0;
  EXPECT_EQ(marlapi_dh_public_value(&empty, out, 64, &length), -46);
  EXPECT_EQ(marlapi_dh_public_value(nullptr, out, 64, &length), -46);
  // Holds a plausible peer value, 5, so the calls on the empty state fail for lack of a key pair
  // and not because of the peer's bytes.
  const uint8_t one[] = {5};
  EXPECT_EQ(marlapi_dh_compute_key(out, one, 1, &empty), -1);
  marlapi_cipher_state state;
  // The same condition has two codes: computing the secret returns -1, while making the session
  // key reports -46, as the public value does.
  EXPECT_EQ(marlapi_dh_make_session_key(&state, &empty, one, 1), -46);
  EXPECT_EQ(marlapi_dh_make_session_key(nullptr, &empty, one, 1), -1);

  marlapi_dh_state dh;
  ASSERT_EQ(marlapi_dh_setup(&dh, kPrime512.c_str()), 0);
  // Three bytes cannot hold a value of up to 64 bytes, which gives a code of its own.
  EXPECT_EQ(marlapi_dh_public_value(&dh, out, 3, &length), -41);
  EXPECT_EQ(marlapi_dh_public_value(&dh, nullptr, 64, &length), -2);

  // Peer values outside 1 < Y < p - 1 are refused.
  Bytes p = FromHex(kPrime512);
  Bytes pMinus1 = p, pPlus1 = p;
  // The prime ends in 0xC7, so changing the last byte by one needs no borrow or carry.
  pMinus1[63] -= 1;
  pPlus1[63] += 1;
  // Values of 0, 1 and p - 1 would confine the secret to 0, 1 or p - 1 whatever our x is; p and p
  // + 1 are the same as 0 and 1 modulo p.
  const std::vector<std::pair<const char*, Bytes>> refused = {
      {"zero", {0}}, {"one", {1}},      {"one with leading zeros", {0, 0, 1}}, {"p - 1", pMinus1},
      {"p", p},      {"p + 1", pPlus1}, {"65 bytes", Bytes(65, 0x01)},         {"empty", {}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.first);
    const uint8_t* data = r.second.empty() ? one : r.second.data();
    EXPECT_EQ(marlapi_dh_compute_key(out, data, int(r.second.size()), &dh), -1);
    // The refusal is reported as -40 here, and the next check makes sure that no key was
    // installed.
    EXPECT_EQ(marlapi_dh_make_session_key(&state, &dh, data, int(r.second.size())), -40);
    EXPECT_EQ(state.iKeyLength, 0);
  }
  // The smallest value that is accepted, just above the lower bound.
  const uint8_t two[] = {2};
  EXPECT_GT(marlapi_dh_compute_key(out, two, 1, &dh), 0);
  marlapi_dh_free(&dh);
  EXPECT_FALSE(marlapi_dh_has_key(&dh));
}

}  // namespace
