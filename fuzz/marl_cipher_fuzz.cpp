// Arbitrary bytes into every decryption of the packet ciphers (method 3, method 4, the zero-IV
// pair and the selection by method) under a fixed key, into an output of exactly the capacity
// passed in, and into the shared-secret computation as a peer's public value. Nothing may crash
// or write beyond the capacity; a refusal leaves the capacity as passed in (method 4's zero
// check aside, which has set it to a length that fitted); an accepted ciphertext has a length
// that its plaintext would encrypt to, and that plaintext encrypts and decrypts back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "marl/cipher/MarlCipher.h"
#include "marl/cipher/MarlKeyAgreement.h"

namespace {

using fuzz_support::check;

const uint8_t kKey[16] = {0x3a, 0x91, 0x0c, 0x5e, 0xd2, 0x47, 0xb8, 0x1f,
                          0x66, 0xe0, 0x2d, 0x83, 0x74, 0xc9, 0x15, 0xaa};

using Framing = int (*)(const uint8_t*, int, marlapi_taes_key*, uint8_t*, int*);

marlapi_cipher_state* State() {
  static marlapi_cipher_state* state = [] {
    auto* s = new marlapi_cipher_state();
    check(marlapi_set_session_key(s, kKey, 16) == 0);
    return s;
  }();
  return state;
}

marlapi_dh_state* Dh() {
  static marlapi_dh_state* dh = [] {
    auto* d = new marlapi_dh_state();
    check(marlapi_dh_setup(d,
                           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFDC7") ==
          0);
    return d;
  }();
  return dh;
}

// Encrypts the plaintext again and checks that it has the expected length and decrypts back.
void RoundTrip(const uint8_t* plain, int length, int expectedLength, Framing encrypt,
               Framing decrypt) {
  marlapi_taes_key* key = &State()->stKey;
  std::unique_ptr<uint8_t[]> again(new uint8_t[size_t(expectedLength)]);
  int againLength = expectedLength;
  check(encrypt(plain, length, key, again.get(), &againLength) == 0);
  check(againLength == expectedLength);
  std::unique_ptr<uint8_t[]> back(new uint8_t[size_t(againLength)]);
  int backLength = againLength;
  check(decrypt(again.get(), againLength, key, back.get(), &backLength) == 0);
  check(backLength == length && std::memcmp(back.get(), plain, size_t(length)) == 0);
}

void One(const uint8_t* data, int length, int capacity, int which) {
  // Its own heap block of exactly the capacity, so that one byte too many is seen.
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(capacity) + (capacity == 0 ? 1 : 0)]);
  int written = capacity;
  marlapi_taes_key* key = &State()->stKey;
  const bool blocks = length > 0 && length % 16 == 0;
  switch (which) {
    case 0: {
      const int r = marlapi_taes_decrypt_trailer(data, length, key, out.get(), &written);
      if (!blocks) check(r == -1);
      if (r != 0) {
        check(r >= -5 && written == capacity);
        return;
      }
      check(written > 0 && written <= length - 6 && written >= length - 21);
      check(marlapi_taes_trailer_length(written) == length);
      RoundTrip(out.get(), written, length, marlapi_taes_encrypt_trailer,
                marlapi_taes_decrypt_trailer);
      return;
    }
    case 1: {
      const int r = marlapi_taes_decrypt_framed(data, length, key, out.get(), &written);
      if (!blocks) check(r == -1);
      if (r == -5) {
        check(written >= 0 && written <= capacity && written >= length - 25);
        return;
      }
      if (r != 0) {
        check((r == -1 || r == -2) && written == capacity);
        return;
      }
      check(written >= 0 && written <= capacity && written <= length - 10);
      check(marlapi_taes_framed_length(written) == length);
      RoundTrip(out.get(), written, length, marlapi_taes_encrypt_framed,
                marlapi_taes_decrypt_framed);
      return;
    }
    case 2: {
      const int r = marlapi_taes_cbc_decrypt_pkcs7(data, length, key, out.get(), &written);
      if (!blocks) check(r == -1);
      if (r != 0) {
        check(r >= -3 && written == capacity);
        return;
      }
      check(written >= length - 16 && written <= length);
      return;
    }
    default: {
      // The selection by method: the method from the input, the rest the ciphertext.
      marlapi_cipher_state* state = State();
      state->iEncMethod = which - 3;  // 0 to 5
      const int r = marlapi_decrypt(state, data, length, out.get(), &written);
      check(r == 0 || r == -2 || r == -21 || r == -29 || r == -33);
      if (r == 0) check(written >= 0 && written <= capacity);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int which = data[0] % 9;
  const int slack = data[1];
  const uint8_t* body = data + 2;
  const int length = int(size - 2 > 65536 ? 65536 : size - 2);
  // Capacities around the length: below it, equal, and with room to spare.
  const int capacity = slack < 128 ? (length > slack ? length - slack : 0) : length + slack - 128;
  One(body, length, capacity, which);

  if (which == 8 && length <= 64) {
    uint8_t secret[64];
    const int s = marlapi_dh_compute_key(secret, body, length, Dh());
    check(s == -1 || (s > 0 && s <= 64));
    marlapi_cipher_state session;
    const int k = marlapi_dh_make_session_key(&session, Dh(), body, length);
    check((s > 0) == (k == 0));
    check(k == 0 || k == -40);
  }
  return 0;
}
