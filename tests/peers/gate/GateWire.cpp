/*
 * Builds, transforms and parses the byte packages of the gate protocol, with no state kept between
 * calls. On the way out, a head and body become one plain package, which is then sealed by
 * compressing and encrypting everything after the first four bytes. On the way in, the stream is
 * framed first, the whole package is opened back to plain form, and only then can its head be
 * read. Both directions share the big-endian helpers and the four-byte base head, which stays
 * readable because the receiver needs its length and types before it can undo anything. Failures
 * come back as false, an empty buffer or a wire code.
 */
#include "peers/gate/GateWire.h"

#include <lz4.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "client_api/proto/rime.pb.h"

namespace vorna_peer {
namespace gate {

namespace {

// Writes the lowest width bytes of value, highest first: 0x012345 with width 3 gives 01 23 45.
// Higher bits are dropped silently, so a caller must check the range first, as PackPackage does
// for the total length.
void PutBE(Bytes& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check; the caller must already know that width bytes are readable at p.
uint64_t GetBE(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Metadata lengths: one varint byte up to 127, two up to 16383.
void PutLength(Bytes& out, size_t n) {
  // The low seven bits go first, with the top bit saying that another byte follows: 300 becomes AC
  // 02. Two bytes are enough for EncodeMetadata, whose largest entry is 10240 bytes of text plus 6
  // of tags and lengths.
  if (n <= 127) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(static_cast<uint8_t>((n & 0x7F) | 0x80));
    out.push_back(static_cast<uint8_t>(n >> 7));
  }
}

// Here size is an end index into data, not a count from pos. DecodeMetadata relies on that to
// confine the inner lengths to their entry. pos moves past the bytes read even when the result is
// false.
bool GetLength(const uint8_t* data, size_t size, size_t& pos, size_t& n) {
  if (pos >= size) return false;
  const uint8_t b0 = data[pos++];
  if ((b0 & 0x80) == 0) {
    n = b0;
    return true;
  }
  if (pos >= size) return false;
  const uint8_t b1 = data[pos++];
  if ((b1 & 0x80) != 0) return false;  // would need a third byte
  n = (b0 & 0x7Fu) | (size_t{b1} << 7);
  return true;
}

constexpr size_t kMaxMetadataPair = 10240;
// A data package carries its metadata length in the two-byte cmd field, so a longer block could
// not be described.
constexpr size_t kMaxMetadataBlock = 65535;

// Deleter for unique_ptr, so that each early return of the compressor still frees the stream.
struct Lz4StreamFree {
  void operator()(LZ4_stream_t* s) const { LZ4_freeStream(s); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One CBC pass over whole blocks with the zero IV and padding off.
bool AesCbc(bool encrypt, const std::string& keyText, const uint8_t* in, size_t size,
            uint8_t* out) {
  // OpenSSL takes a bare key pointer and reads 16 bytes from it, so a shorter text must be refused
  // here. Whole blocks are required because, with padding off, the final call fails on a partial
  // one.
  if (keyText.size() < kAesKeyLen || size % kAesBlock != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  const uint8_t iv[kAesBlock] = {};
  const auto* key = reinterpret_cast<const uint8_t*>(keyText.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return false;
  }
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + n, &tail) != 1) {
    return false;
  }
  return static_cast<size_t>(n + tail) == size;
}

}  // namespace

Bytes PackPackage(const GateHead& head, const uint8_t* body, size_t bodySize) {
  // The name length has a single byte in the head, so a 256-byte name would be written as length
  // 0.
  if (head.routeName.size() > 255) return {};
  const size_t total = head.HeadLen() + bodySize;
  if (total > kMaxPkgLen) return {};
  Bytes out;
  out.reserve(total);
  out.push_back(static_cast<uint8_t>(((head.cryptoType & 0xF) << 4) | (head.compressType & 0xF)));
  PutBE(out, total, 3);
  out.push_back(static_cast<uint8_t>(((head.version & 0xF) << 4) | (head.msgType & 0xF)));
  out.push_back(head.reserved);
  PutBE(out, head.cmd, 2);
  PutBE(out, head.seq, 4);
  PutBE(out, head.sessionId, 8);
  out.push_back(static_cast<uint8_t>(head.routeName.size()));
  out.insert(out.end(), head.routeName.begin(), head.routeName.end());
  // The cast keeps the two's complement bits: -1 goes out as eight FF bytes, and UnpackHead casts
  // them back.
  PutBE(out, static_cast<uint64_t>(head.routeId), 8);
  // Taken from the head rather than from bodySize, because the two differ for data packages, where
  // body_len leaves the metadata out. The caller must set it.
  PutBE(out, head.bodyLen, 4);
  if (bodySize > 0) out.insert(out.end(), body, body + bodySize);
  return out;
}

bool UnpackHead(const uint8_t* data, size_t size, GateHead& out, size_t& bodyOffset) {
  if (size < kFixedHeadLen) return false;
  // Byte 20 may be read only after the fixed-size check. The name length found there then decides
  // how many bytes the whole head needs.
  const size_t n = data[20];
  if (size < kFixedHeadLen + n) return false;
  out.cryptoType = data[0] >> 4;
  out.compressType = data[0] & 0xF;
  out.pkgLen = static_cast<uint32_t>(GetBE(data + 1, 3));
  out.version = data[4] >> 4;
  out.msgType = data[4] & 0xF;
  out.reserved = data[5];
  out.cmd = static_cast<uint16_t>(GetBE(data + 6, 2));
  out.seq = static_cast<uint32_t>(GetBE(data + 8, 4));
  out.sessionId = GetBE(data + 12, 8);
  out.routeName.assign(reinterpret_cast<const char*>(data + 21), n);
  out.routeId = static_cast<int64_t>(GetBE(data + 21 + n, 8));
  out.bodyLen = static_cast<uint32_t>(GetBE(data + 29 + n, 4));
  bodyOffset = kFixedHeadLen + n;
  return true;
}

bool AesEncrypt(const std::string& keyText, const uint8_t* in, size_t size, Bytes& out) {
  if (keyText.size() < kAesKeyLen) return false;
  // Always 1 to 16: 20 bytes get 12 more, while 32 bytes get a full block of 16, so the last byte
  // is a pad count even for aligned input.
  const size_t pad = kAesBlock - size % kAesBlock;
  Bytes plain;
  if (size > 0) plain.assign(in, in + size);
  plain.insert(plain.end(), pad, static_cast<uint8_t>(pad));
  out.assign(plain.size(), 0);
  return AesCbc(true, keyText, plain.data(), plain.size(), out.data());
}

bool AesDecrypt(const std::string& keyText, const uint8_t* in, size_t size, Bytes& out) {
  if (size == 0 || size % kAesBlock != 0) return false;
  out.assign(size, 0);
  if (!AesCbc(false, keyText, in, size, out.data())) return false;
  // The last byte exists because empty input was refused above. For 32 bytes ending in 12, 20
  // remain.
  const size_t pad = out.back();
  if (pad > kAesBlock) return false;
  out.resize(size - pad);
  return true;
}

bool Lz4Compress(const uint8_t* in, size_t size, Bytes& out) {
  if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return false;
  // The worst-case size for this input, so data that does not compress still fits. The check above
  // keeps the value within what LZ4 accepts as an int.
  out.assign(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))), 0);
  // One block of a fresh stream: the same bytes python-lz4's block compression writes, so the
  // tests can compare both outright (any valid block decodes the same on the other side).
  std::unique_ptr<LZ4_stream_t, Lz4StreamFree> stream(LZ4_createStream());
  if (!stream) return false;
  const int n = LZ4_compress_fast_continue(stream.get(), reinterpret_cast<const char*>(in),
                                           reinterpret_cast<char*>(out.data()),
                                           static_cast<int>(size), static_cast<int>(out.size()), 1);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

bool Lz4Decompress(const uint8_t* in, size_t size, size_t maxOut, Bytes& out) {
  if (size == 0 || size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) return false;
  // LZ4 cannot tell a short output from corrupt input: grow the output until the bound.
  size_t cap = std::min(maxOut, std::max<size_t>(4096, size * 4));
  for (;;) {
    out.assign(cap, 0);
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(size), static_cast<int>(cap));
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return true;
    }
    // Tested after the attempt, so one try is made at exactly maxOut before giving up. An input of
    // 1000 bytes starts at 4096 and goes on to 8192 and 16384, the last step being cut to maxOut.
    if (cap >= maxOut) return false;
    cap = std::min(maxOut, cap * 2);
  }
}

Bytes SealPackage(const Bytes& plain, uint8_t cryptoType, uint8_t compressType,
                  const std::string& keyText) {
  if (plain.size() < kBaseHeadLen) return {};
  // Only these bytes are transformed. For a 40-byte package with AES alone, 36 bytes are padded to
  // 48 and the new pkg_len is 52.
  Bytes rest(plain.begin() + kBaseHeadLen, plain.end());
  if (compressType == kCompressLz4) {
    Bytes packed;
    if (!Lz4Compress(rest.data(), rest.size(), packed)) return {};
    rest.swap(packed);
  }
  if (cryptoType == kCryptoAes) {
    Bytes sealed;
    if (!AesEncrypt(keyText, rest, sealed)) return {};
    rest.swap(sealed);
  }
  // Checked after the transforms because both can lengthen the data: padding always does, and LZ4
  // does on data that will not compress.
  if (rest.size() + kBaseHeadLen > kMaxPkgLen) return {};
  Bytes out(kBaseHeadLen);
  WriteBaseHead(out.data(), cryptoType, compressType,
                static_cast<uint32_t>(rest.size() + kBaseHeadLen));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

int OpenPackage(const uint8_t* wire, size_t size, const std::string& keyText, size_t maxPlain,
                Bytes& plain) {
  if (size < kBaseHeadLen) return kWireBadLength;
  const BaseHead base = ReadBaseHead(wire);
  Bytes rest(wire + kBaseHeadLen, wire + size);
  if (base.cryptoType == kCryptoAes) {
    Bytes opened;
    if (!AesDecrypt(keyText, rest, opened)) return kWireDecrypt;
    rest.swap(opened);
  }
  if (base.compressType == kCompressLz4) {
    Bytes unpacked;
    // maxPlain counts the whole plain package, base head included. Testing it first keeps the
    // unsigned subtraction from wrapping to a huge limit.
    if (maxPlain < kBaseHeadLen ||
        !Lz4Decompress(rest.data(), rest.size(), maxPlain - kBaseHeadLen, unpacked)) {
      return kWireDecompress;
    }
    rest.swap(unpacked);
  }
  if (rest.size() + kBaseHeadLen > kMaxPkgLen) return kWireBadLength;
  plain.assign(kBaseHeadLen, 0);
  // The type nibbles stay as they travelled, so a caller can still see which transforms were used.
  // The bytes behind them are plain now, so the result must not be opened a second time.
  WriteBaseHead(plain.data(), base.cryptoType, base.compressType,
                static_cast<uint32_t>(rest.size() + kBaseHeadLen));
  plain.insert(plain.end(), rest.begin(), rest.end());
  return kWireOk;
}

BaseHead ReadBaseHead(const uint8_t* data) {
  BaseHead b;
  b.cryptoType = data[0] >> 4;
  b.compressType = data[0] & 0xF;
  b.pkgLen = static_cast<uint32_t>(GetBE(data + 1, 3));
  return b;
}

void WriteBaseHead(uint8_t* data, uint8_t cryptoType, uint8_t compressType, uint32_t pkgLen) {
  data[0] = static_cast<uint8_t>(((cryptoType & 0xF) << 4) | (compressType & 0xF));
  data[1] = static_cast<uint8_t>(pkgLen >> 16);
  data[2] = static_cast<uint8_t>(pkgLen >> 8);
  data[3] = static_cast<uint8_t>(pkgLen);
}

int FramePackage(const uint8_t* data, size_t size, size_t limit, size_t& used) {
  used = 0;
  if (size < kBaseHeadLen) return kWireNeedMore;
  const BaseHead base = ReadBaseHead(data);
  // Length and types are judged as soon as four bytes are present, so a bad head is refused at
  // once instead of waiting for a body that may never come.
  if (base.pkgLen < kBaseHeadLen || base.pkgLen > limit) return kWireBadLength;
  if (base.cryptoType >= kCryptoTypeLimit || base.compressType >= kCompressTypeLimit) {
    return kWireBadType;
  }
  if (size < base.pkgLen) return kWireNeedMore;
  used = base.pkgLen;
  return kWireOk;
}

bool EncodeMetadata(const Metadata& pairs, Bytes& out) {
  out.clear();
  for (const auto& [key, value] : pairs) {
    const size_t k = key.size();
    const size_t v = value.size();
    if (k + v > kMaxMetadataPair) return false;
    // The entry length precedes its fields, so it is worked out beforehand: a tag byte plus one or
    // two length bytes for each field. With k = 3 and v = 200 it is 203 + 2 + 3 = 208, written as
    // D0 01.
    const size_t entry = k + v + (k <= 127 ? 2 : 3) + (v <= 127 ? 2 : 3);
    out.push_back(0x0A);
    PutLength(out, entry);
    out.push_back(0x0A);
    PutLength(out, k);
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0x12);
    PutLength(out, v);
    out.insert(out.end(), value.begin(), value.end());
  }
  return out.size() <= kMaxMetadataBlock;
}

bool DecodeMetadata(const uint8_t* data, size_t size, Metadata& out) {
  out.clear();
  size_t pos = 0;
  while (pos < size) {
    size_t entry = 0;
    size_t k = 0;
    size_t v = 0;
    // Comparing with the bytes left, rather than adding entry to pos, cannot overflow. An empty
    // block skips the loop and counts as valid.
    if (data[pos++] != 0x0A || !GetLength(data, size, pos, entry) || entry > size - pos) {
      return false;
    }
    const size_t end = pos + entry;
    // The pos test comes first so that an entry of length zero fails before a tag is read beyond
    // it. From here the bound is the entry's end, not the block's.
    if (pos >= end || data[pos++] != 0x0A || !GetLength(data, end, pos, k) || k > end - pos) {
      return false;
    }
    std::string key(reinterpret_cast<const char*>(data + pos), k);
    pos += k;
    if (pos >= end || data[pos++] != 0x12 || !GetLength(data, end, pos, v) || v > end - pos) {
      return false;
    }
    std::string value(reinterpret_cast<const char*>(data + pos), v);
    pos += v;
    if (pos != end) return false;  // an entry length that does not match its fields
    out.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int SixBits(char c) {
  const char* p = std::strchr(kAlphabet, c);
  // strchr also finds the terminating zero of the alphabet, so a NUL character needs its own test
  // or it would count as value 64.
  return (c != '\0' && p != nullptr) ? static_cast<int>(p - kAlphabet) : -1;
}

}  // namespace

std::string Base64UrlEncode(const Bytes& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t w = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(w >> s) & 63]);
  }
  const size_t left = bytes.size() - i;
  // One or two bytes are left over and are filled up with zero bits: the single byte FF gives
  // "_w==".
  if (left > 0) {
    uint32_t w = uint32_t{bytes[i]} << 16;
    if (left == 2) w |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(w >> 18) & 63]);
    out.push_back(kAlphabet[(w >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(w >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool Base64UrlDecode(const std::string& text, Bytes& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pads = (text[i + 3] == '=' ? 1 : 0) + (text[i + 2] == '=' ? 1 : 0);
    // Padding may stand only in the last group and only at its end. A "=" in the first two places
    // is not counted here, but SixBits refuses it below.
    if ((pads > 0 && !last) || (text[i + 2] == '=' && text[i + 3] != '=')) return false;
    uint32_t w = 0;
    for (int j = 0; j < 4 - pads; ++j) {
      const int v = SixBits(text[i + j]);
      if (v < 0) return false;
      w |= static_cast<uint32_t>(v) << (18 - 6 * j);
    }
    // Each pad takes one byte off the three: "_w==" has 12 bits, of which the top 8 give FF and
    // the rest are dropped.
    out.push_back(static_cast<uint8_t>(w >> 16));
    if (pads < 2) out.push_back(static_cast<uint8_t>(w >> 8));
    if (pads < 1) out.push_back(static_cast<uint8_t>(w));
  }
  return true;
}

Bytes ControlPackage(uint16_t cmd, const rime::RimeMsg& msg, uint32_t seq, uint64_t sessionId,
                     const std::string& routeName, int64_t routeId) {
  std::string body;
  // A message with no fields set serializes to an empty body and still gives a package of head
  // only, so an empty return means failure, not an empty message.
  if (!msg.SerializeToString(&body)) return {};
  GateHead head;
  head.msgType = kMsgControl;
  head.cmd = cmd;
  head.seq = seq;
  head.sessionId = sessionId;
  head.routeName = routeName;
  head.routeId = routeId;
  head.bodyLen = static_cast<uint32_t>(body.size());
  return PackPackage(head, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

bool NamesCommand(const rime::RimeMsg& msg, uint16_t cmd) {
  // Looked up by number, so new commands need no change here: 1001 asks for field 101. A command
  // without a field, or one whose field is not a message, gives false.
  const auto* field = rime::RimeMsg::descriptor()->FindFieldByNumber(cmd - kCmdFieldOffset);
  return field != nullptr && field->message_type() != nullptr &&
         msg.GetReflection()->HasField(msg, field);
}

}  // namespace gate
}  // namespace vorna_peer
