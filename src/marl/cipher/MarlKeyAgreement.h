#pragma once

#include <cstdint>

#include "marl/cipher/MarlCipher.h"

// Diffie-Hellman key agreement of the Marl protocol (generator 2, a prime of 1 to 64 bytes that
// the caller gives as hex text) and the session key made from the shared secret. Built on
// OpenSSL's big-number functions with constant-time exponentiation; primes below the sizes that
// OpenSSL's DH functions accept are allowed, as the protocol uses them.

typedef struct bignum_st BIGNUM;

// One handle's key agreement state: prime p, generator g = 2, private exponent x and public
// value y = g^x mod p. Empty (no prime) when default-constructed; freed by the destructor or
// marlapi_dh_free. Not copyable. One thread at a time.
struct marlapi_dh_state {
  marlapi_dh_state() = default;
  ~marlapi_dh_state();
  marlapi_dh_state(const marlapi_dh_state&) = delete;
  marlapi_dh_state& operator=(const marlapi_dh_state&) = delete;

  BIGNUM* p = nullptr;
  BIGNUM* g = nullptr;
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
};

// True when the state holds a prime and a key pair.
bool marlapi_dh_has_key(const marlapi_dh_state* dh);

// Frees the state's numbers (it is then empty).
void marlapi_dh_free(marlapi_dh_state* dh);

// Set-up: reads the prime from hex text, g = 2, then generates the key pair once. 0; -1 null
// state; -2 null or empty text, or a prime whose byte size is not 1 to 64; -39 an allocation,
// an unreadable prime (not all hex digits, or negative) or a failed generation. Every failure
// leaves the state empty (an earlier key pair is freed).
int marlapi_dh_setup(marlapi_dh_state* dh, const char* primeHex);

// Generates a fresh key pair over the state's prime: x random with (bits of p) - 1 bits and its
// top bit set, y = g^x mod p. Non-zero on success, 0 on failure (no prime, or a prime too small
// or even for the exponentiation).
int marlapi_dh_generate_key(marlapi_dh_state* dh);

// Public value for the wire: y as unsigned big-endian bytes without leading zeros into out
// (capacity bytes), its length in *length. 0; -46 no key pair ("not init DH info, but use DH");
// -41 the value is longer than 64 bytes or than the capacity; -2 null out or length.
int marlapi_dh_public_value(const marlapi_dh_state* dh, uint8_t* out, int capacity, int* length);

// Shared secret s = Y^x mod p from the peer's big-endian value, written to out (64 bytes
// suffice for every prime the set-up accepts) as unsigned big-endian bytes without leading
// zeros. Returns its length; -1 when there is no key pair, an argument is null, the peer value
// is empty or longer than 64 bytes, it is not within 1 < Y < p - 1, or the computation fails.
int marlapi_dh_compute_key(uint8_t* out, const uint8_t* peer, int peerLength,
                           const marlapi_dh_state* dh);

// The whole key making for a protocol client: shared secret from the peer's value, the 16-byte
// MD5 of the secret installed as the session key (length 16) of the cipher state. 0; -46 no key
// pair; -40 the secret could not be computed (peer value out of range included); -41 a secret
// over 128 bytes; -31 the AES set-up failed; -1 null state.
int marlapi_dh_make_session_key(marlapi_cipher_state* state, const marlapi_dh_state* dh,
                                const uint8_t* peer, int peerLength);
