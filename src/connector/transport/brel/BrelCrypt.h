#pragma once

// The payload cipher of the direct Brel transport: a plain copy (method 0) or the AES-128-CBC
// marker-trailer framing of the Marl packet ciphers (method 1) under a key that client and
// server each derive from the game id, the account and the session's time stamp. The key is
// made at run time, kept only as the AES schedules and never logged.

#include <cstdint>

#include "marl/cipher/MarlCipher.h"

namespace Vorna {
namespace BRELCRYPT {

// Encryption methods of the transport.
inline constexpr int kBrelEncCopy = 0;
inline constexpr int kBrelEncAes = 1;

// The key text is printed into this many bytes; longer texts are cut to one byte less.
inline constexpr int kBrelKeyTextSize = 256;

class brelcrypt {
 public:
  brelcrypt(int keyMode, int encMethod);
  ~brelcrypt() = default;
  brelcrypt(const brelcrypt&) = delete;
  brelcrypt& operator=(const brelcrypt&) = delete;

  // Derives the AES key once (method 1 only); a key already set is kept.
  void SetKeyInfo(uint64_t gameId, const char* account, uint64_t timestamp);

  // in/out *outLength: on entry the room of out, on success the bytes written. True on success.
  bool Encrypt(const uint8_t* in, int length, uint8_t* out, int* outLength);
  bool Decrypt(const uint8_t* in, int length, uint8_t* out, int* outLength);

  // Encrypted size of a payload: the length itself for method 0, the trailer length for
  // method 1, -1 for any other method.
  int EncryptedLength(int length) const;

  int GetKeyMode() const { return m_iKeyMode; }
  int GetEncMethod() const { return m_iEncMethod; }
  bool IsKeySet() const { return m_bKeySet; }

  // The 16 ASCII key bytes the derivation gives (the last 16 upper-case hex digits of MD5 of
  // the text "%llu%s%lu", the last value being the time stamp's low 32 bits). Used by the
  // derivation and by the server side of the loopback tests.
  static void DeriveKey(uint64_t gameId, const char* account, uint64_t timestamp, uint8_t key[16]);

 private:
  int m_iKeyMode;    // kept, not used by the cipher
  int m_iEncMethod;  // kBrelEncCopy or kBrelEncAes
  marlapi_taes_key m_stKey;
  bool m_bKeySet = false;
};

}  // namespace BRELCRYPT
}  // namespace Vorna
