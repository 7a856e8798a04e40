/*
 * Derives a session key and runs payloads through one of two methods, a plain copy or the AES
 * trailer calls of the Marl cipher. With the AES method, SetKeyInfo must have succeeded before
 * Encrypt or Decrypt will work; it fills the key schedule that both share and raises m_bKeySet
 * last. The copy method needs no key. Both directions take the room of the output buffer through
 * outLength and give the written size back through it.
 */
#include "connector/transport/brel/BrelCrypt.h"

#include <openssl/crypto.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/crypto/Digest.h"
#include "base/storage/log/Log.h"

namespace Vorna {
namespace BRELCRYPT {

brelcrypt::brelcrypt(int keyMode, int encMethod) : m_iKeyMode(keyMode), m_iEncMethod(encMethod) {}

void brelcrypt::DeriveKey(uint64_t gameId, const char* account, uint64_t timestamp,
                          uint8_t key[16]) {
  // The server prints the same text with a 32-bit unsigned "%lu", so only the time stamp's low
  // 32 bits take part; print them explicitly whatever the width of long here.
  char text[kBrelKeyTextSize];
  // snprintf returns the length the whole text would have had, not what it stored, so the result
  // must be brought into range before it is used as a hash length.
  int textLength = std::snprintf(text, sizeof(text), "%" PRIu64 "%s%" PRIu32, gameId,
                                 account != nullptr ? account : "",
                                 static_cast<uint32_t>(timestamp & 0xFFFFFFFFu));
  if (textLength < 0) textLength = 0;
  // A text of 300 characters leaves 255 in the buffer plus the terminator, so 255 are hashed;
  // using 300 would read past the array.
  if (textLength > kBrelKeyTextSize - 1) textLength = kBrelKeyTextSize - 1;  // cut, as printed

  uint8_t digest[16];
  VBase::Md5Digest(digest, text, textLength);
  // The key is the hex text of digest bytes 8 to 15 in upper case, taken as ASCII bytes.
  static const char kHexDigits[] = "0123456789ABCDEF";
  // Each byte gives two characters, high half first: 0xA7 in digest[8] makes key[0] 'A' and key[1]
  // '7'. Eight bytes thus fill all 16 key bytes.
  for (int i = 0; i < 8; ++i) {
    key[2 * i] = static_cast<uint8_t>(kHexDigits[digest[8 + i] >> 4]);
    key[2 * i + 1] = static_cast<uint8_t>(kHexDigits[digest[8 + i] & 0x0F]);
  }
  OPENSSL_cleanse(text, sizeof(text));
  OPENSSL_cleanse(digest, sizeof(digest));
}

void brelcrypt::SetKeyInfo(uint64_t gameId, const char* account, uint64_t timestamp) {
  // The first key wins for the life of the object: a later call with other values changes nothing
  // and only logs a warning.
  if (m_bKeySet) {
    VLOG_WARNING("[Crypt] key has been set already!");
    return;
  }
  if (account == nullptr || account[0] == '\0') {
    VLOG_ERROR("[Crypt] account(openid) is null");
    return;
  }
  VLOG_INFO("[Crypt] gameId:%" PRIu64 ", account:%s, timestamp:%" PRIu64, gameId, account,
            timestamp);
  // The copy method leaves here without a key, so IsKeySet stays false for it even after a correct
  // call.
  if (m_iEncMethod != kBrelEncAes) return;

  uint8_t key[16];
  DeriveKey(gameId, account, timestamp, key);
  const int rc = marlapi_taes_setkey_bits(&m_stKey, key, 128);
  OPENSSL_cleanse(key, sizeof(key));
  // m_bKeySet stays false on failure, so SetKeyInfo may be called again and the cipher calls keep
  // refusing until one succeeds.
  if (rc != 0) {
    VLOG_ERROR("[Crypt] invalid secret key");
    return;
  }
  m_bKeySet = true;
}

int brelcrypt::EncryptedLength(int length) const {
  if (m_iEncMethod == kBrelEncCopy) return length;
  if (m_iEncMethod == kBrelEncAes) return marlapi_taes_trailer_length(length);
  return -1;
}

bool brelcrypt::Encrypt(const uint8_t* in, int length, uint8_t* out, int* outLength) {
  if (outLength == nullptr || out == nullptr || length < 0 || (in == nullptr && length > 0)) {
    return false;
  }
  if (m_iEncMethod == kBrelEncCopy) {
    if (*outLength < length) {
      VLOG_ERROR("[Encrypt] outBuffer size is not enough!");
      return false;
    }
    if (length > 0) std::memcpy(out, in, static_cast<size_t>(length));
    *outLength = length;
    return true;
  }
  if (m_iEncMethod != kBrelEncAes) return false;
  if (!m_bKeySet) {
    VLOG_ERROR("[Encrypt] please call SetKeyInfo first!");
    return false;
  }
  // outLength goes straight to the cipher, which reads the room from it and writes the size;
  // EncryptedLength tells a caller how much room to offer.
  if (marlapi_taes_encrypt_trailer(in, length, &m_stKey, out, outLength) != 0) {
    VLOG_ERROR("[Encrypt] encrypt failed");
    return false;
  }
  return true;
}

bool brelcrypt::Decrypt(const uint8_t* in, int length, uint8_t* out, int* outLength) {
  if (outLength == nullptr || out == nullptr || length < 0 || (in == nullptr && length > 0)) {
    return false;
  }
  if (m_iEncMethod == kBrelEncCopy) {
    if (*outLength < length) {
      VLOG_ERROR("[Decrypt] outBuffer size is not enough!");
      return false;
    }
    if (length > 0) std::memcpy(out, in, static_cast<size_t>(length));
    *outLength = length;
    return true;
  }
  if (m_iEncMethod != kBrelEncAes) return false;
  if (!m_bKeySet) {
    VLOG_ERROR("[Decrypt] please call SetKeyInfo first!");
    return false;
  }
  if (marlapi_taes_decrypt_trailer(in, length, &m_stKey, out, outLength) != 0) {
    VLOG_ERROR("[Decrypt] decrypt failed");
    return false;
  }
  return true;
}

}  // namespace BRELCRYPT
}  // namespace Vorna
