/*
 * Drives the elliptic-curve functions through key making, shared secrets, point compression and
 * signatures, and compares the results with fixed vectors or with values that OpenSSL works out.
 * The random source is process-wide state: some tests swap in a stub through EccSetRng, and the
 * fixture restores the default after each test so that test order does not matter. Keys, points
 * and signatures are plain big-endian buffers, so a secp256k1 public key is 32 bytes of x followed
 * by 32 bytes of y. Many output buffers start as 0xAA, which tells an untouched buffer from a
 * written one.
 */
#include "base/crypto/Ecc.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using VBase::EccCurveSecp256k1;

// Turns each pair of digits into one byte, so "02FF" gives 0x02 and 0xFF. Writing the bound as i +
// 1 < size keeps an empty string from wrapping the unsigned size, and it drops an unpaired last
// digit. A pair such as "zz" makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The public secp256k1 parameters: the generator's coordinates, the order n and the field prime p.
// Each is 32 bytes in hex, so two of them joined as strings form a 64-byte public key.
const char kGx[] = "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798";
const char kGy[] = "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8";
const char kOrder[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
const char kPrime[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F";

// Counts the calls made to the stub sources below, so that a test can pin the number of draws as
// well as the outcome.
int g_rngCalls = 0;
int FailingRng(uint8_t*, unsigned) {
  ++g_rngCalls;
  return 0;
}
// Reports success but delivers the largest number of the requested size. For secp256k1 that is
// 2^256 - 1, above the order, so no draw is usable and key making has to give up by itself.
int AllOnesRng(uint8_t* dest, unsigned size) {
  ++g_rngCalls;
  std::memset(dest, 0xFF, size);
  return 1;
}
// Delivers the big-endian number 1 for any size of at least one byte, which makes the resulting
// key pair predictable.
int OneRng(uint8_t* dest, unsigned size) {
  ++g_rngCalls;
  std::memset(dest, 0, size);
  dest[size - 1] = 1;
  return 1;
}

class EccTest : public ::testing::Test {
 protected:
  void SetUp() override { g_rngCalls = 0; }
  // Without this, a stub or null source set by one test would make key making fail in the tests
  // that run after it.
  void TearDown() override { VBase::EccSetRng(&VBase::EccDefaultRng); }
};

// The secret OpenSSL's own ECDH derives for our private key and the peer's public key.
Bytes OpenSslDerive(const Bytes& priv, const Bytes& peerPub) {
  // OpenSSL wants the uncompressed point form, 0x04 followed by x and y. Filling the whole buffer
  // with 0x04 sets the prefix, and the copy then overwrites the rest.
  Bytes octets(1 + peerPub.size(), 0x04);
  std::copy(peerPub.begin(), peerPub.end(), octets.begin() + 1);

  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* d = BN_bin2bn(priv.data(), int(priv.size()), nullptr);
  // The builder only refers to the pushed number and octets until OSSL_PARAM_BLD_to_param copies
  // them, so d and octets must still exist at that call.
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM* privParams = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp256k1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size());
  OSSL_PARAM* pubParams = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);

  EVP_PKEY_CTX* fromCtx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* own = nullptr;
  EVP_PKEY* peer = nullptr;
  EVP_PKEY_fromdata_init(fromCtx);
  EVP_PKEY_fromdata(fromCtx, &own, EVP_PKEY_KEYPAIR, privParams);
  EVP_PKEY_fromdata(fromCtx, &peer, EVP_PKEY_PUBLIC_KEY, pubParams);

  // Stays empty when a key is refused or the derivation fails, so a comparison with a 32-byte
  // secret then fails instead of matching by accident.
  Bytes secret;
  if (own != nullptr && peer != nullptr) {
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(own, nullptr);
    size_t len = 0;
    // The first derive call, with a null buffer, only reports the size; the second one fills the
    // buffer.
    if (EVP_PKEY_derive_init(dctx) == 1 && EVP_PKEY_derive_set_peer(dctx, peer) == 1 &&
        EVP_PKEY_derive(dctx, nullptr, &len) == 1) {
      secret.resize(len);
      if (EVP_PKEY_derive(dctx, secret.data(), &len) != 1) secret.clear();
    }
    EVP_PKEY_CTX_free(dctx);
  }
  EVP_PKEY_free(own);
  EVP_PKEY_free(peer);
  EVP_PKEY_CTX_free(fromCtx);
  OSSL_PARAM_free(privParams);
  OSSL_PARAM_free(pubParams);
  BN_free(d);
  return secret;
}

// y^2 = x^3 + 7 mod p, checked with OpenSSL's big numbers, independently of the library.
bool OnSecp256k1(const Bytes& pub) {
  // Reads exactly 64 bytes from pub, so a shorter buffer must not be passed in.
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, kPrime);
  BIGNUM* x = BN_bin2bn(pub.data(), 32, nullptr);
  BIGNUM* y = BN_bin2bn(pub.data() + 32, 32, nullptr);
  BIGNUM* lhs = BN_new();
  BIGNUM* rhs = BN_new();
  BIGNUM* three = BN_new();
  BN_set_word(three, 3);
  BN_mod_sqr(lhs, y, p, ctx);
  BN_mod_exp(rhs, x, three, p, ctx);
  BN_add_word(rhs, 7);
  // Adding 7 can carry the reduced cube past p, for example p - 3 becomes p + 4, which has to
  // count as 4.
  BN_nnmod(rhs, rhs, p, ctx);
  // The equation alone would also accept x + p in place of x, so both coordinates must be below p
  // as well.
  bool on = BN_cmp(lhs, rhs) == 0 && BN_cmp(x, p) < 0 && BN_cmp(y, p) < 0;
  for (BIGNUM* b : {p, x, y, lhs, rhs, three}) BN_free(b);
  BN_CTX_free(ctx);
  return on;
}

TEST_F(EccTest, SizesOfTheCurves) {
  EXPECT_EQ(32, VBase::EccPrivateKeySize(EccCurveSecp256k1()));
  EXPECT_EQ(64, VBase::EccPublicKeySize(EccCurveSecp256k1()));
  // The order of secp160r1 has 161 bits, so a private key takes 21 bytes although each coordinate
  // takes only 20. Private and public sizes therefore cannot be derived from each other.
  EXPECT_EQ(21, VBase::EccPrivateKeySize(VBase::EccCurveSecp160r1()));
  EXPECT_EQ(40, VBase::EccPublicKeySize(VBase::EccCurveSecp160r1()));
  EXPECT_EQ(24, VBase::EccPrivateKeySize(VBase::EccCurveSecp192r1()));
  EXPECT_EQ(56, VBase::EccPublicKeySize(VBase::EccCurveSecp224r1()));
  EXPECT_EQ(64, VBase::EccPublicKeySize(VBase::EccCurveSecp256r1()));
  EXPECT_EQ(&VBase::EccDefaultRng, VBase::EccGetRng());
}

TEST_F(EccTest, MadeKeysAreOnTheCurveBelowOrderAndDiffer) {
  const Bytes order = FromHex(kOrder);
  Bytes pub1(64), priv1(32), pub2(64), priv2(32);
  ASSERT_EQ(1, VBase::EccMakeKey(pub1.data(), priv1.data(), EccCurveSecp256k1()));
  ASSERT_EQ(1, VBase::EccMakeKey(pub2.data(), priv2.data(), EccCurveSecp256k1()));
  EXPECT_TRUE(OnSecp256k1(pub1));
  EXPECT_TRUE(OnSecp256k1(pub2));
  EXPECT_LT(priv1, order);  // big-endian, equal length: byte order is numeric order
  EXPECT_LT(priv2, order);
  EXPECT_NE(priv1, priv2);
  EXPECT_NE(pub1, pub2);
  EXPECT_EQ(1, VBase::EccValidPublicKey(pub1.data(), EccCurveSecp256k1()));
  // Deriving the public key again from the private key shows that the two halves of the pair
  // belong together.
  Bytes recomputed(64);
  ASSERT_EQ(1, VBase::EccComputePublicKey(priv1.data(), recomputed.data(), EccCurveSecp256k1()));
  EXPECT_EQ(pub1, recomputed);
}

TEST_F(EccTest, BothSidesAgreeAndMatchOpenSslDerive) {
  // New keys are drawn in each round, so four unrelated pairs are compared.
  for (int round = 0; round < 4; ++round) {
    Bytes pubA(64), privA(32), pubB(64), privB(32), secretA(32), secretB(32);
    ASSERT_EQ(1, VBase::EccMakeKey(pubA.data(), privA.data(), EccCurveSecp256k1()));
    ASSERT_EQ(1, VBase::EccMakeKey(pubB.data(), privB.data(), EccCurveSecp256k1()));
    ASSERT_EQ(
        1, VBase::EccSharedSecret(pubB.data(), privA.data(), secretA.data(), EccCurveSecp256k1()));
    ASSERT_EQ(
        1, VBase::EccSharedSecret(pubA.data(), privB.data(), secretB.data(), EccCurveSecp256k1()));
    EXPECT_EQ(secretA, secretB);
    // Agreement between the two sides would also hold if both made the same mistake; OpenSSL's
    // result rules that out.
    EXPECT_EQ(OpenSslDerive(privA, pubB), secretA);
    EXPECT_EQ(OpenSslDerive(privB, pubA), secretB);
  }
}

TEST_F(EccTest, PrivateKeyOneGivesGenerator) {
  Bytes one(32, 0);
  one[31] = 1;
  Bytes pub(64);
  ASSERT_EQ(1, VBase::EccComputePublicKey(one.data(), pub.data(), EccCurveSecp256k1()));
  EXPECT_EQ(FromHex(std::string(kGx) + kGy), pub);
}

// With a source that delivers 1, the private key must be 1 and the public key the generator
// itself. A single draw is enough because 1 lies in the valid range.
TEST_F(EccTest, KeyIsDrawnFromTheSetSource) {
  VBase::EccSetRng(&OneRng);
  Bytes pub(64), priv(32);
  ASSERT_EQ(1, VBase::EccMakeKey(pub.data(), priv.data(), EccCurveSecp256k1()));
  EXPECT_EQ(1, g_rngCalls);
  EXPECT_EQ(1, priv[31]);
  EXPECT_EQ(FromHex(std::string(kGx) + kGy), pub);
}

TEST_F(EccTest, FailingOrMissingSourceFailsKeyMaking) {
  // The expected calls show three ways to fail: a source that reports failure is not asked again,
  // one that delivers unusable numbers is asked 64 times, and a null source is not called at all.
  const struct {
    VBase::EccRng rng;
    int calls;
  } cases[] = {{&FailingRng, 1}, {&AllOnesRng, 64}, {nullptr, 0}};
  for (const auto& c : cases) {
    // SetUp runs once for the whole test, not once per case, so the counter has to be cleared
    // here.
    g_rngCalls = 0;
    VBase::EccSetRng(c.rng);
    Bytes pub(64, 0xAA), priv(32, 0xAA);
    EXPECT_EQ(0, VBase::EccMakeKey(pub.data(), priv.data(), EccCurveSecp256k1()));
    EXPECT_EQ(c.calls, g_rngCalls);
    // Failed key making must leave both buffers as they were, with no partial key in them.
    EXPECT_EQ(Bytes(64, 0xAA), pub);
    EXPECT_EQ(Bytes(32, 0xAA), priv);
  }
}

TEST_F(EccTest, SharedSecretWithFailingSourceFailsWithoutSourceWorks) {
  Bytes pubA(64), privA(32), pubB(64), privB(32), expected(32);
  ASSERT_EQ(1, VBase::EccMakeKey(pubA.data(), privA.data(), EccCurveSecp256k1()));
  ASSERT_EQ(1, VBase::EccMakeKey(pubB.data(), privB.data(), EccCurveSecp256k1()));
  ASSERT_EQ(
      1, VBase::EccSharedSecret(pubB.data(), privA.data(), expected.data(), EccCurveSecp256k1()));

  // The source is swapped only after the keys and the expected secret exist, since making the keys
  // needs a working one.
  VBase::EccSetRng(&FailingRng);
  Bytes secret(32, 0xAA);
  EXPECT_EQ(0,
            VBase::EccSharedSecret(pubB.data(), privA.data(), secret.data(), EccCurveSecp256k1()));
  EXPECT_EQ(Bytes(32, 0xAA), secret);

  // A null source is not an error here, unlike in key making: the secret is still computed and
  // must equal the one obtained with the default source. Only a source that is set and fails stops
  // the call.
  VBase::EccSetRng(nullptr);
  EXPECT_EQ(1,
            VBase::EccSharedSecret(pubB.data(), privA.data(), secret.data(), EccCurveSecp256k1()));
  EXPECT_EQ(expected, secret);
}

TEST_F(EccTest, PeerKeyMustBeAPointOfTheCurve) {
  Bytes pub(64), priv(32);
  ASSERT_EQ(1, VBase::EccMakeKey(pub.data(), priv.data(), EccCurveSecp256k1()));
  Bytes offCurve = pub;
  // For a given x only y and p - y satisfy the curve equation, so flipping the lowest bit of y
  // moves the point off the curve.
  offCurve[63] ^= 0x01;
  // A coordinate equal to p is out of range even though it is congruent to 0, so it must be
  // refused rather than reduced.
  Bytes xAboveP = FromHex(std::string(kPrime) + kGy);
  // The functions take x and y without the 0x04 prefix. With the prefix left in, every coordinate
  // byte is read one place too late, so x becomes 0x04 followed by the first 31 bytes of the real
  // x.
  Bytes withPrefix(65, 0x04);
  std::copy(pub.begin(), pub.end(), withPrefix.begin() + 1);
  const Bytes zeros(64, 0);
  const struct {
    // Borrowed pointers into the vectors above, which must outlive the loop.
    const char* name;
    const uint8_t* key;
  } cases[] = {{"y changed", offCurve.data()},
               {"x equal to p", xAboveP.data()},
               {"leading 0x04 kept", withPrefix.data()},
               {"zeros", zeros.data()}};
  for (const auto& c : cases) {
    Bytes secret(32, 0xAA);
    EXPECT_EQ(0, VBase::EccValidPublicKey(c.key, EccCurveSecp256k1())) << c.name;
    EXPECT_EQ(0, VBase::EccSharedSecret(c.key, priv.data(), secret.data(), EccCurveSecp256k1()))
        << c.name;
    EXPECT_EQ(Bytes(32, 0xAA), secret) << c.name;
  }
  // The same buffer is accepted once the prefix is skipped, so the refusal above came from the
  // shift and not from the key.
  EXPECT_EQ(1, VBase::EccValidPublicKey(withPrefix.data() + 1, EccCurveSecp256k1()));
}

TEST_F(EccTest, ZeroPrivateKeyGivesInfinity) {
  Bytes zero(32, 0), secret(32, 0xAA);
  const Bytes g = FromHex(std::string(kGx) + kGy);
  // Zero times any point is the point at infinity, which has no x coordinate to return. The call
  // reports failure but still clears the output, whereas a refused peer key leaves the output
  // alone.
  EXPECT_EQ(0, VBase::EccSharedSecret(g.data(), zero.data(), secret.data(), EccCurveSecp256k1()));
  EXPECT_EQ(Bytes(32, 0), secret);
}

TEST_F(EccTest, ComputePublicKeyRefusesOutOfRangePrivateKeys) {
  Bytes order = FromHex(kOrder);
  Bytes orderMinusOne = order;
  // The last byte of the order is 0x41, so subtracting 1 gives 0x40 with no borrow from the bytes
  // before it.
  orderMinusOne[31] -= 1;
  Bytes pub(64);
  // Valid private keys run from 1 to n - 1. These three calls try 0, n itself and a value far
  // above n.
  EXPECT_EQ(0, VBase::EccComputePublicKey(Bytes(32, 0).data(), pub.data(), EccCurveSecp256k1()));
  EXPECT_EQ(0, VBase::EccComputePublicKey(order.data(), pub.data(), EccCurveSecp256k1()));
  EXPECT_EQ(0, VBase::EccComputePublicKey(Bytes(32, 0xFF).data(), pub.data(), EccCurveSecp256k1()));
  // (n - 1)·G = -G: same x, y = p - Gy.
  ASSERT_EQ(1, VBase::EccComputePublicKey(orderMinusOne.data(), pub.data(), EccCurveSecp256k1()));
  EXPECT_EQ(FromHex(kGx), Bytes(pub.begin(), pub.begin() + 32));
  EXPECT_NE(FromHex(kGy), Bytes(pub.begin() + 32, pub.end()));
}

TEST_F(EccTest, CompressAndDecompress) {
  for (VBase::EccCurve curve :
       {VBase::EccCurveSecp160r1(), VBase::EccCurveSecp192r1(), VBase::EccCurveSecp224r1(),
        VBase::EccCurveSecp256r1(), EccCurveSecp256k1()}) {
    const size_t bytes = size_t(VBase::EccPublicKeySize(curve)) / 2;
    // A random y is odd or even with about equal chance, so four keys all share one parity in
    // about one run out of eight per curve.
    for (int i = 0; i < 4; ++i) {
      Bytes pub(2 * bytes), priv(size_t(VBase::EccPrivateKeySize(curve)));
      ASSERT_EQ(1, VBase::EccMakeKey(pub.data(), priv.data(), curve));
      Bytes compressed(1 + bytes), back(2 * bytes);
      VBase::EccCompress(pub.data(), compressed.data(), curve);
      // The leading byte is 2 for an even y and 3 for an odd one. The last byte of the key is the
      // lowest byte of y, so its lowest bit gives the parity.
      EXPECT_EQ(2 + (pub.back() & 1), compressed[0]);
      EXPECT_EQ(Bytes(pub.begin(), pub.begin() + long(bytes)),
                Bytes(compressed.begin() + 1, compressed.end()));
      VBase::EccDecompress(compressed.data(), back.data(), curve);
      EXPECT_EQ(pub, back);
    }
  }
  // x = p names no point: the output is zeroed.
  Bytes bad = FromHex(std::string("02") + kPrime), out(64, 0xAA);
  VBase::EccDecompress(bad.data(), out.data(), EccCurveSecp256k1());
  EXPECT_EQ(Bytes(64, 0), out);
}

// Hash context over OpenSSL's SHA-256 for deterministic signing.
struct Sha256Context {
  // Must stay the first member: the library passes only a pointer to it, and the callbacks cast
  // that pointer back to the whole struct.
  VBase::EccHashContext base;
  EVP_MD_CTX* md;
  // Scratch space handed to the library, sized as two 32-byte digests plus one 64-byte block.
  uint8_t tmp[2 * 32 + 64];
};
// The context arrives as const, but only the md pointer is fixed by that; the digest state behind
// it can change. Initialising again restarts the hash, so one context serves many hash runs.
void Sha256Init(const VBase::EccHashContext* c) {
  EVP_DigestInit_ex(reinterpret_cast<const Sha256Context*>(c)->md, EVP_sha256(), nullptr);
}
void Sha256Update(const VBase::EccHashContext* c, const uint8_t* m, unsigned n) {
  EVP_DigestUpdate(reinterpret_cast<const Sha256Context*>(c)->md, m, n);
}
void Sha256Finish(const VBase::EccHashContext* c, uint8_t* out) {
  EVP_DigestFinal_ex(reinterpret_cast<const Sha256Context*>(c)->md, out, nullptr);
}

TEST_F(EccTest, DeterministicSignatureMatchesRfc6979) {
  // RFC 6979 A.2.5: P-256, SHA-256, message "sample".
  const Bytes priv = FromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  const Bytes pub = FromHex(
      "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
      "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
  const Bytes expected = FromHex(
      "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
      "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
  uint8_t hash[32];
  EVP_Digest("sample", 6, hash, nullptr, EVP_sha256(), nullptr);

  Sha256Context h;
  // The two numbers are SHA-256's block size and digest size in bytes, and they must fit the
  // callbacks and the size of tmp.
  h.base = {&Sha256Init, &Sha256Update, &Sha256Finish, 64, 32, h.tmp};
  h.md = EVP_MD_CTX_new();
  Bytes sig(64);
  ASSERT_EQ(1, VBase::EccSignDeterministic(priv.data(), hash, 32, &h.base, sig.data(),
                                           VBase::EccCurveSecp256r1()));
  EVP_MD_CTX_free(h.md);
  // The nonce is derived from the key and the hash, so the signature can be compared byte for byte
  // with a fixed vector.
  EXPECT_EQ(expected, sig);
  EXPECT_EQ(1, VBase::EccVerify(pub.data(), hash, 32, sig.data(), VBase::EccCurveSecp256r1()));
}

TEST_F(EccTest, SignAndVerify) {
  Bytes pub(64), priv(32);
  ASSERT_EQ(1, VBase::EccMakeKey(pub.data(), priv.data(), EccCurveSecp256k1()));
  uint8_t hash[32];
  EVP_Digest("message", 7, hash, nullptr, EVP_sha256(), nullptr);
  Bytes sig1(64), sig2(64);
  ASSERT_EQ(1, VBase::EccSign(priv.data(), hash, 32, sig1.data(), EccCurveSecp256k1()));
  ASSERT_EQ(1, VBase::EccSign(priv.data(), hash, 32, sig2.data(), EccCurveSecp256k1()));
  // Each signature draws a fresh nonce, so signing the same hash twice gives different bytes, and
  // both must verify.
  EXPECT_NE(sig1, sig2);
  EXPECT_EQ(1, VBase::EccVerify(pub.data(), hash, 32, sig1.data(), EccCurveSecp256k1()));
  EXPECT_EQ(1, VBase::EccVerify(pub.data(), hash, 32, sig2.data(), EccCurveSecp256k1()));

  uint8_t otherHash[32];
  std::memcpy(otherHash, hash, 32);
  otherHash[0] ^= 1;
  Bytes badSig = sig1;
  // Byte 40 lies in the second half of the signature, so this damages s and leaves r intact.
  badSig[40] ^= 1;
  Bytes zeroR = sig1;
  std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
  Bytes bigS = sig1;
  // Sets s to 2^256 - 1, which is above the order and so out of range.
  std::fill(bigS.begin() + 32, bigS.end(), 0xFF);
  EXPECT_EQ(0, VBase::EccVerify(pub.data(), otherHash, 32, sig1.data(), EccCurveSecp256k1()));
  EXPECT_EQ(0, VBase::EccVerify(pub.data(), hash, 32, badSig.data(), EccCurveSecp256k1()));
  EXPECT_EQ(0, VBase::EccVerify(pub.data(), hash, 32, zeroR.data(), EccCurveSecp256k1()));
  EXPECT_EQ(0, VBase::EccVerify(pub.data(), hash, 32, bigS.data(), EccCurveSecp256k1()));

  // Signing needs a working source, so a null one fails here just as a failing one does. These
  // calls take sig1 as their output and therefore come after the checks that read it.
  VBase::EccSetRng(nullptr);
  EXPECT_EQ(0, VBase::EccSign(priv.data(), hash, 32, sig1.data(), EccCurveSecp256k1()));
  VBase::EccSetRng(&FailingRng);
  EXPECT_EQ(0, VBase::EccSign(priv.data(), hash, 32, sig1.data(), EccCurveSecp256k1()));
}

}  // namespace
