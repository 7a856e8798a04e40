// The slim client against the loopback slim access server: whole sessions for each key method,
// queue positions, 1,000 echoed messages, notices, stop and resume, a close at every byte offset
// of a packet, and every scripted fault of the server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "marl/slim/VornaMarlHandle.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/ProgressDeadline.h"

namespace {

using vorna_peer::Bytes;
using vorna_peer::PacketFault;
using vorna_peer::SlimServerConfig;

// Upper limit for a single awaited condition. The bulk exchange is instead measured by its
// progress, as its total time depends on the machine.
constexpr auto kDeadline = std::chrono::seconds(60);
// How long a bulk exchange may stand still before its test gives up.
constexpr auto kBulkIdle = std::chrono::seconds(20);
// A 512-bit prime with generator 2, shared by the server and the client.
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";
// Both sides must hold the same key: the constructor of PeerRun gives it to the client, and each
// test puts it into the server's configuration.
constexpr char kGameKey[] = "peer-game-key";

// One client and one server on this thread: the server is stepped, the client updated between
// steps.
struct PeerRun {
  // The destructor body destroys the client handle first; the server, being a member, goes only
  // after that.
  vorna_peer::SlimAccessServer server;
  VornaMarlHandle* h = nullptr;
  MarlEvent ev{};
  int rc = 0;      // result of the last update
  // Drain stores peek failures here too, and the echo test stores a failed send. Tick and Drain
  // write only while it is 0, so a follow-up error can't hide the first one.
  int stopRc = 0;  // first failure of an update
  // Collects the bits of all successful updates, whereas ev shows just the latest. A test that
  // wants to see a bit raised anew has to clear this first.
  int bitsSeen = 0;
  std::vector<int> queuePositions;  // position of each update that raised 0x02
  std::vector<Bytes> received;
  bool drain = true;  // peek after each update in state 5

  explicit PeerRun(const SlimServerConfig& cfg, const char* prime = nullptr, int acceptKeyMode = 0,
                   int bufferLength = 8192)
      : server(cfg) {
    // The server listens before any test asks for its address. Failures are noted with EXPECT
    // because the fatal ASSERT macros can't be used in a constructor.
    EXPECT_TRUE(server.Listen());
    EXPECT_EQ(0, vorna_marlapi_create(&h));
    EXPECT_EQ(0,
              vorna_marlapi_init(h, 4242, 7, kGameKey, 1, bufferLength, nullptr, nullptr, prime));
    EXPECT_EQ(0, vorna_marlapi_set_key_mode(h, acceptKeyMode));
  }
  ~PeerRun() { vorna_marlapi_destroy(&h); }

  void Tick() {
    rc = vorna_marlapi_update(h, &ev);
    if (rc != 0 && stopRc == 0) stopRc = rc;
    // After a failed update neither the event nor the queue position is looked at, so bitsSeen
    // holds results of successful updates only.
    if (rc != 0) return;
    bitsSeen |= ev.bits;
    if (ev.bits & kMarlEventQueued) {
      const int pos = vorna_marlapi_get_queue(h)->iPos;
      // Several updates may report the same place in the queue. Only a change is recorded, so
      // positions 3, 3, 2, 1 become 3, 2, 1.
      if (queuePositions.empty() || queuePositions.back() != pos) queuePositions.push_back(pos);
    }
    if (drain && h->iState == kMarlStateDone) Drain();
  }

  // Takes every complete data packet.
  void Drain() {
    // At most 64 packets are taken per tick, so a busy stream can't keep the loop from stepping
    // the server. What is left waits for the next tick.
    for (int i = 0; i < 64; ++i) {
      const char* data = nullptr;
      int length = 0;
      const int r = vorna_marlapi_peek(h, &data, &length, 0);
      if (r == 0) {
        // The bytes are copied before the next peek, so the tests don't depend on how long the
        // returned pointer stays valid.
        received.emplace_back(data, data + length);
        continue;
      }
      // A stop notice met by peek (-11) is reported by the next update's event bit.
      if (r != -12 && r != -11 && stopRc == 0) stopRc = r;
      return;
    }
  }

  // Steps the server with a client update in between, so pred sees both sides move. Pred should
  // also test stopRc where a failure is possible, or the wait lasts until kDeadline.
  bool Until(const std::function<bool()>& pred) {
    return server.StepUntil(pred, kDeadline, [this] { Tick(); });
  }

  // For a bulk exchange: until pred holds, giving up only when progress() stood still for
  // kBulkIdle (however long the whole exchange takes on a loaded machine).
  bool UntilWhileProgressing(const std::function<bool()>& pred,
                             const std::function<uint64_t()>& progress) {
    test_support::ProgressDeadline deadline(kBulkIdle);
    for (;;) {
      // Pred runs first in every round and may do work of its own: the echo test sends its
      // messages from inside it. Progress is measured after that, so a send counts as movement.
      if (pred()) return true;
      if (!deadline.Alive(progress())) return false;
      const bool moved = server.Step(0);
      Tick();
      if (!moved) server.Step(1);
    }
  }

  bool Start() {
    // The wait also ends on a failure, hence the state is tested once more: a client that failed
    // on the way makes this return false, with the code in stopRc.
    return vorna_marlapi_start(h, server.Url().c_str(), nullptr) == 0 &&
           Until([this] { return h->iState == kMarlStateDone || stopRc != 0; }) &&
           h->iState == kMarlStateDone;
  }

  int Send(const Bytes& b) {
    return vorna_marlapi_send(h, reinterpret_cast<const char*>(b.data()),
                              static_cast<int>(b.size()), 0);
  }

  // Runs until the client failed, or the deadline passes; returns the failure.
  int UntilFailure() {
    Until([this] { return stopRc != 0; });
    // Returns 0 if the deadline passed without a failure, which the callers' comparison with an
    // error code then rejects.
    return stopRc;
  }
};

Bytes Message(int i, int bufferLength) {
  // Lengths run from 1 to bufferLength. With 4096, message 0 has 1 byte and message 1 has 7919 %
  // 4096 + 1 = 3824. Since the content follows from i alone, the receiving side can rebuild the
  // expected message instead of storing it.
  const size_t n = 1 + static_cast<size_t>((i * 7919) % bufferLength);
  Bytes b(n);
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(i * 31 + k * 7);
  // Every third message becomes a run of one byte value, for example message 3 is 3278 bytes of
  // 0x03. The others keep a pattern that steps by 7.
  if (i % 3 == 0) std::fill(b.begin(), b.end(), static_cast<uint8_t>(i));  // compressible
  return b;
}

// One row of the session test. A row with dh gives the same prime to both sides, and a non-zero
// keyMode makes the test compare the session keys held by server and client.
struct KeyMethod {
  const char* name;
  int keyMode;
  int encMethod;
  bool dh;
  uint8_t compress;
};

class SlimPeerSession : public ::testing::TestWithParam<KeyMethod> {};

TEST_P(SlimPeerSession, QueueThousandEchoesNoticesStopAndResume) {
  const KeyMethod& km = GetParam();
  SlimServerConfig cfg;
  cfg.gameKey = kGameKey;
  cfg.keyMode = km.keyMode;
  cfg.encMethod = km.encMethod;
  if (km.dh) cfg.dhPrimeHex = kPrime512;
  cfg.compressMethod = km.compress;
  cfg.compressThreshold = 64;
  cfg.echoCompressed = km.compress != 0;
  // Each entry starts with the queue position, so the client must report 3, 2 and 1 before its
  // session opens.
  cfg.waits = {{3, 10, 30}, {2, 10, 20}, {1, 10, 10}};
  constexpr int kBuffer = 4096;
  // The client has to permit a key delivered in the ACK by mode 2. Left at 0 it would fail with
  // -30, as the fault table shows.
  PeerRun run(cfg, km.dh ? kPrime512 : nullptr, km.keyMode == vorna_peer::kSlimKeyInAck ? 2 : 0,
              kBuffer);
  ASSERT_TRUE(run.Start()) << run.stopRc;
  EXPECT_EQ(std::vector<int>({3, 2, 1}), run.queuePositions);
  EXPECT_EQ(km.encMethod, run.h->stCipher.iEncMethod);
  if (km.keyMode != 0) {
    const Bytes key = run.server.LastSessionKey();
    // Guards the comparison below, which reads 16 bytes from the server's key. In key mode 0 this
    // part is skipped.
    ASSERT_GE(key.size(), 16u);
    EXPECT_EQ(0, std::memcmp(key.data(), run.h->stCipher.szKey, 16));
  }
  {
    // Taken before the resume, so one SYN and one authentication are expected. The SYN announces
    // key method 3 when the client has a prime and 0 otherwise, even in the row whose server puts
    // the key into the ACK.
    const vorna_peer::SlimObserved seen = run.server.Observed();
    ASSERT_EQ(1u, seen.auths.size());
    EXPECT_TRUE(seen.auths[0].signatureOk);
    ASSERT_EQ(1u, seen.syns.size());
    EXPECT_EQ(4242, seen.syns[0].syn.llGameID);
    EXPECT_EQ(km.dh ? 3 : 0, seen.syns[0].syn.bKeyMethod);
  }

  // 1,000 messages of mixed sizes, a window of 8 in flight.
  constexpr int kCount = 1000;
  int sent = 0;
  ASSERT_TRUE(run.UntilWhileProgressing(
      [&] {
        // Sent minus received is the number in flight. With 20 sent and 12 back the window of 8 is
        // full, and the loop waits for Tick to drain more echoes.
        while (sent < kCount && sent - static_cast<int>(run.received.size()) < 8) {
          const int r = run.Send(Message(sent, kBuffer));
          // -25 is counted as sent and not repeated: the message must still come back, since all
          // 1,000 are compared in order below. Sending it again would produce a duplicate.
          if (r != 0 && r != -25) {
            run.stopRc = r;
            // Returning true ends the wait at once; the check of stopRc after it then reports the
            // code.
            return true;
          }
          ++sent;
        }
        return static_cast<int>(run.received.size()) >= kCount || run.stopRc != 0;
      },
      [&] { return run.received.size() + static_cast<uint64_t>(sent); }));
  ASSERT_EQ(0, run.stopRc);
  ASSERT_EQ(static_cast<size_t>(kCount), run.received.size());
  // The index is compared too, in effect: a lost, doubled or swapped echo shifts the sequence and
  // fails at the first place that differs.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(Message(i, kBuffer), run.received[i]) << i;
  EXPECT_EQ(0u, run.server.Observed().sequenceErrors);

  // Notices: a route change raises 0x40, a stop notice 0x01.
  run.server.SendRouteChange(0x5566);
  ASSERT_TRUE(run.Until([&] { return (run.ev.bits & kMarlEventRouteChanged) != 0; }));
  EXPECT_EQ(0x5566, vorna_marlapi_get_changed_route(run.h));
  run.server.SendStopNotice(3, 4);
  ASSERT_TRUE(run.Until([&] { return (run.ev.bits & kMarlEventPeerStopped) != 0; }));
  int stopped = 0, reason = 0;
  EXPECT_EQ(0, vorna_marlapi_get_sstop_reason(run.h, &stopped, &reason));
  EXPECT_EQ(3, reason);

  // Resume: the server answers the relay SYN with a BINGO under the old key; data flows again.
  ASSERT_EQ(0, vorna_marlapi_resume(run.h, run.server.Url().c_str(), nullptr));
  // Cleared after the resume call and before the next update, so the stop notice from above is
  // forgotten and only a newly raised bit would count.
  run.bitsSeen = 0;
  ASSERT_TRUE(run.Until([&] { return run.h->iState == kMarlStateDone || run.stopRc != 0; }));
  ASSERT_EQ(0, run.stopRc);
  EXPECT_EQ(0, run.bitsSeen & kMarlEventPeerStopped);  // cleared by the resume
  EXPECT_EQ(1u, run.server.Observed().resumedWithBingo);
  // Drops the 1,000 earlier echoes so that the first element is the answer to the message sent
  // after the resume.
  run.received.clear();
  ASSERT_EQ(0, run.Send(Message(5, kBuffer)));
  ASSERT_TRUE(run.Until([&] { return !run.received.empty() || run.stopRc != 0; }));
  ASSERT_EQ(1u, run.received.size());
  EXPECT_EQ(Message(5, kBuffer), run.received[0]);

  // Stop: the stop request reaches the server, the client ends in state 6.
  EXPECT_EQ(0, vorna_marlapi_stop(run.h));
  EXPECT_EQ(kMarlStateStopped, run.h->iState);
  // The client is no longer updated here. Stepping the server alone is enough for it to read the
  // stop request.
  EXPECT_TRUE(
      run.server.StepUntil([&] { return run.server.Observed().stopRequests >= 1; }, kDeadline));
  EXPECT_EQ(-19, vorna_marlapi_update(run.h, &run.ev));
}

INSTANTIATE_TEST_SUITE_P(KeyMethods, SlimPeerSession,
                         ::testing::Values(KeyMethod{"None", 0, 0, false, 0},
                                           KeyMethod{"DiffieHellman", 3, 3, true, 1},
                                           KeyMethod{"KeyInAck", 2, 4, false, 1}),
                         [](const ::testing::TestParamInfo<KeyMethod>& i) {
                           // The row's name becomes part of the test name, so it has to be unique
                           // and made of letters, digits or underscores.
                           return std::string(i.param.name);
                         });

// Base configuration of the fault tests. The server puts the session key into the ACK, so a client
// meant to get through must be built with accept mode 2.
SlimServerConfig KeyInAckConfig(int method = 3) {
  SlimServerConfig cfg;
  cfg.gameKey = kGameKey;
  cfg.keyMode = vorna_peer::kSlimKeyInAck;
  cfg.encMethod = method;
  return cfg;
}

// A close at every byte offset of the echoed packet ends in -10.
TEST(SlimPeerFaults, CloseAtEveryOffsetOfAnEchoEndsInMinus10) {
  const Bytes payload(21, 0x42);
  size_t size = 0;
  {
    // A run without faults measures how long the echoed packet is on the wire, head included. The
    // loop below then knows each offset to cut at.
    PeerRun probe(KeyInAckConfig(), nullptr, 2);
    ASSERT_TRUE(probe.Start());
    ASSERT_EQ(0, probe.Send(payload));
    ASSERT_TRUE(probe.Until([&] { return !probe.received.empty(); }));
    for (const auto& p : probe.server.Observed().sent) {
      if (p.command == vorna_peer::kSlimCmdData) size = p.bytes.size();
    }
  }
  // Without this a size of 0 would let the loop run zero times and the test pass without having
  // tried anything.
  ASSERT_GT(size, 40u);
  // Stops at size - 1, so at least one byte is missing each time. Every cut gets its own server
  // and client, as the failure ends the session.
  for (size_t cut = 0; cut < size; ++cut) {
    SCOPED_TRACE(cut);
    SlimServerConfig cfg = KeyInAckConfig();
    PacketFault f;
    f.kind = PacketFault::kCut;
    f.command = vorna_peer::kSlimCmdData;
    f.offset = cut;
    f.reset = cut % 2 == 1;  // FIN and reset alike
    cfg.faults = {f};
    PeerRun run(cfg, nullptr, 2);
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(0, run.Send(payload));
    const int rc = run.UntilFailure();
    // A reset can show up as a socket error instead of an end of stream, so the odd offsets may
    // also give -9. The even ones must give -10.
    EXPECT_TRUE(rc == -10 || (f.reset && rc == -9)) << rc;
    EXPECT_TRUE(run.received.empty());
  }
}

struct FaultCase {
  const char* name;
  std::function<void(SlimServerConfig&)> script;
  int acceptKeyMode;
  // With 0 the row waits for expectedBits, so those must not be 0 as well, or it would end before
  // anything happened. With another value the row ends only at a failure.
  int expectedRc;     // a failure of update or peek, or 0
  int expectedBits;   // bits that must have been raised
  bool sendData;      // send one message once the session runs
  bool drain = true;  // false: only updates see the notice (peek drops a token refresh)
};

TEST(SlimPeerFaults, EveryScriptedFaultEndsInItsCodeOrEvent) {
  // Only builds the fault. The scripts capture it by reference, which works because they run
  // inside this same test.
  auto fault = [](PacketFault::Kind kind, uint16_t command, uint32_t value = 0) {
    PacketFault f;
    f.kind = kind;
    f.command = command;
    f.value = value;
    return f;
  };
  // Faults bound to this command strike the echo, so their rows set sendData. The other rows end
  // during set-up or through a notice and send nothing.
  const uint16_t kData = vorna_peer::kSlimCmdData;
  const FaultCase cases[] = {
      {"server full", [](SlimServerConfig& c) { c.serverFull = true; }, 2, 0,
       kMarlEventServerFull | kMarlEventPeerStopped, false},
      {"authentication refused", [](SlimServerConfig& c) { c.refuseAuth = true; }, 2, 0,
       kMarlEventPeerStopped, false},
      {"key in the ACK not accepted", [](SlimServerConfig&) {}, 0, -30, 0, false},
      {"key in the ACK too short", [](SlimServerConfig& c) { c.ackKey = Bytes(8, 0x11); }, 2, -31,
       0, false},
      {"unsupported key mode",
       [](SlimServerConfig& c) { c.keyMode = vorna_peer::kSlimKeyEncrypted; }, 2, -30, 0, false},
      {"wrong key", [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kWrongKey, kData)}; },
       2, -33, 0, true},
      {"corrupted marker",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kCorruptMarker, kData)}; }, 2, -33,
       0, true},
      {"bad first byte",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kBadFirstByte, kData)}; }, 2, -18,
       0, true},
      {"bad head magic",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kBadHeadMagic, kData)}; }, 2, -13,
       0, true},
      {"oversized body length",
       [&](SlimServerConfig& c) { c.faults = {fault(PacketFault::kOversize, kData, 0x7FFFFFF0u)}; },
       2, -18, 0, true},
      {"token refresh",
       [](SlimServerConfig& c) {
         vorna_peer::SlimNotice n;
         n.kind = vorna_peer::SlimNotice::kTokenRefresh;
         c.notices = {n};
       },
       2, -51, 0, false, false},
      {"stop notice in session",
       [](SlimServerConfig& c) {
         vorna_peer::SlimNotice n;
         n.kind = vorna_peer::SlimNotice::kStop;
         n.reason = 8;
         // Reason 8 with code 5 would count as an authentication failure, but this row arrives in
         // a running session and looks at the event bit only.
         n.exCode = 5;
         c.notices = {n};
       },
       2, 0, kMarlEventPeerStopped, false},
      {"route change",
       [](SlimServerConfig& c) {
         vorna_peer::SlimNotice n;
         n.kind = vorna_peer::SlimNotice::kRouteChange;
         n.serverId = 77;
         c.notices = {n};
       },
       2, 0, kMarlEventRouteChanged, false},
      {"close mid-packet",
       [&](SlimServerConfig& c) {
         PacketFault f = fault(PacketFault::kCut, kData);
         f.offset = 9;
         c.faults = {f};
       },
       2, -10, 0, true},
  };
  for (const FaultCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    SlimServerConfig cfg = KeyInAckConfig();
    // The script changes a fresh copy of the base configuration, so no fault carries over from one
    // row to the next. It must run before PeerRun takes the configuration.
    fc.script(cfg);
    PeerRun run(cfg, nullptr, fc.acceptKeyMode);
    run.drain = fc.drain;
    const auto begin = std::chrono::steady_clock::now();
    // Started directly and not through Start(), because several rows fail or are stopped before
    // the session is reached.
    ASSERT_EQ(0, vorna_marlapi_start(run.h, run.server.Url().c_str(), nullptr));
    bool sentData = false;
    const bool ended = run.Until([&] {
      if (fc.sendData && !sentData && run.h->iState == kMarlStateDone) {
        // sentData turns true only when the send answers 0, so a refused send is tried again in
        // the next round and an accepted one is not repeated.
        sentData = run.Send(Bytes(30, 0x61)) == 0;
      }
      // Any failure ends the wait, including an unexpected one. The comparison with expectedRc
      // below then shows its code at once instead of a time-out.
      if (run.stopRc != 0) return true;
      return fc.expectedRc == 0 && (run.bitsSeen & fc.expectedBits) == fc.expectedBits;
    });
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kDeadline);
    EXPECT_EQ(fc.expectedRc, run.stopRc);
    // Masked with the expected bits: further events, raised on the way, do not fail the row.
    EXPECT_EQ(fc.expectedBits, run.bitsSeen & fc.expectedBits);
    // This check and the next hang on the row's name. Renaming the row in the table would silently
    // drop them.
    if (std::string(fc.name) == "authentication refused") {
      EXPECT_EQ(1, vorna_marlapi_is_auth_failed(run.h));
    }
    if (std::string(fc.name) == "route change") {
      EXPECT_EQ(77, vorna_marlapi_get_changed_route(run.h));
    }
  }
}

TEST(SlimPeerFaults, ACompactLastPacketIsDelivered) {
  SlimServerConfig cfg = KeyInAckConfig(0);
  PacketFault f;
  f.kind = PacketFault::kCompactHead;
  f.command = vorna_peer::kSlimCmdData;
  cfg.faults = {f};
  // Method 0 above and unencrypted replies go together here, so the two payload bytes travel in
  // plain form behind the compact head.
  cfg.encryptReplies = false;
  PeerRun run(cfg, nullptr, 2);
  ASSERT_TRUE(run.Start());
  ASSERT_EQ(0, run.Send(Bytes{'h', 'i'}));
  ASSERT_TRUE(run.Until([&] { return !run.received.empty() || run.stopRc != 0; }));
  // The wait also ends on a failure. Checking the code first ensures that received holds an
  // element before it is read.
  ASSERT_EQ(0, run.stopRc);
  EXPECT_EQ(Bytes({'h', 'i'}), run.received[0]);
}

TEST(SlimPeerFaults, StallsLeaveTheClientWaitingWithoutAFailure) {
  using vorna_peer::StallPoint;
  for (StallPoint at : {StallPoint::kOnSyn, StallPoint::kOnAuthReq, StallPoint::kBeforeBingo}) {
    SlimServerConfig cfg = KeyInAckConfig();
    cfg.stallAt = at;
    // One queue entry, so that the last case has a wait to pass before it stalls ahead of the
    // BINGO.
    cfg.waits = {{1, 1, 1}};
    PeerRun run(cfg, nullptr, 2);
    ASSERT_EQ(0, vorna_marlapi_start(run.h, run.server.Url().c_str(), nullptr));
    // Polled with zero waits, the client keeps answering 0 and never reaches the session; the
    // caller's own time-out decides.
    const int expectedState = at == StallPoint::kOnSyn       ? kMarlStateKeySyning
                              : at == StallPoint::kOnAuthReq ? kMarlStateAuthing
                                                             : kMarlStateReady;
    EXPECT_TRUE(run.Until([&] { return run.h->iState == expectedState; }));
    // Once the expected state is reached, 200 more rounds give the client the chance to fail or
    // move on. Both the code and the state must be unchanged afterwards.
    for (int i = 0; i < 200; ++i) {
      run.server.Step(1);
      run.Tick();
    }
    EXPECT_EQ(0, run.stopRc);
    EXPECT_EQ(expectedState, run.h->iState);
  }
}

TEST(SlimPeerFaults, ResumeRefusedRaisesPeerStopped) {
  SlimServerConfig cfg = KeyInAckConfig();
  cfg.resume = vorna_peer::ResumeReply::kRefuse;
  PeerRun run(cfg, nullptr, 2);
  ASSERT_TRUE(run.Start());
  ASSERT_EQ(0, vorna_marlapi_resume(run.h, run.server.Url().c_str(), nullptr));
  // Ends on the bit or on a failure, and the line below separates the two. A refused resume is
  // expected to arrive as an event; the earlier part of the session scripts no stop notice that
  // could have raised the bit.
  ASSERT_TRUE(run.Until([&] { return (run.bitsSeen & kMarlEventPeerStopped) || run.stopRc; }));
  EXPECT_EQ(kMarlEventPeerStopped, run.bitsSeen & kMarlEventPeerStopped);
}

}  // namespace
