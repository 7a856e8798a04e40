#pragma once

// Helpers of the cipher suites: hex, deterministic byte patterns, the reference script runner
// and a raw OpenSSL AES oracle that shares no code with the ciphers under test.
#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "marl/cipher/MarlCipher.h"
#include "support/PythonScript.h"

namespace cipher_test {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  return hex;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }
inline std::string HexOrDash(const Bytes& b) { return b.empty() ? "-" : Hex(b); }

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A deterministic byte pattern that is neither periodic in 16 nor in 64.
inline Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t(x >> 11);
  }
  return out;
}

// Makes the key's next fill bytes the given ones (the pool is read from its start).
inline void SetFill(marlapi_taes_key* key, const Bytes& fill) {
  Bytes pool = fill;
  pool.resize(sizeof(key->randomPool), 0);
  std::copy(pool.begin(), pool.end(), key->randomPool);
  key->randomUsed = 0;
}

inline std::string ScriptPath() {
  std::string here(__FILE__);
  return here.substr(0, here.rfind('/') + 1) + "cipher_vectors.py";
}

// Runs the reference script on the request lines; the answers by id. Empty on failure, with
// the reason in *error.
inline std::map<std::string, std::vector<std::string>> RunVectors(const std::string& requests,
                                                                  std::string* error) {
  std::map<std::string, std::vector<std::string>> answers;
  std::string output;
  if (!test_support::RunPythonScript(ScriptPath(), requests, &output, error)) return answers;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, value;
    fields >> id;
    while (fields >> value) answers[id].push_back(value);
  }
  return answers;
}

// Raw AES through EVP, independent of the code under test.
inline Bytes RawAes(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& in,
                    bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int a = 0, b = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &a, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + a, &b);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(a + b));
  return out;
}

inline Bytes RawCbc(const Bytes& key, const uint8_t* iv, const Bytes& in, bool encrypt) {
  return RawAes(EVP_aes_128_cbc(), key, iv, in, encrypt);
}

// The two-level chain (Ci = E(Pi ^ C(i-1)) ^ X(i-1)) over raw single-block ECB, for building
// frames by hand, valid or not.
inline Bytes RawFramedEncrypt(const Bytes& key, const Bytes& frame) {
  Bytes out;
  Bytes prevC(16, 0), prevX(16, 0);
  for (size_t off = 0; off < frame.size(); off += 16) {
    Bytes x(16);
    for (int i = 0; i < 16; ++i) x[i] = frame[off + i] ^ prevC[i];
    Bytes e = RawAes(EVP_aes_128_ecb(), key, nullptr, x, true);
    Bytes c(16);
    for (int i = 0; i < 16; ++i) c[i] = e[i] ^ prevX[i];
    out.insert(out.end(), c.begin(), c.end());
    prevC = c;
    prevX = x;
  }
  return out;
}

// Its inverse: the frame behind a method-4 ciphertext.
inline Bytes RawFramedDecrypt(const Bytes& key, const Bytes& cipherText) {
  Bytes frame;
  Bytes prevC(16, 0), prevX(16, 0);
  for (size_t off = 0; off < cipherText.size(); off += 16) {
    Bytes c(cipherText.begin() + off, cipherText.begin() + off + 16);
    Bytes in(16);
    for (int i = 0; i < 16; ++i) in[i] = c[i] ^ prevX[i];
    Bytes x = RawAes(EVP_aes_128_ecb(), key, nullptr, in, false);
    for (int i = 0; i < 16; ++i) frame.push_back(x[i] ^ prevC[i]);
    prevC = c;
    prevX = x;
  }
  return frame;
}

}  // namespace cipher_test
