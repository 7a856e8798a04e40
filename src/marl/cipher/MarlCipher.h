#pragma once

#include <cstdint>

#include "marl/cipher/MarlCipherConstants.h"

// The packet ciphers of the Marl protocol and the selection by encryption method shared by both
// protocol clients and the direct Brel transport. AES comes from OpenSSL; only the framings are
// ours. All lengths are signed 32-bit; every capacity argument is in-out: on entry the room of
// the output in bytes, on success the number of bytes written. Input and output never overlap.
// Nothing here allocates per call and nothing logs.

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// One AES key in both directions. It holds the OpenSSL cipher contexts made from the key
// (single-block ECB and CBC, each for encryption and decryption), so that the per-packet calls
// only re-arm them. A default-constructed (or value-initialised) key holds no key yet; the
// contexts are made by the first set-key call and reused by every later one, and freed by the
// destructor. Not copyable: embed it by value in the owning handle and never memset it.
// Also holds a small pool of random bytes for the framings' fill bytes, refilled from OpenSSL's
// generator when it runs dry. One thread at a time.
struct marlapi_taes_key {
  marlapi_taes_key() = default;
  ~marlapi_taes_key();
  marlapi_taes_key(const marlapi_taes_key&) = delete;
  marlapi_taes_key& operator=(const marlapi_taes_key&) = delete;

  EVP_CIPHER_CTX* ecbEncrypt = nullptr;
  EVP_CIPHER_CTX* ecbDecrypt = nullptr;
  EVP_CIPHER_CTX* cbcEncrypt = nullptr;
  EVP_CIPHER_CTX* cbcDecrypt = nullptr;
  int bits = 0;  // 0 while no key is set, else 128, 192 or 256

  uint8_t randomPool[256] = {};
  int randomUsed = sizeof(randomPool);  // pool starts empty
};

// Key set-up. Null context or key -1; a size other than 128, 192 or 256 bits -2; a failure to
// build the encryption schedule -3 and of the decryption schedule -4 (the key then stays unset).
int marlapi_taes_setkey_bits(marlapi_taes_key* key, const uint8_t* keyBytes, int keyBits);
// The 128-bit form: 16 key bytes.
int marlapi_taes_setkey(marlapi_taes_key* key, const uint8_t* keyBytes);

// AES-CBC over length bytes (a whole number of blocks) with the encryption (encrypt = 1) or the
// decryption schedule, chained from iv, which is never written. 0; -1 for a null argument, an
// unset key, a length that is negative or not a multiple of 16, or a cipher failure.
int marlapi_taes_cbc(const uint8_t* in, uint8_t* out, int length, marlapi_taes_key* key,
                     const uint8_t* iv, int encrypt);

// Method 3: CBC from kMarlMethod3Iv over the plaintext followed by the trailer (fill bytes,
// "trefa", a count byte).
// encrypt: -1 null argument or length of 0 or less; -2 capacity too small; -6 no random bytes.
// decrypt: -1 null argument, length 0 or not a multiple of 16; -2 capacity below the length;
//          -3 marker missing; -4 count at least the length; -5 count not a trailer length.
int marlapi_taes_encrypt_trailer(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                 int* capacity);
int marlapi_taes_decrypt_trailer(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                 int* capacity);
// Encrypted length under method 3; -1 for a length of 0 or less.
int marlapi_taes_trailer_length(int length);

// Method 4: header byte, fill and salt, the data, seven zero bytes, chained in two levels.
// encrypt: -1 null argument (the input may be null for length 0), negative length or capacity
//          too small; -6 no random bytes. An empty plaintext gives one block.
// decrypt: -1 null argument, length below 16 or not a multiple of 16; -2 pad count beyond the
//          input or capacity too small; -5 the seven closing bytes are not zero.
int marlapi_taes_encrypt_framed(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                int* capacity);
int marlapi_taes_decrypt_framed(const uint8_t* in, int length, marlapi_taes_key* key, uint8_t* out,
                                int* capacity);
// Encrypted length under method 4; -1 for a negative length.
int marlapi_taes_framed_length(int length);

// The zero-IV pair with PKCS #7 padding (gateway packets; 128-bit key).
// encrypt: -1 null argument; -2 length of 0 or less; -3 capacity too small.
// decrypt: -1 null argument, length 0 or not a multiple of 16; -2 capacity below the length;
//          -3 pad count above 16.
int marlapi_taes_cbc_encrypt_pkcs7(const uint8_t* in, int length, marlapi_taes_key* key,
                                   uint8_t* out, int* capacity);
int marlapi_taes_cbc_decrypt_pkcs7(const uint8_t* in, int length, marlapi_taes_key* key,
                                   uint8_t* out, int* capacity);

// The cipher fields of a protocol client's state: the encryption method of the session, the
// session key (length 0 = none) and the AES key made from its first 16 bytes.
struct marlapi_cipher_state {
  int iEncMethod = 0;
  int iKeyLength = 0;  // 0 = no session key
  uint8_t szKey[kMarlMaxSessionKey] = {};
  marlapi_taes_key stKey;
};

// Installs a session key: keyLength bytes (16 to 128) are kept and the AES-128 key is made from
// the first 16. 0; -1 null state; -31 null key, a key shorter than 16 or longer than 128 bytes,
// or a failed AES set-up. Any earlier key is forgotten first, so after a failure the state holds
// no key.
int marlapi_set_session_key(marlapi_cipher_state* state, const uint8_t* key, int keyLength);
// Forgets the session key (length 0); the AES contexts stay for the next key.
void marlapi_clear_session_key(marlapi_cipher_state* state);

// Encrypted length of a plaintext by method: 0 the length itself, 3 the trailer length, 4 the
// framed length, any other method -1. The state form takes its method; null state -1.
int marlapi_encrypted_length(int encMethod, int length);
int marlapi_encrypted_length(const marlapi_cipher_state* state, int length);

// The framing selected by the state's method, with the protocol's codes: -1 null state; -2 null
// input, output or capacity, a length of 0 or a capacity of 0 or less; -31 method not 0 and no
// key; method 0: -21 capacity below the length, else a copy; methods 3 and 4: any failure of the
// framing -32 (encrypt) or -33 (decrypt); any other method -29.
int marlapi_encrypt(marlapi_cipher_state* state, const uint8_t* in, int length, uint8_t* out,
                    int* capacity);
int marlapi_decrypt(marlapi_cipher_state* state, const uint8_t* in, int length, uint8_t* out,
                    int* capacity);
