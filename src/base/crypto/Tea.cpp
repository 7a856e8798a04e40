/*
 * Encrypts and decrypts with TEA, either one block at a time or as a padded chain of blocks.
 * TeaEncryptWords and TeaDecryptWords do the arithmetic on two 32-bit words, and the byte-level
 * functions wrap them in big-endian loads and stores. For a chain, FrameSource produces the
 * plaintext blocks that ChainEncrypt mixes with earlier output and encrypts. ChainDecrypt reverses
 * this and hands each block to FrameSink, which drops the padding, stores the data and checks the
 * tail. Both directions must agree on the frame layout, the cycle count and the chaining mode.
 */
#include "base/crypto/Tea.h"

#include <cstdlib>
#include <cstring>

namespace VBase {

namespace {

constexpr int kBlock = 8;
// Header byte, two salt bytes and seven zero bytes around the data.
constexpr int kFrameOverhead = 10;
constexpr int kZeroBytes = 7;
// Largest data length whose frame length still fits a signed 32-bit integer.
constexpr int32_t kMaxData = INT32_MAX - kFrameOverhead - 7;

uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void StoreBe32(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void LoadKey(const uint8_t* key, uint32_t k[4]) {
  for (int i = 0; i < 4; ++i) k[i] = LoadBe32(key + 4 * i);
}

// Both input words are loaded before anything is stored, which is what lets in and out be the same
// buffer.
void EncryptBlockCycles(const uint8_t* in, const uint8_t* key, uint8_t* out, int cycles) {
  uint32_t v[2] = {LoadBe32(in), LoadBe32(in + 4)};
  uint32_t k[4];
  LoadKey(key, k);
  TeaEncryptWords(v, k, cycles);
  StoreBe32(v[0], out);
  StoreBe32(v[1], out + 4);
}

void DecryptBlockCycles(const uint8_t* in, const uint8_t* key, uint8_t* out, int cycles) {
  uint32_t v[2] = {LoadBe32(in), LoadBe32(in + 4)};
  uint32_t k[4];
  LoadKey(key, k);
  TeaDecryptWords(v, k, cycles);
  StoreBe32(v[0], out);
  StoreBe32(v[1], out + 4);
}

// For n = 5, 15 % 8 is 7, so one filler byte completes a 16-byte frame. The outer modulo matters
// when the frame already fits: for n = 6, 8 - 0 would add a needless block, and 8 % 8 makes it 0.
int32_t PadCount(int32_t n) { return (kBlock - (n + kFrameOverhead) % kBlock) % kBlock; }

uint8_t RandomByte() { return uint8_t(std::rand() & 0xFF); }

// Hands out the frame of the padded mode one 8-byte block at a time, so the whole frame is
// never held in memory. Random bytes are drawn in frame order: header, filler, salt.
class FrameSource {
 public:
  FrameSource(const uint8_t* data, int32_t n) : data_(data), n_(n), pad_(PadCount(n)) {}

  int32_t Length() const { return n_ + kFrameOverhead + pad_; }

  // Each call advances pos_ by 8, so the caller must stop after Length() / 8 calls; nothing here
  // checks for the end.
  void Next(uint8_t block[kBlock]) {
    const int32_t dataStart = 1 + pad_ + 2;
    // Copies directly when the whole block lies inside the data. With n = 20 the pad is 2 and the
    // data starts at 5, so the blocks at 8 and 16 are copied, while those at 0 and 24 also hold
    // frame bytes and are built byte by byte.
    if (pos_ >= dataStart && pos_ + kBlock <= dataStart + n_) {
      std::memcpy(block, data_ + (pos_ - dataStart), kBlock);
      pos_ += kBlock;
      return;
    }
    for (int i = 0; i < kBlock; ++i, ++pos_) block[i] = ByteAt(pos_);
  }

 private:
  uint8_t ByteAt(int32_t pos) const {
    // The mask frees the low three bits for the pad count, which PadCount keeps within 0..7.
    if (pos == 0) return uint8_t((RandomByte() & 0xF8) | pad_);
    if (pos < 1 + pad_ + 2) return RandomByte();
    // From here pos is an offset into the data; positions at or past n_ are the zero tail.
    pos -= 1 + pad_ + 2;
    if (pos < n_) return data_[pos];
    return 0;
  }

  const uint8_t* data_;
  int32_t n_;
  int32_t pad_;
  int32_t pos_ = 0;
};

// out may be a or b, since each byte is read before it is written; both chain functions rely on
// this.
void Xor8(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  for (int i = 0; i < kBlock; ++i) out[i] = a[i] ^ b[i];
}

// The block function with the key words read once for a whole chain.
void EncryptBlockWords(const uint8_t* in, const uint32_t k[4], uint8_t* out) {
  uint32_t v[2] = {LoadBe32(in), LoadBe32(in + 4)};
  TeaEncryptWords(v, k, kTeaCycles);
  StoreBe32(v[0], out);
  StoreBe32(v[1], out + 4);
}

void DecryptBlockWords(const uint8_t* in, const uint32_t k[4], uint8_t* out) {
  uint32_t v[2] = {LoadBe32(in), LoadBe32(in + 4)};
  TeaDecryptWords(v, k, kTeaCycles);
  StoreBe32(v[0], out);
  StoreBe32(v[1], out + 4);
}

void ChainEncrypt(const uint8_t* data, int32_t n, const uint8_t* key, uint8_t* out, int32_t* outLen,
                  bool twice) {
  *outLen = 0;
  // *outLen is already 0 here, so a rejected length reports no output.
  if (n < 0 || n > kMaxData) return;
  uint32_t k[4];
  LoadKey(key, k);
  FrameSource frame(data, n);
  uint8_t prevC[kBlock] = {0};
  uint8_t prevX[kBlock] = {0};
  const int32_t blocks = frame.Length() / kBlock;
  for (int32_t b = 0; b < blocks; ++b) {
    uint8_t f[kBlock];
    uint8_t x[kBlock];
    uint8_t* c = out + *outLen;
    frame.Next(f);
    Xor8(f, prevC, x);
    EncryptBlockWords(x, k, c);
    // prevX must still hold the previous block's X here, so it is updated only afterwards. It
    // starts as zero, so the first block comes out the same in both modes.
    if (twice) Xor8(c, prevX, c);
    std::memcpy(prevC, c, kBlock);
    std::memcpy(prevX, x, kBlock);
    *outLen += kBlock;
  }
}

// Walks the decrypted frame: skips header, filler and salt, copies the data and checks that
// the seven trailing bytes are zero.
class FrameSink {
 public:
  FrameSink(uint8_t* out, int32_t pad, int32_t n) : out_(out), pad_(pad), n_(n) {}

  void Put(const uint8_t block[kBlock]) {
    for (int i = 0; i < kBlock; ++i, ++pos_) {
      // Offset relative to the data. With pad 1 and n = 5, the first 4 bytes give negative values
      // and are skipped, 0..4 are stored, and 5..11 must be zero, which accounts for all 16 bytes.
      int32_t rel = pos_ - (1 + pad_ + 2);
      if (rel < 0) continue;
      if (rel < n_) {
        out_[rel] = block[i];
      } else if (rel < n_ + kZeroBytes && block[i] != 0) {
        zerosOk_ = false;
      }
    }
  }

  bool ZerosOk() const { return zerosOk_; }

 private:
  uint8_t* out_;
  int32_t pad_;
  int32_t n_;
  int32_t pos_ = 0;
  bool zerosOk_ = true;
};

bool ChainDecrypt(const uint8_t* cipher, int32_t len, const uint8_t* key, uint8_t* out,
                  int32_t* outLen, bool twice) {
  if (cipher == nullptr || outLen == nullptr) return false;
  // Even an empty message fills two blocks: 10 bytes of overhead and 6 of filler.
  if (len < 2 * kBlock || len % kBlock != 0) return false;

  uint32_t k[4];
  LoadKey(key, k);
  uint8_t x[kBlock];
  // The first block is decrypted ahead of the loop because its header gives the pad count, without
  // which the data length is unknown.
  DecryptBlockWords(cipher, k, x);
  const int32_t pad = x[0] & 0x07;
  const int32_t n = len - pad - kFrameOverhead;
  // Must come before the sink writes anything. For len = 16, a pad of 1 gives n = 5, but a pad of
  // 7 gives -1, which no valid frame can produce.
  if (n < 0 || n > *outLen) return false;
  if (n > 0 && out == nullptr) return false;
  *outLen = n;

  FrameSink sink(out, pad, n);
  sink.Put(x);  // F(0) = D(C(0)), which is also X(0)
  uint8_t prevX[kBlock];
  std::memcpy(prevX, x, kBlock);
  for (int32_t off = kBlock; off < len; off += kBlock) {
    const uint8_t* c = cipher + off;
    const uint8_t* prevC = c - kBlock;
    uint8_t f[kBlock];
    if (twice) {
      uint8_t in[kBlock];
      // Undoes the outer XOR first: D(C(i) ^ X(i-1)) is X(i), and X(i) ^ C(i-1) is then F(i).
      Xor8(c, prevX, in);
      DecryptBlockWords(in, k, x);
      Xor8(x, prevC, f);
      std::memcpy(prevX, x, kBlock);
    } else {
      DecryptBlockWords(c, k, f);
      Xor8(f, prevC, f);
    }
    sink.Put(f);
  }
  return sink.ZerosOk();
}

}  // namespace

// Additions wrap modulo 2^32. The second step uses the y just changed by the first, so decryption
// must undo z before y.
void TeaEncryptWords(uint32_t v[2], const uint32_t k[4], int cycles) {
  uint32_t y = v[0];
  uint32_t z = v[1];
  uint32_t sum = 0;
  for (int i = 0; i < cycles; ++i) {
    sum += kTeaDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  v[0] = y;
  v[1] = z;
}

void TeaDecryptWords(uint32_t v[2], const uint32_t k[4], int cycles) {
  uint32_t y = v[0];
  uint32_t z = v[1];
  // Starts at the sum encryption ended with. The product wraps just as the repeated additions do:
  // 16 cycles give 0xE3779B90.
  uint32_t sum = kTeaDelta * uint32_t(cycles);
  for (int i = 0; i < cycles; ++i) {
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kTeaDelta;
  }
  v[0] = y;
  v[1] = z;
}

void TeaEncryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  EncryptBlockCycles(in, key, out, kTeaCycles);
}

void TeaDecryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  DecryptBlockCycles(in, key, out, kTeaCycles);
}

// Blocks written with 13 cycles can be read back only by TeaDecryptBlock13, since the cycle count
// also sets the sum at which decryption starts.
void TeaEncryptBlock13(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  EncryptBlockCycles(in, key, out, 13);
}

void TeaDecryptBlock13(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  DecryptBlockCycles(in, key, out, 13);
}

// Must agree with FrameSource::Length, as callers size their buffers by it: n = 6 gives 16 and n =
// 7 gives 24.
int32_t TeaChainLength(int32_t n) {
  if (n < 0 || n > kMaxData) return 0;
  return n + kFrameOverhead + PadCount(n);
}

void TeaChainEncrypt(const uint8_t* data, int32_t n, const uint8_t* key, uint8_t* out,
                     int32_t* outLen) {
  ChainEncrypt(data, n, key, out, outLen, false);
}

void TeaChainEncrypt2(const uint8_t* data, int32_t n, const uint8_t* key, uint8_t* out,
                      int32_t* outLen) {
  ChainEncrypt(data, n, key, out, outLen, true);
}

bool TeaChainDecrypt(const uint8_t* cipher, int32_t len, const uint8_t* key, uint8_t* out,
                     int32_t* outLen) {
  return ChainDecrypt(cipher, len, key, out, outLen, false);
}

bool TeaChainDecrypt2(const uint8_t* cipher, int32_t len, const uint8_t* key, uint8_t* out,
                      int32_t* outLen) {
  return ChainDecrypt(cipher, len, key, out, outLen, true);
}

}  // namespace VBase
