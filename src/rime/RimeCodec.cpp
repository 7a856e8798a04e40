/*
 * Turns message bytes into and out of their wire forms: a cipher or plain copy, LZ4 blocks, and
 * base64url text. Encryption and decryption share one routine, Transform, which checks the
 * arguments and maps the cipher's result to a code of this client. The capacity pointer of the
 * cipher and LZ4 calls is read as the room and overwritten with the bytes written just on success,
 * so after an error it still holds the room. The functions share no state; the key object belongs
 * to the caller and must be installed before type kRimeCryptoAes is used.
 */
#include "rime/RimeCodec.h"

#include <lz4.h>

#include <cstring>

#include "base/storage/log/Log.h"
#include "marl/cipher/MarlCipher.h"
#include "rime/RimeError.h"
#include "rime/RimeHead.h"

namespace rimeclt {

int rimeclt_internal_install_key(marlapi_taes_key* key, const char* text, int length,
                                 int failCode) {
  if (key == nullptr || text == nullptr || length < kRimeAesKeyLen) return failCode;
  if (marlapi_taes_setkey(key, reinterpret_cast<const uint8_t*>(text)) != 0) return failCode;
  return kRimeOk;
}

namespace {

int Transform(marlapi_taes_key* key, const char* input, int length, char* output, int* capacity,
              int type, bool encrypt) {
  if (input == nullptr || length <= 0 || output == nullptr || capacity == nullptr ||
      *capacity <= 0) {
    return kRimeErrInvalidArgument;
  }
  if (type == kRimeCryptoNone) {
    if (*capacity < length) return kRimeErrBufferShort;
    // memmove lets input and output overlap, so a caller may pass the same buffer for both when
    // nothing is encrypted.
    std::memmove(output, input, length);
    *capacity = length;
    return kRimeOk;
  }
  if (type != kRimeCryptoAes) return kRimeErrEncryptMethod;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input);
  uint8_t* out = reinterpret_cast<uint8_t*>(output);
  int room = *capacity;
  // An unset key fails here too: nothing is ever encrypted with a zero key.
  const int rc = encrypt ? marlapi_taes_cbc_encrypt_pkcs7(in, length, key, out, &room)
                         : marlapi_taes_cbc_decrypt_pkcs7(in, length, key, out, &room);
  if (rc != 0) return encrypt ? kRimeErrEncrypt : kRimeErrDecrypt;
  *capacity = room;
  return kRimeOk;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet: 'B' gives 1, 'b' 27, '1' 53. '=' gives -1 like other foreign characters,
// so the decoder must test for padding before it calls this on the third and fourth places.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

int rimeclt_internal_encrypt(marlapi_taes_key* key, const char* input, int length, char* output,
                             int* capacity, int type) {
  return Transform(key, input, length, output, capacity, type, true);
}

int rimeclt_internal_decrypt(marlapi_taes_key* key, const char* input, int length, char* output,
                             int* capacity, int type) {
  return Transform(key, input, length, output, capacity, type, false);
}

int rimeclt_internal_compress(int compressType, const char* input, int length, char* output,
                              int* capacity) {
  if (compressType != kRimeCompressLz4) {
    VLOG_ERROR("compress iCompressMethod error:%d", compressType);
    return kRimeErrInvalidArgument;
  }
  if (input == nullptr || length < 0 || output == nullptr || capacity == nullptr) {
    return kRimeErrInvalidArgument;
  }
  // The worst case must fit before LZ4 runs: 1000 bytes need 1000 + 1000/255 + 16 = 1019, so a
  // capacity of 1018 is refused even where the real block would be shorter. LZ4 returns 0 for a
  // length beyond its limit, hence the first test.
  const int bound = LZ4_compressBound(length);
  if (bound <= 0 || bound > *capacity) {
    VLOG_ERROR("marlcapi_compress Size Error: sizeIn:%d, compressSize:%d", length, bound);
    return kRimeErrCompress;
  }
  const int written = LZ4_compress_default(input, output, length, *capacity);
  if (written <= 0) {
    VLOG_ERROR("marlcapi_compress LZ4_compress size error: %d", written);
    return kRimeErrCompress;
  }
  *capacity = written;
  return kRimeOk;
}

int rimeclt_internal_decompress(const char* input, int length, char* output, int* capacity) {
  if (input == nullptr || length < 0 || output == nullptr || capacity == nullptr || *capacity < 0) {
    return kRimeErrDecompress;
  }
  const int written = LZ4_decompress_safe(input, output, length, *capacity);
  // A block that decodes to zero bytes is refused along with LZ4's negative error codes.
  if (written < 1) {
    VLOG_ERROR("LZ4_decompress_safe error: %d", written);
    return kRimeErrDecompress;
  }
  *capacity = written;
  return kRimeOk;
}

int base64url_encode(char* output, int capacity, const uint8_t* bytes, int length) {
  if (output == nullptr || bytes == nullptr || capacity < 0 || length < 0) return -1;
  if (capacity > 0) std::memset(output, 0, capacity);
  // Room for one more group of 4 characters and the terminator.
  auto fits = [&](int at) { return capacity == 0 || at + 4 + 1 <= capacity; };
  int at = 0;
  for (int i = 0; i < length; i += 3) {
    if (!fits(at)) {
      std::memset(output, 0, capacity);
      return -3;
    }
    const int left = length - i;
    // Packs three bytes into 24 bits, absent ones as 0. The bytes FB FF give FBFF00, read as 62,
    // 63, 60, 0; the last place has no byte behind it, so the text is "-_8=".
    const uint32_t group = (uint32_t(bytes[i]) << 16) |
                           (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (left > 2 ? uint32_t(bytes[i + 2]) : 0);
    output[at] = kAlphabet[(group >> 18) & 63];
    output[at + 1] = kAlphabet[(group >> 12) & 63];
    output[at + 2] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    output[at + 3] = left > 2 ? kAlphabet[group & 63] : '=';
    at += 4;
  }
  if (capacity == 0 || at < capacity) output[at] = 0;
  return at;
}

int base64url_decode(uint8_t* output, int capacity, const char* text, int length) {
  if (output == nullptr || text == nullptr || capacity < 0 || length < 0) return -1;
  // Nothing below writes a terminator: this fill supplies it, and put keeps one byte of capacity
  // back for it. A capacity of 0 is therefore no room here and gives -3 for the first byte, unlike
  // in base64url_encode.
  if (capacity > 0) std::memset(output, 0, capacity);
  auto fail = [&](int code) {
    if (capacity > 0) std::memset(output, 0, capacity);
    return code;
  };
  int at = 0;
  auto put = [&](uint8_t byte) {
    if (at + 1 + 1 > capacity) return false;  // the byte and the terminator
    output[at++] = byte;
    return true;
  };
  for (int i = 0; i < length; i += 4) {
    if (length - i < 4) return fail(-2);
    const char* g = text + i;
    const int s0 = Sextet(g[0]);
    const int s1 = Sextet(g[1]);
    if (s0 < 0 || s1 < 0) return fail(-2);
    if (g[2] == '=') {
      // One byte; the fourth character and everything after the group are not read.
      if (!put(uint8_t((s0 << 2) | (s1 >> 4)))) return fail(-3);
      return at;
    }
    const int s2 = Sextet(g[2]);
    if (s2 < 0) return fail(-2);
    if (g[3] == '=') {
      // Reverses the packing: for "-_8=" the values 62, 63, 60 give 62*4 + 3 = 251 and 15*16 + 15
      // = 255, which are FB FF.
      if (!put(uint8_t((s0 << 2) | (s1 >> 4))) || !put(uint8_t(((s1 & 15) << 4) | (s2 >> 2)))) {
        return fail(-3);
      }
      return at;
    }
    const int s3 = Sextet(g[3]);
    if (s3 < 0) return fail(-2);
    if (!put(uint8_t((s0 << 2) | (s1 >> 4))) || !put(uint8_t(((s1 & 15) << 4) | (s2 >> 2))) ||
        !put(uint8_t(((s2 & 3) << 6) | s3))) {
      return fail(-3);
    }
  }
  return at;
}

}  // namespace rimeclt
