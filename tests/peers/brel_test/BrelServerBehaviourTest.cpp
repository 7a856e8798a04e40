// The Brel server against a bare client socket: echo, observation, and every scripted fault.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "peers/brel_test/BrelTestSupport.h"
#include "peers/brel_test/BrelVectors.h"

namespace brel_test {
namespace {

using namespace std::chrono_literals;
using vorna_peer::BrelCloseScript;
using vorna_peer::BrelReplyCipher;
using vorna_peer::BrelServer;
using vorna_peer::BrelServerConfig;
using vorna_peer::brel::DeriveKey;
using vorna_peer::brel::Frame;
using vorna_peer::brel::PayloadCipher;

// Decrypt() derives its key from these two values, so an echo reads back only if its upload
// carried both. kGame is above 2^32, so a game id cut to 32 bits would change the key text. kStamp
// fits in 32 bits, so its low half is the whole value.
constexpr uint64_t kGame = 1234567890123ull;
constexpr uint64_t kStamp = 1700000000ull;

// Runs server and client on the test's own thread: the server moves only while Step() or
// StepUntil() runs, and the client sees new bytes only when polled. Open() has to come first,
// because server is null until then. Tests wait with Until() or Frames() and then compare the
// bytes, the parsed frames or the server's own record of what it saw.
class BrelServerTest : public ::testing::Test {
 protected:
  // The connect needs the port that Listen() set up. The final wait runs the server until it has
  // taken the connection in, so a Send... call right after Open() has a session to act on. A
  // second Open() replaces the server and its counters; client.Reset() goes before it, since the
  // same client connects again. Returns void because the ASSERT_ macros need that.
  void Open(const BrelServerConfig& config = {}, int clientSendBuffer = 0) {
    server = std::make_unique<BrelServer>(config);
    ASSERT_TRUE(server->Listen());
    ASSERT_TRUE(client.Connect(server->Port(), clientSendBuffer));
    ASSERT_TRUE(Until([&] { return server->OpenConnections() == 1; }));
  }

  // Polls the client while the server is stepped, so a predicate on client.In() or client.Eof()
  // can become true. False means the deadline passed.
  bool Until(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 5s) {
    return server->StepUntil(pred, deadline, [&] { client.Poll(); });
  }

  // Waits for n complete frames from the server and returns them in order.
  std::vector<Frame> Frames(size_t n) {
    // Lives outside the predicate, so frames taken on one check are kept for the next.
    std::vector<Frame> out;
    Until([&] {
      // The count is tested before Next(), which consumes a frame: anything after the n-th stays
      // buffered for a later Frames() or In() check.
      Frame f;
      while (out.size() < n && client.Next(f)) out.push_back(f);
      return out.size() >= n;
    });
    // After a timeout this holds fewer than n frames, so callers assert the size before they
    // index.
    return out;
  }

  // Works for plain frames too: with encInfo 0 the cipher copies the payload. A refusal becomes
  // the text "<refused>", which no test here uses as a payload, so it fails an equality check and
  // can itself be expected.
  Bytes Decrypt(const Frame& f, const std::string& account = "player") {
    PayloadCipher c;
    c.SetKey(DeriveKey(kGame, account, kStamp));
    Bytes out;
    if (!c.Decrypt(f.message.encInfo == 1, f.payload, out)) return Text("<refused>");
    return out;
  }

  std::unique_ptr<BrelServer> server;
  RawClient client;
};

TEST_F(BrelServerTest, EchoAndCloseNoticeEqualTheHandMadeBytes) {
  Open();
  ASSERT_TRUE(client.Send(kUpload));
  // Waits for at least the expected size; the exact comparison that follows then also catches
  // surplus bytes that came along.
  ASSERT_TRUE(Until([&] { return client.In().size() >= kEcho.size(); }));
  EXPECT_EQ(client.In(), kEcho);
  // In() keeps collecting, so the echo has to go before the notice can be compared from its first
  // byte.
  client.In().clear();

  EXPECT_EQ(server->SendCloseNotice(5, 0xFFFFFFFEu, 0xC0A80102u, 8080), 1u);
  ASSERT_TRUE(Until([&] { return client.In().size() >= kCloseNotice.size(); }));
  EXPECT_EQ(client.In(), kCloseNotice);

  const auto seen = server->Observed();
  ASSERT_EQ(seen.received.size(), 1u);
  EXPECT_EQ(seen.received[0].message.serviceName, "svc");
  EXPECT_EQ(seen.received[0].message.account, "ab");
  // All 64 bits of the timestamp are reported, although only the low 32 enter the key text.
  EXPECT_EQ(seen.received[0].message.timestamp, 0x1122334465A1B2C3ull);
  EXPECT_EQ(seen.received[0].message.gameId, 0x0102030405060708ull);
  EXPECT_EQ(seen.received[0].message.keyMode, 2);
  // 51 = 28 head + (4 + 4) for "svc" + (4 + 3) for "ab" + 8 timestamp; each text counts its NUL.
  EXPECT_EQ(seen.received[0].prtLen, 51);
  EXPECT_EQ(seen.received[0].payload, Text("hello"));
  EXPECT_EQ(seen.uploads, 1u);
  EXPECT_EQ(seen.uploadBytes, 5u);
  EXPECT_EQ(seen.echoes, 1u);
  // The echo counts as an echo and as a download; the close notice, though also sent, adds only to
  // closeNotices.
  EXPECT_EQ(seen.downloads, 1u);
  EXPECT_EQ(seen.closeNotices, 1u);
  ASSERT_EQ(seen.sent.size(), 2u);
  EXPECT_EQ(seen.sent[0].bytes, kEcho);
  EXPECT_EQ(seen.sent[1].command, 20);
  EXPECT_EQ(seen.sent[1].bytes, kCloseNotice);
}

TEST_F(BrelServerTest, EncryptedUploadIsDecryptedAndEchoedUnderTheDerivedKey) {
  Open();
  const Bytes plain = Text("ten bytes!");
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, plain, true)));
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  const Frame& echo = frames[0];
  EXPECT_EQ(echo.message.command, 19);
  EXPECT_EQ(echo.message.encInfo, 1);
  EXPECT_EQ(echo.message.keyMode, 2);
  EXPECT_EQ(echo.message.gameId, kGame);
  EXPECT_EQ(echo.message.account, "player");
  EXPECT_EQ(echo.message.timestamp, kStamp);
  EXPECT_EQ(echo.loadLen, 16u);  // 10 bytes and the 6-byte trailer
  EXPECT_EQ(Decrypt(echo), plain);
  // The same bytes decrypt in python under python's own key.
  const std::string key = Python("key " + std::to_string(kGame) + " " + Hex(Text("player")) + " " +
                                 std::to_string(kStamp));
  // The account and payload go over as hex because Python() places its arguments in a shell
  // command line.
  EXPECT_EQ(Python("dec " + key + " " + Hex(echo.payload)), Hex(plain));

  const auto seen = server->Observed();
  ASSERT_EQ(seen.received.size(), 1u);
  EXPECT_TRUE(seen.received[0].decrypted);
  EXPECT_EQ(seen.received[0].loadLen, 16u);
  EXPECT_EQ(seen.received[0].payload, plain);
  // Ties the server's key to the one hashlib computed. The C++ check above could not show a shared
  // mistake, as Decrypt() uses the same DeriveKey().
  EXPECT_EQ(server->LastKey(), key);
}

TEST_F(BrelServerTest, ThousandUploadsAreEchoedInOrder) {
  Open();
  Bytes all;
  for (int i = 0; i < 1000; ++i) {
    // Even messages are encrypted, odd ones plain. Lengths cross a block limit on the way:
    // "message-98" has 10 bytes and becomes 16, "message-100" has 11 and becomes 32.
    const Bytes f =
        Upload("svc", "player", kGame, kStamp, Text("message-" + std::to_string(i)), i % 2 == 0);
    all.insert(all.end(), f.begin(), f.end());
  }
  // About 75 KB go out in one call while the server stands still, so its reads will not line up
  // with frame borders and it has to find each frame by its lengths.
  ASSERT_TRUE(client.Send(all));
  const auto frames = Frames(1000);
  ASSERT_EQ(frames.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(frames[i].message.encInfo, i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(Decrypt(frames[i]), Text("message-" + std::to_string(i))) << i;
  }
  const auto payloads = server->Payloads();
  ASSERT_EQ(payloads.size(), 1000u);
  EXPECT_EQ(payloads[999], Text("message-999"));
  const auto counters = server->Counters();
  EXPECT_EQ(counters.echoes, 1000u);
  // encInfo alternates, which counts as a changed field every other upload.
  EXPECT_EQ(counters.fieldChanges, 500u);
  EXPECT_EQ(counters.decryptFailures, 0u);
}

TEST_F(BrelServerTest, ChangedFieldsAndUndecryptablePayloadsAreCounted) {
  Open();
  Bytes wrong = Upload("svc", "player", kGame, kStamp, Text("secret"), true);
  // Encrypted under another account's key, sent under "player".
  {
    PayloadCipher other;
    other.SetKey(DeriveKey(kGame, "someone", kStamp));
    Bytes enc;
    other.Encrypt(true, Text("secret"), enc);
    // "secret" becomes 16 bytes under either key, so the foreign ciphertext covers the old payload
    // exactly and dwLoadLen still holds. Only the decryption can fail, not the framing.
    std::copy(enc.begin(), enc.end(), wrong.end() - static_cast<std::ptrdiff_t>(enc.size()));
  }
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("one"), true)));
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp + 1, Text("two"), true)));
  ASSERT_TRUE(client.Send(wrong));
  // The helper does derive a key from the empty account, but the server is expected not to decrypt
  // this one, which makes the second decrypt failure.
  ASSERT_TRUE(client.Send(Upload("svc", "", kGame, kStamp, Text("no-account"), true)));
  // Undecryptable uploads count here as well, so 4 means that the whole sequence was handled.
  ASSERT_TRUE(Until([&] { return server->Counters().uploads == 4; }));

  const auto seen = server->Observed();
  // The third upload is back at kStamp and adds nothing, which again fits a comparison with the
  // first upload.
  EXPECT_EQ(seen.fieldChanges, 2u);  // the timestamp, then the account
  EXPECT_EQ(seen.decryptFailures, 2u);
  // Only the two decrypted uploads are echoed; the other two get no reply, and the connection
  // stays open.
  EXPECT_EQ(seen.echoes, 2u);
  ASSERT_EQ(seen.received.size(), 4u);
  EXPECT_TRUE(seen.received[0].decrypted);
  EXPECT_EQ(seen.received[1].payload, Text("two"));  // the key follows the message's values
  EXPECT_FALSE(seen.received[2].decrypted);
  EXPECT_EQ(seen.received[2].payload.size(), 16u);  // kept raw
  EXPECT_FALSE(seen.received[3].decrypted);
  EXPECT_EQ(server->OpenConnections(), 1u);
}

TEST_F(BrelServerTest, UnexpectedClientMessagesAreDroppedAndTheSessionGoesOn) {
  Open();
  Bytes download = kUpload;
  // Command 19 has the same body layout as 18, so the message still unpacks and is turned away for
  // its direction alone.
  download[2] = 19;
  Bytes badMagic = kUpload;
  badMagic[0] = 0x5C;
  ASSERT_TRUE(client.Send(download));
  ASSERT_TRUE(client.Send(badMagic));
  ASSERT_TRUE(client.Send(kUpload));
  // The stream is handled in order, so once the echo of the third message is here, both earlier
  // ones have been dealt with. It also shows that dropping them left the server at the right frame
  // border.
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  const auto seen = server->Observed();
  EXPECT_EQ(seen.unexpected, 2u);
  EXPECT_EQ(seen.uploads, 1u);
  EXPECT_EQ(seen.errors.size(), 2u);
  EXPECT_FALSE(client.Eof());
}

TEST_F(BrelServerTest, FramesTheServerCannotTakeCloseTheConnection) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // Each case changes one byte of kUpload. Offset 8 is the top byte of dwLoadLen, so 5 becomes
  // 0xFF000005; offset 7 is the low byte of wPrtLen, so 51 becomes 16, below the 28-byte head.
  // Unlike a wrong magic, these end the connection.
  const Case cases[] = {
      {"dwLoadLen near 2^32", 8, 0xFF},
      {"version 2", 1, 0x02},
      {"wPrtLen below the head", 7, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.Reset();
    Open();
    Bytes b = kUpload;
    b[c.offset] = c.value;
    ASSERT_TRUE(client.Send(b));
    ASSERT_TRUE(Until([&] { return client.Eof(); }));
    // Exactly 1 in each round, because Open() made a new server whose counters start at zero.
    EXPECT_EQ(server->Counters().protocolErrors, 1u);
    EXPECT_EQ(server->Counters().uploads, 0u);
  }
}

TEST_F(BrelServerTest, UnexpectedCommandAndOversizedLoadGoOutAsScripted) {
  Open();
  ASSERT_TRUE(client.Send(kUpload));
  // Takes the echo out of the buffer, so that In() starts with the command frame.
  ASSERT_TRUE(Frames(1).size() == 1);

  EXPECT_EQ(server->SendCommand(7, {0x01, 0x02}), 1u);
  const Bytes command7 = {
      0x5B, 0x01, 0x07, 0x02, 0x00, 0x00,              // magic, version, command 7, key mode 2
      0x00, 0x1C,                                      // wPrtLen 28: the head alone
      0x00, 0x00, 0x00, 0x02,                          // dwLoadLen 2
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ullGameID of the session
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ullReserve1
      0x01, 0x02,                                      // payload
  };
  ASSERT_TRUE(Until([&] { return client.In().size() >= command7.size(); }));
  EXPECT_EQ(client.In(), command7);
  client.In().clear();

  // 51 + 0xFFFFFFCD is 2^32: a 32-bit sum wraps to 0.
  EXPECT_EQ(server->SendOversize(0xFFFFFFCDu, 3), 1u);
  // The packed part of the echo without its payload: the oversized frame is expected to differ
  // from it only in dwLoadLen, bytes 8 to 11.
  Bytes oversize(kEcho.begin(), kEcho.begin() + 51);
  oversize[8] = 0xFF;
  oversize[9] = 0xFF;
  oversize[10] = 0xFF;
  oversize[11] = 0xCD;
  oversize.resize(54, 0xEE);  // the 3 filler bytes
  ASSERT_TRUE(Until([&] { return client.In().size() >= oversize.size(); }));
  EXPECT_EQ(client.In(), oversize);
  // The record keeps the announced length, not the 3 bytes that really followed.
  EXPECT_EQ(server->Observed().sent.back().loadLen, 0xFFFFFFCDu);
}

TEST_F(BrelServerTest, SplitFrameWaitsForReleaseAndLaterFramesQueueBehindIt) {
  Open();
  EXPECT_EQ(server->SendDataSplit(Text("early"), 10), 0u);  // no upload yet: no key, no values
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("x"), true)));
  ASSERT_EQ(Frames(1).size(), 1u);

  // The packed message takes 55 bytes (28 + 8 + 11 + 8) and the 8-byte text 16 encrypted, so the
  // frame has 71: 30 go out, 41 are held. The cut lies past the length fields, so a receiver knows
  // the size but has to wait.
  EXPECT_EQ(server->SendDataSplit(Text("split-me"), 30), 1u);
  EXPECT_EQ(server->SendData(Text("after")), 1u);
  ASSERT_TRUE(Until([&] { return client.In().size() >= 30; }));
  // Gives the server 20 more chances to send. If "after" could overtake the held part, the client
  // would have more than 30 bytes by now.
  for (int i = 0; i < 20; ++i) {
    server->Step(1);
    client.Poll();
  }
  EXPECT_EQ(client.In().size(), 30u);

  EXPECT_EQ(server->ReleaseHeld(), 1u);
  const auto frames = Frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Decrypt(frames[0]), Text("split-me"));
  EXPECT_EQ(Decrypt(frames[1]), Text("after"));
  // The held part went out with the first release, so nothing is left to let go.
  EXPECT_EQ(server->ReleaseHeld(), 0u);
}

TEST_F(BrelServerTest, WriteChunkLimitsEveryWrite) {
  BrelServerConfig cfg;
  cfg.writeChunk = 5;
  Open(cfg);
  ASSERT_TRUE(client.Send(kUpload));
  // A step pumps twice (before and after the session runs), each pump writing at most 5
  // bytes, so the 56-byte echo needs at least 6 steps (a whole write takes one).
  int steps = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Stepped by hand instead of through Until(), because the number of steps is what is measured.
  while (client.In().size() < kEcho.size() && std::chrono::steady_clock::now() < deadline) {
    server->Step(1);
    ++steps;
    client.Poll();
  }
  EXPECT_EQ(client.In(), kEcho);
  // Only a lower bound: steps spent before the upload reached the server count too.
  EXPECT_GE(steps, 6);

  // Back to whole writes on demand.
  EXPECT_EQ(server->SetWriteChunk(0), 1u);
  client.In().clear();
  ASSERT_TRUE(client.Send(kUpload));
  ASSERT_TRUE(Until([&] { return client.In().size() >= kEcho.size(); }));
  EXPECT_EQ(client.In(), kEcho);
}

TEST_F(BrelServerTest, BurstFillsExactlyTheGivenSize) {
  Open();
  // This upload gives the session the account, game id and timestamp that Decrypt() expects behind
  // the burst's key.
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("x"), true)));
  ASSERT_EQ(Frames(1).size(), 1u);
  BrelServerConfig cfg;
  for (bool aes : {true, false}) {
    cfg.replyCipher = aes ? BrelReplyCipher::kAes : BrelReplyCipher::kPlain;
    server->SetConfig(cfg);
    // With 55 packed bytes per frame and encrypted payloads in steps of 16, the number of frames
    // has to absorb the remainder: 4097, for instance, is 7 * 55 + 232 * 16.
    for (size_t total : {4096u, 4097u, 4100u, 10000u, 102400u}) {
      SCOPED_TRACE(std::to_string(total) + (aes ? " aes" : " plain"));
      // Without this the record would still hold earlier frames, and sent[i] would not be the i-th
      // frame of this burst.
      server->ClearObserved();
      ASSERT_EQ(server->SendBurst(total), 1u);
      ASSERT_TRUE(Until([&] { return client.In().size() >= total; }));
      // Extra steps after the size is reached, so that a byte too many would show up in the exact
      // check below.
      for (int i = 0; i < 5; ++i) {
        server->Step(1);
        client.Poll();
      }
      EXPECT_EQ(client.In().size(), total);
      const auto sent = server->Observed().sent;
      size_t sum = 0;
      for (size_t i = 0; i < sent.size(); ++i) {
        Frame f;
        ASSERT_TRUE(client.Next(f));
        EXPECT_EQ(f.message.encInfo, aes ? 1 : 0);
        // The expected payload depends on the frame's index, so swapped or repeated frames are
        // noticed as well as wrong lengths.
        EXPECT_EQ(Decrypt(f), BrelServer::BurstPayload(i, sent[i].plain.size()));
        sum += sent[i].bytes.size();
      }
      EXPECT_EQ(sum, total);
      EXPECT_TRUE(client.In().empty());
    }
  }
}

TEST(BrelServerPlan, BurstPlansAddUpOrAreEmpty) {
  struct Case {
    size_t total;
    size_t prtLen;
    bool aes;
    bool fits;
  };
  // Each frame needs a payload, so 61 bytes cannot hold a 61-byte message but 62 can. Encrypted,
  // the least payload is 16 bytes: 77 fits and 76 does not. For 100 with 64, one frame leaves 36,
  // no multiple of 16, and two frames are already too long.
  const Case cases[] = {
      {4096, 61, false, true}, {4096, 61, true, true}, {102400, 61, true, true},
      {61, 61, false, false},  {62, 61, false, true},  {76, 61, true, false},
      {77, 61, true, true},    {100, 64, true, false}, {4096, 64, true, true},
      {4095, 64, true, false},  // 4095 - n * 64 is never a multiple of 16
  };
  for (const Case& c : cases) {
    const auto plan = BrelServer::PlanBurst(c.total, c.prtLen, c.aes);
    EXPECT_EQ(!plan.empty(), c.fits) << c.total << " " << c.prtLen << " " << c.aes;
    size_t sum = 0;
    for (size_t p : plan) {
      EXPECT_GT(p, 0u);
      sum += c.prtLen + static_cast<size_t>(PayloadCipher::EncryptedLength(c.aes, p));
    }
    if (c.fits) {
      EXPECT_EQ(sum, c.total);
    }
  }
}

TEST_F(BrelServerTest, ScriptedCloseNoticesAndCloses) {
  BrelServerConfig cfg;
  BrelCloseScript atOnce;
  // Due before any upload, so this notice is expected ahead of the first echo and with game id 0.
  atOnce.afterUploads = 0;
  atOnce.reason = 1;
  BrelCloseScript later;
  later.afterUploads = 2;
  later.reason = 3;
  later.exCode = 4;
  later.norbinId = 5;
  later.norbinPort = 6;
  later.closeAfter = true;
  cfg.closeNotices = {atOnce, later};
  Open(cfg);
  // One upload more than the second script waits for. Four frames are expected: notice, two
  // echoes, notice; the third upload gets no answer because closeAfter ends the session.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("m"), false)));
  }
  const auto frames = Frames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].message.command, 20);
  EXPECT_EQ(frames[0].message.reason, 1u);
  EXPECT_EQ(frames[0].message.gameId, 0u);  // before any upload
  EXPECT_EQ(frames[1].message.command, 19);
  EXPECT_EQ(frames[2].message.command, 19);
  EXPECT_EQ(frames[3].message.command, 20);
  EXPECT_EQ(frames[3].message.reason, 3u);
  EXPECT_EQ(frames[3].message.exCode, 4u);
  EXPECT_EQ(frames[3].message.norbinId, 5u);
  EXPECT_EQ(frames[3].message.norbinPort, 6);
  EXPECT_EQ(frames[3].message.gameId, kGame);
  ASSERT_TRUE(Until([&] { return client.Eof(); }));
  // Nothing follows the second notice, so the third upload was not echoed.
  EXPECT_TRUE(client.In().empty());
  EXPECT_EQ(server->Counters().closeNotices, 2u);
}

TEST_F(BrelServerTest, CloseAfterUploadsWithFinOrReset) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "fin");
    BrelServerConfig cfg;
    cfg.closeAfterUploads = 1;
    cfg.closeWithReset = reset;
    client.Reset();
    Open(cfg);
    ASSERT_TRUE(client.Send(kUpload));
    ASSERT_TRUE(Until([&] { return client.Eof(); }));
    // An orderly close lets the echo out first; a reset drops it.
    if (!reset) {
      EXPECT_EQ(client.In(), kEcho);
    }
    // Waited for rather than read at once, so the test does not rely on the close being counted by
    // the time the client sees the end.
    ASSERT_TRUE(Until([&] { return server->Counters().closedConnections == 1; }));
  }
}

TEST_F(BrelServerTest, StalledReadsFillTheClientsSendBufferThenResume) {
  BrelServerConfig cfg;
  cfg.stallReads = true;
  // Small buffers on both sides make the stream fill up after little data.
  cfg.receiveBufferBytes = 4096;
  // The send loops below do not poll the client, so echoes would pile up unread in the other
  // direction.
  cfg.echo = false;
  Open(cfg, 4096);

  // Write whole uploads until the socket refuses; the rest of a frame cut short waits.
  Bytes pending;
  size_t frames = 0;
  bool blocked = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!blocked && frames < 100000 && std::chrono::steady_clock::now() < deadline) {
    if (pending.empty()) {
      // The fill byte is the upload's index modulo 256, taken before the increment; the final loop
      // uses it to check order and content. One frame is 55 + 200 = 255 bytes.
      pending = Upload("svc", "player", kGame, kStamp, Bytes(200, static_cast<uint8_t>(frames)));
      ++frames;
    }
    const ssize_t n = client.TrySend(pending.data(), pending.size());
    ASSERT_GE(n, 0);
    if (n == 0) {
      // The kernel may still be moving bytes across; refused twice in a row counts as full.
      server->Step(1);
      blocked = client.TrySend(pending.data(), pending.size()) == 0;
      continue;
    }
    pending.erase(pending.begin(), pending.begin() + n);
    server->Step(0);
  }
  ASSERT_TRUE(blocked);
  // Bytes may wait in the kernel's buffers, but a stalled server has not taken in a single upload.
  EXPECT_EQ(server->Counters().uploads, 0u);

  EXPECT_EQ(server->StallReads(false), 1u);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!pending.empty() && std::chrono::steady_clock::now() < end) {
    const ssize_t n = client.TrySend(pending.data(), pending.size());
    ASSERT_GE(n, 0);
    pending.erase(pending.begin(), pending.begin() + n);
    server->Step(1);
  }
  ASSERT_TRUE(pending.empty());
  ASSERT_TRUE(Until([&] { return server->Counters().uploads == frames; }, 10s));
  const auto payloads = server->Payloads();
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i], Bytes(200, static_cast<uint8_t>(i))) << i;
  }
}

TEST_F(BrelServerTest, WrongKeyRepliesDoNotDecrypt) {
  BrelServerConfig cfg;
  cfg.wrongKey = true;
  Open(cfg);
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("payload"), true)));
  const auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  // The reply still claims to be encrypted; only the key behind it differs, so the client's
  // trailer check is what has to refuse it.
  EXPECT_EQ(frames[0].message.encInfo, 1);
  EXPECT_EQ(Decrypt(frames[0]), Text("<refused>"));
}

TEST_F(BrelServerTest, ReplyCipherCanBeForced) {
  BrelServerConfig cfg;
  cfg.replyCipher = BrelReplyCipher::kAes;
  Open(cfg);
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("plain up"), false)));
  auto frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  // The upload was plain, yet the reply decrypts: the key comes from the message's values, not
  // from whether the upload was encrypted. The 8 bytes of "plain up" become 16.
  EXPECT_EQ(frames[0].message.encInfo, 1);
  EXPECT_EQ(frames[0].loadLen, 16u);
  EXPECT_EQ(Decrypt(frames[0]), Text("plain up"));

  cfg.replyCipher = BrelReplyCipher::kPlain;
  // Takes effect on the open connection: the encrypted upload is still decrypted, and only the
  // reply goes out plain.
  server->SetConfig(cfg);
  ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text("aes up"), true)));
  frames = Frames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].message.encInfo, 0);
  EXPECT_EQ(frames[0].payload, Text("aes up"));
}

// Here the server runs on its own thread after Start(), so the test waits with WaitFor() and polls
// the client itself instead of stepping the server.
TEST(BrelServerThreaded, EchoesFromItsOwnThreadAndTakesCallsFromTheTest) {
  BrelServer server;
  ASSERT_TRUE(server.Listen());
  ASSERT_TRUE(server.Start());
  RawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(client.Send(Upload("svc", "player", kGame, kStamp, Text(std::to_string(i)), true)));
  }
  // The notice is sent only after the 1000th echo is counted, which puts it last, at frames[1000].
  ASSERT_TRUE(server.WaitFor([&] { return server.Counters().echoes == 1000; }, 10s));
  EXPECT_EQ(server.SendCloseNotice(9, 8, 7, 6), 1u);

  std::vector<Frame> frames;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (frames.size() < 1001 && std::chrono::steady_clock::now() < deadline) {
    client.Poll();
    Frame f;
    while (client.Next(f)) frames.push_back(f);
    // Poll() returns at once when nothing is there, so the pause keeps this loop from spinning
    // while the server's thread works.
    if (frames.size() < 1001) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(frames.size(), 1001u);
  // One cipher object serves all echoes: the uploads share one key, and each payload is encrypted
  // from the same IV, so no state carries over between frames.
  PayloadCipher c;
  ASSERT_TRUE(c.SetKey(DeriveKey(kGame, "player", kStamp)));
  for (int i = 0; i < 1000; ++i) {
    Bytes plain;
    ASSERT_TRUE(c.Decrypt(true, frames[i].payload, plain));
    EXPECT_EQ(plain, Text(std::to_string(i)));
  }
  EXPECT_EQ(frames[1000].message.command, 20);
  EXPECT_EQ(frames[1000].message.reason, 9u);
  server.Stop();
  EXPECT_FALSE(server.Running());
}

}  // namespace
}  // namespace brel_test
