// The bytes the slim client puts on the stream, pinned by vectors worked out by hand from the
// TLV rules: a field is varint(id * 16 + wire type) then its value; u8 type 1 (one byte);
// u16/u32/u64 type 0 (varint); i32/i64 type 0 (zigzag varint); texts, structs and unions type 5
// (4-byte big-endian length, then the content).

#include <gtest/gtest.h>

#include "SlimFake.h"
#include "marl/slim/VornaMarlSignature.h"

namespace {

using slim_test::Bytes;
using slim_test::FakeSession;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The head (field 1 of the packet) for a command, sequence and body length, as the client fills
// it: magic 0x4366, field 2 = 0, version 1, field 5 = 0, flag 0, head length 0.
Bytes Head(Bytes command, uint8_t sequence, uint8_t bodyLength) {
  return Cat({{0x15, 0x00, 0x00, 0x00, 0x17},  // field 1 struct, 23 bytes
              {0x10, 0xE6, 0x86, 0x01},        // 1 magic 0x4366 = varint E6 86 01
              {0x20, 0x00},                    // 2: 0
              {0x30, 0x01},                    // 3 version 1
              command,                         // 4 command (tag 0x40, 2-byte varint)
              {0x50, 0x00},                    // 5 sign counter field: 0
              {0x61, 0x00},                    // 6 encrypted flag (u8): 0
              {0x70, sequence},                // 7 sequence
              {0x80, 0x01, 0x00},              // 8 head length: 0 (tag 128 = 80 01)
              {0x90, 0x01, bodyLength}});      // 9 body length (tag 144 = 90 01)
}

TEST(SlimWire, SynOfADefaultHandleMatchesTheHandMadeVector) {
  FakeSession s;  // game id 1, service id 2, client type 3, null account and auth, no prime
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());

  const Bytes syn = Cat({
      {0x11, 0x00},                                      // 1 key method 0
      {0x25, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00},        // 2 key info: union member 0 (u8) = 0
      {0x31, 0x00},                                      // 3 the byte after the key info: 0
      {0x40, 0x02},                                      // 4 game id 1 (zigzag 2)
      {0x50, 0x04},                                      // 5 service id 2 (zigzag 4)
      {0x60, 0x06},                                      // 6 client type 3 (zigzag 6)
      {0x75, 0x00, 0x00, 0x00, 0x10},                    // 7 account, 16 bytes:
      {0x10, 0x00},                                      //   1 type 0
      {0x21, 0x03},                                      //   2 format 3 (text)
      {0x35, 0x00, 0x00, 0x00, 0x05},                    //   3 value union, 5 bytes:
      {0x35, 0x00, 0x00, 0x00, 0x00},                    //     member 3: the empty text
      {0x40, 0x00},                                      //   4 id 0
      {0x81, 0x01, 0x00},                                // 8 relay flag 0 (9 is left out)
      {0xA1, 0x01, 0x00},                                // 10 presence 0 (11 is left out)
      {0xC1, 0x01, 0x01},                                // 12 the next byte: 1
      {0xD1, 0x01, 0x00},                                // 13 route type 0
      {0xE5, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00},  // 14 route union: member 0 = 0
      {0xF0, 0x01, 0x00},                                // 15 reserved 0
  });
  ASSERT_EQ(61u, syn.size());
  const Bytes expected = Cat({
      {0x43, 0x66},                          // the client's prefix
      {0xAA, 0x00, 0x00, 0x00, 0x6A},        // varint form, T = 106
      Head({0x40, 0x81, 0x20}, 0x01, 0x00),  // command 0x1001, sequence 1, no payload
      {0x25, 0x00, 0x00, 0x00, 0x44},        // field 2 extension union, 68 bytes:
      {0x95, 0x80, 0x04},                    //   member 0x1001 (tag 0x10015), type 5
      {0x00, 0x00, 0x00, 0x3D},              //   61 bytes
      syn,
  });
  EXPECT_EQ(expected, s.wire.fromClient);
  EXPECT_EQ(kMarlStateKeySyning, s.State());
  EXPECT_EQ(2u, s.h->dwSequence);
}

TEST(SlimWire, AuthReqCarriesTheSignatureOfTheAcksSignCounter) {
  FakeSession s;
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  const size_t synLength = s.wire.fromClient.size();
  s.wire.Push(slim_test::AckPacket(0, 0, {}, 0x01020304));  // sign counter 16909060
  ASSERT_EQ(0, s.Update());
  ASSERT_EQ(kMarlStateAuthing, s.State());
  const Bytes sent(s.wire.fromClient.begin() + static_cast<long>(synLength),
                   s.wire.fromClient.end());

  // SHA-1 of "1|#game-key|#16909060": game id, separator, game key, separator, counter.
  ASSERT_STREQ("|#", kVornaMarlSignSeparator);
  const Bytes signature = Text("e1d1096c1748d907e424053df3c56682279ccabb");
  const Bytes body = Cat({
      {0xAA, 0x00, 0x00, 0x00, 0x54},  // body frame, varint form, 84 bytes
      {0x95, 0x80, 0x08},              // member 0x2001 (tag 0x20015), type 5
      {0x00, 0x00, 0x00, 0x48},        // 72 bytes:
      {0x10, 0x00},                    //   1 auth type 0
      {0x25, 0x00, 0x00, 0x00, 0x28},  //   2 signature, 40 characters
      signature,                       //
      {0x40, 0x84, 0x86, 0x88, 0x08},  //   4 counter 0x01020304
      {0x55, 0x00, 0x00, 0x00, 0x00},  //   5 empty text
      {0x65, 0x00, 0x00, 0x00, 0x0A},  //   6 struct, 10 bytes:
      {0x15, 0x00, 0x00, 0x00, 0x00},  //     1 empty auth text 1
      {0x25, 0x00, 0x00, 0x00, 0x00},  //     2 empty auth text 2
  });
  const Bytes expected = Cat({
      {0x43, 0x66},                          // prefix
      {0xAA, 0x00, 0x00, 0x00, 0x2A},        // T = 42
      Head({0x40, 0x81, 0x40}, 0x02, 0x54),  // command 0x2001, sequence 2, B = 84
      {0x25, 0x00, 0x00, 0x00, 0x04},        // extension union, 4 bytes:
      {0x91, 0x80, 0x08, 0x00},              //   member 0x2001 (u8): the previous first byte
      body,                                  // method 0: the body as it is
  });
  EXPECT_EQ(expected, sent);
}

TEST(SlimWire, SignatureFollowsTheCounterOfTheLastServerPacket) {
  // Counter 0 in the ACK: the signature of "1|#game-key|#0".
  FakeSession s;
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  s.wire.Push(slim_test::AckPacket(0, 0, {}, 0));
  ASSERT_EQ(0, s.Update());
  const Bytes sig = Text("d23169c0f8d9d49ba3cdc0af3914029294d26df4");
  auto at = std::search(s.wire.fromClient.begin(), s.wire.fromClient.end(), sig.begin(), sig.end());
  EXPECT_NE(at, s.wire.fromClient.end());
}

TEST(SlimWire, DataPacketUnderMethod3Occupies2PlusTPlus112Bytes) {
  FakeSession s;
  const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, kVornaMarlKeyInAck));
  marlapi_cipher_state server;
  server.iEncMethod = 3;
  ASSERT_EQ(0, marlapi_set_session_key(&server, key.data(), 16));
  s.Establish(slim_test::AckPacket(3, 2, key, 0), &server);
  s.wire.fromClient.clear();
  s.wire.sendBudget = 0;  // nothing leaves: the packet stays in the send buffer
  const Bytes data(100, 0x5A);
  EXPECT_EQ(-25, vorna_marlapi_send(s.h, reinterpret_cast<const char*>(data.data()), 100, 0));
  const MarlStreamBuffer& sb = s.h->stSendBuf;
  ASSERT_GT(sb.llLength, 112);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(sb.pBase) + sb.llStart;
  EXPECT_EQ(0x43, p[0]);
  EXPECT_EQ(0x66, p[1]);
  EXPECT_EQ(0xAA, p[2]);
  const int64_t t = (int64_t{p[3]} << 24) | (p[4] << 16) | (p[5] << 8) | p[6];
  EXPECT_EQ(2 + t + 112, sb.llLength);  // 4-byte sequence + 100 data bytes, encrypted to 112

  // Decrypted with the server's key: the head's sequence big-endian, then the data.
  uint8_t plain[128];
  int capacity = sizeof plain;
  ASSERT_EQ(0, marlapi_decrypt(&server, p + 2 + t, 112, plain, &capacity));
  ASSERT_EQ(104, capacity);
  EXPECT_EQ(Bytes({0, 0, 0, 3}), Bytes(plain, plain + 4));  // SYN 1, AUTH_REQ 2, data 3
  EXPECT_EQ(data, Bytes(plain + 4, plain + 104));
}

}  // namespace
