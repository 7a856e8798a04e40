// Hostile peer keys: the log blocks' key text and the elliptic-curve public-key checks. The
// first byte picks the test, the rest is the key:
//   0    the log blocks' peer key: the bytes as a key text. Encryption is on exactly when the
//        text is 128 hexadecimal digits naming a point of secp256k1; the header then carries a
//        valid public key of the writer, else zeros.
//   1-5  raw public-key bytes (x then y, cut or padded with zeros to the curve's size) on one
//        of the five curves. A key is valid exactly when a key agreement with it succeeds; a
//        refused agreement writes nothing; a valid key compresses and decompresses to itself.
//   6-10 raw compressed-point bytes on one of the curves: the decompressed key is all zeros or
//        a valid key with the parity the bytes give, which compresses and decompresses to
//        itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/crypto/Ecc.h"
#include "base/storage/logbuffer/LogCrypt.h"
#include "platform/DebugOutput.h"

using namespace VBase;

namespace {

using fuzz_support::check;

void Quiet(const char*) {}

EccCurve Curve(unsigned index) {
  switch (index % 5) {
    case 0:
      return EccCurveSecp160r1();
    case 1:
      return EccCurveSecp192r1();
    case 2:
      return EccCurveSecp224r1();
    case 3:
      return EccCurveSecp256r1();
    default:
      return EccCurveSecp256k1();
  }
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

void LogPeerKey(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The key as a C text: up to the first zero byte.
  const std::string key(text.c_str());
  bool expected = key.size() == 128;
  uint8_t decoded[64] = {0};
  for (size_t i = 0; expected && i < 128; ++i) {
    if (!IsHexDigit(key[i])) expected = false;
  }
  if (expected) {
    for (size_t i = 0; i < 64; ++i) {
      decoded[i] = static_cast<uint8_t>(HexValue(key[2 * i]) << 4 | HexValue(key[2 * i + 1]));
    }
    expected = EccValidPublicKey(decoded, EccCurveSecp256k1()) == 1;
  }
  LogCrypt crypt(text.c_str());
  check(crypt.IsCrypt() == expected);
  uint8_t header[LogCrypt::kHeaderLen];
  std::memset(header, 0xA5, sizeof(header));
  crypt.SetHeaderInfo(header, false);
  const uint8_t* own = header + LogCrypt::kPublicKeyOffset;
  if (expected) {
    check(EccValidPublicKey(own, EccCurveSecp256k1()) == 1);
  } else {
    check(AllZero(own, LogCrypt::kPublicKeyLen));
  }
}

void PublicKey(EccCurve curve, const uint8_t* data, size_t size) {
  const size_t keySize = static_cast<size_t>(EccPublicKeySize(curve));
  std::vector<uint8_t> key(keySize, 0);
  std::memcpy(key.data(), data, size < keySize ? size : keySize);
  const bool valid = EccValidPublicKey(key.data(), curve) == 1;

  // A private key of 7: in 1 .. n-1 on every curve, and a product that is never at infinity for
  // a point of these prime-order groups.
  std::vector<uint8_t> privateKey(static_cast<size_t>(EccPrivateKeySize(curve)), 0);
  privateKey.back() = 7;
  std::vector<uint8_t> secret(static_cast<size_t>(curve->bytes), 0xA5);
  const int agreed = EccSharedSecret(key.data(), privateKey.data(), secret.data(), curve);
  check(agreed == (valid ? 1 : 0));
  if (!valid) {
    for (uint8_t b : secret) check(b == 0xA5);
    return;
  }
  std::vector<uint8_t> compressed(static_cast<size_t>(curve->bytes) + 1);
  EccCompress(key.data(), compressed.data(), curve);
  std::vector<uint8_t> back(keySize, 0xA5);
  EccDecompress(compressed.data(), back.data(), curve);
  check(back == key);
}

void CompressedKey(EccCurve curve, const uint8_t* data, size_t size) {
  const size_t compressedSize = static_cast<size_t>(curve->bytes) + 1;
  std::vector<uint8_t> compressed(compressedSize, 0);
  std::memcpy(compressed.data(), data, size < compressedSize ? size : compressedSize);
  const size_t keySize = static_cast<size_t>(EccPublicKeySize(curve));
  std::vector<uint8_t> key(keySize, 0xA5);
  EccDecompress(compressed.data(), key.data(), curve);
  if (AllZero(key.data(), keySize)) return;
  check(EccValidPublicKey(key.data(), curve) == 1);
  check((key[keySize - 1] & 1) == (compressed[0] & 1));
  // The key found is a fixed point of compressing and decompressing.
  std::vector<uint8_t> again(compressedSize);
  EccCompress(key.data(), again.data(), curve);
  std::vector<uint8_t> redone(keySize);
  EccDecompress(again.data(), redone.data(), curve);
  check(redone == key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (VPlatform::SetDebugSink(&Quiet), true);
  (void)quiet;
  if (size == 0) return 0;
  const unsigned choice = data[0] % 11;
  if (choice == 0) {
    LogPeerKey(data + 1, size - 1);
  } else if (choice <= 5) {
    PublicKey(Curve(choice - 1), data + 1, size - 1);
  } else {
    CompressedKey(Curve(choice - 6), data + 1, size - 1);
  }
  return 0;
}
