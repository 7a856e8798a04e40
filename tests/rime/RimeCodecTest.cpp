// The transforms of the gate packets: AES-128-CBC with a zero IV and count padding, LZ4 block
// compression and base64url, checked against Debian's python3-cryptography, python3-lz4 and
// python's base64 on the same bytes, and against hand vectors for each rule of their own.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstring>
#include <map>

#include "marl/cipher/MarlCipher.h"
#include "rime/RimeCodec.h"
#include "rime/RimeError.h"
#include "rime/RimeHead.h"
#include "rime/RimeTestSupport.h"

using namespace rimeclt;
using rime_test::Bytes;
using rime_test::FromHex;
using rime_test::Hex;
using rime_test::HexOrDash;
using rime_test::Pattern;

namespace {

// The client's cipher and the reference side (python and RawCbc) both take these 16 bytes, so a
// mismatch points at the transform and not at the key.
const Bytes kKey = FromHex("000102030405060708090a0b0c0d0e0f");

// Holds a cipher key already installed from kKey. The check is an EXPECT because gtest's fatal
// ASSERT cannot be used in a constructor; a failed install is reported but the test body still
// runs.
struct Keyed {
  marlapi_taes_key key;
  Keyed() {
    EXPECT_EQ(rimeclt_internal_install_key(&key, reinterpret_cast<const char*>(kKey.data()), 16,
                                           kRimeErrSetKey),
              0);
  }
};

// Capacity goes in as the room and comes back as the sealed length. Padding adds 1 to 16 bytes, so
// 32 spare bytes are enough for each input. A failure gives an empty result, so a caller that
// expects one must read rc.
Bytes Encrypt(marlapi_taes_key* key, const Bytes& in, int* rc = nullptr) {
  Bytes out(in.size() + 32);
  int capacity = int(out.size());
  const int r =
      rimeclt_internal_encrypt(key, reinterpret_cast<const char*>(in.data()), int(in.size()),
                               reinterpret_cast<char*>(out.data()), &capacity, kRimeCryptoAes);
  if (rc != nullptr) *rc = r;
  out.resize(r == 0 ? size_t(capacity) : 0);
  return out;
}

// The client's code is returned, and out is cut to the length left after the pad bytes are
// removed. On failure out is emptied, so an empty out with code 0 means a block that was all
// padding.
int Decrypt(marlapi_taes_key* key, const Bytes& in, Bytes* out) {
  out->assign(in.size() + 16, 0);
  int capacity = int(out->size());
  const int r =
      rimeclt_internal_decrypt(key, reinterpret_cast<const char*>(in.data()), int(in.size()),
                               reinterpret_cast<char*>(out->data()), &capacity, kRimeCryptoAes);
  out->resize(r == 0 ? size_t(capacity) : 0);
  return r;
}

// Capacity is handed on unchanged, while the real buffer is 1024 bytes when it is 0, so input for
// the no-limit case must encode to less than that. On a negative code the buffer is read as a C
// string, which relies on the encoder having zeroed it.
std::string Encode(const Bytes& in, int capacity = 256, int* rc = nullptr) {
  std::vector<char> out(size_t(capacity > 0 ? capacity : 1024), 'Z');
  // An empty vector's data() may be null, which could be taken for a missing input, so a valid
  // pointer goes in with length 0.
  const uint8_t* bytes = in.empty() ? reinterpret_cast<const uint8_t*>("") : in.data();
  const int r = base64url_encode(out.data(), capacity, bytes, int(in.size()));
  if (rc != nullptr) *rc = r;
  return r >= 0 ? std::string(out.data(), size_t(r)) : std::string(out.data());
}

// The return value leaves out the terminator, so capacity must be at least one more than the
// decoded size. The 0xEE filling makes the check below prove that the zero was written and was not
// there before. After a failure out keeps its full capacity.
int Decode(const std::string& text, Bytes* out, int capacity = 256) {
  out->assign(size_t(capacity), 0xEE);
  const int r = base64url_decode(out->data(), capacity, text.data(), int(text.size()));
  if (r >= 0) {
    EXPECT_EQ((*out)[size_t(r)], 0) << "terminator after " << text;
    out->resize(size_t(r));
  }
  return r;
}

}  // namespace

TEST(RimeAes, EqualsPythonCryptographyOnTheSameBytes) {
  Keyed k;
  std::string requests;
  std::vector<Bytes> plains;
  // The sizes sit on and beside block edges (15, 16, 17 and 31, 32, 33), where the padding length
  // jumps. The requests are gathered first so that one run of the reference answers them all.
  for (size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1000u, 4095u}) {
    plains.push_back(Pattern(n, uint32_t(n)));
    requests += "aes p" + std::to_string(n) + " " + Hex(kKey) + " " + Hex(plains.back()) + "\n";
  }
  std::string error;
  const auto answers = rime_test::RunVectors(requests, &error);
  // Must stop here on an error: the lookups with at() below throw when an answer is missing.
  ASSERT_TRUE(error.empty()) << error;
  for (const Bytes& plain : plains) {
    const std::string id = "p" + std::to_string(plain.size());
    const Bytes sealed = Encrypt(&k.key, plain);
    EXPECT_EQ(Hex(sealed), answers.at(id)) << id;
    // Rounds down to whole blocks and adds one: 15 gives 16, 16 gives 32, 1000 gives 992 + 16 =
    // 1008.
    EXPECT_EQ(sealed.size(), plain.size() - plain.size() % 16 + 16) << id;
    Bytes back;
    // Decrypts python's bytes, not our own, so an error made the same way in both of our
    // directions cannot cancel out.
    ASSERT_EQ(Decrypt(&k.key, FromHex(answers.at(id)), &back), 0) << id;
    EXPECT_EQ(back, plain) << id;
  }
}

TEST(RimeAes, PaddingRules) {
  Keyed k;
  // 16 bytes give 32, the last block 16 bytes of 16; 15 bytes give 16 ending in one 1.
  const Bytes sixteen(16, 0x41);
  // With false RawCbc undoes the cipher but leaves the padding in place, which Decrypt would have
  // removed.
  Bytes plain = rime_test::RawCbc(kKey, Encrypt(&k.key, sixteen), false);
  ASSERT_EQ(plain.size(), 32u);
  EXPECT_EQ(Hex(Bytes(plain.begin() + 16, plain.end())), "10101010101010101010101010101010");
  plain = rime_test::RawCbc(kKey, Encrypt(&k.key, Bytes(15, 0x41)), false);
  ASSERT_EQ(plain.size(), 16u);
  EXPECT_EQ(plain.back(), 1);
  // Each call starts from the zero IV again: the same input gives the same output.
  EXPECT_EQ(Encrypt(&k.key, sixteen), Encrypt(&k.key, sixteen));
  int rc = 0;
  Encrypt(&k.key, Bytes(), &rc);
  EXPECT_EQ(rc, kRimeErrInvalidArgument);  // 0 bytes are refused
}

TEST(RimeAes, DecryptTakesTheLastByteAsPadCountOnly) {
  Keyed k;
  Bytes out;
  // Pad count 0 is accepted (nothing removed), pad bytes other than the last are not checked.
  Bytes block = FromHex("00112233445566778899aabbccddeeff");
  block.back() = 0;
  ASSERT_EQ(Decrypt(&k.key, rime_test::RawCbc(kKey, block, true), &out), 0);
  EXPECT_EQ(out, block);
  // 16 - 3 leaves 13 bytes, although the two bytes before the count are dd and ee and not 03.
  block.back() = 3;
  ASSERT_EQ(Decrypt(&k.key, rime_test::RawCbc(kKey, block, true), &out), 0);
  EXPECT_EQ(Hex(out), "00112233445566778899aabbcc");
  // A count of 16 removes the whole block: success with length 0, not an error.
  block.back() = 16;
  ASSERT_EQ(Decrypt(&k.key, rime_test::RawCbc(kKey, block, true), &out), 0);
  EXPECT_TRUE(out.empty());
  block.back() = 17;
  EXPECT_EQ(Decrypt(&k.key, rime_test::RawCbc(kKey, block, true), &out), kRimeErrDecrypt);
  // 0x80 is 128 unsigned but -128 as a signed char; the count must be refused under either
  // reading, not slip under the upper limit of 16.
  block.back() = 0x80;
  EXPECT_EQ(Decrypt(&k.key, rime_test::RawCbc(kKey, block, true), &out), kRimeErrDecrypt);
  EXPECT_EQ(Decrypt(&k.key, Bytes(36, 1), &out), kRimeErrDecrypt);  // not whole blocks
}

// The last argument picks the method: 1 copies the bytes unchanged, 2 pads and encrypts, and the 3
// and 0 tried here are refused. Capacity is both input and output, so it is set again before the
// calls that depend on it.
TEST(RimeAes, WrapperCodes) {
  Keyed k;
  char in[20] = "abc";
  char out[64];
  int capacity = sizeof(out);
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, nullptr, 3, out, &capacity, 2),
            kRimeErrInvalidArgument);
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 0, out, &capacity, 2), kRimeErrInvalidArgument);
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, nullptr, &capacity, 2),
            kRimeErrInvalidArgument);
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, out, nullptr, 2), kRimeErrInvalidArgument);
  capacity = 0;
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, out, &capacity, 2), kRimeErrInvalidArgument);
  // Copying needs exactly the input length: 2 is one short for "abc", 3 is enough.
  capacity = 2;
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, out, &capacity, 1), kRimeErrBufferShort);
  capacity = 3;
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, out, &capacity, 1), 0);
  EXPECT_EQ(capacity, 3);
  EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
  // Three bytes pad to a block of 16, so 15 is one short. Here the lack of room comes back as the
  // encrypt code, not as the buffer code of the copying method.
  capacity = 15;
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, out, &capacity, 2), kRimeErrEncrypt);
  capacity = sizeof(out);
  EXPECT_EQ(rimeclt_internal_encrypt(&k.key, in, 3, out, &capacity, 3), kRimeErrEncryptMethod);
  // Three bytes are not a whole block either, yet the method's code comes back: the method is
  // judged before the length.
  EXPECT_EQ(rimeclt_internal_decrypt(&k.key, in, 3, out, &capacity, 0), kRimeErrEncryptMethod);
}

// Keys are read from the first 16 bytes of their text: shorter texts are refused and an
// empty key never encrypts.
TEST(RimeAes, KeysShorterThan16BytesAreRefused) {
  marlapi_taes_key key;
  const char text[] = "0123456789abcdef";
  for (int length : {0, 1, 15}) {
    // The last argument is the code to return on failure, so each caller gets the error of its own
    // step; both variants are tried at each length.
    EXPECT_EQ(rimeclt_internal_install_key(&key, text, length, kRimeErrSetKey), kRimeErrSetKey)
        << length;
    EXPECT_EQ(rimeclt_internal_install_key(&key, text, length, kRimeErrEncrypt), kRimeErrEncrypt)
        << length;
  }
  EXPECT_EQ(rimeclt_internal_install_key(&key, nullptr, 16, kRimeErrSetKey), kRimeErrSetKey);
  int rc = 0;
  Encrypt(&key, Bytes(5, 1), &rc);
  EXPECT_EQ(rc, kRimeErrEncrypt);  // no key installed
  // The text holds 17 bytes with its zero, so a length of 40 works only because nothing past the
  // first 16 is read.
  EXPECT_EQ(rimeclt_internal_install_key(&key, text, 40, kRimeErrSetKey), 0);
  const Bytes sealed = Encrypt(&key, Bytes(5, 1));
  EXPECT_EQ(Hex(sealed),
            Hex(rime_test::SealPadded(rime_test::ToBytes("0123456789abcdef"), Bytes(5, 1))));
}

// Python's LZ4 binding may find other matches than the system library (the block format
// allows many encodings of one input), so each side must restore what the other compressed.
TEST(RimeLz4, InteroperatesWithPythonLz4OnTheSameBytes) {
  std::string requests;
  std::vector<Bytes> inputs;
  for (size_t n : {1u, 2u, 50u, 300u, 5000u, 65536u}) {
    inputs.push_back(Pattern(n, uint32_t(n), n % 2 ? 256 : 6));
    const Bytes& in = inputs.back();
    const std::string id = "c" + std::to_string(n);
    // LZ4_compressBound is the worst-case size for n bytes, so compression cannot fail for lack of
    // room.
    Bytes out(static_cast<size_t>(LZ4_compressBound(int(n))));
    int capacity = int(out.size());
    EXPECT_EQ(rimeclt_internal_compress(kRimeCompressLz4, reinterpret_cast<const char*>(in.data()),
                                        int(n), reinterpret_cast<char*>(out.data()), &capacity),
              0);
    out.resize(size_t(capacity));
    requests += "lz4 " + id + " " + Hex(in) + "\n";
    // The original size travels with the request because a raw LZ4 block does not store it.
    requests += "unlz4 u" + id + " " + std::to_string(n) + " " + Hex(out) + "\n";
  }
  std::string error;
  const auto answers = rime_test::RunVectors(requests, &error);
  ASSERT_TRUE(error.empty()) << error;
  for (const Bytes& in : inputs) {
    const std::string id = "c" + std::to_string(in.size());
    EXPECT_EQ(answers.at("u" + id), Hex(in)) << "python restores ours, " << id;
    int capacity = 0;
    const Bytes theirs = FromHex(answers.at(id));
    // The room is exactly the original size, which shows that decompression needs no spare bytes.
    Bytes back(in.size());
    capacity = int(back.size());
    ASSERT_EQ(rimeclt_internal_decompress(reinterpret_cast<const char*>(theirs.data()),
                                          int(theirs.size()), reinterpret_cast<char*>(back.data()),
                                          &capacity),
              0);
    EXPECT_EQ(capacity, int(in.size()));
    EXPECT_EQ(back, in) << id;
  }
}

TEST(RimeLz4, Codes) {
  const Bytes in = Pattern(100, 3);
  Bytes out(200);
  // LZ4's bound for 100 bytes is 100 + 0 + 16 = 116, so 115 is offered. Even as plain literals the
  // block would take 102 bytes, so the refusal shows that the full bound is demanded whatever the
  // real output size.
  int capacity = LZ4_compressBound(100) - 1;
  EXPECT_EQ(rimeclt_internal_compress(kRimeCompressLz4, reinterpret_cast<const char*>(in.data()),
                                      100, reinterpret_cast<char*>(out.data()), &capacity),
            kRimeErrCompress);
  capacity = 200;
  // Method 1 is no plain copy here, unlike in the encrypt wrapper: it is refused.
  EXPECT_EQ(rimeclt_internal_compress(1, reinterpret_cast<const char*>(in.data()), 100,
                                      reinterpret_cast<char*>(out.data()), &capacity),
            kRimeErrInvalidArgument);
  // Decompression within the output capacity only; garbage fails.
  const Bytes garbage = FromHex("ff ff ff ff 00");
  capacity = 200;
  // The first ff announces 15 literals and more; the following bytes add 255 + 255 + 255 + 0,
  // making 780 literals with no input left to supply them.
  EXPECT_EQ(rimeclt_internal_decompress(reinterpret_cast<const char*>(garbage.data()), 5,
                                        reinterpret_cast<char*>(out.data()), &capacity),
            kRimeErrDecompress);
  capacity = 200;
  ASSERT_EQ(rimeclt_internal_compress(kRimeCompressLz4, reinterpret_cast<const char*>(in.data()),
                                      100, reinterpret_cast<char*>(out.data()), &capacity),
            0);
  const Bytes packed(out.begin(), out.begin() + capacity);
  // One byte less than the 100 that were packed: the output is refused, not cut short.
  Bytes small(99);
  capacity = 99;
  EXPECT_EQ(
      rimeclt_internal_decompress(reinterpret_cast<const char*>(packed.data()), int(packed.size()),
                                  reinterpret_cast<char*>(small.data()), &capacity),
      kRimeErrDecompress);
}

TEST(RimeBase64Url, Rfc4648VectorsAndPython) {
  // RFC 4648 section 10 (the URL-safe alphabet has the same texts for these).
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  // For "f", 0x66 splits into 011001 (25, Z) and 10 filled up to 100000 (32, g), then two =
  // complete the group of four.
  for (const Case& c : cases) {
    const Bytes in = rime_test::ToBytes(c.in);
    EXPECT_EQ(Encode(in), c.out) << c.in;
    Bytes back;
    EXPECT_EQ(Decode(c.out, &back), int(in.size())) << c.out;
    EXPECT_EQ(back, in) << c.out;
  }
  // Values 62 and 63 are "-" and "_"; python's urlsafe alphabet agrees on every byte value.
  EXPECT_EQ(Encode(FromHex("fbff")), "-_8=");
  // f8 is 11111000: 111110 is 62, "-", and the remaining 00 filled with zeros is 0, "A".
  EXPECT_EQ(Encode(FromHex("f8")), "-A==");
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(uint8_t(255 - i));
  std::string error;
  const auto answers =
      rime_test::RunVectors("b64 all " + Hex(all) + "\nb64 two fbff\nb64 one 3e\n", &error);
  ASSERT_TRUE(error.empty()) << error;
  // 256 bytes make 86 groups, 344 characters plus the terminator, more than the helper's default
  // capacity of 256.
  EXPECT_EQ(Encode(all, 400), answers.at("all"));
  EXPECT_EQ(Encode(FromHex("fbff")), answers.at("two"));
  EXPECT_EQ(Encode(FromHex("3e")), answers.at("one"));
  Bytes back;
  // Decoding needs 257 bytes with the terminator, again one more than the default.
  EXPECT_EQ(Decode(answers.at("all"), &back, 400), 256);
  EXPECT_EQ(back, all);
}

TEST(RimeBase64Url, EncodeCapacityCountsWholeGroupsAndTheTerminator) {
  int rc = 0;
  // Capacity 5 is the exact fit: four characters and the zero.
  EXPECT_EQ(Encode(rime_test::ToBytes("foo"), 5, &rc), "Zm9v");
  EXPECT_EQ(rc, 4);
  // 4 characters but no room for the zero after them: emptied, -3.
  std::vector<char> out(8, 'Z');
  EXPECT_EQ(base64url_encode(out.data(), 4, reinterpret_cast<const uint8_t*>("foo"), 3), -3);
  EXPECT_EQ(std::string(out.data(), 4), std::string(4, '\0'));
  EXPECT_EQ(out[4], 'Z');  // nothing beyond the capacity is touched
  // Capacity 0 means no limit.
  EXPECT_EQ(Encode(rime_test::ToBytes("foobar"), 0, &rc), "Zm9vYmFy");
  EXPECT_EQ(base64url_encode(nullptr, 8, reinterpret_cast<const uint8_t*>("f"), 1), -1);
  EXPECT_EQ(base64url_encode(out.data(), 8, nullptr, 1), -1);
}

TEST(RimeBase64Url, DecodeQuirks) {
  // The rc field is the decoded length or the error code; hex is compared only for a length, since
  // a failed Decode leaves its buffer uncut.
  struct Case {
    const char* name;
    std::string text;
    int rc;
    const char* hex;
  } cases[] = {
      {"five characters", "Zm9vY", -2, ""},
      {"one left over", "Zm9vYmFyZ", -2, ""},
      {"third = ends, rest ignored", "Zg==Zm9v!!", 1, "66"},
      {"third = with any fourth", "Zg=x", 1, "66"},
      {"fourth = ends, rest ignored", "Zm8=garbage", 2, "666f"},
      {"= first", "=Zm9", -2, ""},
      {"= second", "Z=m9", -2, ""},
      {"standard alphabet +", "Zm+v", -2, ""},
      {"standard alphabet /", "Zm/v", -2, ""},
      {"high bit", std::string("Zm9\xC3", 4), -2, ""},
      {"no canonical check of the dropped bits", "Zh==", 1, "66"},
      {"url-safe characters", "-_8=", 2, "fbff"},
  };
  // Two of the cases in numbers: in "Zh==" h is 33, 100001, and only its top bits 10 are used, so
  // the byte is 0x66 as for "Zg=="; nine characters leave one over, whose 6 bits cannot fill a
  // byte.
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(c.text, &out), c.rc) << c.name;
    if (c.rc >= 0) {
      EXPECT_EQ(Hex(out), c.hex) << c.name;
    }
  }
}

TEST(RimeBase64Url, DecodeCapacityAndEmptiedOutput) {
  Bytes out(8, 0xEE);
  // 3 bytes need 4 with the terminator.
  EXPECT_EQ(base64url_decode(out.data(), 3, "Zm9v", 4), -3);
  EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + 3)), "000000");
  // The clearing stops at the stated capacity, so the fourth byte keeps its filling.
  EXPECT_EQ(out[3], 0xEE);
  EXPECT_EQ(base64url_decode(out.data(), 4, "Zm9v", 4), 3);
  EXPECT_EQ(Hex(Bytes(out.begin(), out.begin() + 4)), "666f6f00");
  // A failure after good groups empties what was written.
  out.assign(8, 0xEE);
  // "Zm9v" decodes to three bytes before the lone Y fails. All 8 bytes end up zero, so the
  // clearing covers the whole capacity and not just the bytes written.
  EXPECT_EQ(base64url_decode(out.data(), 8, "Zm9vY", 5), -2);
  EXPECT_EQ(Hex(out), "0000000000000000");
  EXPECT_EQ(base64url_decode(nullptr, 8, "Zm9v", 4), -1);
  EXPECT_EQ(base64url_decode(out.data(), 8, nullptr, 4), -1);
}
