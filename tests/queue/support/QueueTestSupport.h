#pragma once

// What the login-queue suites share: a scripted connector and its factory (installed in place
// of the access layer's), a settings provider, a frozen wall clock that the test moves, an
// observer that records every call, and a fixture that sets the SDK's game id and key.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "access/entry/Access.h"
#include "base/configure/SettingsProvider.h"
#include "connector/connector/IConnector.h"
#include "connector/records/InitializeInfo.h"
#include "queue/IQueueService.h"
#include "queue/QueueService.h"

namespace queue_test {

constexpr auto kDeadline = std::chrono::seconds(20);
constexpr int64_t kStartSeconds = 1700000000;

// A manual-update connector driven by the test. Every observer call the test schedules waits
// until the connector's Update, as with a real manual-update connector.
class ScriptedConnector : public Vorna::Conn::IConnector {
 public:
  ~ScriptedConnector() override;

  void Initialize(const Vorna::Conn::InitializeInfo* info) override;
  bool Connect(int channel, const VBase::VArray& urls, bool clear) override;
  bool Connect(int channel, const char* url, bool clear) override;
  bool RelayConnect() override { return false; }
  void Disconnect() override;
  bool Read(VBase::VString& out) override;
  bool Write(const char* data, int length, const Vorna::Conn::RouteInfoBase* route) override;
  bool ReadUDP(VBase::VString&) override { return false; }
  bool WriteUDP(const char*, int, const Vorna::Conn::RouteInfoBase*) override { return false; }
  int SendPing() override { return -1; }
  bool Update() override;
  bool GetConnectedInfo(Vorna::Conn::ConnectedInfo*) override { return false; }
  void SetRouteInfo(const Vorna::Conn::RouteInfoBase*) override {}
  void SetProtocolVersion(int headVersion, int bodyVersion) override;
  void SetClientType(int) override {}
  void SetAuthInfo(int authType, const char* appId, int channel, const char* openId,
                   const char* accessToken, int64_t tokenExpire, const char* extInfo) override;
  void SetSynInfo(int, const char*, int) override {}
  void SetObserver(Vorna::Conn::ConnectorObserver* observer) override { m_observer = observer; }
  void ClearObserver() override { m_observer = nullptr; }
  bool IsConnected() override { return m_connected; }
  VBase::VString GetUrl() override { return VBase::VString(m_url.c_str()); }
  VBase::VString GetRemoteIP() override { return VBase::VString(); }

  // Scheduled for the next Update.
  void ScheduleConnected(int code);
  void ScheduleDisconnected(int code);
  // Queues a received payload and the data notice.
  void ScheduleReceive(const std::string& payload);
  void ScheduleReceives(const std::vector<std::string>& payloads);

  // What the queue did with it.
  int type = -1;
  bool manualUpdate = false;
  bool autoReconnect = true;
  Vorna::Conn::InitializeInfo initInfo;
  bool initialized = false;
  int headVersion = 0;
  int bodyVersion = 0;
  int authType = -1;
  std::string appId, openId, token, extInfo;
  int authChannel = -1;
  int64_t tokenExpire = 0;
  std::vector<std::string> connects;  // URLs, in order
  int connectChannel = -1;
  std::vector<std::string> writes;
  bool inUpdate = false;
  Vorna::Conn::ConnectorObserver* observer() const { return m_observer; }

 private:
  Vorna::Conn::ConnectorObserver* m_observer = nullptr;
  bool m_connected = false;
  std::string m_url;
  std::vector<std::string> m_inbox;
  std::vector<std::function<void()>> m_scheduled;
};

// The connector factory of the tests: makes ScriptedConnectors (or none when refusing) and
// notes connectors destroyed while their own Update runs.
class ScriptedFactory : public Vorna::IConnectorFactory {
 public:
  Vorna::Conn::IConnector* CreateConnector(int type, bool manualUpdate, bool autoReconnect,
                                           int msgMask) override;
  Vorna::Conn::IConnector* CreateConnector(int type, bool manualUpdate,
                                           bool autoReconnect) override;
  void DestroyConnector(Vorna::Conn::IConnector* connector) override;

  // The newest connector still alive, or null.
  ScriptedConnector* last() const { return live.empty() ? nullptr : live.back(); }

  bool refuse = false;
  int created = 0;
  int destroyed = 0;
  int destroyedInsideUpdate = 0;
  std::vector<ScriptedConnector*> live;
};

// Settings by key; absent keys give the caller's default.
class FakeSettings : public VBase::ISettingsProvider {
 public:
  int GetInt(const char* key, int defaultValue) override;
  int64_t GetLong(const char* key, int64_t defaultValue) override;
  double GetDouble(const char* key, double defaultValue) override;
  bool GetBool(const char* key, bool defaultValue) override;
  bool GetString(const char* key, char* buffer, int* length, const char* defaultValue) override;

  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;
  std::map<std::string, std::string> texts;
};

// The wall clock of the process, frozen at a chosen millisecond and moved by the test; the
// timers fall due at their first look after it has passed their time.
void FreezeClock(int64_t milliseconds);
void AdvanceClock(int64_t milliseconds);
void ThawClock();

struct StatusCall {
  int resultCode;
  Vorna::_tagQueueStatusInfo info;
};
struct FinishedCall {
  int resultCode;
  Vorna::_tagQueueFinishedInfo info;
};

class RecordingObserver : public Vorna::QueueObserver {
 public:
  void OnQueueStatusProc(const Vorna::Result& result,
                         const Vorna::_tagQueueStatusInfo& info) override;
  void OnQueueFinishedProc(const Vorna::Result& result,
                           const Vorna::_tagQueueFinishedInfo& info) override;

  std::vector<StatusCall> statuses;
  std::vector<FinishedCall> finishes;
  std::function<void(const Vorna::_tagQueueFinishedInfo&)> onFinished;
};

// The fake report library's lines of event "10080", one map of key to value per event sent.
std::vector<std::map<int, std::string>> QueueReports();
// The keys of the first such event in the order they were set.
std::vector<int> FirstQueueReportKeyOrder();

// Sets game id 1001 and key "key" in the SDK's settings, installs the settings, the scripted
// factory and the frozen clock, and puts the base library in manual update (posted work runs
// on the test thread's Pump). Releases the service when done.
class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The service, created now with the settings as they stand.
  Vorna::QueueService& Service();
  Vorna::_tagQueueInitInfo Info(bool manual = true) const;
  // Initialize + JoinQueue + the scripted connect of the first connector (OnConnected 0),
  // leaving the setAuth request written.
  ScriptedConnector* JoinAndConnect(const char* zone = "z1", const char* flag = "");
  // Runs the posted main-thread work and the service's manual update until done() holds;
  // false after kDeadline.
  bool PumpUntil(const std::function<bool()>& done);
  // One round of posted work and manual update.
  void Pump();
  // Moves the clock by ms and waits until the tick timer has ticked once more (its work then
  // waits for Pump).
  bool AdvanceAndTick(int64_t ms = 1000);

  FakeSettings settings;
  ScriptedFactory factory;
  RecordingObserver observer;
};

}  // namespace queue_test
