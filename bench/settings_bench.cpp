// The settings file's body cipher (TEA, double-chained padded mode) beside OpenSSL's
// AES-128-CBC through EVP, on the buffer sizes a settings file has: a few keys, a typical file,
// a large one. Also the cost of one whole encrypted save (key agreement, store, file).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/crypto/Tea.h"
#include "base/storage/ini/EncryptedIniFileImpl.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[16] = {0};

std::vector<uint8_t> Input(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  return data;
}

void BM_TeaChainEncrypt2(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> data = Input(static_cast<size_t>(size));
  std::vector<uint8_t> out(static_cast<size_t>(VBase::TeaChainLength(size)));
  for (auto _ : state) {
    int32_t length = 0;
    VBase::TeaChainEncrypt2(data.data(), size, kKey, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_TeaChainEncrypt2)->Arg(64)->Arg(1024)->Arg(16384);

// One EVP context per run, re-initialised per buffer as a file writer would.
void BM_Aes128CbcEncrypt(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<uint8_t> data = Input(static_cast<size_t>(size));
  std::vector<uint8_t> out(static_cast<size_t>(size) + 16);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int length = 0;
    int tail = 0;
    if (EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIv) != 1 ||
        EVP_EncryptUpdate(context, out.data(), &length, data.data(), size) != 1 ||
        EVP_EncryptFinal_ex(context, out.data() + length, &tail) != 1) {
      state.SkipWithError("EVP encryption failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_Aes128CbcEncrypt)->Arg(64)->Arg(1024)->Arg(16384);

// A whole save: key agreement on secp256k1, Store.ini rewritten twice, the file replaced.
void BM_EncryptedIniSave(benchmark::State& state) {
  VBase::EncryptedIniFileImpl file("bench_settings.config");
  for (int i = 0; i < 20; ++i) {
    file.WriteString("Bench", ("key" + std::to_string(i)).c_str(), "a typical setting value");
  }
  for (auto _ : state) {
    if (!file.Save()) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_EncryptedIniSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
