#pragma once

#include <cstdint>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace VBase {

// Streaming MD5 context. The digest itself is computed by OpenSSL; the context owns the
// OpenSSL state and frees it when it is finished or destroyed.
class Md5Context {
 public:
  Md5Context() = default;
  ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

 private:
  friend void Md5Init(Md5Context* context);
  friend void Md5Update(Md5Context* context, const void* data, uint32_t length);
  friend void Md5Final(uint8_t digest[16], Md5Context* context);

  EVP_MD_CTX* ctx_ = nullptr;
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, uint32_t length);
// Writes the 16-byte digest and clears the context. A context that was never started (or was
// finished already) counts as freshly started.
void Md5Final(uint8_t digest[16], Md5Context* context);

// Digest of one buffer; a negative length digests nothing.
void Md5Digest(uint8_t digest[16], const void* data, int32_t length);
// Digest of a file's bytes; digest is left untouched when the file does not open.
void Md5File(uint8_t digest[16], const char* path);
// 32 lower-case hexadecimal digits and a terminating zero.
void Md5Hex(const uint8_t digest[16], char hex[33]);
// Hexadecimal digest of a file; empty when the file does not open.
std::string Md5FileHex(const char* path);

// SHA-1 of one buffer into the 20-byte output; returns output.
uint8_t* Sha1Digest(const void* data, uint64_t length, uint8_t digest[20]);

}  // namespace VBase
