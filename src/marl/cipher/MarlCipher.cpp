#include "marl/cipher/MarlCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBlock = kMarlAesBlock;
constexpr uint8_t kZeroIv[kBlock] = {};

// Method-4 frame: header byte, pad, two salt bytes, data, seven zero bytes.
constexpr int kFramedOverhead = 10;
constexpr int kFramedSalt = 2;

// Method-3 trailer: fill bytes, the five marker bytes, the count byte.
constexpr int kTrailerFixed = 6;

const EVP_CIPHER* EcbCipher(int bits) {
  switch (bits) {
    case 128:
      return EVP_aes_128_ecb();
    case 192:
      return EVP_aes_192_ecb();
    default:
      return EVP_aes_256_ecb();
  }
}

const EVP_CIPHER* CbcCipher(int bits) {
  switch (bits) {
    case 128:
      return EVP_aes_128_cbc();
    case 192:
      return EVP_aes_192_cbc();
    default:
      return EVP_aes_256_cbc();
  }
}

// Arms a context for one direction with the key; the context is made on first use and reused.
bool ArmContext(EVP_CIPHER_CTX** ctx, const EVP_CIPHER* cipher, const uint8_t* keyBytes,
                int encrypt) {
  if (*ctx == nullptr) {
    *ctx = EVP_CIPHER_CTX_new();
    if (*ctx == nullptr) return false;
  }
  if (EVP_CipherInit_ex(*ctx, cipher, nullptr, keyBytes, nullptr, encrypt) != 1) return false;
  // The framings pad for themselves; the contexts only ever see whole blocks.
  return EVP_CIPHER_CTX_set_padding(*ctx, 0) == 1;
}

// Whole blocks through an armed context; the chaining (if any) is the context's own.
bool Blocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, int length) {
  if (length == 0) return true;
  int written = 0;
  return EVP_CipherUpdate(ctx, out, &written, in, length) == 1 && written == length;
}

// One block through an armed ECB context (no chaining state is carried between calls).
inline bool OneBlock(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
  return Blocks(ctx, in, out, kBlock);
}

// Starts a CBC chain at iv on the key's context of that direction.
EVP_CIPHER_CTX* StartCbc(marlapi_taes_key* key, const uint8_t* iv, int encrypt) {
  EVP_CIPHER_CTX* ctx = encrypt ? key->cbcEncrypt : key->cbcDecrypt;
  if (ctx == nullptr) return nullptr;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) != 1) return nullptr;
  return ctx;
}

bool KeyReady(const marlapi_taes_key* key) { return key != nullptr && key->bits != 0; }

// Takes count fill bytes from the key's pool, refilling it from OpenSSL's generator when it
// cannot serve them. The fill bytes need no secrecy (the receiver ignores them), but they must
// not repeat from packet to packet, and they must not draw on the C runtime's generator, whose
// sequence belongs to the game.
bool TakeRandom(marlapi_taes_key* key, uint8_t* out, int count) {
  constexpr int kPool = static_cast<int>(sizeof(key->randomPool));
  if (count <= 0) return true;
  if (key->randomUsed + count > kPool) {
    if (RAND_bytes(key->randomPool, kPool) != 1) return false;
    key->randomUsed = 0;
  }
  std::memcpy(out, key->randomPool + key->randomUsed, count);
  key->randomUsed += count;
  return true;
}

// Loads both blocks before storing, so out may be either input.
inline void XorBlock(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&a1, a + 8, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&b1, b + 8, 8);
  a0 ^= b0;
  a1 ^= b1;
  std::memcpy(out, &a0, 8);
  std::memcpy(out + 8, &a1, 8);
}

int TrailerLengthOf(int remainder) {
  return remainder < 11 ? kBlock - remainder : 2 * kBlock - remainder;
}

int FramedPad(int length) {
  return static_cast<int>((kBlock - (static_cast<int64_t>(length) + kFramedOverhead) % kBlock) %
                          kBlock);
}

}  // namespace

marlapi_taes_key::~marlapi_taes_key() {
  EVP_CIPHER_CTX_free(ecbEncrypt);
  EVP_CIPHER_CTX_free(ecbDecrypt);
  EVP_CIPHER_CTX_free(cbcEncrypt);
  EVP_CIPHER_CTX_free(cbcDecrypt);
}

int marlapi_taes_setkey_bits(marlapi_taes_key* key, const uint8_t* keyBytes, int keyBits) {
  if (key == nullptr || keyBytes == nullptr) return -1;
  if (keyBits != 128 && keyBits != 192 && keyBits != 256) return -2;
  key->bits = 0;
  if (!ArmContext(&key->ecbEncrypt, EcbCipher(keyBits), keyBytes, 1) ||
      !ArmContext(&key->cbcEncrypt, CbcCipher(keyBits), keyBytes, 1)) {
    return -3;
  }
  if (!ArmContext(&key->ecbDecrypt, EcbCipher(keyBits), keyBytes, 0) ||
      !ArmContext(&key->cbcDecrypt, CbcCipher(keyBits), keyBytes, 0)) {
    return -4;
  }
  key->bits = keyBits;
  return 0;
}

int marlapi_taes_setkey(marlapi_taes_key* key, const uint8_t* keyBytes) {
  return marlapi_taes_setkey_bits(key, keyBytes, 128);
}

int marlapi_taes_cbc(const uint8_t* in, uint8_t* out, int length, marlapi_taes_key* key,
                     const uint8_t* iv, int encrypt) {
  if (in == nullptr || out == nullptr || iv == nullptr || !KeyReady(key)) return -1;
  if (length < 0 || length % kBlock != 0) return -1;
  EVP_CIPHER_CTX* ctx = StartCbc(key, iv, encrypt == 1 ? 1 : 0);
  if (ctx == nullptr || !Blocks(ctx, in, out, length)) return -1;
  return 0;
}

int marlapi_taes_trailer_length(int length) {
  if (length <= 0) return -1;
  const int remainder = length % kBlock;
  // Computed without overflow for lengths near INT_MAX: the result would not fit.
  const int64_t total = static_cast<int64_t>(length) + TrailerLengthOf(remainder);
  return total > INT32_MAX ? -1 : static_cast<int>(total);
}

int marlapi_taes_encrypt_trailer(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                 int* capacity) {
  if (in == nullptr || out == nullptr || capacity == nullptr || !KeyReady(key) || length <= 0) {
    return -1;
  }
  const int total = marlapi_taes_trailer_length(length);
  if (total < 0) return -1;
  if (*capacity < total) return -2;

  // The plaintext's whole blocks go straight from the input; its tail and the trailer (one or
  // two blocks) are assembled on the stack and continue the same chain.
  const int remainder = length % kBlock;
  const int whole = length - remainder;
  const int trailer = TrailerLengthOf(remainder);
  uint8_t tail[2 * kBlock];
  std::memcpy(tail, in + whole, remainder);
  const int fill = trailer - kTrailerFixed;
  if (!TakeRandom(key, tail + remainder, fill)) return -6;
  std::memcpy(tail + remainder + fill, kMarlTrailerMarker, sizeof(kMarlTrailerMarker));
  tail[remainder + trailer - 1] = static_cast<uint8_t>(trailer);

  EVP_CIPHER_CTX* ctx = StartCbc(key, kMarlMethod3Iv, 1);
  if (ctx == nullptr || !Blocks(ctx, in, out, whole) ||
      !Blocks(ctx, tail, out + whole, remainder + trailer)) {
    return -1;
  }
  *capacity = total;
  return 0;
}

int marlapi_taes_decrypt_trailer(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                 int* capacity) {
  if (in == nullptr || out == nullptr || capacity == nullptr || !KeyReady(key)) return -1;
  if (length <= 0 || length % kBlock != 0) return -1;
  if (*capacity < length) return -2;
  EVP_CIPHER_CTX* ctx = StartCbc(key, kMarlMethod3Iv, 0);
  if (ctx == nullptr || !Blocks(ctx, in, out, length)) return -1;

  if (std::memcmp(out + length - kTrailerFixed, kMarlTrailerMarker, sizeof(kMarlTrailerMarker)) !=
      0) {
    return -3;
  }
  const int trailer = out[length - 1];
  if (trailer >= 0x80) return -5;
  if (trailer >= length) return -4;
  if (trailer != TrailerLengthOf((length - trailer) % kBlock)) return -5;
  *capacity = length - trailer;
  return 0;
}

int marlapi_taes_framed_length(int length) {
  if (length < 0) return -1;
  const int64_t total = static_cast<int64_t>(length) + kFramedOverhead + FramedPad(length);
  return total > INT32_MAX ? -1 : static_cast<int>(total);
}

// The two-level chain: with C0 and X0 zero, Xi = Pi ^ C(i-1) and Ci = E(Xi) ^ X(i-1).
//
// Calling the cipher once per block costs more than the block itself, so the chain is run as
// CBC encryption over a rewritten input. With Yi = E(Xi) the chain gives
// Xi = Pi ^ Y(i-1) ^ X(i-2), which is CBC's Yi = E(Qi ^ Y(i-1)) (IV zero) for Qi = Pi ^ X(i-2).
// Qi needs only X up to i-2, and X(i-2) = Q(i-2) ^ Y(i-3): once Y is known up to block j, the
// inputs of blocks j+1 to j+3 are known, so CBC takes three blocks per call. The output is then
// Ci = Yi ^ X(i-1).
int marlapi_taes_encrypt_framed(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                int* capacity) {
  // An empty plaintext makes a valid frame of header, pad and salt; it needs no input bytes.
  if ((in == nullptr && length > 0) || out == nullptr || capacity == nullptr || !KeyReady(key) ||
      length < 0) {
    return -1;
  }
  const int total = marlapi_taes_framed_length(length);
  if (total < 0 || *capacity < total) return -1;

  const int pad = FramedPad(length);
  const int dataStart = 1 + pad + kFramedSalt;

  // The frame is laid out in the output first and encrypted in place: header byte, pad and salt
  // (random), the data, zeros to the end.
  if (!TakeRandom(key, out, dataStart)) return -6;
  out[0] = static_cast<uint8_t>((out[0] & 0xF0) | pad);
  if (length > 0) std::memcpy(out + dataStart, in, length);
  std::memset(out + dataStart + length, 0, total - dataStart - length);

  EVP_CIPHER_CTX* ctx = StartCbc(key, kZeroIv, 1);
  if (ctx == nullptr) return -1;
  constexpr int kBatch = 3;
  // X(i-2), X(i-1) and Y(i-1) at the start of each batch (all zero before the first block).
  uint8_t xBack2[kBlock] = {};
  uint8_t xBack1[kBlock] = {};
  uint8_t yBack1[kBlock] = {};
  uint8_t q[kBatch * kBlock];
  uint8_t y[kBatch * kBlock];
  uint8_t x[kBatch * kBlock];
  for (int offset = 0; offset < total; offset += kBatch * kBlock) {
    const int blocks = std::min(kBatch, (total - offset) / kBlock);
    const uint8_t* frame = out + offset;
    for (int b = 0; b < blocks; ++b) {
      // Q = P ^ X two blocks back: the last two X of the previous batch, then this batch's
      // first X, which needs only the previous batch's last Y.
      const uint8_t* xMinus2 = b == 0 ? xBack2 : b == 1 ? xBack1 : x;
      XorBlock(q + b * kBlock, frame + b * kBlock, xMinus2);
      if (b == 0) XorBlock(x, q, yBack1);
    }
    if (!Blocks(ctx, q, y, blocks * kBlock)) return -1;
    for (int b = 1; b < blocks; ++b) {
      XorBlock(x + b * kBlock, q + b * kBlock, y + (b - 1) * kBlock);
    }
    for (int b = 0; b < blocks; ++b) {
      const uint8_t* xMinus1 = b == 0 ? xBack1 : x + (b - 1) * kBlock;
      XorBlock(out + offset + b * kBlock, y + b * kBlock, xMinus1);
    }
    std::memcpy(xBack2, blocks >= 2 ? x + (blocks - 2) * kBlock : xBack1, kBlock);
    std::memcpy(xBack1, x + (blocks - 1) * kBlock, kBlock);
    std::memcpy(yBack1, y + (blocks - 1) * kBlock, kBlock);
  }
  *capacity = total;
  return 0;
}

// Inverse: Xi = D(Ci ^ X(i-1)) and Pi = Xi ^ C(i-1). Every block's cipher input needs the
// previous block's output, so here the blocks go through the cipher one at a time.
int marlapi_taes_decrypt_framed(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                int* capacity) {
  if (in == nullptr || out == nullptr || capacity == nullptr || !KeyReady(key)) return -1;
  if (length < kBlock || length % kBlock != 0) return -1;

  uint8_t x[kBlock];
  if (!OneBlock(key->ecbDecrypt, in, x)) return -1;  // C1 ^ X0 = C1
  const int pad = x[0] & 0x0F;                       // P1 = X1 ^ C0 = X1
  const int dataLength = length - pad - kFramedOverhead;
  if (dataLength < 0 || *capacity < dataLength) return -2;
  *capacity = dataLength;

  const int dataStart = 1 + pad + kFramedSalt;
  const int dataEnd = dataStart + dataLength;
  uint8_t tailOr = 0;  // OR of every frame byte after the data
  const uint8_t* prevC = kZeroIv;
  uint8_t frame[kBlock];
  uint8_t c[kBlock];
  for (int offset = 0; offset < length; offset += kBlock) {
    if (offset > 0) {
      XorBlock(c, in + offset, x);
      if (!OneBlock(key->ecbDecrypt, c, x)) return -1;
    }
    if (offset >= dataStart && offset + kBlock <= dataEnd) {
      // A block of data only: straight into the output.
      XorBlock(out + (offset - dataStart), x, prevC);
    } else {
      // A block with header or closing bytes: the data part, then the bytes after it.
      XorBlock(frame, x, prevC);
      const int from = std::max(offset, dataStart);
      const int to = std::min(offset + kBlock, dataEnd);
      if (from < to) std::memcpy(out + (from - dataStart), frame + (from - offset), to - from);
      for (int pos = std::max(offset, dataEnd); pos < offset + kBlock; ++pos) {
        tailOr |= frame[pos - offset];
      }
    }
    prevC = in + offset;
  }
  return tailOr == 0 ? 0 : -5;
}

int marlapi_taes_cbc_encrypt_pkcs7(const uint8_t* in, int length, marlapi_taes_key* key,
                                   uint8_t* out, int* capacity) {
  if (in == nullptr || out == nullptr || capacity == nullptr || !KeyReady(key)) return -1;
  if (length <= 0) return -2;
  const int remainder = length % kBlock;
  const int whole = length - remainder;
  if (static_cast<int64_t>(whole) + kBlock > INT32_MAX) return -3;
  const int total = whole + kBlock;
  if (*capacity < total) return -3;

  uint8_t tail[kBlock];
  std::memcpy(tail, in + whole, remainder);
  std::memset(tail + remainder, kBlock - remainder, kBlock - remainder);
  EVP_CIPHER_CTX* ctx = StartCbc(key, kZeroIv, 1);
  if (ctx == nullptr || !Blocks(ctx, in, out, whole) || !Blocks(ctx, tail, out + whole, kBlock)) {
    return -1;
  }
  *capacity = total;
  return 0;
}

int marlapi_taes_cbc_decrypt_pkcs7(const uint8_t* in, int length, marlapi_taes_key* key,
                                   uint8_t* out, int* capacity) {
  if (in == nullptr || out == nullptr || capacity == nullptr || !KeyReady(key)) return -1;
  if (length <= 0 || length % kBlock != 0) return -1;
  if (*capacity < length) return -2;
  EVP_CIPHER_CTX* ctx = StartCbc(key, kZeroIv, 0);
  if (ctx == nullptr || !Blocks(ctx, in, out, length)) return -1;
  const int pad = out[length - 1];
  if (pad > kBlock) return -3;
  *capacity = length - pad;
  return 0;
}

int marlapi_set_session_key(marlapi_cipher_state* state, const uint8_t* key, int keyLength) {
  if (state == nullptr) return -1;
  marlapi_clear_session_key(state);
  if (key == nullptr || keyLength < kMarlAesKeyLength || keyLength > kMarlMaxSessionKey) {
    return -31;
  }
  if (marlapi_taes_setkey_bits(&state->stKey, key, 128) != 0) return -31;
  std::memcpy(state->szKey, key, keyLength);
  state->iKeyLength = keyLength;
  return 0;
}

void marlapi_clear_session_key(marlapi_cipher_state* state) {
  if (state == nullptr) return;
  state->iKeyLength = 0;
  state->stKey.bits = 0;
  std::memset(state->szKey, 0, sizeof(state->szKey));
}

int marlapi_encrypted_length(int encMethod, int length) {
  switch (encMethod) {
    case kMarlEncNone:
      return length;
    case kMarlEncTrailer:
      return marlapi_taes_trailer_length(length);
    case kMarlEncFramed:
      return marlapi_taes_framed_length(length);
    default:
      return -1;
  }
}

int marlapi_encrypted_length(const marlapi_cipher_state* state, int length) {
  return state == nullptr ? -1 : marlapi_encrypted_length(state->iEncMethod, length);
}

namespace {

int Select(marlapi_cipher_state* state, const uint8_t* in, int length, uint8_t* out, int* capacity,
           bool encrypt) {
  if (state == nullptr) return -1;
  if (in == nullptr || out == nullptr || capacity == nullptr || length <= 0 || *capacity <= 0) {
    return -2;
  }
  const int method = state->iEncMethod;
  if (method != kMarlEncNone && (state->iKeyLength == 0 || state->stKey.bits == 0)) return -31;
  int result = 0;
  switch (method) {
    case kMarlEncNone:
      if (*capacity < length) return -21;
      std::memcpy(out, in, length);
      *capacity = length;
      return 0;
    case kMarlEncTrailer:
      result = encrypt ? marlapi_taes_encrypt_trailer(in, length, &state->stKey, out, capacity)
                       : marlapi_taes_decrypt_trailer(in, length, &state->stKey, out, capacity);
      break;
    case kMarlEncFramed:
      result = encrypt ? marlapi_taes_encrypt_framed(in, length, &state->stKey, out, capacity)
                       : marlapi_taes_decrypt_framed(in, length, &state->stKey, out, capacity);
      break;
    default:
      return -29;
  }
  if (result != 0) return encrypt ? -32 : -33;
  return 0;
}

}  // namespace

int marlapi_encrypt(marlapi_cipher_state* state, const uint8_t* in, int length, uint8_t* out,
                    int* capacity) {
  return Select(state, in, length, out, capacity, true);
}

int marlapi_decrypt(marlapi_cipher_state* state, const uint8_t* in, int length, uint8_t* out,
                    int* capacity) {
  return Select(state, in, length, out, capacity, false);
}
