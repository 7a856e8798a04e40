#pragma once

#include <cstdint>

namespace VBase {

// Elliptic-curve key agreement (ECDH, SEC 1 ECSVDP-DH) and ECDSA over the SEC 2 curves, on
// OpenSSL's curve arithmetic. Byte formats:
//   private key  (bits of n + 7) / 8 bytes, big-endian, in 1 .. n-1
//   public key   x then y, each field-size bytes big-endian, no leading 0x04 byte
//   compressed   0x02 + (y & 1), then x
//   secret       x of the product point, field-size bytes
//   signature    r then s, each field-size bytes
struct EccCurveInfo {
  int nid;        // OpenSSL's name of the curve
  int words;      // 64-bit words of a field element
  int bytes;      // field size in bytes
  int orderBits;  // bit length of the group order n
};
typedef const EccCurveInfo* EccCurve;

EccCurve EccCurveSecp160r1();
EccCurve EccCurveSecp192r1();
EccCurve EccCurveSecp224r1();
EccCurve EccCurveSecp256r1();
EccCurve EccCurveSecp256k1();

// Random-byte source: fills size bytes at dest, non-zero on success.
typedef int (*EccRng)(uint8_t* dest, unsigned size);
// The platform's cryptographic generator (OpenSSL RAND_bytes).
int EccDefaultRng(uint8_t* dest, unsigned size);
// Process-wide source used for private keys, nonces and blinding; null means none.
void EccSetRng(EccRng rng);
EccRng EccGetRng();

int EccPrivateKeySize(EccCurve curve);
int EccPublicKeySize(EccCurve curve);

// 1 on success; 0 (outputs not written) when the random source is missing or fails.
int EccMakeKey(uint8_t* publicKey, uint8_t* privateKey, EccCurve curve);
// 1 on success; 0 when the blinding draw fails (nothing written), when the peer key is not a
// point of the curve (nothing written) or when the product is the point at infinity (the
// secret is written as zeros).
int EccSharedSecret(const uint8_t* publicKey, const uint8_t* privateKey, uint8_t* secret,
                    EccCurve curve);

void EccCompress(const uint8_t* publicKey, uint8_t* compressed, EccCurve curve);
// Writes zeros when the compressed point names no point of the curve.
void EccDecompress(const uint8_t* compressed, uint8_t* publicKey, EccCurve curve);
int EccValidPublicKey(const uint8_t* publicKey, EccCurve curve);
int EccComputePublicKey(const uint8_t* privateKey, uint8_t* publicKey, EccCurve curve);

// Caller's hash for deterministic signing (RFC 6979). tmp holds at least
// 2 * resultSize + blockSize bytes.
struct EccHashContext {
  void (*initHash)(const EccHashContext* context);
  void (*updateHash)(const EccHashContext* context, const uint8_t* message, unsigned size);
  void (*finishHash)(const EccHashContext* context, uint8_t* hashResult);
  unsigned blockSize;
  unsigned resultSize;
  uint8_t* tmp;
};

int EccSign(const uint8_t* privateKey, const uint8_t* messageHash, unsigned hashSize,
            uint8_t* signature, EccCurve curve);
int EccSignDeterministic(const uint8_t* privateKey, const uint8_t* messageHash, unsigned hashSize,
                         const EccHashContext* hashContext, uint8_t* signature, EccCurve curve);
int EccVerify(const uint8_t* publicKey, const uint8_t* messageHash, unsigned hashSize,
              const uint8_t* signature, EccCurve curve);

}  // namespace VBase
