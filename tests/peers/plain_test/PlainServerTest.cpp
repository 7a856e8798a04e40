// The plain access server against a bare client that writes hand-made or codec-built client
// packets: the login for every key method, queueing, echo, notices, resume, the scripted faults,
// datagrams and the threaded mode.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "peers/plain/PlainAccessServer.h"
#include "peers/plain_test/RawClient.h"
#include "support/ByteText.h"

namespace {

using namespace std::chrono_literals;
using plain_test::ClientWriter;
using plain_test::NextWithin;
using plain_test::RawClient;
using vorna_peer::plain::Bytes;
using vorna_peer::plain::ClientPacket;
using vorna_peer::plain::DataSpec;
using vorna_peer::plain::EchoMode;
using vorna_peer::plain::Fault;
using vorna_peer::plain::FaultKind;
using vorna_peer::plain::PlainAccessServer;
using vorna_peer::plain::PlainObservations;
using vorna_peer::plain::PlainPacketWriter;
using vorna_peer::plain::PlainServerConfig;
using vorna_peer::plain::ResumeAnswer;
using vorna_peer::plain::Stage;
namespace plain = vorna_peer::plain;

using test_support::Cat;
using test_support::Text;

// Shifting makes the bytes big-endian whatever the host's order: 0x11223344 becomes 11 22 33 44.
Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Head with versions 11/12: magic, versions, command, bEncrypted, dwSequence, dwHeadLen,
// dwBodyLen.
Bytes Head(uint16_t cmd, uint32_t seq, uint32_t headLen, uint32_t bodyLen) {
  // Nine fixed bytes and three 32-bit fields make the 21-byte head. The lengths are taken as
  // given, not computed, so a caller adds its extension itself: headLen is 21 for a packet without
  // one and 25 for data, whose extension is 4 bytes.
  return Cat({{0x33, 0x66, 0x00, 0x0B, 0x00, 0x0C, static_cast<uint8_t>(cmd >> 8),
               static_cast<uint8_t>(cmd), 0x00},
              Be32(seq),
              Be32(headLen),
              Be32(bodyLen)});
}

// Fixture that runs server and client on one thread. The server moves only while a test steps it,
// so each wait has to go through Until or StepUntil, which also let the client read its socket. A
// test calls Begin first and then either Login or its own handshake.
class PlainServerTest : public ::testing::Test {
 protected:
  // Called again within a test, it replaces the server of the round before. The ASSERT macros
  // return from this helper alone, so the test body runs on after a failure here.
  void Begin(const PlainServerConfig& cfg) {
    server = std::make_unique<PlainAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    // Listening has to come first, because the port to connect to is asked from the listening
    // server. Connect gives 0 for success and an errno value otherwise.
    ASSERT_EQ(client.Connect(server->Port()), 0);
  }

  // Alternates server steps with client polls until pred holds, for at most 5 seconds. False means
  // the time ran out, which callers turn into a test failure.
  bool Until(const std::function<bool()>& pred) {
    return server->StepUntil(pred, 5s, [&] { client.Poll(); });
  }

  // The next server packet, its payload decrypted with the client's cipher when flagged.
  bool Next(ClientPacket& p) {
    // The payload is opened in place, and only once a packet has arrived. Where the client does
    // not hold the right key yet, or is meant to fail with it, tests call client.Next directly
    // instead.
    return Until([&] { return client.Next(p); }) && writer.OpenPayload(p);
  }

  // 0 stands for a timeout as well as for a payload that did not decrypt. No command the tests
  // expect is 0, so both show up as a mismatch in the comparison.
  uint16_t NextCommand(ClientPacket& p) { return Next(p) ? p.pkg.stBase.wCommand : 0; }

  bool WaitEof() {
    return Until([&] { return client.Eof(); });
  }

  // Body of a body packet unpacked for its command.
  std::unique_ptr<MarlBody> BodyOf(const ClientPacket& p) {
    // The payload must already be decrypted, and the packet's own command and body version steer
    // the unpacking. The memory is zeroed first so that a member the unpacking leaves alone reads
    // as 0.
    auto body = std::make_unique<MarlBody>();
    std::memset(body.get(), 0, sizeof(MarlBody));
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failure the
    // caller still gets a body.
    EXPECT_EQ(body->unpackFromBuffer(p.pkg.stBase.wCommand, p.payload.data(), p.payload.size(),
                                     nullptr, p.pkg.stBase.wBodyVersion),
              0);
    return body;
  }

  // SYN and AUTH_REQ with the key method and encryption method; ends with the BINGO read.
  void Login(uint8_t keyMethod = 0, uint8_t encMethod = 0, MarlRelayInfo* relayOut = nullptr) {
    // The order matters: the SYN goes out before there is a key, the ACK brings the key, and the
    // cipher has to be set before AUTH_REQ is built because the server expects that payload
    // encrypted already.
    ASSERT_TRUE(client.Send(writer.Syn(keyMethod, encMethod)));
    ClientPacket ack;
    ASSERT_EQ(NextCommand(ack), MARL_CMD_ACK);
    const MarlAck& a = ack.pkg.stExtend.stAck;
    // Decided by the method the ACK reports, not by the one requested: a SYN asking for method 1
    // is by default answered with method 2 and a key.
    if (a.bKeyMethod == 2) {
      writer.cipher.Set(encMethod, a.stKeyInfo.stKey.szValue, a.stKeyInfo.stKey.bLength);
    } else {
      // Without a key this works for encryption method 0, which copies the payload. Methods 3 and
      // 4 would fail with kWireNoKey on the next packet. Diffie-Hellman logins are therefore
      // written out in their own test.
      writer.cipher.Set(encMethod, nullptr, 0);
    }
    ASSERT_TRUE(client.Send(writer.AuthReq()));
    ClientPacket rsp;
    ASSERT_EQ(NextCommand(rsp), MARL_CMD_AUTH_RSP);
    ClientPacket bingo;
    ASSERT_EQ(NextCommand(bingo), MARL_CMD_BINGO);
    // The relay info is copied out of the temporary body, so it outlives this login and can go
    // into a later resume SYN.
    if (relayOut != nullptr) *relayOut = BodyOf(bingo)->stBingo.stRelayInfo;
  }

  // Held by pointer because it is built from the test's configuration in Begin, and some tests
  // build several in a row.
  std::unique_ptr<PlainAccessServer> server;
  RawClient client;
  // Carries the client's sequence number and cipher from packet to packet. A test that starts a
  // new connection on this fixture assigns a fresh writer, so that neither leaks from the old
  // session into the new one.
  ClientWriter writer;
};

// ---- Login -----------------------------------------------------------------------------------

TEST_F(PlainServerTest, KeylessLoginAndEchoMatchHandMadeBytes) {
  // Nothing here goes through the client's packet writer, so a mistake shared by both codecs
  // cannot hide. Every length is counted by hand from the bytes listed.
  PlainServerConfig cfg;
  cfg.compressMethod = 1;
  cfg.compressLimit = 100;
  Begin(cfg);
  // The extension is 38 bytes, so dwHeadLen is 21 + 38 = 59, and there is no body. The account
  // text is prefixed with its length including the final zero: "ab" counts 3.
  const Bytes syn = Cat({Head(0x1001, 1, 59, 0),
                         {
                             0x00, 0x00,                              // key method, enc method
                             0x11, 0x22, 0x33, 0x44,                  // dwServiceID
                             0x00, 0x00, 0x39, 0xA0,                  // iClientType
                             0x00, 0x01, 0x03,                        // account type, format
                             0x00, 0x00, 0x00, 0x03, 'a', 'b', 0,     // account text
                             0,    0,    0,    0,    0,   0,   0, 0,  // trans mask, reserved 2
                             0x00, 0x00,                              // no relay, no auth info
                             0x03, 0x00,                              // compress list, no route
                             0,    0,    0,    0,                     // dwReserved
                             0x00, 0x00,                              // no trace id
                         }});
  ASSERT_TRUE(client.Send(syn));
  // The server numbers its packets from 1 independently of the client. The extension is 1 + 1 + 4
  // + 4 = 10 bytes, which gives a dwHeadLen of 31.
  const Bytes ack = Cat({Head(0x1002, 1, 31, 0),
                         {
                             0x00,                    // bKeyMethod 0
                             0x01,                    // bCompressMethod LZ4
                             0x00, 0x00, 0x00, 0x64,  // dwCompressLimit 100
                             0x00, 0x00, 0x00, 0x00,  // dwReserved
                         }});
  // Waits for at least the expected size and then compares everything, so surplus bytes fail the
  // test too. The raw buffer is not consumed by reading it and must be cleared before the next
  // comparison.
  ASSERT_TRUE(Until([&] { return client.In().size() >= ack.size(); }));
  EXPECT_EQ(client.In(), ack);
  client.In().clear();

  const Bytes authReq = Cat({Head(0x2001, 2, 21, 8), {0, 0, 0, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(client.Send(authReq));
  // The body adds up to 3 + 7 + 8 + 2 + 6 + 6 + 4 = 36 bytes, with no extension in front of it.
  const Bytes authRsp = Cat({Head(0x2002, 2, 21, 36),
                             {
                                 0x00, 0x01, 0x03,                        // account type, format
                                 0x00, 0x00, 0x00, 0x03, 'a', 'b', 0,     // account text
                                 0,    0,    0,    0,    0,   0,   0, 0,  // ullUid
                                 0x00, 0x00,                              // wAuthType
                                 0x00, 0x00, 0,    0,    0,   0,          // no access token, expiry
                                 0x00, 0x00, 0,    0,    0,   0,  // no refresh token, expiry
                                 0x00, 0x00, 0x00, 0x00,          // auth ex data
                             }});
  // Body length: 4 + 16 for the identity + 8 + 1 + 4 + 4 + 12 = 49. The compression method and
  // limit of the ACK are repeated here.
  const Bytes bingo =
      Cat({Head(0x6002, 3, 21, 49),
           {
               0x00, 0x00, 0x00, 0x01,                                        // dwPosition 1
               'p',  'l',  'a',  'i',  'n',  'p',  'e',  'e',  'r', 0,        // szIdentity
               0x00, 0x00, 0x00, 0x00, 0x00, 0x01,                            //   session 1
               0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,                // ullServerID
               0x01,                                                          // bCompressMethod
               0x00, 0x00, 0x00, 0x64,                                        // dwCompressLimit
               0,    0,    0,    0,                                           // dwTransMask
               0,    0,    0,    0,    0,    0,    0,    0,    0,   0, 0, 0,  // reserves
           }});
  // The server sends AUTH_RSP and BINGO without waiting for the client in between, so both are
  // awaited and compared as one run of bytes.
  ASSERT_TRUE(Until([&] { return client.In().size() >= authRsp.size() + bingo.size(); }));
  EXPECT_EQ(client.In(), Cat({authRsp, bingo}));
  client.In().clear();

  // First data packet: sequence 3 in the head and in the payload prefix.
  const Bytes data =
      Cat({Head(0x4013, 3, 25, 6), {0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x03}, Text("hi")});
  ASSERT_TRUE(client.Send(data));
  // The echo has no sequence prefix; only the client's payload starts with one. The client's
  // dwBodyLen is thus 4 + 2 = 6 and the echo's is 2. Being shorter than the limit of 100, "hi"
  // comes back uncompressed although LZ4 was announced.
  const Bytes echo = Cat({Head(0x4013, 4, 25, 2), {0, 0, 0, 0}, Text("hi")});
  ASSERT_TRUE(Until([&] { return client.In().size() >= echo.size(); }));
  EXPECT_EQ(client.In(), echo);

  const PlainObservations obs = server->Observe();
  ASSERT_NE(obs.lastSyn, nullptr);
  EXPECT_EQ(obs.lastSyn->dwServiceID, 0x11223344u);
  EXPECT_STREQ(obs.lastSyn->stAccount.stValue.szSTRING, "ab");
  ASSERT_NE(obs.lastAuthReq, nullptr);
  EXPECT_EQ(obs.lastAuthExt, nullptr);
  EXPECT_EQ(obs.sessionsStarted, 1u);
  ASSERT_EQ(obs.payloads.size(), 1u);
  EXPECT_EQ(obs.payloads[0], Text("hi"));
  EXPECT_EQ(obs.sequenceErrors, 0u);
  // The three packets are SYN, AUTH_REQ and the data packet, so index 2 is the data packet with
  // the client's sequence 3.
  ASSERT_EQ(obs.packets.size(), 3u);
  EXPECT_EQ(obs.packets[2].sequence, 3u);
  EXPECT_EQ(obs.protocolErrors, 0u);
}

// Key methods 1 and 2 with both AES framings: the ACK carries the key, every later payload is
// encrypted with it in both directions.
class PlainServerKeyTest : public PlainServerTest,
                           public ::testing::WithParamInterface<std::tuple<int, int>> {};

// The handshake is written out instead of calling Login so that the ACK's key and the encrypted
// flag can be checked on the way. With encryption method 0 the key is still announced and
// recorded, but payloads travel plain.
TEST_P(PlainServerKeyTest, CarriedKeyEncryptsTheSession) {
  const uint8_t keyMethod = static_cast<uint8_t>(std::get<0>(GetParam()));
  const uint8_t enc = static_cast<uint8_t>(std::get<1>(GetParam()));
  PlainServerConfig cfg;
  // A fixed key makes the session key predictable, so it can be compared at the end.
  cfg.fixedKey = Bytes(16, 0x3C);
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(keyMethod, enc)));
  ClientPacket ack;
  ASSERT_EQ(NextCommand(ack), MARL_CMD_ACK);
  ASSERT_EQ(ack.pkg.stExtend.stAck.bKeyMethod, 2);  // in kind: 1 and 2 both get a key
  ASSERT_EQ(ack.pkg.stExtend.stAck.stKeyInfo.stKey.bLength, 16);
  writer.cipher.Set(enc, ack.pkg.stExtend.stAck.stKeyInfo.stKey.szValue, 16);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  ClientPacket rsp, bingo;
  ASSERT_EQ(NextCommand(rsp), MARL_CMD_AUTH_RSP);
  // AUTH_RSP is the first server packet with a payload after the key was announced, so the flag
  // has to be set from here on when a method is in use.
  EXPECT_EQ(rsp.pkg.stBase.bEncrypted, enc != 0 ? 1 : 0);
  ASSERT_EQ(NextCommand(bingo), MARL_CMD_BINGO);
  ASSERT_TRUE(client.Send(writer.Data(Text("secret payload"))));
  ClientPacket echo;
  ASSERT_EQ(NextCommand(echo), MARL_CMD_DATA);
  EXPECT_EQ(echo.payload, Text("secret payload"));
  EXPECT_EQ(server->Observe().lastSessionKey, Bytes(16, 0x3C));
  EXPECT_EQ(server->Observe().decryptErrors, 0u);
}

// Two key methods times three encryption methods give six runs.
INSTANTIATE_TEST_SUITE_P(Methods, PlainServerKeyTest,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(0, 3, 4)));

// 128 hex digits, that is 64 bytes, the longest prime the server's side accepts. Client and server
// must use the same text, or they arrive at different secrets.
constexpr char kPrime512[] =
    "F8AB8794974D4E84068816DDCC4A7E20403B51C42FCAD0302D5CA4D474D9E138717BB8606FAB4259CC4787D8A28A"
    "D7A63CA79D49EB53AC191C21E09B12EBCBB5";

// The client's half is computed directly with OpenSSL: A = 2^x mod p goes into the SYN, B comes
// back in the ACK, and both sides reach the same secret because B^x equals A^y mod p for the
// server's private y.
TEST_F(PlainServerTest, DiffieHellmanKeyEncryptsTheSession) {
  PlainServerConfig cfg;
  // The SYN carries A but not the prime, so the server has to be given the prime beforehand.
  cfg.dhPrimeHex = kPrime512;
  Begin(cfg);
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, kPrime512);
  BIGNUM* x = nullptr;
  // A fixed private value keeps A the same on each run. The server draws a fresh one per exchange,
  // so the key still differs between runs and is compared with the server's record instead of a
  // constant.
  BN_hex2bn(&x, "7654321FEDCBA9876543210FEDCBA98");
  BIGNUM* g = BN_new();
  BIGNUM* a = BN_new();
  BIGNUM* b = BN_new();
  BIGNUM* s = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_set_word(g, 2);
  BN_mod_exp(a, g, x, p, ctx);
  Bytes aBytes(static_cast<size_t>(BN_num_bytes(a)));
  BN_bn2bin(a, aBytes.data());
  ASSERT_TRUE(client.Send(writer.Syn(3, 4, aBytes)));
  ClientPacket ack;
  ASSERT_EQ(NextCommand(ack), MARL_CMD_ACK);
  const MarlRawDHRsp& rsp = ack.pkg.stExtend.stAck.stKeyInfo.stRspByRawDH;
  ASSERT_EQ(ack.pkg.stExtend.stAck.bKeyMethod, 3);
  ASSERT_GT(rsp.wB_size, 0);
  BN_bin2bn(rsp.szDH_B, rsp.wB_size, b);
  BN_mod_exp(s, b, x, p, ctx);
  // BN_num_bytes leaves out leading zero bytes, and the server hashes the minimal form as well. A
  // secret whose top byte is 0 is hashed as 63 bytes; padding it to 64 on one side would give
  // another key.
  Bytes secret(static_cast<size_t>(BN_num_bytes(s)));
  BN_bn2bin(s, secret.data());
  const Bytes key = plain::Md5(secret.data(), secret.size());
  // By now the key is held in a byte vector of its own, so none of the numbers is needed any
  // longer.
  for (BIGNUM* n : {p, x, g, a, b, s}) BN_free(n);
  BN_CTX_free(ctx);
  EXPECT_EQ(server->Observe().lastSessionKey, key);
  // The method must be the one announced in the SYN, and the key must be in place before AUTH_REQ
  // is built.
  writer.cipher.Set(4, key.data(), key.size());
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  ClientPacket auth, bingo, echo;
  ASSERT_EQ(NextCommand(auth), MARL_CMD_AUTH_RSP);
  ASSERT_EQ(NextCommand(bingo), MARL_CMD_BINGO);
  ASSERT_TRUE(client.Send(writer.Data(Text("dh"))));
  ASSERT_EQ(NextCommand(echo), MARL_CMD_DATA);
  EXPECT_EQ(echo.payload, Text("dh"));
}

// The connection ends without an ACK and counts as one protocol error. Waiting for the end of the
// stream first is what makes the check for an empty buffer conclusive.
TEST_F(PlainServerTest, DiffieHellmanWithoutPrimeClosesTheConnection) {
  Begin({});
  ASSERT_TRUE(client.Send(writer.Syn(3, 3, Bytes{0x05})));
  ASSERT_TRUE(WaitEof());
  EXPECT_TRUE(client.In().empty());
  EXPECT_EQ(server->ProtocolErrors(), 1u);
}

TEST_F(PlainServerTest, AckBodyIsEncryptedWithTheKeyItCarries) {
  PlainServerConfig cfg;
  cfg.ackBody = true;
  cfg.fixedKey = Bytes(16, 0x19);
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(2, 4)));
  ClientPacket ack;
  // The fixture's Next would try to open the payload, but the key for it is inside this very
  // packet. The packet is therefore taken as framed, and its body is decrypted by hand once the
  // key has been read from the extension, which is not encrypted.
  ASSERT_TRUE(Until([&] { return client.Next(ack); }));
  ASSERT_EQ(ack.pkg.stBase.wCommand, MARL_CMD_ACK);
  ASSERT_EQ(ack.pkg.stBase.bEncrypted, 1);
  writer.cipher.Set(4, ack.pkg.stExtend.stAck.stKeyInfo.stKey.szValue, 16);
  Bytes body;
  ASSERT_EQ(writer.cipher.Decrypt(ack.payload.data(), ack.payload.size(), body), plain::kWireOk);
  // An ACK body without auth info packs to three zero bytes.
  EXPECT_EQ(body, (Bytes{0x00, 0x00, 0x00}));
}

TEST_F(PlainServerTest, ScriptedAckKeyMethodOverridesTheAnswerInKind) {
  PlainServerConfig cfg;
  // Left unset, the server would answer a request for method 1 with method 2 and a key. The
  // override makes it report 1 itself.
  cfg.ackKeyMethod = 1;
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(1, 3)));
  ClientPacket ack;
  ASSERT_EQ(NextCommand(ack), MARL_CMD_ACK);
  EXPECT_EQ(ack.pkg.stExtend.stAck.bKeyMethod, 1);
}

// Stops at the ACK on purpose: AES takes 16 key bytes, so a 5-byte key can be announced but keys
// nothing, and any later encryption with it fails with kWireNoKey.
TEST_F(PlainServerTest, ShortKeyIsAnnouncedAsGiven) {
  PlainServerConfig cfg;
  cfg.fixedKey = Bytes(5, 0x01);
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  ClientPacket ack;
  ASSERT_EQ(NextCommand(ack), MARL_CMD_ACK);
  EXPECT_EQ(ack.pkg.stExtend.stAck.stKeyInfo.stKey.bLength, 5);
}

// ---- Queue -----------------------------------------------------------------------------------

TEST_F(PlainServerTest, WaitsComeBeforeTheBingoAndAHeldBingoWaitsForRelease) {
  PlainServerConfig cfg;
  // Each entry is position, total and rough time. The time is ten times the position, which is
  // what the loop below relies on for its third check.
  cfg.waits = {{3, 10, 30}, {2, 10, 20}, {1, 10, 10}};
  cfg.holdBingo = true;
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(0, 0)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ACK);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  ASSERT_EQ(NextCommand(p), MARL_CMD_AUTH_RSP);
  for (uint32_t pos : {3u, 2u, 1u}) {
    ASSERT_EQ(NextCommand(p), MARL_CMD_WAIT);
    const auto body = BodyOf(p);
    EXPECT_EQ(body->stWait.dwPosition, pos);
    EXPECT_EQ(body->stWait.dwTotal, 10u);
    EXPECT_EQ(body->stWait.dwRoughTime, pos * 10);
  }
  // Held: a few rounds bring nothing.
  for (int i = 0; i < 20; ++i) {
    // Absence cannot be waited for, so a fixed number of rounds is run. Each one steps the server
    // and then polls the client, so a BINGO sent too early would land in the buffer.
    server->Step(1);
    client.Poll();
  }
  EXPECT_TRUE(client.In().empty());
  // A session counts as started with its BINGO, not with the accepted authentication.
  EXPECT_EQ(server->SessionsStarted(), 0u);
  ASSERT_TRUE(server->ReleaseQueue());
  ASSERT_EQ(NextCommand(p), MARL_CMD_BINGO);
  EXPECT_EQ(server->SessionsStarted(), 1u);
  // The first release used up the held BINGO, so a second one finds nothing to send and says so.
  EXPECT_FALSE(server->ReleaseQueue());
}

// ---- Session ---------------------------------------------------------------------------------

struct EchoCase {
  // One combination of echo mode, compression method (0, 1 or 2) and the compression limit that
  // goes with it.
  EchoMode mode;
  int compress;
  uint32_t limit;
};

class PlainServerEchoTest : public PlainServerTest,
                            public ::testing::WithParamInterface<EchoCase> {};

// Forty messages go out in one burst, and whatever packets come back are taken apart again into
// single messages. The result must equal what was sent, however the server grouped or compressed
// it.
TEST_P(PlainServerEchoTest, EchoReturnsEveryMessageInOrder) {
  const EchoCase c = GetParam();
  PlainServerConfig cfg;
  cfg.echo = c.mode;
  cfg.compressMethod = static_cast<uint8_t>(c.compress);
  cfg.compressLimit = c.limit;
  // At most 5 messages per packet. The byte limit is checked loosely below: a packet may pass 3000
  // by the message that crosses it, and no message is longer than 900 bytes.
  cfg.mergeMax = 5;
  cfg.mergeBytes = 3000;
  Begin(cfg);
  Login(2, 3);
  std::vector<Bytes> sent;
  Bytes burst;
  for (int i = 0; i < 40; ++i) {
    // Sizes wander between 1 and 900 bytes: 1, 98, 195 and so on, with 71 at i = 10 after the
    // wrap.
    Bytes m(static_cast<size_t>(1 + (i * 97) % 900), static_cast<uint8_t>('a' + i % 26));
    // The fill letter repeats after 26 messages, so the index in the first byte keeps messages 0
    // and 26 apart and lets a swap show up even between one-byte messages.
    m[0] = static_cast<uint8_t>(i);
    sent.push_back(m);
    const Bytes packet = writer.Data(m);
    burst.insert(burst.end(), packet.begin(), packet.end());
  }
  // One write for all packets leaves several messages waiting in the server at once, which gives
  // the merged mode something to merge.
  ASSERT_TRUE(client.Send(burst));
  std::vector<Bytes> got;
  bool merged = false, compressed = false;
  while (got.size() < sent.size()) {
    ClientPacket p;
    // The ASSERT also ends the loop: if a message is lost, the wait times out and the test returns
    // instead of spinning.
    ASSERT_EQ(NextCommand(p), MARL_CMD_DATA) << got.size();
    const MarlData& d = p.pkg.stExtend.stData;
    Bytes body = p.payload;
    if (d.bCompressFlag) {
      compressed = true;
      Bytes inflated;
      // The bound of 1 << 20 bytes is far above the 3900 a packet may hold here, so it does not
      // interfere. Decompression comes before splitting because the splitters count bytes of the
      // plain body.
      ASSERT_EQ(plain::Decompress(c.compress, body.data(), body.size(), 1 << 20, inflated),
                plain::kWireOk);
      body = inflated;
    }
    size_t offset = 0;
    for (int i = 0; i < d.bMsgSplitterCount; ++i) {
      merged = true;
      // Checked before the iterators are formed, since a splitter reaching beyond the body would
      // put them past its end.
      ASSERT_LE(offset + d.msgSplitter[i], body.size());
      got.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(offset),
                       body.begin() + static_cast<std::ptrdiff_t>(offset + d.msgSplitter[i]));
      offset += d.msgSplitter[i];
    }
    EXPECT_LE(d.bMsgSplitterCount + 1, 5);
    EXPECT_LE(body.size(), 3000u + 900u);
    // The last message has no splitter; it is what remains. Messages of 1, 98 and 195 bytes come
    // with splitters 1 and 98, and the rest is 195. With no splitters the whole body is one
    // message.
    got.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(offset), body.end());
  }
  EXPECT_EQ(got, sent);
  // Holds in both directions: merging has to occur at least once in merged mode and must not occur
  // in the other.
  EXPECT_EQ(merged, c.mode == EchoMode::kMerged);
  EXPECT_EQ(compressed, c.compress != 0);
  EXPECT_EQ(server->Observe().payloads, sent);
}

// Each echo mode runs with no compression, LZ4 and zlib.
INSTANTIATE_TEST_SUITE_P(
    Modes, PlainServerEchoTest,
    ::testing::Values(EchoCase{EchoMode::kUnmerged, 0, 0}, EchoCase{EchoMode::kUnmerged, 1, 100},
                      EchoCase{EchoMode::kUnmerged, 2, 100}, EchoCase{EchoMode::kMerged, 0, 0},
                      EchoCase{EchoMode::kMerged, 1, 100}, EchoCase{EchoMode::kMerged, 2, 0}));

TEST_F(PlainServerTest, CompressedClientDataIsInflatedBeforeItIsRecorded) {
  PlainServerConfig cfg;
  cfg.compressMethod = 2;
  // Nothing is echoed, so the test waits on the count of recorded payloads rather than on a reply.
  cfg.echo = EchoMode::kNone;
  Begin(cfg);
  Login();
  const Bytes original(2000, 'z');
  Bytes packed;
  ASSERT_EQ(plain::Compress(2, original.data(), original.size(), packed), plain::kWireOk);
  // The 1 sets the packet's compress flag; the bytes were compressed above with the method the
  // session announced.
  ASSERT_TRUE(client.Send(writer.Data(packed, 1)));
  ASSERT_TRUE(Until([&] { return server->PayloadCount() == 1; }));
  const PlainObservations obs = server->Observe();
  EXPECT_EQ(obs.payloads[0], original);
  EXPECT_EQ(obs.packets.back().compressFlag, 1);
}

TEST_F(PlainServerTest, HeartbeatTransDataAndStopRequest) {
  Begin({});
  Login();
  // A timestamp wider than 32 bits shows that the reply returns all of it and not just the low
  // half.
  ASSERT_TRUE(client.Send(writer.Heartbeat(9, 0x123456789ull)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_HEARTBEAT);
  EXPECT_EQ(p.pkg.stExtend.stHeartBeat.dwSeq, 9u);
  EXPECT_EQ(p.pkg.stExtend.stHeartBeat.ullTimeStamp, 0x123456789ull);
  EXPECT_EQ(p.pkg.stExtend.stHeartBeat.dwReserve2, 2u);
  EXPECT_TRUE(p.payload.empty());

  ASSERT_TRUE(client.Send(writer.TransData(7, 11, Text("trans"))));
  ASSERT_EQ(NextCommand(p), MARL_CMD_TRANS_DATA);
  EXPECT_EQ(p.pkg.stExtend.stTransData.dwTransType, 7u);
  EXPECT_EQ(p.pkg.stExtend.stTransData.dwSeq, 11u);
  EXPECT_EQ(p.payload, Text("trans"));

  ASSERT_TRUE(client.Send(writer.StopRequest()));
  // The server closes its end on a stop request, so reaching the end of the stream proves the
  // request was handled before the counters are read.
  ASSERT_TRUE(WaitEof());
  const PlainObservations obs = server->Observe();
  EXPECT_EQ(obs.heartbeats, 1u);
  EXPECT_EQ(obs.transPackets, 1u);
  ASSERT_EQ(obs.trans.size(), 1u);
  EXPECT_EQ(obs.trans[0].data, Text("trans"));
  EXPECT_EQ(obs.stopRequests, 1u);
  EXPECT_EQ(obs.sequenceErrors, 0u);
}

TEST_F(PlainServerTest, WrongSequencePrefixIsCounted) {
  Begin({});
  Login();
  // The last argument makes the payload's prefix disagree with the sequence in the head. The
  // message is still recorded, and the mismatch is merely counted.
  ASSERT_TRUE(client.Send(writer.Data(Text("x"), 0, 5)));
  ASSERT_TRUE(Until([&] { return server->PayloadCount() == 1; }));
  EXPECT_EQ(server->Observe().sequenceErrors, 1u);
}

TEST_F(PlainServerTest, InjectedNoticesReachTheClientInOneWrite) {
  Begin({});
  Login(2, 4);
  ASSERT_TRUE(server->SendRouteChange(4242));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ROUTE_CHANGE);
  EXPECT_EQ(BodyOf(p)->stRouteChange.ullServerID, 4242u);
  ASSERT_TRUE(server->SendTokenRefresh(1, Text("newtoken"), 60));
  ASSERT_EQ(NextCommand(p), MARL_CMD_AUTH_REFRESH_NOTIFY);
  // "newtoken" is 8 bytes; the length excludes any terminating zero.
  EXPECT_EQ(BodyOf(p)->stAuthRefreshNotify.wAtkLen, 8);
  // The fields are reason, extra code, IPv4 in host order, port and server id. Unlike the scripted
  // server-full fault, an injected stop notice leaves the connection usable, and the steps below
  // go on sending over it.
  ASSERT_TRUE(server->SendStopNotice({8, 5, 0x0A000001, 9, "srv"}));
  ASSERT_EQ(NextCommand(p), MARL_CMD_SSTOP);
  EXPECT_EQ(BodyOf(p)->stSStop.dwExErrCode, 5u);
  // Merged data and a notice behind it, built with the session's cipher, in one write.
  ASSERT_TRUE(server->SendBuilt([](PlainPacketWriter& w) {
    DataSpec spec;
    spec.messages = {Text("one"), Text("two")};
    // The order in the vector is the order on the wire. Building through the server's own writer
    // also keeps sequence numbers and encryption in line with the session.
    return std::vector<Bytes>{w.Data(spec), w.RouteChange(5)};
  }));
  ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
  // Two messages need one splitter, and the payload is simply their bytes joined.
  EXPECT_EQ(p.pkg.stExtend.stData.bMsgSplitterCount, 1);
  EXPECT_EQ(p.payload, Text("onetwo"));
  ASSERT_EQ(NextCommand(p), MARL_CMD_ROUTE_CHANGE);
  EXPECT_FALSE(server->SendRouteChange(1, 99));  // no such connection
}

// ---- Resume ----------------------------------------------------------------------------------

TEST_F(PlainServerTest, ResumeContinuesWithTheOldKeyOrStartsANewOne) {
  PlainServerConfig cfg;
  cfg.fixedKey = Bytes(16, 0x77);
  Begin(cfg);
  MarlRelayInfo relay{};
  Login(2, 3, &relay);
  // A copy of the cipher with its key, kept to show later that the resumed session really uses the
  // old key.
  const plain::PlainCipher oldCipher = writer.cipher;
  client.Close();

  // Answered with a BINGO encrypted with the old key.
  RawClient second;
  ASSERT_EQ(second.Connect(server->Port()), 0);
  ClientWriter w2;
  // The resumed connection carries on with the old connection's numbering, where a new writer
  // would otherwise begin afresh.
  w2.sequence = writer.sequence;
  ASSERT_TRUE(second.Send(w2.Syn(2, 3, {}, &relay)));
  ClientPacket p;
  // The fixture's helpers are tied to its own client, so other clients need their own wait and
  // poll. The payload also stays encrypted here and is opened by hand.
  ASSERT_TRUE(server->StepUntil([&] { return second.Next(p); }, 5s, [&] { second.Poll(); }));
  // A BINGO straight after the SYN means the server skipped ACK and authentication. No new key was
  // exchanged, so the old one has to open it.
  ASSERT_EQ(p.pkg.stBase.wCommand, MARL_CMD_BINGO);
  ASSERT_EQ(p.pkg.stBase.bEncrypted, 1);
  Bytes body;
  ASSERT_EQ(oldCipher.Decrypt(p.payload.data(), p.payload.size(), body), plain::kWireOk);
  EXPECT_EQ(server->Observe().resumedByBingo, 1u);
  // The session runs with the old key.
  w2.cipher = oldCipher;
  ASSERT_TRUE(second.Send(w2.Data(Text("again"))));
  ASSERT_TRUE(server->StepUntil([&] { return second.Next(p); }, 5s, [&] { second.Poll(); }));
  ASSERT_EQ(p.pkg.stBase.wCommand, MARL_CMD_DATA);
  ASSERT_EQ(oldCipher.Decrypt(p.payload.data(), p.payload.size(), body), plain::kWireOk);
  EXPECT_EQ(body, Text("again"));
  second.Close();

  // Answered with an ACK: a new key and the normal login.
  server->Config().resumeAnswer = ResumeAnswer::kAck;
  // Differs from the old key in its value, so the first key byte of the ACK tells which of the two
  // was sent.
  server->Config().fixedKey = Bytes(16, 0x78);
  RawClient third;
  ASSERT_EQ(third.Connect(server->Port()), 0);
  ASSERT_TRUE(third.Send(w2.Syn(2, 3, {}, &relay)));
  ASSERT_TRUE(server->StepUntil([&] { return third.Next(p); }, 5s, [&] { third.Poll(); }));
  ASSERT_EQ(p.pkg.stBase.wCommand, MARL_CMD_ACK);
  EXPECT_EQ(p.pkg.stExtend.stAck.stKeyInfo.stKey.szValue[0], 0x78);
  const PlainObservations obs = server->Observe();
  // Both attempts count as resumes, however they were answered; resumedByBingo above counts the
  // first kind.
  EXPECT_EQ(obs.resumes, 2u);
  EXPECT_EQ(obs.lastSyn->bHasRelayInfo, 1);
  EXPECT_EQ(obs.lastSyn->stRelayReqInfo.iRelayType, 2);
}

TEST_F(PlainServerTest, UnknownResumeTakesTheNormalPath) {
  Begin({});
  MarlRelayInfo unknown{};
  // No session has been started on this server, so the position matches nothing and the client
  // gets an ordinary ACK.
  unknown.dwPosition = 99;
  ASSERT_TRUE(client.Send(writer.Syn(0, 0, {}, &unknown)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ACK);
  EXPECT_EQ(server->Observe().resumedByBingo, 0u);
}

// ---- Faults ----------------------------------------------------------------------------------

TEST_F(PlainServerTest, ServerFullAnswersTheSynWithAPlainStopNotice) {
  PlainServerConfig cfg;
  cfg.faults = {Fault::ServerFull()};
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_SSTOP);
  // The SYN asked for encryption, but no ACK has delivered a key yet, so the client could not read
  // an encrypted notice.
  EXPECT_EQ(p.pkg.stBase.bEncrypted, 0);
  EXPECT_EQ(BodyOf(p)->stSStop.dwCode, 10001u);
  // Nothing else follows a stop.
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  for (int i = 0; i < 10; ++i) {
    server->Step(1);
    client.Poll();
  }
  EXPECT_TRUE(client.In().empty());
}

TEST_F(PlainServerTest, RefusedAuthenticationIsAStopNoticeAfterTheAck) {
  PlainServerConfig cfg;
  // The argument comes back as the extra error code, while the main code is that of a refused
  // authentication, 8.
  cfg.faults = {Fault::AuthRefused(5)};
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(0, 0)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ACK);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  ASSERT_EQ(NextCommand(p), MARL_CMD_SSTOP);
  const auto body = BodyOf(p);
  EXPECT_EQ(body->stSStop.dwCode, 8u);
  EXPECT_EQ(body->stSStop.dwExErrCode, 5u);
}

// Faults at the ACK seen as raw bytes by the client.
TEST_F(PlainServerTest, CutShortHeadAndCloseEndTheStreamWhereScripted) {
  struct Case {
    FaultKind kind;
    uint64_t value;
    // How many bytes the client must hold when the stream ends.
    size_t expectBytes;
  };
  // The ACK of key method 0 is 31 bytes, its head 31 (no payload).
  for (const Case& c :
       {Case{FaultKind::kCut, 0, 0}, Case{FaultKind::kCut, 7, 7}, Case{FaultKind::kCut, 30, 30},
        Case{FaultKind::kShortHead, 0, 30}, Case{FaultKind::kClose, 0, 0}}) {
    PlainServerConfig cfg;
    cfg.faults = {{Stage::kAck, c.kind, c.value, 0}};
    // Each round gets its own server with one scripted fault at the ACK.
    Begin(cfg);
    ASSERT_TRUE(client.Send(writer.Syn(0, 0)));
    ASSERT_TRUE(WaitEof()) << static_cast<int>(c.kind) << " " << c.value;
    EXPECT_EQ(client.In().size(), c.expectBytes);
    server->Read([&](const PlainObservations& obs) {
      if (c.kind == FaultKind::kClose) {
        // Tells apart the two cases that deliver no bytes: closing records no packet at all, while
        // a cut at 0 records the 31-byte ACK with 0 bytes written.
        EXPECT_TRUE(obs.sent.empty());
      } else {
        ASSERT_EQ(obs.sent.size(), 1u);
        EXPECT_EQ(obs.sent[0].size, 31u);
        EXPECT_EQ(obs.sent[0].written, c.expectBytes);
      }
    });
    client.Reset();
    // The next round begins a new connection, so numbering and cipher must start over.
    writer = ClientWriter();
  }
}

TEST_F(PlainServerTest, BadMagicAndLengthFaultsRewriteTheHead) {
  struct Case {
    FaultKind kind;
    uint64_t value;
  };
  for (const Case& c : {Case{FaultKind::kBadMagic, 0}, Case{FaultKind::kHugeLength, 1u << 24},
                        Case{FaultKind::kWrappedLength, 16}}) {
    PlainServerConfig cfg;
    cfg.faults = {{Stage::kAck, c.kind, c.value, 0}};
    Begin(cfg);
    ASSERT_TRUE(client.Send(writer.Syn(0, 0)));
    // The raw buffer is examined because these heads are broken on purpose and would not frame as
    // packets.
    ASSERT_TRUE(Until([&] { return client.In().size() >= 31; }));
    const Bytes& in = client.In();
    // dwHeadLen sits at offset 13 and dwBodyLen at offset 17 of the head.
    const uint32_t headLen = plain::LoadBE32(in.data() + 13);
    const uint32_t bodyLen = plain::LoadBE32(in.data() + 17);
    switch (c.kind) {
      case FaultKind::kBadMagic:
        EXPECT_EQ(in[0], 0x66);
        EXPECT_EQ(in[1], 0x33);
        break;
      case FaultKind::kHugeLength:
        EXPECT_EQ(bodyLen, 1u << 24);
        break;
      default:
        EXPECT_EQ(headLen, 31u);
        // The two lengths wrap in 32 bits: 31 + 0xFFFFFFF1 is 2^32 + 16, which truncates to 16. A
        // receiver adding them in 32 bits would see a tiny packet, hence the 64-bit sum checked
        // next.
        EXPECT_EQ(static_cast<uint32_t>(headLen + bodyLen), 16u);
        EXPECT_GT(static_cast<uint64_t>(headLen) + bodyLen, 0xFFFFFFFFull);
        break;
    }
    client.Reset();
    writer = ClientWriter();
  }
}

TEST_F(PlainServerTest, StallAtTheBingoSendsNothingMoreButStillReads) {
  PlainServerConfig cfg;
  cfg.faults = {{Stage::kBingo, FaultKind::kStall, 0, 0}};
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(0, 0)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ACK);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  ASSERT_EQ(NextCommand(p), MARL_CMD_AUTH_RSP);
  ASSERT_TRUE(client.Send(writer.Heartbeat(1, 1)));
  ASSERT_TRUE(Until([&] {
    // The three packets are SYN, AUTH_REQ and the heartbeat. Reaching 3 proves the server still
    // reads during the stall, while the empty buffer below shows it sends neither the BINGO nor a
    // heartbeat reply.
    return server->Read([](const PlainObservations& o) { return o.packets.size(); }) == 3;
  }));
  for (int i = 0; i < 10; ++i) {
    server->Step(1);
    client.Poll();
  }
  EXPECT_TRUE(client.In().empty());
  // Tells a stall from a close: the stream is silent but still open.
  EXPECT_FALSE(client.Eof());
}

TEST_F(PlainServerTest, WrongKeyEncryptsWithAnotherKey) {
  PlainServerConfig cfg;
  cfg.fixedKey = Bytes(16, 0x21);
  cfg.faults = {{Stage::kAuthRsp, FaultKind::kWrongKey, 0, 0}};
  Begin(cfg);
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ACK);
  writer.cipher.Set(3, p.pkg.stExtend.stAck.stKeyInfo.stKey.szValue, 16);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  // Taken without opening the payload, because decryption with the announced key is expected to
  // fail and is checked by hand.
  ASSERT_TRUE(Until([&] { return client.Next(p); }));
  ASSERT_EQ(p.pkg.stBase.wCommand, MARL_CMD_AUTH_RSP);
  ASSERT_EQ(p.pkg.stBase.bEncrypted, 1);
  Bytes body;
  EXPECT_NE(writer.cipher.Decrypt(p.payload.data(), p.payload.size(), body), plain::kWireOk);
  // The server itself still reads the client with the true key.
  EXPECT_EQ(server->Observe().authReqs, 1u);
}

TEST_F(PlainServerTest, EchoFaultsShapeTheDataPacket) {
  // Bad splitters: their sum passes the body.
  {
    PlainServerConfig cfg;
    cfg.faults = {{Stage::kEcho, FaultKind::kBadSplitters, 0, 0}};
    Begin(cfg);
    Login();
    ASSERT_TRUE(client.Send(writer.Data(Bytes(10, 'q'))));
    ClientPacket p;
    // The packet still frames and decrypts normally, since splitters have no part in its lengths.
    // Just their sum is wrong.
    ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
    uint32_t sum = 0;
    for (int i = 0; i < p.pkg.stExtend.stData.bMsgSplitterCount; ++i) {
      sum += p.pkg.stExtend.stData.msgSplitter[i];
    }
    EXPECT_GE(p.pkg.stExtend.stData.bMsgSplitterCount, 1);
    EXPECT_GT(sum, p.payload.size());
    // The second echo is sound again.
    ASSERT_TRUE(client.Send(writer.Data(Bytes(10, 'r'))));
    // The fault was scripted for the first echo, so the next one is built as usual.
    ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
    EXPECT_EQ(p.pkg.stExtend.stData.bMsgSplitterCount, 0);
  }
  // Compressed data while the session's method is 0.
  {
    client.Reset();
    writer = ClientWriter();
    PlainServerConfig cfg;
    cfg.faults = {{Stage::kEcho, FaultKind::kCompressedPlain, 0, 0}};
    Begin(cfg);
    Login();
    ASSERT_TRUE(client.Send(writer.Data(Bytes(300, 'c'))));
    ClientPacket p;
    ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
    EXPECT_EQ(p.pkg.stExtend.stData.bCompressFlag, 1);
    Bytes inflated;
    // LZ4 is used although the session announced no compression, so the packet itself is well
    // formed and merely contradicts what was agreed.
    ASSERT_EQ(plain::Decompress(1, p.payload.data(), p.payload.size(), 1000, inflated),
              plain::kWireOk);
    EXPECT_EQ(inflated, Bytes(300, 'c'));
  }
  // A notice right behind merged data, in the same write.
  {
    client.Reset();
    writer = ClientWriter();
    PlainServerConfig cfg;
    cfg.echo = EchoMode::kMerged;
    cfg.faults = {{Stage::kEcho, FaultKind::kNoticeAfter, plain::kNoticeRoute, 0}};
    Begin(cfg);
    Login();
    ASSERT_TRUE(client.Send(Cat({writer.Data(Text("a")), writer.Data(Text("b"))})));
    ClientPacket p;
    ASSERT_TRUE(Until([&] {
      client.Poll();
      // Waits until both messages are in and some reply has come, as the server may take them in
      // one step or two.
      return !client.In().empty() && server->Observe().payloads.size() == 2;
    }));
    ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
    // The two messages may have arrived in one step (merged) or two.
    if (p.pkg.stExtend.stData.bMsgSplitterCount == 1) {
      EXPECT_EQ(p.payload, Text("ab"));
    }
    // Holds either way: the notice follows the first data packet directly, so with two separate
    // echoes it stands between them.
    ASSERT_EQ(NextCommand(p), MARL_CMD_ROUTE_CHANGE);
    EXPECT_EQ(BodyOf(p)->stRouteChange.ullServerID, 77u);
  }
}

TEST_F(PlainServerTest, CutOfAnEchoAtAnOffsetClosesAfterThoseBytes) {
  PlainServerConfig cfg;
  // The last number selects the echo, counted from 0: the first passes whole and the second stops
  // after 12 bytes, in the middle of its 21-byte head.
  cfg.faults = {{Stage::kEcho, FaultKind::kCut, 12, 1}};
  Begin(cfg);
  Login();
  ASSERT_TRUE(client.Send(writer.Data(Text("first"))));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
  ASSERT_TRUE(client.Send(writer.Data(Text("second"))));
  ASSERT_TRUE(WaitEof());
  // Reading the first echo removed it from the buffer, so what is left is the cut packet alone.
  EXPECT_EQ(client.In().size(), 12u);
}

TEST_F(PlainServerTest, ConnectionHooksRawBytesAndClose) {
  Begin({});
  Login();
  // One byte per write: the client still meets whole packets in the end.
  ASSERT_TRUE(server->Connection([](vorna_peer::PeerConnection& c) { c.Faults().writeChunk = 1; }));
  ASSERT_TRUE(client.Send(writer.Data(Text("slowly"))));
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_DATA);
  EXPECT_EQ(p.payload, Text("slowly"));
  // These bytes bypass the packet writer and form no packet, so they are awaited by size in the
  // raw buffer.
  ASSERT_TRUE(server->SendRaw({0x01, 0x02, 0x03}));
  ASSERT_TRUE(Until([&] { return client.In().size() == 3; }));
  ASSERT_TRUE(server->CloseConnection(true));
  ASSERT_TRUE(WaitEof());
  // There is no connection left to close, which is reported as false.
  EXPECT_FALSE(server->CloseConnection());
}

// ---- Bad client bytes ------------------------------------------------------------------------

TEST_F(PlainServerTest, ClientPacketsArrivingByteByByteAreFramedWhole) {
  Begin({});
  const Bytes syn = writer.Syn(0, 0);
  for (uint8_t b : syn) {
    ASSERT_TRUE(client.Send({b}));
    // A step after each byte makes the server look at every incomplete prefix of the SYN. It has
    // to ask for more each time, without counting an error or reading the packet twice.
    server->Step(1);
  }
  ClientPacket p;
  ASSERT_EQ(NextCommand(p), MARL_CMD_ACK);
  EXPECT_EQ(server->Observe().syns, 1u);
  EXPECT_EQ(server->ProtocolErrors(), 0u);
}

TEST_F(PlainServerTest, MalformedClientBytesCloseTheConnection) {
  Begin({});
  // Forty bytes are more than a whole head, so the server can judge the magic at once instead of
  // waiting for more.
  ASSERT_TRUE(client.Send(Bytes(40, 0xEE)));
  ASSERT_TRUE(WaitEof());
  EXPECT_EQ(server->ProtocolErrors(), 1u);
}

TEST_F(PlainServerTest, DataBeforeTheLoginIsCountedNotEchoed) {
  Begin({});
  ASSERT_TRUE(client.Send(writer.Data(Text("early"))));
  // The error count is the signal to wait for, since a rejected packet leaves no reply and no
  // recorded payload.
  ASSERT_TRUE(Until([&] { return server->ProtocolErrors() == 1; }));
  EXPECT_EQ(server->PayloadCount(), 0u);
}

// ---- Datagrams -------------------------------------------------------------------------------

TEST_F(PlainServerTest, DatagramsAreDecryptedRecordedAndEchoed) {
  PlainServerConfig cfg;
  cfg.fixedKey = Bytes(16, 0x05);
  Begin(cfg);
  Login(2, 4);
  // A datagram reuses the current sequence number.
  const uint32_t seq = writer.sequence;
  const Bytes datagram = writer.Data(Text("udp!"));
  // Building the packet advanced the writer's number. Setting it back lets the stream continue as
  // if the datagram had not taken one.
  writer.sequence = seq;
  ASSERT_TRUE(server->PushClientDatagram(datagram));
  Bytes echo;
  // The echo is ready as soon as the push returns; no server step is needed.
  ASSERT_TRUE(server->PopServerDatagram(echo));
  ClientPacket p;
  size_t used = 0;
  ASSERT_EQ(plain::FramePacket(echo.data(), echo.size(), 1 << 16, p, used), plain::kWireOk);
  // A datagram holds exactly one packet with nothing behind it.
  EXPECT_EQ(used, echo.size());
  Bytes body;
  ASSERT_EQ(writer.cipher.Decrypt(p.payload.data(), p.payload.size(), body), plain::kWireOk);
  EXPECT_EQ(body, Text("udp!"));
  EXPECT_FALSE(server->PopServerDatagram(echo));
  // A single extra byte makes the whole datagram refused, and the datagram count below stays at 1.
  EXPECT_FALSE(server->PushClientDatagram(Cat({datagram, Bytes{0}})));  // not one packet
  const PlainObservations obs = server->Observe();
  EXPECT_EQ(obs.datagrams, 1u);
  ASSERT_EQ(obs.datagramPayloads.size(), 1u);
  EXPECT_TRUE(obs.packets.back().datagram);
  Bytes made;
  DataSpec spec;
  spec.messages = {Text("down")};
  ASSERT_TRUE(server->MakeDatagram(spec, made));
  // Offset 8 of the head is bEncrypted.
  EXPECT_EQ(made[8], 1);  // encrypted with the session key
}

// ---- Connections -----------------------------------------------------------------------------

TEST(PlainServerPorts, RefusedPortRefusesConnects) {
  const uint16_t port = PlainAccessServer::RefusedPort();
  ASSERT_NE(port, 0);
  RawClient c;
  // Connect hands back the errno, so the test can tell a refusal from a timeout or another
  // failure.
  EXPECT_EQ(c.Connect(port), ECONNREFUSED);
}

// Uses its own server and client rather than the fixture, whose helpers step the server by hand.
// After Start the server runs on its own thread, so the waits here drive the client alone.
TEST(PlainServerThreaded, LoginAndEchoOnTheServerThread) {
  PlainServerConfig cfg;
  cfg.fixedKey = Bytes(16, 0x44);
  cfg.echo = EchoMode::kMerged;
  cfg.compressMethod = 1;
  cfg.compressLimit = 50;
  PlainAccessServer server(cfg);
  ASSERT_TRUE(server.Listen());
  EXPECT_EQ(server.Url(), "tcp://127.0.0.1:" + std::to_string(server.Port()));
  ASSERT_TRUE(server.Start());
  RawClient client;
  ASSERT_EQ(client.Connect(server.Port()), 0);
  ClientWriter writer;
  auto next = [&](ClientPacket& p) { return NextWithin(client, writer, p, 5s); };
  ASSERT_TRUE(client.Send(writer.Syn(2, 3)));
  ClientPacket p;
  ASSERT_TRUE(next(p));
  writer.cipher.Set(3, p.pkg.stExtend.stAck.stKeyInfo.stKey.szValue, 16);
  ASSERT_TRUE(client.Send(writer.AuthReq()));
  // AUTH_RSP and then BINGO overwrite the same packet, so the check that follows looks at the
  // BINGO.
  ASSERT_TRUE(next(p));
  ASSERT_TRUE(next(p));
  ASSERT_EQ(p.pkg.stBase.wCommand, MARL_CMD_BINGO);
  std::vector<Bytes> sent;
  for (int i = 0; i < 200; ++i) {
    // As i runs to 199, each size from 1 to 200 occurs once, and the fill byte is the index, so
    // any message out of place is noticed.
    Bytes m(static_cast<size_t>(1 + (i * 31) % 200), static_cast<uint8_t>(i));
    sent.push_back(m);
    ASSERT_TRUE(client.Send(writer.Data(m)));
  }
  ASSERT_TRUE(server.WaitFor([&] { return server.PayloadCount() == 200; }, 10s));
  size_t echoed = 0;
  while (echoed < sent.size()) {
    ASSERT_TRUE(next(p)) << echoed;
    const MarlData& d = p.pkg.stExtend.stData;
    Bytes body = p.payload;
    if (d.bCompressFlag) {
      Bytes inflated;
      ASSERT_EQ(plain::Decompress(1, body.data(), body.size(), 1 << 20, inflated), plain::kWireOk);
      body = inflated;
    }
    size_t offset = 0;
    // Runs one step beyond the splitters, and that last step takes the rest. With splitters 1 and
    // 32 in a 96-byte body the third message is 96 - 33 = 63 bytes.
    for (int i = 0; i <= d.bMsgSplitterCount; ++i) {
      const size_t n = i < d.bMsgSplitterCount ? d.msgSplitter[i] : body.size() - offset;
      // Guards the index into sent: a packet carrying more messages than were sent fails here
      // instead of reading past the end.
      ASSERT_LT(echoed, sent.size());
      EXPECT_EQ(Bytes(body.begin() + static_cast<std::ptrdiff_t>(offset),
                      body.begin() + static_cast<std::ptrdiff_t>(offset + n)),
                sent[echoed]);
      offset += n;
      ++echoed;
    }
  }
  {
    // The server thread uses the configuration too, so it is changed under the lock. The enclosing
    // block releases it before the wait below, during which that thread has to make progress.
    auto lock = server.Lock();
    server.Config().heartbeatReplies = false;
  }
  ASSERT_TRUE(client.Send(writer.Heartbeat(1, 2)));
  // With replies switched off there is no packet to wait for, so the heartbeat is confirmed
  // through the server's own count.
  ASSERT_TRUE(server.WaitFor([&] { return server.Observe().heartbeats == 1; }, 5s));
  server.Stop();
  EXPECT_EQ(server.Observe().protocolErrors, 0u);
}

}  // namespace
