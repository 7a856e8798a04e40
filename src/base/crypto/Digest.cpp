/*
 * Computes MD5 and SHA-1 digests through OpenSSL and formats MD5 digests as hexadecimal text. The
 * MD5 calls share a context that is started, fed and finished in that order, and the buffer and
 * file helpers run this sequence on a local context. When OpenSSL cannot deliver a digest, the
 * output is filled with zeros.
 */
#include "base/crypto/Digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace VBase {

namespace {

constexpr size_t kFileReadSize = 1024;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// False when the file does not open.
bool DigestFile(uint8_t digest[16], const char* path) {
  if (path == nullptr) return false;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return false;
  Md5Context context;
  Md5Init(&context);
  uint8_t buffer[kFileReadSize];
  for (;;) {
    size_t got = std::fread(buffer, 1, sizeof(buffer), file.get());
    // A short read does not end the loop; only a read that delivers no bytes does.
    if (got == 0) break;
    Md5Update(&context, buffer, uint32_t(got));
  }
  Md5Final(digest, &context);
  return true;
}

}  // namespace

Md5Context::~Md5Context() { EVP_MD_CTX_free(ctx_); }

void Md5Init(Md5Context* context) {
  if (context == nullptr) return;
  // An existing OpenSSL state is reused and restarted, which drops the data fed so far. If
  // starting fails, ctx_ goes back to null, so Md5Update and Md5Final can try again.
  if (context->ctx_ == nullptr) context->ctx_ = EVP_MD_CTX_new();
  if (context->ctx_ != nullptr && EVP_DigestInit_ex(context->ctx_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(context->ctx_);
    context->ctx_ = nullptr;
  }
}

void Md5Update(Md5Context* context, const void* data, uint32_t length) {
  if (context == nullptr || (data == nullptr && length != 0)) return;
  if (context->ctx_ == nullptr) Md5Init(context);
  if (context->ctx_ == nullptr) return;
  EVP_DigestUpdate(context->ctx_, data, length);
}

void Md5Final(uint8_t digest[16], Md5Context* context) {
  if (digest == nullptr || context == nullptr) return;
  // Without earlier data this yields the MD5 of empty input.
  if (context->ctx_ == nullptr) Md5Init(context);
  unsigned int size = 0;
  if (context->ctx_ == nullptr || EVP_DigestFinal_ex(context->ctx_, digest, &size) != 1) {
    std::memset(digest, 0, 16);
  }
  EVP_MD_CTX_free(context->ctx_);
  context->ctx_ = nullptr;
}

void Md5Digest(uint8_t digest[16], const void* data, int32_t length) {
  Md5Context context;
  Md5Init(&context);
  // The guard also keeps a negative length from turning into a huge unsigned one: -1 would become
  // 4294967295.
  if (length > 0) Md5Update(&context, data, uint32_t(length));
  Md5Final(digest, &context);
}

void Md5File(uint8_t digest[16], const char* path) {
  if (digest == nullptr) return;
  DigestFile(digest, path);
}

void Md5Hex(const uint8_t digest[16], char hex[33]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first, so 0xA7 becomes "a7".
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  hex[32] = '\0';
}

std::string Md5FileHex(const char* path) {
  uint8_t digest[16];
  if (!DigestFile(digest, path)) return std::string();
  char hex[33];
  Md5Hex(digest, hex);
  return std::string(hex, 32);
}

uint8_t* Sha1Digest(const void* data, uint64_t length, uint8_t digest[20]) {
  if (digest == nullptr) return digest;
  static const uint8_t kEmpty = 0;
  // Null data counts as empty input, whatever length says; OpenSSL still receives a valid pointer.
  if (data == nullptr) {
    data = &kEmpty;
    length = 0;
  }
  unsigned int size = 0;
  if (EVP_Digest(data, size_t(length), digest, &size, EVP_sha1(), nullptr) != 1) {
    std::memset(digest, 0, 20);
  }
  return digest;
}

}  // namespace VBase
