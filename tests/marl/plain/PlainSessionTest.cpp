// Whole sessions of the plain client against the loopback plain access server: every key
// method, encryption method and compression method, the login queue, 1,000 echoed messages,
// the in-band notices, stop and resume, and every scripted fault ending in its code.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "marl/plain/MarlPlainCalls.h"
#include "marl/plain/PlainTestSupport.h"
#include "peers/plain/PlainAccessServer.h"
#include "support/ProgressDeadline.h"

using namespace std::chrono_literals;
using namespace vorna_peer::plain;

namespace {

// A 512-bit safe prime for the Diffie-Hellman key mode.
const char kDhPrime[] =
    "CBA47C15BCA9AF1441399A3B197F1FB75F217BE5FD10624DAB436EB657CEBBAE174B4209BBFADEDA8F9906A901D5"
    "FD3475D8A5E0D1A884E690CF633DA76EA737";

// Passed twice to CreateAndInit. The largest message Mixed makes is 6,000 bytes, which stays below
// it.
constexpr int kBufferLen = 8192;

// Owns the handle and destroys it with itself. The struct can still be copied, and two copies
// holding one handle would destroy it twice, so only a Client with a null handle may be assigned
// over another, after the old handle is destroyed.
struct Client {
  MarlHandle* h = nullptr;
  // Written by each Round. Any value but 0 ends Drive and DriveWhileProgressing once the condition
  // they wait for has been checked.
  int lastRc = 0;
  int bits = 0;      // bits of the last update
  int seenBits = 0;  // every bit seen since the last Clear
  std::vector<std::string> received;
  // The peek loop in Round runs until a peek fails, so after a round that got that far this is
  // never 0. A round that returns earlier leaves the older value in place.
  int peekRc = 0;

  ~Client() {
    if (h != nullptr) marlapi_destroy(&h);
  }
  // Drops only the gathered bits. Messages, return codes and the bits of the last update stay, so
  // a test can wait for a new notice without losing what it has received.
  void Clear() { seenBits = 0; }
};

class PlainSession : public ::testing::Test {
 protected:
  // A client made with marlapi_create_and_init (auth type 0x7FFF, access token), then given the
  // encryption method and key mode.
  void MakeClient(int encMethod, int keyMode) {
    // A failed ASSERT in this helper returns from the helper only; the calling test goes on unless
    // it checks for the failure itself.
    ASSERT_EQ(plain_test::CreateAndInit(&c.h, 7, 0x7FFF, "app", kBufferLen, kBufferLen, 2, "abc",
                                        "token-1"),
              0);
    // Only key mode 3 gets a prime, and it is the same one that Serve gives the server, so both
    // sides compute in the same group.
    ASSERT_EQ(marlapi_set_security_info(c.h, encMethod, keyMode, keyMode == 3 ? kDhPrime : nullptr),
              0);
  }

  // Takes the config by value so that the prime can be added to every one, whether or not the key
  // mode needs it. A second call in the same test replaces the earlier server, so its Url must be
  // read afterwards.
  void Serve(PlainServerConfig cfg) {
    cfg.dhPrimeHex = kDhPrime;
    server = std::make_unique<PlainAccessServer>(cfg);
    ASSERT_TRUE(server->Listen());
  }

  // One round: a server step, a client update, and every message the client can peek.
  void Round() {
    // The server goes first, so that what it sends in this step can already be picked up by the
    // update that follows.
    server->Step(1);
    c.lastRc = plain_test::Update(c.h, &c.bits);
    c.seenBits |= c.bits;
    // A failed update skips the peeks, so received and peekRc still show the state before the
    // failure.
    if (c.lastRc != 0) return;
    if (marlapi_flush(c.h) == -8) return;  // not in the session yet
    // Drains all the messages that are ready, since one update may bring several. Each is copied
    // by length before the next peek, which keeps zero bytes and does not depend on how long the
    // peeked pointer stays valid.
    for (;;) {
      const char* out = nullptr;
      int len = 0;
      c.peekRc = marlapi_peek(c.h, &out, &len, 0, nullptr, nullptr);
      if (c.peekRc != 0) break;
      c.received.emplace_back(out, len);
    }
  }

  // Rounds until done() holds, an update fails, or the deadline passes.
  bool Drive(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      Round();
      // Checked before the error exit, so that a test can wait for a failure: with done() as
      // "lastRc == -10", the round that fails with -10 returns true, while any other error returns
      // false.
      if (done()) return true;
      if (c.lastRc != 0) return false;
    }
    return false;
  }

  // Rounds until done() holds or an update fails; the deadline measures progress: it gives up
  // only when progress() stood still for the idle time.
  bool DriveWhileProgressing(const std::function<bool()>& done,
                             const std::function<uint64_t()>& progress,
                             std::chrono::milliseconds idle = 20s) {
    test_support::ProgressDeadline deadline(idle);
    // progress() is read before each round. Any change of its value counts, so a caller should
    // pass something that moves with every bit of work done.
    while (deadline.Alive(progress())) {
      Round();
      if (done()) return true;
      if (c.lastRc != 0) return false;
    }
    return false;
  }

  // Not a pure query: it flushes on every call, and any flush result other than -8 counts as being
  // in the session. A failed last update still makes it false.
  bool InSession() { return marlapi_flush(c.h) != -8 && c.lastRc == 0; }

  void Login() {
    ASSERT_EQ(marlapi_start(c.h, server->Url().c_str(), nullptr), 0);
    // Needs both views, the server's count and the client's own state. The count is a running
    // total, so this fits the first login on a server; a later one has to compare with a count
    // saved beforehand.
    ASSERT_TRUE(Drive([&] { return server->SessionsStarted() >= 1 && InSession(); }))
        << c.lastRc << " " << marlapi_error_string(c.lastRc);
  }

  // Sends messages, retrying those the send buffer cannot take yet, until all came back.
  void Echo(const std::vector<std::string>& messages) {
    // Messages from earlier stages stay in received, so this call counts and compares from here
    // on.
    const size_t base = c.received.size();
    size_t next = 0;
    ASSERT_TRUE(DriveWhileProgressing(
        [&] {
          // The sending happens inside the condition, after each round, and queues as many
          // messages as the client takes before the next round.
          while (next < messages.size()) {
            const int rc = marlapi_send(c.h, messages[next].data(),
                                        static_cast<int>(messages[next].size()), 0);
            if (rc == -21) break;  // nothing queued: after the next round
            // These results all count as taken and move on to the next message. Only -21 keeps the
            // index, because sending a taken message again would bring it back twice and break the
            // exact count below.
            EXPECT_TRUE(rc == 0 || rc == -24 || rc == -25) << rc;
            ++next;
          }
          return c.received.size() >= base + messages.size();
        },
        [&] { return c.received.size() + next; }))
        << c.lastRc << " " << c.peekRc;
    // The wait above ends at "at least" the expected number; this catches surplus or repeated
    // messages.
    ASSERT_EQ(c.received.size(), base + messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      ASSERT_EQ(c.received[base + i], messages[i]) << "message " << i;
    }
  }

  static std::vector<std::string> Mixed(size_t count, uint32_t seed) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
      // Every tenth message may reach 6,000 bytes, the others 300, and none is empty. With seed 5,
      // message 1 has 1 + 7924 % 300 = 125 bytes and message 10 has 1 + 79195 % 6000 = 1,196. The
      // sizes thus fall on both sides of the compressLimit of 100.
      const size_t size = 1 + (i * 7919 + seed) % (i % 10 == 0 ? 6000 : 300);
      std::string m(size, '\0');
      // The starting value depends on the index, so neighbouring messages differ and a swap shows
      // in Echo. With seed 5, message 1 begins with sixteen bytes of 6, then sixteen of 7.
      for (size_t j = 0; j < size; ++j) {
        // Runs of one byte so that compression has something to take.
        m[j] = static_cast<char>((j / 16 + i + seed) % 251);
      }
      out.push_back(std::move(m));
    }
    return out;
  }

  Client c;
  std::unique_ptr<PlainAccessServer> server;
};

// The key mode and encryption method are set on the client, while compression and merging are set
// in the server's config.
struct SessionCase {
  int keyMode;
  int encMethod;
  int compress;
  bool merged;
};

class PlainFullSession : public PlainSession, public ::testing::WithParamInterface<SessionCase> {};

// The stages share one client and one server and build on each other: the first resume continues
// with the key from the login, and each resume needs the connection closed and the loss reported
// first.
TEST_P(PlainFullSession, LoginEchoNoticesStopAndResume) {
  const SessionCase p = GetParam();
  PlainServerConfig cfg;
  cfg.compressMethod = static_cast<uint8_t>(p.compress);
  cfg.compressLimit = 100;
  cfg.echo = p.merged ? EchoMode::kMerged : EchoMode::kUnmerged;
  cfg.waits = {{3, 9, 20}, {1, 9, 5}};
  cfg.transMask = 0x5A;
  if (p.keyMode == 1) cfg.ackKeyMethod = 0;  // announced only: the server makes no key
  Serve(cfg);
  MakeClient(p.encMethod, p.keyMode);

  // Login with two queue positions.
  ASSERT_EQ(marlapi_start(c.h, server->Url().c_str(), nullptr), 0);
  int32_t q[3] = {};
  std::vector<int32_t> positions;
  // Reads the queue only in rounds whose update set 0x02, and skips repeats. The scripted waits
  // would give 3, then 1; the checks below require only that the last one seen is 1, so two
  // notices arriving in one update also pass.
  ASSERT_TRUE(Drive([&] {
    if ((c.bits & 0x02) != 0 && plain_test::Queue(c.h, q) &&
        (positions.empty() || positions.back() != q[0])) {
      positions.push_back(q[0]);
    }
    return InSession();
  })) << c.lastRc
      << " " << marlapi_error_string(c.lastRc);
  EXPECT_NE(c.seenBits & 0x02, 0);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 1);
  EXPECT_EQ(q[1], 9);
  uint32_t mask = 0;
  ASSERT_EQ(marlapi_get_bingo_trans_mask(c.h, &mask), 0);
  EXPECT_EQ(mask, 0x5Au);
  MarlPhaseTimes times{};
  ASSERT_EQ(marlapi_get_phase_times(c.h, &times), 0);
  EXPECT_GT(times.llStart, 0);
  // Equal times are allowed, since neighbouring phases can finish within one clock tick.
  EXPECT_LE(times.llStart, times.llConnected);
  EXPECT_LE(times.llConnected, times.llKeyDone);
  EXPECT_LE(times.llKeyDone, times.llAuthDone);
  EXPECT_EQ(times.llLastDoneStep, 0) << "no state-5 step yet";
  {
    const PlainObservations obs = server->Observe();
    ASSERT_NE(obs.lastSyn, nullptr);
    EXPECT_EQ(obs.lastSyn->bKeyMethod, p.keyMode);
    EXPECT_EQ(obs.lastSyn->bEncMethod, p.encMethod);
    ASSERT_NE(obs.lastAuthReq, nullptr);
    // The request is expected to carry 0xFFFF in this field, not the 0x7FFF the client was created
    // with.
    EXPECT_EQ(obs.lastAuthReq->stAuthContent.wAuthType, 0xFFFF);
  }

  // 1,000 messages of mixed sizes, echoed.
  Echo(Mixed(1000, static_cast<uint32_t>(p.keyMode * 31 + p.compress)));
  EXPECT_EQ(server->Observe().sequenceErrors, 0u);
  ASSERT_EQ(marlapi_get_phase_times(c.h, &times), 0);
  EXPECT_LE(times.llAuthDone, times.llLastDoneStep);

  // In-band notices.
  c.Clear();
  ASSERT_TRUE(server->SendTokenRefresh(1, Bytes(20, 'n'), 60));
  ASSERT_TRUE(server->SendRouteChange(4242));
  ASSERT_EQ(marlapi_send_heart(c.h, 11, 123456789ull, 1, 2, 3), 0);
  // 0x150 is 0x100 for the heartbeat, 0x40 for the route change and 0x10 for the token refresh.
  // The bits may come in different rounds, which is why seenBits is tested and not bits.
  ASSERT_TRUE(Drive([&] { return (c.seenBits & 0x150) == 0x150; }));
  EXPECT_EQ(marlapi_get_changed_route(c.h), 4242);
  uint32_t seq = 0, r1 = 0, r2 = 0, r3 = 0;
  uint64_t ts = 0;
  ASSERT_EQ(marlapi_recv_heart(c.h, &seq, &ts, &r1, &r2, &r3), 0);
  EXPECT_EQ(seq, 11u);
  EXPECT_EQ(ts, 123456789ull);
  EXPECT_EQ(r3, 3u);

  // Resume answered with a BINGO: the old key goes on.
  const uint64_t resumedBefore = server->Observe().resumedByBingo;
  server->CloseAll();
  // The client must notice the loss before it is resumed. lastRc then stays at -10 until the next
  // Round, so InSession can only become true after a new update has succeeded.
  ASSERT_TRUE(Drive([&] { return c.lastRc == -10; }));
  ASSERT_EQ(marlapi_resume(c.h, server->Url().c_str(), nullptr), 0);
  ASSERT_TRUE(Drive([&] { return InSession(); })) << c.lastRc;
  EXPECT_EQ(server->Observe().resumedByBingo, resumedBefore + 1);
  // Resumed without a key exchange: key and authentication take the stream-connected time.
  ASSERT_EQ(marlapi_get_phase_times(c.h, &times), 0);
  EXPECT_GT(times.llConnected, 0);
  EXPECT_EQ(times.llKeyDone, times.llConnected);
  EXPECT_EQ(times.llAuthDone, times.llConnected);
  {
    const PlainObservations obs = server->Observe();
    ASSERT_NE(obs.lastSyn, nullptr);
    EXPECT_EQ(obs.lastSyn->bHasRelayInfo, 1);
    EXPECT_EQ(obs.lastSyn->stRelayReqInfo.iRelayType, 2);
    EXPECT_EQ(obs.lastSyn->bRouteFlag, 0);
  }
  Echo(Mixed(20, 5));

  // Resume answered with an ACK: a new key, then the normal login.
  {
    // The config belongs to a server already in use, so it is changed under its lock. The block
    // ends before CloseAll, so the lock is not held during the calls that follow.
    auto lock = server->Lock();
    server->Config().resumeAnswer = ResumeAnswer::kAck;
    server->Config().waits.clear();
  }
  server->CloseAll();
  ASSERT_TRUE(Drive([&] { return c.lastRc == -10; }));
  ASSERT_EQ(marlapi_resume(c.h, server->Url().c_str(), nullptr), 0);
  // Read before the next server step. Requiring a higher count proves that a new session was
  // started, which InSession alone would not show.
  const uint64_t sessions = server->SessionsStarted();
  ASSERT_TRUE(Drive([&] { return InSession() && server->SessionsStarted() > sessions; }))
      << c.lastRc;
  Echo(Mixed(20, 6));

  // The peer's stop notice, then our stop.
  c.Clear();
  ASSERT_TRUE(server->SendStopNotice({18, 3, 0x7F000001u, 9000, "svr-1"}));
  ASSERT_TRUE(Drive([&] { return (c.seenBits & 0x01) != 0; }));
  int stopped = 0, reason = 0;
  ASSERT_EQ(marlapi_get_sstop_reason(c.h, &stopped, &reason), 0);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(reason, 18);
  ASSERT_EQ(marlapi_stop(c.h), 0);
  ASSERT_TRUE(server->StepUntil([&] { return true; }, 1s));
}

// Key modes 0 and 1 appear only with encryption method 0; methods 3 and 4 are paired with key mode
// 2 or 3. Each compression value occurs with both merged and single echoes.
INSTANTIATE_TEST_SUITE_P(Methods, PlainFullSession,
                         ::testing::Values(SessionCase{0, 0, 0, false}, SessionCase{0, 0, 1, true},
                                           SessionCase{0, 0, 2, false}, SessionCase{1, 0, 0, true},
                                           SessionCase{2, 0, 1, false}, SessionCase{2, 3, 0, true},
                                           SessionCase{2, 3, 1, false}, SessionCase{2, 3, 2, true},
                                           SessionCase{2, 4, 0, false}, SessionCase{2, 4, 1, true},
                                           SessionCase{2, 4, 2, false}, SessionCase{3, 3, 1, true},
                                           SessionCase{3, 4, 2, false}, SessionCase{3, 0, 0, true}),
                         [](const ::testing::TestParamInfo<SessionCase>& info) {
                           // Names must be unique within the suite and use only letters, digits
                           // and underscores. SessionCase{2, 3, 1, false} becomes
                           // key2_enc3_z1_single.
                           return "key" + std::to_string(info.param.keyMode) + "_enc" +
                                  std::to_string(info.param.encMethod) + "_z" +
                                  std::to_string(info.param.compress) +
                                  (info.param.merged ? "_merged" : "_single");
                         });

// ---- Scripted faults ----

struct FaultCase {
  // Used unchanged as the test's name, so it must be unique and made of letters and digits.
  const char* name;
  Fault fault;
  int encMethod;
  int expectedRc;    // the update's result (0: look at the bits)
  int expectedBits;  // bits that must have been seen
  bool viaPeek;      // the fault shows in the data path (after one echo)
};

class PlainFault : public PlainSession, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PlainFault, EndsInItsCode) {
  const FaultCase p = GetParam();
  PlainServerConfig cfg;
  cfg.faults = {p.fault};
  cfg.echo = EchoMode::kMerged;
  // Puts one queue wait into every login, which gives the WaitClose case a stage to strike.
  cfg.waits = {{2, 5, 1}};
  Serve(cfg);
  MakeClient(p.encMethod, p.encMethod == 0 ? 0 : 2);
  ASSERT_EQ(marlapi_start(c.h, server->Url().c_str(), nullptr), 0);
  if (!p.viaPeek) {
    // The result is ignored on purpose: if the client ends with another code, Drive returns false
    // and the checks below print the code it really got. With an expected code of 0 the bits
    // decide, so ServerFull needs both 0x20 and 0x01.
    Drive([&] {
      return (p.expectedRc == 0 && (c.seenBits & p.expectedBits) == p.expectedBits) ||
             (p.expectedRc != 0 && c.lastRc == p.expectedRc);
    });
    EXPECT_EQ(c.lastRc, p.expectedRc) << marlapi_error_string(c.lastRc);
    EXPECT_EQ(c.seenBits & p.expectedBits, p.expectedBits);
    return;
  }
  ASSERT_TRUE(Drive([&] { return InSession(); })) << c.lastRc;
  ASSERT_EQ(marlapi_send(c.h, "one", 3, 0), 0);
  ASSERT_EQ(marlapi_send(c.h, "two", 3, 0), 0);
  // A fault in an echo may surface in the peek or in the update, so either place is accepted. It
  // is checked after every round, because a later peek overwrites peekRc.
  Drive([&] { return c.peekRc == p.expectedRc || c.lastRc == p.expectedRc; }, 5s);
  EXPECT_TRUE(c.peekRc == p.expectedRc || c.lastRc == p.expectedRc)
      << c.peekRc << " / " << c.lastRc;
}

// The same close gives different codes by stage: -10 in place of the ACK but -7 in place of the
// authentication response. The wrong-key rows use an encryption method other than 0, so that a key
// is in play.
INSTANTIATE_TEST_SUITE_P(
    Scripted, PlainFault,
    ::testing::Values(
        FaultCase{"AckClose", {Stage::kAck, FaultKind::kClose}, 0, -10, 0, false},
        FaultCase{"AuthRspClose", {Stage::kAuthRsp, FaultKind::kClose}, 0, -7, 0, false},
        FaultCase{"AckShortHead", {Stage::kAck, FaultKind::kShortHead}, 0, -10, 0, false},
        FaultCase{"AckCut", {Stage::kAck, FaultKind::kCut, 25}, 0, -10, 0, false},
        FaultCase{"AckBadMagic", {Stage::kAck, FaultKind::kBadMagic}, 0, -13, 0, false},
        FaultCase{"AckHuge", {Stage::kAck, FaultKind::kHugeLength, 0x7FFFFFF0u}, 0, -68, 0, false},
        FaultCase{"AckWrapped", {Stage::kAck, FaultKind::kWrappedLength, 10}, 0, -68, 0, false},
        FaultCase{"AuthRspWrongKey", {Stage::kAuthRsp, FaultKind::kWrongKey}, 3, -33, 0, false},
        FaultCase{"ServerFull", Fault::ServerFull(), 0, 0, 0x21, false},
        FaultCase{"AuthRefused", Fault::AuthRefused(5), 0, 0, 0x01, false},
        FaultCase{"WaitClose", {Stage::kWait, FaultKind::kClose}, 0, -10, 0, false},
        FaultCase{"BingoBadMagic", {Stage::kBingo, FaultKind::kBadMagic}, 0, -13, 0, false},
        FaultCase{"EchoBadSplitters", {Stage::kEcho, FaultKind::kBadSplitters}, 0, -56, 0, true},
        FaultCase{
            "EchoCompressedPlain", {Stage::kEcho, FaultKind::kCompressedPlain}, 0, -50, 0, true},
        FaultCase{"EchoHuge", {Stage::kEcho, FaultKind::kHugeLength, 0xFFFFFFF0u}, 4, -68, 0, true},
        FaultCase{"EchoWrongKey", {Stage::kEcho, FaultKind::kWrongKey}, 4, -33, 0, true},
        FaultCase{"EchoClose", {Stage::kEcho, FaultKind::kClose}, 3, -10, 0, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(PlainSession, AuthRefusedIsReportedAsAuthFailure) {
  PlainServerConfig cfg;
  cfg.faults = {Fault::AuthRefused(5)};
  Serve(cfg);
  MakeClient(0, 0);
  ASSERT_EQ(marlapi_start(c.h, server->Url().c_str(), nullptr), 0);
  ASSERT_TRUE(Drive([&] { return (c.seenBits & 0x01) != 0; }));
  EXPECT_EQ(marlapi_is_auth_failed(c.h), 1);
  // The 5 handed to AuthRefused has to come through to the client unchanged.
  EXPECT_EQ(marlapi_get_sstop_ex_error(c.h), 5);
}

TEST_F(PlainSession, RefusedConnectGives6) {
  Serve({});
  MakeClient(0, 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(PlainAccessServer::RefusedPort());
  // Goes to the refused port and not to the server started above. The start itself still returns
  // 0; the failure comes from a later update.
  ASSERT_EQ(marlapi_start(c.h, url.c_str(), nullptr), 0);
  EXPECT_TRUE(Drive([&] { return c.lastRc == -6; })) << c.lastRc;
}

// A close at every byte offset of an echoed data packet ends in -10.
TEST_F(PlainSession, CloseAtEveryOffsetOfAnEchoEndsInMinus10) {
  // An unencrypted echo of 8 bytes: head 21 + extension 4 + 8 = 33 bytes.
  for (uint64_t cut = 0; cut < 33; ++cut) {
    PlainServerConfig cfg;
    cfg.faults = {{Stage::kEcho, FaultKind::kCut, cut}};
    Serve(cfg);
    // Must come before the assignment, which overwrites the handle with null and would leak the
    // old one. The assignment also empties received, so the last check of the loop sees this
    // offset alone.
    if (c.h != nullptr) marlapi_destroy(&c.h);
    c = Client();
    MakeClient(0, 0);
    ASSERT_EQ(marlapi_start(c.h, server->Url().c_str(), nullptr), 0);
    ASSERT_TRUE(Drive([&] { return InSession(); })) << cut;
    ASSERT_EQ(marlapi_send(c.h, "12345678", 8, 0), 0);
    Drive([&] { return c.peekRc == -10 || c.lastRc == -10; }, 5s);
    EXPECT_TRUE(c.peekRc == -10 || c.lastRc == -10)
        << "cut at " << cut << ": " << c.peekRc << " / " << c.lastRc;
    // No part of a cut message may be handed out.
    EXPECT_TRUE(c.received.empty()) << cut;
  }
}

TEST_F(PlainSession, NoticeBehindMergedDataKeepsTheMessages) {
  PlainServerConfig cfg;
  cfg.faults = {{Stage::kEcho, FaultKind::kNoticeAfter, kNoticeRoute}};
  cfg.echo = EchoMode::kMerged;
  Serve(cfg);
  MakeClient(0, 0);
  Login();
  // Both messages sent before a server step, so that they come back merged.
  ASSERT_EQ(marlapi_send(c.h, "first-message", 13, 0), 0);
  ASSERT_EQ(marlapi_send(c.h, "second-message", 14, 0), 0);
  c.Clear();
  // Waits for both messages and the route bit, so the test fails if handling the notice drops data
  // that arrived ahead of it.
  ASSERT_TRUE(Drive([&] { return c.received.size() == 2 && (c.seenBits & 0x40) != 0; }));
  EXPECT_EQ(c.received[0], "first-message");
  EXPECT_EQ(c.received[1], "second-message");
  EXPECT_EQ(marlapi_get_changed_route(c.h), 77);
}

TEST_F(PlainSession, HeartbeatReplyThroughPeekAndTransData) {
  Serve({});
  MakeClient(3, 2);
  Login();
  MarlHeartBeat beat{};
  beat.dwSeq = 5;
  beat.ullTimeStamp = 99;
  ASSERT_TRUE(server->SendHeartbeat(beat));
  // Clearing after the send loses nothing, because bits are only gathered in Round and none has
  // run since.
  c.Clear();
  ASSERT_TRUE(Drive([&] { return (c.seenBits & 0x100) != 0; }));
  uint32_t seq = 0, r = 0;
  uint64_t ts = 0;
  // The three last values are not checked, so one variable takes them all.
  ASSERT_EQ(marlapi_recv_heart(c.h, &seq, &ts, &r, &r, &r), 0);
  EXPECT_EQ(seq, 5u);
  EXPECT_EQ(ts, 99u);

  ASSERT_EQ(marlapi_send_trans_data(c.h, 21, 34, "trans", 5), 0);
  const char* out = nullptr;
  int len = 0;
  uint32_t type = 0, tseq = 0;
  int rc = -12;
  const auto end = std::chrono::steady_clock::now() + 5s;
  // Peeks directly instead of using Round, whose peeks pass null for type and sequence and would
  // take the message without them. No update runs here, so peek alone has to bring the data in;
  // -12 is treated as "nothing yet".
  while (rc == -12 && std::chrono::steady_clock::now() < end) {
    server->Step(1);
    rc = marlapi_peek(c.h, &out, &len, 0, &type, &tseq);
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(out, len), "trans");
  EXPECT_EQ(type, 21u);
  EXPECT_EQ(tseq, 34u);
}

}  // namespace
