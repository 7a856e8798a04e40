#pragma once

// A slim client whose answers the test scripts, behind the engine's call table: update results
// and event bits, send and flush results, packets handed out by peek, stop reasons, queue
// positions, route changes and phase times. Every call records what it was given. The script
// is one process-wide object (the table holds plain function pointers) guarded by its lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "access/engine/MarlCalls.h"

namespace engine_test {

struct Script {
  struct Step {
    int rc = 0;
    int bits = 0;  // count is the number of bits set
  };
  struct Packet {
    int rc = 0;
    std::string bytes;
  };
  struct Sent {
    std::string data;
    bool withRoute = false;
    int routeType = 0;
    VornaMarlRouteParam route{};
    int allowLost = 0;
  };

  std::mutex lock;
  std::condition_variable changed;

  // Answers.
  int createRc = 0, initRc = 0, startRc = 0, resumeRc = 0;
  std::deque<Step> updates;  // empty: 0 with no event
  // Bits raised by every update once the scripted steps are used up (0: none).
  int steadyBits = 0;
  std::deque<int> sends;    // empty: 0
  std::deque<int> flushes;  // empty: 0
  // empty: -12. A packet with an error code stays at the head until a resume clears them all.
  std::deque<Packet> packets;
  int sstopRc = 0, stopped = 0, stopReason = 0, stopExtra = 0;
  MarlQueueInfo queue{};
  int64_t changedRoute = 0;
  int unexpectedCmd = 0;
  std::string realIp = "192.0.2.7";
  Vorna::VornaMarlPhaseTimes phases;
  // Runs on the engine thread at the start of each update, outside the script's lock.
  std::function<void()> onUpdate;

  // Records.
  int netStartups = 0, netCleanups = 0, creates = 0, inits = 0, destroys = 0, stops = 0, closes = 0,
      updatesRun = 0, flushesRun = 0, peeksRun = 0, changedRouteReads = 0;
  std::vector<std::string> startUrls, resumeUrls;
  std::vector<Sent> sent;
  int64_t gameId = 0;
  int32_t serviceId = 0, clientType = -1, bufferLength = 0, initClientType = -1;
  std::string gameKey, prime;
  MarlAccount account{};
  MarlAuthInfo auth{};
  bool accountNull = false, authNull = false;
  int routeType = -1;
  VornaMarlRouteParam route{};
  bool routeNull = false;
  int headVersion = 0, bodyVersion = 0;

  std::string peekHeld;  // the bytes of the last packet handed out

  // Resets every answer and record.
  void Reset();
  // Waits (bounded) until pred holds under the lock.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));
  template <class Fn>
  void With(Fn fn) {
    {
      std::lock_guard<std::mutex> hold(lock);
      fn();
    }
    changed.notify_all();
  }
};

Script& TheScript();
// The call table over the script.
const Vorna::VornaMarlCalls& ScriptedCalls();

}  // namespace engine_test
