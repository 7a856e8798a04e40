// The slim client checked where the other suites leave gaps: its LZ4 blocks read back by
// python3-lz4, the total length T + B at the edge of the receive capacity, payloads whose length
// does not fit the work buffer or the cipher, a close at every byte offset of the handshake
// answers, and the whole table of result texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "PythonDecompress.h"
#include "SlimFake.h"

namespace {

using slim_test::AckPacket;
using slim_test::Bytes;
using slim_test::FakeSession;

const Bytes kKey16 = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                      0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

int Peek(FakeSession& s, Bytes* out) {
  const char* data = nullptr;
  int length = 0;
  const int rc = vorna_marlapi_peek(s.h, &data, &length, 0);
  if (rc == 0) out->assign(data, data + length);
  return rc;
}

// One data packet the client sent: its compressed flag and its payload behind the 4-byte
// sequence prefix (decrypted with the server's state when given).
struct SentData {
  uint8_t compressFlag = 0;
  std::string data;
};

std::vector<SentData> SentDataPackets(const Bytes& wire, size_t from,
                                      marlapi_cipher_state* server) {
  std::vector<SentData> out;
  size_t at = from;
  while (at + 7 <= wire.size()) {
    EXPECT_EQ(0x43, wire[at]);
    EXPECT_EQ(0x66, wire[at + 1]);
    auto pkg = slim_test::Zeroed<VornaMarlPkg>();
    size_t used = 0;
    if (pkg->unpackTLV(wire.data() + at + 2, wire.size() - at - 2, &used) != 0) break;
    const size_t b = pkg->stBase.dwBodyLen;
    const uint8_t* body = wire.data() + at + 2 + used;
    Bytes payload(body, body + b);
    if (server != nullptr) {
      Bytes plain(b);
      int capacity = static_cast<int>(plain.size());
      EXPECT_EQ(0, marlapi_decrypt(server, payload.data(), static_cast<int>(payload.size()),
                                   plain.data(), &capacity));
      plain.resize(static_cast<size_t>(capacity));
      payload = plain;
    }
    if (pkg->stBase.wCommand == kVornaCmdData && payload.size() >= 4) {
      SentData d;
      d.compressFlag = pkg->stExtend.stData.bCompressFlag;
      d.data.assign(payload.begin() + 4, payload.end());
      out.push_back(d);
    }
    at += 2 + used + b;
  }
  return out;
}

std::string Text(size_t size, uint32_t seed) {
  // Words from a small vocabulary: what game messages look like, and what LZ4 can shorten.
  static const char* kWords[] = {"player", "move", "attack", "zone", "42", "item", "gold", " "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 8];
  }
  s.resize(size);
  return s;
}

// Every block the client compresses is one python3-lz4 reads back to the original bytes, with
// encryption off and under method 4 (compression comes before encryption).
TEST(SlimEdgeLz4, BlocksTheClientSendsAreReadBackByPythonLz4) {
  for (int method : {0, 4}) {
    SCOPED_TRACE(method);
    FakeSession s(20000);
    marlapi_cipher_state server;
    server.iEncMethod = method;
    if (method != 0) {
      ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, kVornaMarlKeyInAck));
      ASSERT_EQ(0, marlapi_set_session_key(&server, kKey16.data(), 16));
      s.Establish(AckPacket(method, 2, kKey16, 0), &server, 1, 32);
    } else {
      s.Establish(AckPacket(0, 0, {}, 0), nullptr, 1, 32);
    }
    ASSERT_EQ(1, s.h->iCompressMethod);
    const std::vector<std::string> messages = {
        std::string(32, 'a'),  // at the threshold, one run
        Text(100, 1),
        Text(1000, 2),
        Text(4096, 3),
        Text(20000, 4),            // up to the buffer length
        std::string(20000, '\0'),  // the longest run the buffer allows
    };
    const size_t from = s.wire.fromClient.size();
    for (const std::string& m : messages) {
      ASSERT_EQ(0, vorna_marlapi_send(s.h, m.data(), static_cast<int>(m.size()), 0));
    }
    const std::vector<SentData> sent =
        SentDataPackets(s.wire.fromClient, from, method != 0 ? &server : nullptr);
    ASSERT_EQ(messages.size(), sent.size());
    std::vector<test_ref::Sample> samples;
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(1, sent[i].compressFlag) << "message " << i << " is compressible";
      EXPECT_LE(sent[i].data.size(), messages[i].size());
      samples.push_back({test_ref::Format::kLz4Block, sent[i].data, messages[i].size()});
    }
    std::vector<std::string> back;
    std::string error;
    ASSERT_TRUE(test_ref::Decompress(samples, &back, &error)) << error;
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(messages[i], back[i]) << "message " << i;
    }
  }
}

// The head of a data packet whose T + B is exactly `total`: the body length is chosen so that
// the packed TLV packet and the body add up (the varint of B may change T).
Bytes HeadWithTotal(int64_t total) {
  auto pkg = slim_test::Zeroed<VornaMarlPkg>();
  pkg->stBase.wMagic = kVornaMarlMagic;
  pkg->stBase.wCommand = kVornaCmdData;
  Bytes out(256);
  size_t used = 0;
  for (int i = 0; i < 8; ++i) {
    pkg->stBase.dwBodyLen = static_cast<uint32_t>(total - static_cast<int64_t>(used));
    EXPECT_EQ(0, pkg->packTLV(out.data(), out.size(), &used, true));
    if (static_cast<int64_t>(used) + pkg->stBase.dwBodyLen == total) break;
  }
  EXPECT_EQ(total, static_cast<int64_t>(used) + pkg->stBase.dwBodyLen);
  out.resize(used);
  return out;
}

TEST(SlimEdgeFraming, TotalLengthAtTheReceiveCapacityIsFramedOneMoreIsRefused) {
  const int64_t capacity = 2 * (1024 + kVornaMarlBufferExtra);
  {
    FakeSession s(1024);
    s.Establish(AckPacket(0, 0, {}, 0));
    ASSERT_EQ(capacity, s.h->stRecvBuf.llCapacity);
    s.wire.Push(HeadWithTotal(capacity));
    EXPECT_EQ(0, s.Update()) << "a packet that fits the buffer exactly is waited for";
    EXPECT_EQ(capacity, s.h->llRecvPkgLen);
    EXPECT_FALSE(s.ev.bits & kMarlEventDataReady);
  }
  {
    FakeSession s(1024);
    s.Establish(AckPacket(0, 0, {}, 0));
    s.wire.Push(HeadWithTotal(capacity + 1));
    EXPECT_EQ(-18, s.Update());
    EXPECT_EQ(-18, s.Update()) << "on every later step";
  }
}

// Payloads that fit the receive buffer but not what they must be copied or decrypted into end
// in their code, never in a write past the work buffer.
TEST(SlimEdgeFraming, PayloadsThatDoNotFitTheWorkBufferOrTheCipher) {
  const int bufferLength = 1024;
  const size_t work = bufferLength + kVornaMarlWorkExtra;
  struct Case {
    const char* name;
    int method;      // of the session
    size_t length;   // payload bytes
    bool encrypted;  // flag in the head
    int expected;    // of the peek
  } cases[] = {
      {"plain payload of the work size", 0, work, false, 0},
      {"plain payload one byte more", 0, work + 1, false, -21},
      {"flagged payload under method 0, one byte more", 0, work + 1, true, -21},
      {"method 3 payload not a whole block", 3, 17, true, -33},
      {"method 4 payload of one byte", 4, 1, true, -33},
      {"method 3 payload longer than the work buffer", 3, work + 16, true, -33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s(bufferLength);
    if (c.method != 0) {
      ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, kVornaMarlKeyInAck));
      marlapi_cipher_state server;
      server.iEncMethod = c.method;
      ASSERT_EQ(0, marlapi_set_session_key(&server, kKey16.data(), 16));
      s.Establish(AckPacket(c.method, 2, kKey16, 0), &server);
    } else {
      s.Establish(AckPacket(0, 0, {}, 0));
    }
    slim_test::ServerPacket sp;
    sp.command = kVornaCmdData;
    sp.payload = Bytes(c.length, 0x5A);
    Bytes packet = slim_test::Pack(sp);
    if (c.encrypted) {
      // Set the head's encrypted flag through the codec, the payload left as it is.
      auto pkg = slim_test::Zeroed<VornaMarlPkg>();
      size_t used = 0;
      ASSERT_EQ(0, pkg->unpackTLV(packet.data(), packet.size(), &used));
      const Bytes payload(packet.begin() + static_cast<long>(used), packet.end());
      pkg->stBase.bEncrypted = 1;
      packet.assign(4096, 0);
      ASSERT_EQ(0, pkg->packTLV(packet.data(), packet.size(), &used, true));
      packet.resize(used);
      packet.insert(packet.end(), payload.begin(), payload.end());
    }
    s.wire.Push(packet);
    Bytes got;
    EXPECT_EQ(c.expected, Peek(s, &got));
    if (c.expected == 0) {
      EXPECT_EQ(c.length, got.size());
    }
  }
}

// A close at every byte offset of the ACK ends in -10; of the AUTH_RSP (and the BINGO behind
// it) in -7, the code of a stream that closed while the authentication was awaited.
TEST(SlimEdgeStates, CloseAtEveryOffsetOfTheHandshakeAnswers) {
  const Bytes ack = AckPacket(0, 0, {}, 5);
  for (size_t cut = 0; cut < ack.size(); ++cut) {
    SCOPED_TRACE("ACK cut at " + std::to_string(cut));
    FakeSession s;
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.Push(Bytes(ack.begin(), ack.begin() + static_cast<long>(cut)));
    s.wire.closed = true;
    int rc = 0;
    for (int i = 0; i < 5 && rc == 0; ++i) rc = s.Update();
    EXPECT_EQ(-10, rc);
    EXPECT_EQ(kMarlStateKeySyning, s.State());
  }
  Bytes answer = slim_test::AuthRspPacket();
  const Bytes bingo = slim_test::BingoPacket();
  const size_t authRspSize = answer.size();
  answer.insert(answer.end(), bingo.begin(), bingo.end());
  for (size_t cut = 0; cut < authRspSize; ++cut) {
    SCOPED_TRACE("AUTH_RSP cut at " + std::to_string(cut));
    FakeSession s;
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.Push(ack);
    ASSERT_EQ(0, s.Update());
    ASSERT_EQ(kMarlStateAuthing, s.State());
    s.wire.Push(Bytes(answer.begin(), answer.begin() + static_cast<long>(cut)));
    s.wire.closed = true;
    int rc = 0;
    for (int i = 0; i < 5 && rc == 0; ++i) rc = s.Update();
    EXPECT_EQ(-7, rc);
  }
  // Cut inside the BINGO: the AUTH_RSP is taken, the state is 4, and the close is -10 there.
  for (size_t cut = authRspSize; cut < answer.size(); ++cut) {
    SCOPED_TRACE("BINGO cut at " + std::to_string(cut));
    FakeSession s;
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.Push(ack);
    ASSERT_EQ(0, s.Update());
    s.wire.Push(Bytes(answer.begin(), answer.begin() + static_cast<long>(cut)));
    s.wire.closed = true;
    int rc = 0;
    for (int i = 0; i < 5 && rc == 0; ++i) rc = s.Update();
    EXPECT_EQ(-10, rc);
    EXPECT_EQ(kMarlStateReady, s.State());
  }
}

// A whole session at every log level, with a key carried in the ACK, two auth texts (tokens),
// the server's texts in its AUTH_RSP, data, a resume and a stop: no log line carries the game
// key, a token or the session key, in clear or as hex. Then the same with a Diffie-Hellman key.
TEST(SlimEdgeLog, NoLineCarriesTheGameKeyATokenOrAKey) {
  const char kGameKey[] = "game-key-SECRET-7f3a9c";
  {
    test_ref::LogCapture capture;
    FakeSession s(4096, nullptr, kGameKey);
    MarlAuthInfo auth{};
    auth.iType = 1;
    std::strcpy(auth.szText1, "token-one-SECRET-5d1e");
    std::strcpy(auth.szText2, "token-two-SECRET-8b2c");
    ASSERT_EQ(0, vorna_marlapi_set_auth_info(s.h, &auth));
    ASSERT_EQ(0, vorna_marlapi_set_key_mode(s.h, kVornaMarlKeyInAck));
    marlapi_cipher_state server;
    server.iEncMethod = 3;
    ASSERT_EQ(0, marlapi_set_session_key(&server, kKey16.data(), 16));
    s.Establish(AckPacket(3, 2, kKey16, 77), &server, 1, 10);
    ASSERT_EQ(0, vorna_marlapi_send(s.h, "hello", 5, 0));
    s.wire.Push(slim_test::DataPacket({1, 2, 3}, &server));
    Bytes got;
    ASSERT_EQ(0, Peek(s, &got));
    s.wire.Push(slim_test::StopNoticePacket(8, 5, &server));
    ASSERT_EQ(0, s.Update());
    ASSERT_EQ(0, vorna_marlapi_resume(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    ASSERT_EQ(0, vorna_marlapi_stop(s.h));
    ASSERT_FALSE(capture.Captured().empty()) << "the capture sees the client's lines";
    EXPECT_EQ("", capture.FirstLeak({{"game key", kGameKey},
                                     {"token one", "token-one-SECRET-5d1e"},
                                     {"token two", "token-two-SECRET-8b2c"},
                                     {"server's token", "atk-from-server"},
                                     {"session key", std::string(kKey16.begin(), kKey16.end())}}));
  }
  {
    test_ref::LogCapture capture;
    FakeSession s(4096, "E3", kGameKey);
    ASSERT_EQ(0, vorna_marlapi_start(s.h, "tcp://127.0.0.1:1", nullptr));
    ASSERT_EQ(0, s.Update());
    s.wire.Push(AckPacket(3, 3, {32}, 0));
    ASSERT_EQ(0, s.Update());
    ASSERT_EQ(16, s.h->stCipher.iKeyLength);
    const std::string key(reinterpret_cast<const char*>(s.h->stCipher.szKey), 16);
    EXPECT_EQ("", capture.FirstLeak({{"game key", kGameKey}, {"derived key", key}}));
  }
}

// The 58 texts of the result table, codes 0 to -57, and "unknown error" outside.
TEST(SlimEdgeTexts, EveryCodeOfTheTable) {
  struct Entry {
    int code;
    const char* text;
  } table[] = {
      {0, "no error"},
      {-1, "invalid handle"},
      {-2, "invalid argument"},
      {-3, "allocate memory failed"},
      {-4, "handle not initialized"},
      {-5, "char array is beyond limit"},
      {-6, "failed to connect peer"},
      {-7, "failed to authentication"},
      {-8, "syn and auth has not finished"},
      {-9, "network exception"},
      {-10, "connection has been closed by peer side"},
      {-11, "session has been stopped by peer"},
      {-12, "bussiness pkg is not complete"},
      {-13, "unexpected frame magic"},
      {-14, "unexpected frame command"},
      {-15, "bussiness pkg is illegal"},
      {-16, "data length sent is beyond the limit initialized"},
      {-17, "brel pack failed"},
      {-18, "brel unpack failed"},
      {-19, "unexpected error, assert fail"},
      {-20, "auth type illegal"},
      {-21, "buffer is not enough for write"},
      {-22, "get account information fail"},
      {-23, "send failture"},
      {-24, "send buffer is full"},
      {-25, "data is not completedly sent"},
      {-26, "there is no token for current auth method"},
      {-27, "no queue information available"},
      {-28, "server is busy, still waiting in queue"},
      {-29, "unsupported encrypt method"},
      {-30, "unsupported key exchange mode"},
      {-31, "invalid secret key, setkey failed"},
      {-32, "encrypt fail"},
      {-33, "decrypt fail"},
      {-34, "there is no openid for current auth method"},
      {-35, "there is no appid for current auth method"},
      {-36, "unsupported account type"},
      {-37, "refresh acesstoken failed"},
      {-38, "norbin svr is full"},
      {-39, "dh generate key failed"},
      {-40, "dh compute key failed"},
      {-41, "dh key length is beyond the limit of key array"},
      {-42, "generate RSA pun-key failed"},
      {-43, "encrypt dh req failed"},
      {-44, "flush send-buffer uncompleted"},
      {-45, "no tcp connection inited"},
      {-46, "not init DH info, but use DH"},
      {-47, "Token is invalid or expired"},
      {-48, "failed to connect to the Token server"},
      {-49, "error occured during compress datas to send"},
      {-50, "error occured during decompress datas to send"},
      {-51, "the method is unsupported in current mode"},
      {-52, "the key mode with auth ctlogin must use VORNA_MARL_KEY_MAKING_INAUTH"},
      {-53, "create test game signature fail"},
      {-54, "invalid cluster type"},
      {-55, "invalid wex prtocol version"},
      {-56, "unsupported account format"},
      {-57, "ATK is too large"},
  };
  ASSERT_EQ(58u, sizeof(table) / sizeof(table[0]));
  for (const Entry& e : table) {
    EXPECT_STREQ(e.text, vorna_marlapi_error_string(e.code)) << e.code;
  }
  for (int code : {1, -58, -68, -1000, INT32_MIN, INT32_MAX}) {
    EXPECT_STREQ("unknown error", vorna_marlapi_error_string(code)) << code;
  }
}

}  // namespace
