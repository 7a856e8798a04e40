#pragma once

// What the engine-connection suites share: an observer that records every call with the
// thread it ran on, a pump of the global manual queue, a wall clock the tests move, a name
// service that checks how it is used, the report events read back from the fake report
// library, and a fixture that waits for every engine it made to be gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/interface/ConnectorOld.h"
#include "access/interface/NameService.h"
#include "access/vorna/VornaConnector.h"
#include "base/system/Clock.h"
#include "peers/slim/SlimAccessServer.h"
#include "support/DebugCapture.h"

namespace vorna_test {

constexpr auto kDeadline = std::chrono::seconds(60);

// The SDK's initialisation data, which the engine connection logs in with.
constexpr uint64_t kGameId = 4242;
constexpr char kGameKey[] = "vorna-game-key";
// A 512-bit prime with generator 2, shared by the peer and the connection's DHInfo.
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";

// One observer call as recorded.
struct Call {
  std::string name;  // "OnConnectProc", "OnDataRecvedProc", ...
  int code = 0;
  uint64_t serverId = 0;      // OnRouteChangedProc
  Vorna::ConnectedInfo info;  // OnConnectProc
  std::thread::id thread;
};

class RecordingObserver : public Vorna::IConnectorObserver {
 public:
  void OnConnectProc(const Vorna::Result& result, const Vorna::ConnectedInfo& info) override;
  void OnReconnectProc(const Vorna::Result& result) override { Add("OnReconnectProc", result); }
  void OnDisconnectProc(const Vorna::Result& result) override { Add("OnDisconnectProc", result); }
  void OnDataRecvedProc(const Vorna::Result& result) override;
  void OnConnectorErrorProc(const Vorna::Result& result) override {
    Add("OnConnectorErrorProc", result);
  }
  void OnRouteChangedProc(uint64_t serverId) override;
  void OnUdpDataRecvedProc(const Vorna::Result& result) override {
    Add("OnUdpDataRecvedProc", result);
  }

  std::vector<Call> Calls();
  std::vector<Call> Of(const std::string& name);
  size_t Count(const std::string& name);
  // The codes of every call of that name, in order.
  std::vector<int> Codes(const std::string& name);
  std::vector<std::string> Names();
  bool AllOn(std::thread::id thread);
  void Clear();

  // Runs inside OnDataRecvedProc / OnConnectProc, after the call was recorded.
  std::function<void()> onData;
  std::function<void(int code)> onConnect;

 private:
  void Add(const char* name, const Vorna::Result& result);
  void Add(Call call);
  std::mutex m_lock;
  std::vector<Call> m_calls;
};

// Pumps the global manual queue (VBase::UpdateUIThread) on the calling thread until pred
// holds; false at the deadline.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = kDeadline);
// Pumps for a short while so that anything already posted has run.
void PumpAWhile(std::chrono::milliseconds span = std::chrono::milliseconds(100));

// The library's wall clock: the real one plus an offset the test moves forward.
class TestClock {
 public:
  TestClock();
  ~TestClock();
  void Advance(int64_t milliseconds);

 private:
  VBase::WallClockSource m_previous = nullptr;
};

// A name service that answers each query with the addresses set by the test (inside Update, or
// inside QueryName when synchronous), and notes every misuse: a call on an instance already
// deleted, calls from two threads at once, deletion while a call runs. Update can be slowed
// down to widen the windows in which a misuse would show.
class FakeNameService : public Vorna::INameService {
 public:
  FakeNameService(int code, std::vector<std::string> addresses);
  ~FakeNameService() override;

  void QueryName(const char* url) override;
  void Update() override;
  void SetObserver(Vorna::INameServiceObserver* observer) override;

  std::vector<std::string> Queries();
  int Updates();
  void SetAnswering(bool answering);

  std::atomic<bool> synchronous{false};
  std::atomic<int> updateDelayMs{0};
  // How long SetObserver(nullptr) takes.
  std::atomic<int> clearDelayMs{0};

  // Misuses noted by every instance since the last Reset, and the instances alive.
  static int Violations();
  static std::vector<std::string> ViolationTexts();
  static int LiveCount();
  static bool IsLive(const FakeNameService* service);
  static void ResetViolations();

 private:
  // False (and a violation noted) when the instance is gone; else marks a call running.
  bool Enter(const char* what);
  void Leave();
  void Answer(std::unique_lock<std::mutex>& hold);

  std::mutex m_lock;
  std::vector<std::string> m_queries;
  int m_updates = 0;
  bool m_pending = false;
  bool m_answering = true;
  int m_code;
  std::vector<std::string> m_addresses;
  Vorna::INameServiceObserver* m_observer = nullptr;
};

// One report event read back from the fake report library: its name and its keys ("int <key>
// <value>" as the value text, "str <key> <len> <text>" as "<len> <text>").
struct ReportEvent {
  std::string name;
  std::map<int, std::string> keys;
  std::vector<int> order;  // keys in the order they were set
  bool sent = false;
};
// Lines of the fake report library's log so far (empty without the library).
std::vector<std::string> ReportLines();
// The events named name that were created after line mark.
std::vector<ReportEvent> ReportEvents(const std::string& name, size_t mark);
bool FakeReportAvailable();

// The peer's configuration for the engine connection: raw Diffie-Hellman with kPrime512,
// method 3, the SDK's game key.
vorna_peer::SlimServerConfig PeerConfig();
// An init record as the SDK's own services use it: the prime, a zone route, name service as
// asked.
Vorna::_tagConnectorInitInfo InitInfo(bool useNameService);
VBase::VString Text(const std::string& s);

// Every test keeps a log capture and, at its end, waits until every engine a connection of it
// started has been deleted (engines end asynchronously on their own threads).
class VornaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Waits until as many engines were deleted as connection attempts began.
  bool WaitForEnginesGone();

  std::unique_ptr<test_support::DebugCapture> capture;
};

}  // namespace vorna_test
