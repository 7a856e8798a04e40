// The plain client checked where the other suites leave gaps: its LZ4 blocks and zlib streams
// read back by Python's python3-lz4 and zlib, stream and datagram alike; the whole table of
// result texts; datagram lengths at the bounds of the datagram and its buffer; every kind of
// in-band notice waiting behind merged messages; packet lengths at the edge of the receive
// buffer and bodies that do not fit the work buffer or the cipher; a close at every offset of
// the handshake answers; and the connection closed by a resume.

#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marl/cipher/MarlCipher.h"
#include "marl/lwip/MarlLwipSlot.h"
#include "marl/plain/MarlPlainApi.h"
#include "marl/plain/PlainTestSupport.h"
#include "marl/plain/PlainWireBytes.h"
#include "marl/slim/LogCapture.h"
#include "marl/slim/PythonDecompress.h"

using namespace plain_test;

namespace {

const std::string kIdentity = "fedcba9876543210";
const std::string kKey16 = "test-key---0123!";
// The stream buffers hold 2 x (length + this) bytes.
constexpr uint32_t kStreamBufferExtra = 12413;

class PlainEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    wire = std::make_shared<FakeWire>();
    InstallFakeStack(wire);
  }
  void TearDown() override {
    if (h != nullptr) marlapi_destroy(&h);
    RemoveFakeStack();
  }

  // A handle of send and receive length `length`, started over the fake connection and led
  // to state 5: SYN, the given ACK, AUTH_RSP and a BINGO with the compression method and limit.
  void LoginWith(int encMethod, int keyMode, const std::string& ack, uint8_t compress = 0,
                 uint32_t limit = 0, int length = 1024) {
    ASSERT_EQ(marlapi_create(&h), 0);
    ASSERT_EQ(marlapi_init_ex(h, 9, 7, 0, encMethod, keyMode, length, length, 1), 0);
    ASSERT_EQ(SetAccount(h, 2, "abc"), 0);
    ASSERT_EQ(marlapi_start(h, "lwip://fake:1", nullptr), 0);
    int bits = 0;
    ASSERT_EQ(Update(h, &bits), 0);  // SYN
    wire->toClient += ack;
    ASSERT_EQ(Update(h, &bits), 0);  // AUTH_REQ
    wire->toClient += Packet(0x2002, 2, "", AuthRspBody(2, "abc", 9)) +
                      Packet(0x6002, 3, "", BingoBody(1, kIdentity, 0x55, compress, limit));
    ASSERT_EQ(Update(h, &bits), 0);
    ASSERT_EQ(marlapi_flush(h), 0) << "state 5";
    wire->fromClient.clear();
  }
  void Login(uint8_t compress = 0, uint32_t limit = 0, int length = 1024) {
    LoginWith(0, 0, AckNoKey(1), compress, limit, length);
  }

  std::shared_ptr<FakeWire> wire;
  MarlHandle* h = nullptr;
};

uint32_t Be32At(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

struct SentData {
  uint8_t compressFlag = 0;
  std::string data;  // behind the sequence prefix, decrypted
};

// The data packet at `at` (head, extension, payload); the payload decrypted by the server's
// state when given. Returns the packet's length, 0 when nothing whole is there.
size_t ReadDataPacket(const std::string& bytes, size_t at, marlapi_cipher_state* server,
                      SentData* out) {
  if (at + 21 > bytes.size()) return 0;
  const uint32_t headLen = Be32At(bytes, at + 13);
  const uint32_t bodyLen = Be32At(bytes, at + 17);
  if (at + headLen + bodyLen > bytes.size()) return 0;
  EXPECT_EQ(Be16(0x4013), bytes.substr(at + 6, 2));
  std::string payload = bytes.substr(at + headLen, bodyLen);
  if (server != nullptr) {
    std::string plain(payload.size(), '\0');
    int cap = static_cast<int>(plain.size());
    EXPECT_EQ(0, marlapi_decrypt(server, reinterpret_cast<const uint8_t*>(payload.data()),
                                 static_cast<int>(payload.size()),
                                 reinterpret_cast<uint8_t*>(&plain[0]), &cap));
    plain.resize(static_cast<size_t>(cap));
    payload = plain;
  }
  out->compressFlag = static_cast<uint8_t>(bytes[at + 21]);
  out->data = payload.size() >= 4 ? payload.substr(4) : std::string();
  return headLen + bodyLen;
}

std::string Words(size_t size, uint32_t seed) {
  static const char* kWords[] = {"guild", "chat", "hello", "zone", "7", "loot", "hp", " "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 8];
  }
  s.resize(size);
  return s;
}

// ---- Compression against the reference implementations ----

// Every payload the client compresses, on the stream and in datagrams, with encryption off and
// under method 3: LZ4 blocks are read back by python3-lz4, zlib payloads by Python's zlib in the
// stream format (header and checksum), to exactly the bytes that were sent.
TEST_F(PlainEdge, CompressedPayloadsAreReadBackByPython) {
  for (uint8_t method : {uint8_t{1}, uint8_t{2}}) {
    for (int enc : {0, 3}) {
      SCOPED_TRACE(std::to_string(method) + "/" + std::to_string(enc));
      TearDown();
      SetUp();
      marlapi_cipher_state server;
      server.iEncMethod = enc;
      if (enc != 0) {
        ASSERT_EQ(0, marlapi_set_session_key(&server,
                                             reinterpret_cast<const uint8_t*>(kKey16.data()), 16));
        LoginWith(enc, 2, AckWithKey(1, kKey16), method, 16, 20000);
      } else {
        LoginWith(0, 0, AckNoKey(1), method, 16, 20000);
      }
      const std::vector<std::string> stream = {std::string(16, 'r'), Words(200, 1), Words(5000, 2),
                                               Words(20000, 3), std::string(20000, '\x7f')};
      const std::vector<std::string> datagrams = {Words(64, 4), Words(3000, 5)};
      for (const std::string& m : stream) {
        ASSERT_EQ(0, marlapi_send(h, m.data(), static_cast<int>(m.size()), 0));
      }
      for (const std::string& m : datagrams) {
        ASSERT_EQ(0, marlapi_send_udp(h, m.data(), static_cast<int>(m.size())));
      }
      std::vector<SentData> sent;
      size_t at = 0;
      while (at < wire->fromClient.size()) {
        SentData one;
        const size_t n = ReadDataPacket(wire->fromClient, at, enc != 0 ? &server : nullptr, &one);
        ASSERT_NE(0u, n) << "a whole packet at " << at;
        sent.push_back(one);
        at += n;
      }
      ASSERT_EQ(stream.size(), sent.size());
      ASSERT_EQ(datagrams.size(), wire->datagramsOut.size());
      for (const std::string& d : wire->datagramsOut) {
        SentData one;
        ASSERT_EQ(d.size(), ReadDataPacket(d, 0, enc != 0 ? &server : nullptr, &one));
        sent.push_back(one);
      }
      std::vector<std::string> originals = stream;
      originals.insert(originals.end(), datagrams.begin(), datagrams.end());
      std::vector<test_ref::Sample> samples;
      for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(1, sent[i].compressFlag) << "message " << i << " is compressible";
        EXPECT_LT(sent[i].data.size(), originals[i].size());
        if (method == 2) {
          // The zlib stream format: CMF 0x78 (deflate, 32 KiB window), FCHECK making it % 31.
          ASSERT_GE(sent[i].data.size(), 2u);
          EXPECT_EQ(0x78, static_cast<uint8_t>(sent[i].data[0]));
          EXPECT_EQ(0, (static_cast<uint8_t>(sent[i].data[0]) * 256 +
                        static_cast<uint8_t>(sent[i].data[1])) %
                           31);
        }
        samples.push_back(
            {method == 1 ? test_ref::Format::kLz4Block : test_ref::Format::kZlibStream,
             sent[i].data, originals[i].size()});
      }
      std::vector<std::string> back;
      std::string error;
      ASSERT_TRUE(test_ref::Decompress(samples, &back, &error)) << error;
      for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(originals[i], back[i]) << "message " << i;
    }
  }
}

// ---- Result texts ----

TEST(PlainEdgeTexts, EveryCodeOfTheTable) {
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
      {-52, "the key mode with auth ctlogin must use MARL_KEY_MAKING_INAUTH"},
      {-53, "create test game signature fail"},
      {-54, "invalid cluster type"},
      {-55, "invalid wex prtocol version"},
      {-56, "recved merge packet is too big"},
      {-57, "57"},
      {-58, "58"},
      {-59, "59"},
      {-60, "60"},
      {-61, "61"},
      {-62, "62"},
      {-63, "63"},
      {-64, "64"},
      {-65, "65"},
      {-66, "recved merge packet is too big"},
      {-67, "have recv wex inner msg"},
      {-68, "recv msg larger than recv buffer"},
  };
  ASSERT_EQ(69u, sizeof(table) / sizeof(table[0]));
  for (const Entry& e : table) EXPECT_STREQ(e.text, marlapi_error_string(e.code)) << e.code;
}

// ---- Datagrams ----

// A datagram's head lengths are bounded by the datagram itself and by the 65536-byte datagram
// buffer; compressed and encrypted datagrams are opened by the session's methods.
TEST_F(PlainEdge, DatagramLengthsAndMethods) {
  Login(1, 0);
  std::vector<char> dest(70000);
  auto recv = [&](const std::string& datagram, int room, std::string* out) {
    wire->datagramsIn.push_back(datagram);
    int len = room;
    const int rc = marlapi_recv_udp(h, dest.data(), &len);
    if (rc == 0 && out != nullptr) out->assign(dest.data(), static_cast<size_t>(len));
    return rc;
  };
  std::string got;
  // A body of exactly the datagram buffer is taken; one byte more is refused, though the
  // datagram really holds it.
  const std::string full(65536, 'f');
  EXPECT_EQ(0, recv(Packet(0x4013, 1, DataExt(0), full), 70000, &got));
  EXPECT_EQ(full, got);
  EXPECT_EQ(-18, recv(Packet(0x4013, 2, DataExt(0), full + "g"), 70000, nullptr));
  // Head lengths that do not describe the datagram.
  std::string shortHead = Packet(0x4013, 3, DataExt(0), "abc");
  shortHead.replace(13, 4, Be32(21));  // the extension is not counted
  EXPECT_EQ(-18, recv(shortHead, 100, nullptr));
  std::string longBody = Packet(0x4013, 4, DataExt(0), "abc");
  longBody.replace(17, 4, Be32(4));  // one byte beyond the datagram
  EXPECT_EQ(-18, recv(longBody, 100, nullptr));
  EXPECT_EQ(-18, recv(Head(0x4013, 5, 4, 0).substr(0, 20), 100, nullptr));
  EXPECT_EQ(-18, recv(std::string(), 100, nullptr));

  // LZ4 by the library itself.
  const std::string original = Words(30000, 9);
  std::string packed(LZ4_compressBound(30000), '\0');
  const int n =
      LZ4_compress_default(original.data(), &packed[0], 30000, static_cast<int>(packed.size()));
  ASSERT_GT(n, 0);
  packed.resize(static_cast<size_t>(n));
  EXPECT_EQ(0, recv(Packet(0x4013, 6, DataExt(1), packed), 70000, &got));
  EXPECT_EQ(original, got);
  // A block that would unpack beyond the datagram buffer is refused.
  const std::string huge(70000, 'h');
  std::string hugePacked(LZ4_compressBound(70000), '\0');
  const int hn =
      LZ4_compress_default(huge.data(), &hugePacked[0], 70000, static_cast<int>(hugePacked.size()));
  ASSERT_GT(hn, 0);
  hugePacked.resize(static_cast<size_t>(hn));
  EXPECT_EQ(-50, recv(Packet(0x4013, 7, DataExt(1), hugePacked), 70000, nullptr));
  EXPECT_EQ(-50, recv(Packet(0x4013, 8, DataExt(1), ""), 70000, nullptr));
}

TEST_F(PlainEdge, EncryptedAndZlibDatagramsAreOpened) {
  LoginWith(3, 2, AckWithKey(1, kKey16), 2, 0);
  marlapi_cipher_state server;
  server.iEncMethod = 3;
  ASSERT_EQ(0,
            marlapi_set_session_key(&server, reinterpret_cast<const uint8_t*>(kKey16.data()), 16));
  const std::string original = Words(2000, 11);
  std::string packed(compressBound(2000), '\0');
  uLongf plen = packed.size();
  ASSERT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&packed[0]), &plen,
                            reinterpret_cast<const Bytef*>(original.data()), 2000, 6));
  packed.resize(plen);
  std::string enc(packed.size() + 32, '\0');
  int cap = static_cast<int>(enc.size());
  ASSERT_EQ(0, marlapi_encrypt(&server, reinterpret_cast<const uint8_t*>(packed.data()),
                               static_cast<int>(packed.size()), reinterpret_cast<uint8_t*>(&enc[0]),
                               &cap));
  enc.resize(static_cast<size_t>(cap));
  wire->datagramsIn.push_back(Packet(0x4013, 1, DataExt(1), enc, 1));
  char dest[4096];
  int len = sizeof(dest);
  ASSERT_EQ(0, marlapi_recv_udp(h, dest, &len));
  EXPECT_EQ(original, std::string(dest, static_cast<size_t>(len)));
  // The same bytes under a wrong key: the decrypt failure, nothing handed out.
  std::string broken = enc;
  broken[broken.size() - 1] ^= 0x55;
  wire->datagramsIn.push_back(Packet(0x4013, 2, DataExt(1), broken, 1));
  len = sizeof(dest);
  EXPECT_EQ(-33, marlapi_recv_udp(h, dest, &len));
}

// ---- Merged messages and notices ----

// Whatever notice arrives behind a merged data packet waits until the merged messages are all
// handed out: they are never overwritten, and the notice's bit comes after them.
TEST_F(PlainEdge, EveryNoticeWaitsBehindMergedMessages) {
  struct Case {
    const char* name;
    std::string notice;
    int bit;
  } cases[] = {
      {"route change", Packet(0x8002, 5, "", Be64(4321)), 0x40},
      {"token refresh",
       Packet(0x7002, 5, "", Be16(1) + Be16(600) + std::string(600, 't') + Be32(0)), 0x10},
      {"heartbeat reply", Packet(0x9001, 5, Be32(1) + Be64(2) + Be32(3) + Be32(4) + Be32(5), ""),
       0x100},
      {"stop notice", Packet(0x5002, 5, "", StopBody(18, 0, 0x0A000001, 9000, "svr-9")), 0x01},
  };
  std::string body;
  for (int i = 0; i < 900; ++i) body.push_back(static_cast<char>(' ' + i % 90));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Login();
    wire->toClient = Packet(0x4013, 4, DataExt(0, Be16(100) + Be16(300), 2), body) + c.notice;
    const char* out = nullptr;
    int len = 0;
    ASSERT_EQ(0, marlapi_peek(h, &out, &len, 0, nullptr, nullptr));
    EXPECT_EQ(body.substr(0, 100), std::string(out, static_cast<size_t>(len)));
    int bits = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(0, Update(h, &bits));
      EXPECT_EQ(0x04, bits & (0x04 | c.bit)) << "data ready, the notice not yet taken";
    }
    EXPECT_EQ(300, marlapi_get_recv_len(h));
    ASSERT_EQ(0, marlapi_peek(h, &out, &len, 0, nullptr, nullptr));
    EXPECT_EQ(body.substr(100, 300), std::string(out, static_cast<size_t>(len)));
    ASSERT_EQ(0, Update(h, &bits));
    ASSERT_EQ(0, marlapi_peek(h, &out, &len, 0, nullptr, nullptr));
    EXPECT_EQ(body.substr(400), std::string(out, static_cast<size_t>(len)))
        << "the last message is intact";
    ASSERT_EQ(0, Update(h, &bits));
    EXPECT_EQ(c.bit, bits & c.bit) << "now the notice is taken";
    EXPECT_EQ(0, bits & 0x04);
  }
}

// ---- Receive framing ----

// dwHeadLen + dwBodyLen of exactly the receive buffer is framed (and waited for); one byte more
// gives -68. Bodies that fit the receive buffer but not the work buffer or the cipher end in
// their codes.
TEST_F(PlainEdge, PacketLengthsAtTheBufferEdges) {
  const uint32_t capacity = 2 * (1024 + kStreamBufferExtra);
  Login();
  wire->toClient = Head(0x4013, 4, 4, capacity - 25) + DataExt(0);
  int bits = 0;
  EXPECT_EQ(0, Update(h, &bits)) << "waits for the rest";
  EXPECT_EQ(0, bits & 0x04);
  TearDown();
  SetUp();
  Login();
  wire->toClient = Head(0x4013, 4, 4, capacity - 24) + DataExt(0);
  EXPECT_EQ(-68, Update(h, &bits));

  const int work = 1024 + 64 > 4096 ? 1024 + 64 : 4096;  // max(receive length + 64, 4096)
  struct Case {
    const char* name;
    int enc;
    size_t length;
    uint8_t encrypted;
    int expected;
  } cases[] = {
      {"plain body of the work size", 0, static_cast<size_t>(work), 0, 0},
      {"plain body one byte more", 0, static_cast<size_t>(work) + 1, 0, -21},
      {"method 3 body not a whole block", 3, 17, 1, -33},
      {"method 3 body longer than the work buffer", 3, static_cast<size_t>(work) + 16, 1, -33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.enc != 0) {
      LoginWith(c.enc, 2, AckWithKey(1, kKey16));
    } else {
      Login();
    }
    wire->toClient = Packet(0x4013, 4, DataExt(0), std::string(c.length, 'w'), c.encrypted);
    const char* out = nullptr;
    int len = 0;
    EXPECT_EQ(c.expected, marlapi_peek(h, &out, &len, 0, nullptr, nullptr));
    if (c.expected == 0) {
      EXPECT_EQ(c.length, static_cast<size_t>(len));
    } else {
      EXPECT_EQ(c.expected, marlapi_peek(h, &out, &len, 0, nullptr, nullptr))
          << "the packet stays: the same answer again";
    }
  }
}

// A head whose dwHeadLen does not match what it holds is refused, before any byte of its body
// is taken for the next packet.
TEST_F(PlainEdge, HeadLengthThatLiesIsRefused) {
  for (uint32_t headLen : {0u, 5u, 21u, 24u, 26u, 200u}) {
    SCOPED_TRACE(headLen);
    TearDown();
    SetUp();
    Login();
    std::string pkt = Packet(0x4013, 4, DataExt(0), std::string(300, 'x'));
    pkt.replace(13, 4, Be32(headLen));
    wire->toClient = pkt;
    const char* out = nullptr;
    int len = 0;
    const int rc = marlapi_peek(h, &out, &len, 0, nullptr, nullptr);
    EXPECT_TRUE(rc == -19 || rc == -18) << rc;
  }
}

// ---- Handshake ----

// A close at every byte offset of the ACK ends in -10; of the AUTH_RSP in -7; of the BINGO behind
// it in -10 (the AUTH_RSP is taken, the state is 4).
TEST_F(PlainEdge, CloseAtEveryOffsetOfTheHandshakeAnswers) {
  const std::string ack = AckNoKey(1);
  const std::string authRsp = Packet(0x2002, 2, "", AuthRspBody(2, "abc", 9));
  const std::string bingo = Packet(0x6002, 3, "", BingoBody(1, kIdentity, 0x55));
  auto run = [&](const std::string& before, const std::string& cutOf, size_t cut, int expected) {
    TearDown();
    SetUp();
    ASSERT_EQ(marlapi_create(&h), 0);
    ASSERT_EQ(marlapi_init_ex(h, 9, 7, 0, 0, 0, 1024, 1024, 1), 0);
    ASSERT_EQ(marlapi_start(h, "lwip://fake:1", nullptr), 0);
    int bits = 0;
    ASSERT_EQ(Update(h, &bits), 0);
    if (!before.empty()) {
      wire->toClient = ack;
      ASSERT_EQ(Update(h, &bits), 0);
    }
    wire->toClient += before.size() > ack.size() ? before.substr(ack.size()) : "";
    wire->toClient += cutOf.substr(0, cut);
    wire->peerClosed = true;
    int rc = 0;
    for (int i = 0; i < 5 && rc == 0; ++i) rc = Update(h, &bits);
    EXPECT_EQ(expected, rc) << "cut at " << cut;
  };
  for (size_t cut = 0; cut < ack.size(); ++cut) run("", ack, cut, -10);
  for (size_t cut = 0; cut < authRsp.size(); ++cut) run(ack, authRsp, cut, -7);
  for (size_t cut = 0; cut < bingo.size(); ++cut) run(ack + authRsp, bingo, cut, -10);
}

// ---- Connection lifetime ----

TEST_F(PlainEdge, ResumeAndStopCloseTheConnection) {
  Login();
  EXPECT_EQ(1, wire->connections);
  ASSERT_EQ(0, marlapi_resume(h, "lwip://fake:2", nullptr));
  EXPECT_EQ(2, wire->connections);
  EXPECT_EQ(1, wire->destroyed) << "the resume closed the old connection first";
  wire->connectResult = -1;
  EXPECT_EQ(-6, marlapi_resume(h, "lwip://fake:3", nullptr));
  EXPECT_EQ(3, wire->destroyed) << "the old one and the one that failed to connect";
  wire->connectResult = 0;
  ASSERT_EQ(0, marlapi_resume(h, "lwip://fake:4", nullptr));
  ASSERT_EQ(0, marlapi_stop(h));
  EXPECT_EQ(wire->connections, wire->destroyed);
}

// ---- Log lines ----

// A whole session at every log level with an access token, a refresh token, an auth extension
// text, a key carried in the ACK, the server's tokens in its AUTH_RSP and a token refresh: no
// log line carries any of them, in clear or as hex.
TEST_F(PlainEdge, NoLogLineCarriesATokenOrAKey) {
  test_ref::LogCapture capture;
  const std::string access = "access-SECRET-9e4f";
  const std::string refresh = "refresh-SECRET-1a2b";
  const std::string ext = "ext-SECRET-33c7";
  const std::string rspAtk = "rsp-atk-SECRET-41";
  const std::string rspRtk = "rsp-rtk-SECRET-42";
  const std::string fresh = "fresh-token-SECRET-77";
  ASSERT_EQ(0, CreateAndInit(&h, 9, 0x7FFF, "app", 1024, 1024, 2, "abc", access));
  ASSERT_EQ(0, marlapi_set_refresh_token(h, refresh.data(), static_cast<int>(refresh.size()), 60));
  ASSERT_EQ(0, marlapi_set_auth_extInfo(h, ext.data(), static_cast<int>(ext.size())));
  ASSERT_EQ(0, marlapi_set_security_info(h, 3, 2, nullptr));
  ASSERT_EQ(0, marlapi_start(h, "lwip://fake:1", nullptr));
  int bits = 0;
  ASSERT_EQ(0, Update(h, &bits));
  wire->toClient = AckWithKey(1, kKey16);
  ASSERT_EQ(0, Update(h, &bits));
  wire->toClient = Packet(0x2002, 2, "", AuthRspBody(2, "abc", 9, rspAtk, rspRtk)) +
                   Packet(0x6002, 3, "", BingoBody(1, kIdentity, 0x55));
  ASSERT_EQ(0, Update(h, &bits));
  ASSERT_EQ(0, marlapi_send(h, "hello", 5, 0));
  wire->toClient =
      Packet(0x7002, 4, "", Be16(1) + Be16(static_cast<uint16_t>(fresh.size())) + fresh + Be32(0)) +
      Packet(0x5002, 5, "", StopBody(8, 5));
  ASSERT_EQ(0, Update(h, &bits));
  ASSERT_EQ(0, Update(h, &bits));
  EXPECT_EQ(0x11, bits & 0x11) << "refreshed, then stopped";
  ASSERT_EQ(0, marlapi_resume(h, "lwip://fake:2", nullptr));
  ASSERT_EQ(0, marlapi_stop(h));
  ASSERT_FALSE(capture.Captured().empty());
  EXPECT_EQ("", capture.FirstLeak({{"access token", access},
                                   {"refresh token", refresh},
                                   {"auth extension text", ext},
                                   {"server's access token", rspAtk},
                                   {"server's refresh token", rspRtk},
                                   {"refreshed token", fresh},
                                   {"session key", kKey16}}));
}

// ---- A stream send that fails ----

// A connection whose sends can fail (-2, as a socket error), for the one case the shared fake
// does not script.
struct FailingWire {
  std::string toClient;
  std::string fromClient;
  int sendLimit = -1;  // bytes taken per send (-1: all)
  bool sendError = false;
};
FailingWire* g_failing = nullptr;

class FailingConnection : public marlapi_connection_interface {
 public:
  int marlapi_net_connect(const char*, int, int*) override { return 0; }
  int marlapi_net_connect_nonblock(const char*, int*) override { return 0; }
  int marlapi_net_get_socket() override { return -1; }
  int marlapi_check_connect(int) override { return 0; }
  int marlapi_net_set_nodelay() override { return 0; }
  int marlapi_net_set_sendbuff(int) override { return 0; }
  int marlapi_net_set_recvbuff(int) override { return 0; }
  int marlapi_net_send(const char* data, int length, int) override {
    if (g_failing->sendError) return -2;
    const int n = g_failing->sendLimit < 0 ? length : std::min(length, g_failing->sendLimit);
    g_failing->fromClient.append(data, static_cast<size_t>(n));
    return n;
  }
  int marlapi_net_recv(char* buffer, int size, int) override {
    if (g_failing->toClient.empty()) return -3;
    const size_t n = std::min(g_failing->toClient.size(), static_cast<size_t>(size));
    std::memcpy(buffer, g_failing->toClient.data(), n);
    g_failing->toClient.erase(0, n);
    return static_cast<int>(n);
  }
  bool send_udp(const char*, int) override { return false; }
  bool recv_udp(VBase::VString&) override { return false; }
  bool has_udp_data() override { return false; }
  const char* get_real_ip() override { return "127.0.0.1"; }
};

marlapi_connection_interface* MakeFailing() { return new FailingConnection; }

// The sequence numbers of the data packets in bytes, with their data behind the prefix.
std::vector<std::pair<uint32_t, std::string>> DataPackets(const std::string& bytes) {
  std::vector<std::pair<uint32_t, std::string>> out;
  size_t at = 0;
  while (at + 21 <= bytes.size()) {
    const uint32_t headLen = Be32At(bytes, at + 13);
    const uint32_t bodyLen = Be32At(bytes, at + 17);
    if (bytes.substr(at + 6, 2) == Be16(0x4013)) {
      out.emplace_back(Be32At(bytes, at + 9), bytes.substr(at + headLen + 4, bodyLen - 4));
    }
    at += headLen + bodyLen;
  }
  return out;
}

// A send whose stream write fails has queued nothing: the caller that sends the message again
// once the stream works sends it once, and the numbering has no gap. Sends that meet pending
// bytes the stream did not take are queued behind them ("queued" codes).
TEST(PlainEdgeSend, ASocketFailureQueuesNothing) {
  FailingWire wire;
  g_failing = &wire;
  const marlapi_lwip_services services{&MakeFailing, nullptr};
  marlapi_register_lwip(&services);
  MarlHandle* h = nullptr;
  ASSERT_EQ(marlapi_create(&h), 0);
  ASSERT_EQ(marlapi_init_ex(h, 9, 7, 0, 0, 0, 1024, 1024, 1), 0);
  ASSERT_EQ(marlapi_start(h, "lwip://failing", nullptr), 0);
  int bits = 0;
  ASSERT_EQ(Update(h, &bits), 0);
  wire.toClient = AckNoKey(1);
  ASSERT_EQ(Update(h, &bits), 0);
  wire.toClient = Packet(0x2002, 2, "", AuthRspBody(2, "abc", 9)) +
                  Packet(0x6002, 3, "", BingoBody(1, kIdentity, 0x55));
  ASSERT_EQ(Update(h, &bits), 0);
  ASSERT_EQ(marlapi_flush(h), 0);
  wire.fromClient.clear();

  wire.sendLimit = 0;
  EXPECT_EQ(-24, marlapi_send(h, "first", 5, 0)) << "queued, nothing went out";
  wire.sendError = true;
  EXPECT_EQ(-23, marlapi_send(h, "second", 6, 0)) << "behind pending bytes";
  EXPECT_EQ(-23, marlapi_flush(h));
  wire.sendError = false;
  wire.sendLimit = -1;
  ASSERT_EQ(0, marlapi_flush(h));
  ASSERT_EQ(0, marlapi_send(h, "second", 6, 0)) << "the caller's retry";
  wire.sendError = true;
  EXPECT_EQ(-23, marlapi_send(h, "third", 5, 0)) << "nothing pending";
  wire.sendError = false;
  EXPECT_EQ(0, marlapi_flush(h)) << "nothing of the failed send is pending";
  ASSERT_EQ(0, marlapi_send(h, "third", 5, 0));
  const auto packets = DataPackets(wire.fromClient);
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ(std::make_pair(3u, std::string("first")), packets[0]);
  EXPECT_EQ(std::make_pair(4u, std::string("second")), packets[1]);
  EXPECT_EQ(std::make_pair(5u, std::string("third")), packets[2]);
  marlapi_destroy(&h);
  marlapi_register_lwip(nullptr);
  g_failing = nullptr;
}

}  // namespace
