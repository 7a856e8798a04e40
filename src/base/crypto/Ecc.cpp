/*
 * Makes key pairs, derives shared secrets and converts or checks public keys on five fixed curves,
 * leaving the arithmetic to OpenSSL. A curve is a pointer to one of the constant records here, and
 * Group maps that pointer to a cached OpenSSL group. The functions that do arithmetic refuse null
 * arguments, fetch the group, turn bytes into numbers and points, and write results back as
 * fixed-width big-endian bytes. Random numbers come from one process-wide source, which
 * RandomBelow looks up once per call, so a replaced source takes effect from the next call.
 */
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/crypto/EccInternal.h"

namespace VBase {

namespace {

// Bounds both the draws inside RandomBelow and the attempts in EccMakeKey, so a source that keeps
// giving unusable numbers ends in failure instead of an endless loop.
constexpr int kMaxDraws = 64;

// The order of this curve is one bit longer than its 160-bit field, so a private key takes (161 +
// 7) / 8 = 21 bytes while a coordinate takes 20. Buffers for private keys must therefore be sized
// from orderBits, not from bytes.
const EccCurveInfo kSecp160r1 = {NID_secp160r1, 3, 20, 161};
const EccCurveInfo kSecp192r1 = {NID_X9_62_prime192v1, 3, 24, 192};
const EccCurveInfo kSecp224r1 = {NID_secp224r1, 4, 28, 224};
const EccCurveInfo kSecp256r1 = {NID_X9_62_prime256v1, 4, 32, 256};
const EccCurveInfo kSecp256k1 = {NID_secp256k1, 4, 32, 256};

// Atomic because one thread may replace the source while others draw from it.
std::atomic<EccRng> g_rng{&EccDefaultRng};

const EC_GROUP* NewGroup(int nid) { return EC_GROUP_new_by_curve_name(nid); }

// The field prime p of the curve.
bool FieldPrime(const EC_GROUP* group, BIGNUM* p, BN_CTX* ctx) {
  return EC_GROUP_get_curve(group, p, nullptr, nullptr, ctx) == 1;
}

int PrivateSize(EccCurve curve) { return (curve->orderBits + 7) / 8; }

}  // namespace

namespace ecc {

const EC_GROUP* Group(EccCurve curve) {
  // Never freed: detached threads may still agree keys while the process ends.
  static const EC_GROUP* const g160 = NewGroup(kSecp160r1.nid);
  static const EC_GROUP* const g192 = NewGroup(kSecp192r1.nid);
  static const EC_GROUP* const g224 = NewGroup(kSecp224r1.nid);
  static const EC_GROUP* const g256 = NewGroup(kSecp256r1.nid);
  static const EC_GROUP* const g256k1 = NewGroup(kSecp256k1.nid);
  // Curves are recognised by address, not by content: a copy of a record gets no group. The first
  // call builds all five groups, whichever curve is asked for, and the language makes that
  // initialisation safe between threads.
  if (curve == &kSecp160r1) return g160;
  if (curve == &kSecp192r1) return g192;
  if (curve == &kSecp224r1) return g224;
  if (curve == &kSecp256r1) return g256;
  if (curve == &kSecp256k1) return g256k1;
  return nullptr;
}

bool RandomBelow(const BIGNUM* bound, EccCurve curve, BIGNUM* out) {
  EccRng rng = EccGetRng();
  if (rng == nullptr) return false;
  const int bits = BN_num_bits(bound);
  // The draw covers whole 64-bit words of the field, but never less than the bound needs. For
  // secp160r1 and its 161-bit order that is max(24, 21) = 24 bytes.
  const size_t size = std::max(size_t(curve->words) * 8, size_t(bits + 7) / 8);
  std::vector<uint8_t> buffer(size);
  bool ok = false;
  for (int i = 0; i < kMaxDraws && !ok; ++i) {
    if (!rng(buffer.data(), unsigned(size))) break;
    if (BN_bin2bn(buffer.data(), int(size), out) == nullptr) break;
    BN_mask_bits(out, bits);
    // Values out of range are drawn again rather than reduced modulo the bound, which would favour
    // small results. With a bound of 5, three bits give 0 to 7; 1 to 4 are kept, and 0, 5, 6 and 7
    // are rejected. After the cut to the bound's bit length, roughly half or more of the draws fit
    // for bounds of curve size.
    ok = !BN_is_zero(out) && BN_cmp(out, bound) < 0;
  }
  // The buffer may hold the bytes of a private key. OPENSSL_cleanse is used because a plain memset
  // before the memory is freed could be optimised away.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return ok;
}

bool LoadPublicKey(const EC_GROUP* group, const uint8_t* publicKey, EccCurve curve, EC_POINT* point,
                   BN_CTX* ctx) {
  Bn p = NewBn(), x = NewBn(), y = NewBn();
  if (!p || !x || !y || !FieldPrime(group, p.get(), ctx)) return false;
  if (BN_bin2bn(publicKey, curve->bytes, x.get()) == nullptr ||
      BN_bin2bn(publicKey + curve->bytes, curve->bytes, y.get()) == nullptr) {
    return false;
  }
  // Coordinates count modulo p, so x and x + p would mean the same point. Refusing values from p
  // upwards leaves one accepted byte form per point.
  if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) return false;
  if (EC_POINT_set_affine_coordinates(group, point, x.get(), y.get(), ctx) != 1) return false;
  return EC_POINT_is_on_curve(group, point, ctx) == 1;
}

bool StorePublicKey(const EC_GROUP* group, const EC_POINT* point, EccCurve curve,
                    uint8_t* publicKey, BN_CTX* ctx) {
  Bn x = NewBn(), y = NewBn();
  if (!x || !y || EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx) != 1) {
    return false;
  }
  // Padding with leading zeros keeps y at its fixed offset even when x is a short number. The call
  // returns the width on success and -1 when the number does not fit.
  return BN_bn2binpad(x.get(), publicKey, curve->bytes) == curve->bytes &&
         BN_bn2binpad(y.get(), publicKey + curve->bytes, curve->bytes) == curve->bytes;
}

}  // namespace ecc

using ecc::Bn;
using ecc::BnCtx;
using ecc::NewBn;
using ecc::Point;

EccCurve EccCurveSecp160r1() { return &kSecp160r1; }
EccCurve EccCurveSecp192r1() { return &kSecp192r1; }
EccCurve EccCurveSecp224r1() { return &kSecp224r1; }
EccCurve EccCurveSecp256r1() { return &kSecp256r1; }
EccCurve EccCurveSecp256k1() { return &kSecp256k1; }

int EccDefaultRng(uint8_t* dest, unsigned size) {
  if (size == 0) return 1;
  // RAND_bytes takes its length as an int, so a larger size is refused before the cast.
  if (dest == nullptr || size > unsigned(INT32_MAX)) return 0;
  return RAND_bytes(dest, int(size)) == 1 ? 1 : 0;
}

void EccSetRng(EccRng rng) { g_rng.store(rng); }

EccRng EccGetRng() { return g_rng.load(); }

int EccPrivateKeySize(EccCurve curve) { return curve == nullptr ? 0 : PrivateSize(curve); }

int EccPublicKeySize(EccCurve curve) { return curve == nullptr ? 0 : 2 * curve->bytes; }

int EccMakeKey(uint8_t* publicKey, uint8_t* privateKey, EccCurve curve) {
  if (publicKey == nullptr || privateKey == nullptr || curve == nullptr) return 0;
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Bn d = NewBn();
  Point q(EC_POINT_new(group));
  if (!ctx || !d || !q) return 0;
  // The flag asks OpenSSL for constant-time handling of this number, since it becomes the private
  // key.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  const BIGNUM* n = EC_GROUP_get0_order(group);
  // The public key is built in this buffer first, so a failure in the loop leaves the caller's
  // publicKey untouched.
  std::vector<uint8_t> pub(size_t(EccPublicKeySize(curve)));
  for (int i = 0; i < kMaxDraws; ++i) {
    if (!ecc::RandomBelow(n, curve, d.get())) return 0;
    // The scalar in this argument position multiplies the curve's generator; EccSharedSecret
    // instead passes its scalar together with the peer's point.
    if (EC_POINT_mul(group, q.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return 0;
    if (EC_POINT_is_at_infinity(group, q.get())) continue;
    if (!ecc::StorePublicKey(group, q.get(), curve, pub.data(), ctx.get())) return 0;
    if (BN_bn2binpad(d.get(), privateKey, PrivateSize(curve)) != PrivateSize(curve)) return 0;
    std::memcpy(publicKey, pub.data(), pub.size());
    return 1;
  }
  return 0;
}

int EccSharedSecret(const uint8_t* publicKey, const uint8_t* privateKey, uint8_t* secret,
                    EccCurve curve) {
  if (publicKey == nullptr || privateKey == nullptr || secret == nullptr || curve == nullptr) {
    return 0;
  }
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Bn p = NewBn(), z = NewBn(), d = NewBn(), x = NewBn();
  Point q(EC_POINT_new(group)), r(EC_POINT_new(group));
  if (!ctx || !p || !z || !d || !x || !q || !r) return 0;
  if (!FieldPrime(group, p.get(), ctx.get())) return 0;
  // OpenSSL's ladder runs a fixed number of steps and blinds its projective coordinate with
  // its own random value; the draw here keeps the promise that a source which is set but
  // failing makes the agreement fail rather than run on.
  if (EccGetRng() != nullptr && !ecc::RandomBelow(p.get(), curve, z.get())) return 0;
  if (!ecc::LoadPublicKey(group, publicKey, curve, q.get(), ctx.get())) return 0;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(privateKey, PrivateSize(curve), d.get()) == nullptr) return 0;
  // Computes d times the peer's point. Both sides reach the same point, since a * (b * G) equals b
  // * (a * G), and its x coordinate becomes the secret.
  if (EC_POINT_mul(group, r.get(), nullptr, q.get(), d.get(), ctx.get()) != 1) return 0;
  // The point at infinity has no affine coordinates, so it has to be caught before x is read.
  if (EC_POINT_is_at_infinity(group, r.get())) {
    std::memset(secret, 0, size_t(curve->bytes));
    return 0;
  }
  if (EC_POINT_get_affine_coordinates(group, r.get(), x.get(), nullptr, ctx.get()) != 1) {
    return 0;
  }
  return BN_bn2binpad(x.get(), secret, curve->bytes) == curve->bytes ? 1 : 0;
}

void EccCompress(const uint8_t* publicKey, uint8_t* compressed, EccCurve curve) {
  if (publicKey == nullptr || compressed == nullptr || curve == nullptr) return;
  // The last byte of the public key is the low byte of y, so its lowest bit is y's parity: an
  // ending of 0x37 is odd and gives the prefix 3. The output takes bytes + 1 bytes.
  compressed[0] = uint8_t(2 + (publicKey[2 * curve->bytes - 1] & 0x01));
  std::memcpy(compressed + 1, publicKey, size_t(curve->bytes));
}

void EccDecompress(const uint8_t* compressed, uint8_t* publicKey, EccCurve curve) {
  if (compressed == nullptr || publicKey == nullptr || curve == nullptr) return;
  const size_t size = size_t(EccPublicKeySize(curve));
  const EC_GROUP* group = ecc::Group(curve);
  BnCtx ctx(BN_CTX_new());
  Bn x = NewBn();
  Point q(group != nullptr ? EC_POINT_new(group) : nullptr);
  // The order of the chain matters: the handles are tested before they are used, and publicKey is
  // written only in the last step. OpenSSL solves the curve equation for y and picks the root with
  // the requested parity, which fails when x belongs to no point.
  bool ok = ctx && x && q && BN_bin2bn(compressed + 1, curve->bytes, x.get()) != nullptr &&
            EC_POINT_set_compressed_coordinates(group, q.get(), x.get(), compressed[0] & 0x01,
                                                ctx.get()) == 1 &&
            ecc::StorePublicKey(group, q.get(), curve, publicKey, ctx.get());
  // Callers get no status, so zeros are the sign of failure, including for an unknown curve or a
  // failed allocation.
  if (!ok) std::memset(publicKey, 0, size);
}

int EccValidPublicKey(const uint8_t* publicKey, EccCurve curve) {
  if (publicKey == nullptr || curve == nullptr) return 0;
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Point q(EC_POINT_new(group));
  if (!ctx || !q) return 0;
  // EccSharedSecret loads a peer key through the same function, so both apply the same checks.
  return ecc::LoadPublicKey(group, publicKey, curve, q.get(), ctx.get()) ? 1 : 0;
}

int EccComputePublicKey(const uint8_t* privateKey, uint8_t* publicKey, EccCurve curve) {
  if (privateKey == nullptr || publicKey == nullptr || curve == nullptr) return 0;
  const EC_GROUP* group = ecc::Group(curve);
  if (group == nullptr) return 0;
  BnCtx ctx(BN_CTX_new());
  Bn d = NewBn();
  Point q(EC_POINT_new(group));
  if (!ctx || !d || !q) return 0;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(privateKey, PrivateSize(curve), d.get()) == nullptr) return 0;
  // Zero would give the point at infinity, and values from n upwards repeat smaller keys: n + 1
  // has the same public key as 1.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return 0;
  if (EC_POINT_mul(group, q.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) return 0;
  if (EC_POINT_is_at_infinity(group, q.get())) return 0;
  return ecc::StorePublicKey(group, q.get(), curve, publicKey, ctx.get()) ? 1 : 0;
}

}  // namespace VBase
