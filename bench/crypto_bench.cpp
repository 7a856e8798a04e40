// Cost of the stored-data cipher and of MD5 through the base library's interface, with raw
// OpenSSL MD5 beside it to show what the wrapper adds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "base/crypto/Digest.h"
#include "base/crypto/Tea.h"

namespace {

constexpr int32_t kSize = 1024;

// Byte i is i * 13 + 5 cut to eight bits, so i = 20 gives 265, stored as 9. The pattern repeats
// every 256 bytes and is the same on each run, which keeps the figures comparable.
std::vector<uint8_t> Input() {
  std::vector<uint8_t> data(kSize);
  for (int32_t i = 0; i < kSize; ++i) data[size_t(i)] = uint8_t(i * 13 + 5);
  return data;
}

void BM_TeaChainEncrypt2(benchmark::State& state) {
  const std::vector<uint8_t> data = Input();
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Sized by TeaChainLength rather than kSize, and allocated before the loop so that the
  // allocation is not timed.
  std::vector<uint8_t> out(size_t(VBase::TeaChainLength(kSize)));
  for (auto _ : state) {
    int32_t len = 0;
    VBase::TeaChainEncrypt2(data.data(), kSize, key, out.data(), &len);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts input bytes, not cipher bytes, so this rate compares directly with the decrypt one.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_TeaChainEncrypt2);

void BM_TeaChainDecrypt2(benchmark::State& state) {
  const std::vector<uint8_t> data = Input();
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> cipher(size_t(VBase::TeaChainLength(kSize)));
  int32_t cipherLen = 0;
  // Encrypted once, untimed, under the key the loop decrypts with; cipherLen carries the resulting
  // length into each pass.
  VBase::TeaChainEncrypt2(data.data(), kSize, key, cipher.data(), &cipherLen);
  std::vector<uint8_t> out(kSize);
  for (auto _ : state) {
    // Set afresh to the size of out in each pass, because the call receives its address and may
    // change it.
    int32_t len = kSize;
    bool ok = VBase::TeaChainDecrypt2(cipher.data(), cipherLen, key, out.data(), &len);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_TeaChainDecrypt2);

void BM_Md5Digest(benchmark::State& state) {
  const std::vector<uint8_t> data = Input();
  uint8_t digest[16];
  for (auto _ : state) {
    VBase::Md5Digest(digest, data.data(), kSize);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_Md5Digest);

void BM_OpenSslEvpMd5(benchmark::State& state) {
  const std::vector<uint8_t> data = Input();
  uint8_t digest[16];
  // One context serves all passes: EVP_DigestInit_ex resets it each time, so its allocation stays
  // out of the figure.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    unsigned int size = 0;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), kSize);
    EVP_DigestFinal_ex(ctx, digest, &size);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_OpenSslEvpMd5);

}  // namespace

BENCHMARK_MAIN();
