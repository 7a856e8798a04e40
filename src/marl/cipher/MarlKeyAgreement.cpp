/*
 * Key agreement runs in a fixed order: set-up fills the state with a prime, the generator and a
 * key pair, the public value goes out to the peer, and the peer's value is then turned into a
 * session key. The state owns its four numbers through raw pointers, while new ones sit in smart
 * pointers until every step has worked and are only then released into it. The functions that use
 * the key pair check first that all four numbers exist.
 */
#include "marl/cipher/MarlKeyAgreement.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// 1 < value < p - 1: the range OpenSSL's public-value check accepts for a group without q.
bool InPublicRange(const BIGNUM* value, const BIGNUM* p, BN_CTX* ctx) {
  // The scratch number belongs to the context frame, so it is not freed here. The result is
  // gathered in one flag so that the frame is closed on failure too. For p = 23 the values 2 to 21
  // pass.
  BN_CTX_start(ctx);
  BIGNUM* upper = BN_CTX_get(ctx);
  bool ok = upper != nullptr && BN_copy(upper, p) != nullptr && BN_sub_word(upper, 1) == 1 &&
            BN_cmp(value, BN_value_one()) > 0 && BN_cmp(value, upper) < 0;
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

marlapi_dh_state::~marlapi_dh_state() { marlapi_dh_free(this); }

bool marlapi_dh_has_key(const marlapi_dh_state* dh) {
  return dh != nullptr && dh->p != nullptr && dh->g != nullptr && dh->x != nullptr &&
         dh->y != nullptr;
}

void marlapi_dh_free(marlapi_dh_state* dh) {
  if (dh == nullptr) return;
  BN_clear_free(dh->p);
  BN_clear_free(dh->g);
  BN_clear_free(dh->x);
  BN_clear_free(dh->y);
  // Cleared pointers make a second free, such as the destructor's after an explicit one, do
  // nothing.
  dh->p = dh->g = dh->x = dh->y = nullptr;
}

int marlapi_dh_generate_key(marlapi_dh_state* dh) {
  if (dh == nullptr || dh->p == nullptr || dh->g == nullptr) return 0;
  const int bits = BN_num_bits(dh->p);
  // A modulus of 0 or 1 would leave no bits for x. With p = 23 (5 bits) x gets 4 bits and lies
  // between 8 and 15.
  if (bits < 2) return 0;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr x(BN_secure_new());
  BnPtr y(BN_new());
  if (!ctx || !x || !y) return 0;
  // x: (bits of p) - 1 random bits with the top one set, so x < p and never small.
  if (BN_priv_rand(x.get(), bits - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) return 0;
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  // Montgomery needs an odd modulus; an even "prime" fails here.
  if (BN_mod_exp_mont_consttime(y.get(), dh->g, x.get(), dh->p, ctx.get(), nullptr) != 1) {
    return 0;
  }
  // The old pair goes only once both new numbers exist, so a failed call keeps x and y matching.
  BN_clear_free(dh->x);
  BN_clear_free(dh->y);
  dh->x = x.release();
  dh->y = y.release();
  return 1;
}

int marlapi_dh_setup(marlapi_dh_state* dh, const char* primeHex) {
  if (dh == nullptr) return -1;
  marlapi_dh_free(dh);
  if (primeHex == nullptr || primeHex[0] == '\0') return -2;
  BIGNUM* p = nullptr;
  // The parser stops at the first character that is not a hex digit and returns how many it used:
  // "17x" gives 2 against a length of 3 and is refused. A leading minus is counted as well, hence
  // the separate sign test.
  const int parsed = BN_hex2bn(&p, primeHex);
  BnPtr prime(p);
  if (!prime || parsed != static_cast<int>(std::strlen(primeHex)) || BN_is_negative(p)) {
    return -39;
  }
  const int bytes = (BN_num_bits(p) + 7) / 8;
  if (bytes < 1 || bytes > kMarlDhMaxBnSize) return -2;
  BnPtr g(BN_new());
  if (!g || BN_set_word(g.get(), 2) != 1) return -39;
  // Generation reads p and g from the state, so they move in first and are freed again if it
  // fails.
  dh->p = prime.release();
  dh->g = g.release();
  if (marlapi_dh_generate_key(dh) == 0) {
    marlapi_dh_free(dh);
    return -39;
  }
  return 0;
}

int marlapi_dh_public_value(const marlapi_dh_state* dh, uint8_t* out, int capacity, int* length) {
  if (!marlapi_dh_has_key(dh)) return -46;
  if (out == nullptr || length == nullptr) return -2;
  const int bytes = BN_num_bytes(dh->y);
  if (bytes > kMarlDhMaxBnSize || bytes > capacity) return -41;
  *length = BN_bn2bin(dh->y, out);
  return 0;
}

int marlapi_dh_compute_key(uint8_t* out, const uint8_t* peer, int peerLength,
                           const marlapi_dh_state* dh) {
  if (out == nullptr || peer == nullptr || !marlapi_dh_has_key(dh)) return -1;
  if (peerLength <= 0 || peerLength > kMarlDhMaxBnSize) return -1;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr peerValue(BN_bin2bn(peer, peerLength, nullptr));
  BnPtr secret(BN_secure_new());
  if (!ctx || !peerValue || !secret) return -1;
  // Y = 1 would give the secret 1, and Y = p - 1 either 1 or p - 1, whatever x is.
  if (!InPublicRange(peerValue.get(), dh->p, ctx.get())) return -1;
  if (BN_mod_exp_mont_consttime(secret.get(), peerValue.get(), dh->x, dh->p, ctx.get(), nullptr) !=
      1) {
    return -1;
  }
  // A zero secret (possible only with a composite modulus) has no bytes to hash.
  if (BN_is_zero(secret.get())) return -1;
  return BN_bn2bin(secret.get(), out);
}

int marlapi_dh_make_session_key(marlapi_cipher_state* state, const marlapi_dh_state* dh,
                                const uint8_t* peer, int peerLength) {
  if (state == nullptr) return -1;
  if (!marlapi_dh_has_key(dh)) return -46;
  uint8_t secret[kMarlDhMaxSecret];
  const int secretLength = marlapi_dh_compute_key(secret, peer, peerLength, dh);
  if (secretLength < 0) return -40;
  if (secretLength > kMarlDhMaxSecret) return -41;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  const bool hashed = EVP_Digest(secret, static_cast<size_t>(secretLength), digest, &digestLength,
                                 EVP_md5(), nullptr) == 1;
  // Wiped before the hash result is tested, so both outcomes clear the secret.
  OPENSSL_cleanse(secret, sizeof(secret));
  if (!hashed || digestLength != kMarlAesKeyLength) return -40;
  const int result = marlapi_set_session_key(state, digest, kMarlAesKeyLength);
  OPENSSL_cleanse(digest, sizeof(digest));
  return result;
}
