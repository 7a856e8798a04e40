/*
 * Stands in for the marl client library with functions that answer from one process-wide script. A
 * test fills the script with result codes, update steps and packets, then hands the table from
 * ScriptedCalls to an engine. The engine's calls go through Locked, which takes the script's lock,
 * records the arguments or counts the call, picks the answer and wakes anyone in WaitFor. Queued
 * answers are used up in order, and an empty queue falls back to a default. Reset has to run
 * between tests, because the script outlives each engine.
 */
#include "ScriptedClient.h"

#include <cstring>

#include "base/storage/log/Log.h"
#include "marl/MarlApiError.h"

namespace engine_test {

namespace {

// The handle the scripted client hands out: never dereferenced.
char g_handleStorage[8];
// Create gives out this same address each time and the other entries ignore the handle, so engines
// alive together share one script and its counters.
VornaMarlHandle* FakeHandle() { return reinterpret_cast<VornaMarlHandle*>(g_handleStorage); }

int BitCount(int bits) { return __builtin_popcount(static_cast<unsigned>(bits)); }

// Runs fn on the script under its lock and returns the result. The lock is a plain std::mutex, so
// fn must not call Locked, Reset or WaitFor, or the thread would block on itself.
template <class R, class Fn>
R Locked(Fn fn) {
  Script& s = TheScript();
  R r;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    r = fn(s);
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  s.changed.notify_all();
  return r;
}

int NetStartup(int, int) {
  return Locked<int>([](Script& s) { return ++s.netStartups, 0; });
}
int NetCleanup() {
  return Locked<int>([](Script& s) { return ++s.netCleanups, 0; });
}
int Create(VornaMarlHandle** h) {
  return Locked<int>([h](Script& s) {
    ++s.creates;
    // A scripted failure still counts as a create but leaves the caller's handle untouched.
    if (s.createRc != 0) return s.createRc;
    *h = FakeHandle();
    return 0;
  });
}
int Init(VornaMarlHandle*, int64_t gameId, int32_t serviceId, const char* gameKey,
         int32_t clientType, int32_t bufferLength, const MarlAccount* account,
         const MarlAuthInfo* auth, const char* prime) {
  // Arguments are copied, so a test can check them after the caller's memory is gone. A null
  // struct sets its flag and leaves the previous copy in place, so read the flag first.
  return Locked<int>([&](Script& s) {
    ++s.inits;
    s.gameId = gameId;
    s.serviceId = serviceId;
    s.gameKey = gameKey != nullptr ? gameKey : "";
    s.initClientType = clientType;
    s.bufferLength = bufferLength;
    s.accountNull = account == nullptr;
    s.authNull = auth == nullptr;
    if (account != nullptr) s.account = *account;
    if (auth != nullptr) s.auth = *auth;
    s.prime = prime != nullptr ? prime : "";
    return s.initRc;
  });
}
int Destroy(VornaMarlHandle** h) {
  return Locked<int>([h](Script& s) {
    ++s.destroys;
    *h = nullptr;
    return 0;
  });
}
void SetClientType(VornaMarlHandle*, int32_t type) {
  Locked<int>([type](Script& s) { return s.clientType = type; });
}
int SetBrelVersion(VornaMarlHandle*, int head, int body) {
  return Locked<int>([=](Script& s) {
    s.headVersion = head;
    s.bodyVersion = body;
    return 0;
  });
}
int SetRouteInfo(VornaMarlHandle*, int type, const VornaMarlRouteParam* route) {
  return Locked<int>([=](Script& s) {
    s.routeType = type;
    s.routeNull = route == nullptr;
    if (route != nullptr) s.route = *route;
    return 0;
  });
}
int Start(VornaMarlHandle*, const char* url, int* resolveMs) {
  if (resolveMs != nullptr) *resolveMs = 3;
  return Locked<int>([url](Script& s) {
    s.startUrls.push_back(url != nullptr ? url : "");
    return s.startRc;
  });
}
int Resume(VornaMarlHandle*, const char* url, int* resolveMs) {
  if (resolveMs != nullptr) *resolveMs = 0;
  return Locked<int>([url](Script& s) {
    s.resumeUrls.push_back(url != nullptr ? url : "");
    // Only a successful resume drops the packets; after a failed one, Peek still meets the same
    // head.
    if (s.resumeRc == 0) s.packets.clear();
    return s.resumeRc;
  });
}
int Update(VornaMarlHandle*, MarlEvent* ev) {
  std::function<void()> hook;
  {
    Script& s = TheScript();
    std::lock_guard<std::mutex> hold(s.lock);
    // The hook is copied under the lock but run outside it, so it may lock the script itself or
    // block without stalling other calls. It runs before the step is chosen, so a step it queues
    // can be returned by this same Update.
    hook = s.onUpdate;
  }
  if (hook) hook();
  return Locked<int>([ev](Script& s) {
    ++s.updatesRun;
    Script::Step step;
    if (!s.updates.empty()) {
      step = s.updates.front();
      s.updates.pop_front();
    } else {
      step.bits = s.steadyBits;
    }
    ev->bits = step.bits;
    // The count is derived from the bits: 5 is binary 101, which gives 2.
    ev->count = BitCount(step.bits);
    return step.rc;
  });
}
int Stop(VornaMarlHandle*) {
  return Locked<int>([](Script& s) { return ++s.stops, 0; });
}
void CloseConnection(VornaMarlHandle*) {
  Locked<int>([](Script& s) { return ++s.closes; });
}
int SendOne(const char* data, int length, bool withRoute, int type,
            const VornaMarlRouteParam* route, int allowLost) {
  return Locked<int>([&](Script& s) {
    Script::Sent sent;
    sent.data.assign(data, static_cast<size_t>(length));
    sent.withRoute = withRoute;
    sent.routeType = type;
    if (route != nullptr) sent.route = *route;
    sent.allowLost = allowLost;
    // Recorded before the result is chosen, so refused sends are listed too. With sends holding 7
    // then 0, three calls return 7, 0 and 0, and sent has three entries.
    s.sent.push_back(sent);
    if (s.sends.empty()) return 0;
    const int rc = s.sends.front();
    s.sends.pop_front();
    return rc;
  });
}
int Send(VornaMarlHandle*, const char* data, int length, int) {
  return SendOne(data, length, false, 0, nullptr, 0);
}
int SendWithRoute(VornaMarlHandle*, const char* data, int length, int, int type,
                  const VornaMarlRouteParam* route, int allowLost) {
  return SendOne(data, length, true, type, route, allowLost);
}
int Flush(VornaMarlHandle*) {
  return Locked<int>([](Script& s) {
    ++s.flushesRun;
    if (s.flushes.empty()) return 0;
    const int rc = s.flushes.front();
    s.flushes.pop_front();
    return rc;
  });
}
int Peek(VornaMarlHandle*, const char** data, int* length, int) {
  *data = nullptr;
  *length = 0;
  return Locked<int>([&](Script& s) {
    ++s.peeksRun;
    if (s.packets.empty()) return -12;
    Script::Packet p = s.packets.front();
    // A packet the client cannot take stays at the head of its buffer, as in the real client;
    // only a resume (which clears the buffers) gets past it.
    if (p.rc != 0) return p.rc;
    s.packets.pop_front();
    // The bytes move to the script because p dies on return. The pointer given out holds until the
    // next successful Peek or a Reset.
    s.peekHeld = p.bytes;
    *data = s.peekHeld.data();
    *length = static_cast<int>(s.peekHeld.size());
    return 0;
  });
}
int GetSstopReason(VornaMarlHandle*, int* stopped, int* reason) {
  return Locked<int>([&](Script& s) {
    if (s.sstopRc != 0) return s.sstopRc;
    *stopped = s.stopped;
    *reason = s.stopReason;
    return 0;
  });
}
int GetSstopExError(VornaMarlHandle*) {
  return Locked<int>([](Script& s) { return s.stopExtra; });
}
// Keeps the returned pointer valid after the lock is released; the next GetQueue overwrites it.
MarlQueueInfo g_queueCopy;
MarlQueueInfo* GetQueue(VornaMarlHandle*) {
  return Locked<MarlQueueInfo*>([](Script& s) {
    g_queueCopy = s.queue;
    return &g_queueCopy;
  });
}
int64_t GetChangedRoute(VornaMarlHandle*) {
  return Locked<int64_t>([](Script& s) {
    ++s.changedRouteReads;
    return s.changedRoute;
  });
}
int GetUnexpectedCmd(VornaMarlHandle*) {
  return Locked<int>([](Script& s) { return s.unexpectedCmd; });
}
std::string g_ipCopy;
const char* GetRealIp(VornaMarlHandle*) {
  return Locked<const char*>([](Script& s) {
    g_ipCopy = s.realIp;
    return g_ipCopy.c_str();
  });
}
bool GetPhaseTimes(VornaMarlHandle*, Vorna::VornaMarlPhaseTimes* times) {
  return Locked<bool>([times](Script& s) {
    *times = s.phases;
    return true;
  });
}

}  // namespace

// Does not notify, so waiters see the cleared state only at the next scripted call or their
// deadline. A hook that Update has already copied can still run afterwards.
void Script::Reset() {
  std::lock_guard<std::mutex> hold(lock);
  createRc = initRc = startRc = resumeRc = 0;
  updates.clear();
  steadyBits = 0;
  sends.clear();
  flushes.clear();
  packets.clear();
  sstopRc = stopped = stopReason = stopExtra = 0;
  queue = {};
  changedRoute = 0;
  unexpectedCmd = 0;
  realIp = "192.0.2.7";
  phases = {};
  onUpdate = nullptr;
  netStartups = netCleanups = creates = inits = destroys = stops = closes = updatesRun =
      flushesRun = peeksRun = changedRouteReads = 0;
  startUrls.clear();
  resumeUrls.clear();
  sent.clear();
  gameId = 0;
  serviceId = 0;
  // Starts at -1 so a test can tell a type never set from a type of 0.
  clientType = initClientType = -1;
  bufferLength = 0;
  gameKey.clear();
  prime.clear();
  account = {};
  auth = {};
  accountNull = authNull = false;
  routeType = -1;
  route = {};
  routeNull = false;
  headVersion = bodyVersion = 0;
  peekHeld.clear();
}

// Evaluates pred with the lock held, so pred reads the fields directly and must not lock. Returns
// false if pred still fails at the deadline.
bool Script::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> hold(lock);
  return changed.wait_for(hold, deadline, pred);
}

Script& TheScript() {
  // Never deleted, so an engine thread still running at process exit finds a live script.
  static Script* const script = new Script();
  return *script;
}

const Vorna::VornaMarlCalls& ScriptedCalls() {
  // Filled by position, so the order must match the fields of VornaMarlCalls. Stop and Flush have
  // the same signature, and swapping them would still compile.
  static const Vorna::VornaMarlCalls calls = {
      &NetStartup,
      &NetCleanup,
      &Create,
      &Init,
      &Destroy,
      &SetClientType,
      &SetBrelVersion,
      &SetRouteInfo,
      &Start,
      &Resume,
      &Update,
      &Stop,
      &CloseConnection,
      &Send,
      &SendWithRoute,
      &Flush,
      &Peek,
      &GetSstopReason,
      &GetSstopExError,
      &GetQueue,
      &GetChangedRoute,
      &GetUnexpectedCmd,
      &GetRealIp,
      &GetPhaseTimes,
      &vorna_marlapi_error_string,
  };
  return calls;
}

}  // namespace engine_test
