/*
 * Records connector callbacks so that a test can assert on them afterwards. An observer override
 * turns its result record into a Call and hands it to CallLog::Add, which stores it under a mutex,
 * so callbacks and assertions may run on different threads. The queries return copies, counts or
 * flags and never a reference into the list. FramesUntil drives a test from its own thread by
 * alternating a caller's step with a condition.
 */
#pragma once

// What the access-entry suites share: an older-interface observer and a facade observer that
// record every call with the thread it ran on, and a pump that runs the main-thread queue
// (and, in manual update, the connection's own Update) until a condition holds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/interface/ConnectorOld.h"
#include "access/ktvorna/KTVorna.h"
#include "base/system/dispatch/Dispatch.h"

namespace entry_test {

// An upper bound, not a fixed wait: FramesUntil returns as soon as its condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

// One flat record for both observers; what a callback does not supply stays zero, such as ext3 and
// state from OldObserver.
struct Call {
  std::string name;  // "OnConnectProc", "OnStateChangedProc", ...
  int code = 0;
  int ext = 0;
  int ext2 = 0;
  int64_t ext3 = 0;
  int state = 0;
  // Owns its text, so it stays readable after the callback's result is gone.
  std::string reason;
  std::thread::id thread;

  static Call Make(const char* name, int code, int state = 0) {
    Call c;
    c.name = name;
    c.code = code;
    c.state = state;
    return c;
  }
};

class CallLog {
 public:
  // Stamps the thread that calls Add, overwriting what the Call held, so it must be called
  // directly from the callback.
  void Add(Call call) {
    call.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(std::move(call));
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  size_t Count(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (const Call& c : m_calls) n += c.name == name ? 1 : 0;
    return n;
  }
  // The last call of that name (a default Call when there is none).
  Call Last(const std::string& name) {
    // A default Call has code 0, which reads like success, so check Count before trusting the
    // code.
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
      if (it->name == name) return *it;
    }
    return Call{};
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> names;
    for (const Call& c : m_calls) names.push_back(c.name);
    return names;
  }
  // Every call ran on that thread.
  bool AllOn(std::thread::id thread) {
    // An empty log also gives true; pair this with a count.
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Call& c : m_calls) {
      if (c.thread != thread) return false;
    }
    return true;
  }

 private:
  // Not recursive: a method that holds it must not call another locking method of this class.
  std::mutex m_lock;
  std::vector<Call> m_calls;
};

class OldObserver : public Vorna::IConnectorObserver, public CallLog {
 public:
  void OnConnectProc(const Vorna::Result& r, const Vorna::ConnectedInfo&) override {
    Record("OnConnectProc", r);
  }
  void OnReconnectProc(const Vorna::Result& r) override { Record("OnReconnectProc", r); }
  void OnDisconnectProc(const Vorna::Result& r) override { Record("OnDisconnectProc", r); }
  void OnDataRecvedProc(const Vorna::Result& r) override {
    Record("OnDataRecvedProc", r);
    // Runs after the call is stored and the lock released, so the hook may query this log. An
    // empty std::function would throw if called.
    if (onData) onData();
  }
  void OnConnectorErrorProc(const Vorna::Result& r) override { Record("OnConnectorErrorProc", r); }

  std::function<void()> onData;

 private:
  void Record(const char* name, const Vorna::Result& r) {
    Call c;
    c.name = name;
    c.code = r.ErrorCode;
    c.ext = r.Ext;
    c.ext2 = r.Ext2;
    // Copies by length, so the text need not end in a null.
    c.reason = std::string(r.Reason.data(), r.Reason.length());
    Add(std::move(c));
  }
};

class GameObserver : public KTVorna::KTConnectorObserver, public CallLog {
 public:
  void OnConnected(KTVorna::KTIConnector* c, const KTVorna::KTConnectorResult& r) override {
    Record("OnConnected", c, 0, r);
  }
  void OnDisconnectProc(KTVorna::KTIConnector* c, const KTVorna::KTConnectorResult& r) override {
    Record("OnDisconnectProc", c, 0, r);
  }
  void OnRelayConnectedProc(KTVorna::KTIConnector* c,
                            const KTVorna::KTConnectorResult& r) override {
    Record("OnRelayConnectedProc", c, 0, r);
  }
  void OnStateChangedProc(KTVorna::KTIConnector* c, int state,
                          const KTVorna::KTConnectorResult& r) override {
    Record("OnStateChangedProc", c, state, r);
  }
  void OnDataRecvedProc(KTVorna::KTIConnector* c, const KTVorna::KTConnectorResult& r) override {
    Record("OnDataRecvedProc", c, 0, r);
    if (onData) onData();
  }
  void OnUDPDataRecvedProc(KTVorna::KTIConnector* c, const KTVorna::KTConnectorResult& r) override {
    Record("OnUDPDataRecvedProc", c, 0, r);
  }

  std::function<void()> onData;
  // The facade connector every call must name.
  KTVorna::KTIConnector* expected = nullptr;
  // Stays true once set. Set expected before the first callback, or the null default makes that
  // call count as wrong.
  bool wrongConnector = false;

 private:
  void Record(const char* name, KTVorna::KTIConnector* c, int state,
              const KTVorna::KTConnectorResult& r) {
    if (c != expected) wrongConnector = true;
    Call call;
    call.name = name;
    call.code = static_cast<int>(r.code);
    call.ext = r.ext;
    call.ext2 = r.ext2;
    call.ext3 = r.ext3;
    call.state = state;
    // Building a std::string from a null pointer is undefined, so a missing reason becomes empty
    // text.
    call.reason = r.reason != nullptr ? r.reason : "";
    Add(std::move(call));
  }
};

// Runs step (the game's frame) until pred holds or the deadline passes.
inline bool FramesUntil(const std::function<bool()>& pred, const std::function<void()>& step,
                        std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The step runs before the first test, so at least one frame passes even if the condition
    // already holds. The condition is tested before the deadline, so a slow last step can still
    // succeed.
    step();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace entry_test
