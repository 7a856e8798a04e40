// The Brel server's wire pinned by bytes worked out by hand from the message tables, and its key
// and cipher checked against python3 (hashlib, python3-cryptography).

#include <gtest/gtest.h>

#include "peers/brel_test/BrelTestSupport.h"
#include "peers/brel_test/BrelVectors.h"

namespace brel_test {
namespace {

using namespace vorna_peer::brel;

// The field values behind kUpload. Magic, version and both lengths are not set here, so a test
// that compares BuildFrame output with kUpload also checks the values filled in for them. The
// other cases copy this message and change the command.
Message UploadMessage() {
  Message m;
  m.command = kCmdUpload;
  m.keyMode = 2;
  m.gameId = 0x0102030405060708ull;
  m.serviceName = "svc";
  m.account = "ab";
  m.timestamp = 0x1122334465A1B2C3ull;
  return m;
}

TEST(BrelWireVector, UploadParsesIntoItsFields) {
  Frame f;
  size_t used = 0;
  ASSERT_EQ(ParseFrame(kUpload.data(), kUpload.size(), 1 << 20, f, used), kFrameOk);
  // The count covers head, body and payload, 51 + 5 = 56 bytes, which is what a caller has to
  // consume to reach the next frame in the stream.
  EXPECT_EQ(used, kUpload.size());
  EXPECT_EQ(f.message.magic, 91);
  EXPECT_EQ(f.version, 1);
  EXPECT_EQ(f.message.command, 18);
  EXPECT_EQ(f.message.keyMode, 2);
  EXPECT_EQ(f.message.encInfo, 0);
  EXPECT_EQ(f.prtLen, 51);
  EXPECT_EQ(f.loadLen, 5u);
  EXPECT_EQ(f.message.gameId, 0x0102030405060708ull);
  EXPECT_EQ(f.message.serviceName, "svc");
  EXPECT_EQ(f.message.account, "ab");
  EXPECT_EQ(f.message.timestamp, 0x1122334465A1B2C3ull);
  EXPECT_EQ(f.payload, Text("hello"));
}

TEST(BrelWireVector, BuiltFramesEqualTheHandMadeBytes) {
  EXPECT_EQ(BuildFrame(UploadMessage(), Text("hello")), kUpload);

  Message echo = UploadMessage();
  echo.command = kCmdDownload;
  EXPECT_EQ(BuildFrame(echo, Text("hello")), kEcho);

  // Service name, account and timestamp stay set from the upload, yet kCloseNotice holds none of
  // them: the command alone decides which fields form the body, here 4 + 4 + 4 + 2 = 14 bytes
  // after the 28-byte head.
  Message close = UploadMessage();
  close.command = kCmdCloseNotify;
  close.reason = 5;
  close.exCode = 0xFFFFFFFEu;
  close.norbinId = 0xC0A80102u;
  close.norbinPort = 8080;
  EXPECT_EQ(BuildFrame(close, {}), kCloseNotice);

  // A command without a body: the head alone, wPrtLen 28.
  Message seven;
  seven.command = 7;
  seven.gameId = 9;
  const Bytes head7 = {0x5B, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00,
                       0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
  EXPECT_EQ(BuildFrame(seven, {0xAB, 0xCD}), head7);

  // dwLoadLen may lie about the payload that follows.
  const uint32_t lie = 0xFFFFFFF0u;
  // The third argument replaces only the dwLoadLen field, bytes 8 to 11. No payload follows, so
  // the frame is just its 51 bytes of head and body, which lets a test announce data that doesn't
  // arrive.
  const Bytes oversize = BuildFrame(echo, {}, &lie);
  ASSERT_EQ(oversize.size(), 51u);
  EXPECT_EQ(Bytes(oversize.begin() + 8, oversize.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xF0}));

  // Each text costs four length bytes, its characters and a NUL: 28 + (4 + 3 + 1) + (4 + 2 + 1) +
  // 8 = 51. The close notice and command 7 carry no texts, so for command 7 the names passed in
  // leave the result at 28.
  EXPECT_EQ(PackedLength(kCmdDownload, "svc", "ab"), 51u);
  EXPECT_EQ(PackedLength(kCmdCloseNotify, "", ""), 42u);
  EXPECT_EQ(PackedLength(7, "svc", "ab"), 28u);
}

// A second opinion on field order and byte order, independent of the hand-made bytes. The
// arguments must keep the order the script expects; 51 and 5, or 42 and 0, are the two lengths.
TEST(BrelWireVector, HeadEqualsPythonStruct) {
  const Bytes head(kEcho.begin(), kEcho.begin() + kHeadSize);
  EXPECT_EQ(Python("head 19 2 0 51 5 " + std::to_string(0x0102030405060708ull)), Hex(head));
  const Bytes closeHead(kCloseNotice.begin(), kCloseNotice.begin() + kHeadSize);
  EXPECT_EQ(Python("head 20 2 0 42 0 " + std::to_string(0x0102030405060708ull)), Hex(closeHead));
}

// TCP may split a frame anywhere, so a short buffer must read as incomplete and not as malformed.
// The loop runs from 0 to 55 bytes, including cuts inside the length fields and the 51-byte
// prefix, where head and body are whole and only the payload is absent.
TEST(BrelWireVector, EveryTruncatedPrefixNeedsMore) {
  for (size_t n = 0; n < kUpload.size(); ++n) {
    Frame f;
    size_t used = 0;
    EXPECT_EQ(ParseFrame(kUpload.data(), n, 1 << 20, f, used), kFrameNeedMore) << n;
  }
}

TEST(BrelWireVector, LengthsAreBoundedIn64Bits) {
  struct Case {
    uint32_t loadLen;
    uint64_t bound;
    FrameResult want;
  };
  // 0xFFFFFFCD + 51 is 2^32: a 32-bit sum would wrap to 0 and look complete.
  const Case cases[] = {
      {0xFFFFFFCDu, 1u << 20, kFrameTooLarge},
      {0xFFFFFFFFu, 1u << 20, kFrameTooLarge},
      {0xFFFFFFCDu, 1ull << 40, kFrameNeedMore},
      {(1u << 20) - 51, 1u << 20, kFrameNeedMore},  // exactly the bound: allowed, incomplete
      {(1u << 20) - 50, 1u << 20, kFrameTooLarge},
  };
  // Only the announced length changes; the buffer keeps its 56 bytes. The bound applies to the
  // whole frame: (2^20 - 51) + 51 is exactly 2^20 and passes, one byte more is refused. With a
  // bound of 2^40 the 2^32-byte frame is acceptable, so the answer is to wait for more.
  for (const Case& c : cases) {
    Bytes b = kUpload;
    b[8] = static_cast<uint8_t>(c.loadLen >> 24);
    b[9] = static_cast<uint8_t>(c.loadLen >> 16);
    b[10] = static_cast<uint8_t>(c.loadLen >> 8);
    b[11] = static_cast<uint8_t>(c.loadLen);
    Frame f;
    size_t used = 0;
    EXPECT_EQ(ParseFrame(b.data(), b.size(), c.bound, f, used), c.want) << c.loadLen;
  }
}

TEST(BrelWireVector, HostileMessagesAreRefused) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Offsets point into kUpload: 7 is the low byte of wPrtLen, 28 to 31 the service name length, 36
  // to 39 the account length. Writing 1 at offset 30 turns length 4 into 0x0104, or 260. None of
  // the changes makes the announced frame longer than the buffer, so the parser can't answer that
  // it needs more.
  const Case cases[] = {
      {"version 2", 1, 0x02},
      {"wPrtLen 27, below the head", 7, 0x1B},
      {"wPrtLen 50, body longer than the message", 7, 0x32},
      {"service name length 0", 31, 0x00},
      {"service name length beyond the message", 30, 0x01},
      {"account length disagrees with its NUL", 39, 0x02},
  };
  for (const Case& c : cases) {
    Bytes b = kUpload;
    b[c.offset] = c.value;
    Frame f;
    size_t used = 0;
    int codec = 1;
    EXPECT_EQ(ParseFrame(b.data(), b.size(), 1 << 20, f, used, &codec), kFrameBadMessage) << c.what;
  }
  // wPrtLen 52 names one byte more than head and body: the codec stops short of it.
  Bytes longer = kUpload;
  longer[7] = 0x34;
  // The extra byte completes the announced 52 + 5 = 57 bytes. Without it the parser would report
  // an incomplete frame before the length mismatch could show.
  longer.push_back(0x00);
  Frame f;
  size_t used = 0;
  EXPECT_EQ(ParseFrame(longer.data(), longer.size(), 1 << 20, f, used), kFrameBadMessage);
}

TEST(BrelWireKey, KeyTextTakesTheTimestampsLow32Bits) {
  EXPECT_EQ(KeyText(1234567890123ull, "player", 0x100000005ull), "1234567890123player5");
  // The largest values of both numbers: the game id prints as unsigned 64-bit and the timestamp as
  // unsigned 32-bit, so neither may turn negative.
  EXPECT_EQ(KeyText(18446744073709551615ull, "p", 4294967295ull),
            "18446744073709551615p4294967295");
  EXPECT_EQ(KeyText(0, "", 0), "00");
  // At most 255 characters.
  EXPECT_EQ(KeyText(7, std::string(300, 'x'), 1).size(), 255u);
}

TEST(BrelWireKey, KeyEqualsPythonHashlib) {
  struct Case {
    uint64_t gameId;
    std::string account;
    uint64_t timestamp;
  };
  const Case cases[] = {
      {1234567890123ull, "player", 1700000000ull},
      {0x0102030405060708ull, "ab", 0x1122334465A1B2C3ull},  // timestamp above 2^32
      {18446744073709551615ull, "openid-\xC3\xA9", 4294967296ull},
      {1, std::string(300, 'z'), 42},  // the text is cut to 255 characters
  };
  // The account travels to Python as hex, so non-ASCII bytes survive the command line. In the
  // 300-character case the text is "1" plus 254 of the z's, which means the cut removes the
  // timestamp from the key altogether.
  for (const Case& c : cases) {
    const std::string key = DeriveKey(c.gameId, c.account, c.timestamp);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key, Python("key " + std::to_string(c.gameId) + " " + Hex(Text(c.account)) + " " +
                          std::to_string(c.timestamp)))
        << c.account;
  }
}

TEST(BrelWireCipher, PythonCiphertextDecryptsAndServerCiphertextDecryptsInPython) {
  const std::string key = DeriveKey(1234567890123ull, "player", 1700000000ull);
  for (size_t n : {1u, 10u, 11u, 12u, 16u, 26u, 27u, 100u}) {
    Bytes plain(n);
    // The step of 7 gives every byte of a plaintext a different value, even at 100 bytes where the
    // sum wraps past 255, so a shifted or swapped block can't go unnoticed.
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + n);
    PayloadCipher cipher;
    ASSERT_TRUE(cipher.SetKey(key));

    // Each side decrypts what the other encrypted. The two ciphertexts are not compared with each
    // other, only the recovered plaintexts.
    const Bytes fromPython = FromHex(Python("enc " + key + " " + Hex(plain)));
    Bytes decrypted;
    ASSERT_TRUE(cipher.Decrypt(true, fromPython, decrypted)) << n;
    EXPECT_EQ(decrypted, plain) << n;

    Bytes ours;
    ASSERT_TRUE(cipher.Encrypt(true, plain, ours)) << n;
    EXPECT_EQ(static_cast<int>(ours.size()), PayloadCipher::EncryptedLength(true, n));
    EXPECT_EQ(ours.size() % 16, 0u);
    EXPECT_EQ(Python("dec " + key + " " + Hex(ours)), Hex(plain)) << n;
  }
  EXPECT_EQ(PayloadCipher::EncryptedLength(true, 10), 16);
  // Twelve bytes would fit one 16-byte block but take two, so the encrypted form adds more than
  // rounding up. Callers must size buffers with EncryptedLength; without AES the length is
  // unchanged.
  EXPECT_EQ(PayloadCipher::EncryptedLength(true, 12), 32);
  EXPECT_EQ(PayloadCipher::EncryptedLength(false, 12), 12);
}

TEST(BrelWireCipher, WrongKeyAndBrokenCiphertextAreRefused) {
  PayloadCipher a, b;
  ASSERT_TRUE(a.SetKey(DeriveKey(1, "one", 1)));
  ASSERT_TRUE(b.SetKey(DeriveKey(1, "two", 1)));
  Bytes enc, dec;
  ASSERT_TRUE(a.Encrypt(true, Text("payload"), enc));
  EXPECT_FALSE(b.Decrypt(true, enc, dec));
  EXPECT_TRUE(dec.empty());
  Bytes odd = enc;
  // The key is the right one here, so the length alone, no longer a multiple of 16, has to cause
  // the refusal.
  odd.pop_back();
  EXPECT_FALSE(a.Decrypt(true, odd, dec));
  PayloadCipher none;
  EXPECT_FALSE(none.Encrypt(true, Text("x"), enc));
  // Keys have 16 characters. A rejected key must leave the cipher without one, which HasKey
  // confirms.
  EXPECT_FALSE(none.SetKey("short"));
  EXPECT_FALSE(none.HasKey());
  // Without AES the bytes are copied, with or without a key.
  EXPECT_TRUE(none.Encrypt(false, Text("x"), enc));
  EXPECT_EQ(enc, Text("x"));
}

}  // namespace
}  // namespace brel_test
