// Decrypts arbitrary bytes with the double-chained (and the single-chained) padded TEA mode
// under a fixed key, into a buffer of exactly the capacity passed in. Decryption must never
// crash or write beyond that capacity; a refusal for the length or the capacity must leave
// the length as it was passed in; an accepted ciphertext must have a well-formed length and
// its data must encrypt and decrypt back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "FuzzSupport.h"
#include "base/crypto/Tea.h"

using namespace VBase;

namespace {

const uint8_t kKey[16] = {0x3a, 0x91, 0x0c, 0x5e, 0xd2, 0x47, 0xb8, 0x1f,
                          0x66, 0xe0, 0x2d, 0x83, 0x74, 0xc9, 0x15, 0xaa};

using fuzz_support::check;

using Decrypt = bool (*)(const uint8_t*, int32_t, const uint8_t*, uint8_t*, int32_t*);
using Encrypt = void (*)(const uint8_t*, int32_t, const uint8_t*, uint8_t*, int32_t*);

void DecryptOne(const uint8_t* cipher, int32_t len, int32_t capacity, Decrypt decrypt,
                Encrypt encrypt) {
  // Its own heap block of exactly the capacity, so that one byte too many is seen.
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(capacity) + (capacity == 0 ? 1 : 0)]);
  int32_t outLen = capacity;
  const bool ok = decrypt(cipher, len, kKey, out.get(), &outLen);
  const bool wellFormedLength = len >= 16 && len % 8 == 0;
  if (!wellFormedLength) {
    check(!ok);
    check(outLen == capacity);
    return;
  }
  if (!ok) {
    // Refused for the pad count or the capacity (length untouched), or at the zero check
    // (length set to a data length that fitted).
    check(outLen == capacity || (outLen >= 0 && outLen <= capacity && outLen >= len - 17));
    return;
  }
  check(outLen >= 0 && outLen <= capacity);
  check(outLen >= len - 17 && outLen <= len - 10);

  const int32_t cipherLen = TeaChainLength(outLen);
  check(cipherLen == len);
  std::unique_ptr<uint8_t[]> again(new uint8_t[size_t(cipherLen)]);
  int32_t againLen = -1;
  encrypt(out.get(), outLen, kKey, again.get(), &againLen);
  check(againLen == cipherLen);
  std::unique_ptr<uint8_t[]> back(new uint8_t[size_t(outLen) + 1]);
  int32_t backLen = outLen;
  check(decrypt(again.get(), againLen, kKey, back.get(), &backLen));
  check(backLen == outLen && std::memcmp(back.get(), out.get(), size_t(outLen)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // The first two bytes choose the capacity: up to the ciphertext length, sometimes less
  // than the data it holds.
  const int32_t len = int32_t(size - 2);
  const uint32_t choice = uint32_t(data[0]) | (uint32_t(data[1]) << 8);
  const int32_t capacity = int32_t(choice % uint32_t(len + 1));
  const uint8_t* cipher = data + 2;

  DecryptOne(cipher, len, capacity, &TeaChainDecrypt2, &TeaChainEncrypt2);
  DecryptOne(cipher, len, capacity, &TeaChainDecrypt, &TeaChainEncrypt);
  DecryptOne(cipher, len, len, &TeaChainDecrypt2, &TeaChainEncrypt2);

  // The input as data: encrypted in both chainings, it decrypts to itself.
  const int32_t chainLen = TeaChainLength(len);
  std::unique_ptr<uint8_t[]> sealed(new uint8_t[size_t(chainLen)]);
  std::unique_ptr<uint8_t[]> opened(new uint8_t[size_t(len) + 1]);
  for (bool twice : {false, true}) {
    int32_t sealedLen = -1;
    (twice ? TeaChainEncrypt2 : TeaChainEncrypt)(cipher, len, kKey, sealed.get(), &sealedLen);
    check(sealedLen == chainLen);
    int32_t openedLen = len;
    check((twice ? TeaChainDecrypt2 : TeaChainDecrypt)(sealed.get(), sealedLen, kKey, opened.get(),
                                                       &openedLen));
    check(openedLen == len && std::memcmp(opened.get(), cipher, size_t(len)) == 0);
  }
  return 0;
}
