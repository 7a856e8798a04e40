// The plain client driven through an in-process connection: the result texts, the settings,
// the packets it writes (pinned byte by byte), the handshake steps and the receive path fed
// with hand-made server packets, the datagram paths and the connection's lifetime.

#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "marl/cipher/MarlCipher.h"
#include "marl/plain/MarlPlainApi.h"
#include "marl/plain/PlainTestSupport.h"
#include "marl/plain/PlainWireBytes.h"

using namespace plain_test;

namespace {

// Sixteen characters, passed to BingoBody wherever a test finishes a login.
const std::string kIdentity = "0123456789abcdef";

class PlainFake : public ::testing::Test {
 protected:
  void SetUp() override {
    wire = std::make_shared<FakeWire>();
    InstallFakeStack(wire);
  }
  void TearDown() override {
    // The handle goes before the stack is removed. A test that destroyed its handle leaves h null,
    // because marlapi_destroy clears it, and nothing is destroyed twice.
    if (h != nullptr) marlapi_destroy(&h);
    RemoveFakeStack();
  }

  // A handle made with marlapi_init_ex: service 0x01020304, client type 7, the given auth type,
  // encryption method and key mode, send and receive length 1024, account "abc" of type 2.
  void Make(int authType = 0, int encMethod = 0, int keyMode = 0, int sendLen = 1024,
            int recvLen = 1024) {
    // A failed assertion leaves only this helper, not the calling test, so later errors in a test
    // may just follow from a failed Make. The handle must be initialised before the account is
    // set.
    ASSERT_EQ(marlapi_create(&h), 0);
    ASSERT_EQ(marlapi_init_ex(h, 0x01020304, 7, authType, encMethod, keyMode, sendLen, recvLen, 1),
              0);
    ASSERT_EQ(SetAccount(h, 2, "abc"), 0);
  }

  // Start, let the SYN go out, answer with ack, then AUTH_RSP and BINGO; the client ends in
  // state 5. Server sequence numbers 1, 2, 3.
  void Login(const std::string& ack = AckNoKey(1), uint8_t compress = 0, uint32_t limit = 0) {
    // The steps can't be reordered: each update sends or reads what the current state allows, so
    // the ACK may be put on the wire only after the SYN has gone out. The caller can pass another
    // ACK, a compression method and the size from which data is compressed.
    ASSERT_EQ(marlapi_start(h, "lwip://fake:1", nullptr), 0);
    int bits = 0;
    ASSERT_EQ(Update(h, &bits), 0);  // SYN
    wire->toClient += ack;
    ASSERT_EQ(Update(h, &bits), 0);  // ACK -> AUTH_REQ
    wire->toClient += Packet(0x2002, 2, "", AuthRspBody(2, "abc", 9)) +
                      Packet(0x6002, 3, "", BingoBody(1, kIdentity, 0x55, compress, limit));
    ASSERT_EQ(Update(h, &bits), 0);  // AUTH_RSP and BINGO in one step
    // marlapi_flush gives -8 outside state 5, so 0 proves the login went through.
    ASSERT_EQ(marlapi_flush(h), 0) << "state 5";
    // Tests then see just their own packets. SYN and AUTH_REQ used the client numbers 1 and 2, so
    // the first data packet carries 3, and the server goes on with 4.
    wire->fromClient.clear();
  }

  std::shared_ptr<FakeWire> wire;
  MarlHandle* h = nullptr;
};

// ---- Result texts ----

TEST(PlainErrorText, TableAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "no error"},
      {-1, "invalid handle"},
      {-12, "bussiness pkg is not complete"},
      {-21, "buffer is not enough for write"},
      {-23, "send failture"},
      {-38, "norbin svr is full"},
      {-50, "error occured during decompress datas to send"},
      {-52, "the key mode with auth ctlogin must use MARL_KEY_MAKING_INAUTH"},
      {-56, "recved merge packet is too big"},
      {-57, "57"},
      {-60, "60"},
      {-65, "65"},
      {-66, "recved merge packet is too big"},
      {-67, "have recv wex inner msg"},
      {-68, "recv msg larger than recv buffer"},
      {-69, "unknown error"},
      {1, "unknown error"},
      {INT_MIN, "unknown error"},
      {INT_MAX, "unknown error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(marlapi_error_string(c.code), c.text) << c.code;
  // The sweep covers the codes the table leaves out: 0 to -68 must each have a text of their own,
  // not the fallback. From -57 to -65 that text is just the number without its sign, so -60 gives
  // "60".
  for (int code = 0; code >= -68; --code) {
    ASSERT_NE(marlapi_error_string(code), nullptr);
    EXPECT_STRNE(marlapi_error_string(code), "unknown error") << code;
    if (code <= -57 && code >= -65) {
      EXPECT_EQ(std::to_string(-code), marlapi_error_string(code));
    }
  }
}

// ---- Settings ----

TEST(PlainSettings, InitDefaultsLimitsAndNormalize) {
  // The order of the calls matters: each refused init must leave the handle uninitialised, which
  // the updates in between show with -4, so that a later good init still works.
  MarlHandle* h = nullptr;
  EXPECT_EQ(marlapi_create(nullptr), -2);
  ASSERT_EQ(marlapi_create(&h), 0);
  EXPECT_EQ(marlapi_init_ex(nullptr, 1, 1, 0, 0, 0, 10, 10, 0), -1);
  EXPECT_EQ(marlapi_init_ex(h, 1, 1, 0, 0, 0, 0, 10, 0), -2);
  EXPECT_EQ(marlapi_update(h, nullptr), -2);
  int bits = 0;
  EXPECT_EQ(Update(h, &bits), -4) << "still not initialised";
  EXPECT_EQ(marlapi_init_ex(h, 1, 1, 0, 0, 7, 10, 10, 1), -30);
  EXPECT_EQ(Update(h, &bits), -4);
  // The same handle then takes method 3 with key mode 0, so the method is checked only when a key
  // mode is set.
  EXPECT_EQ(marlapi_init_ex(h, 1, 1, 0, 2, 1, 10, 10, 1), -29);
  ASSERT_EQ(marlapi_init_ex(h, 1, 1, 0, 3, 0, 10, 10, 1), 0) << "key mode 0 forces method 0";
  // Lengths of 0 were refused with -2 on the fresh handle; on an initialised one they aren't even
  // looked at and the result is 0.
  EXPECT_EQ(marlapi_init_ex(h, 2, 2, 0, 0, 0, 0, 0, 0), 0) << "second init changes nothing";
  EXPECT_EQ(Update(h, &bits, nullptr), -45) << "initialised, never started";
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(marlapi_stop(h), -45);
  EXPECT_EQ(marlapi_flush(h), -8);
  EXPECT_EQ(marlapi_set_brel_version(h, 20, 0), 0);
  EXPECT_EQ(marlapi_set_brel_version(nullptr, 1, 1), -1);
  const std::string app64(64, 'a');
  // 64 bytes is the longest app id; one more gives -5, while a null pointer with a length gives
  // -2.
  EXPECT_EQ(marlapi_set_appid(h, app64.data(), 64), 0);
  EXPECT_EQ(marlapi_set_appid(h, app64.data(), 65), -5);
  EXPECT_EQ(marlapi_set_appid(h, nullptr, 3), -2);
  const std::string trace(65, 't');
  EXPECT_EQ(marlapi_set_trace_context(h, trace.data(), 64), 0);
  // Only the length differs from the accepted call before, so 64 is the limit. Length 0 is refused
  // as well, so a trace context can't be cleared this way.
  EXPECT_EQ(marlapi_set_trace_context(h, trace.data(), 65), -2);
  EXPECT_EQ(marlapi_set_trace_context(h, trace.data(), 0), -2);
  MarlRouteParam route{};
  EXPECT_EQ(marlapi_set_route_info(h, 3, &route), -2);
  EXPECT_EQ(marlapi_set_route_info(h, 1, nullptr), -2);
  // 256 characters without a NUL: the account text has no end within its limit, which gives -21
  // rather than a read past the array.
  char noNul[256];
  std::memset(noNul, 'x', sizeof(noNul));
  EXPECT_EQ(SetAccountRaw(h, 2, noNul, 0), -21);
  // Extended calls on a handle made by marlapi_create.
  EXPECT_EQ(marlapi_set_authtype(h, 5), -51);
  EXPECT_EQ(marlapi_set_auth_extInfo(h, "x", 1), -51);
  EXPECT_EQ(marlapi_set_refresh_token(h, "x", 1, 1), -51);
  EXPECT_EQ(marlapi_set_security_info(h, 3, 2, nullptr), -51);
  EXPECT_EQ(marlapi_set_start_transdata(h, 1, "x", 1), -51);
  EXPECT_EQ(marlapi_set_syn_trans_mask(h, 1), -51);
  uint32_t mask = 0;
  EXPECT_EQ(marlapi_get_bingo_trans_mask(h, &mask), -51);
  // Getters of a never-stopped handle.
  int stopped = 5, reason = 5;
  EXPECT_EQ(marlapi_get_sstop_reason(h, &stopped, &reason), 0);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(marlapi_get_sstop_reason(h, nullptr, &reason), -2);
  EXPECT_EQ(marlapi_is_auth_failed(h), 0);
  EXPECT_EQ(marlapi_is_auth_failed(nullptr), -1);
  EXPECT_EQ(marlapi_get_real_ip(h), nullptr);
  EXPECT_EQ(marlapi_get_recv_len(nullptr), -1);
  EXPECT_EQ(marlapi_get_queue(nullptr), nullptr);
  EXPECT_EQ(marlapi_destroy(nullptr), -2);
  ASSERT_EQ(marlapi_destroy(&h), 0);
  EXPECT_EQ(h, nullptr);
  // After the destroy h is null. A pointer to a null handle gives -1, while a null pointer in its
  // place gives -2, so a second destroy does no harm.
  EXPECT_EQ(marlapi_destroy(&h), -1);
}

TEST(PlainSettings, CreateAndInitExtendedSetters) {
  MarlHandle* h = nullptr;
  const std::string noNul(256, 'n');
  // The unterminated account is found only after the handle exists. The caller therefore owns a
  // handle in spite of the error and has to destroy it.
  EXPECT_EQ(CreateAndInit(&h, 1, 0x7FFF, "app", 100, 100, 2, noNul, ""), -21);
  ASSERT_NE(h, nullptr) << "the handle is handed out whatever the result";
  ASSERT_EQ(marlapi_destroy(&h), 0);
  // An empty app id is refused with h still null, so there is nothing to destroy in this case.
  EXPECT_EQ(CreateAndInit(&h, 1, 0x7FFF, "", 100, 100, 2, "abc", ""), -2);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(CreateAndInit(&h, 1, 0x7FFF, "app", 100, 100, 2, "abc", "tok"), 0);
  // Each setter is tried just past its limit and then with a value that fits. The good call that
  // follows shows that a refusal doesn't spoil the handle.
  EXPECT_EQ(marlapi_set_start_transdata(h, 9, std::string(300, 's').data(), 300), -2);
  EXPECT_EQ(marlapi_set_start_transdata(h, 9, "st", 2), 0);
  EXPECT_EQ(marlapi_set_auth_extInfo(h, std::string(257, 'e').data(), 257), -2);
  EXPECT_EQ(marlapi_set_auth_extInfo(h, std::string(256, 'e').data(), 256), 0);
  EXPECT_EQ(marlapi_set_refresh_token(h, "r", 1, -1), -2);
  EXPECT_EQ(marlapi_set_refresh_token(h, std::string(257, 'r').data(), 257, 1), -2);
  EXPECT_EQ(marlapi_set_refresh_token(h, "r", 1, 0), 0);
  // 130 hex digits make 65 bytes.
  EXPECT_EQ(marlapi_set_security_info(h, 3, 3, std::string(130, 'f').c_str()), -2)
      << "a 65-byte prime";
  EXPECT_EQ(marlapi_set_security_info(h, 2, 2, nullptr), -29);
  // One byte more than the 3072 an access token may have.
  EXPECT_EQ(SetAccountEx(h, 2, "abc", std::string(3073, 'k')), -2);
  EXPECT_EQ(marlapi_set_syn_trans_mask(h, 5), 0);
  uint32_t mask = 0;
  // The mask comes with the BINGO packet, so there is nothing to hand out before the login is
  // done.
  EXPECT_EQ(marlapi_get_bingo_trans_mask(h, &mask), -19) << "not in state 5";
  ASSERT_EQ(marlapi_destroy(&h), 0);
}

// ---- Packets on the wire ----

// SYN, AUTH_REQ (auth type 0x7FFF sent as 0xFFFF), the first data packet, a heartbeat and a
// datagram, byte for byte; sequence numbers 1, 2, 3, 4 and the datagram reusing 5.
TEST_F(PlainFake, PacketsEqualHandMadeBytes) {
  // The packets are taken in the order in which a session sends them, because each one on the
  // stream uses up a sequence number. The wire is cleared after each comparison so that the next
  // one starts at a packet head.
  ASSERT_EQ(CreateAndInit(&h, 0x01020304, 0x7FFF, "app", 1024, 1024, 2, "abc", "tok"), 0);
  ASSERT_EQ(marlapi_set_trace_context(h, "T1", 2), 0);
  ASSERT_EQ(marlapi_start(h, "lwip://fake:1", nullptr), 0);
  int bits = 0;
  ASSERT_EQ(Update(h, &bits), 0);
  // Numbers go out with the high byte first. The head length counts the fixed 21 bytes as well as
  // the 41 that follow, 0x3E = 62, and the account length 4 includes the NUL of "abc".
  const std::string syn =
      Hex("3366"      // wMagic
          "000B"      // wHeadVersion 11
          "000C"      // wBodyVersion 12
          "1001"      // wCommand SYN
          "00"        // bEncrypted
          "00000001"  // dwSequence 1
          "0000003E"  // dwHeadLen 21 + 41
          "00000000"  // dwBodyLen
          "00"        // bKeyMethod 0
          "00"        // bEncMethod 0
          "01020304"  // dwServiceID
          "000039A0"  // iClientType 14752
          "1003"      // account type 2 under auth type 0x7FFF
          "03"        // bFormat text
          "00000004616263"
          "00"        // "abc" with its NUL
          "00000000"  // dwTransMask
          "00000000"  // dwReserved2
          "00"        // bHasRelayInfo
          "00"        // bHasAuthInfo
          "03"        // bSupportCompressMethodList: LZ4 and zlib
          "00"        // bRouteFlag
          "00000000"  // dwReserved
          "0002"
          "5431"  // wCTraceIDLen, "T1"
      );
  EXPECT_EQ(Hex(""), "");
  EXPECT_EQ(wire->fromClient, syn);
  wire->fromClient.clear();

  wire->toClient += AckNoKey(1);
  ASSERT_EQ(Update(h, &bits), 0);
  // Two nested lengths have to agree. The extension is 1 + 2 + 3 + 4 + 4 + 8 + 3 = 25 bytes, and
  // the body is 2 for the type, 5 for the app id, 2 + 25 for the extension and 2 for the last
  // length, together 36.
  const std::string authReq =
      Hex("3366"
          "000B"
          "000C"
          "2001"  // AUTH_REQ
          "00"
          "00000002"  // dwSequence 2
          "00000015"  // dwHeadLen 21
          "00000024"  // dwBodyLen 36
          "FFFF"      // wAuthType: 0x7FFF goes out as 0xFFFF
          "0003"
          "617070"  // stAuthAppID "app"
          "0019"    // wAuthLen 25: the packed extension
          "01"      // bHasATK
          "0003"
          "746F6B"  // access token "tok"
          "00000000"
          "00000000"
          "0000000000000000"  // expiry, reserved
          "00"
          "00"
          "00"    // no refresh token, code or extension text
          "0000"  // wTransDataLen
      );
  EXPECT_EQ(wire->fromClient, authReq);
  wire->fromClient.clear();

  // The response repeats the account type as the SYN sent it, 0x1003 and not the 2 that was set.
  // The last argument of BingoBody is the mask read back below.
  wire->toClient += Packet(0x2002, 2, "", AuthRspBody(0x1003, "abc", 9)) +
                    Packet(0x6002, 3, "", BingoBody(1, kIdentity, 0x55, 0, 0, 0xA5));
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits, 0x08) << "send space on the first update of state 5";
  uint32_t mask = 0;
  ASSERT_EQ(marlapi_get_bingo_trans_mask(h, &mask), 0);
  EXPECT_EQ(mask, 0xA5u);

  ASSERT_EQ(marlapi_send(h, "hi", 2, 0), 0);
  // The body length 6 is the four-byte sequence prefix plus the two bytes of "hi"; the head length
  // 25 is 21 plus four flag bytes.
  EXPECT_EQ(wire->fromClient, Hex("3366"
                                  "000B"
                                  "000C"
                                  "4013"  // data
                                  "00"
                                  "00000003"  // dwSequence 3
                                  "00000019"  // dwHeadLen 25
                                  "00000006"  // dwBodyLen
                                  "00"        // bCompressFlag
                                  "00"        // bAllowLost
                                  "00"        // bRouteFlag
                                  "00"        // bMsgSplitterCount
                                  "00000003"  // the sequence prefix
                                  "6869"));   // "hi"
  wire->fromClient.clear();

  ASSERT_EQ(marlapi_send_heart(h, 9, 0x1122334455667788ull, 1, 2, 3), 0);
  // The heartbeat values all sit in the head, 21 + 4 + 8 + 3 * 4 = 45 bytes, so the body length is
  // 0.
  EXPECT_EQ(wire->fromClient, Hex("3366"
                                  "000B"
                                  "000C"
                                  "9001"  // heartbeat
                                  "00"
                                  "00000004"          // dwSequence 4
                                  "0000002D"          // dwHeadLen 45
                                  "00000000"          // no payload
                                  "00000009"          // dwSeq
                                  "1122334455667788"  // ullTimeStamp
                                  "00000001"
                                  "00000002"
                                  "00000003"));
  wire->fromClient.clear();

  ASSERT_EQ(marlapi_send_udp(h, "u", 1), 0);
  ASSERT_EQ(wire->datagramsOut.size(), 1u);
  // The number appears twice, in the head and as the prefix of the payload. Both show the number
  // that the next stream packet will use.
  EXPECT_EQ(wire->datagramsOut.front(), Hex("3366"
                                            "000B"
                                            "000C"
                                            "4013"
                                            "00"
                                            "00000005"  // the current number, not advanced
                                            "00000019"
                                            "00000005"
                                            "00000000"
                                            "00000005"
                                            "75"));
  ASSERT_EQ(marlapi_send(h, "v", 1, 0), 0);
  // Offset 9 is the sequence number: 2 bytes of magic, 4 of versions, 2 of command and 1 flag
  // stand before it.
  EXPECT_EQ(wire->fromClient.substr(9, 4), Be32(5)) << "the datagram did not use up a number";
}

// ---- Receive path ----

TEST_F(PlainFake, HeadNeedsTwentyOneBytesAndWrappedLengthGives68) {
  Make();
  Login();
  const std::string data = Packet(0x4013, 4, DataExt(0), "hello");
  const char* out = nullptr;
  int len = 0;
  // One byte short of the fixed head, so nothing can be decided yet.
  wire->toClient = data.substr(0, 20);
  EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), -12);
  // Only the rest is supplied, since the client keeps the 20 bytes it has already read. Handing
  // over the whole packet again would put a second head in the middle of the first.
  wire->toClient = data.substr(20);
  ASSERT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(out, len), "hello");

  // dwHeadLen + dwBodyLen wraps 32 bits to 0x10: refused, never read past the buffer.
  std::string wrapped = Head(0x4013, 5, 4, 0);
  // Offset 13 holds the head length and 17 the body length. 0xFFFFFFF0 + 0x20 is 0x100000010,
  // which in 32 bits leaves 16, a total that would look harmless if just the sum were checked.
  wrapped.replace(13, 8, Be32(0xFFFFFFF0u) + Be32(0x20));
  wire->toClient = wrapped + DataExt(0);
  EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), -68);
  // The bad head stays in the buffer, so the stream can't get past it and the code repeats.
  EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), -68) << "on every later receive";
}

TEST_F(PlainFake, HugeBodyLengthGives68AndBadMagicGives13) {
  for (int variant = 0; variant < 2; ++variant) {
    // Each round gets a new wire and a new handle, because a broken stream would carry its error
    // over into the next one.
    wire = std::make_shared<FakeWire>();
    InstallFakeStack(wire);
    if (h != nullptr) marlapi_destroy(&h);
    Make();
    Login();
    std::string pkt = Packet(0x4013, 4, DataExt(0), "x");
    if (variant == 0) {
      // 2 * (1024 + 12413) + 1 = 26875, where 1024 is the receive length set by Make. The length
      // alone leads to the refusal; the client doesn't wait for that many bytes.
      pkt.replace(17, 4, Be32(2 * (1024 + 12413) + 1));
    } else {
      // The two magic bytes in swapped order, as a sender with the other byte order would write
      // them.
      pkt[0] = 0x66;
      pkt[1] = 0x33;
    }
    wire->toClient = pkt;
    const char* out = nullptr;
    int len = 0;
    EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), variant == 0 ? -68 : -13);
  }
}

// A close at every byte offset of a packet ends in -10, also with 21 or more bytes of an
// incomplete head buffered.
TEST_F(PlainFake, CloseAtEveryOffsetEndsInMinus10) {
  // The packet carries one splitter, so the cuts also fall inside the variable part of the head,
  // where the fixed 21 bytes are there but the head isn't complete.
  const std::string data = Packet(0x4013, 4, DataExt(0, Be16(2), 1), "hello");
  for (size_t cut = 0; cut < data.size(); ++cut) {
    wire = std::make_shared<FakeWire>();
    InstallFakeStack(wire);
    if (h != nullptr) marlapi_destroy(&h);
    Make();
    Login();
    wire->toClient = data.substr(0, cut);
    wire->peerClosed = true;
    const char* out = nullptr;
    int len = 0;
    // The bytes come in one receive and the close in the next.
    int rc = -12;
    // -12 asks for more data and ends the wait for this call only; the loop stops at the first
    // other code. Three tries cover the receive with the bytes and the one that meets the close.
    for (int i = 0; i < 3 && rc == -12; ++i) rc = marlapi_peek(h, &out, &len, 0, nullptr, nullptr);
    EXPECT_EQ(rc, -10) << "cut at " << cut;
    int bits = 0;
    // The close is remembered by the handle, so update and send report it as well without another
    // receive.
    EXPECT_EQ(Update(h, &bits), -10) << "cut at " << cut;
    EXPECT_EQ(marlapi_send(h, "x", 1, 0), -10) << "sticky for sends too";
  }
}

TEST_F(PlainFake, MergedMessagesInPlaceAndSplitterChecks) {
  Make();
  Login();
  // Splitters 10 and 20 in a 50-byte body: messages of 10, 20 and 20 bytes.
  std::string body;
  // Neighbouring bytes differ, so a message cut one byte too early or too late would not compare
  // equal.
  for (int i = 0; i < 50; ++i) body.push_back(static_cast<char>('A' + i % 26));
  wire->toClient = Packet(0x4013, 4, DataExt(0, Be16(10) + Be16(20), 2), body);
  const char* out = nullptr;
  int len = 0;
  // One packet yields three peeks. The third message has no splitter of its own: it is what
  // remains, 50 - 10 - 20 = 20 bytes.
  ASSERT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(out, len), body.substr(0, 10));
  // A route change arriving while two merged messages wait is left for later.
  wire->toClient = Packet(0x8002, 5, "", Be64(77));
  int bits = 0;
  // This update runs while two messages are still waiting. It must report readable data but may
  // not move or overwrite them, which the next two peeks verify.
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x04, 0x04);
  EXPECT_EQ(bits & 0x40, 0) << "the notice waits behind the merged messages";
  // The length of the next message alone, not of the 40 bytes that are left.
  EXPECT_EQ(marlapi_get_recv_len(h), 20);
  ASSERT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(out, len), body.substr(10, 20));
  ASSERT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(out, len), body.substr(30, 20)) << "intact after the update";
  // With the last merged message gone, the route packet is handled now.
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x40, 0x40);
  EXPECT_EQ(marlapi_get_changed_route(h), 77);
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x40, 0) << "cleared by the getter";

  // Splitters adding up to more than the body are refused.
  wire->toClient = Packet(0x4013, 6, DataExt(0, Be16(30) + Be16(30), 2), body);
  // 30 + 30 = 60 exceeds the 50 bytes of the body. Unlike the -68 of a broken head, the packet is
  // dropped: the next peek already judges the packet after it.
  EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), -56);
  // Compressed data while the session has no compression.
  wire->toClient = Packet(0x4013, 7, DataExt(1), "zz");
  EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), -50);
  // A heartbeat reply read by peek: -12, and the bit on the next update.
  wire->toClient = Packet(0x9001, 8, Be32(4) + Be64(5) + Be32(6) + Be32(7) + Be32(8), "");
  // There is no data to hand out, so peek answers as if nothing had come, though it has stored the
  // heartbeat. The values wait until marlapi_recv_heart fetches them, which also clears the bit.
  EXPECT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), -12);
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x100, 0x100);
  uint32_t seq = 0, r1 = 0, r2 = 0, r3 = 0;
  uint64_t ts = 0;
  ASSERT_EQ(marlapi_recv_heart(h, &seq, &ts, &r1, &r2, &r3), 0);
  EXPECT_EQ(seq, 4u);
  EXPECT_EQ(ts, 5u);
  EXPECT_EQ(r3, 8u);
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x100, 0);
}

TEST_F(PlainFake, NoticesAndStop) {
  Make();
  Login();
  int bits = 0;
  // A token refresh whose leading field is 0 changes nothing.
  wire->toClient = Packet(0x7002, 4, "", Be16(0) + Be16(3) + "abc" + Be32(0));
  ASSERT_EQ(Update(h, &bits), 0);
  // The refresh was read without an error but must not raise the token bit.
  EXPECT_EQ(bits & 0x10, 0);
  wire->toClient = Packet(0x7002, 5, "", Be16(1) + Be16(3) + "abc" + Be32(0));
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x10, 0x10);
  wire->toClient = Packet(0x7002, 6, "", Be16(1) + Be16(4000) + std::string(4000, 'k') + Be32(0));
  // The packet is dropped with the error, and the following update succeeds, so an oversized token
  // doesn't end the session.
  EXPECT_EQ(Update(h, &bits), -21) << "a refreshed token above 3072 bytes";
  wire->toClient = Packet(0x5002, 7, "", StopBody(8, 5));
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x01, 0x01);
  // This bit still comes from the good refresh two packets earlier; reading the stop doesn't clear
  // it.
  EXPECT_EQ(bits & 0x10, 0x10) << "stays until the next resume";
  int stopped = 0, reason = 0;
  ASSERT_EQ(marlapi_get_sstop_reason(h, &stopped, &reason), 0);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(reason, 8);
  EXPECT_EQ(marlapi_get_sstop_ex_error(h), 5);
  EXPECT_EQ(marlapi_is_auth_failed(h), 1);
  // The argument is checked before anything is sent or changed, since the same call with 0 still
  // works right after it.
  EXPECT_EQ(marlapi_stop_session(h, -1), -2);
  ASSERT_EQ(marlapi_stop_session(h, 0), 0);
  // The command is at offset 6, behind the magic and the two versions; the body starts at 21
  // because this packet has no extra head fields.
  EXPECT_EQ(wire->fromClient.substr(6, 2), Be16(0x5001));
  EXPECT_EQ(wire->fromClient.substr(21), Be32(0)) << "one 32-bit value 0";
  EXPECT_EQ(Update(h, &bits), -19) << "stopped";
  // A stopped session can't be stopped again, yet marlapi_stop still answers 0, so cleanup code
  // may call it in any case.
  EXPECT_EQ(marlapi_stop_session(h, 0), -45);
  EXPECT_EQ(marlapi_stop(h), 0);
}

// ---- Key making ----

TEST_F(PlainFake, KeyInAckOnlyWhenConfiguredAndAtLeast16Bytes) {
  struct Case {
    int keyMode;
    std::string key;
    int expected;
  } cases[] = {
      {0, std::string(16, 'k'), -30},                                  // not asked for: refused
      {1, std::string(16, 'k'), -30}, {2, std::string(15, 'k'), -31},  // too short for AES-128
      {2, std::string(16, 'k'), 0},   {2, std::string(128, 'k'), 0},
  };
  // The codes tell two refusals apart: -30 for a key that the key mode doesn't allow, -31 for one
  // that is too short.
  for (const Case& c : cases) {
    wire = std::make_shared<FakeWire>();
    InstallFakeStack(wire);
    if (h != nullptr) marlapi_destroy(&h);
    // Key mode 0 goes with method 0; the other rows encrypt with method 3.
    Make(0, c.keyMode == 0 ? 0 : 3, c.keyMode);
    ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
    int bits = 0;
    ASSERT_EQ(Update(h, &bits), 0);
    wire->fromClient.clear();
    wire->toClient = AckWithKey(1, c.key);
    EXPECT_EQ(Update(h, &bits), c.expected) << c.keyMode << "/" << c.key.size();
    if (c.expected != 0) {
      EXPECT_TRUE(wire->fromClient.empty()) << "no AUTH_REQ";
      // The refused ACK is judged again by each update, so the client can't slip past it into the
      // next state.
      EXPECT_EQ(Update(h, &bits), c.expected) << "the ACK stays unconsumed";
    } else {
      ASSERT_GT(wire->fromClient.size(), 21u);
      // The AUTH_REQ body is encrypted with method 3 under the key's first 16 bytes.
      marlapi_cipher_state server;
      // The test plays the server here with its own cipher state, which needs the same method and
      // key as the client to read the body.
      server.iEncMethod = 3;
      ASSERT_EQ(
          marlapi_set_session_key(&server, reinterpret_cast<const uint8_t*>(c.key.data()), 16), 0);
      const std::string body = wire->fromClient.substr(21);
      uint8_t plain[256];
      // Goes in as the room in plain and comes back as the number of bytes decrypted.
      int cap = sizeof(plain);
      ASSERT_EQ(marlapi_decrypt(&server, reinterpret_cast<const uint8_t*>(body.data()),
                                static_cast<int>(body.size()), plain, &cap),
                0);
      // With auth type 0, no app id, no auth data and no extra data, the body is four 16-bit
      // zeros, 8 bytes in all.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), cap), Hex("0000 0000 0000 0000"));
    }
  }
}

TEST_F(PlainFake, AckWithKeyMethod0WhileEncrypting) {
  // Method 4 with key mode 2 expects the key in the ACK, but the ACK below brings none.
  Make(0, 4, 2);
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  int bits = 0;
  ASSERT_EQ(Update(h, &bits), 0);
  wire->toClient = AckNoKey(1);
  EXPECT_EQ(Update(h, &bits), -31) << "the AUTH_REQ cannot be encrypted";
}

TEST_F(PlainFake, ServerFullAndWaitQueue) {
  Make();
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  int bits = 0, count = 0;
  ASSERT_EQ(Update(h, &bits), 0);
  // The server may refuse the client before any ACK. Reason 10001 adds the bit 0x20 to the plain
  // stop bit 0x01.
  wire->toClient = Packet(0x5002, 1, "", StopBody(10001, 0));
  ASSERT_EQ(Update(h, &bits, &count), 0);
  EXPECT_EQ(bits, 0x21);
  // Two bits are set, and the count is 2.
  EXPECT_EQ(count, 2);
  ASSERT_EQ(Update(h, &bits, &count), 0);
  EXPECT_EQ(bits, 0x21) << "again on every later update";

  // The handle can't leave the stopped state by itself, so the second half begins with a new one
  // on the same wire.
  marlapi_destroy(&h);
  Make();
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  ASSERT_EQ(Update(h, &bits), 0);
  wire->toClient = AckNoKey(1);
  ASSERT_EQ(Update(h, &bits), 0);
  wire->toClient = Packet(0x2002, 2, "", AuthRspBody(2, "abc", 9)) +
                   Packet(0x3002, 3, "", Be32(5) + Be32(10) + Be32(30));
  ASSERT_EQ(Update(h, &bits), 0);
  // The queue notice replaces the BINGO for now: the client has passed authentication but isn't in
  // state 5, and each update repeats the bit until a BINGO arrives.
  EXPECT_EQ(bits, 0x02);
  int32_t q[3] = {};
  ASSERT_TRUE(Queue(h, q));
  // The three numbers come out in the order in which the packet holds them.
  EXPECT_EQ(q[0], 5);
  EXPECT_EQ(q[1], 10);
  EXPECT_EQ(q[2], 30);
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits, 0x02) << "while waiting";
  wire->toClient = Packet(0x6002, 4, "", BingoBody(1, kIdentity, 1));
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x02, 0) << "left state 4";
  EXPECT_EQ(marlapi_flush(h), 0);
}

// The threshold rule: at or above the limit the data is compressed when that does not make it
// longer; the compressed payload is what LZ4 and zlib themselves decompress.
TEST_F(PlainFake, CompressionThresholdAndRealDecompression) {
  // Method 1 is LZ4 and 2 is zlib; the server chooses it in the BINGO, together with the limit of
  // 100 bytes.
  for (uint8_t method : {uint8_t{1}, uint8_t{2}}) {
    wire = std::make_shared<FakeWire>();
    InstallFakeStack(wire);
    if (h != nullptr) marlapi_destroy(&h);
    Make();
    Login(AckNoKey(1), method, 100);
    const std::string compressible(200, 'c');
    std::string noise(100, '\0');
    uint32_t x = 12345;
    for (char& ch : noise) {
      // A fixed start value gives the same noise on each run, and unsigned overflow is well
      // defined. The top byte is used because the low bits of such a generator repeat quickly.
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 24);
    }
    struct Case {
      std::string data;
      uint8_t flag;
    } cases[] = {{compressible.substr(0, 99), 0}, {noise, 0}, {compressible, 1}};
    for (const Case& c : cases) {
      wire->fromClient.clear();
      ASSERT_EQ(marlapi_send(h, c.data.data(), static_cast<int>(c.data.size()), 0), 0);
      const std::string& pkt = wire->fromClient;
      ASSERT_GT(pkt.size(), 29u);
      // The compression flag is the first byte behind the fixed head of 21.
      EXPECT_EQ(static_cast<uint8_t>(pkt[21]), c.flag) << int(method) << " " << c.data.size();
      const std::string payload = pkt.substr(29);  // behind head, extension and prefix
      if (c.flag == 0) {
        EXPECT_EQ(payload, c.data);
        continue;
      }
      EXPECT_LT(payload.size(), c.data.size());
      std::string back(c.data.size(), '\0');
      if (method == 1) {
        // Decompressing with the library checks the payload by its meaning, so a library that
        // packs differently doesn't break the test. The return value is the unpacked size.
        ASSERT_EQ(LZ4_decompress_safe(payload.data(), &back[0], static_cast<int>(payload.size()),
                                      static_cast<int>(back.size())),
                  static_cast<int>(c.data.size()));
      } else {
        uLongf n = back.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &n,
                             reinterpret_cast<const Bytef*>(payload.data()), payload.size()),
                  Z_OK);
        back.resize(n);
      }
      EXPECT_EQ(back, c.data);
    }
    // A compressed packet from the server, made by the library itself, is handed out whole.
    std::string packed(LZ4_compressBound(300) + compressBound(300), '\0');
    const std::string original(300, 's');
    int plen = 0;
    if (method == 1) {
      plen =
          LZ4_compress_default(original.data(), &packed[0], 300, static_cast<int>(packed.size()));
    } else {
      uLongf n = packed.size();
      ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &n,
                          reinterpret_cast<const Bytef*>(original.data()), 300, Z_BEST_SPEED),
                Z_OK);
      plen = static_cast<int>(n);
    }
    // The packet says only that it is compressed, not how; the client has to use the method agreed
    // at login.
    wire->toClient = Packet(0x4013, 4, DataExt(1), packed.substr(0, plen));
    const char* out = nullptr;
    int len = 0;
    ASSERT_EQ(marlapi_peek(h, &out, &len, 0, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out, len), original);
  }
}

// ---- Send buffer ----

// A send that meets pending bytes is queued behind them; -21 means nothing was queued.
TEST_F(PlainFake, SendsQueueBehindPendingBytesUntilNoRoom) {
  Make();
  Login();
  // The fake connection now takes no bytes, so each send has to go into the client's own buffer.
  wire->sendLimit = 0;
  const std::string msg(1000, 'm');
  int queued = 0;
  int rc = 0;
  for (int i = 0; i < 100; ++i) {
    rc = marlapi_send(h, msg.data(), static_cast<int>(msg.size()), 0);
    if (rc == -21) break;
    // -24 is not a loss: the packet is kept and must not be sent again by the caller. -21 is the
    // opposite case, where the caller still has the message.
    EXPECT_EQ(rc, -24);
    ++queued;
  }
  ASSERT_EQ(rc, -21);
  EXPECT_GT(queued, 10);
  // 700 is less than one packet of 25 + 4 + 1000 = 1029 bytes, so packets are cut in the middle
  // and flush has to go on at the right byte.
  wire->sendLimit = 700;  // partial sends
  for (int i = 0; i < 200 && marlapi_flush(h) != 0; ++i) {
  }
  EXPECT_EQ(marlapi_flush(h), 0);
  // Every queued packet arrived whole and in order, nothing of the refused one.
  const size_t packet = 25 + 4 + msg.size();
  // An exact size proves that no part of the refused message was left in the buffer.
  ASSERT_EQ(wire->fromClient.size(), packet * queued);
  for (int i = 0; i < queued; ++i) {
    // Numbers start at 3 after the login. Head and payload prefix must agree, and there may be no
    // gap in the row.
    EXPECT_EQ(wire->fromClient.substr(i * packet + 9, 4), Be32(3 + i));
    EXPECT_EQ(wire->fromClient.substr(i * packet + 25, 4), Be32(3 + i));
  }
  wire->sendLimit = -1;
  // One byte over the send length of 1024 that Make set is refused with -16.
  EXPECT_EQ(marlapi_send(h, msg.data(), 1025, 0), -16);
  EXPECT_EQ(marlapi_send(h, std::string(1024, 'x').data(), 1024, 0), 0) << "exactly the limit";
}

// ---- Datagrams ----

TEST_F(PlainFake, DatagramPathsThroughTheRegisteredConnection) {
  Make();
  Login();
  char buf[256];
  // Holds the room in buf before the call and the datagram's length after it, so it has to be set
  // again before the next receive.
  int len = sizeof(buf);
  EXPECT_EQ(marlapi_recv_udp(h, buf, &len), -12);
  EXPECT_EQ(PollCount(), 1) << "the stack is polled once per call";
  wire->datagramsIn.push_back(Packet(0x4013, 1, DataExt(0), "dgram"));
  int bits = 0;
  // The update only reports that a datagram is waiting; it stays there for the receive that
  // follows.
  ASSERT_EQ(Update(h, &bits), 0);
  EXPECT_EQ(bits & 0x80, 0x80);
  ASSERT_EQ(marlapi_recv_udp(h, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "dgram");
  // Too small a destination: -21 and the datagram is gone.
  wire->datagramsIn.push_back(Packet(0x4013, 2, DataExt(0), std::string(200, 'd')));
  len = 100;
  EXPECT_EQ(marlapi_recv_udp(h, buf, &len), -21);
  len = sizeof(buf);
  // The datagram that didn't fit isn't kept for a second try with a larger buffer, so callers
  // should offer enough room the first time.
  EXPECT_EQ(marlapi_recv_udp(h, buf, &len), -12);
  // Lengths beyond the datagram are refused.
  std::string lying = Packet(0x4013, 3, DataExt(0), "abc");
  // The body length claims 70000 bytes where three follow. A datagram is complete when it arrives,
  // so this is an error and not a reason to wait for more.
  lying.replace(17, 4, Be32(70000));
  wire->datagramsIn.push_back(lying);
  EXPECT_EQ(marlapi_recv_udp(h, buf, &len), -18);
  // Ten bytes don't even hold the fixed head.
  wire->datagramsIn.push_back(Head(0x4013, 3, 4, 0).substr(0, 10));
  EXPECT_EQ(marlapi_recv_udp(h, buf, &len), -18);
  // A refused datagram.
  wire->acceptDatagrams = false;
  EXPECT_EQ(marlapi_send_udp(h, "x", 1), -61);
  // Without a poll function registered, nothing is polled and datagrams still arrive.
  InstallFakeStack(wire, false);
  wire->datagramsIn.push_back(Packet(0x4013, 4, DataExt(0), "again"));
  len = sizeof(buf);
  ASSERT_EQ(marlapi_recv_udp(h, buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "again");
  // The count starts again with the new stack and stays at 0, though a datagram was received.
  EXPECT_EQ(PollCount(), 0);
}

// ---- Connection lifetime ----

TEST_F(PlainFake, NoStackFailsCleanlyAndConnectionsNeverLeak) {
  // Making and setting up a handle needs no stack; the first call that does is marlapi_start.
  RemoveFakeStack();
  Make();
  EXPECT_EQ(marlapi_start(h, "lwip://nowhere:1", nullptr), -6);
  int bits = 0;
  EXPECT_EQ(Update(h, &bits), -1) << "state 1 without a connection object";
  // The failed start doesn't spoil the handle: once a stack is there, the same handle can start.
  InstallFakeStack(wire);
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  EXPECT_EQ(wire->nodelayCalls, 1);
  EXPECT_EQ(wire->sendBuffer, 1048576);
  EXPECT_STREQ(marlapi_get_real_ip(h), "10.1.2.3");
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  EXPECT_EQ(wire->connections, 2);
  EXPECT_EQ(wire->destroyed, 1) << "a new start closes the old connection";
  wire->connectResult = -1;
  EXPECT_EQ(marlapi_start(h, "lwip://fake", nullptr), -6);
  // A third connection was made for this start. The second, which it replaces, and the third,
  // whose connect failed, are both gone, so the count rises from 1 to 3.
  EXPECT_EQ(wire->destroyed, 3);
  wire->connectResult = 0;
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  // The connect itself began well; the failure shows only when the update asks whether it is done,
  // and gives the same -6 as a failed start.
  wire->checkResult = -1;
  EXPECT_EQ(Update(h, &bits), -6);
  ASSERT_EQ(marlapi_destroy(&h), 0);
  // The counts are compared with each other, so the check covers every connection this test made,
  // also those of the failed starts.
  EXPECT_EQ(wire->destroyed, wire->connections) << "destroy closes the connection";
}

TEST_F(PlainFake, FiniThenDestroyStillClosesAndStopInState3) {
  Make();
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  int bits = 0;
  ASSERT_EQ(Update(h, &bits), 0);
  wire->toClient = AckNoKey(1);
  ASSERT_EQ(Update(h, &bits), 0);  // state 3
  // Telling the server about the stop needs a finished login; in state 3 only the local
  // marlapi_stop works.
  EXPECT_EQ(marlapi_stop_session(h, 0), -8);
  ASSERT_EQ(marlapi_stop(h), 0);
  EXPECT_EQ(wire->destroyed, 1) << "stop releases the connection";
  EXPECT_EQ(marlapi_stop(h), 0) << "twice";
  ASSERT_EQ(marlapi_start(h, "lwip://fake", nullptr), 0);
  ASSERT_EQ(marlapi_fini(h), 0);
  ASSERT_EQ(marlapi_destroy(&h), 0);
  // One more than after the stop above: fini and destroy together close the second connection
  // exactly once.
  EXPECT_EQ(wire->destroyed, 2);
}

}  // namespace
