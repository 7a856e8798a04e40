// Per-package cost of the gate client's codecs.
// - A control package (the login answer: head plus a RimeMsg with a session ticket and sealed
//   data) packed and read back, beside protobuf's SerializeToArray/ParseFromArray of the same
//   RimeMsg alone: the difference is the head and the gate's own checks.
// - A data package with one metadata pair packed and read back (head, metadata block, data).
// - The transform of a data package (LZ4 of bytes 4 onward, then AES-128-CBC with the count
//   padding, and back) at 64 B, 1 KiB and 16 KiB of data, beside raw LZ4 plus EVP AES-128-CBC
//   (zero IV re-armed per package, PKCS #7 by OpenSSL) on the same bytes.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/container/VDictionary.h"
#include "client_api/proto/rime.pb.h"
#include "marl/cipher/MarlCipher.h"
#include "rime/RimeCodec.h"
#include "rime/RimeHead.h"

namespace {

// Packs and reads back gate packages in memory, and pairs the control package and the data
// transform with a plain library version of the same work. Each iteration is a full round trip,
// with the output of one step as the input of the next, and a failure the loop detects marks the
// benchmark as failed. Messages, payloads, buffers and keys are prepared outside the loops. Both
// transform benchmarks use this key: 16 characters, with the array's 17th byte for the terminator.
const char kKey[17] = "BenchKey-16bytes";

rime::RimeMsg LoginAnswer() {
  rime::RimeMsg msg;
  msg.set_result(0);
  msg.mutable_login_rsp()->set_ct_session_ticket(std::string(96, 't'));
  msg.mutable_login_rsp()->set_ct_login_rsp_data(std::string(64, 's'));
  return msg;
}

// Data with some repetition, as game messages have.
std::vector<char> Payload(size_t size) {
  std::vector<char> bytes(size);
  // Cycles through ten letters and shifts them by 0, 1 or 2 from one 64-byte stretch to the next,
  // so the whole pattern repeats every 960 bytes. Byte 0 is 'g'; byte 64 is '-' plus 1, which is
  // '.'.
  for (size_t i = 0; i < size; ++i) bytes[i] = char("gate-bench"[i % 10] + (i / 64) % 3);
  return bytes;
}

void BM_GateControlPackage(benchmark::State& state) {
  const rime::RimeMsg msg = LoginAnswer();
  std::vector<char> buffer(4096);
  // Reused across iterations; parsing clears it first, so no field survives from the previous
  // pass.
  rime::RimeMsg back;
  for (auto _ : state) {
    rimeclt::CSHead head;
    head.Init();
    head.msg_type = rimeclt::kRimeMsgControl;
    head.cmd = 1002;
    head.seq = 7;
    // The size has to be known before packing, because the head, which lies in front of the body,
    // carries both lengths.
    const int size = int(msg.ByteSizeLong());
    head.body_len = uint32_t(size);
    head.pkg_len = uint32_t(head.GetHeadLen() + size);
    // The body is serialised right behind the head, at the offset GetHeadLen gives, and only if
    // the head was packed.
    if (!head.Pack(buffer.data(), int(buffer.size())) ||
        !msg.SerializeToArray(buffer.data() + head.GetHeadLen(),
                              int(buffer.size()) - head.GetHeadLen())) {
      state.SkipWithError("pack failed");
      return;
    }
    rimeclt::CSHead in;
    in.Init();
    // Both reads are bounded by pkg_len, not by the 4096-byte buffer. Protobuf takes its input
    // length as the message's end, so stale bytes beyond it would be parsed as further fields.
    if (!in.Unpack(buffer.data(), int(head.pkg_len)) ||
        !back.ParseFromArray(buffer.data() + in.GetHeadLen(),
                             int(head.pkg_len) - in.GetHeadLen())) {
      state.SkipWithError("unpack failed");
      return;
    }
    benchmark::DoNotOptimize(back.result());
  }
}

void BM_ProtobufRimeMsg(benchmark::State& state) {
  const rime::RimeMsg msg = LoginAnswer();
  std::vector<char> buffer(4096);
  rime::RimeMsg back;
  for (auto _ : state) {
    const int size = int(msg.ByteSizeLong());
    // Parsing gets the exact message size for the same reason as in the gate version, while
    // serialising gets the full capacity.
    if (!msg.SerializeToArray(buffer.data(), int(buffer.size())) ||
        !back.ParseFromArray(buffer.data(), size)) {
      state.SkipWithError("protobuf failed");
      return;
    }
    benchmark::DoNotOptimize(back.result());
  }
}

void BM_GateDataPackage(benchmark::State& state) {
  const std::vector<char> data = Payload(size_t(state.range(0)));
  VBase::VDictionary metadata;
  metadata.Set("trace", "0123456789abcdef");
  // The 256 extra bytes hold the head and the metadata; with 200 of them offered to the metadata
  // encoder, 56 remain for the head.
  std::vector<char> buffer(data.size() + 256);
  VBase::VDictionary back;
  for (auto _ : state) {
    rimeclt::CSHead head;
    head.Init();
    head.msg_type = 2;
    head.SetRouteName("scene", 5);
    int used = 0;
    // The route name is set before the head length is asked for, so the body offset is that of the
    // finished head.
    char* body = buffer.data() + head.GetHeadLen();
    if (!rimeclt::rimeclt_internal_gate_encode_metadata(metadata, body, 200, &used)) {
      state.SkipWithError("metadata failed");
      return;
    }
    std::memcpy(body + used, data.data(), data.size());
    // In this package cmd carries the length of the metadata block, and the reading side passes it
    // to the metadata decoder. body_len counts the data alone, while pkg_len covers head, metadata
    // and data.
    head.cmd = uint16_t(used);
    head.body_len = uint32_t(data.size());
    head.pkg_len = uint32_t(head.GetHeadLen() + used + int(data.size()));
    head.Pack(buffer.data(), int(buffer.size()));
    rimeclt::CSHead in;
    in.Init();
    if (!in.Unpack(buffer.data(), int(head.pkg_len)) ||
        !rimeclt::rimeclt_internal_gate_decode_metadata(&back, buffer.data() + in.GetHeadLen(),
                                                        in.cmd)) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(back.Count());
  }
  // Counts payload bytes only, without head or metadata, so the rate can be compared across sizes.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_GateLz4Aes(benchmark::State& state) {
  // The input is 33 bytes longer than the argument and its first 4 stay out of the transform: for
  // 64, plain has 97 bytes and 93 are compressed.
  const std::vector<char> plain = Payload(size_t(state.range(0)) + 33);
  const int n = int(plain.size());
  // Sized for the worst case: LZ4_compressBound covers data that doesn't compress, and sealed adds
  // room for the cipher's padding.
  std::vector<char> packed(size_t(LZ4_compressBound(n)) + 16), sealed(packed.size() + 32),
      opened(sealed.size()), restored(plain.size() + 16);
  marlapi_taes_key key;
  if (rimeclt::rimeclt_internal_install_key(&key, kKey, 16, -31) != 0) {
    state.SkipWithError("setkey failed");
    return;
  }
  for (auto _ : state) {
    // Each variable goes in as a buffer's capacity and comes out as the length produced, so all
    // four are set again in every iteration.
    int a = int(packed.size()), b = int(sealed.size()), c = int(opened.size()),
        d = int(restored.size());
    // The conditions run left to right and stop at the first failure, so each step sees the length
    // its predecessor stored: a feeds encryption, b decryption and c decompression.
    if (rimeclt::rimeclt_internal_compress(2, plain.data() + 4, n - 4, packed.data(), &a) != 0 ||
        rimeclt::rimeclt_internal_encrypt(&key, packed.data(), a, sealed.data(), &b, 2) != 0 ||
        rimeclt::rimeclt_internal_decrypt(&key, sealed.data(), b, opened.data(), &c, 2) != 0 ||
        rimeclt::rimeclt_internal_decompress(opened.data(), c, restored.data(), &d) != 0) {
      state.SkipWithError("transform failed");
      return;
    }
    benchmark::DoNotOptimize(restored.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_RawLz4Evp(benchmark::State& state) {
  const std::vector<char> plain = Payload(size_t(state.range(0)) + 33);
  const int n = int(plain.size());
  std::vector<unsigned char> packed(size_t(LZ4_compressBound(n)) + 16), sealed(packed.size() + 32),
      opened(sealed.size());
  std::vector<char> restored(plain.size() + 16);
  static const unsigned char kIv[16] = {};
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  // Cipher and key are set up once, outside the loop, just as the gate version installs its key
  // once.
  EVP_EncryptInit_ex(enc, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kKey),
                     kIv);
  EVP_DecryptInit_ex(dec, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kKey),
                     kIv);
  for (auto _ : state) {
    const int a = LZ4_compress_default(plain.data() + 4, reinterpret_cast<char*>(packed.data()),
                                       n - 4, int(packed.size()));
    int b = 0, b2 = 0, c = 0, c2 = 0;
    // Null cipher and key arguments keep the existing key schedule and reset just the IV and the
    // chaining state. Without this, a context already finalised couldn't start the next package.
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, kIv);
    EVP_EncryptUpdate(enc, sealed.data(), &b, packed.data(), a);
    // Final writes the last padded block after the b bytes already out: 50 compressed bytes give b
    // = 48 and b2 = 16, so 64 go to decryption.
    EVP_EncryptFinal_ex(enc, sealed.data() + b, &b2);
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, kIv);
    EVP_DecryptUpdate(dec, opened.data(), &c, sealed.data(), b + b2);
    // Decryption holds back the last block until its padding can be checked. For those 64 bytes, c
    // is 48 and c2 is 2, which restores the 50 that LZ4 needs as its exact input length.
    EVP_DecryptFinal_ex(dec, opened.data() + c, &c2);
    const int d = LZ4_decompress_safe(reinterpret_cast<const char*>(opened.data()), restored.data(),
                                      c + c2, int(restored.size()));
    // LZ4 reports a failed compression as 0 and a failed decompression as a negative number; a
    // good round trip restores exactly n - 4 bytes.
    if (a <= 0 || d != n - 4) {
      state.SkipWithError("raw transform failed");
      // Leaves the loop rather than the function, so both contexts are still freed below.
      break;
    }
    benchmark::DoNotOptimize(restored.data());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_GateControlPackage);
BENCHMARK(BM_ProtobufRimeMsg);
BENCHMARK(BM_GateDataPackage)->Arg(64)->Arg(1024)->Arg(16384);
// The same three sizes as the raw version below, so the rows can be compared pair by pair.
BENCHMARK(BM_GateLz4Aes)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_RawLz4Evp)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_MAIN();
