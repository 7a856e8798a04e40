#pragma once

// What the transport suites share: a driver that steps a loopback peer and updates a transport
// between the steps (one thread, deterministic), and small helpers.

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/container/VString.h"
#include "connector/transport/NorbinAPI.h"
#include "marl/common/MarlCommon.h"
#include "support/ProgressDeadline.h"

namespace transport_test {

constexpr std::chrono::seconds kDeadline(60);
// How long a bulk exchange may stand still (no message moved) before its test gives up.
constexpr std::chrono::seconds kBulkIdle(20);

// Open descriptors of this process (the peer's sockets included).
inline int OpenFdCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// One transport driven the way a connector's tick drives it: Update, and once connected every
// complete message taken with Recv.
struct Driver {
  Vorna::NorbinAPI::INorbinAPI& t;
  int lastRc = 0;        // result of the last Update
  int failRc = 0;        // first failure of Update or Recv
  int seenBits = 0;      // every event bit seen
  int updates = 0;       // Update calls made
  int connectedAt = -1;  // the update that first raised 0x08
  int recvRc = 0;        // result of the last Recv
  std::vector<std::string> received;
  std::vector<int> types;
  std::vector<int> tags;
  bool drain = true;

  explicit Driver(Vorna::NorbinAPI::INorbinAPI& transport) : t(transport) {}

  bool Connected() const { return connectedAt >= 0; }

  // Forgets everything seen (for the next start of the same transport).
  void Reset() {
    lastRc = failRc = seenBits = updates = recvRc = 0;
    connectedAt = -1;
    received.clear();
    types.clear();
    tags.clear();
  }

  void Tick() {
    MarlEvent ev{-1, -1};
    lastRc = t.Update(&ev);
    ++updates;
    if (lastRc != 0) {
      if (failRc == 0) failRc = lastRc;
      return;
    }
    seenBits |= ev.bits;
    if ((ev.bits & kMarlEventSendSpace) != 0 && connectedAt < 0) connectedAt = updates;
    if (drain && Connected()) Drain();
  }

  void Drain() {
    for (int i = 0; i < 64; ++i) {
      VBase::VString data;
      int type = -1;
      int tag = -1;
      recvRc = t.Recv(&data, &type, &tag, false);
      if (recvRc == 0) {
        received.emplace_back(data.data(), static_cast<size_t>(data.length()));
        types.push_back(type);
        tags.push_back(tag);
        continue;
      }
      if (recvRc != -12 && recvRc != -11 && failRc == 0) failRc = recvRc;
      return;
    }
  }
};

// A transport, its loopback server and the driver between them. The suite makes the server
// (Serve) and sets the transport up; Until steps the server and ticks the driver between the
// steps.
template <typename Server, typename Transport>
class TransportFixture : public ::testing::Test {
 protected:
  bool Until(const std::function<bool()>& pred, std::chrono::milliseconds deadline = kDeadline) {
    return server->StepUntil(pred, deadline, [this] { d.Tick(); });
  }
  // For a bulk exchange: until pred holds, giving up only when progress() stood still for
  // kBulkIdle, however long the whole takes.
  bool UntilWhileProgressing(const std::function<bool()>& pred,
                             const std::function<uint64_t()>& progress) {
    test_support::ProgressDeadline deadline(kBulkIdle);
    while (deadline.Alive(progress())) {
      if (Until(pred, std::chrono::seconds(1))) return true;
    }
    return false;
  }
  // Starts the transport on the server's URL and ticks until it connected or failed.
  bool Connect() {
    if (t.Start(server->Url().c_str(), nullptr) != 0) return false;
    return Until([&] { return d.Connected() || d.failRc != 0; }) && d.Connected();
  }

  // Connects, then starts the running transport `restarts` times more: each start must close
  // the old connection (one open on the server at the end) and leave no descriptor behind.
  void ExpectRestartsCloseTheOldConnection(int restarts) {
    ASSERT_TRUE(Connect()) << d.failRc;
    ASSERT_TRUE(server->StepUntil([&] { return server->OpenConnections() == 1; }, kDeadline));
    const int fds = OpenFdCount();
    for (int i = 0; i < restarts; ++i) {
      d.Reset();
      ASSERT_TRUE(Connect()) << i << ": " << d.failRc;
    }
    ASSERT_TRUE(server->StepUntil([&] { return server->OpenConnections() == 1; }, kDeadline));
    EXPECT_EQ(fds, OpenFdCount());
  }

  std::unique_ptr<Server> server;
  Transport t;
  Driver d{t};
};

// The slots every transport answers alike before its first Start: no connection, no times, no
// queue, no stop reason, no texts; a null settings record refused, a null URL -2, Stop
// harmless, and still nothing to update after it.
inline void ExpectNeverStartedSlots(Vorna::NorbinAPI::INorbinAPI& t) {
  VBase::VString data;
  int a = 0, b = 0;
  MarlQueueInfo queue{};
  Vorna::NorbinAPI::NorbinConnectTime times{};
  MarlEvent ev{};
  EXPECT_EQ(-1, t.Update(&ev));
  EXPECT_EQ(nullptr, t.GetRemoteIP());
  EXPECT_FALSE(t.GetConnectTime(&times));
  EXPECT_FALSE(t.GetQueueInfo(&queue));
  EXPECT_FALSE(t.GetStopReason(&a, &b, &data));
  EXPECT_EQ(nullptr, t.GetErrorString(-1));
  EXPECT_EQ(0, t.GetUnexpectedCmd());
  EXPECT_EQ(0u, t.GetServerID());
  EXPECT_FALSE(t.IsAuthFailed());
  EXPECT_EQ(0u, t.GetTransMask());
  EXPECT_FALSE(t.Initialize(nullptr));
  EXPECT_EQ(-2, t.Start(nullptr, nullptr));
  t.Stop();  // harmless on a never-started transport
  EXPECT_EQ(-1, t.Update(&ev));
}

// Message i of a run: 1 to 3000 bytes, a pattern that differs per message.
inline std::string Message(int i) {
  const size_t n = 1 + static_cast<size_t>((i * 7919) % 3000);
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(i * 31 + k * 7);
  return s;
}

// A predicate for Until: keeps messages 0 .. count - 1 (Message(i)) going out with at most
// `window` not yet echoed; true once all came back or on the first failure (in d.failRc).
// flushPending flushes after a send the client left pending.
inline bool SendInWindow(Vorna::NorbinAPI::INorbinAPI& t, Driver& d, int count, int window,
                         int& sent, bool flushPending) {
  while (sent < count && sent - static_cast<int>(d.received.size()) < window) {
    const std::string m = Message(sent);
    const int r = t.Send(0, m.data(), static_cast<int>(m.size()), 0, false, nullptr);
    if (r != 0 && !Vorna::NorbinAPI::IsSendPending(r)) {
      d.failRc = r;
      return true;
    }
    if (r != 0 && flushPending) t.Flush();
    ++sent;
  }
  return static_cast<int>(d.received.size()) >= count || d.failRc != 0;
}

// The phase durations of a finished connect: every one reached (not -1), and the DNS value
// left as the connector set it.
inline void ExpectConnectTimes(Vorna::NorbinAPI::INorbinAPI& t, int dnsMs) {
  Vorna::NorbinAPI::NorbinConnectTime times{dnsMs, -5, -5, -5, -5};
  ASSERT_TRUE(t.GetConnectTime(&times));
  EXPECT_EQ(dnsMs, times.iDNS);  // the connector's own value
  EXPECT_GE(times.iTCP, 0);
  EXPECT_GE(times.iKEY, 0);
  EXPECT_GE(times.iAUTH, 0);
  EXPECT_GE(times.iBINGO, 0);
}

}  // namespace transport_test
