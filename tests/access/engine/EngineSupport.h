#pragma once

// What the engine suites share: a recording observer whose waits are bounded, an owner that
// ends its engine the documented way, a wall clock the tests move, and a name service whose
// answers the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/engine/Marl.h"
#include "base/system/Clock.h"

namespace engine_test {

constexpr auto kDeadline = std::chrono::seconds(60);

// One observer call as recorded.
struct Seen {
  enum Kind {
    kConnected,
    kReconnected,
    kDataSent,
    kDataRecved,
    kRouteChanged,
    kWaiting,
    kServerFull,
    kError,
    kDestroy
  } kind;
  int a = 0;  // result code (event for kError, position for kWaiting)
  int b = 0;  // kError: result code; kWaiting: queue length; kDataSent: sequence
  int c = 0;  // kWaiting: estimated time
  uint64_t id = 0;
  std::string reason;

  static Seen Make(Kind kind, int a = 0, int b = 0, int c = 0, uint64_t id = 0,
                   const char* reason = "") {
    Seen s{kind, 0, 0, 0, 0, {}};
    s.a = a;
    s.b = b;
    s.c = c;
    s.id = id;
    s.reason = reason != nullptr ? reason : "";
    return s;
  }
};

class RecordingObserver : public Vorna::IMarlObserver {
 public:
  void OnWexConnected() override { Add(Seen::Make(Seen::kConnected)); }
  void OnWexReconnected(Vorna::Result r) override {
    Add(Seen::Make(Seen::kReconnected, r.ErrorCode));
  }
  void OnWexDataSent(uint32_t seq, Vorna::Result r, const char* reason) override {
    Add(Seen::Make(Seen::kDataSent, r.ErrorCode, static_cast<int>(seq), 0, 0, reason));
  }
  void OnWexDataRecved(Vorna::Result r, const char* reason) override {
    Add(Seen::Make(Seen::kDataRecved, r.ErrorCode, 0, 0, 0, reason));
    if (onData) onData();
  }
  void OnWexRouteChanged(uint64_t id) override {
    Add(Seen::Make(Seen::kRouteChanged, 0, 0, 0, id));
  }
  void OnWexWaiting(MarlQueueInfo q) override {
    Add(Seen::Make(Seen::kWaiting, q.iPos, q.iQueueLen, q.iEstimateTime));
  }
  void OnWexServerFull() override { Add(Seen::Make(Seen::kServerFull)); }
  void OnWexError(int event, Vorna::Result r, const char* reason) override {
    Add(Seen::Make(Seen::kError, event, r.ErrorCode, 0, 0, reason));
  }
  void OnWexDestroy(Vorna::CMarl*) override {
    Add(Seen::Make(Seen::kDestroy));
    threadOnDestroy = std::this_thread::get_id();
  }

  std::vector<Seen> All() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seen;
  }
  std::vector<Seen> Of(Seen::Kind kind) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Seen> out;
    for (const Seen& s : m_seen)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  size_t Count(Seen::Kind kind) { return Of(kind).size(); }
  // Waits until at least n calls of the kind were seen.
  bool WaitFor(Seen::Kind kind, size_t n = 1, std::chrono::milliseconds deadline = kDeadline) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, deadline, [&] {
      size_t k = 0;
      for (const Seen& s : m_seen) k += s.kind == kind ? 1 : 0;
      return k >= n;
    });
  }
  // Polls pred (which may read anything) every few milliseconds until it holds.
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::unique_lock<std::mutex> hold(m_lock);
      m_changed.wait_for(hold, std::chrono::milliseconds(5));
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_seen.clear();
  }

  // Runs on the engine thread after each data notice.
  std::function<void()> onData;
  std::atomic<std::thread::id> threadOnDestroy{};

 private:
  void Add(Seen s) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_seen.push_back(std::move(s));
    }
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
};

// Owns one engine for a test and ends it as the owner does: Finish, then a synchronous
// Destroy (bounded by the thread base), so the observer outlives every call.
struct EngineOwner {
  Vorna::CMarl* engine;
  RecordingObserver observer;

  explicit EngineOwner(const Vorna::VornaMarlCalls& calls = Vorna::DefaultVornaMarlCalls())
      : engine(new Vorna::CMarl(calls)) {
    engine->AddObserver(&observer);
  }
  ~EngineOwner() { End(); }
  void End() {
    if (engine == nullptr) return;
    engine->Finish();
    VBase::CThreadBase* base = engine;
    engine = nullptr;
    VBase::CThreadBase::Destroy(base, false);
  }
  Vorna::CMarl* operator->() { return engine; }
};

// The library's wall clock, moved forward by the test.
class TestClock {
 public:
  TestClock() { m_previous = VBase::SetWallClockSource(&Now); }
  ~TestClock() {
    VBase::SetWallClockSource(m_previous);
    Offset().store(0);
  }
  void Advance(int seconds) { Offset().fetch_add(seconds); }

 private:
  static std::atomic<int64_t>& Offset() {
    static std::atomic<int64_t> offset{0};
    return offset;
  }
  static timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += static_cast<time_t>(Offset().load());
    return now;
  }
  VBase::WallClockSource m_previous = nullptr;
};

// A name service answering each query with the addresses set by the test, inside Update (or
// inside QueryName when synchronous).
class FakeNameService : public Vorna::INameService {
 public:
  void QueryName(const char* url) override {
    std::unique_lock<std::mutex> hold(m_lock);
    queries.push_back(url != nullptr ? url : "");
    m_pending = true;
    if (synchronous) Answer(hold);
  }
  void Update() override {
    std::unique_lock<std::mutex> hold(m_lock);
    ++updates;
    if (m_pending && answering) Answer(hold);
  }
  void SetObserver(Vorna::INameServiceObserver* observer) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_observer = observer;
  }
  void Set(int code, std::vector<std::string> list) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_code = code;
    m_list = std::move(list);
  }
  std::vector<std::string> Queries() {
    std::lock_guard<std::mutex> hold(m_lock);
    return queries;
  }

  std::atomic<bool> synchronous{false};
  std::atomic<bool> answering{true};
  int updates = 0;  // under m_lock

 private:
  void Answer(std::unique_lock<std::mutex>& hold) {
    m_pending = false;
    Vorna::_tagVelResult result(m_code);
    Vorna::_tagIPCollection addresses;
    for (const std::string& a : m_list) addresses.IPList.Add(a.c_str());
    Vorna::INameServiceObserver* observer = m_observer;
    hold.unlock();
    if (observer != nullptr) observer->OnQueryNameResult(result, addresses);
    hold.lock();
  }
  std::mutex m_lock;
  std::vector<std::string> queries;
  bool m_pending = false;
  int m_code = 0;
  std::vector<std::string> m_list;
  Vorna::INameServiceObserver* m_observer = nullptr;
};

}  // namespace engine_test
