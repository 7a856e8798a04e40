// The slim access server's scripted behaviour, driven by a raw client: the signature check,
// refusals, queue, stalls, cuts at every byte offset, resume, LZ4 data, notices, stop, hostile
// client bytes and the threaded mode.
#include <gtest/gtest.h>
#include <lz4.h>
#include <openssl/evp.h>

#include <memory>

#include "SlimTestSupport.h"

namespace {

using namespace slim_test;
using vorna_peer::PacketFault;
using vorna_peer::ResumeReply;
using vorna_peer::SlimAccessServer;
using vorna_peer::SlimNotice;
using vorna_peer::SlimObserved;
using vorna_peer::SlimServerConfig;
using vorna_peer::StallPoint;

// sha1("12345|#key|#16909060"): game id 12345, key "key", the default first counter 0x01020304.
const char kSignatureDefaultCounter[] = "88c0db20d2cbd234dd09b5cdc476ae92ad3f4ff5";

// The sixteen-byte key that the scripted resume cases give the server as ackKey.
const Bytes kKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// A server that hands out the session key in its ACK and encrypts with the given method. Tests
// start from this and change single settings; the queue interval test, for one, turns the key off
// again.
SlimServerConfig KeyedConfig(int method) {
  SlimServerConfig cfg;
  cfg.gameKey = "key";
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = method;
  return cfg;
}

// One server, one client and the client's cipher state for each test. The cipher has no key until
// TakeKey has read an ACK, so the handshake must come before any encrypted packet is built or
// opened. Helpers that wait for a packet step the server member; a test with a local server has to
// call NextPacket itself.
class SlimServerBehaviour : public ::testing::Test {
 protected:
  // ASSERT macros need a void function, and a failing one leaves only this function, not the test
  // that called it.
  void Start(const SlimServerConfig& cfg) {
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    ASSERT_TRUE(client.Connect(server->Port()));
  }
  // EXPECT is used because a function that returns a value can't hold an ASSERT. After a timeout
  // the caller gets the packet as it stands, and its own check of the command then fails too.
  ServerPacket Next(RawClient& c) {
    ServerPacket p;
    EXPECT_TRUE(NextPacket(*server, c, p));
    return p;
  }
  ServerPacket Next() { return Next(client); }
  // SYN, ACK (taking its key), AUTH_REQ signed with the ACK's counter.
  void Handshake(RawClient& c, ClientCipher& cc, const std::string& signature = "") {
    ASSERT_TRUE(c.Send(ClientSyn()));
    ServerPacket ack = Next(c);
    ASSERT_EQ(ack.pkg.stBase.wCommand, 0x1002);
    // The key has to be in the cipher before ClientAuthReq is called, since that call builds the
    // request with it.
    TakeKey(ack, cc);
    // The ACK's time stamp field carries the counter. The same value is hashed into the signature
    // and sent back, and the server compares it with the one it gave out.
    uint32_t counter = ack.pkg.stBase.dwTimeStamp;
    std::string sig = signature.empty() ? Sha1Of(counter) : signature;
    ASSERT_TRUE(c.Send(ClientAuthReq(cc, sig, counter)));
  }
  // The method is stored for every ACK, but key bytes are taken only for key method 2. With
  // another key method the cipher keeps whatever key it had.
  static void TakeKey(const ServerPacket& ack, ClientCipher& cc) {
    const VornaMarlAck& a = ack.pkg.stExtend.stAck;
    cc.state.iEncMethod = a.bEncMethod;
    if (a.bKeyMethod == 2) {
      ASSERT_EQ(
          marlapi_set_session_key(&cc.state, a.stKeyInfo.stKey.szValue, a.stKeyInfo.stKey.bLength),
          0);
    }
  }
  // The signature for game id 12345 and key "key" at a counter, made here with OpenSSL (the
  // literal signatures pin the text; this only follows the counter the server picked).
  static std::string Sha1Of(uint32_t counter) {
    // The counter goes in as decimal text: 0x01020304 becomes "16909060", giving
    // "12345|#key|#16909060".
    std::string text = "12345|#key|#" + std::to_string(counter);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
      // High half of the byte first, in lower case, so the 20 digest bytes become 40 digits.
      hex += kHex[md[i] >> 4];
      hex += kHex[md[i] & 15];
    }
    return hex;
  }
  // Through the BINGO (no WAITs configured); returns the BINGO's decrypted body.
  VornaMarlBody ToSession(RawClient& c, ClientCipher& cc) {
    // Takes the AUTH_RSP and the BINGO off the stream in that order, so the next packet a test
    // reads is its own. A configured WAIT would turn up where the BINGO is expected.
    Handshake(c, cc);
    ServerPacket rsp = Next(c);
    EXPECT_EQ(rsp.pkg.stBase.wCommand, 0x2002);
    ServerPacket bingo = Next(c);
    EXPECT_EQ(bingo.pkg.stBase.wCommand, 0x6002);
    return Body(bingo, cc);
  }
  // The packet's own encrypted flag decides whether the payload is decrypted, so one helper reads
  // both plain and keyed servers. For an encrypted packet cc must already hold the key it was sent
  // under.
  static VornaMarlBody Body(const ServerPacket& p, ClientCipher& cc) {
    VornaMarlBody body{};
    Bytes plain;
    if (p.pkg.stBase.bEncrypted != 0) {
      EXPECT_TRUE(cc.Decrypt(p.payload, plain));
    } else {
      plain = p.payload;
    }
    // The command found in the body is dropped here. ResumeRepliesByScript checks it, and so
    // unpacks the body itself.
    uint32_t command = 0;
    size_t used = 0;
    EXPECT_EQ(body.unpackTLV(&command, plain.data(), plain.size(), &used), 0);
    return body;
  }

  // Held by pointer so that a test looping over cases can put a new server in place for each one.
  std::unique_ptr<SlimAccessServer> server;
  RawClient client;
  ClientCipher cipher;
};

TEST_F(SlimServerBehaviour, SignatureWithTheAckCounterIsAccepted) {
  SlimServerConfig cfg;
  cfg.gameKey = "key";
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  ServerPacket ack = Next();
  EXPECT_EQ(ack.pkg.stBase.dwTimeStamp, 0x01020304u);
  // The literal signature is sent here, not one from Sha1Of, so an equal mistake in the helper and
  // the server can't go unnoticed.
  ASSERT_TRUE(client.Send(ClientAuthReq(cipher, kSignatureDefaultCounter, 0x01020304)));
  ServerPacket rsp = Next();
  EXPECT_EQ(rsp.pkg.stBase.wCommand, 0x2002);
  SlimObserved seen = server->Observed();
  ASSERT_EQ(seen.auths.size(), 1u);
  EXPECT_TRUE(seen.auths[0].signatureOk);
  EXPECT_EQ(seen.auths[0].expectedCounter, 0x01020304u);
  EXPECT_EQ(seen.authFailures, 0u);
}

TEST_F(SlimServerBehaviour, RefusedAuthenticationIsAStopNoticeThenTheClose) {
  // The second case pairs a signature that is right for the default counter with a counter one too
  // low, so the counter alone causes the refusal. The third sends a correct request that the
  // script turns down, which isn't counted as an authentication failure.
  struct Case {
    const char* name;
    std::string signature;
    uint32_t counter;
    bool refuse;
    uint64_t failures;
  } cases[] = {
      {"wrong signature", std::string(40, 'a'), 0x01020304, false, 1},
      {"stale counter", kSignatureDefaultCounter, 0x01020303, false, 1},
      {"refused by script", kSignatureDefaultCounter, 0x01020304, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlimServerConfig cfg;
    cfg.gameKey = "key";
    cfg.refuseAuth = c.refuse;
    // The same extra code comes back in all three cases, whether the server found a fault or
    // followed its script.
    cfg.refuseExCode = 5;
    // A new server for each case lets authFailures start from zero.
    SlimAccessServer s(cfg);
    ASSERT_TRUE(s.Listen());
    RawClient rc;
    ClientCipher cc;
    ASSERT_TRUE(rc.Connect(s.Port()));
    ASSERT_TRUE(rc.Send(ClientSyn()));
    ServerPacket ack;
    ASSERT_TRUE(NextPacket(s, rc, ack));
    ASSERT_TRUE(rc.Send(ClientAuthReq(cc, c.signature, c.counter)));
    ServerPacket stop;
    ASSERT_TRUE(NextPacket(s, rc, stop));
    EXPECT_EQ(stop.pkg.stBase.wCommand, 0x5002);
    VornaMarlBody body = Body(stop, cc);
    EXPECT_EQ(body.stSStop.dwCode, 8u);
    EXPECT_EQ(body.stSStop.dwExErrCode, 5u);
    EXPECT_TRUE(ReadToEnd(s, rc));
    EXPECT_EQ(s.Observed().authFailures, c.failures);
  }
}

TEST_F(SlimServerBehaviour, ServerFullAnswersTheSynWithReason10001) {
  SlimServerConfig cfg;
  cfg.serverFull = true;
  cfg.fullExCode = 3;
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  // The stop notice is the first packet of all: a full server sends no ACK, so no key is agreed
  // and no AUTH_REQ goes out.
  ServerPacket stop = Next();
  ASSERT_EQ(stop.pkg.stBase.wCommand, 0x5002);
  VornaMarlBody body = Body(stop, cipher);
  EXPECT_EQ(body.stSStop.dwCode, 10001u);
  EXPECT_EQ(body.stSStop.dwExErrCode, 3u);
  EXPECT_TRUE(ReadToEnd(*server, client));
  // Checked after the end of the stream, this shows that nothing followed the notice.
  EXPECT_TRUE(client.In().empty());
}

TEST_F(SlimServerBehaviour, QueueSendsEveryWaitAndHoldsTheBingoWhenAsked) {
  SlimServerConfig cfg = KeyedConfig(4);
  // The first two numbers of an entry come back as the WAIT's position and total; entries go out
  // in the order listed.
  cfg.waits = {{3, 9, 30}, {2, 9, 20}, {1, 9, 10}};
  cfg.holdBingo = true;
  Start(cfg);
  Handshake(client, cipher);
  ASSERT_EQ(Next().pkg.stBase.wCommand, 0x2002);
  for (uint32_t pos : {3u, 2u, 1u}) {
    ServerPacket wait = Next();
    ASSERT_EQ(wait.pkg.stBase.wCommand, 0x3002);
    VornaMarlBody body = Body(wait, cipher);
    EXPECT_EQ(body.stWait.dwPosition, pos);
    EXPECT_EQ(body.stWait.dwTotal, 9u);
  }
  // Without this idle stepping an empty buffer would prove nothing, since the server might not yet
  // have had its turn to send.
  StepIdle(*server, client);
  EXPECT_TRUE(client.In().empty());
  // Returns how many held BINGOs it let go: one here, and zero on the second call below, when none
  // is left.
  EXPECT_EQ(server->ReleaseBingo(), 1u);
  ServerPacket bingo = Next();
  EXPECT_EQ(bingo.pkg.stBase.wCommand, 0x6002);
  EXPECT_EQ(server->ReleaseBingo(), 0u);
}

TEST_F(SlimServerBehaviour, QueueIntervalSpacesTheWaitsAndTheBingo) {
  SlimServerConfig cfg = KeyedConfig(0);
  cfg.keyMode = vorna_peer::kSlimKeyNone;
  cfg.waits = {{2, 5, 1}, {1, 5, 1}};
  // WAIT, 40 ms, WAIT, 40 ms, BINGO makes 80 ms. Only this lower bound is tested, because a busy
  // machine can stretch the gaps.
  cfg.queueInterval = std::chrono::milliseconds(40);
  Start(cfg);
  // Taken before the AUTH_REQ goes, so before the first WAIT can be sent.
  auto first = std::chrono::steady_clock::now();
  Handshake(client, cipher);
  ASSERT_EQ(Next().pkg.stBase.wCommand, 0x2002);
  EXPECT_EQ(Next().pkg.stBase.wCommand, 0x3002);
  EXPECT_EQ(Next().pkg.stBase.wCommand, 0x3002);
  EXPECT_EQ(Next().pkg.stBase.wCommand, 0x6002);
  // Two gaps of at least 40 ms lie between the first WAIT and the BINGO.
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(80));
}

TEST_F(SlimServerBehaviour, StallPointsSendNothingMoreUntilReleased) {
  for (StallPoint point : {StallPoint::kOnSyn, StallPoint::kOnAuthReq, StallPoint::kBeforeBingo,
                           StallPoint::kInSession}) {
    SCOPED_TRACE(static_cast<int>(point));
    SlimServerConfig cfg = KeyedConfig(3);
    cfg.stallAt = point;
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    RawClient rc;
    ClientCipher cc;
    ASSERT_TRUE(rc.Connect(server->Port()));
    // How many packets the server should have sent before it stalled: 0 on the SYN, 1 (the ACK) on
    // the AUTH_REQ, 2 before the BINGO and 3 in session.
    size_t expectedPackets = 0;
    // Handshake waits for an ACK, which doesn't come while the server stalls on the SYN, so this
    // case sends the SYN alone.
    if (point == StallPoint::kOnSyn) {
      ASSERT_TRUE(rc.Send(ClientSyn()));
    } else {
      Handshake(rc, cc);
      expectedPackets = 1;
      if (point != StallPoint::kOnAuthReq) {
        ASSERT_EQ(Next(rc).pkg.stBase.wCommand, 0x2002);
        ++expectedPackets;
      }
      if (point == StallPoint::kInSession) {
        ASSERT_EQ(Next(rc).pkg.stBase.wCommand, 0x6002);
        ++expectedPackets;
        ASSERT_TRUE(rc.Send(ClientData(cc, Text("lost"), 3)));
      }
    }
    StepIdle(*server, rc);
    EXPECT_TRUE(rc.In().empty());
    // A stall must stay silent with the connection open; an end of stream would be a different
    // fault.
    EXPECT_FALSE(rc.Eof());
    EXPECT_EQ(server->Observed().sent.size(), expectedPackets);
    // Released, the server sends what it held back and goes on.
    server->StallAll(false);
    // The packet the stall kept back. In session it is the echo of "lost", so a message sent
    // during the stall is answered after all.
    uint16_t held = point == StallPoint::kOnSyn         ? 0x1002
                    : point == StallPoint::kOnAuthReq   ? 0x2002
                    : point == StallPoint::kBeforeBingo ? 0x6002
                                                        : 0x4013;
    EXPECT_EQ(Next(rc).pkg.stBase.wCommand, held);
  }
}

TEST_F(SlimServerBehaviour, CutAtEveryOffsetOfAnEchoWritesExactlyThatMuch) {
  // First learn the echo's size under method 3, then cut it at every byte offset.
  SlimServerConfig cfg = KeyedConfig(3);
  const Bytes data = Text("a message that spans more than one AES block");
  size_t before = 0, size = 0;
  {
    Start(cfg);
    ToSession(client, cipher);
    ASSERT_TRUE(client.Send(ClientData(cipher, data, 3)));
    ServerPacket echo = Next();
    // Head plus body is the echo's full length on the wire. It is checked below against the bytes
    // the server recorded for its last packet.
    size = echo.t + echo.b;
    SlimObserved seen = server->Observed();
    for (size_t i = 0; i + 1 < seen.sent.size(); ++i) before += seen.sent[i].bytes.size();
    ASSERT_EQ(seen.sent.back().bytes.size(), size);
  }
  // The text has 44 bytes. Method 3 adds a trailer of 20 (44 % 16 is 12, and 32 - 12 is 20), which
  // makes 64, and the head comes on top.
  ASSERT_GT(size, 64u);
  // Offset 0 sends no byte of the echo, and the last offset leaves out just its final byte. The
  // full size is left out because that would be no cut.
  for (size_t offset = 0; offset < size; ++offset) {
    SCOPED_TRACE(offset);
    SlimServerConfig c = cfg;
    PacketFault f;
    f.kind = PacketFault::kCut;
    // Tied to the data command, the fault lets the ACK, the AUTH_RSP and the BINGO through whole.
    f.command = 0x4013;
    f.offset = offset;
    c.faults = {f};
    SlimAccessServer s(c);
    ASSERT_TRUE(s.Listen());
    RawClient rc;
    ClientCipher cc;
    // The handshake is written out because the fixture's Handshake steps the server member, while
    // this server is local to the loop.
    ASSERT_TRUE(rc.Connect(s.Port()));
    ASSERT_TRUE(rc.Send(ClientSyn()));
    ServerPacket ack;
    ASSERT_TRUE(NextPacket(s, rc, ack));
    TakeKey(ack, cc);
    ASSERT_TRUE(
        rc.Send(ClientAuthReq(cc, Sha1Of(ack.pkg.stBase.dwTimeStamp), ack.pkg.stBase.dwTimeStamp)));
    ServerPacket rsp, bingo;
    // Both packets must be taken out of the client's buffer, or their bytes would be counted with
    // the cut echo below.
    ASSERT_TRUE(NextPacket(s, rc, rsp));
    ASSERT_TRUE(NextPacket(s, rc, bingo));
    ASSERT_TRUE(rc.Send(ClientData(cc, data, 3)));
    ASSERT_TRUE(ReadToEnd(s, rc));
    EXPECT_EQ(rc.In().size(), offset);
    EXPECT_FALSE(rc.Reset());
  }
  (void)before;
}

TEST_F(SlimServerBehaviour, ResumeWithBingoKeepsTheOldKey) {
  SlimServerConfig cfg = KeyedConfig(3);
  Start(cfg);
  VornaMarlBody bingo = ToSession(client, cipher);
  // The relay info from the BINGO is what a client presents to resume, so it is copied before the
  // connection closes. The server keeps the session beyond that close.
  VornaMarlRelayInfo relay = bingo.stBingo.stRelayInfo;
  EXPECT_EQ(relay.llSessionID, 1000);
  client.Close();

  RawClient again;
  ASSERT_TRUE(again.Connect(server->Port()));
  SynOptions o;
  o.relay = &relay;
  ASSERT_TRUE(again.Send(ClientSyn(o)));
  ServerPacket reply = Next(again);
  // The answer to the relay SYN is a BINGO straight away, with no ACK in between. No new key
  // arrives, and the first connection's cipher has to open it.
  ASSERT_EQ(reply.pkg.stBase.wCommand, 0x6002);
  VornaMarlBody body = Body(reply, cipher);  // opens with the first session's key
  EXPECT_EQ(body.stBingo.stRelayInfo.llSessionID, 1000);
  EXPECT_EQ(server->Observed().resumedWithBingo, 1u);
  EXPECT_EQ(server->Observed().relaySynCount, 1u);
  // The resumed session carries data at once, under the old key.
  ASSERT_TRUE(again.Send(ClientData(cipher, Text("after resume"), 2)));
  ServerPacket echo = Next(again);
  ASSERT_EQ(echo.pkg.stBase.wCommand, 0x4013);
  Bytes plain;
  ASSERT_TRUE(cipher.Decrypt(echo.payload, plain));
  EXPECT_EQ(plain, Text("after resume"));
}

TEST_F(SlimServerBehaviour, ResumeRepliesByScript) {
  // The command in the head and the one in the body are checked apart, because they can differ:
  // kAckAuthRsp sends an ACK head (0x1002) around an AUTH_RSP body (0x2002).
  struct Case {
    ResumeReply reply;
    bool knownSession;
    uint16_t head;
    uint32_t bodyCommand;
  } cases[] = {
      {ResumeReply::kAckNewKey, true, 0x1002, 0x1002},
      {ResumeReply::kAckAuthRsp, true, 0x1002, 0x2002},
      {ResumeReply::kBingo, false, 0x1002, 0x1002},  // unknown session: a new key
      {ResumeReply::kRefuse, true, 0x5002, 0x5002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    SlimServerConfig cfg = KeyedConfig(3);
    cfg.resume = c.reply;
    cfg.ackKey = kKey;
    server = std::make_unique<SlimAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
    RawClient first;
    ClientCipher cc;
    ASSERT_TRUE(first.Connect(server->Port()));
    VornaMarlRelayInfo relay = ToSession(first, cc).stBingo.stRelayInfo;
    // The server gave out no such id, so it can't find the session and falls back from the BINGO
    // to an ACK.
    if (!c.knownSession) relay.llSessionID = 4242;
    first.Close();

    RawClient again;
    ASSERT_TRUE(again.Connect(server->Port()));
    SynOptions o;
    o.relay = &relay;
    ASSERT_TRUE(again.Send(ClientSyn(o)));
    ServerPacket reply = Next(again);
    ASSERT_EQ(reply.pkg.stBase.wCommand, c.head);
    ASSERT_GT(reply.b, 0u);  // a relay reply always has a body
    ClientCipher fresh;
    if (c.head == 0x1002) TakeKey(reply, fresh);
    // An ACK's body is under its new key; a stop notice's under the old one.
    ClientCipher& opener = c.head == 0x1002 ? fresh : cc;
    // Starts as a copy of the payload, so an unencrypted body needs no branch of its own.
    Bytes plain = reply.payload;
    if (reply.pkg.stBase.bEncrypted != 0) {
      ASSERT_TRUE(opener.Decrypt(reply.payload, plain));
    }
    VornaMarlBody body{};
    uint32_t command = 0;
    size_t used = 0;
    ASSERT_EQ(body.unpackTLV(&command, plain.data(), plain.size(), &used), 0);
    EXPECT_EQ(command, c.bodyCommand);
    if (c.reply == ResumeReply::kAckAuthRsp) {
      // No AUTH_REQ is expected: the BINGO follows at once.
      EXPECT_EQ(Next(again).pkg.stBase.wCommand, 0x6002);
    }
    // Only the refusal ends the connection; the other replies leave it open.
    if (c.reply == ResumeReply::kRefuse) {
      EXPECT_TRUE(ReadToEnd(*server, again));
    }
  }
}

TEST_F(SlimServerBehaviour, Lz4DataBothWays) {
  SlimServerConfig cfg = KeyedConfig(4);
  cfg.compressMethod = 1;
  // The 3000 bytes sent below are far above this threshold, so the echo is compressed.
  cfg.compressThreshold = 16;
  cfg.echoCompressed = true;
  Start(cfg);
  ToSession(client, cipher);
  Bytes data(3000, 'z');
  // One byte in fifty differs from the run of 'z', which keeps the data easy to compress but makes
  // misplaced parts visible.
  for (size_t i = 0; i < data.size(); i += 50) data[i] = static_cast<uint8_t>(i);
  // LZ4_compressBound gives the worst-case size, so compression can't fail for lack of room.
  Bytes packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                               reinterpret_cast<char*>(packed.data()),
                               static_cast<int>(data.size()), static_cast<int>(packed.size()));
  ASSERT_GT(n, 0);
  packed.resize(static_cast<size_t>(n));
  // The order is compress, then encrypt. The last argument marks the packet as compressed, and the
  // echo is undone in reverse: decrypt first, then decompress.
  ASSERT_TRUE(client.Send(ClientData(cipher, packed, 3, true)));
  ServerPacket echo = Next();
  EXPECT_EQ(echo.pkg.stExtend.stData.bCompressFlag, 1);
  Bytes plain;
  ASSERT_TRUE(cipher.Decrypt(echo.payload, plain));
  // Ten spare bytes let a result that is slightly too long show up as a wrong length in m.
  Bytes back(data.size() + 10);
  int m = LZ4_decompress_safe(reinterpret_cast<const char*>(plain.data()),
                              reinterpret_cast<char*>(back.data()), static_cast<int>(plain.size()),
                              static_cast<int>(back.size()));
  ASSERT_EQ(m, static_cast<int>(data.size()));
  back.resize(static_cast<size_t>(m));
  EXPECT_EQ(back, data);
  std::vector<Bytes> got = server->Payloads();
  ASSERT_EQ(got.size(), 1u);
  // The server's record holds the message after decompression, while the flag checked below is
  // kept as it arrived.
  EXPECT_EQ(got[0], data);
  EXPECT_EQ(server->Observed().data[0].compressFlag, 1);
}

TEST_F(SlimServerBehaviour, ScriptedNoticesFollowTheDataCount) {
  SlimServerConfig cfg = KeyedConfig(3);
  SlimNotice route;
  route.kind = SlimNotice::kRouteChange;
  // Counted in data packets from the client: the route change is due after the second and the stop
  // after the third.
  route.afterData = 2;
  route.serverId = 99;
  SlimNotice stop;
  stop.kind = SlimNotice::kStop;
  stop.afterData = 3;
  stop.reason = 4;
  stop.closeAfter = true;
  cfg.notices = {route, stop};
  Start(cfg);
  ToSession(client, cipher);
  ASSERT_TRUE(client.Send(ClientData(cipher, Text("one"), 3)));
  EXPECT_EQ(Next().pkg.stBase.wCommand, 0x4013);
  ASSERT_TRUE(client.Send(ClientData(cipher, Text("two"), 4)));
  EXPECT_EQ(Next().pkg.stBase.wCommand, 0x4013);
  // The notice comes after the echo of the message that triggered it, so that echo has to be read
  // first.
  ServerPacket notice = Next();
  ASSERT_EQ(notice.pkg.stBase.wCommand, 0x8002);
  EXPECT_EQ(Body(notice, cipher).stRouteChange.ullServerID, 99u);
  ASSERT_TRUE(client.Send(ClientData(cipher, Text("three"), 5)));
  EXPECT_EQ(Next().pkg.stBase.wCommand, 0x4013);
  ServerPacket last = Next();
  ASSERT_EQ(last.pkg.stBase.wCommand, 0x5002);
  EXPECT_EQ(Body(last, cipher).stSStop.dwCode, 4u);
  EXPECT_TRUE(ReadToEnd(*server, client));
  // The messages were numbered 3, 4 and 5, running on from the SYN and the AUTH_REQ, and the
  // server noted no gap.
  EXPECT_EQ(server->Observed().sequenceErrors, 0u);
}

TEST_F(SlimServerBehaviour, StopRequestClosesTheConnection) {
  Start(KeyedConfig(3));
  ToSession(client, cipher);
  VornaMarlBody body{};
  body.stCStop.dwReserved = 0;
  Bytes wire;
  // The stop request's body is encrypted under the session key like data, so it can be sent only
  // once the key is taken.
  ASSERT_TRUE(cipher.Encrypt(PackBody(0x5001, body), wire));
  VornaMarlExtend ext{};
  ASSERT_TRUE(client.Send(ClientPacket(0x5001, ext, wire, 3)));
  EXPECT_TRUE(ReadToEnd(*server, client));
  SlimObserved seen = server->Observed();
  EXPECT_EQ(seen.stopRequests, 1u);
  // The request is counted as a stop and not also as an unexpected packet.
  EXPECT_EQ(seen.unexpected, 0u);
}

TEST_F(SlimServerBehaviour, HostileClientBytesCloseTheConnectionAndAreNoted) {
  VornaMarlExtend ext{};
  Bytes goodSyn = ClientSyn();
  Bytes hugeBody = ClientPacket(0x4013, ext, {}, 1);
  // Body length field 9 patched to a huge value is simplest via a fresh head.
  VornaMarlPkg pkg{};
  pkg.stBase.wMagic = 0x4366;
  pkg.stBase.wCommand = 0x4013;
  // Only the head is sent, with no body after it, so the server has to turn the packet down on the
  // announced length alone.
  pkg.stBase.dwBodyLen = 0x7FFFFFFF;
  Bytes huge(400);
  size_t used = 0;
  // Packing starts two bytes in, leaving room for the 0x43 0x66 prefix that is written next.
  ASSERT_EQ(pkg.packTLV(huge.data() + 2, huge.size() - 2, &used, true), 0);
  huge[0] = 0x43;
  huge[1] = 0x66;
  huge.resize(2 + used);
  Bytes wrongMagic = goodSyn;
  // Index 2 is the first byte after the two-byte prefix, where the TLV packet begins.
  wrongMagic[2] = 0x55;
  // The frame is five bytes, 0xAA and a four-byte length that counts them too. A length of 3 is
  // therefore impossible, while 5 is the smallest possible one, which leaves the swapped prefix as
  // the fault of the first case.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"bad prefix", {0x66, 0x43, 0xAA, 0, 0, 0, 5}},
      {"bad TLV magic", wrongMagic},
      {"TLV length below the frame", {0x43, 0x66, 0xAA, 0, 0, 0, 3}},
      {"TLV length far too big", {0x43, 0x66, 0xAA, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"body length far too big", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlimAccessServer s;
    ASSERT_TRUE(s.Listen());
    RawClient rc;
    ASSERT_TRUE(rc.Connect(s.Port()));
    ASSERT_TRUE(rc.Send(c.bytes));
    // The server ends the connection by itself, without waiting for the bytes that a huge length
    // announces.
    EXPECT_TRUE(ReadToEnd(s, rc));
    SlimObserved seen = s.Observed();
    // Each case leaves one count and one recorded error, so a single bad packet isn't reported
    // twice.
    EXPECT_EQ(seen.protocolErrors, 1u);
    EXPECT_EQ(seen.errors.size(), 1u);
  }
  (void)hugeBody;
}

TEST_F(SlimServerBehaviour, ATruncatedPacketThenTheClientsCloseIsNoFault) {
  Start(SlimServerConfig{});
  Bytes syn = ClientSyn();
  // Half a SYN is a valid beginning, so the server can only wait for more until the close arrives.
  syn.resize(syn.size() / 2);
  ASSERT_TRUE(client.Send(syn));
  client.Close();
  ASSERT_TRUE(
      server->StepUntil([&] { return server->Observed().closedConnections == 1; }, kDeadline));
  EXPECT_EQ(server->OpenConnections(), 0u);
  SlimObserved seen = server->Observed();
  // The partial packet counts neither as a SYN nor as a protocol error; only the closed connection
  // is recorded.
  EXPECT_EQ(seen.synCount, 0u);
  EXPECT_EQ(seen.protocolErrors, 0u);
  EXPECT_EQ(seen.closedConnections, 1u);
}

TEST_F(SlimServerBehaviour, FixedWidthFormStartsWith0x99) {
  SlimServerConfig cfg;
  cfg.fixedWidth = true;
  Start(cfg);
  ASSERT_TRUE(client.Send(ClientSyn()));
  ServerPacket ack = Next();
  // The varint form starts with 0xAA, so this first byte tells the two forms apart. The client's
  // SYN is the usual one, so the setting changes what the server writes.
  EXPECT_EQ(ack.head[0], 0x99);
  EXPECT_EQ(ack.pkg.stBase.wCommand, 0x1002);
}

TEST_F(SlimServerBehaviour, ThreadedServerEchoesAThousandMessagesInOrder) {
  SlimServerConfig cfg = KeyedConfig(4);
  cfg.waits = {{1, 1, 1}};
  server = std::make_unique<SlimAccessServer>(cfg);
  ASSERT_TRUE(server->Listen());
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(client.Connect(server->Port()));
  // With the server on its own thread, the client reads by waiting on its socket.
  auto next = [&](ServerPacket& p) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    // The buffer is tried before the end of stream is looked at, so packets that arrived ahead of
    // a close are still handed out.
    while (!TakePacket(client.In(), p)) {
      if (client.Eof() || std::chrono::steady_clock::now() > end) return false;
      client.WaitReadable(20);
      client.Poll();
    }
    return true;
  };
  ASSERT_TRUE(client.Send(ClientSyn()));
  ServerPacket p;
  ASSERT_TRUE(next(p));
  TakeKey(p, cipher);
  ASSERT_TRUE(client.Send(
      ClientAuthReq(cipher, Sha1Of(p.pkg.stBase.dwTimeStamp), p.pkg.stBase.dwTimeStamp)));
  // The AUTH_RSP, the single configured WAIT and the BINGO, in that order.
  for (uint16_t want : {0x2002, 0x3002, 0x6002}) {
    ASSERT_TRUE(next(p));
    ASSERT_EQ(p.pkg.stBase.wCommand, want);
  }
  std::vector<Bytes> sent;
  for (uint32_t i = 0; i < 1000; ++i) {
    // Lengths run from 1 to 1500: message 0 has 1 byte, message 40 has 1481, and message 41 wraps
    // round to 18. No two of the thousand share a length, so a swapped pair would be noticed even
    // where the fill byte repeats after 256 messages.
    Bytes msg(1 + (i * 37) % 1500, static_cast<uint8_t>(i));
    sent.push_back(msg);
    ASSERT_TRUE(client.Send(ClientData(cipher, msg, 3 + i)));
  }
  // Reading starts only after all thousand messages have been sent, so each echo has to keep its
  // place behind the earlier ones.
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_TRUE(next(p)) << i;
    Bytes plain;
    ASSERT_TRUE(cipher.Decrypt(p.payload, plain));
    ASSERT_EQ(plain, sent[i]) << i;
  }
  // The count is changed on the server's thread, so it is awaited with a deadline before the
  // server's records are compared.
  EXPECT_TRUE(server->WaitFor([&] { return server->Counters().echoes == 1000; }, kDeadline));
  EXPECT_EQ(server->Payloads(), sent);
  EXPECT_EQ(server->Observed().sequenceErrors, 0u);
  server->Stop();
}

}  // namespace
