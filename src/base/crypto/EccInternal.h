#pragma once

// Shared by the key-agreement and signature files: OpenSSL handles with owners, the cached
// curve groups and the conversions between our byte formats and OpenSSL's numbers and points.

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>

#include "base/crypto/Ecc.h"

namespace VBase {
namespace ecc {

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using Point = std::unique_ptr<EC_POINT, PointDeleter>;

inline Bn NewBn() { return Bn(BN_new()); }

// The curve's group, built once and shared read-only by every thread; null for an unknown
// curve or when OpenSSL cannot build it.
const EC_GROUP* Group(EccCurve curve);

// A uniformly drawn integer in 1 .. bound-1 from the process-wide random source: up to 64
// draws of curve->words * 8 bytes cut to the bound's bit length. False when there is no
// source, the source fails or every draw is rejected.
bool RandomBelow(const BIGNUM* bound, EccCurve curve, BIGNUM* out);

// Reads x then y and checks that they name a point of the curve (both below p, on the curve).
bool LoadPublicKey(const EC_GROUP* group, const uint8_t* publicKey, EccCurve curve, EC_POINT* point,
                   BN_CTX* ctx);

// Writes the affine coordinates of a finite point as x then y.
bool StorePublicKey(const EC_GROUP* group, const EC_POINT* point, EccCurve curve,
                    uint8_t* publicKey, BN_CTX* ctx);

}  // namespace ecc
}  // namespace VBase
