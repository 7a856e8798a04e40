#pragma once

#include <cstdint>

namespace VBase {

// Tiny Encryption Algorithm with a 128-bit key and a 64-bit block, run for 16 cycles, and a
// padded, chained mode around it for data stored on disk.
//
// Padded frame for n data bytes (cut into 8-byte blocks and encrypted):
//   offset 0        1 byte   header: bits 3..7 random, bits 0..2 = pad count P
//   offset 1        P bytes  random filler
//   offset 1+P      2 bytes  random salt
//   offset 3+P      n bytes  data
//   offset 3+P+n    7 bytes  zero (checked on decryption)
// with P = (8 - (n + 10) mod 8) mod 8, so the ciphertext is n + 10 + P bytes long.

constexpr uint32_t kTeaDelta = 0x9E3779B9u;
constexpr int kTeaCycles = 16;

// Word-level core: v[0] = Y, v[1] = Z, k = K0..K3. The byte order of words is the caller's
// business; the block functions below read and write big-endian words.
void TeaEncryptWords(uint32_t v[2], const uint32_t k[4], int cycles = kTeaCycles);
void TeaDecryptWords(uint32_t v[2], const uint32_t k[4], int cycles = kTeaCycles);

// One 8-byte block, words big-endian. Input and output may be the same buffer.
void TeaEncryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out);
void TeaDecryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out);
void TeaEncryptBlock13(const uint8_t* in, const uint8_t* key, uint8_t* out);
void TeaDecryptBlock13(const uint8_t* in, const uint8_t* key, uint8_t* out);

// Ciphertext length for n data bytes (n + 10 + P); 0 for a negative n or one whose
// ciphertext length would not fit 32 bits.
int32_t TeaChainLength(int32_t n);

// Encrypt n bytes into out, which must hold TeaChainLength(n) bytes; *outLen ends at that
// length. Data, key and output must not overlap. An n that TeaChainLength maps to 0 encrypts
// nothing (*outLen 0).
// Single chaining: C(i) = E(F(i) ^ C(i-1)).
void TeaChainEncrypt(const uint8_t* data, int32_t n, const uint8_t* key, uint8_t* out,
                     int32_t* outLen);
// Double chaining: X(i) = F(i) ^ C(i-1); C(i) = E(X(i)) ^ X(i-1).
void TeaChainEncrypt2(const uint8_t* data, int32_t n, const uint8_t* key, uint8_t* out,
                      int32_t* outLen);

// Decrypt len bytes into out. *outLen is the capacity of out on entry and the data length on
// success. False when len is not a multiple of 8 or below 16, when the data length does not
// fit the capacity or is negative, or when a trailing zero byte is not zero; after a failed
// zero check out and *outLen hold the (untrustworthy) data and must be discarded.
bool TeaChainDecrypt(const uint8_t* cipher, int32_t len, const uint8_t* key, uint8_t* out,
                     int32_t* outLen);
bool TeaChainDecrypt2(const uint8_t* cipher, int32_t len, const uint8_t* key, uint8_t* out,
                      int32_t* outLen);

}  // namespace VBase
