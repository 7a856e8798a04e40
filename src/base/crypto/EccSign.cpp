// ECDSA with a nonce of our choosing (from the process-wide random source, or derived as in
// RFC 6979 from the caller's hash). OpenSSL computes the signature from the nonce we hand it,
// which it only accepts through its EC_KEY interface; that interface is deprecated in
// OpenSSL 3 but has no replacement that takes a caller's nonce.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/ecdsa.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crypto/EccInternal.h"

namespace VBase {

namespace {

using ecc::Bn;
using ecc::BnCtx;
using ecc::NewBn;
using ecc::Point;

constexpr int kMaxNonces = 64;

struct EcKeyDeleter {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
struct SigDeleter {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using EcKey = std::unique_ptr<EC_KEY, EcKeyDeleter>;
using Sig = std::unique_ptr<ECDSA_SIG, SigDeleter>;

int PrivateSize(EccCurve curve) { return (curve->orderBits + 7) / 8; }

// The signing key; null when the private key is zero or not below n.
EcKey LoadPrivateKey(const EC_GROUP* group, const uint8_t* privateKey, EccCurve curve,
                     BN_CTX* ctx) {
  Bn d = NewBn();
  Point q(EC_POINT_new(group));
  EcKey key(EC_KEY_new());
  if (!d || !q || !key) return nullptr;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(privateKey, PrivateSize(curve), d.get()) == nullptr) return nullptr;
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return nullptr;
  if (EC_POINT_mul(group, q.get(), d.get(), nullptr, nullptr, ctx) != 1 ||
      EC_KEY_set_group(key.get(), group) != 1 || EC_KEY_set_private_key(key.get(), d.get()) != 1 ||
      EC_KEY_set_public_key(key.get(), q.get()) != 1) {
    return nullptr;
  }
  return key;
}

// Signs with nonce k. False when this nonce yields no signature (r or s zero, or a value
// that does not fit the signature's field-size halves); the caller then tries another.
bool SignWithNonce(EC_KEY* key, const EC_GROUP* group, const uint8_t* hash, unsigned hashSize,
                   const BIGNUM* k, uint8_t* signature, EccCurve curve, BN_CTX* ctx) {
  const BIGNUM* n = EC_GROUP_get0_order(group);
  Point kg(EC_POINT_new(group));
  Bn r = NewBn(), kinv = NewBn();
  if (!kg || !r || !kinv) return false;
  if (EC_POINT_mul(group, kg.get(), k, nullptr, nullptr, ctx) != 1 ||
      EC_POINT_is_at_infinity(group, kg.get())) {
    return false;
  }
  if (EC_POINT_get_affine_coordinates(group, kg.get(), r.get(), nullptr, ctx) != 1 ||
      BN_nnmod(r.get(), r.get(), n, ctx) != 1 || BN_is_zero(r.get())) {
    return false;
  }
  if (BN_mod_inverse(kinv.get(), k, n, ctx) == nullptr) return false;
  Sig sig(ECDSA_do_sign_ex(hash, int(hashSize), kinv.get(), r.get(), key));
  if (!sig) return false;
  const BIGNUM* sr = nullptr;
  const BIGNUM* ss = nullptr;
  ECDSA_SIG_get0(sig.get(), &sr, &ss);
  return BN_bn2binpad(sr, signature, curve->bytes) == curve->bytes &&
         BN_bn2binpad(ss, signature + curve->bytes, curve->bytes) == curve->bytes;
}

// HMAC over the caller's hash. K is resultSize bytes; the pad lives in the caller's scratch
// buffer behind K and V.
class Hmac {
 public:
  explicit Hmac(const EccHashContext* h) : h_(h), pad_(h->tmp + 2 * h->resultSize) {}

  void Start(const uint8_t* key) {
    FillPad(key, 0x36);
    h_->initHash(h_);
    h_->updateHash(h_, pad_, h_->blockSize);
  }
  void Feed(const uint8_t* data, unsigned size) { h_->updateHash(h_, data, size); }
  // result may be the key itself, so the outer pad is taken from the key first.
  void Finish(const uint8_t* key, uint8_t* result) {
    FillPad(key, 0x5c);
    h_->finishHash(h_, result);
    h_->initHash(h_);
    h_->updateHash(h_, pad_, h_->blockSize);
    h_->updateHash(h_, result, h_->resultSize);
    h_->finishHash(h_, result);
  }

 private:
  void FillPad(const uint8_t* key, uint8_t mask) {
    for (unsigned i = 0; i < h_->resultSize; ++i) pad_[i] = key[i] ^ mask;
    for (unsigned i = h_->resultSize; i < h_->blockSize; ++i) pad_[i] = mask;
  }

  const EccHashContext* h_;
  uint8_t* pad_;
};

// bits2int of RFC 6979: the leftmost qbits bits of the bytes as an integer.
bool BitsToInt(const uint8_t* data, size_t size, int qbits, BIGNUM* out) {
  if (BN_bin2bn(data, int(size), out) == nullptr) return false;
  const long excess = long(size) * 8 - qbits;
  return excess <= 0 || BN_rshift(out, out, int(excess)) == 1;
}

}  // namespace

int EccSign(const uint8_t* privateKey, const uint8_t* messageHash, unsigned hashSize,
            uint8_t* signature, EccCurve curve) {
  if (privateKey == nullptr || (messageHash == nullptr && hashSize != 0) || signature == nullptr ||
      curve == nullptr || EccGetRng() == nullptr) {
    return 0;
  }
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Bn k = NewBn();
  if (!ctx || !k) return 0;
  EcKey key = LoadPrivateKey(group, privateKey, curve, ctx.get());
  if (!key) return 0;
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  const BIGNUM* n = EC_GROUP_get0_order(group);
  for (int i = 0; i < kMaxNonces; ++i) {
    if (!ecc::RandomBelow(n, curve, k.get())) return 0;
    if (SignWithNonce(key.get(), group, messageHash, hashSize, k.get(), signature, curve,
                      ctx.get())) {
      return 1;
    }
  }
  return 0;
}

int EccSignDeterministic(const uint8_t* privateKey, const uint8_t* messageHash, unsigned hashSize,
                         const EccHashContext* hashContext, uint8_t* signature, EccCurve curve) {
  if (privateKey == nullptr || (messageHash == nullptr && hashSize != 0) ||
      hashContext == nullptr || hashContext->tmp == nullptr || hashContext->initHash == nullptr ||
      hashContext->updateHash == nullptr || hashContext->finishHash == nullptr ||
      hashContext->resultSize == 0 || hashContext->resultSize > hashContext->blockSize ||
      signature == nullptr || curve == nullptr) {
    return 0;
  }
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Bn k = NewBn(), h = NewBn();
  if (!ctx || !k || !h) return 0;
  EcKey key = LoadPrivateKey(group, privateKey, curve, ctx.get());
  if (!key) return 0;
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);

  const BIGNUM* n = EC_GROUP_get0_order(group);
  const int qbits = curve->orderBits;
  const int rlen = PrivateSize(curve);
  const unsigned hlen = hashContext->resultSize;

  // x = int2octets(d) is the private key as given; h1 = bits2octets(hash).
  std::vector<uint8_t> h1(size_t(rlen), 0);
  if (!BitsToInt(messageHash, hashSize, qbits, h.get())) return 0;
  if (BN_cmp(h.get(), n) >= 0 && BN_sub(h.get(), h.get(), n) != 1) return 0;
  if (BN_bn2binpad(h.get(), h1.data(), rlen) != rlen) return 0;

  uint8_t* K = hashContext->tmp;
  uint8_t* V = K + hlen;
  std::fill(K, K + hlen, uint8_t(0x00));
  std::fill(V, V + hlen, uint8_t(0x01));
  Hmac hmac(hashContext);
  for (uint8_t round = 0; round < 2; ++round) {
    // K = HMAC_K(V || round || x || h1); V = HMAC_K(V)
    hmac.Start(K);
    hmac.Feed(V, hlen);
    hmac.Feed(&round, 1);
    hmac.Feed(privateKey, unsigned(rlen));
    hmac.Feed(h1.data(), unsigned(rlen));
    hmac.Finish(K, K);
    hmac.Start(K);
    hmac.Feed(V, hlen);
    hmac.Finish(K, V);
  }

  const size_t tlen = (size_t(qbits) + 7) / 8;
  std::vector<uint8_t> t((tlen + hlen - 1) / hlen * hlen);
  int result = 0;
  for (int i = 0; i < kMaxNonces && result == 0; ++i) {
    for (size_t got = 0; got < tlen; got += hlen) {
      hmac.Start(K);
      hmac.Feed(V, hlen);
      hmac.Finish(K, V);
      std::memcpy(t.data() + got, V, hlen);
    }
    if (BitsToInt(t.data(), tlen, qbits, k.get()) && !BN_is_zero(k.get()) &&
        BN_cmp(k.get(), n) < 0 &&
        SignWithNonce(key.get(), group, messageHash, hashSize, k.get(), signature, curve,
                      ctx.get())) {
      result = 1;
      break;
    }
    // K = HMAC_K(V || 0x00); V = HMAC_K(V)
    const uint8_t zero = 0;
    hmac.Start(K);
    hmac.Feed(V, hlen);
    hmac.Feed(&zero, 1);
    hmac.Finish(K, K);
    hmac.Start(K);
    hmac.Feed(V, hlen);
    hmac.Finish(K, V);
  }
  std::fill(t.begin(), t.end(), uint8_t(0));
  return result;
}

int EccVerify(const uint8_t* publicKey, const uint8_t* messageHash, unsigned hashSize,
              const uint8_t* signature, EccCurve curve) {
  if (publicKey == nullptr || (messageHash == nullptr && hashSize != 0) || signature == nullptr ||
      curve == nullptr) {
    return 0;
  }
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Point q(EC_POINT_new(group));
  EcKey key(EC_KEY_new());
  Sig sig(ECDSA_SIG_new());
  Bn r = NewBn(), s = NewBn();
  if (!ctx || !q || !key || !sig || !r || !s) return 0;
  if (!ecc::LoadPublicKey(group, publicKey, curve, q.get(), ctx.get())) return 0;
  if (EC_KEY_set_group(key.get(), group) != 1 || EC_KEY_set_public_key(key.get(), q.get()) != 1) {
    return 0;
  }
  if (BN_bin2bn(signature, curve->bytes, r.get()) == nullptr ||
      BN_bin2bn(signature + curve->bytes, curve->bytes, s.get()) == nullptr) {
    return 0;
  }
  const BIGNUM* n = EC_GROUP_get0_order(group);
  if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), n) >= 0 ||
      BN_cmp(s.get(), n) >= 0) {
    return 0;
  }
  if (ECDSA_SIG_set0(sig.get(), r.release(), s.release()) != 1) return 0;
  return ECDSA_do_verify(messageHash, int(hashSize), sig.get(), key.get()) == 1 ? 1 : 0;
}

}  // namespace VBase
