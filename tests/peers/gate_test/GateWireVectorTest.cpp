// The gate server's wire code pinned by hand-made bytes (worked out from the package layout and
// the message schema's field numbers), and its AES and LZ4 transforms checked against Debian's
// python3-cryptography and python3-lz4 on the same bytes.
#include <gtest/gtest.h>

#include "GateTestSupport.h"

namespace {

using namespace gate_test;
using namespace vorna_peer::gate;
using test_support::Cat;

const Bytes kSeq = {0x01, 0x02, 0x03, 0x04};
const Bytes kSid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kNoRoute = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // n = 0, id -1

// heartbeat_req{}: field 107, length-delimited: tag (107 << 3) | 2 = 858 = DA 06, length 0.
const Bytes kHeartbeatPackage = Cat({{0x11, 0x00, 0x00, 0x24, 0x11, 0x00, 0x03, 0xEF},
                                     kSeq,
                                     kSid,
                                     kNoRoute,
                                     {0x00, 0x00, 0x00, 0x03, 0xDA, 0x06, 0x00}});

// "hi" with the metadata a -> b: cmd 8 (the block), body_len 2 (the data alone), pkg_len 43.
const Bytes kDataPackage =
    Cat({{0x11, 0x00, 0x00, 0x2B, 0x12, 0x00, 0x00, 0x08},
         kSeq,
         kSid,
         kNoRoute,
         {0x00, 0x00, 0x00, 0x02, 0x0A, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x68, 0x69}});

TEST(GateWireVectors, HeartbeatRequestPackage) {
  rime::RimeMsg msg;
  msg.mutable_heartbeat_req();
  EXPECT_EQ(Hex(Raw(msg.SerializeAsString())), "da0600");
  EXPECT_EQ(Hex(ControlPackage(kCmdHeartbeatReq, msg, 0x01020304, 0x1122334455667788ull)),
            Hex(kHeartbeatPackage));

  GateHead h;
  size_t body = 0;
  ASSERT_TRUE(UnpackHead(kHeartbeatPackage.data(), kHeartbeatPackage.size(), h, body));
  EXPECT_EQ(h.cryptoType, 1);
  EXPECT_EQ(h.compressType, 1);
  EXPECT_EQ(h.pkgLen, 36u);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.msgType, kMsgControl);
  EXPECT_EQ(h.cmd, 1007);
  EXPECT_EQ(h.seq, 0x01020304u);
  EXPECT_EQ(h.sessionId, 0x1122334455667788ull);
  EXPECT_EQ(h.routeName, "");
  EXPECT_EQ(h.routeId, -1);
  EXPECT_EQ(h.bodyLen, 3u);
  EXPECT_EQ(body, 33u);
}

TEST(GateWireVectors, DataPackageWithMetadata) {
  Bytes block;
  ASSERT_TRUE(EncodeMetadata({{"a", "b"}}, block));
  EXPECT_EQ(Hex(block), "0a060a0161120162");
  GateHead h;
  h.msgType = kMsgData;
  h.cmd = 8;
  h.seq = 0x01020304;
  h.sessionId = 0x1122334455667788ull;
  h.bodyLen = 2;
  EXPECT_EQ(Hex(PackPackage(h, Cat({block, Text("hi")}))), Hex(kDataPackage));

  GateHead back;
  size_t body = 0;
  ASSERT_TRUE(UnpackHead(kDataPackage.data(), kDataPackage.size(), back, body));
  EXPECT_EQ(back.msgType, kMsgData);
  EXPECT_EQ(back.cmd, 8);
  EXPECT_EQ(back.bodyLen, 2u);
  Metadata pairs;
  ASSERT_TRUE(DecodeMetadata(kDataPackage.data() + body, 8, pairs));
  EXPECT_EQ(pairs, (Metadata{{"a", "b"}}));
}

TEST(GateWireVectors, RouteNameAndIdInTheHead) {
  GateHead h;
  h.msgType = 3;
  h.routeName = "svc";
  h.routeId = 0x0102030405060708;
  h.bodyLen = 1;
  EXPECT_EQ(Hex(PackPackage(h, Text("x"))),
            "11000025"
            "13000000"
            "00000000"
            "0000000000000000"
            "03737663"
            "0102030405060708"
            "00000001"
            "78");
  // 255 bytes of name is the widest head; 256 cannot be written.
  h.routeName.assign(255, 'r');
  EXPECT_EQ(PackPackage(h, Text("x")).size(), 33u + 255u + 1u);
  h.routeName.assign(256, 'r');
  EXPECT_TRUE(PackPackage(h, Text("x")).empty());
}

TEST(GateWireVectors, UnpackRefusesShortHeads) {
  // Every cut of the data package before its head ends; the route name counts.
  for (size_t n = 0; n < 33; ++n) {
    GateHead h;
    size_t body = 0;
    EXPECT_FALSE(UnpackHead(kDataPackage.data(), n, h, body)) << n;
  }
  Bytes named = kHeartbeatPackage;
  named[20] = 5;  // a route name of 5 bytes: the head now ends at 38
  named.resize(38);
  GateHead h;
  size_t body = 0;
  EXPECT_FALSE(UnpackHead(named.data(), 37, h, body));
  EXPECT_TRUE(UnpackHead(named.data(), 38, h, body));
}

TEST(GateWireVectors, ControlMessageTags) {
  // login_req: field 101 -> (101 << 3) | 2 = 810 = AA 06, then LoginRequest{1: "t", 2: 16 bytes}.
  rime::RimeMsg login;
  login.mutable_login_req()->set_ct_login_ticket("t");
  login.mutable_login_req()->set_ct_login_req_data(std::string(16, '\x5A'));
  EXPECT_EQ(Hex(Raw(login.SerializeAsString())), std::string("aa0615"
                                                             "0a0174"
                                                             "1210") +
                                                     Hex(Bytes(16, 0x5A)));
  // get_lineup_rsp: field 112 -> 82 07; GetLineupInfoResponse{pos 15, remain_sec 60, total 100}
  // in field order pos (1), remain_sec (2), total (3).
  rime::RimeMsg lineup;
  lineup.mutable_get_lineup_rsp()->set_pos(15);
  lineup.mutable_get_lineup_rsp()->set_remain_sec(60);
  lineup.mutable_get_lineup_rsp()->set_total(100);
  EXPECT_EQ(Hex(Raw(lineup.SerializeAsString())), "820706080f103c1864");
  // heartbeat_rsp 108 -> E2 06; disconn_rsp 116 -> A2 07; logout_rsp 106 -> D2 06;
  // refresh_token_rsp 120 -> C2 07; reconn_rsp 104 -> C2 06; login_rsp 102 -> B2 06.
  struct Case {
    int field;
    const char* hex;
  } cases[] = {{108, "e20600"}, {116, "a20700"}, {106, "d20600"},
               {120, "c20700"}, {104, "c20600"}, {102, "b20600"}};
  for (const Case& c : cases) {
    rime::RimeMsg m;
    const auto* field = rime::RimeMsg::descriptor()->FindFieldByNumber(c.field);
    ASSERT_NE(field, nullptr);
    m.GetReflection()->MutableMessage(&m, field);
    EXPECT_EQ(Hex(Raw(m.SerializeAsString())), c.hex) << c.field;
    EXPECT_TRUE(NamesCommand(m, static_cast<uint16_t>(c.field + 900)));
    EXPECT_FALSE(NamesCommand(m, kCmdHeartbeatReq));
  }
  // result 0 is not written; a heartbeat answer without a ticket is three bytes.
  rime::RimeMsg hb;
  hb.set_result(0);
  hb.mutable_heartbeat_rsp();
  EXPECT_EQ(Hex(Raw(hb.SerializeAsString())), "e20600");
}

TEST(GateWireVectors, MetadataLengthsAndErrors) {
  // k = 200, v = 5: L = 200 + 5 + 3 + 2 = 210, written D2 01; k = 200 written C8 01.
  Bytes block;
  ASSERT_TRUE(EncodeMetadata({{std::string(200, 'k'), "vvvvv"}}, block));
  ASSERT_EQ(block.size(), 213u);
  EXPECT_EQ(Hex(Bytes(block.begin(), block.begin() + 6)), "0ad2010ac801");
  EXPECT_EQ(Hex(Bytes(block.end() - 7, block.end())), "12057676767676");
  Metadata back;
  ASSERT_TRUE(DecodeMetadata(block.data(), block.size(), back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first, std::string(200, 'k'));

  // Two pairs keep their order; a pair above 10240 bytes cannot be written.
  ASSERT_TRUE(EncodeMetadata({{"z", "1"}, {"a", "2"}}, block));
  EXPECT_EQ(Hex(block), "0a060a017a1201310a060a0161120132");
  EXPECT_FALSE(EncodeMetadata({{std::string(10000, 'k'), std::string(241, 'v')}}, block));
  EXPECT_TRUE(EncodeMetadata({{std::string(10000, 'k'), std::string(240, 'v')}}, block));

  struct Bad {
    const char* name;
    Bytes bytes;
  } bads[] = {
      {"entry tag", {0x0B, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62}},
      {"key tag", {0x0A, 0x06, 0x0B, 0x01, 0x61, 0x12, 0x01, 0x62}},
      {"value tag", {0x0A, 0x06, 0x0A, 0x01, 0x61, 0x13, 0x01, 0x62}},
      {"entry past the block", {0x0A, 0x07, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62}},
      {"value past the entry", {0x0A, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x02, 0x62}},
      {"three varint bytes", {0x0A, 0x80, 0x80, 0x01}},
      {"entry cut", {0x0A}},
  };
  for (const Bad& b : bads) {
    Metadata out;
    EXPECT_FALSE(DecodeMetadata(b.bytes.data(), b.bytes.size(), out)) << b.name;
  }
  Metadata none;
  EXPECT_TRUE(DecodeMetadata(nullptr, 0, none));
  EXPECT_TRUE(none.empty());
}

TEST(GateWireVectors, FramingByTheBaseHead) {
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
    size_t used;
  } cases[] = {
      {"empty", {}, kWireNeedMore, 0},
      {"three bytes", {0x11, 0x00, 0x00}, kWireNeedMore, 0},
      {"pkg_len 0", {0x11, 0x00, 0x00, 0x00}, kWireBadLength, 0},
      {"pkg_len 3", {0x11, 0x00, 0x00, 0x03, 0x00}, kWireBadLength, 0},
      {"pkg_len 4", {0x11, 0x00, 0x00, 0x04}, kWireOk, 4},
      {"not whole", {0x11, 0x00, 0x00, 0x06, 0x00}, kWireNeedMore, 0},
      {"whole, more after", {0x11, 0x00, 0x00, 0x05, 0xAA, 0x11}, kWireOk, 5},
      {"above the limit", {0x11, 0x00, 0x01, 0x01}, kWireBadLength, 0},
      {"at the limit", {0x11, 0x00, 0x01, 0x00}, kWireNeedMore, 0},
      {"crypto 5 accepted", {0x51, 0x00, 0x00, 0x04}, kWireOk, 4},
      {"crypto 6", {0x61, 0x00, 0x00, 0x04}, kWireBadType, 0},
      {"compress 3 accepted", {0x13, 0x00, 0x00, 0x04}, kWireOk, 4},
      {"compress 4", {0x14, 0x00, 0x00, 0x04}, kWireBadType, 0},
  };
  for (const Case& c : cases) {
    size_t used = 99;
    EXPECT_EQ(FramePackage(c.bytes.data(), c.bytes.size(), 256, used), c.code) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }
}

TEST(GateWireVectors, AesMatchesPythonCryptography) {
  const std::string key = "0123456789abcdef-and-more";  // only the first 16 bytes count
  const std::string keyHex = Hex(Raw(key.substr(0, 16)));
  for (size_t n : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 100u}) {
    Bytes plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    Bytes sealed;
    ASSERT_TRUE(AesEncrypt(key, plain, sealed)) << n;
    EXPECT_EQ(sealed.size(), n - n % 16 + 16) << n;
    EXPECT_EQ(Hex(sealed), Python("aes-enc " + keyHex + " " + Hex(plain))) << n;
    // The last block as Python decrypts it ends in p bytes of value p.
    const Bytes raw = FromHex(Python("aes-dec " + keyHex + " " + Hex(sealed)));
    const size_t p = 16 - n % 16;
    ASSERT_EQ(raw.size(), sealed.size());
    EXPECT_EQ(Bytes(raw.end() - static_cast<std::ptrdiff_t>(p), raw.end()),
              Bytes(p, static_cast<uint8_t>(p)));
    Bytes back;
    ASSERT_TRUE(AesDecrypt(key, sealed, back));
    EXPECT_EQ(back, plain);
  }
  // 16 bytes give 32, the last block 16 bytes of 16; 15 give 16 ending in one 01; 0 give one
  // block of padding (a server's all-default message), which decrypts to nothing.
  Bytes sealed;
  ASSERT_TRUE(AesEncrypt(key, Bytes(16, 0x41), sealed));
  EXPECT_EQ(FromHex(Python("aes-dec " + keyHex + " " + Hex(sealed))),
            Cat({Bytes(16, 0x41), Bytes(16, 0x10)}));
  ASSERT_TRUE(AesEncrypt(key, Bytes(15, 0x41), sealed));
  EXPECT_EQ(FromHex(Python("aes-dec " + keyHex + " " + Hex(sealed))),
            Cat({Bytes(15, 0x41), Bytes(1, 0x01)}));
  ASSERT_TRUE(AesEncrypt(key, Bytes{}, sealed));
  EXPECT_EQ(Hex(sealed), Python("aes-enc " + keyHex + " \"\""));
  EXPECT_EQ(FromHex(Python("aes-dec " + keyHex + " " + Hex(sealed))), Bytes(16, 0x10));
  Bytes nothing = {1};
  ASSERT_TRUE(AesDecrypt(key, sealed, nothing));
  EXPECT_TRUE(nothing.empty());
  EXPECT_FALSE(AesEncrypt("short key", Bytes(4, 1), sealed));
}

TEST(GateWireVectors, AesDecryptPadding) {
  const std::string key = "fedcba9876543210";
  const std::string keyHex = Hex(Raw(key));
  // Ciphertexts of chosen last plain bytes, made by Python's encryptor without padding.
  auto sealedWithLast = [&](const Bytes& block) {
    // Padding a 16-byte block adds a whole block; decrypting only the first block gives it back.
    const Bytes two = FromHex(Python("aes-enc " + keyHex + " " + Hex(block)));
    return Bytes(two.begin(), two.begin() + 16);
  };
  Bytes out;
  Bytes block(16, 0x33);
  block[15] = 0x00;  // pad count 0: nothing removed
  ASSERT_TRUE(AesDecrypt(key, sealedWithLast(block), out));
  EXPECT_EQ(out, block);
  block[15] = 0x10;  // 16: the whole block; the other pad bytes are not checked
  ASSERT_TRUE(AesDecrypt(key, sealedWithLast(block), out));
  EXPECT_TRUE(out.empty());
  block[15] = 0x03;
  ASSERT_TRUE(AesDecrypt(key, sealedWithLast(block), out));
  EXPECT_EQ(out, Bytes(13, 0x33));
  block[15] = 0x11;  // 17
  EXPECT_FALSE(AesDecrypt(key, sealedWithLast(block), out));
  block[15] = 0x80;
  EXPECT_FALSE(AesDecrypt(key, sealedWithLast(block), out));
  // Lengths that are not a positive multiple of 16.
  EXPECT_FALSE(AesDecrypt(key, Bytes(36, 0), out));
  EXPECT_FALSE(AesDecrypt(key, Bytes{}, out));
}

TEST(GateWireVectors, Lz4MatchesPythonLz4) {
  const Bytes text = Text("gate gate gate gate gate, the quick brown fox, gate gate gate gate!");
  Bytes random(300);
  for (size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  for (const Bytes& in : {Text("x"), text, random, Bytes(5000, 0)}) {
    Bytes packed;
    ASSERT_TRUE(Lz4Compress(in.data(), in.size(), packed));
    EXPECT_EQ(Hex(packed), Python("lz4 " + Hex(in)));
    Bytes back;
    ASSERT_TRUE(Lz4Decompress(packed.data(), packed.size(), 1 << 20, back));
    EXPECT_EQ(back, in);
    EXPECT_EQ(Hex(back), Python("unlz4 " + Hex(packed) + " " + std::to_string(in.size())));
  }
  // The bound holds: 5000 zero bytes do not fit in 4999.
  Bytes packed;
  ASSERT_TRUE(Lz4Compress(Bytes(5000, 0).data(), 5000, packed));
  Bytes back;
  EXPECT_FALSE(Lz4Decompress(packed.data(), packed.size(), 4999, back));
  const Bytes junk = {0xF0, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(Lz4Decompress(junk.data(), junk.size(), 1 << 16, back));
}

TEST(GateWireVectors, SealedPackagesMatchPython) {
  const std::string key = "0123456789abcdef";
  const std::string keyHex = Hex(Raw(key));
  struct Case {
    uint8_t crypto;
    uint8_t compress;
  } cases[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  Bytes bigData = Text("");
  for (int i = 0; i < 40; ++i)
    bigData.insert(bigData.end(), kDataPackage.begin() + 33, kDataPackage.end());
  GateHead h;
  h.msgType = kMsgData;
  h.bodyLen = static_cast<uint32_t>(bigData.size());
  const Bytes plain = PackPackage(h, bigData);
  for (const Case& c : cases) {
    const Bytes sealed = SealPackage(plain, c.crypto, c.compress, key);
    EXPECT_EQ(Hex(sealed), Python("seal " + std::to_string(c.crypto) + " " +
                                  std::to_string(c.compress) + " " + keyHex + " " + Hex(plain)))
        << int(c.crypto) << int(c.compress);
    // Byte 0 keeps both nibbles, bytes 1-3 count the sealed package.
    ASSERT_GE(sealed.size(), 4u);
    EXPECT_EQ(sealed[0], (c.crypto << 4) | c.compress);
    EXPECT_EQ(ReadBaseHead(sealed.data()).pkgLen, sealed.size());
    Bytes back;
    ASSERT_EQ(OpenPackage(sealed.data(), sealed.size(), key, kMaxPkgLen, back), kWireOk);
    Bytes expect = plain;
    expect[0] = sealed[0];
    EXPECT_EQ(back, expect);
  }
  // Opened with another key, or a decompression bound below the plain size, it fails.
  const Bytes sealed = SealPackage(plain, 2, 2, key);
  Bytes back;
  const int wrong = OpenPackage(sealed.data(), sealed.size(), "another key 1234", kMaxPkgLen, back);
  EXPECT_TRUE(wrong == kWireDecrypt || wrong == kWireDecompress) << wrong;
  EXPECT_EQ(OpenPackage(sealed.data(), sealed.size(), key, plain.size() - 1, back),
            kWireDecompress);
  EXPECT_EQ(OpenPackage(sealed.data(), sealed.size(), key, plain.size(), back), kWireOk);
}

TEST(GateWireVectors, Base64UrlRfc4648) {
  struct Case {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64UrlEncode(Text(c.plain)), c.text);
    Bytes back;
    ASSERT_TRUE(Base64UrlDecode(c.text, back)) << c.text;
    EXPECT_EQ(Str(back), c.plain);
  }
  // 62 and 63 are "-" and "_".
  EXPECT_EQ(Base64UrlEncode({0xFB, 0xFF}), "-_8=");
  Bytes back;
  ASSERT_TRUE(Base64UrlDecode("-_8=", back));
  EXPECT_EQ(back, (Bytes{0xFB, 0xFF}));
  for (const char* bad : {"Zg=", "Zm+v", "Zm/v", "Z===", "Zg==Zg==", "Zm9v!A==", "Z=g="}) {
    EXPECT_FALSE(Base64UrlDecode(bad, back)) << bad;
  }
}

}  // namespace
