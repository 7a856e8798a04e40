// The slim client's framing, data path and state machine over a scripted stream: short and
// hostile packets, the sticky network error, queued sends, key making from the ACK, LZ4, the
// handshake branches and the in-band notices.

#include <gtest/gtest.h>
#include <lz4.h>

#include <string>

#include "SlimFake.h"
#include "base/crypto/Digest.h"

namespace {

using slim_test::AckPacket;
using slim_test::Bytes;
using slim_test::FakeSession;

// The server's cipher state and the ACK must both use this key in tests with encryption, or
// neither side could read the other.
const Bytes kKey16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Copies the payload out on success, since the pointer from peek belongs to the handle. On an
// error out keeps its old content, so callers check the return code first.
int Peek(FakeSession& s, Bytes* out) {
  const char* data = nullptr;
  int length = 0;
  const int rc = vorna_marlapi_peek(s.h, &data, &length, 0);
  if (rc == 0) out->assign(data, data + length);
  return rc;
}

// A data packet of 24 bytes in all, written by hand: a head with only magic, command and body
// length, no extension field, then 3 payload bytes.
const Bytes kCompactData = {
    0xAA, 0x00, 0x00, 0x00, 0x15,  // varint form, T = 21
    0x15, 0x00, 0x00, 0x00, 0x0B,  // field 1 head, 11 bytes:
    0x10, 0xE6, 0x86, 0x01,        //   1 magic 0x4366
    0x40, 0x93, 0x80, 0x01,        //   4 command 0x4013
    0x90, 0x01, 0x03,              //   9 body length 3
    'a',  'b',  'c',               // payload, not encrypted
};

// The packet is smaller than most heads, and nothing follows it. A reader that waited for a fixed
// minimum of head bytes before parsing would wait here for ever. T = 21 covers the head with its
// first five bytes, and 3 payload bytes make the 24 that vorna_marlapi_get_recv_len reports.
TEST(SlimFraming, AShortLastPacketIsParsedOnceItsBytesAreThere) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  s.wire.Push(kCompactData);
  ASSERT_EQ(0, s.Update());
  EXPECT_TRUE(s.ev.bits & kMarlEventDataReady);
  EXPECT_EQ(24, vorna_marlapi_get_recv_len(s.h));
  Bytes got;
  ASSERT_EQ(0, Peek(s, &got));
  EXPECT_EQ(Bytes({'a', 'b', 'c'}), got);
}

TEST(SlimFraming, PacketsSplitAcrossReadsAndBackToBack) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  Bytes stream;
  std::vector<Bytes> sent;
  for (int i = 0; i < 20; ++i) {
    // Sizes run from 1 to 704 bytes, each filled with its own index, so a lost, merged or swapped
    // packet shows in the final comparison. Together the payloads come to 7050 bytes, more than
    // the buffer length of 4096, so the receive buffer has to be reused on the way.
    Bytes d(static_cast<size_t>(1 + i * 37), static_cast<uint8_t>(i));
    sent.push_back(d);
    const Bytes p = slim_test::DataPacket(d);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  s.wire.Push(stream);
  s.wire.recvChunk = 7;  // every read is a few bytes: heads and payloads arrive in pieces
  std::vector<Bytes> got;
  // The limit ends the test if the client stops making progress. At 7 bytes a read the 7050
  // payload bytes take about 1010 reads, and 2000 rounds leave enough for the heads. -12 means
  // that no whole packet is there yet and is the only error allowed.
  for (int i = 0; i < 2000 && got.size() < sent.size(); ++i) {
    Bytes one;
    const int rc = Peek(s, &one);
    if (rc == 0)
      got.push_back(one);
    else
      ASSERT_EQ(-12, rc);
  }
  EXPECT_EQ(sent, got);
}

// Each case is a head that can be refused without waiting for more bytes. The length counts its
// own five bytes, so 0 and 4 are impossible, while 0x7FFFFFFF could never fit the buffer. In the
// last case all 7 announced bytes are present, but the field inside them is cut off.
TEST(SlimFraming, HostileHeadsTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
  } cases[] = {
      {"first byte 0x43", {0x43, 0x66, 0xAA, 0x00, 0x00, 0x00, 0x15}, -18},
      {"total length 0", {0xAA, 0x00, 0x00, 0x00, 0x00, 0x00}, -18},
      {"total length 4", {0xAA, 0x00, 0x00, 0x00, 0x04, 0x00}, -18},
      {"total length beyond the buffer", {0x99, 0x7F, 0xFF, 0xFF, 0xFF}, -18},
      {"T complete, TLV broken", {0xAA, 0x00, 0x00, 0x00, 0x07, 0x15, 0x00}, -18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, so that an error left by one head cannot produce the result
    // expected of the next.
    FakeSession s;
    s.Establish(AckPacket(0, 0, {}, 0));
    s.wire.Push(c.bytes);
    EXPECT_EQ(c.expected, s.Update());
  }
}

// The body length comes from the peer and must be checked before it is added to anything. In 32
// bits, 0xFFFFFFF0 plus a head of 21 bytes wraps to 5, which would look like a packet that is
// already complete.
TEST(SlimFraming, BodyLengthBeyondTheReceiveCapacityIsRefused) {
  FakeSession s(1024);
  s.Establish(AckPacket(0, 0, {}, 0));
  slim_test::ServerPacket sp;
  sp.command = kVornaCmdData;
  Bytes p = slim_test::Pack(sp);
  // Same packet, head body length patched through the codec to 0xFFFFFFF0.
  auto pkg = slim_test::Zeroed<VornaMarlPkg>();
  size_t used = 0;
  ASSERT_EQ(0, pkg->unpackTLV(p.data(), p.size(), &used));
  // Only the decoded record is changed and then packed again, so the head stays well formed and
  // the length is its one fault.
  pkg->stBase.dwBodyLen = 0xFFFFFFF0u;
  Bytes big(4096);
  ASSERT_EQ(0, pkg->packTLV(big.data(), big.size(), &used, true));
  big.resize(used);
  s.wire.Push(big);
  EXPECT_EQ(-18, s.Update());
}

// The fixed-width form must give the same payload as the varint form. The second packet differs
// from the first only in its magic, so -13 can come from nothing else.
TEST(SlimFraming, FixedFormAcceptedAndWrongMagicRefused) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  slim_test::ServerPacket sp;
  sp.command = kVornaCmdData;
  sp.payload = {9, 8, 7};
  sp.fixedWidth = true;
  s.wire.Push(slim_test::Pack(sp));
  Bytes got;
  ASSERT_EQ(0, Peek(s, &got));
  EXPECT_EQ(Bytes({9, 8, 7}), got);
  sp.magic = 0x3366;
  s.wire.Push(slim_test::Pack(sp));
  EXPECT_EQ(-13, Peek(s, &got));
}

// A close at every byte offset of a packet (head, extension, payload, trailer) ends in -10,
// in the state-5 step and in peek alike.
TEST(SlimFraming, CloseAtEveryOffsetOfAPacketEndsInMinus10) {
  // The packet is encrypted once and cut differently in each pass, so each session must end up
  // with this same key. That is why the ACK below carries kKey16 with method 3.
  marlapi_cipher_state server;
  server.iEncMethod = 3;
  ASSERT_EQ(0, marlapi_set_session_key(&server, kKey16.data(), 16));
  const Bytes packet = slim_test::DataPacket(Bytes(40, 0x33), &server);
  // cut stays below the packet size, so the packet is never whole. At 0 the client sees a close
  // with no byte before it.
  for (size_t cut = 0; cut < packet.size(); ++cut) {
    for (bool viaPeek : {false, true}) {
      SCOPED_TRACE(std::to_string(cut) + (viaPeek ? " peek" : " update"));
      FakeSession s;
      ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, kVornaMarlKeyInAck));
      s.Establish(AckPacket(3, 2, kKey16, 0), &server);
      s.wire.Push(Bytes(packet.begin(), packet.begin() + static_cast<long>(cut)));
      s.wire.closed = true;
      int rc = 0;
      for (int i = 0; i < 10 && rc == 0; ++i) {
        Bytes got;
        rc = viaPeek ? Peek(s, &got) : s.Update();
        // Peek answers -12 while the packet is incomplete, where Update answers 0. Treating both
        // as 0 lets one loop wait for the close, for at most 10 calls.
        if (viaPeek && rc == -12) rc = 0;
      }
      EXPECT_EQ(-10, rc);
      // Sticky: every later send, flush and receive says the same until a new connection.
      EXPECT_EQ(-10, vorna_marlapi_send(s.h, "x", 1, 0));
      Bytes got;
      EXPECT_EQ(-10, Peek(s, &got));
      s.h->stSendBuf.llLength = 1;  // something pending, so the flush reaches the socket path
      EXPECT_EQ(-10, vorna_marlapi_flush(s.h));
      s.h->stSendBuf.llLength = 0;
    }
  }
}

// The close is already waiting behind the packet when Update reads. The packet must still come out
// of the first peek, and only the second, with nothing left to deliver, may report -10.
TEST(SlimFraming, DataBeforeACloseIsStillDelivered) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  s.wire.Push(slim_test::DataPacket({1, 2, 3}));
  s.wire.closed = true;
  ASSERT_EQ(0, s.Update());
  EXPECT_TRUE(s.ev.bits & kMarlEventDataReady);
  Bytes got;
  ASSERT_EQ(0, Peek(s, &got));
  EXPECT_EQ(Bytes({1, 2, 3}), got);
  EXPECT_EQ(-10, Peek(s, &got));
}

// The stream works again before the send, so the -9 can only come from the error kept in the
// handle.
TEST(SlimFraming, ReceiveErrorIsStickyMinus9) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  s.wire.recvError = true;
  EXPECT_EQ(-9, s.Update());
  s.wire.recvError = false;
  EXPECT_EQ(-9, vorna_marlapi_send(s.h, "x", 1, 0));
}

// The limit includes the buffer length itself: with 100, a message of 100 bytes goes out and one
// of 101 gets -16. Bad arguments give -2, among them a negative last argument and a zone route
// without route data, while a null handle gives -1.
TEST(SlimSend, LengthLimitsAndArguments) {
  FakeSession s(100);
  s.Establish(AckPacket(0, 0, {}, 0));
  const std::string d(101, 'd');
  EXPECT_EQ(-16, vorna_marlapi_send(s.h, d.data(), 101, 0));
  EXPECT_EQ(0, vorna_marlapi_send(s.h, d.data(), 100, 0));
  EXPECT_EQ(-2, vorna_marlapi_send(s.h, nullptr, 1, 0));
  EXPECT_EQ(-2, vorna_marlapi_send(s.h, d.data(), 0, 0));
  EXPECT_EQ(-2, vorna_marlapi_send(s.h, d.data(), 1, -1));
  EXPECT_EQ(-2,
            vorna_marlapi_send_with_route(s.h, d.data(), 1, 0, kVornaMarlRouteZone, nullptr, 0));
  EXPECT_EQ(-1, vorna_marlapi_send(nullptr, d.data(), 1, 0));
}

// Reads the data packets the client sent: prefix, TLV packet, payload (method 0).
std::vector<Bytes> SentPayloads(const Bytes& wire, size_t from) {
  std::vector<Bytes> out;
  size_t at = from;
  // 7 bytes are the 2 prefix bytes plus the 5 that open a TLV packet; with fewer there is nothing
  // to parse. Each step then moves on by prefix, head and body, so the next packet must start
  // exactly where the last one ended.
  while (at + 7 <= wire.size()) {
    EXPECT_EQ(0x43, wire[at]);
    auto pkg = slim_test::Zeroed<VornaMarlPkg>();
    size_t used = 0;
    if (pkg->unpackTLV(wire.data() + at + 2, wire.size() - at - 2, &used) != 0) break;
    const size_t b = pkg->stBase.dwBodyLen;
    out.emplace_back(wire.begin() + static_cast<long>(at + 2 + used),
                     wire.begin() + static_cast<long>(at + 2 + used + b));
    at += 2 + used + b;
  }
  return out;
}

// -25 means accepted but not fully sent, so the caller must not send the message again. -21 and
// -23 mean that nothing was taken. The final count proves both: a refused message that was queued,
// or a queued one sent twice, would change the number of payloads.
TEST(SlimSend, ASendBehindPendingBytesIsQueuedAndNothingIsLostOrDoubled) {
  FakeSession s(1000);
  s.Establish(AckPacket(0, 0, {}, 0));
  // Skips the SYN and AUTH_REQ that the handshake recorded, which are not data packets.
  const size_t base = s.wire.fromClient.size();
  s.wire.sendBudget = 10;  // the socket takes 10 bytes, then nothing
  EXPECT_EQ(-25, vorna_marlapi_send(s.h, "first", 5, 0));
  EXPECT_EQ(-25, vorna_marlapi_send(s.h, "second", 6, 0));  // behind the pending bytes
  // Taken after both small sends, so from here on the number may grow only by the big packets that
  // were queued.
  const uint32_t sequence = s.h->dwSequence;

  // No room: -21 and nothing of the packet is queued.
  const std::string big(1000, 'b');
  int rc = 0;
  // Counted rather than fixed, so the test does not depend on how many packets the send buffer
  // holds.
  int queued = 0;
  while ((rc = vorna_marlapi_send(s.h, big.data(), 1000, 0)) == -25) ++queued;
  EXPECT_EQ(-21, rc);
  const int64_t pending = s.h->stSendBuf.llLength;
  EXPECT_EQ(-21, vorna_marlapi_send(s.h, big.data(), 1000, 0));
  EXPECT_EQ(pending, s.h->stSendBuf.llLength);
  // A refused send must not use up a sequence number, or the server would see a gap. If three big
  // packets were queued, the number is exactly three higher, however many attempts got -21.
  EXPECT_EQ(sequence + static_cast<uint32_t>(queued), s.h->dwSequence);

  // A socket failure queues nothing either.
  s.wire.sendError = true;
  EXPECT_EQ(-23, vorna_marlapi_send(s.h, "x", 1, 0));
  EXPECT_EQ(pending, s.h->stSendBuf.llLength);
  s.wire.sendError = false;

  // The failed send above leaves no lasting error: once the socket takes bytes again, the flush
  // returns 0 and empties the queue.
  s.wire.sendBudget = SIZE_MAX;
  EXPECT_EQ(0, vorna_marlapi_flush(s.h));
  const std::vector<Bytes> payloads = SentPayloads(s.wire.fromClient, base);
  ASSERT_EQ(static_cast<size_t>(2 + queued), payloads.size());
  // The first 4 bytes of the payload are the sequence number, so the text starts behind them.
  EXPECT_EQ("first", std::string(payloads[0].begin() + 4, payloads[0].end()));
  EXPECT_EQ("second", std::string(payloads[1].begin() + 4, payloads[1].end()));
  for (size_t i = 1; i < payloads.size(); ++i) {  // sequence prefixes follow each other
    // Byte 3 is the low byte of the sequence number, the one that goes up by one with each packet.
    EXPECT_EQ(payloads[i - 1][3] + 1, payloads[i][3] & 0xFF);
  }
}

// The packet is longer than 6 bytes, so something is still pending after two sends of 3. A flush
// that moves part of it returns -44, one that moves nothing returns -24, and 0 means the buffer is
// empty.
TEST(SlimSend, FlushCodes) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  EXPECT_EQ(0, vorna_marlapi_flush(s.h));  // nothing pending
  s.wire.sendBudget = 3;
  EXPECT_EQ(-25, vorna_marlapi_send(s.h, "abcdef", 6, 0));
  s.wire.sendBudget = 3;
  EXPECT_EQ(-44, vorna_marlapi_flush(s.h));
  s.wire.sendBudget = 0;
  EXPECT_EQ(-24, vorna_marlapi_flush(s.h));
  s.wire.sendBudget = SIZE_MAX;
  ASSERT_EQ(0, s.Update());  // the state-5 step flushes too
  EXPECT_EQ(0, s.h->stSendBuf.llLength);
  EXPECT_TRUE(s.ev.bits & kMarlEventSendSpace);
  EXPECT_EQ(s.h->stSendBuf.llCapacity, vorna_marlapi_get_send_free_len(s.h));
}

// An error must leave the handle in the state that waits for the ACK. Key length counts even with
// method 0, where a key of 1 byte is still refused. Method 3 without a key gives -31, and mode 3
// needs the prime that this session was not given.
TEST(SlimKeys, KeyMakingFromTheAckTable) {
  struct Case {
    const char* name;
    int accept;  // vorna_marlapi_set_key_mode
    int encMethod, keyMode;
    size_t keyLength;
    int expected;
  } cases[] = {
      {"mode 2 not accepted", 0, 3, 2, 16, -30},
      {"mode 2 key of 15", 2, 3, 2, 15, -31},
      {"mode 2 key of 1", 2, 0, 2, 1, -31},
      {"mode 2 key of 16", 2, 3, 2, 16, 0},
      {"mode 2 key of 128, method 4", 2, 4, 2, 128, 0},
      {"mode 2 key, method 0", 2, 0, 2, 16, 0},
      {"mode 2 key, method 2", 2, 2, 2, 16, -29},
      {"mode 4", 2, 0, 4, 0, -30},
      {"mode 0, method 3", 0, 3, 0, 0, -31},
      {"mode 0, method 0", 0, 0, 0, 0, 0},
      {"mode 3 without a prime", 0, 3, 3, 8, -46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s;
    ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, c.accept));
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    Bytes key(c.keyLength);
    // Bytes 1, 2, 3 and so on, so the key is not all zeros and a shifted copy would differ.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
    s.wire.Push(AckPacket(c.encMethod, c.keyMode, key, 0));
    EXPECT_EQ(c.expected, s.Update());
    EXPECT_EQ(c.expected == 0 ? kMarlStateAuthing : kMarlStateKeySyning, s.State());
  }
}

TEST(SlimKeys, DiffieHellmanKeyMatchesTheServersComputation) {
  // p = 0xE3 (227), g = 2. The server's private exponent y_s = 5: B = 2^5 mod 227 = 32.
  FakeSession s(4096, "E3");
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  // The SYN announces key method 3 with the client's public value A.
  uint8_t a[64];
  int aLength = 0;
  ASSERT_EQ(0, marlapi_dh_public_value(&s.h->stDH, a, 64, &aLength));
  // Every value mod 227 fits in one byte, so the public value and the secret are one byte each.
  // The digest input below therefore has length 1.
  ASSERT_EQ(1, aLength);
  s.wire.Push(AckPacket(3, 3, {32}, 0));
  ASSERT_EQ(0, s.Update());
  ASSERT_EQ(kMarlStateAuthing, s.State());
  // Secret A^5 mod 227, then MD5 of its byte.
  uint64_t secret = 1;
  // Repeats the multiplication instead of calling the cipher code, so the expected key is worked
  // out independently. With A = 4 the steps give 4, 16, 64, 29 and 116. Reducing each time keeps
  // the product far from overflow.
  for (int i = 0; i < 5; ++i) secret = secret * a[0] % 227;
  marlapi_cipher_state server;
  server.iEncMethod = 3;
  const uint8_t secretByte = static_cast<uint8_t>(secret);
  uint8_t md5[16];
  VBase::Md5Digest(md5, &secretByte, 1);
  EXPECT_EQ(0, std::memcmp(md5, s.h->stCipher.szKey, 16));
  EXPECT_EQ(16, s.h->stCipher.iKeyLength);
}

// Below the threshold data goes out as it is; from 100 bytes on compression is tried, and the flag
// is set only when it helps. The flag must match the payload, since the receiver decides by it
// alone whether to unpack.
TEST(SlimCompression, SendSideThresholdAndFlag) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0), nullptr, 1, 100);  // LZ4 from 100 bytes (BINGO)
  ASSERT_EQ(1, s.h->iCompressMethod);
  struct Case {
    const char* name;
    Bytes data;
    uint8_t flag;
  } cases[] = {
      {"99 bytes", Bytes(99, 'a'), 0},
      {"100 incompressible", {}, 0},
      {"1000 compressible", Bytes(1000, 'z'), 1},
  };
  // 73 is odd, so the 100 values are all different modulo 256. LZ4 finds no repeated sequence in
  // them and cannot make them smaller.
  for (int i = 0; i < 100; ++i) cases[1].data.push_back(static_cast<uint8_t>(i * 73 + 11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = s.wire.fromClient.size();
    ASSERT_EQ(0, vorna_marlapi_send(s.h, reinterpret_cast<const char*>(c.data.data()),
                                    static_cast<int>(c.data.size()), 0));
    auto pkg = slim_test::Zeroed<VornaMarlPkg>();
    size_t used = 0;
    ASSERT_EQ(0, pkg->unpackTLV(s.wire.fromClient.data() + from + 2,
                                s.wire.fromClient.size() - from - 2, &used));
    EXPECT_EQ(c.flag, pkg->stExtend.stData.bCompressFlag);
    const uint8_t* payload = s.wire.fromClient.data() + from + 2 + used;
    const int b = static_cast<int>(pkg->stBase.dwBodyLen);
    // The 4 sequence bytes are not part of the compressed data, so they are skipped here and taken
    // off the length given to LZ4 below.
    Bytes data(payload + 4, payload + b);
    if (c.flag) {  // read back by the LZ4 library itself
      Bytes plain(c.data.size());
      ASSERT_EQ(static_cast<int>(plain.size()),
                LZ4_decompress_safe(reinterpret_cast<const char*>(data.data()),
                                    reinterpret_cast<char*>(plain.data()), b - 4,
                                    static_cast<int>(plain.size())));
      data = plain;
    }
    EXPECT_EQ(c.data, data);
  }
}

// The result of unpacking is held to the same limits as plain data. A flagged packet gets -50 if
// it is malformed, if no compression was agreed, or if it would grow beyond the buffer length.
TEST(SlimCompression, ReceiveSide) {
  const Bytes plain(3000, 'q');
  Bytes packed(LZ4_compressBound(3000));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                     reinterpret_cast<char*>(packed.data()), 3000,
                                     static_cast<int>(packed.size()));
  ASSERT_GT(n, 0);
  packed.resize(static_cast<size_t>(n));
  {
    FakeSession s;
    s.Establish(AckPacket(0, 0, {}, 0), nullptr, 1, 0);
    s.wire.Push(slim_test::DataPacket(packed, nullptr, 1));
    Bytes got;
    ASSERT_EQ(0, Peek(s, &got));
    EXPECT_EQ(plain, got);
    // Read as LZ4, these bytes announce at least 15 + 255 + 255 = 525 literal bytes, but the input
    // ends right there.
    s.wire.Push(slim_test::DataPacket({0xFF, 0xFF, 0xFF}, nullptr, 1));  // not LZ4
    EXPECT_EQ(-50, Peek(s, &got));
  }
  {
    FakeSession s;
    s.Establish(AckPacket(0, 0, {}, 0));  // method 0
    s.wire.Push(slim_test::DataPacket(packed, nullptr, 1));
    Bytes got;
    EXPECT_EQ(-50, Peek(s, &got));
  }
  {
    // 3000 equal bytes pack to far fewer than 1000, so the packet itself fits. Only the unpacked
    // size of 3000 is too large.
    FakeSession s(1000);  // decompresses to more than the buffer length: refused
    s.Establish(AckPacket(0, 0, {}, 0), nullptr, 1, 0);
    s.wire.Push(slim_test::DataPacket(packed, nullptr, 1));
    Bytes got;
    EXPECT_EQ(-50, Peek(s, &got));
  }
}

// A stop notice is accepted in place of the ACK and is reported through events, while Update still
// returns 0. Reason 10001 raises the server-full event next to the general one, and count gives
// the number of bits set.
TEST(SlimStates, ServerFullWhileTheAckIsAwaited) {
  FakeSession s;
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  s.wire.Push(slim_test::StopNoticePacket(10001, 0));
  EXPECT_EQ(0, s.Update());
  EXPECT_EQ(kMarlEventServerFull | kMarlEventPeerStopped, s.ev.bits);
  EXPECT_EQ(2, s.ev.count);
}

// The queued event reflects the state, not the arrival of a packet: it is raised again by an
// Update that reads nothing. Each WAIT replaces the numbers of the one before, so the position
// goes from 3 to 1.
TEST(SlimStates, WaitsRaiseQueuedUntilTheBingo) {
  FakeSession s;
  ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  s.wire.Push(AckPacket(0, 0, {}, 0));
  ASSERT_EQ(0, s.Update());
  s.wire.Push(slim_test::AuthRspPacket());
  s.wire.Push(slim_test::WaitPacket(3, 10, 30));
  EXPECT_EQ(0, s.Update());
  EXPECT_EQ(kMarlStateReady, s.State());
  EXPECT_EQ(kMarlEventQueued, s.ev.bits);
  EXPECT_EQ(3, vorna_marlapi_get_queue(s.h)->iPos);
  EXPECT_EQ(0, s.Update());  // nothing new: still queued
  EXPECT_EQ(kMarlEventQueued, s.ev.bits);
  s.wire.Push(slim_test::WaitPacket(1, 10, 10));
  EXPECT_EQ(0, s.Update());
  EXPECT_EQ(1, vorna_marlapi_get_queue(s.h)->iPos);
  EXPECT_EQ(10, vorna_marlapi_get_queue(s.h)->iQueueLen);
  EXPECT_EQ(10, vorna_marlapi_get_queue(s.h)->iEstimateTime);
  s.wire.Push(slim_test::BingoPacket());
  EXPECT_EQ(0, s.Update());
  EXPECT_EQ(kMarlStateDone, s.State());
  EXPECT_FALSE(s.ev.bits & kMarlEventQueued);
  // The AUTH_RSP replaced the account and the auth texts.
  EXPECT_STREQ("server-account", s.h->stAccount.stValue.szSTRING);
  EXPECT_STREQ("atk-from-server", s.h->szAuthText1);
}

// The server encrypts its BINGO with the key of the first connection and sends no ACK, so the
// handle can read it only if resume kept the cipher state.
TEST(SlimStates, ResumeAnsweredWithABingoKeepsTheKey) {
  FakeSession s;
  ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, kVornaMarlKeyInAck));
  marlapi_cipher_state server;
  server.iEncMethod = 4;
  ASSERT_EQ(0, marlapi_set_session_key(&server, kKey16.data(), 16));
  s.Establish(AckPacket(4, 2, kKey16, 0), &server);
  ASSERT_EQ(0, vorna_marlapi_resume(s.h, "tcp://127.0.0.1:1", nullptr));
  EXPECT_EQ(1, s.wire.deleted);
  ASSERT_EQ(0, s.Update());  // relay SYN
  // Both connections write to the same wire, so the size is taken after the relay SYN to show that
  // nothing followed it.
  const size_t afterSyn = s.wire.fromClient.size();
  s.wire.Push(slim_test::BodyPacket(
      kVornaCmdBingo,
      slim_test::PackBody(kVornaCmdBingo,
                          [](VornaMarlBody& b) { b.stBingo.stRelayInfo.ullServerID = 5; }),
      &server));
  ASSERT_EQ(0, s.Update());
  EXPECT_EQ(kMarlStateDone, s.State());
  EXPECT_EQ(afterSyn, s.wire.fromClient.size());  // no AUTH_REQ
  // No key or auth exchange took place, so both times are set to the moment of connecting.
  EXPECT_EQ(s.h->llConnectedTime, s.h->llKeyDoneTime);
  EXPECT_EQ(s.h->llConnectedTime, s.h->llAuthDoneTime);
  s.wire.Push(slim_test::DataPacket({4, 5, 6}, &server));
  Bytes got;
  ASSERT_EQ(0, Peek(s, &got));
  EXPECT_EQ(Bytes({4, 5, 6}), got);
}

// The ACK may carry an AUTH_RSP body in answer to a relay SYN. The handle then skips the auth
// request and waits for the BINGO, but leaves its auth text unchanged.
TEST(SlimStates, RelayReplyAckWithAuthRspBodyGoesToState4) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  ASSERT_EQ(0, vorna_marlapi_resume(s.h, "tcp://127.0.0.1:1", nullptr));
  ASSERT_EQ(0, s.Update());
  slim_test::ServerPacket sp;
  sp.command = kVornaCmdAck;
  sp.payload = slim_test::PackBody(
      kVornaCmdAuthRsp, [](VornaMarlBody& b) { std::strcpy(b.stAuthRsp.szAtk, "not-taken"); });
  s.wire.Push(slim_test::Pack(sp));
  ASSERT_EQ(0, s.Update());
  EXPECT_EQ(kMarlStateReady, s.State());
  EXPECT_STRNE("not-taken", s.h->szAuthText1);
}

// The same close gives different codes depending on what the handle is waiting for: -10 before the
// ACK, -7 before the AUTH_RSP. A BINGO that comes too early gives -14, and its command can be read
// afterwards.
TEST(SlimStates, UnexpectedCommandsAndCloses) {
  {
    FakeSession s;
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.Push(slim_test::BingoPacket());
    EXPECT_EQ(-14, s.Update());
    EXPECT_EQ(kVornaCmdBingo, vorna_marlapi_get_unexpected_cmd(s.h));
  }
  {
    FakeSession s;  // closed while the AUTH_RSP is awaited: -7
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.Push(AckPacket(0, 0, {}, 0));
    ASSERT_EQ(0, s.Update());
    s.wire.closed = true;
    EXPECT_EQ(-7, s.Update());
  }
  {
    FakeSession s;  // closed while the ACK is awaited: -10
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.closed = true;
    EXPECT_EQ(-10, s.Update());
  }
  {
    FakeSession s;  // a reset while the SYN goes out is left to the next receive
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    // The failed send must not end the Update with an error. The handle learns of the lost
    // connection at its next receive, which reports the close as -10.
    s.wire.sendError = true;
    s.wire.sendErrno = ECONNRESET;
    EXPECT_EQ(0, s.Update());
    s.wire.closed = true;
    EXPECT_EQ(-10, s.Update());
  }
}

// A route change stays raised until its value is read, a peer stop until the next resume. A
// rejected token refresh is different: it returns -51 once, then is gone and raises no event.
TEST(SlimNotices, RouteChangeTokenRefreshAndStopInState5) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  s.wire.Push(slim_test::BodyPacket(kVornaCmdRouteChange,
                                    slim_test::PackBody(kVornaCmdRouteChange, [](VornaMarlBody& b) {
                                      b.stRouteChange.ullServerID = 0xABCDEF;
                                    })));
  ASSERT_EQ(0, s.Update());
  EXPECT_TRUE(s.ev.bits & kMarlEventRouteChanged);
  EXPECT_EQ(0, s.Update());
  EXPECT_TRUE(s.ev.bits & kMarlEventRouteChanged);  // until read
  EXPECT_EQ(0xABCDEF, vorna_marlapi_get_changed_route(s.h));
  EXPECT_EQ(0, s.Update());
  EXPECT_FALSE(s.ev.bits & kMarlEventRouteChanged);

  s.wire.Push(slim_test::BodyPacket(
      kVornaCmdTokenRefresh, slim_test::PackBody(kVornaCmdTokenRefresh, [](VornaMarlBody& b) {
        // A token length is set but the rest of the body stays zero, and the handle answers with
        // -51.
        b.stAuthRefreshNotify.wAtkLen = 3;
      })));
  EXPECT_EQ(-51, s.Update());
  EXPECT_EQ(0, s.Update());  // the notice was dropped
  EXPECT_FALSE(s.ev.bits & kMarlEventTokenRefreshed);

  // Through peek: the route change is taken there too.
  s.wire.Push(slim_test::BodyPacket(kVornaCmdRouteChange,
                                    slim_test::PackBody(kVornaCmdRouteChange, [](VornaMarlBody& b) {
                                      b.stRouteChange.ullServerID = 9;
                                    })));
  Bytes got;
  // The notice is consumed but is not data for the caller, so peek still reports that no data
  // packet is there.
  EXPECT_EQ(-12, Peek(s, &got));
  EXPECT_EQ(9, vorna_marlapi_get_changed_route(s.h));

  s.wire.Push(slim_test::StopNoticePacket(3, 4));
  EXPECT_EQ(0, s.Update());
  EXPECT_EQ(kMarlEventPeerStopped, s.ev.bits & kMarlEventPeerStopped);
  EXPECT_EQ(0, s.Update());
  EXPECT_TRUE(s.ev.bits & kMarlEventPeerStopped);  // stays until the next resume
}

TEST(SlimNotices, StopSessionSendsTheRequestAndEntersState6) {
  FakeSession s;
  s.Establish(AckPacket(0, 0, {}, 0));
  const size_t from = s.wire.fromClient.size();
  ASSERT_EQ(0, vorna_marlapi_stop_session(s.h, 0));
  EXPECT_EQ(kMarlStateStopped, s.State());
  auto pkg = slim_test::Zeroed<VornaMarlPkg>();
  size_t used = 0;
  // Skips the 2 prefix bytes that stand before each packet from the client. With method 0 the body
  // is not encrypted and can be unpacked directly.
  ASSERT_EQ(0, pkg->unpackTLV(s.wire.fromClient.data() + from + 2,
                              s.wire.fromClient.size() - from - 2, &used));
  EXPECT_EQ(kVornaCmdStopReq, pkg->stBase.wCommand);
  auto body = slim_test::Zeroed<VornaMarlBody>();
  uint32_t command = 0;
  // used still holds the length of the head when the body's address is computed; the call then
  // overwrites it with the length of the body.
  ASSERT_EQ(0, body->unpackTLV(&command, s.wire.fromClient.data() + from + 2 + used,
                               pkg->stBase.dwBodyLen, &used));
  EXPECT_EQ(kVornaCmdStopReq, command);
  EXPECT_EQ(0u, body->stCStop.dwReserved);
}

}  // namespace
