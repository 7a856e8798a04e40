// The framings' plaintext layouts written out by hand (opened with raw OpenSSL AES, which shares
// no code with the ciphers), every decrypt error code in the order of the checks, the selection
// by method with the protocol's codes, and the key set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "marl/cipher/CipherTestSupport.h"
#include "marl/cipher/MarlCipher.h"

namespace {

using namespace cipher_test;

// FIPS-197 appendix C.1 key.
const Bytes kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Gives each test its own key object set from kKey. SetFill and the encrypt calls change the key's
// fill position, so a shared object would let one test shift another's fill bytes.
class Keyed : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a key that
  // was not set.
  void SetUp() override { ASSERT_EQ(marlapi_taes_setkey(&key_, kKey.data()), 0); }
  marlapi_taes_key key_;
};

// --- plaintext layouts ---

TEST_F(Keyed, PairFirstBlockIsTheFipsKnownAnswer) {
  // 16 bytes plaintext: one data block, then a whole block of sixteen 0x10.
  const Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The buffer is larger than the 32 bytes expected. The capacity goes in as the room available
  // and comes back as the length written, so 48 turning into 32 shows that it was updated.
  uint8_t out[48];
  int capacity = sizeof(out);
  ASSERT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 16, &key_, out, &capacity), 0);
  ASSERT_EQ(capacity, 32);
  // Zero IV: the first block is AES(plain), FIPS-197 C.1's ciphertext.
  const Bytes fips = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                      0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  EXPECT_EQ(Bytes(out, out + 16), fips);
  const uint8_t zeroIv[16] = {};
  // RawCbc turns OpenSSL's own padding off, so the padding block stays in the result and can be
  // compared byte by byte.
  const Bytes opened = RawCbc(kKey, zeroIv, Bytes(out, out + 32), false);
  EXPECT_EQ(Bytes(opened.begin() + 16, opened.end()), Bytes(16, 0x10));  // PKCS #7 block
}

// A partial block is filled up with bytes that each hold the number added: 3 data bytes leave 16 -
// 3 = 13, so thirteen bytes of value 13.
TEST_F(Keyed, PairPadsAShortTail) {
  const Bytes plain = {'a', 'b', 'c'};
  // Exactly the output size, which also shows that a capacity equal to the need is accepted.
  uint8_t out[16];
  int capacity = sizeof(out);
  ASSERT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 3, &key_, out, &capacity), 0);
  ASSERT_EQ(capacity, 16);
  const uint8_t zeroIv[16] = {};
  const Bytes expected = {'a', 'b', 'c',                                           // data
                          13,  13,  13,  13, 13, 13, 13, 13, 13, 13, 13, 13, 13};  // 13 x 13
  EXPECT_EQ(RawCbc(kKey, zeroIv, Bytes(out, out + 16), false), expected);
}

// The trailer fills the last block and must hold at least the five marker bytes and the count, so
// 6 bytes. When the gap to the block end is smaller, a whole block is added: 11 bytes leave 5, so
// the trailer is 5 + 16 = 21. The count covers the whole trailer, itself included.
TEST_F(Keyed, TrailerLayoutsByTailLength) {
  // Fifteen bytes are the most a trailer can draw: the longest trailer is 21 bytes and 6 of them
  // are marker and count. The values rise by one, so a skipped or reordered byte shows up.
  const Bytes fill = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE};
  struct Layout {
    Bytes plain;
    Bytes stream;  // what CBC sees
  };
  const std::vector<Layout> layouts = {
      // 10 bytes: trailer of 6 = marker + count, no fill.
      {Bytes(10, 0x31),
       {0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31,  // data
        't', 'r', 'e', 'f', 'a',                                     // marker
        0x06}},                                                      // count
      // 11 bytes: trailer of 21 = 15 fill + marker + count.
      {Bytes(11, 0x32),
       {0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,  // data
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,  // fill 1-11
        0xAB, 0xAC, 0xAD, 0xAE,                                            // fill 12-15
        't',  'r',  'e',  'f',  'a',                                       // marker
        0x15}},                                                            // count 21
      // 16 bytes: a whole block, then 10 fill + marker + count 16.
      {Bytes(16, 0x33), {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                         0x33, 0x33, 0x33, 0x33, 0x33, 0x33,                          // data
                         0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,  // fill
                         't',  'r',  'e',  'f',  'a',                                 // marker
                         0x10}},                                                      // count 16
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.plain.size());
    // Encrypting consumes fill bytes, so the pool is rewound for each layout. Without this the
    // 16-byte case would start after the 15 bytes drawn by the 11-byte case and not at 0xA0.
    SetFill(&key_, fill);
    uint8_t out[64];
    int capacity = sizeof(out);
    ASSERT_EQ(
        marlapi_taes_encrypt_trailer(l.plain.data(), int(l.plain.size()), &key_, out, &capacity),
        0);
    // This has to be fatal, because the next line reads capacity bytes from out and a wrong length
    // could run past the buffer.
    ASSERT_EQ(size_t(capacity), l.stream.size());
    // Unlike the pair functions, which start from a zero IV, this framing chains from the constant
    // kMarlMethod3Iv, so the oracle needs the same IV to get the first block right.
    EXPECT_EQ(RawCbc(kKey, kMarlMethod3Iv, Bytes(out, out + capacity), false), l.stream);
  }
}

// The frame is one header byte, p pad bytes, two salt bytes, the data and seven zeros. That makes
// n + p + 10 bytes, and p (0 to 15) is chosen to reach a multiple of 16: for n = 7 the sum without
// padding is 17, so p = 15 and the frame has 32 bytes.
TEST_F(Keyed, FramedLayoutsByPadCount) {
  // The first byte supplies the header: its high nibble 5 is kept and its low nibble C is replaced
  // by p, giving 0x50, 0x56 and 0x5F below. The rest feeds pad and then salt; 18 bytes cover the
  // longest case, 1 + 15 + 2.
  const Bytes fill = {0x5C, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                      0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1};
  struct Layout {
    Bytes plain;
    Bytes frame;
  };
  const std::vector<Layout> layouts = {
      // 6 bytes: p = 0; header 0x50 (random high nibble 5, p 0), salt, data, 7 zeros.
      {{1, 2, 3, 4, 5, 6},
       {0x50,                   // header
        0xB1, 0xB2,             // salt
        1, 2, 3, 4, 5, 6,       // data
        0, 0, 0, 0, 0, 0, 0}},  // zeros
      // 0 bytes: p = 6.
      {{},
       {0x56,                                // header
        0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,  // pad
        0xB7, 0xB8,                          // salt
        0, 0, 0, 0, 0, 0, 0}},               // zeros
      // 7 bytes: p = 15, two blocks.
      {{9, 9, 9, 9, 9, 9, 9},
       {0x5F,                                                        // header
        0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,  // pad 1-10
        0xBB, 0xBC, 0xBD, 0xBE, 0xBF,                                // pad 11-15
        0xC0, 0xC1,                                                  // salt
        9,    9,    9,    9,    9,    9,    9,                       // data
        0,    0,    0,    0,    0,    0,    0}},                     // zeros
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.plain.size());
    SetFill(&key_, fill);
    uint8_t out[64];
    int capacity = sizeof(out);
    ASSERT_EQ(
        marlapi_taes_encrypt_framed(l.plain.data(), int(l.plain.size()), &key_, out, &capacity), 0);
    ASSERT_EQ(size_t(capacity), l.frame.size());
    // The framing's chain mixes in both the previous ciphertext block and the previous cipher
    // input, so plain CBC cannot open it. The helper undoes both steps on single ECB blocks.
    EXPECT_EQ(RawFramedDecrypt(kKey, Bytes(out, out + capacity)), l.frame);
  }
}

TEST(CipherLengths, PredictedLengths) {
  // A length of -1 means that the framing refuses an input of n bytes.
  struct Row {
    int n, trailer, framed;
  };
  // The rows sit on both sides of each jump. The trailer needs n + 6 rounded up to 16, so 10 gives
  // 16 and 11 gives 32; the frame needs n + 10 rounded up, so 6 gives 16 and 7 gives 32. An empty
  // input is refused by the trailer framing but makes a 16-byte frame.
  const Row rows[] = {
      {-1, -1, -1}, {0, -1, 16},  {1, 16, 16},  {6, 16, 16},  {7, 16, 32},  {10, 16, 32},
      {11, 32, 32}, {16, 32, 32}, {22, 32, 32}, {23, 32, 48}, {26, 32, 48}, {27, 48, 48},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.n);
    EXPECT_EQ(marlapi_taes_trailer_length(r.n), r.trailer);
    EXPECT_EQ(marlapi_taes_framed_length(r.n), r.framed);
  }
  EXPECT_EQ(marlapi_encrypted_length(kMarlEncNone, 5), 5);
  // Method 2 is not a supported selection, so there is no length to predict.
  EXPECT_EQ(marlapi_encrypted_length(2, 5), -1);
  // The cast names the overload that takes a state pointer, and a null state yields -1 instead of
  // being read.
  EXPECT_EQ(marlapi_encrypted_length(static_cast<const marlapi_cipher_state*>(nullptr), 5), -1);
  // Near the top of the int range the result would not fit: refused rather than wrapped.
  EXPECT_EQ(marlapi_taes_trailer_length(INT32_MAX), -1);
  // A frame adds at least 10 bytes, and INT32_MAX - 3 leaves room for only 3 more.
  EXPECT_EQ(marlapi_taes_framed_length(INT32_MAX - 3), -1);
}

// --- decrypt error codes, each in the order the checks run ---

// Encrypts a hand-made method-3 stream with raw CBC.
Bytes TrailerCipher(const Bytes& stream) { return RawCbc(kKey, kMarlMethod3Iv, stream, true); }

// Builds the last block of a stream with marker and count given separately, so that either can be
// wrong while the other is right. The marker must have at least five characters, since exactly
// five are copied without looking for the end of the string.
Bytes TrailerBlock(const char* marker, uint8_t count) {
  Bytes block(16, 0x44);  // 10 data bytes
  for (int i = 0; i < 5; ++i) block[size_t(10 + i)] = uint8_t(marker[i]);
  block[15] = count;
  return block;
}

// Each row passes the checks before the one it aims at: input length (-1), capacity (-2), marker
// (-3), count against the input length (-4), and last whether the count is the one the encoder
// would have written for that data length (-5).
TEST_F(Keyed, TrailerDecryptCodes) {
  // A count of 22 on 32 bytes would leave 10 data bytes. It is below the input length, so only the
  // last check can refuse it.
  Bytes two = TrailerBlock("trefa", 22);
  two.insert(two.begin(), 16, 0x45);  // 32 bytes, count 22: 10 bytes would have a trailer of 6
  struct Row {
    const char* what;
    Bytes cipher;
    int capacity;
    int expected;
    int plainLength;
  };
  // Counts of 16 and 17 on a 16-byte input leave no data and give -4. The counts 0x80 and 0xFF
  // give -5 instead, as they would if read as the signed values -128 and -1, which are not above
  // the input length.
  const std::vector<Row> rows = {
      {"empty input", {}, 64, -1, 0},
      {"not whole blocks", Bytes(17, 1), 64, -1, 0},
      {"capacity below the input", TrailerCipher(TrailerBlock("trefa", 6)), 15, -2, 0},
      {"marker broken", TrailerCipher(TrailerBlock("trefb", 6)), 64, -3, 0},
      {"count 0x80", TrailerCipher(TrailerBlock("trefa", 0x80)), 64, -5, 0},
      {"count 0xFF", TrailerCipher(TrailerBlock("trefa", 0xFF)), 64, -5, 0},
      {"count equal to the input", TrailerCipher(TrailerBlock("trefa", 16)), 64, -4, 0},
      {"count above the input", TrailerCipher(TrailerBlock("trefa", 17)), 64, -4, 0},
      {"count 0", TrailerCipher(TrailerBlock("trefa", 0)), 64, -5, 0},
      // 11 bytes would have a trailer of 21.
      {"count not the trailer length", TrailerCipher(TrailerBlock("trefa", 5)), 64, -5, 0},
      {"short count on two blocks", TrailerCipher(two), 64, -5, 0},
      {"valid", TrailerCipher(TrailerBlock("trefa", 6)), 64, 0, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint8_t out[64];
    int capacity = r.capacity;
    // An empty vector may return a null data pointer. Passing out instead makes sure that the row
    // tests the length check and not the null check.
    const uint8_t* in = r.cipher.empty() ? out : r.cipher.data();
    EXPECT_EQ(marlapi_taes_decrypt_trailer(in, int(r.cipher.size()), &key_, out, &capacity),
              r.expected);
    if (r.expected == 0) {
      EXPECT_EQ(capacity, r.plainLength);
      EXPECT_EQ(Bytes(out, out + 10), Bytes(10, 0x44));
    } else {
      // A refused call leaves the caller's capacity as it was.
      EXPECT_EQ(capacity, r.capacity);
    }
  }
  uint8_t out[16];
  int capacity = 16;
  EXPECT_EQ(marlapi_taes_decrypt_trailer(nullptr, 16, &key_, out, &capacity), -1);
  EXPECT_EQ(marlapi_taes_decrypt_trailer(out, 16, nullptr, out, &capacity), -1);
  EXPECT_EQ(marlapi_taes_decrypt_trailer(out, 16, &key_, out, nullptr), -1);
}

TEST_F(Keyed, TrailerEncryptCodes) {
  const Bytes plain(11, 1);
  uint8_t out[64];
  // Eleven data bytes take a 21-byte trailer, 32 bytes in all, so 31 is one short.
  int capacity = 31;
  EXPECT_EQ(marlapi_taes_encrypt_trailer(plain.data(), 11, &key_, out, &capacity), -2);
  EXPECT_EQ(capacity, 31);
  capacity = 64;
  // This framing has no empty packet: zero is refused with the same code as a negative length.
  EXPECT_EQ(marlapi_taes_encrypt_trailer(plain.data(), 0, &key_, out, &capacity), -1);
  EXPECT_EQ(marlapi_taes_encrypt_trailer(plain.data(), -3, &key_, out, &capacity), -1);
  EXPECT_EQ(marlapi_taes_encrypt_trailer(nullptr, 11, &key_, out, &capacity), -1);
  // No set-up call has been made on this key, and encryption must notice that and not run with
  // whatever the object holds.
  marlapi_taes_key unset;
  EXPECT_EQ(marlapi_taes_encrypt_trailer(plain.data(), 11, &unset, out, &capacity), -1);
  EXPECT_EQ(capacity, 64);
}

// Puts a frame together without checking it. For a well-formed frame padAndSalt must be the low
// nibble of the header plus 2, and tail must be seven zeros; the tests break these on purpose. Pad
// and salt are all 0x77, as the decoder does not check their values.
Bytes Frame(uint8_t header, int padAndSalt, const Bytes& data, const Bytes& tail) {
  Bytes frame = {header};
  frame.insert(frame.end(), size_t(padAndSalt), 0x77);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.insert(frame.end(), tail.begin(), tail.end());
  return frame;
}

// The data length follows from the header as n = size - p - 10, which must not be negative. The
// high nibble is random and ignored, which is why the two valid rows can use 0xF0 and 0x00.
TEST_F(Keyed, FramedDecryptCodes) {
  const Bytes zeros(7, 0);
  Bytes dirty = zeros;
  dirty[6] = 1;  // the last closing byte
  Bytes dirtyFirst = zeros;
  // Together with the row that sets the last byte, this shows that both ends of the seven closing
  // bytes are checked. The value 0x80 has only its top bit set.
  dirtyFirst[0] = 0x80;
  const Bytes data6 = {1, 2, 3, 4, 5, 6};
  const Bytes data22(22, 0x61);
  struct Row {
    const char* what;
    Bytes cipher;
    int capacity;
    int expected;
    // Kept as a column of its own because it does not follow from the code alone: -2 leaves the
    // capacity as given, while -5 has already replaced it with the data length, for example 64
    // with 6.
    int capacityAfter;
  };
  const std::vector<Row> rows = {
      {"empty", {}, 64, -1, 64},
      {"below one block", Bytes(15, 0), 64, -1, 64},
      {"not whole blocks", Bytes(20, 0), 64, -1, 64},
      // p = 7 in one block: n = 16 - 7 - 10 < 0.
      {"pad beyond the input", RawFramedEncrypt(kKey, Frame(0x07, 8, {}, zeros)), 64, -2, 64},
      {"pad 15 in one block", RawFramedEncrypt(kKey, Frame(0xAF, 8, {}, zeros)), 64, -2, 64},
      {"capacity below the data", RawFramedEncrypt(kKey, Frame(0x30, 2, data6, zeros)), 5, -2, 5},
      // The capacity is set before the closing bytes are checked.
      {"last closing byte set", RawFramedEncrypt(kKey, Frame(0x30, 2, data6, dirty)), 64, -5, 6},
      {"first closing byte set", RawFramedEncrypt(kKey, Frame(0x30, 2, data6, dirtyFirst)), 64, -5,
       6},
      {"two blocks, closing byte set", RawFramedEncrypt(kKey, Frame(0x30, 2, data22, dirty)), 64,
       -5, 22},
      {"valid, one block", RawFramedEncrypt(kKey, Frame(0xF0, 2, data6, zeros)), 6, 0, 6},
      {"valid, two blocks", RawFramedEncrypt(kKey, Frame(0x00, 2, data22, zeros)), 64, 0, 22},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint8_t out[64];
    int capacity = r.capacity;
    const uint8_t* in = r.cipher.empty() ? out : r.cipher.data();
    EXPECT_EQ(marlapi_taes_decrypt_framed(in, int(r.cipher.size()), &key_, out, &capacity),
              r.expected);
    EXPECT_EQ(capacity, r.capacityAfter);
    if (r.expected == 0) {
      // The two valid rows differ in length, so the capacity that comes back tells which data to
      // expect.
      EXPECT_EQ(Bytes(out, out + capacity), capacity == 6 ? data6 : data22);
    }
  }
}

// Here a short buffer and a negative length share the code -1, unlike the trailer framing, which
// reports a short buffer as -2. Seven bytes need 7 + 10 = 17, rounded up to 32.
TEST_F(Keyed, FramedEncryptCodes) {
  const Bytes plain(7, 1);
  uint8_t out[64];
  int capacity = 31;  // needs 32
  EXPECT_EQ(marlapi_taes_encrypt_framed(plain.data(), 7, &key_, out, &capacity), -1);
  EXPECT_EQ(capacity, 31);
  capacity = 64;
  EXPECT_EQ(marlapi_taes_encrypt_framed(plain.data(), -1, &key_, out, &capacity), -1);
}

TEST_F(Keyed, PairCodes) {
  const uint8_t zeroIv[16] = {};
  // Encrypts one block of 0x20 in which only the last byte varies. Since the other bytes never
  // match the count, the accepted rows also show that the decoder does not compare the rest of the
  // padding.
  auto lastByte = [&](uint8_t last) {
    Bytes block(16, 0x20);
    block[15] = last;
    return RawCbc(kKey, zeroIv, block, true);
  };
  struct Row {
    const char* what;
    Bytes cipher;
    int capacity;
    int expected;
    int capacityAfter;
  };
  // The plaintext length is the input length minus the last byte: 16 - 1 = 15 and 16 - 16 = 0.
  // Counts above 16 are refused with -3, and the capacity then stays as given.
  const std::vector<Row> rows = {
      {"empty", {}, 64, -1, 64},
      {"not whole blocks", Bytes(24, 0), 64, -1, 64},
      {"capacity below the input", lastByte(1), 15, -2, 15},
      {"pad count 17", lastByte(17), 64, -3, 64},
      {"pad count 0x90", lastByte(0x90), 64, -3, 64},
      {"pad count 16", lastByte(16), 64, 0, 0},
      {"pad count 1", lastByte(1), 64, 0, 15},
      // Only the last byte is read: a count of 0 keeps the whole block.
      {"pad count 0", lastByte(0), 64, 0, 16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint8_t out[64];
    int capacity = r.capacity;
    const uint8_t* in = r.cipher.empty() ? out : r.cipher.data();
    EXPECT_EQ(marlapi_taes_cbc_decrypt_pkcs7(in, int(r.cipher.size()), &key_, out, &capacity),
              r.expected);
    EXPECT_EQ(capacity, r.capacityAfter);
  }
  uint8_t out[32];
  int capacity = 32;
  const Bytes plain(16, 3);
  EXPECT_EQ(marlapi_taes_cbc_encrypt_pkcs7(nullptr, 16, &key_, out, &capacity), -1);
  EXPECT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 16, &key_, out, nullptr), -1);
  // Encryption numbers its failures differently from decryption: -2 is an empty input and -3 a
  // short buffer, while decryption uses -2 for the buffer and -3 for a bad pad count.
  EXPECT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 0, &key_, out, &capacity), -2);
  // A 16-byte input gains a whole padding block, so 32 bytes are needed and 31 is one short.
  capacity = 31;
  EXPECT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 16, &key_, out, &capacity), -3);
  EXPECT_EQ(capacity, 31);
}

// --- key set-up ---

TEST(CipherKey, SetKeyCodes) {
  marlapi_taes_key key;
  // Thirty-two bytes are enough for the largest size, 256 bits, so no accepted call reads past the
  // end of the pattern.
  const Bytes bytes = Pattern(32, 5);
  EXPECT_EQ(marlapi_taes_setkey_bits(nullptr, bytes.data(), 128), -1);
  EXPECT_EQ(marlapi_taes_setkey_bits(&key, nullptr, 128), -1);
  for (int bits : {0, 64, 127, 129, 512})
    EXPECT_EQ(marlapi_taes_setkey_bits(&key, bytes.data(), bits), -2);
  // The same key object is set three times in a row, so a key that is already set can take another
  // size.
  for (int bits : {128, 192, 256}) EXPECT_EQ(marlapi_taes_setkey_bits(&key, bytes.data(), bits), 0);
}

// The pair functions use a zero IV and no random fill, so equal keys give equal ciphertext and the
// two outputs can be compared directly. The other framings draw fill bytes and would differ even
// under one key.
TEST(CipherKey, ANewKeyReplacesTheOld) {
  const Bytes a = Pattern(16, 1), b = Pattern(16, 2), plain = Pattern(40, 3);
  marlapi_taes_key first, second, reused;
  ASSERT_EQ(marlapi_taes_setkey(&first, a.data()), 0);
  ASSERT_EQ(marlapi_taes_setkey(&second, b.data()), 0);
  ASSERT_EQ(marlapi_taes_setkey(&reused, a.data()), 0);
  // The second call on the same object is the point of the test: anything left over from key a
  // would make its ciphertext differ from that of second, which has only seen b.
  ASSERT_EQ(marlapi_taes_setkey(&reused, b.data()), 0);
  uint8_t c1[48], c2[48];
  int n1 = 48, n2 = 48;
  ASSERT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 40, &second, c1, &n1), 0);
  ASSERT_EQ(marlapi_taes_cbc_encrypt_pkcs7(plain.data(), 40, &reused, c2, &n2), 0);
  EXPECT_EQ(Bytes(c1, c1 + n1), Bytes(c2, c2 + n2));
}

TEST(CipherKey, FillBytesVaryAndLeaveTheRuntimeGeneratorAlone) {
  marlapi_taes_key key;
  const Bytes bytes = Pattern(16, 8);
  ASSERT_EQ(marlapi_taes_setkey(&key, bytes.data()), 0);
  // Six bytes fill one block with p = 0, so the only parts that can vary are the high nibble of
  // the header and the two salt bytes.
  const Bytes plain(6, 0x11);
  std::srand(4242);
  const int expectedDraw = std::rand();
  // Seeding again rewinds the sequence, so the next draw is expectedDraw only if nothing in the
  // loop below calls rand().
  std::srand(4242);
  std::vector<Bytes> seen;
  for (int i = 0; i < 50; ++i) {
    uint8_t out[16];
    int capacity = 16;
    ASSERT_EQ(marlapi_taes_encrypt_framed(plain.data(), 6, &key, out, &capacity), 0);
    seen.emplace_back(out, out + 16);
  }
  // The game's rand() sequence is not consumed by the packet framings.
  EXPECT_EQ(std::rand(), expectedDraw);
  // The salt changes the single block from packet to packet.
  int repeats = 0;
  // Only neighbouring packets are compared, and each match adds one to the count.
  for (size_t i = 1; i < seen.size(); ++i) repeats += seen[i] == seen[i - 1];
  // One chance repeat is tolerated, as 20 random bits can come out the same twice in a row; a
  // constant salt and header would give 49 repeats.
  EXPECT_LT(repeats, 2);
}

// --- selection by method ---

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(marlapi_set_session_key(&state_, Pattern(16, 77).data(), 16), 0);
  }
  // The capacity passed on is separate from the real buffer, which has 256 bytes in every case, so
  // a test can claim a short buffer without risking an overrun. On success the result is cut to
  // the length reported; on failure it keeps its 256 bytes.
  int Encrypt(int method, const Bytes& in, int capacity, Bytes* out) {
    // The method stays set in state_ after the call, and the round-trip test relies on this when
    // it asks for the predicted length.
    state_.iEncMethod = method;
    out->assign(256, 0);
    int cap = capacity;
    const int r = marlapi_encrypt(&state_, in.data(), int(in.size()), out->data(), &cap);
    if (r == 0) out->resize(size_t(cap));
    return r;
  }
  int Decrypt(int method, const Bytes& in, int capacity, Bytes* out) {
    state_.iEncMethod = method;
    out->assign(256, 0);
    int cap = capacity;
    const int r = marlapi_decrypt(&state_, in.data(), int(in.size()), out->data(), &cap);
    if (r == 0) out->resize(size_t(cap));
    return r;
  }
  marlapi_cipher_state state_;
};

TEST_F(Selection, RoundTripsEveryMethodAndPredictsTheLength) {
  const Bytes plain = Pattern(37, 4);
  for (int method : {0, 3, 4}) {
    SCOPED_TRACE(method);
    Bytes cipher, back;
    ASSERT_EQ(Encrypt(method, plain, 256, &cipher), 0);
    // For 37 bytes this is 37 with method 0 and 48 with both others: 37 + 11 of trailer, and 37 +
    // 10 + 1 of pad.
    EXPECT_EQ(int(cipher.size()), marlapi_encrypted_length(&state_, int(plain.size())));
    ASSERT_EQ(Decrypt(method, cipher, 256, &back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(Selection, Codes) {
  const Bytes plain(10, 5);
  Bytes out(64);
  int cap = 64;
  // The state is checked first (-1), then the other arguments share -2. No method has been chosen
  // at this point, so these codes do not depend on it.
  EXPECT_EQ(marlapi_encrypt(nullptr, plain.data(), 10, out.data(), &cap), -1);
  EXPECT_EQ(marlapi_decrypt(nullptr, plain.data(), 10, out.data(), &cap), -1);
  EXPECT_EQ(marlapi_encrypt(&state_, nullptr, 10, out.data(), &cap), -2);
  EXPECT_EQ(marlapi_encrypt(&state_, plain.data(), 10, nullptr, &cap), -2);
  EXPECT_EQ(marlapi_encrypt(&state_, plain.data(), 10, out.data(), nullptr), -2);
  EXPECT_EQ(marlapi_encrypt(&state_, plain.data(), 0, out.data(), &cap), -2);
  // A capacity of zero counts as a bad argument (-2), not as a buffer that is too short (-21).
  cap = 0;
  EXPECT_EQ(marlapi_decrypt(&state_, plain.data(), 10, out.data(), &cap), -2);

  Bytes result;
  // Method 0 into a buffer one byte short.
  EXPECT_EQ(Encrypt(0, plain, 9, &result), -21);
  EXPECT_EQ(Decrypt(0, plain, 9, &result), -21);
  // Unsupported methods, with a key.
  for (int method : {1, 2, 5, -1}) {
    EXPECT_EQ(Encrypt(method, plain, 64, &result), -29) << method;
    EXPECT_EQ(Decrypt(method, plain, 64, &result), -29) << method;
  }
  // Framing failures become the protocol's encrypt and decrypt failures.
  EXPECT_EQ(Encrypt(3, plain, 15, &result), -32);
  // Ten bytes need 16 with method 3 and 32 with method 4, so both capacities are one short. The
  // framings' own codes for this, -2 and -1, come out as the same -32.
  EXPECT_EQ(Encrypt(4, plain, 31, &result), -32);
  // The two inputs fail at different checks, the content of a whole block here and the length in
  // the next line, yet both are reported as -33.
  EXPECT_EQ(Decrypt(3, Bytes(16, 0), 64, &result), -33);
  EXPECT_EQ(Decrypt(4, Bytes(17, 0), 64, &result), -33);

  // No key: methods other than 0 refuse with -31 (before the method is looked at).
  marlapi_clear_session_key(&state_);
  EXPECT_EQ(Encrypt(3, plain, 64, &result), -31);
  EXPECT_EQ(Decrypt(4, Bytes(16, 0), 64, &result), -31);
  // With a key, method 2 gives -29; without one the missing key is reported instead.
  EXPECT_EQ(Encrypt(2, plain, 64, &result), -31);
  // Method 0 uses no key, so it still works after the key has been cleared.
  EXPECT_EQ(Encrypt(0, plain, 64, &result), 0);
}

TEST(SessionKey, Lengths) {
  marlapi_cipher_state state;
  // One byte more than the longest accepted key, so the same pattern serves both sides of the
  // upper limit.
  const Bytes key = Pattern(129, 12);
  EXPECT_EQ(marlapi_set_session_key(nullptr, key.data(), 16), -1);
  EXPECT_EQ(marlapi_set_session_key(&state, nullptr, 16), -31);
  EXPECT_EQ(marlapi_set_session_key(&state, key.data(), 15), -31);
  EXPECT_EQ(state.iKeyLength, 0);
  EXPECT_EQ(marlapi_set_session_key(&state, key.data(), 129), -31);
  ASSERT_EQ(marlapi_set_session_key(&state, key.data(), 128), 0);
  // The full length is recorded, although AES uses only the first 16 bytes.
  EXPECT_EQ(state.iKeyLength, 128);
  // The AES key is the first 16 bytes: equal to a state given only those.
  marlapi_cipher_state shortState;
  ASSERT_EQ(marlapi_set_session_key(&shortState, key.data(), 16), 0);
  state.iEncMethod = shortState.iEncMethod = 3;
  const Bytes plain = Pattern(20, 1);
  // Twenty bytes take a 12-byte trailer and fill the 32 bytes exactly. The buffer for the way back
  // needs 32 as well, because decryption asks for room for the whole input and not just for the
  // data.
  uint8_t c[32], back[32];
  int n = 32, m = 32;
  ASSERT_EQ(marlapi_encrypt(&state, plain.data(), 20, c, &n), 0);
  ASSERT_EQ(marlapi_decrypt(&shortState, c, n, back, &m), 0);
  EXPECT_EQ(Bytes(back, back + m), plain);
  // A refused key leaves the state without one.
  EXPECT_EQ(marlapi_set_session_key(&state, key.data(), 3), -31);
  EXPECT_EQ(state.iKeyLength, 0);
  // Restores the full capacity, so that the refusal below can only come from the missing key.
  n = 32;
  EXPECT_EQ(marlapi_encrypt(&state, plain.data(), 20, c, &n), -31);
}

}  // namespace
