// Per-packet cost of the Marl packet ciphers (encrypt then decrypt one payload) at 64 B, 1 KiB
// and 16 KiB, beside raw OpenSSL EVP AES-128-CBC (PKCS #7, IV re-armed per packet) on the same
// bytes, which is the floor the framings build on. Method 4 is chained in both directions, while
// CBC decryption runs its blocks in parallel: the one-way rows set each direction beside raw CBC
// encryption, the serial floor of any chained direction.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "marl/cipher/MarlCipher.h"

namespace {

// One fixed 16-byte key, the AES-128 size, for every row, so the framings and the raw EVP calls
// work under the same key.
const uint8_t kKey[16] = {0x3a, 0x91, 0x0c, 0x5e, 0xd2, 0x47, 0xb8, 0x1f,
                          0x66, 0xe0, 0x2d, 0x83, 0x74, 0xc9, 0x15, 0xaa};

// Fills the buffer by formula, so each run sees the same bytes. Byte i is (i * 131 + 7) mod 256:
// 7, 138, then 269 - 256 = 13. As 131 is odd, all 256 values turn up before the pattern repeats.
std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + 7);
  return bytes;
}

using Framing = int (*)(const uint8_t*, int, marlapi_taes_key*, uint8_t*, int*);

// Shared loop for the framings: encrypt and decrypt have one signature, so a row differs only in
// the pair passed in. Both return 0 on success. Buffers and key setup stay outside the loop and
// are not timed.
void RunFraming(benchmark::State& state, Framing encrypt, Framing decrypt) {
  const std::vector<uint8_t> plain = Payload(size_t(state.range(0)));
  std::vector<uint8_t> cipher(plain.size() + 64), back(plain.size() + 64);
  marlapi_taes_key key;
  if (marlapi_taes_setkey(&key, kKey) != 0) {
    state.SkipWithError("setkey failed");
    return;
  }
  for (auto _ : state) {
    // The length argument goes in as the room available and comes back as the bytes written, so
    // both are set again on each pass. Otherwise the next call would be told the previous output
    // length as its room.
    int n = int(cipher.size());
    int m = int(back.size());
    // Decrypt runs only if encrypt succeeded, and takes the n that encrypt has just stored.
    if (encrypt(plain.data(), int(plain.size()), &key, cipher.data(), &n) != 0 ||
        decrypt(cipher.data(), n, &key, back.data(), &m) != 0) {
      state.SkipWithError("cipher failed");
      return;
    }
    benchmark::DoNotOptimize(back.data());
  }
  // Counts the payload once per pass although it is both encrypted and decrypted: 1000 passes at
  // 1024 report 1,024,000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Method3(benchmark::State& state) {
  RunFraming(state, marlapi_taes_encrypt_trailer, marlapi_taes_decrypt_trailer);
}
void BM_Method4(benchmark::State& state) {
  RunFraming(state, marlapi_taes_encrypt_framed, marlapi_taes_decrypt_framed);
}
void BM_PadCountPair(benchmark::State& state) {
  RunFraming(state, marlapi_taes_cbc_encrypt_pkcs7, marlapi_taes_cbc_decrypt_pkcs7);
}

// Selection by method, as the protocol clients call it (method 4).
void BM_SelectMethod4(benchmark::State& state) {
  const std::vector<uint8_t> plain = Payload(size_t(state.range(0)));
  std::vector<uint8_t> cipher(plain.size() + 64), back(plain.size() + 64);
  marlapi_cipher_state cs;
  marlapi_set_session_key(&cs, kKey, 16);
  // This field picks the framing; the two calls in the loop take the state instead of naming a
  // method, so the gap to BM_Method4 is the cost of selection.
  cs.iEncMethod = kMarlEncFramed;
  for (auto _ : state) {
    int n = int(cipher.size());
    int m = int(back.size());
    marlapi_encrypt(&cs, plain.data(), int(plain.size()), cipher.data(), &n);
    marlapi_decrypt(&cs, cipher.data(), n, back.data(), &m);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_RawEvpAes128Cbc(benchmark::State& state) {
  const std::vector<uint8_t> plain = Payload(size_t(state.range(0)));
  // PKCS #7 adds 1 to 16 bytes, a whole block when the size is a multiple of 16 as here: 64
  // becomes 80. The 32 spare bytes cover that.
  std::vector<uint8_t> cipher(plain.size() + 32), back(plain.size() + 32);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  // Cipher and key are set once here, so the key schedule is not part of the per-packet figure.
  EVP_EncryptInit_ex(enc, EVP_aes_128_cbc(), nullptr, kKey, iv);
  EVP_DecryptInit_ex(dec, EVP_aes_128_cbc(), nullptr, kKey, iv);
  for (auto _ : state) {
    int a = 0, b = 0, c = 0, d = 0;
    // Null cipher and key keep what was set before the loop and only put the IV back. Without this
    // the packet would not start its chain from iv.
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(enc, cipher.data(), &a, plain.data(), int(plain.size()));
    // The final call writes the padding block behind what the update wrote. For 64 bytes a = 64
    // and b = 16, so a + b = 80 goes to decryption.
    EVP_EncryptFinal_ex(enc, cipher.data() + a, &b);
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(dec, back.data(), &c, cipher.data(), a + b);
    // The update holds back the last block because it may be padding. For 80 bytes in, c = 64, and
    // the final call strips the 16 padding bytes and leaves d = 0.
    EVP_DecryptFinal_ex(dec, back.data() + c, &d);
    benchmark::DoNotOptimize(back.data());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// One direction of method 4 at a time; the other direction runs once, outside the loop.
void BM_Method4EncryptOnly(benchmark::State& state) {
  const std::vector<uint8_t> plain = Payload(size_t(state.range(0)));
  std::vector<uint8_t> cipher(plain.size() + 64);
  marlapi_taes_key key;
  marlapi_taes_setkey(&key, kKey);
  for (auto _ : state) {
    int n = int(cipher.size());
    if (marlapi_taes_encrypt_framed(plain.data(), int(plain.size()), &key, cipher.data(), &n) !=
        0) {
      state.SkipWithError("cipher failed");
      return;
    }
    // Nothing reads the ciphertext here, so this is what keeps the work observable to the
    // compiler.
    benchmark::DoNotOptimize(cipher.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Method4DecryptOnly(benchmark::State& state) {
  const std::vector<uint8_t> plain = Payload(size_t(state.range(0)));
  std::vector<uint8_t> cipher(plain.size() + 64), back(plain.size() + 64);
  marlapi_taes_key key;
  marlapi_taes_setkey(&key, kKey);
  int n = int(cipher.size());
  // Makes the one packet that every pass decrypts. n stays fixed afterwards; only m, which decrypt
  // overwrites, is set again in the loop.
  marlapi_taes_encrypt_framed(plain.data(), int(plain.size()), &key, cipher.data(), &n);
  for (auto _ : state) {
    int m = int(back.size());
    if (marlapi_taes_decrypt_framed(cipher.data(), n, &key, back.data(), &m) != 0) {
      state.SkipWithError("cipher failed");
      return;
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_RawEvpAes128CbcEncryptOnly(benchmark::State& state) {
  const std::vector<uint8_t> plain = Payload(size_t(state.range(0)));
  std::vector<uint8_t> cipher(plain.size() + 32);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, EVP_aes_128_cbc(), nullptr, kKey, iv);
  for (auto _ : state) {
    int a = 0, b = 0;
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(enc, cipher.data(), &a, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(enc, cipher.data() + a, &b);
    benchmark::DoNotOptimize(cipher.data());
  }
  EVP_CIPHER_CTX_free(enc);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// The argument arrives as state.range(0), the payload size in bytes.
BENCHMARK(BM_Method3)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Method4)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_PadCountPair)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_SelectMethod4)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RawEvpAes128Cbc)->Arg(64)->Arg(1024)->Arg(16384);
// The one-way rows share two sizes, so each can be read against the raw encryption row of the same
// size.
BENCHMARK(BM_Method4EncryptOnly)->Arg(1024)->Arg(16384);
BENCHMARK(BM_Method4DecryptOnly)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RawEvpAes128CbcEncryptOnly)->Arg(1024)->Arg(16384);

BENCHMARK_MAIN();
