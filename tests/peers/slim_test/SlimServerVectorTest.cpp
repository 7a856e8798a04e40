// The slim access server's bytes, pinned by vectors worked out by hand from the message
// tables: the ACK of each key mode, AUTH_RSP, WAIT, BINGO, the data echo, the notices, the
// compact and the faulty heads. Encrypted payloads are opened with OpenSSL's raw AES, not with
// the protocol's own cipher code.
//
// Reading the literals: a TLV message is magic 0xAA, a 4-byte big-endian total length, then
// fields; a field is varint(id * 16 + wire type), wire types 0 varint, 1 one byte, 5 a 4-byte
// length and content. Head fields (struct field 1 of the packet): 1 magic, 2, 3 version,
// 4 command, 5 sign counter, 6 encrypted flag, 7 sequence, 8 head length, 9 body length.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "SlimTestSupport.h"
#include "marl/cipher/MarlCipherConstants.h"

namespace {

using namespace slim_test;
using vorna_peer::PacketFault;
using vorna_peer::SlimAccessServer;
using vorna_peer::SlimObserved;
using vorna_peer::SlimServerConfig;

// Signature of game id 12345, key "key", counter 16, separator "|#": sha1("12345|#key|#16").
const char kSignatureCounter16[] = "fca88b163a34d4d38f11ed5686638062f7517767";

SlimServerConfig VectorConfig() {
  SlimServerConfig cfg;
  cfg.gameKey = "key";
  cfg.signCounter = 0x10;  // one varint byte per counter in the literals
  cfg.relayServerId = 300;
  return cfg;
}

class SlimServerVectors : public ::testing::Test {
 protected:
  void Start(const SlimServerConfig& cfg) {
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    ASSERT_TRUE(client.Connect(server->Port()));
  }
  ServerPacket Next() {
    ServerPacket p;
    EXPECT_TRUE(NextPacket(*server, client, p));
    return p;
  }
  // SYN -> ACK -> AUTH_REQ (method 0): returns the ACK.
  ServerPacket Handshake() {
    EXPECT_TRUE(client.Send(ClientSyn()));
    ServerPacket ack = Next();
    EXPECT_TRUE(client.Send(ClientAuthReq(cipher, kSignatureCounter16, 0x10)));
    return ack;
  }
  // Through the BINGO, for a config without WAITs.
  void ToSession() {
    Handshake();
    ServerPacket rsp = Next(), bingo = Next();
    ASSERT_EQ(bingo.pkg.stBase.wCommand, 0x6002);
  }

  std::unique_ptr<SlimAccessServer> server;
  RawClient client;
  ClientCipher cipher;
};

TEST_F(SlimServerVectors, AckWithoutKey) {
  Start(VectorConfig());
  ASSERT_TRUE(client.Send(ClientSyn()));
  ServerPacket ack = Next();
  const Bytes expected = {
      0xAA, 0x00, 0x00, 0x00, 0x3E,        // varint form, T = 62
      0x15, 0x00, 0x00, 0x00, 0x17,        // field 1: head, 23 bytes
      0x10, 0xE6, 0x86, 0x01,              //   magic 0x4366
      0x20, 0x00,                          //   field 2: 0
      0x30, 0x01,                          //   version 1
      0x40, 0x82, 0x20,                    //   command 0x1002
      0x50, 0x10,                          //   sign counter 0x10
      0x61, 0x00,                          //   not encrypted
      0x70, 0x01,                          //   sequence 1
      0x80, 0x01, 0x00,                    //   head length 0
      0x90, 0x01, 0x00,                    //   body length 0
      0x25, 0x00, 0x00, 0x00, 0x18,        // field 2: extension, 24 bytes
      0xA5, 0x80, 0x04, 0x00, 0x00, 0x00,  //   member 0x1002 (ACK), 17 bytes
      0x11,                                //
      0x11, 0x00,                          //     encryption method 0
      0x21, 0x00,                          //     key mode 0
      0x35, 0x00, 0x00, 0x00, 0x02,        //     key information, 2 bytes:
      0x01, 0x00,                          //       member 0 (none)
      0x41, 0x00,                          //     compression method 0
      0x50, 0x00,                          //     compression threshold 0
      0x60, 0x00,                          //     reserved
  };
  EXPECT_EQ(ack.head, expected);
  EXPECT_TRUE(ack.payload.empty());
  SlimObserved seen = server->Observed();
  ASSERT_EQ(seen.syns.size(), 1u);
  EXPECT_EQ(seen.syns[0].syn.llGameID, 12345);
  EXPECT_EQ(seen.syns[0].syn.iUnitID, 77);
  EXPECT_STREQ(seen.syns[0].syn.stAccount.stValue.szSTRING, "alice");
}

TEST_F(SlimServerVectors, AckWithKeyInClear) {
  SlimServerConfig cfg = VectorConfig();
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = 3;
  cfg.compressMethod = 1;
  cfg.compressThreshold = 100;
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  ServerPacket ack = Next();
  const Bytes expected = {
      0xAA, 0x00, 0x00, 0x00, 0x58,                    // T = 88
      0x15, 0x00, 0x00, 0x00, 0x17,                    // head, 23 bytes
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //   magic, 0, version 1
      0x40, 0x82, 0x20, 0x50, 0x10, 0x61, 0x00,        //   0x1002, counter 0x10, flag 0
      0x70, 0x01, 0x80, 0x01, 0x00, 0x90, 0x01, 0x00,  //   sequence 1, head and body length 0
      0x25, 0x00, 0x00, 0x00, 0x32,                    // extension, 50 bytes
      0xA5, 0x80, 0x04, 0x00, 0x00, 0x00, 0x2B,        //   ACK, 43 bytes
      0x11, 0x03,                                      //     encryption method 3
      0x21, 0x02,                                      //     key mode 2
      0x35, 0x00, 0x00, 0x00, 0x1C,                    //     key information, 28 bytes:
      0x25, 0x00, 0x00, 0x00, 0x17,                    //       member 2 (key), 23 bytes
      0x11, 0x10,                                      //         length 16
      0x25, 0x00, 0x00, 0x00, 0x10,                    //         value, 16 bytes
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  //
      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,  //
      0x41, 0x01,                                      //     compression method 1 (LZ4)
      0x50, 0x64,                                      //     threshold 100
      0x60, 0x00,                                      //     reserved
  };
  EXPECT_EQ(ack.head, expected);
  EXPECT_TRUE(ack.payload.empty());
}

TEST_F(SlimServerVectors, AckWithDiffieHellmanValue) {
  // p = 2^32 - 5, the server's exponent 0x1234567: B = 2^x mod p = 0x6726DFC6. The client's
  // A = 2^0x7654321 mod p = 0xCDEC9016; secret A^x mod p = 0x4DA0A249 (python's pow).
  SlimServerConfig cfg = VectorConfig();
  cfg.keyMode = vorna_peer::kSlimKeyRawDh;
  cfg.encMethod = 4;
  cfg.dhPrimeHex = "FFFFFFFB";
  cfg.dhPrivateHex = "1234567";
  Start(cfg);
  const Bytes a = {0xCD, 0xEC, 0x90, 0x16};
  SynOptions o;
  o.dhPublic = &a;
  ASSERT_TRUE(client.Send(ClientSyn(o)));
  ServerPacket ack = Next();
  const Bytes expected = {
      0xAA, 0x00, 0x00, 0x00, 0x4C,                    // T = 76
      0x15, 0x00, 0x00, 0x00, 0x17,                    // head, 23 bytes
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //
      0x40, 0x82, 0x20, 0x50, 0x10, 0x61, 0x00,        //
      0x70, 0x01, 0x80, 0x01, 0x00, 0x90, 0x01, 0x00,  //
      0x25, 0x00, 0x00, 0x00, 0x26,                    // extension, 38 bytes
      0xA5, 0x80, 0x04, 0x00, 0x00, 0x00, 0x1F,        //   ACK, 31 bytes
      0x11, 0x04,                                      //     encryption method 4
      0x21, 0x03,                                      //     key mode 3
      0x35, 0x00, 0x00, 0x00, 0x10,                    //     key information, 16 bytes:
      0x35, 0x00, 0x00, 0x00, 0x0B,                    //       member 3 (raw DH), 11 bytes
      0x10, 0x04,                                      //         size 4
      0x25, 0x00, 0x00, 0x00, 0x04,                    //         B, 4 bytes
      0x67, 0x26, 0xDF, 0xC6,                          //
      0x41, 0x00, 0x50, 0x00, 0x60, 0x00,              //     no compression, reserved
  };
  EXPECT_EQ(ack.head, expected);
  // Session key: MD5 of the secret's bytes 4D A0 A2 49.
  const Bytes key = {0x42, 0x9d, 0x18, 0x03, 0x54, 0x01, 0xfb, 0x65,
                     0x38, 0xf1, 0xf3, 0x70, 0x11, 0x6c, 0x0b, 0x07};
  EXPECT_EQ(server->LastSessionKey(), key);
}

TEST_F(SlimServerVectors, AuthRspWaitAndBingo) {
  SlimServerConfig cfg = VectorConfig();
  cfg.waits = {{3, 10, 30}};
  Start(cfg);
  Handshake();
  ServerPacket rsp = Next(), wait = Next(), bingo = Next();

  const Bytes rspHead = {
      0xAA, 0x00, 0x00, 0x00, 0x2A,                    // T = 42
      0x15, 0x00, 0x00, 0x00, 0x17,                    // head, 23 bytes
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //   magic, 0, version 1
      0x40, 0x82, 0x40,                                //   command 0x2002
      0x50, 0x11,                                      //   counter 0x11
      0x61, 0x00, 0x70, 0x02,                          //   flag 0, sequence 2
      0x80, 0x01, 0x00, 0x90, 0x01, 0x46,              //   head length 0, body length 70
      0x25, 0x00, 0x00, 0x00, 0x04,                    // extension, 4 bytes:
      0xA1, 0x80, 0x08, 0x00,                          //   member 0x2002, one byte 0
  };
  const Bytes rspBody = {
      0xAA, 0x00, 0x00, 0x00, 0x46,              // body, 70 bytes
      0xA5, 0x80, 0x08, 0x00, 0x00, 0x00, 0x3A,  // member 0x2002 (AUTH_RSP), 58 bytes
      0x15, 0x00, 0x00, 0x00, 0x15,              //   account, 21 bytes
      0x10, 0x01,                                //     type 1
      0x21, 0x03,                                //     format 3
      0x35, 0x00, 0x00, 0x00, 0x0A,              //     value, 10 bytes:
      0x35, 0x00, 0x00, 0x00, 0x05,              //       member 3 (text), 5 bytes
      'a',  'l',  'i',  'c',  'e',               //
      0x40, 0x07,                                //     id 7
      0x20, 0x00,                                //   auth type 0
      0x35, 0x00, 0x00, 0x00, 0x0A,              //   first text
      's',  'e',  'r',  'v',  'e',  'r',  '-',  'a', 't', 'k',  //
      0x45, 0x00, 0x00, 0x00, 0x0A,                             //   second text
      's',  'e',  'r',  'v',  'e',  'r',  '-',  'e', 'x', 't',  //
  };
  EXPECT_EQ(rsp.head, rspHead);
  EXPECT_EQ(rsp.payload, rspBody);

  const Bytes waitBytes = {
      0xAA, 0x00, 0x00, 0x00, 0x2A,                    // T = 42
      0x15, 0x00, 0x00, 0x00, 0x17,                    //
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //
      0x40, 0x82, 0x60,                                //   command 0x3002
      0x50, 0x12, 0x61, 0x00, 0x70, 0x03,              //   counter 0x12, sequence 3
      0x80, 0x01, 0x00, 0x90, 0x01, 0x12,              //   body length 18
      0x25, 0x00, 0x00, 0x00, 0x04,                    //
      0xA1, 0x80, 0x0C, 0x00,                          //   member 0x3002, one byte 0
      0xAA, 0x00, 0x00, 0x00, 0x12,                    // body, 18 bytes
      0xA5, 0x80, 0x0C, 0x00, 0x00, 0x00, 0x06,        // member 0x3002 (WAIT), 6 bytes
      0x10, 0x03,                                      //   position 3
      0x20, 0x0A,                                      //   queue length 10
      0x30, 0x1E,                                      //   estimated time 30
  };
  Bytes waitWire = wait.head;
  waitWire.insert(waitWire.end(), wait.payload.begin(), wait.payload.end());
  EXPECT_EQ(waitWire, waitBytes);

  const Bytes bingoBytes = {
      0xAA, 0x00, 0x00, 0x00, 0x2B,                         // T = 43
      0x15, 0x00, 0x00, 0x00, 0x18,                         // head, 24 bytes
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,       //
      0x40, 0x82, 0xC0, 0x01,                               //   command 0x6002
      0x50, 0x13, 0x61, 0x00, 0x70, 0x04,                   //   counter 0x13, sequence 4
      0x80, 0x01, 0x00, 0x90, 0x01, 0x42,                   //   body length 66
      0x25, 0x00, 0x00, 0x00, 0x04,                         //
      0xA1, 0x80, 0x18, 0x00,                               //   member 0x6002, one byte 0
      0xAA, 0x00, 0x00, 0x00, 0x42,                         // body, 66 bytes
      0xA5, 0x80, 0x18, 0x00, 0x00, 0x00, 0x36,             // member 0x6002 (BINGO), 54 bytes
      0x15, 0x00, 0x00, 0x00, 0x2D,                         //   relay information, 45 bytes
      0x10, 0x07,                                           //     position 7
      0x25, 0x00, 0x00, 0x00, 0x10,                         //     identity, 16 bytes
      'S',  'L',  'I',  'M',  'P',  'E',  'E',  'R',        //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8,       //       session 1000
      0x30, 0xAC, 0x02,                                     //     server id 300
      0x40, 0xD0, 0x0F,                                     //     session id 1000 (zigzag 2000)
      0x51, 0x03,                                           //     server type 3
      0x65, 0x00, 0x00, 0x00, 0x09,                         //     start service name
      's',  'l',  'i',  'm',  '-',  'p',  'e',  'e',  'r',  //
      0x21, 0x00,                                           //   compression method 0
      0x30, 0x00,                                           //   threshold 0
  };
  Bytes bingoWire = bingo.head;
  bingoWire.insert(bingoWire.end(), bingo.payload.begin(), bingo.payload.end());
  EXPECT_EQ(bingoWire, bingoBytes);

  SlimObserved seen = server->Observed();
  ASSERT_EQ(seen.auths.size(), 1u);
  EXPECT_TRUE(seen.auths[0].signatureOk);
  EXPECT_EQ(seen.auths[0].expectedSignature, kSignatureCounter16);
}

TEST_F(SlimServerVectors, DataEchoAndNotices) {
  Start(VectorConfig());
  ToSession();  // ACK 1, AUTH_RSP 2, BINGO 3
  ASSERT_TRUE(client.Send(ClientData(cipher, Text("hi!"), 3)));
  ServerPacket echo = Next();
  const Bytes echoBytes = {
      0xAA, 0x00, 0x00, 0x00, 0x3B,                    // T = 59
      0x15, 0x00, 0x00, 0x00, 0x18,                    // head, 24 bytes
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //
      0x40, 0x93, 0x80, 0x01,                          //   command 0x4013
      0x50, 0x13, 0x61, 0x00, 0x70, 0x04,              //   counter 0x13, sequence 4
      0x80, 0x01, 0x00, 0x90, 0x01, 0x03,              //   body length 3
      0x25, 0x00, 0x00, 0x00, 0x14,                    // extension, 20 bytes
      0xB5, 0x82, 0x10, 0x00, 0x00, 0x00, 0x0D,        //   member 0x4013 (data), 13 bytes
      0x11, 0x00,                                      //     not compressed
      0x21, 0x00,                                      //     not to be lost
      0x31, 0x00,                                      //     route type 0
      0x45, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00,        //     route: member 0 (none)
      'h',  'i',  '!',                                 // the user data only
  };
  Bytes echoWire = echo.head;
  echoWire.insert(echoWire.end(), echo.payload.begin(), echo.payload.end());
  EXPECT_EQ(echoWire, echoBytes);

  ASSERT_EQ(server->SendRouteChange(0x1234), 1u);
  ServerPacket route = Next();
  const Bytes routeBytes = {
      0xAA, 0x00, 0x00, 0x00, 0x2B,                    // T = 43
      0x15, 0x00, 0x00, 0x00, 0x18,                    //
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //
      0x40, 0x82, 0x80, 0x02,                          //   command 0x8002
      0x50, 0x14, 0x61, 0x00, 0x70, 0x05,              //   counter 0x14, sequence 5
      0x80, 0x01, 0x00, 0x90, 0x01, 0x0F,              //   body length 15
      0x25, 0x00, 0x00, 0x00, 0x04,                    //
      0xA1, 0x80, 0x20, 0x00,                          //   member 0x8002, one byte 0
      0xAA, 0x00, 0x00, 0x00, 0x0F,                    // body, 15 bytes
      0xA5, 0x80, 0x20, 0x00, 0x00, 0x00, 0x03,        // member 0x8002 (route change), 3 bytes
      0x10, 0xB4, 0x24,                                //   server id 0x1234
  };
  Bytes routeWire = route.head;
  routeWire.insert(routeWire.end(), route.payload.begin(), route.payload.end());
  EXPECT_EQ(routeWire, routeBytes);

  ASSERT_EQ(server->SendTokenRefresh("tok"), 1u);
  ServerPacket token = Next();
  const Bytes tokenBytes = {
      0xAA, 0x00, 0x00, 0x00, 0x2B,                    //
      0x15, 0x00, 0x00, 0x00, 0x18,                    //
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //
      0x40, 0x82, 0xE0, 0x01,                          //   command 0x7002
      0x50, 0x15, 0x61, 0x00, 0x70, 0x06,              //   counter 0x15, sequence 6
      0x80, 0x01, 0x00, 0x90, 0x01, 0x1B,              //   body length 27
      0x25, 0x00, 0x00, 0x00, 0x04,                    //
      0xA1, 0x80, 0x1C, 0x00,                          //   member 0x7002, one byte 0
      0xAA, 0x00, 0x00, 0x00, 0x1B,                    // body, 27 bytes
      0xA5, 0x80, 0x1C, 0x00, 0x00, 0x00, 0x0F,        // member 0x7002 (token refresh), 15
      0x10, 0x00,                                      //   auth type 0
      0x20, 0x03,                                      //   token length 3
      0x35, 0x00, 0x00, 0x00, 0x03, 't',  'o',  'k',   //   token
      0x40, 0x90, 0x1C,                                //   expires in 3600
  };
  Bytes tokenWire = token.head;
  tokenWire.insert(tokenWire.end(), token.payload.begin(), token.payload.end());
  EXPECT_EQ(tokenWire, tokenBytes);

  ASSERT_EQ(server->SendStopNotice(8, 5), 1u);
  ServerPacket stop = Next();
  const Bytes stopBytes = {
      0xAA, 0x00, 0x00, 0x00, 0x2B,                    //
      0x15, 0x00, 0x00, 0x00, 0x18,                    //
      0x10, 0xE6, 0x86, 0x01, 0x20, 0x00, 0x30, 0x01,  //
      0x40, 0x82, 0xA0, 0x01,                          //   command 0x5002
      0x50, 0x16, 0x61, 0x00, 0x70, 0x07,              //   counter 0x16, sequence 7
      0x80, 0x01, 0x00, 0x90, 0x01, 0x10,              //   body length 16
      0x25, 0x00, 0x00, 0x00, 0x04,                    //
      0xA1, 0x80, 0x14, 0x00,                          //   member 0x5002, one byte 0
      0xAA, 0x00, 0x00, 0x00, 0x10,                    // body, 16 bytes
      0xA5, 0x80, 0x14, 0x00, 0x00, 0x00, 0x04,        // member 0x5002 (stop notice), 4 bytes
      0x10, 0x08,                                      //   reason 8
      0x20, 0x05,                                      //   extra code 5
  };
  Bytes stopWire = stop.head;
  stopWire.insert(stopWire.end(), stop.payload.begin(), stop.payload.end());
  EXPECT_EQ(stopWire, stopBytes);
}

TEST_F(SlimServerVectors, CompactHeadMakesAPacketUnder32Bytes) {
  SlimServerConfig cfg = VectorConfig();
  PacketFault f;
  f.kind = PacketFault::kCompactHead;
  f.command = 0x4013;
  f.occurrence = 0;
  cfg.faults = {f};
  Start(cfg);
  ToSession();
  ASSERT_TRUE(client.Send(ClientData(cipher, Text("hi!"), 3)));
  ASSERT_TRUE(ReadAtLeast(*server, client, 24));
  StepIdle(*server, client, 5);
  const Bytes expected = {
      0xAA, 0x00, 0x00, 0x00, 0x15,  // T = 21
      0x15, 0x00, 0x00, 0x00, 0x0B,  // head, 11 bytes
      0x10, 0xE6, 0x86, 0x01,        //   magic 0x4366
      0x40, 0x93, 0x80, 0x01,        //   command 0x4013
      0x90, 0x01, 0x03,              //   body length 3
      'h',  'i',  '!',               // no extension field; 24 bytes in all
  };
  EXPECT_EQ(client.In(), expected);
}

TEST_F(SlimServerVectors, BadHeadMagicAndBadFirstByte) {
  SlimServerConfig cfg = VectorConfig();
  PacketFault magic;
  magic.kind = PacketFault::kBadHeadMagic;
  magic.command = 0x1002;
  cfg.faults = {magic};
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  ASSERT_TRUE(ReadAtLeast(*server, client, 61));
  const Bytes expected = {
      0xAA, 0x00, 0x00, 0x00, 0x3D,  // T = 61: one byte less than the ACK without key
      0x15, 0x00, 0x00, 0x00, 0x16,  // head, 22 bytes
      0x10, 0xE6, 0x66,              //   magic 0x3366 (two varint bytes)
      0x20, 0x00, 0x30, 0x01, 0x40, 0x82, 0x20, 0x50, 0x10, 0x61,
      0x00, 0x70, 0x01, 0x80, 0x01, 0x00, 0x90, 0x01, 0x00,
  };
  EXPECT_EQ(Bytes(client.In().begin(), client.In().begin() + 32), expected);

  // The same ACK with its first byte replaced: 0x43 instead of 0xAA, the rest unchanged.
  SlimServerConfig cfg2 = VectorConfig();
  PacketFault first;
  first.kind = PacketFault::kBadFirstByte;
  first.command = 0x1002;
  cfg2.faults = {first};
  RawClient other;
  SlimAccessServer server2(cfg2);
  ASSERT_TRUE(server2.Listen());
  ASSERT_TRUE(other.Connect(server2.Port()));
  ASSERT_TRUE(other.Send(ClientSyn()));
  ASSERT_TRUE(ReadAtLeast(server2, other, 62));
  EXPECT_EQ(other.In()[0], 0x43);
  EXPECT_EQ(Bytes(other.In().begin() + 1, other.In().begin() + 5), Bytes({0, 0, 0, 0x3E}));
}

TEST_F(SlimServerVectors, OversizedBodyLengthSendsTheHeadAlone) {
  SlimServerConfig cfg = VectorConfig();
  PacketFault f;
  f.kind = PacketFault::kOversize;
  f.command = 0x1002;
  cfg.faults = {f};
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  ASSERT_TRUE(ReadAtLeast(*server, client, 66));
  StepIdle(*server, client, 5);
  // T = 66: the body length 0xFFFFFFF0 takes five varint bytes instead of one.
  ASSERT_EQ(client.In().size(), 66u);
  EXPECT_EQ(Bytes(client.In().begin(), client.In().begin() + 5),
            Bytes({0xAA, 0x00, 0x00, 0x00, 0x42}));
  EXPECT_EQ(Bytes(client.In().begin() + 30, client.In().begin() + 37),
            Bytes({0x90, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST_F(SlimServerVectors, OversizedTotalLengthPatchesTheFrameOnly) {
  SlimServerConfig cfg = VectorConfig();
  PacketFault f;
  f.kind = PacketFault::kOversizeHead;
  f.command = 0x1002;
  cfg.faults = {f};
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  ASSERT_TRUE(ReadAtLeast(*server, client, 62));
  StepIdle(*server, client, 5);
  ASSERT_EQ(client.In().size(), 62u);  // the ACK without key, its T field claiming 0x7FFFFFF0
  EXPECT_EQ(Bytes(client.In().begin(), client.In().begin() + 10),
            Bytes({0xAA, 0x7F, 0xFF, 0xFF, 0xF0, 0x15, 0x00, 0x00, 0x00, 0x17}));
}

// Method 3 opened with OpenSSL's raw AES-128-CBC (no padding) from the method-3 IV.
Bytes RawCbcDecrypt(const Bytes& key, const uint8_t iv[16], const Bytes& in) {
  Bytes out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
  EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

Bytes RawEcbDecryptBlock(const Bytes& key, const uint8_t* in) {
  static const uint8_t kZero[16] = {};
  return RawCbcDecrypt(key, kZero, Bytes(in, in + 16));
}

const Bytes kKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

TEST_F(SlimServerVectors, Method3RepliesOpenWithRawAes) {
  SlimServerConfig cfg = VectorConfig();
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = 3;
  cfg.waits = {{3, 10, 30}};
  Start(cfg);
  ASSERT_EQ(marlapi_set_session_key(&cipher.state, kKey.data(), 16), 0);
  cipher.state.iEncMethod = 3;
  Handshake();
  ServerPacket rsp = Next(), wait = Next();
  ASSERT_EQ(server->Observed().auths.size(), 1u);
  EXPECT_TRUE(server->Observed().auths[0].signatureOk);
  EXPECT_EQ(rsp.pkg.stBase.bEncrypted, 1);
  // WAIT body of 18 bytes: r = 2, trailer 14 (8 fill bytes, "trefa", 14): 32 bytes.
  ASSERT_EQ(wait.payload.size(), 32u);
  EXPECT_EQ(wait.pkg.stBase.dwBodyLen, 32u);
  Bytes plain = RawCbcDecrypt(kKey, kMarlMethod3Iv, wait.payload);
  const Bytes waitBody = {0xAA, 0x00, 0x00, 0x00, 0x12, 0xA5, 0x80, 0x0C, 0x00,
                          0x00, 0x00, 0x06, 0x10, 0x03, 0x20, 0x0A, 0x30, 0x1E};
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 18), waitBody);
  EXPECT_EQ(Bytes(plain.begin() + 26, plain.end()), Bytes({'t', 'r', 'e', 'f', 'a', 14}));
  // AUTH_RSP body of 70 bytes: r = 6, trailer 10: 80 bytes.
  EXPECT_EQ(rsp.payload.size(), 80u);
}

TEST_F(SlimServerVectors, CorruptMarkerAndWrongKeyBreakOnlyTheTrailer) {
  SlimServerConfig cfg = VectorConfig();
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = 3;
  cfg.waits = {{3, 10, 30}, {2, 10, 20}};
  PacketFault marker, wrong;
  marker.kind = PacketFault::kCorruptMarker;
  marker.command = 0x3002;
  marker.occurrence = 1;
  wrong.kind = PacketFault::kWrongKey;
  wrong.command = 0x3002;
  wrong.occurrence = 2;
  cfg.faults = {marker, wrong};
  Start(cfg);
  ASSERT_EQ(marlapi_set_session_key(&cipher.state, kKey.data(), 16), 0);
  cipher.state.iEncMethod = 3;
  Handshake();
  ServerPacket rsp = Next(), wait1 = Next(), wait2 = Next();
  Bytes plain1 = RawCbcDecrypt(kKey, kMarlMethod3Iv, wait1.payload);
  ASSERT_EQ(plain1.size(), 32u);
  EXPECT_EQ(plain1[12], 0x10);  // the body itself is intact
  EXPECT_EQ(Bytes(plain1.begin() + 26, plain1.end()), Bytes({'T', 'r', 'e', 'f', 'a', 14}));
  Bytes plain2 = RawCbcDecrypt(kKey, kMarlMethod3Iv, wait2.payload);
  ASSERT_EQ(plain2.size(), 32u);
  EXPECT_NE(Bytes(plain2.begin() + 26, plain2.begin() + 31), Text("trefa"));
  Bytes back;
  EXPECT_FALSE(cipher.Decrypt(wait2.payload, back));
}

TEST_F(SlimServerVectors, Method4RepliesOpenWithRawAes) {
  SlimServerConfig cfg = VectorConfig();
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = 4;
  cfg.waits = {{3, 10, 30}};
  PacketFault tail;
  tail.kind = PacketFault::kCorruptMarker;
  tail.command = 0x6002;
  cfg.faults = {tail};
  Start(cfg);
  ASSERT_EQ(marlapi_set_session_key(&cipher.state, kKey.data(), 16), 0);
  cipher.state.iEncMethod = 4;
  Handshake();
  ServerPacket rsp = Next(), wait = Next(), bingo = Next();
  // Undo the two-level chain block by block: X_i = D(C_i ^ X_(i-1)), P_i = X_i ^ C_(i-1).
  auto open = [](const Bytes& c) {
    Bytes frame(c.size());
    uint8_t prevC[16] = {}, prevX[16] = {};
    for (size_t off = 0; off < c.size(); off += 16) {
      uint8_t in[16];
      for (int i = 0; i < 16; ++i) in[i] = c[off + i] ^ prevX[i];
      Bytes x = RawEcbDecryptBlock(kKey, in);
      for (int i = 0; i < 16; ++i) frame[off + i] = x[i] ^ prevC[i];
      std::memcpy(prevC, &c[off], 16);
      std::memcpy(prevX, x.data(), 16);
    }
    return frame;
  };
  // WAIT body of 18 bytes: p = (16 - 28 % 16) % 16 = 4; frame 32 bytes.
  ASSERT_EQ(wait.payload.size(), 32u);
  Bytes frame = open(wait.payload);
  EXPECT_EQ(frame[0] & 0x0F, 4);
  EXPECT_EQ(Bytes(frame.begin() + 7, frame.begin() + 25),
            Bytes({0xAA, 0x00, 0x00, 0x00, 0x12, 0xA5, 0x80, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x10,
                   0x03, 0x20, 0x0A, 0x30, 0x1E}));
  EXPECT_EQ(Bytes(frame.begin() + 25, frame.end()), Bytes(7, 0));
  // The BINGO's closing bytes are spoiled on purpose: the last one is 1.
  Bytes bad = open(bingo.payload);
  EXPECT_EQ(bad.back(), 1);
  EXPECT_EQ(Bytes(bad.end() - 7, bad.end() - 1), Bytes(6, 0));
}

}  // namespace
