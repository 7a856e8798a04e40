#pragma once

// What the transport suites share: a driver that steps a loopback peer and updates a transport
// between the steps (one thread, deterministic), and small helpers.

#include <dirent.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/container/VString.h"
#include "connector/transport/NorbinAPI.h"
#include "marl/common/MarlCommon.h"

namespace transport_test {

constexpr std::chrono::seconds kDeadline(60);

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

// Message i of a run: 1 to 3000 bytes, a pattern that differs per message.
inline std::string Message(int i) {
  const size_t n = 1 + static_cast<size_t>((i * 7919) % 3000);
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>(i * 31 + k * 7);
  return s;
}

}  // namespace transport_test
