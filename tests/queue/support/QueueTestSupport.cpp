/*
 * Lets the queue tests drive the real service without a server, a running clock or the real report
 * library. The factory hands the service scripted connectors; a test schedules results on them,
 * and they reach the service when the connector's Update runs, usually through UpdateByManual.
 * What comes out is recorded by the connector, by the observer and in a log file that is parsed
 * back into reports. The fixture installs these parts before the service is first used and
 * releases the service before taking them away. Time moves when a test moves it, but timer ticks
 * happen on their own, so the helpers wait for them against a real deadline.
 */
#include "QueueTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/container/VArray.h"
#include "base/system/Clock.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/network/Network.h"
#include "core/common/VornaCommon.h"
#include "core/common/VornaRemoteConfig.h"
#include "core/records/InitializeInfo.h"
#include "core/report/ReportModuleManager.h"
#include "queue/QueueConnector.h"
#include "queue/protocol/QueueJSONReqMsg.h"

namespace queue_test {

namespace {

// Atomic because the timers can read the time on another thread while the test moves it.
std::atomic<int64_t> g_clockMs{0};

// Splits the milliseconds into whole seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
timespec FrozenNow() {
  int64_t ms = g_clockMs.load();
  timespec now;
  now.tv_sec = static_cast<time_t>(ms / 1000);
  now.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return now;
}

// Both the fake library, through the environment variable, and the parsers below use this path, so
// the working directory has to stay the same for the whole run.
std::string ReportLogPath() {
  char folder[4096];
  if (getcwd(folder, sizeof(folder)) == nullptr) return "queue_report.log";
  return std::string(folder) + "/queue_report.log";
}

bool LocateFakeReport(std::string* path) {
  *path = VORNA_FAKE_REPORT_PATH;
  return true;
}

// Once per process: the fake report library, its log, and manual update of posted work.
class QueueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VORNA_FAKE_REPORT_LOG", ReportLogPath().c_str(), 1);
    Vorna::ReportModuleManager::SetLibraryLocator(&LocateFakeReport);
    VBase::EnableManualUpdate();
  }
};

// Registered during static initialisation, so it is in place before the tests start. GoogleTest
// owns the object and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QueueEnvironment());

}  // namespace

void FreezeClock(int64_t milliseconds) {
  // The time is stored before the source is installed, so the first reading does not return a
  // value left from an earlier test.
  g_clockMs.store(milliseconds);
  VBase::SetWallClockSource(&FrozenNow);
}

void AdvanceClock(int64_t milliseconds) { g_clockMs.fetch_add(milliseconds); }

void ThawClock() { VBase::SetWallClockSource(nullptr); }

// ScriptedConnector

ScriptedConnector::~ScriptedConnector() = default;

void ScriptedConnector::Initialize(const Vorna::Conn::InitializeInfo* info) {
  initialized = true;
  // Keeps a copy, so a test can look at the settings after the caller's object is gone.
  if (info != nullptr) initInfo = *info;
}

// Just the first address is used; an empty list fails and records no connect.
bool ScriptedConnector::Connect(int channel, const VBase::VArray& urls, bool clear) {
  if (urls.Count() == 0) return false;
  const VBase::VString* first = static_cast<const VBase::VString*>(urls.ObjectAtIndex(0));
  return Connect(channel, first != nullptr ? first->c_str() : "", clear);
}

// Success means that the attempt was recorded, not that a connection exists. The connector becomes
// connected when a ScheduleConnected(0) call runs.
bool ScriptedConnector::Connect(int channel, const char* url, bool) {
  connectChannel = channel;
  connects.push_back(url != nullptr ? url : "");
  m_url = connects.back();
  return true;
}

// Makes no callback to the observer; a loss that the service should hear about is scripted with
// ScheduleDisconnected.
void ScriptedConnector::Disconnect() { m_connected = false; }

// Hands out one message per call, oldest first, and returns false once the inbox is empty.
bool ScriptedConnector::Read(VBase::VString& out) {
  if (m_inbox.empty()) return false;
  out.assign(m_inbox.front().data(), static_cast<int>(m_inbox.front().size()));
  m_inbox.erase(m_inbox.begin());
  return true;
}

bool ScriptedConnector::Write(const char* data, int length, const Vorna::Conn::RouteInfoBase*) {
  // A refused write is not recorded, so the writes list holds what was sent while connected.
  if (!m_connected) return false;
  writes.emplace_back(data, static_cast<size_t>(length));
  return true;
}

bool ScriptedConnector::Update() {
  inUpdate = true;
  std::vector<std::function<void()>> due;
  // The calls are moved out before they run. A callback that schedules another then adds to the
  // emptied list, which waits for the next Update, and does not disturb the loop.
  due.swap(m_scheduled);
  for (auto& call : due) call();
  // This write needs the object to be alive still, which holds because DestroyConnector keeps a
  // connector whose inUpdate is set.
  inUpdate = false;
  return true;
}

void ScriptedConnector::SetProtocolVersion(int head, int body) {
  headVersion = head;
  bodyVersion = body;
}

void ScriptedConnector::SetAuthInfo(int type, const char* app, int channel, const char* open,
                                    const char* accessToken, int64_t expire, const char* ext) {
  authType = type;
  // Null is recorded as a visible text, so a test can tell a missing argument from an empty one.
  appId = app != nullptr ? app : "(null)";
  authChannel = channel;
  openId = open != nullptr ? open : "(null)";
  token = accessToken != nullptr ? accessToken : "(null)";
  tokenExpire = expire;
  extInfo = ext != nullptr ? ext : "(null)";
}

// Each scheduled call reads the connector's members when it runs, the way a connector's queued
// callbacks run inside its Update; the callback may delete the connector (the fault the
// factory notes), so nothing of it is touched after the observer call.
void ScriptedConnector::ScheduleConnected(int code) {
  m_scheduled.push_back([this, code] {
    // Set before the observer hears of it, because the service may write its first request from
    // inside OnConnected and Write refuses while unconnected.
    if (code == 0) m_connected = true;
    Vorna::Conn::ConnectorResult result;
    result.errorCode = code;
    if (m_observer != nullptr) m_observer->OnConnected(this, result);
  });
}

void ScriptedConnector::ScheduleDisconnected(int code) {
  m_scheduled.push_back([this, code] {
    // Cleared first, so that a write attempted from the callback already fails.
    m_connected = false;
    Vorna::Conn::ConnectorResult result;
    result.errorCode = code;
    if (m_observer != nullptr) m_observer->OnStateChangedProc(this, 4, result);
  });
}

void ScriptedConnector::ScheduleReceive(const std::string& payload) { ScheduleReceives({payload}); }

void ScriptedConnector::ScheduleReceives(const std::vector<std::string>& payloads) {
  m_scheduled.push_back([this, payloads] {
    // All payloads are in the inbox before the single notification, so a test can check that
    // several messages are read on one callback.
    for (const std::string& payload : payloads) m_inbox.push_back(payload);
    Vorna::Conn::ConnectorResult result;
    if (m_observer != nullptr) m_observer->OnDataRecvedProc(this, result);
  });
}

// ScriptedFactory

Vorna::Conn::IConnector* ScriptedFactory::CreateConnector(int type, bool manualUpdate,
                                                          bool autoReconnect, int) {
  return CreateConnector(type, manualUpdate, autoReconnect);
}

Vorna::Conn::IConnector* ScriptedFactory::CreateConnector(int type, bool manualUpdate,
                                                          bool autoReconnect) {
  // Lets a test see how the service copes with getting no connector; a refused request is not
  // counted as created.
  if (refuse) return nullptr;
  ScriptedConnector* connector = new ScriptedConnector();
  connector->type = type;
  connector->manualUpdate = manualUpdate;
  connector->autoReconnect = autoReconnect;
  ++created;
  live.push_back(connector);
  return connector;
}

void ScriptedFactory::DestroyConnector(Vorna::Conn::IConnector* connector) {
  if (connector == nullptr) return;
  // The cast relies on the connector having come from this factory, which makes no other type.
  ScriptedConnector* scripted = static_cast<ScriptedConnector*>(connector);
  ++destroyed;
  // Taken off the live list in both cases below, so TearDown does not delete it a second time.
  for (auto it = live.begin(); it != live.end(); ++it) {
    if (*it == scripted) {
      live.erase(it);
      break;
    }
  }
  if (scripted->inUpdate) {
    // Deleting it now would pull the connector out from under its own Update: note the fault
    // and keep the object (leaked on purpose) so the test can report it instead of crashing.
    ++destroyedInsideUpdate;
    return;
  }
  delete scripted;
}

// FakeSettings

int FakeSettings::GetInt(const char* key, int defaultValue) {
  auto it = ints.find(key);
  return it != ints.end() ? it->second : defaultValue;
}

// Shares the map of GetInt, so a test sets both kinds of number through ints.
int64_t FakeSettings::GetLong(const char* key, int64_t defaultValue) {
  auto it = ints.find(key);
  return it != ints.end() ? it->second : defaultValue;
}

// There is no map for doubles, so the caller gets its own default back.
double FakeSettings::GetDouble(const char*, double defaultValue) { return defaultValue; }

bool FakeSettings::GetBool(const char* key, bool defaultValue) {
  auto it = bools.find(key);
  return it != bools.end() ? it->second : defaultValue;
}

// On entry length is the buffer's capacity, on success the text's length without the closing zero.
// "DEFAULT" has 7 characters and needs a capacity of at least 8. On failure the buffer and length
// are left alone and the default text is not copied in, so the caller has to apply it.
bool FakeSettings::GetString(const char* key, char* buffer, int* length, const char*) {
  auto it = texts.find(key);
  if (it == texts.end() || buffer == nullptr || length == nullptr ||
      static_cast<int>(it->second.size()) >= *length) {
    return false;
  }
  std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
  *length = static_cast<int>(it->second.size());
  return true;
}

// RecordingObserver

void RecordingObserver::OnQueueStatusProc(const Vorna::Result& result,
                                          const Vorna::_tagQueueStatusInfo& info) {
  statuses.push_back({result.ErrorCode, info});
}

void RecordingObserver::OnQueueFinishedProc(const Vorna::Result& result,
                                            const Vorna::_tagQueueFinishedInfo& info) {
  finishes.push_back({result.ErrorCode, info});
  // Runs after the finish is recorded, so the hook already finds it in the list.
  if (onFinished) onFinished(info);
}

// Collects the fields between a matching create line and its send line; events of other kinds are
// skipped, and one without a send is dropped. A missing log gives an empty list.
std::vector<std::map<int, std::string>> QueueReports() {
  std::vector<std::map<int, std::string>> events;
  std::ifstream file(ReportLogPath());
  std::string line;
  bool inEvent = false;
  std::map<int, std::string> current;
  while (std::getline(file, line)) {
    if (line == "create 2001 10080") {
      inEvent = true;
      current.clear();
      continue;
    }
    if (!inEvent) continue;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "int") {
      int key = 0;
      std::string value;
      fields >> key >> value;
      current[key] = value;
    } else if (kind == "str") {
      int key = 0;
      int length = 0;
      fields >> key >> length;
      std::string rest;
      // The rest of the line is taken whole so that spaces inside a text survive. For "str 31702 7
      // setAuth" it is " setAuth", and substr(1) drops the separating space.
      std::getline(fields, rest);
      current[key] = rest.empty() ? "" : rest.substr(1);
    } else if (kind == "send") {
      events.push_back(current);
      inEvent = false;
    }
  }
  return events;
}

// The maps from QueueReports are sorted by key and lose the order of writing, so this reads the
// log again and keeps that order for the first event.
std::vector<int> FirstQueueReportKeyOrder() {
  std::vector<int> keys;
  std::ifstream file(ReportLogPath());
  std::string line;
  bool inEvent = false;
  while (std::getline(file, line)) {
    if (line == "create 2001 10080") {
      inEvent = true;
      continue;
    }
    if (!inEvent) continue;
    if (line == "send") break;
    std::istringstream fields(line);
    std::string kind;
    int key = 0;
    fields >> kind >> key;
    if (kind == "int" || kind == "str") keys.push_back(key);
  }
  return keys;
}

// QueueFixture

void QueueFixture::SetUp() {
  // Everything here is in place before a test first calls Service(), which creates the service.
  Vorna::InitializeInfo sdk;
  sdk.GameId = 1001;
  sdk.GameKey = "key";
  Vorna::CVornaCommon::GetInstance().SetInitializeInfo(sdk);
  Vorna::VornaRemoteConfig::GetInstance().SetProvider(&settings);
  Vorna::SetQueueConnectorFactory(&factory);
  FreezeClock(kStartSeconds * 1000);
  // Restarting the ids lets a test write the expected id into its scripted answers.
  Vorna::QueueJSONReqMsg::SetRequestIdCounter(0);
  // Removes the reports of the previous test, since the parsers read the log from its beginning.
  std::remove(("queue_report.log"));
}

void QueueFixture::TearDown() {
  // Released first, while the factory and settings are still installed for whatever the service
  // needs on its way out, and before the leftover work is run.
  Vorna::IQueueService::ReleaseInstance();
  // Posted work of earlier steps that nothing cancelled is run now, before the next test.
  for (int i = 0; i < 50; ++i) VBase::UpdateUIThread();
  Vorna::SetQueueConnectorFactory(nullptr);
  Vorna::VornaRemoteConfig::GetInstance().SetProvider(nullptr);
  ThawClock();
  // Deletes connectors that were not handed back. Those destroyed inside their own Update are no
  // longer in this list.
  for (ScriptedConnector* connector : factory.live) delete connector;
  factory.live.clear();
}

Vorna::QueueService& QueueFixture::Service() {
  return static_cast<Vorna::QueueService&>(Vorna::IQueueService::GetInstance());
}

Vorna::_tagQueueInitInfo QueueFixture::Info(bool manual) const {
  Vorna::_tagQueueInitInfo info;
  // Nothing is opened at this address; the scripted connector just records it.
  info.Url = "tcp://127.0.0.1:9";
  info.AppId = "app";
  info.OpenId = "open";
  info.Token = "tok";
  info.AuthType = 5;
  info.Channel = 7;
  info.EnableManualUpdate = manual;
  return info;
}

ScriptedConnector* QueueFixture::JoinAndConnect(const char* zone, const char* flag) {
  Vorna::QueueService& service = Service();
  service.AddObserver(&observer);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot be used
  // in a function that returns one.
  EXPECT_TRUE(service.Initialize(Info()));
  EXPECT_TRUE(service.JoinQueue(zone, flag));
  ScriptedConnector* connector = factory.last();
  if (connector == nullptr) return nullptr;
  connector->ScheduleConnected(0);
  // Delivers the scheduled success, so the caller gets a connector that is already connected.
  service.UpdateByManual();
  return connector;
}

void QueueFixture::Pump() {
  VBase::UpdateUIThread();
  // Without this check, pumping after a release would create a new service through Service().
  if (Vorna::QueueService::GetExisting() != nullptr) Service().UpdateByManual();
}

bool QueueFixture::PumpUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Unlike Pump, this leaves the tick's posted work waiting, so callers pump afterwards when they
// want its effects. The count is read before the clock moves so that the tick is not missed.
bool QueueFixture::AdvanceAndTick(int64_t ms) {
  int before = Service().timers().TickCount();
  AdvanceClock(ms);
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (Service().timers().TickCount() <= before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace queue_test
