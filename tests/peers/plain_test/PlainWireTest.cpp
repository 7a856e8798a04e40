// The plain access server's packets against bytes worked out by hand from the message tables,
// the framing of client packets, and the server's compression and key agreement against their
// reference implementations.

#include <gtest/gtest.h>
#include <lz4.h>
#include <openssl/bn.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "peers/plain/PlainWire.h"
#include "support/ByteText.h"

namespace {

using vorna_peer::plain::AckSpec;
using vorna_peer::plain::Bytes;
using vorna_peer::plain::ClientPacket;
using vorna_peer::plain::DataSpec;
using vorna_peer::plain::PlainCipher;
using vorna_peer::plain::PlainDhResponder;
using vorna_peer::plain::PlainPacketWriter;
using vorna_peer::plain::StopSpec;
namespace plain = vorna_peer::plain;

using test_support::Cat;
using test_support::Text;

// The 21-byte head of a server packet: versions 11/12, the given command, sequence and lengths.
Bytes Head(uint8_t cmdHi, uint8_t cmdLo, uint8_t encrypted, uint32_t seq, uint32_t headLen,
           uint32_t bodyLen) {
  // The two lengths split the packet after these 21 bytes. headLen counts this head plus the
  // command's extension, and bodyLen counts what follows the extension. An ACK with a 10-byte
  // extension and no body is therefore Head(..., 31, 0), while a 12-byte body without extension is
  // Head(..., 21, 12). Numbers are written by shifts, most significant byte first, so the expected
  // bytes do not depend on the host's byte order.
  return {
      0x33,
      0x66,  // wMagic
      0x00,
      0x0B,  // wHeadVersion 11
      0x00,
      0x0C,  // wBodyVersion 12
      cmdHi,
      cmdLo,                            // wCommand
      encrypted,                        // bEncrypted
      static_cast<uint8_t>(seq >> 24),  // dwSequence
      static_cast<uint8_t>(seq >> 16),
      static_cast<uint8_t>(seq >> 8),
      static_cast<uint8_t>(seq),
      static_cast<uint8_t>(headLen >> 24),  // dwHeadLen
      static_cast<uint8_t>(headLen >> 16),
      static_cast<uint8_t>(headLen >> 8),
      static_cast<uint8_t>(headLen),
      static_cast<uint8_t>(bodyLen >> 24),  // dwBodyLen
      static_cast<uint8_t>(bodyLen >> 16),
      static_cast<uint8_t>(bodyLen >> 8),
      static_cast<uint8_t>(bodyLen),
  };
}

// ---- ACK for each key method ---------------------------------------------------------------

TEST(PlainWireAck, KeyMethodZeroCarriesOnlyTheCompressionFields) {
  // A new writer gives its first packet sequence 1, which is why the expected heads here use 1
  // unless a test calls SetSequence first. The extension takes 1 + 1 + 4 + 4 = 10 bytes, so
  // dwHeadLen is 21 + 10 = 31.
  PlainPacketWriter w;
  AckSpec spec;
  spec.keyMethod = 0;
  spec.compressMethod = 1;
  spec.compressLimit = 100;
  const Bytes expected = Cat({Head(0x10, 0x02, 0, 1, 31, 0),
                              {
                                  0x00,                    // bKeyMethod 0: no key info
                                  0x01,                    // bCompressMethod LZ4
                                  0x00, 0x00, 0x00, 0x64,  // dwCompressLimit 100
                                  0x00, 0x00, 0x00, 0x00,  // dwReserved
                              }});
  EXPECT_EQ(w.Ack(spec), expected);
}

// Method 1 has no key member in the message, so the ACK has the same 31 bytes of head as method 0
// and differs only in the method byte. A length or placeholder written after that byte would shift
// the compression fields for the reader.
TEST(PlainWireAck, KeyMethodOneIsAnnouncedWithoutKeyInfo) {
  PlainPacketWriter w;
  AckSpec spec;
  spec.keyMethod = 1;
  const Bytes expected = Cat({Head(0x10, 0x02, 0, 1, 31, 0),
                              {
                                  0x01,                    // bKeyMethod 1: no member
                                  0x00,                    // bCompressMethod
                                  0x00, 0x00, 0x00, 0x00,  // dwCompressLimit
                                  0x00, 0x00, 0x00, 0x00,  // dwReserved
                              }});
  EXPECT_EQ(w.Ack(spec), expected);
}

// The key sits between the method byte and the compression fields behind a one-byte length. That
// makes dwHeadLen 21 + 1 + 1 + 16 + 1 + 4 + 4 = 48.
TEST(PlainWireAck, KeyMethodTwoCarriesTheKey) {
  PlainPacketWriter w;
  AckSpec spec;
  spec.keyMethod = 2;
  for (uint8_t i = 0; i < 16; ++i) spec.key.push_back(i);
  const Bytes expected = Cat({Head(0x10, 0x02, 0, 1, 48, 0),
                              {
                                  0x02,  // bKeyMethod 2
                                  0x10,  // stKey.bLength 16
                                  0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,  // stKey.szValue
                                  0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  //
                                  0x00,                    // bCompressMethod
                                  0x00, 0x00, 0x00, 0x00,  // dwCompressLimit
                                  0x00, 0x00, 0x00, 0x00,  // dwReserved
                              }});
  EXPECT_EQ(w.Ack(spec), expected);
}

// The public value has a two-byte length, unlike the one-byte length of the method 2 key. With
// three bytes of value the head is 21 + 1 + 2 + 3 + 1 + 4 + 4 = 36. The nonzero compression fields
// show that they follow the variable part directly.
TEST(PlainWireAck, KeyMethodThreeCarriesTheServerPublicValue) {
  PlainPacketWriter w;
  AckSpec spec;
  spec.keyMethod = 3;
  spec.dhPublic = {0x01, 0x02, 0x03};
  spec.compressMethod = 2;
  spec.compressLimit = 1024;
  const Bytes expected = Cat({Head(0x10, 0x02, 0, 1, 36, 0),
                              {
                                  0x03,                    // bKeyMethod 3
                                  0x00, 0x03,              // stRspByRawDH.wB_size
                                  0x01, 0x02, 0x03,        // stRspByRawDH.szDH_B
                                  0x02,                    // bCompressMethod zlib
                                  0x00, 0x00, 0x04, 0x00,  // dwCompressLimit 1024
                                  0x00, 0x00, 0x00, 0x00,  // dwReserved
                              }});
  EXPECT_EQ(w.Ack(spec), expected);
}

// The ACK's body is counted in dwBodyLen alone: dwHeadLen stays at 31, and the three body bytes
// are one flag and an empty two-byte length.
TEST(PlainWireAck, OptionalBodyHasNoAuthInfoAndNoTraceId) {
  PlainPacketWriter w;
  AckSpec spec;
  spec.withBody = true;
  const Bytes expected = Cat({Head(0x10, 0x02, 0, 1, 31, 3),
                              {
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // key 0, compression 0,
                                  0x00, 0x00, 0x00, 0x00,              //   limit 0, reserved
                              },
                              {
                                  0x00,        // bHasAuthInfo
                                  0x00, 0x00,  // wSTraceIDLen
                              }});
  EXPECT_EQ(w.Ack(spec), expected);
}

// A refused ACK comes back as an empty byte vector, so a caller has to test for empty before it
// sends or indexes the result. The sizes tried are 129 bytes for the key and 65 for the public
// value.
TEST(PlainWireAck, OversizedKeysAreRefused) {
  PlainPacketWriter w;
  AckSpec spec;
  spec.keyMethod = 2;
  spec.key.assign(129, 1);
  EXPECT_TRUE(w.Ack(spec).empty());
  spec.keyMethod = 3;
  spec.dhPublic.assign(65, 1);
  EXPECT_TRUE(w.Ack(spec).empty());
}

// ---- Login packets ---------------------------------------------------------------------------

TEST(PlainWireLogin, WaitCarriesThreeValues) {
  PlainPacketWriter w;
  // SetSequence names the number the next packet will carry, not the last one used: Wait goes out
  // with 7 and NextSequence then reports 8.
  w.SetSequence(7);
  const Bytes expected = Cat({Head(0x30, 0x02, 0, 7, 21, 12),
                              {
                                  0x00, 0x00, 0x00, 0x03,  // dwPosition 3
                                  0x00, 0x00, 0x00, 0x0A,  // dwTotal 10
                                  0x00, 0x00, 0x00, 0x1E,  // dwRoughTime 30
                              }});
  EXPECT_EQ(w.Wait(3, 10, 30), expected);
  EXPECT_EQ(w.NextSequence(), 8u);
}

// The body is 4 + 16 + 8 for the relay info, 1 + 4 for compression, 4 for the mask and 12
// reserved, 49 bytes in all. The identity is copied byte by byte in array order, whereas the
// integers around it are turned to big-endian. The distinct byte values in each field make a
// swapped order or a shifted field visible.
TEST(PlainWireLogin, BingoCarriesRelayInfoCompressionAndTransMask) {
  PlainPacketWriter w;
  MarlRelayInfo relay{};
  relay.dwPosition = 0x01020304;
  for (int i = 0; i < 16; ++i) relay.szIdentity[i] = static_cast<uint8_t>(0xA0 + i);
  relay.ullServerID = 0x1122334455667788ull;
  const Bytes expected =
      Cat({Head(0x60, 0x02, 0, 1, 21, 49),
           {
               0x01, 0x02, 0x03, 0x04,                          // stRelayInfo.dwPosition
               0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,  // stRelayInfo.szIdentity
               0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  //
               0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // stRelayInfo.ullServerID
               0x02,                                            // bCompressMethod zlib
               0x00, 0x00, 0x01, 0x00,                          // dwCompressLimit 256
               0x00, 0x00, 0x00, 0x05,                          // dwTransMask 5
               0x00, 0x00, 0x00, 0x00,                          // dwReserve1
               0x00, 0x00, 0x00, 0x00,                          // dwReserve2
               0x00, 0x00, 0x00, 0x00,                          // dwReserve3
           }});
  EXPECT_EQ(w.Bingo(relay, 2, 256, 5), expected);
}

TEST(PlainWireLogin, AuthRspCarriesAccountAndTokens) {
  PlainPacketWriter w;
  // Value initialization zeroes the whole struct, so the expiry times and the extra-data version
  // and length that are not set below must appear on the wire as zeros.
  MarlAuthRsp rsp{};
  rsp.stAccount.wType = 1;
  rsp.stAccount.bFormat = 3;
  std::strcpy(rsp.stAccount.stValue.szSTRING, "ab");
  rsp.stAccount.ullUid = 9;
  rsp.wAuthType = 0x0102;
  // Token lengths count just the token's bytes, so "TK" is written as 00 02 and then two bytes.
  // The account string differs: its four-byte length includes the closing NUL, so "ab" is written
  // with length 3 and three bytes. Mixing up the two rules would shift the fields that follow.
  rsp.wAtkLen = 2;
  rsp.szAtk[0] = 'T';
  rsp.szAtk[1] = 'K';
  rsp.wRtkLen = 1;
  rsp.szRtk[0] = 'R';
  const Bytes expected = Cat({Head(0x20, 0x02, 0, 1, 21, 39),
                              {
                                  0x00, 0x01,                                      // wType
                                  0x03,                                            // bFormat
                                  0x00, 0x00, 0x00, 0x03, 'a',  'b',  0x00,        // stValue
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,  // ullUid
                                  0x01, 0x02,                                      // wAuthType
                                  0x00, 0x02, 'T',  'K',                           // access
                                  0x00, 0x00, 0x00, 0x00,                          // dwAtkExpireIn
                                  0x00, 0x01, 'R',                                 // refresh
                                  0x00, 0x00, 0x00, 0x00,                          // dwRtkExpireIn
                                  0x00, 0x00,  // wAuthExDataVersion
                                  0x00, 0x00,  // wAuthExDataLen
                              }});
  EXPECT_EQ(w.AuthRsp(rsp), expected);
}

// ---- Session packets -------------------------------------------------------------------------

TEST(PlainWireSession, MergedDataCarriesSplittersForAllButTheLastMessage) {
  // Splitters are message lengths, not offsets: "ab", "cde" and "f" give 2 and 3, where offsets
  // would give 2 and 5. The last length is left to the reader, as 6 - 2 - 3 = 1. Each splitter
  // adds two bytes to the extension, so dwHeadLen is 21 + 4 + 2 * 2 = 29.
  PlainPacketWriter w;
  DataSpec spec;
  spec.messages = {Text("ab"), Text("cde"), Text("f")};
  const Bytes expected = Cat({Head(0x40, 0x13, 0, 1, 29, 6),
                              {
                                  0x00,        // bCompressFlag
                                  0x00,        // bAllowLost
                                  0x00,        // bRouteFlag: no route
                                  0x02,        // bMsgSplitterCount
                                  0x00, 0x02,  // msgSplitter[0]
                                  0x00, 0x03,  // msgSplitter[1]
                              },
                              Text("abcdef")});
  EXPECT_EQ(w.Data(spec), expected);
}

// With one message the body length already says where it ends, so the count is 0 and the extension
// shrinks to its four fixed bytes, giving a head of 25. The body is the bare message, without a
// length in front.
TEST(PlainWireSession, SingleDataMessageHasNoSplitterAndNoPrefix) {
  PlainPacketWriter w;
  DataSpec spec;
  spec.messages = {Text("hi")};
  spec.allowLost = 1;
  const Bytes expected = Cat({Head(0x40, 0x13, 0, 1, 25, 2),
                              {
                                  0x00,  // bCompressFlag
                                  0x01,  // bAllowLost
                                  0x00,  // bRouteFlag
                                  0x00,  // bMsgSplitterCount
                              },
                              Text("hi")});
  EXPECT_EQ(w.Data(spec), expected);
}

// One message would normally have no splitter, but a non-empty splitters list is written as given,
// without being checked against the body. Here it claims 9 bytes in a 3-byte body, which lets a
// test send a receiver inconsistent lengths. The head is 21 + 4 + 2 = 27.
TEST(PlainWireSession, ForcedSplittersReplaceTheTrueOnes) {
  PlainPacketWriter w;
  DataSpec spec;
  spec.messages = {Text("abc")};
  spec.splitters = {0x0009};
  const Bytes expected = Cat({Head(0x40, 0x13, 0, 1, 27, 3),
                              {
                                  0x00, 0x00, 0x00,  // compress, allow lost, route
                                  0x01,              // bMsgSplitterCount
                                  0x00, 0x09,        // msgSplitter[0] beyond the body
                              },
                              Text("abc")});
  EXPECT_EQ(w.Data(spec), expected);
}

// The heartbeat fields travel in the extension and not in the body, so dwHeadLen is 21 + 4 + 8 + 3
// * 4 = 45 and dwBodyLen is 0. The time stamp uses more than 32 bits, so a truncated or
// half-swapped 64-bit write would show.
TEST(PlainWireSession, HeartbeatReplyEchoesTheExtension) {
  PlainPacketWriter w;
  MarlHeartBeat beat{};
  beat.dwSeq = 5;
  beat.ullTimeStamp = 0x0000018D12345678ull;
  beat.dwReserve1 = 1;
  beat.dwReserve2 = 2;
  beat.dwReserve3 = 3;
  const Bytes expected = Cat({Head(0x90, 0x01, 0, 1, 45, 0),
                              {
                                  0x00, 0x00, 0x00, 0x05,                          // dwSeq
                                  0x00, 0x00, 0x01, 0x8D, 0x12, 0x34, 0x56, 0x78,  // ullTimeStamp
                                  0x00, 0x00, 0x00, 0x01,                          // dwReserve1
                                  0x00, 0x00, 0x00, 0x02,                          // dwReserve2
                                  0x00, 0x00, 0x00, 0x03,                          // dwReserve3
                              }});
  EXPECT_EQ(w.Heartbeat(beat), expected);
}

// The token has a two-byte length without a closing NUL, so the body is 2 + 2 + 3 + 4 = 11 bytes.
// The expiry 3600 is 0x0E10.
TEST(PlainWireSession, TokenRefreshCarriesLeadingFieldTokenAndExpiry) {
  PlainPacketWriter w;
  const Bytes expected = Cat({Head(0x70, 0x02, 0, 1, 21, 11),
                              {
                                  0x00, 0x01,                 // wAuthType (the leading field)
                                  0x00, 0x03, 't', 'o', 'k',  // wAtkLen, szAtk
                                  0x00, 0x00, 0x0E, 0x10,     // dwAtkExpireIn 3600
                              }});
  EXPECT_EQ(w.TokenRefresh(1, Text("tok"), 3600), expected);
}

// The route is a 64-bit big-endian number, so 12345, which is 0x3039, fills the last two of eight
// bytes.
TEST(PlainWireSession, RouteChangeCarriesTheRoute) {
  PlainPacketWriter w;
  const Bytes expected =
      Cat({Head(0x80, 0x02, 0, 1, 21, 8), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x39}});
  EXPECT_EQ(w.RouteChange(12345), expected);
}

TEST(PlainWireSession, StopNoticeCarriesReasonCodeAndServer) {
  PlainPacketWriter w;
  // The values are matched to the members by position. The first three are all numbers, so
  // reordering the members of StopSpec would still compile and send them in the wrong fields; the
  // distinct values here expose that. The id is written with its NUL counted, so the body is 4 + 4
  // + 4 + 2 + 4 + 3 = 21 bytes.
  StopSpec spec{10001, 0x10000002, 0x7F000001, 8080, "ab"};
  const Bytes expected = Cat({Head(0x50, 0x02, 0, 1, 21, 21),
                              {
                                  0x00, 0x00, 0x27, 0x11,                  // dwCode 10001
                                  0x10, 0x00, 0x00, 0x02,                  // dwExErrCode
                                  0x7F, 0x00, 0x00, 0x01,                  // dwNorbinIp 127.0.0.1
                                  0x1F, 0x90,                              // wNorbinPort 8080
                                  0x00, 0x00, 0x00, 0x03, 'a', 'b', 0x00,  // szNorbinId
                              }});
  EXPECT_EQ(w.StopNotice(spec), expected);
}

// Type and sequence belong to the extension of 4 + 4 + 2 + 4 + 4 = 18 bytes, which makes the head
// 39 bytes long; the body holds just the data. The dwSeq here is the caller's 9 and is separate
// from the packet sequence in the head, which is 1.
TEST(PlainWireSession, TransDataCarriesTypeAndSequence) {
  PlainPacketWriter w;
  const Bytes expected = Cat({Head(0x40, 0x23, 0, 1, 39, 1),
                              {
                                  0x00, 0x00, 0x00, 0x07,  // dwTransType
                                  0x00, 0x00, 0x00, 0x09,  // dwSeq
                                  0x00, 0x00,              // wExtendDataLen
                                  0x00, 0x00, 0x00, 0x00,  // dwReserve1
                                  0x00, 0x00, 0x00, 0x00,  // dwReserve2
                              },
                              Text("x")});
  EXPECT_EQ(w.TransData(7, 9, Text("x")), expected);
}

TEST(PlainWireSession, EncryptedPayloadSetsTheFlagAndTheEncryptedLength) {
  // The cipher is handed over by address, so it is declared before the writer and outlives it. The
  // same object decrypts the body further down.
  PlainCipher cipher;
  const Bytes key(16, 0x42);
  cipher.Set(plain::kEncryptTrailer, key.data(), key.size());
  PlainPacketWriter w;
  w.SetCipher(&cipher);
  const Bytes packet = w.RouteChange(1);
  // An 8-byte body takes one 16-byte block under the trailer framing.
  ASSERT_EQ(packet.size(), 21u + 16u);
  // Offset 8 follows the four two-byte fields of magic, versions and command. The length checked
  // next is at offset 17, the last four bytes of the 21-byte head, and must give the encrypted
  // size of 16 rather than the plain size of 8, because a receiver uses it to find the end of the
  // packet.
  EXPECT_EQ(packet[8], 1);  // bEncrypted
  EXPECT_EQ(plain::LoadBE32(packet.data() + 17), 16u);
  // The body is checked by decrypting it instead of against fixed cipher bytes. It must give back
  // the plain route, 1 as eight big-endian bytes.
  Bytes body;
  ASSERT_EQ(cipher.Decrypt(packet.data() + 21, 16, body), plain::kWireOk);
  EXPECT_EQ(body, (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  // Packets without payload stay unencrypted.
  EXPECT_EQ(w.Heartbeat(MarlHeartBeat{})[8], 0);
}

// One counter serves all commands: the three packets differ in command, and the last has no body,
// yet dwSequence at offset 9 goes 1, 2, 3. An encrypted or empty payload does not matter to this
// field, as it is part of the plain head.
TEST(PlainWireSession, SequenceNumbersCountEveryPacket) {
  PlainPacketWriter w;
  EXPECT_EQ(plain::LoadBE32(w.RouteChange(1).data() + 9), 1u);
  EXPECT_EQ(plain::LoadBE32(w.Wait(0, 0, 0).data() + 9), 2u);
  EXPECT_EQ(plain::LoadBE32(w.Heartbeat(MarlHeartBeat{}).data() + 9), 3u);
}

// ---- Faulty packets --------------------------------------------------------------------------

TEST(PlainWireFaults, MagicAndLengthsAreReplacedInPlace) {
  PlainPacketWriter w;
  const Bytes packet = w.RouteChange(1);
  // WithMagic returns a changed copy and leaves its argument alone, so the original packet can be
  // compared with it and used again for the length case. All bytes from offset 2 on must be equal.
  const Bytes magic = plain::WithMagic(packet, 0x6633);
  EXPECT_EQ(magic[0], 0x66);
  EXPECT_EQ(magic[1], 0x33);
  EXPECT_TRUE(std::equal(packet.begin() + 2, packet.end(), magic.begin() + 2));
  // Only the declared length changes. The packet still has its 8 body bytes while it claims
  // 0xFFFFFFF0, and dwHeadLen keeps its value of 21.
  const Bytes longer = plain::WithBodyLength(packet, 0xFFFFFFF0u);
  EXPECT_EQ(plain::LoadBE32(longer.data() + 17), 0xFFFFFFF0u);
  EXPECT_EQ(plain::HeadLength(longer), 21u);
  // With 20 bytes, one less than a complete head, HeadLength answers 0 instead of reading a
  // length, so 0 means that there is no head to read.
  EXPECT_EQ(plain::HeadLength(Bytes(20, 0)), 0u);
}

// ---- Framing of client packets ---------------------------------------------------------------

// A SYN as a fresh client sends it: key method 0, no encryption, service 0x11223344, client
// type 0x39A0, account type 1 "ab", compression list 3, sequence 1.
Bytes ClientSyn() {
  // The extension adds up to 38 bytes, which with the 21-byte head gives the 59 (0x3B) in
  // dwHeadLen. Anyone who adds or removes a field has to change that length by hand. The framing
  // tests also overwrite offset 16, the low byte of dwHeadLen, so the head's layout must stay as
  // it is.
  return Cat({{
                  0x33, 0x66, 0x00, 0x0B, 0x00, 0x0C,  // magic, versions 11 and 12
                  0x10, 0x01,                          // SYN
                  0x00,                                // bEncrypted
                  0x00, 0x00, 0x00, 0x01,              // dwSequence 1
                  0x00, 0x00, 0x00, 0x3B,              // dwHeadLen 59
                  0x00, 0x00, 0x00, 0x00,              // dwBodyLen 0
              },
              {
                  0x00,                                 // bKeyMethod
                  0x00,                                 // bEncMethod
                  0x11, 0x22, 0x33, 0x44,               // dwServiceID
                  0x00, 0x00, 0x39, 0xA0,               // iClientType
                  0x00, 0x01,                           // stAccount.wType
                  0x03,                                 // stAccount.bFormat
                  0x00, 0x00, 0x00, 0x03, 'a', 'b', 0,  // stAccount.stValue
                  0x00, 0x00, 0x00, 0x00,               // dwTransMask
                  0x00, 0x00, 0x00, 0x00,               // dwReserved2
                  0x00,                                 // bHasRelayInfo
                  0x00,                                 // bHasAuthInfo
                  0x03,                                 // bSupportCompressMethodList
                  0x00,                                 // bRouteFlag
                  0x00, 0x00, 0x00, 0x00,               // dwReserved
                  0x00, 0x00,                           // wCTraceIDLen
              }});
}

// FramePacket reports through two outputs: p receives the decoded head and the payload, and used
// receives the number of bytes the packet took. The 1 << 20 argument is the upper limit for a
// packet's length. The checks read the values in host order, so 00 00 39 A0 must come back as
// 0x39A0.
TEST(PlainWireFraming, ClientSynIsFramedAndDecoded) {
  const Bytes syn = ClientSyn();
  ClientPacket p;
  size_t used = 0;
  ASSERT_EQ(plain::FramePacket(syn.data(), syn.size(), 1 << 20, p, used), plain::kWireOk);
  EXPECT_EQ(used, syn.size());
  EXPECT_EQ(p.pkg.stBase.wCommand, MARL_CMD_SYN);
  EXPECT_EQ(p.pkg.stExtend.stSyn.dwServiceID, 0x11223344u);
  EXPECT_EQ(p.pkg.stExtend.stSyn.iClientType, 0x39A0);
  EXPECT_STREQ(p.pkg.stExtend.stSyn.stAccount.stValue.szSTRING, "ab");
  EXPECT_EQ(p.pkg.stExtend.stSyn.bSupportCompressMethodList, 3);
  EXPECT_TRUE(p.payload.empty());
}

TEST(PlainWireFraming, EveryPrefixNeedsMoreAndTwoPacketsFrameOneByOne) {
  const Bytes syn = ClientSyn();
  ClientPacket p;
  size_t used = 0;
  // The loop stops one byte short of the whole packet, as that length would frame. It starts at 0,
  // so empty input also counts as incomplete rather than as an error. A reader can thus keep
  // collecting bytes and call again for as long as it gets kWireNeedMore.
  for (size_t n = 0; n < syn.size(); ++n) {
    EXPECT_EQ(plain::FramePacket(syn.data(), n, 1 << 20, p, used), plain::kWireNeedMore) << n;
  }
  // Of the 118 bytes only the first 59 are reported as used. The caller has to drop exactly that
  // many before framing again, or the second packet would be lost or read from the wrong place.
  const Bytes two = Cat({syn, syn});
  ASSERT_EQ(plain::FramePacket(two.data(), two.size(), 1 << 20, p, used), plain::kWireOk);
  EXPECT_EQ(used, syn.size());
}

TEST(PlainWireFraming, HostileHeadsAreRefused) {
  const Bytes syn = ClientSyn();
  ClientPacket p;
  size_t used = 0;
  // Only the second magic byte is off, 0x67 for 0x66, so a check of the first byte alone would let
  // this through.
  Bytes magic = plain::WithMagic(syn, 0x3367);
  EXPECT_EQ(plain::FramePacket(magic.data(), magic.size(), 1 << 20, p, used), plain::kWireBadMagic);
  // dwHeadLen + dwBodyLen that wraps 32 bits is judged in 64 bits.
  Bytes wrapped = plain::WithBodyLength(syn, 0xFFFFFFFFu - 0x3Bu + 11u);
  // The body length works out to 0xFFFFFFCF. Added to the head length 0x3B it gives 0x10000000A,
  // which in 32 bits would be 10 and look like a tiny packet. In 64 bits it is far above the 1 <<
  // 20 limit, hence kWireTooLong.
  EXPECT_EQ(plain::FramePacket(wrapped.data(), wrapped.size(), 1 << 20, p, used),
            plain::kWireTooLong);
  Bytes shortHead = syn;
  // Offset 16 is the low byte of dwHeadLen and the three bytes above it are zero, so the length
  // becomes 20. Accepting it would leave a negative size for the extension, since the fixed head
  // alone takes 21.
  shortHead[16] = 20;  // dwHeadLen below the head itself
  EXPECT_EQ(plain::FramePacket(shortHead.data(), shortHead.size(), 1 << 20, p, used),
            plain::kWireCodec);
  Bytes cut = syn;
  // A head length of 48 leaves 27 bytes for an extension that needs 38, so decoding runs out
  // inside dwReserved2, one byte before its end. All 48 bytes are present in the input, which is
  // why the answer is kWireCodec and not kWireNeedMore: more input could not repair it.
  cut[16] = 0x30;  // dwHeadLen shorter than the extension that follows
  EXPECT_EQ(plain::FramePacket(cut.data(), cut.size(), 1 << 20, p, used), plain::kWireCodec);
}

TEST(PlainWireFraming, HostileBytesNeverReadPastTheInput) {
  // Heads with the magic and small random lengths, then random bytes: every outcome is a code.
  uint32_t x = 0x2545F491u;
  // A xorshift generator with a fixed seed gives the same inputs on each run, so a failing round
  // can be repeated. The seed must not be 0, because shifts and XOR would then yield 0 for ever.
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  ClientPacket p;
  for (int round = 0; round < 20000; ++round) {
    // Buffers hold 21 to 140 bytes, while the lengths written below claim a head of 21 to 160 and
    // a body of 0 to 39. The mix covers packets that are complete, cut short or followed by extra
    // bytes. The head is always long enough for the writes at offsets 13 and 17.
    Bytes b(21 + next() % 120);
    for (uint8_t& c : b) c = static_cast<uint8_t>(next());
    b[0] = 0x33;
    b[1] = 0x66;
    b[2] = 0;
    b[3] = static_cast<uint8_t>(1 + next() % 11);
    plain::StoreBE32(b.data() + 13, 21 + next() % 140);
    plain::StoreBE32(b.data() + 17, next() % 40);
    size_t used = 0;
    const int rc = plain::FramePacket(b.data(), b.size(), 1 << 20, p, used);
    // Only three codes are possible: the magic is right, so kWireBadMagic cannot occur, and the
    // largest claimed size, 160 + 39 = 199, stays far below the limit that leads to kWireTooLong.
    ASSERT_TRUE(rc == plain::kWireOk || rc == plain::kWireNeedMore || rc == plain::kWireCodec)
        << rc;
    // The used count is checked on success only, since that is when a caller would skip that many
    // bytes; a count above the buffer size would move it past the end.
    if (rc == plain::kWireOk) {
      ASSERT_LE(used, b.size());
    }
  }
}

// ---- Compression against the libraries ------------------------------------------------------

TEST(PlainWireCompression, OutputIsTheLibraryFormat) {
  Bytes data;
  // The string literal is indexed directly, so the data repeats every six bytes. That gives both
  // formats matches to encode, and not just literal bytes.
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<uint8_t>("abcabd"[i % 6]));
  Bytes lz;
  ASSERT_EQ(plain::Compress(plain::kCompressLz4, data.data(), data.size(), lz), plain::kWireOk);
  // An LZ4 block does not store its original size, so the library is given the output capacity and
  // its return value, the number of bytes written, is compared with the expected 3000. A negative
  // return would mean a malformed block.
  Bytes back(data.size());
  ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(lz.data()),
                                reinterpret_cast<char*>(back.data()), static_cast<int>(lz.size()),
                                static_cast<int>(back.size())),
            static_cast<int>(data.size()));
  EXPECT_EQ(back, data);
  Bytes z;
  ASSERT_EQ(plain::Compress(plain::kCompressZlib, data.data(), data.size(), z), plain::kWireOk);
  // uncompress uses length in both directions: it must hold the buffer's capacity before the call
  // and holds the number of bytes produced afterwards.
  uLongf length = back.size();
  ASSERT_EQ(uncompress(back.data(), &length, z.data(), z.size()), Z_OK);
  EXPECT_EQ(length, data.size());
  EXPECT_EQ(back, data);
  // And the inverse reads what the libraries write.
  Bytes lib(compressBound(data.size()));
  // libLength also goes in as capacity and comes out as the stream's size. The vector keeps its
  // compressBound size, so Decompress below is given libLength; lib.size() would add unused bytes
  // after the stream.
  uLongf libLength = lib.size();
  ASSERT_EQ(compress2(lib.data(), &libLength, data.data(), data.size(), 9), Z_OK);
  Bytes out;
  ASSERT_EQ(plain::Decompress(plain::kCompressZlib, lib.data(), libLength, 1 << 16, out),
            plain::kWireOk);
  EXPECT_EQ(out, data);
}

TEST(PlainWireCompression, BoundsAndBadInputFail) {
  Bytes data(5000, 'a');
  Bytes lz;
  ASSERT_EQ(plain::Compress(plain::kCompressLz4, data.data(), data.size(), lz), plain::kWireOk);
  Bytes out;
  // The limit is inclusive: 5000 bytes do not fit a limit of 4999 and fail, and the same block
  // succeeds with a limit of exactly 5000.
  EXPECT_EQ(plain::Decompress(plain::kCompressLz4, lz.data(), lz.size(), 4999, out),
            plain::kWireCompress);
  EXPECT_EQ(plain::Decompress(plain::kCompressLz4, lz.data(), lz.size(), 5000, out),
            plain::kWireOk);
  // A zlib stream names its method in the low four bits of the first byte, and deflate is 8. 0xFF
  // has 15 there, so the input is rejected at its header.
  const Bytes junk = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(plain::Decompress(plain::kCompressZlib, junk.data(), junk.size(), 100, out),
            plain::kWireCompress);
  // kCompressNone is an error for Compress and not a plain copy, so callers must handle
  // uncompressed data themselves before they call it.
  EXPECT_EQ(plain::Compress(plain::kCompressNone, data.data(), data.size(), out),
            plain::kWireCompress);
}

// The output is sized from the compressed block, so the most compressible input (one repeated
// byte, for which both formats reach their highest ratio) must still come back whole, up to
// and exactly at the limit.
TEST(PlainWireCompression, HighestRatioBlocksInflateWhole) {
  const Bytes data(1 << 20, 0);
  for (int method : {plain::kCompressLz4, plain::kCompressZlib}) {
    SCOPED_TRACE(method);
    Bytes packed;
    ASSERT_EQ(plain::Compress(method, data.data(), data.size(), packed), plain::kWireOk);
    // The packed block must be below 1/200 of the data, here at most 5242 bytes for 1048576. This
    // makes sure that the input really reaches a high ratio; otherwise an output buffer sized by
    // too small a factor could pass unnoticed.
    ASSERT_LT(packed.size() * 200, data.size());
    Bytes out;
    ASSERT_EQ(plain::Decompress(method, packed.data(), packed.size(), data.size(), out),
              plain::kWireOk);
    EXPECT_EQ(out, data);
    // One byte less than the data needs must give an error, not a result cut off at the limit.
    EXPECT_EQ(plain::Decompress(method, packed.data(), packed.size(), data.size() - 1, out),
              plain::kWireCompress);
  }
}

TEST(PlainWireCompression, CompressIfSmallerKeepsIncompressibleDataPlain) {
  PlainPacketWriter w;
  DataSpec spec;
  Bytes noise;
  uint32_t x = 12345;
  for (int i = 0; i < 64; ++i) {
    // A linear congruential generator modulo 2^32 has low bits with very short cycles, the lowest
    // one simply alternating. The top byte is taken because its pattern is far less regular and
    // leaves LZ4 nothing to match.
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<uint8_t>(x >> 24));
  }
  spec.messages = {noise};
  spec.compress = plain::kCompressLz4;
  spec.compressIfSmaller = true;
  const Bytes packet = w.Data(spec);
  // The size 25 + 64 is the head with its four extension bytes and the unchanged message. LZ4
  // would make 64 bytes without a match longer, as it adds a token and a length byte, so the
  // writer keeps them plain and clears the flag at offset 21.
  ASSERT_EQ(packet.size(), 25u + noise.size());
  EXPECT_EQ(packet[21], 0);  // bCompressFlag
  // Without compressIfSmaller the compressed form is sent even when it is longer, and the flag
  // then names the method, 1 for LZ4.
  spec.compressIfSmaller = false;
  EXPECT_EQ(w.Data(spec)[21], 1);
}

// ---- Key agreement against an independent computation ----------------------------------------

constexpr char kPrime512[] =
    "F8AB8794974D4E84068816DDCC4A7E20403B51C42FCAD0302D5CA4D474D9E138717BB8606FAB4259CC4787D8A28A"
    "D7A63CA79D49EB53AC191C21E09B12EBCBB5";

using test_support::Hex;

// MD5 of the minimal big-endian bytes of B^x mod p, computed by Python.
std::string PythonDhKey(const std::string& p, const std::string& x, const std::string& b) {
  // The three numbers are pasted into a shell command, so they must be plain hex digits. Leading
  // zero bytes of the secret are dropped before hashing, because to_bytes gets the minimal length:
  // a 505-bit secret takes (505 + 7) / 8 = 64 bytes, a 504-bit one 63. The server has to hash the
  // same form, or the keys would differ for the occasional short secret.
  const std::string cmd = "/usr/bin/python3 -c \"import hashlib; p=int('" + p + "',16); x=int('" +
                          x + "',16); b=int('" + b +
                          "',16); s=pow(b,x,p); print(hashlib.md5(s.to_bytes((s.bit_length()+7)"
                          "//8,'big')).hexdigest())\"";
  FILE* f = popen(cmd.c_str(), "r");
  // Failure gives an empty string, both here and when the command prints nothing, for instance
  // because the interpreter is not at that path. The caller's comparison with 32 hex digits then
  // fails instead of passing by accident.
  if (f == nullptr) return {};
  char line[128] = {};
  // The line is read before pclose, which ends the stream. An MD5 digest prints as 32 characters
  // and a newline, so 128 bytes are enough.
  const bool got = std::fgets(line, sizeof(line), f) != nullptr;
  pclose(f);
  std::string s = got ? line : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(PlainWireDh, ServerKeyIsMd5OfTheSharedSecret) {
  // The server chooses its private value y itself, so no fixed key can be expected. The test
  // relies on both sides reaching the same secret: the server computes A^y and the Python helper
  // B^x, and both equal 2^(xy) mod p. They agree only if the server also uses 2 as its generator.
  PlainDhResponder dh;
  ASSERT_TRUE(dh.SetPrime(kPrime512));
  // The client's side with a fixed private value: A = 2^x mod p.
  const std::string xHex = "1234567890ABCDEF1234567890ABCDEF";
  // BN_hex2bn allocates a number when the pointer it is given is null, so p and x must start as
  // nullptr, and they are freed below with the others.
  BIGNUM* p = nullptr;
  BIGNUM* x = nullptr;
  BN_hex2bn(&p, kPrime512);
  BN_hex2bn(&x, xHex.c_str());
  BIGNUM* g = BN_new();
  BIGNUM* a = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_set_word(g, 2);
  BN_mod_exp(a, g, x, p, ctx);
  // BN_num_bytes gives the length without leading zeros and BN_bn2bin writes exactly that many
  // bytes, so the buffer must have this size before the copy. The copy also lets the numbers be
  // freed before Respond is called.
  Bytes aBytes(static_cast<size_t>(BN_num_bytes(a)));
  BN_bn2bin(a, aBytes.data());
  BN_free(p);
  BN_free(x);
  BN_free(g);
  BN_free(a);
  BN_CTX_free(ctx);

  Bytes b, key;
  ASSERT_TRUE(dh.Respond(aBytes.data(), aBytes.size(), b, key));
  // This check has to stop the test on failure, because b[0] is read below.
  ASSERT_FALSE(b.empty());
  EXPECT_LE(b.size(), 64u);
  EXPECT_NE(b[0], 0);  // minimal big-endian form
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(Hex(key), PythonDhKey(kPrime512, xHex, Hex(b)));
}

TEST(PlainWireDh, OutOfRangeValuesAndPrimesAreRefused) {
  PlainDhResponder dh;
  EXPECT_FALSE(dh.SetPrime(""));
  EXPECT_FALSE(dh.SetPrime("XYZ"));
  // Two hex digits make a byte, so 130 digits are 65 bytes, one more than the 64 a 512-bit prime
  // takes. The refusals do not spoil the object: the valid prime on the next line is still
  // accepted.
  EXPECT_FALSE(dh.SetPrime(std::string(130, 'F')));  // 65 bytes
  ASSERT_TRUE(dh.SetPrime("F3A8AD5F7409CC65"));
  Bytes b, key;
  // A public value of 1 gives the secret 1 for any private value, and p - 1 gives only 1 or p - 1.
  // Either would make the key predictable, so both ends of the range are refused, while 2 is
  // accepted.
  const Bytes one = {0x01};
  EXPECT_FALSE(dh.Respond(one.data(), one.size(), b, key));
  const Bytes pMinus1 = {0xF3, 0xA8, 0xAD, 0x5F, 0x74, 0x09, 0xCC, 0x64};
  EXPECT_FALSE(dh.Respond(pMinus1.data(), pMinus1.size(), b, key));
  const Bytes two = {0x02};
  EXPECT_TRUE(dh.Respond(two.data(), two.size(), b, key));
}

// ---- Payload cipher --------------------------------------------------------------------------

TEST(PlainWireCipher, MethodsRoundTripAndRefuseWithoutKey) {
  const Bytes key(16, 0x11);
  // The text has 20 bytes, which is not a multiple of the 16-byte block, so the encrypting methods
  // must also restore the exact length of a partly filled last block.
  const Bytes data = Text("hello, access server");
  for (int method : {plain::kEncryptNone, plain::kEncryptTrailer, plain::kEncryptFramed}) {
    PlainCipher c;
    c.Set(method, key.data(), key.size());
    Bytes enc, dec;
    ASSERT_EQ(c.Encrypt(data.data(), data.size(), enc), plain::kWireOk) << method;
    // EncryptedLength must predict the size from the plain length alone and agree with what
    // Encrypt really produces, for each method including kEncryptNone.
    EXPECT_EQ(static_cast<int64_t>(enc.size()), c.EncryptedLength(data.size()));
    ASSERT_EQ(c.Decrypt(enc.data(), enc.size(), dec), plain::kWireOk) << method;
    EXPECT_EQ(dec, data);
  }
  PlainCipher none;
  none.Set(plain::kEncryptTrailer, nullptr, 0);
  Bytes out;
  EXPECT_EQ(none.Encrypt(data.data(), data.size(), out), plain::kWireNoKey);
  // HasKey only tells that some key was set, not that it can be used: with 8 bytes it is true, yet
  // Encrypt still answers kWireNoKey. Callers need to look at the code from Encrypt and not rely
  // on HasKey.
  const Bytes shortKey(8, 1);
  none.Set(plain::kEncryptFramed, shortKey.data(), shortKey.size());
  EXPECT_TRUE(none.HasKey());
  EXPECT_EQ(none.Encrypt(data.data(), data.size(), out), plain::kWireNoKey);
  PlainCipher wrong;
  const Bytes other(16, 0x12);
  PlainCipher right;
  // Both ciphers use the same method and differ only in key bytes, 0x11 against 0x12, so the
  // failed Decrypt comes from the key alone. It is reported as kWireCipher, which is distinct from
  // the kWireNoKey of a missing key.
  right.Set(plain::kEncryptTrailer, key.data(), key.size());
  wrong.Set(plain::kEncryptTrailer, other.data(), other.size());
  Bytes enc;
  ASSERT_EQ(right.Encrypt(data.data(), data.size(), enc), plain::kWireOk);
  EXPECT_EQ(wrong.Decrypt(enc.data(), enc.size(), out), plain::kWireCipher);
}

}  // namespace
