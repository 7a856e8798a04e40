/*
 * Surrounds a connector under test with replaceable parts: a transport that follows a script, an
 * observer that records, and a wall clock and network state held in process-wide atomics.
 * FakeClock and NetworkSeam install functions that read those atomics and remove them when they
 * go. A test queues return codes and events on the transport, ticks the connector, then compares
 * the transport's call log and the observer's record with what it expects. The environment set up
 * before the first test turns on manual update, so callbacks waiting in the global queue run only
 * when the test thread pumps it.
 */
#include "connector/connector/ConnectorTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/network/Network.h"
#include "core/report/ReportModuleManager.h"

namespace connector_test {

namespace {

// The clock source is a plain function without an object to carry state, so the time lives here.
// Two FakeClock objects would share it, and the first to go would remove the source for both.
std::atomic<int64_t> g_fakeSeconds{1800000000};
std::atomic<int64_t> g_fakeMicros{0};

timespec ReadFakeClock() {
  timespec t{};
  t.tv_sec = static_cast<time_t>(g_fakeSeconds.load());
  // Advance keeps the microseconds below 1000000 for amounts that are not negative, so the
  // nanoseconds stay below one second, as a timespec requires.
  t.tv_nsec = static_cast<long>(g_fakeMicros.load() * 1000);
  return t;
}

std::atomic<int> g_networkState{1};

VBase::VNetworkState ReadFakeNetwork() { return g_networkState.load(); }

#ifdef VORNA_FAKE_REPORT_PATH
bool LocateFakeReport(std::string* path) {
  *path = VORNA_FAKE_REPORT_PATH;
  return true;
}
#endif

// Runs once, before the first test. The log path it puts in the environment is also the one from
// which the statistics tests read the events back.
class ConnectorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef VORNA_FAKE_REPORT_PATH
    // The launcher runs the suite in a fresh folder: the fake report library writes its calls
    // there.
    char cwd[4096];
    // When the folder cannot be read the variable keeps whatever it had, so the log may then be
    // absent.
    if (getcwd(cwd, sizeof(cwd)) != nullptr) {
      std::string log = std::string(cwd) + "/fake-report.log";
      // The final 1 replaces a value inherited from the launcher's environment.
      setenv("VORNA_FAKE_REPORT_LOG", log.c_str(), 1);
    }
    Vorna::ReportModuleManager::SetLibraryLocator(&LocateFakeReport);
#endif
    VBase::StartAtLoad();
    // Callbacks of automatically updated connectors and network changes wait in the global
    // manual queue for the test thread's pump.
    VBase::EnableManualUpdate();
  }
};

// The initializer runs while the program loads, before main starts the tests. Googletest takes
// ownership of the environment, so nothing here deletes it.
const bool g_registered = [] {
  ::testing::AddGlobalTestEnvironment(new ConnectorEnvironment());
  return true;
}();

}  // namespace

// The time is reset before the source is installed, so each test begins at the same second however
// far an earlier one moved the clock.
FakeClock::FakeClock() {
  g_fakeSeconds = 1800000000;
  g_fakeMicros = 0;
  VBase::SetWallClockSource(&ReadFakeClock);
}

FakeClock::~FakeClock() { VBase::SetWallClockSource(nullptr); }

// Whole seconds are carried out of the microseconds: from 900000, adding 250000 gives 1150000,
// which is one more second and 150000 left over. Negative micros are outside its range; StepBack
// is the way to go back.
void FakeClock::Advance(int64_t seconds, int64_t micros) {
  int64_t us = g_fakeMicros.load() + micros;
  g_fakeSeconds += seconds + us / 1000000;
  g_fakeMicros = us % 1000000;
}

void FakeClock::StepBack(int64_t seconds) { g_fakeSeconds -= seconds; }

NetworkSeam::NetworkSeam() {
  g_networkState = 1;
  VBase::SetNetworkStateSource(&ReadFakeNetwork);
}

// The state goes back to reachable before the source is removed, so a last read through the fake
// does not see what the test had set.
NetworkSeam::~NetworkSeam() {
  g_networkState = 1;
  VBase::SetNetworkStateSource(nullptr);
}

void NetworkSeam::Set(int state) { g_networkState = state; }

// The new state is stored before the notification, so code that asks for the state while handling
// the change gets the same answer. Set changes the answer only and notifies nobody.
void NetworkSeam::Change(int state) {
  g_networkState = state;
  VBase::CNetwork::GetInstance()->OnNetworkStateChanged(state);
}

// The pump runs before pred is first asked, so a pred that is true at once means exactly one pass.
// pred is also asked before the deadline is checked, so a result from the last pass still counts.
// The deadline uses the steady clock, which FakeClock does not touch.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    VBase::UpdateUIThread();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

size_t LateCallsAfterRelease(RecordingObserver& observer, size_t before,
                             std::chrono::milliseconds watch) {
  const auto end = std::chrono::steady_clock::now() + watch;
  while (std::chrono::steady_clock::now() < end) {
    VBase::UpdateUIThread();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // One more pass picks up what was posted during the last sleep.
  VBase::UpdateUIThread();
  // The subtraction is unsigned, so the observer must not be cleared between taking `before` and
  // this point.
  return observer.Calls().size() - before;
}

// ---- ScriptedTransport ----

bool ScriptedTransport::Initialize(const Vorna::Conn::InitializeInfo* info) {
  calls.push_back("Initialize");
  ++initializeCount;
  // A null info is still logged and counted, but it leaves lastMaxRecv as it was and makes the
  // call report failure.
  if (info != nullptr) lastMaxRecv = info->MaxRecvMessage;
  return info != nullptr;
}

int ScriptedTransport::Start(const char* url, int* resolveMs) {
  calls.push_back(std::string("Start ") + (url != nullptr ? url : ""));
  if (resolveMs != nullptr) *resolveMs = 0;
  // Copies the credentials at the moment of the start, so a test sees what this start used even if
  // they change later. Resume takes no such copy.
  lastAppId = m_strAppID.c_str();
  lastOpenId = m_strOpenID.c_str();
  lastToken = m_strAccessToken.c_str();
  lastMask = m_dwMsgMask;
  // Start and Resume take their return codes from this one queue, in the order in which they are
  // called.
  if (starts.empty()) return 0;
  int ret = starts.front();
  starts.pop_front();
  return ret;
}

int ScriptedTransport::Update(MarlEvent* event) {
  calls.push_back("Update");
  // Cleared first, so an idle poll or a failing one leaves no event from an earlier call in the
  // caller's structure.
  event->count = 0;
  event->bits = 0;
  if (updates.empty()) return 0;
  UpdateStep step = updates.front();
  updates.pop_front();
  // A failing step delivers no events; its bits are ignored.
  if (step.ret < 0) return step.ret;
  event->bits = step.bits;
  int count = 0;
  // Each round clears the lowest set bit, so the loop counts the events: binary 1010 becomes 1000,
  // then 0, which gives 2.
  for (int b = step.bits; b != 0; b &= b - 1) ++count;
  event->count = count;
  return step.ret;
}

int ScriptedTransport::Resume(const char* url, int* resolveMs) {
  calls.push_back(std::string("Resume ") + (url != nullptr ? url : ""));
  if (resolveMs != nullptr) *resolveMs = 0;
  if (starts.empty()) return 0;
  int ret = starts.front();
  starts.pop_front();
  return ret;
}

int ScriptedTransport::Stop() {
  calls.push_back("Stop");
  return 0;
}

int ScriptedTransport::Send(int type, const char* data, int length, int tag, bool datagram,
                            const Vorna::Conn::RouteInfoBase*) {
  // The length is taken as given, so bytes of value zero stay in the payload; null data gives an
  // empty payload whatever the length.
  std::string payload(data != nullptr ? data : "", data != nullptr ? length : 0);
  // A datagram "x" of type 0 with tag 5 is logged as "Send 0 x udp tag5"; a zero tag is left out.
  calls.push_back("Send " + std::to_string(type) + " " + payload + (datagram ? " udp" : "") +
                  (tag != 0 ? " tag" + std::to_string(tag) : ""));
  int ret = 0;
  if (!sends.empty()) {
    ret = sends.front();
    sends.pop_front();
  }
  // Records data messages that the transport took, with a pending send counted as taken. A refused
  // message stays out, so one that is refused and then repeated appears once.
  if (type == 0 && (ret == 0 || Vorna::NorbinAPI::IsSendPending(ret))) sent.push_back(payload);
  return ret;
}

int ScriptedTransport::Flush() {
  calls.push_back("Flush");
  if (flushes.empty()) return 0;
  int ret = flushes.front();
  flushes.pop_front();
  return ret;
}

// Receives are not written to the call log. An empty queue answers -12, and a scripted failure
// uses up its entry without touching the outputs.
int ScriptedTransport::Recv(VBase::VString* data, int* type, int* tag, bool datagram) {
  std::deque<ScriptedRecv>& q = datagram ? udpRecvs : recvs;
  if (q.empty()) return -12;
  ScriptedRecv r = q.front();
  q.pop_front();
  if (r.ret != 0) return r.ret;
  data->assign(r.data.data(), static_cast<int>(r.data.size()));
  if (type != nullptr) *type = r.type;
  if (tag != nullptr) *tag = r.tag;
  return 0;
}

int ScriptedTransport::SendHeart(int sequence, int type) {
  calls.push_back("SendHeart " + std::to_string(sequence) + " " + std::to_string(type));
  if (heartSends.empty()) return 0;
  int ret = heartSends.front();
  heartSends.pop_front();
  return ret;
}

int ScriptedTransport::RecvHeart(int* sequence, int* type, uint64_t* roundTripUs) {
  if (hearts.empty()) return -12;
  Heart h = hearts.front();
  hearts.pop_front();
  *sequence = h.sequence;
  *type = h.type;
  *roundTripUs = h.rtt;
  return 0;
}

bool ScriptedTransport::GetConnectTime(Vorna::NorbinAPI::NorbinConnectTime* times) {
  *times = connectTime;
  return true;
}

bool ScriptedTransport::GetQueueInfo(MarlQueueInfo* info) {
  *info = queueInfo;
  // The information is filled in either way; the return value alone tells the caller whether there
  // is any.
  return hasQueueInfo;
}

bool ScriptedTransport::GetStopReason(int* reason, int* exCode, VBase::VString* reasonName) {
  if (reason != nullptr) *reason = stopReason;
  if (exCode != nullptr) *exCode = stopExCode;
  // The name is looked up from the scripted number, so a test sets stopReason and not the text.
  if (reasonName != nullptr) *reasonName = Vorna::NorbinAPI::GetStopReasonName(stopReason);
  return true;
}

const char* ScriptedTransport::GetErrorString(int code) {
  // The text has to outlive the call that returns a pointer to it; it holds until the next call on
  // the same thread.
  static thread_local std::string text;
  text = "scripted error " + std::to_string(code);
  return text.c_str();
}

uint64_t ScriptedTransport::GetServerID() {
  calls.push_back("GetServerID");
  return serverId;
}

// Compares beginnings only: "Start" counts starts on any URL, while "Send" would count "SendHeart"
// lines as well.
size_t ScriptedTransport::Count(const std::string& prefix) const {
  size_t n = 0;
  for (const std::string& c : calls) {
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

std::vector<std::string> ScriptedTransport::CallsSince(size_t mark) const {
  std::vector<std::string> out;
  for (size_t i = mark; i < calls.size(); ++i) {
    // Server id queries are left out, so a test can compare an exact list of calls without
    // depending on when the connector asks for the id.
    if (calls[i] != "GetServerID") out.push_back(calls[i]);
  }
  return out;
}

// ---- RecordingObserver ----

namespace {

// Must run inside the callback itself, because it stores the id of the current thread as the
// delivering one. The reason is copied, so the record does not depend on the result object.
ObservedCall Make(const char* name, const ConnectorResult& r) {
  ObservedCall c;
  c.name = name;
  c.code = r.errorCode;
  c.ext = r.ext;
  c.ext2 = r.ext2;
  c.ext3 = r.ext3;
  c.reason = r.reason.c_str();
  c.thread = std::this_thread::get_id();
  return c;
}

}  // namespace

// The lock lets callbacks arrive on one thread while the test reads the record on another.
void RecordingObserver::Add(ObservedCall call) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.push_back(std::move(call));
}

void RecordingObserver::OnConnected(Vorna::Conn::IConnector*, const ConnectorResult& r) {
  Add(Make("OnConnected", r));
}

void RecordingObserver::OnDisconnectProc(Vorna::Conn::IConnector*, const ConnectorResult& r) {
  Add(Make("OnDisconnect", r));
}

void RecordingObserver::OnStateChangedProc(Vorna::Conn::IConnector*, int state,
                                           const ConnectorResult& r) {
  ObservedCall c = Make("OnStateChanged", r);
  c.state = state;
  Add(c);
}

void RecordingObserver::OnDataRecvedProc(Vorna::Conn::IConnector*, const ConnectorResult& r) {
  Add(Make("OnDataRecved", r));
  // Runs after the call is recorded and the lock is free, so the handler can use Calls or Names
  // without blocking on the mutex.
  if (onData) onData();
}

void RecordingObserver::OnRelayConnectedProc(Vorna::Conn::IConnector*, const ConnectorResult& r) {
  Add(Make("OnRelayConnected", r));
}

void RecordingObserver::OnUDPDataRecvedProc(Vorna::Conn::IConnector*, const ConnectorResult& r) {
  Add(Make("OnUDPDataRecved", r));
}

void RecordingObserver::OnRouteChangedProc(Vorna::Conn::IConnector*, const ConnectorResult& r,
                                           uint64_t serverId) {
  ObservedCall c = Make("OnRouteChanged", r);
  c.value64 = serverId;
  Add(c);
}

void RecordingObserver::OnPingProc(Vorna::Conn::IConnector*, int sequence, uint64_t rtt) {
  ObservedCall c = Make("OnPing", ConnectorResult());
  c.sequence = sequence;
  c.value64 = rtt;
  Add(c);
}

void RecordingObserver::OnReceivedEcho(Vorna::Conn::IConnectorPlus*, int code) {
  Add(Make("OnReceivedEcho", ConnectorResult(code)));
}

void RecordingObserver::OnReceivedMSG(Vorna::Conn::IConnectorPlus*, int code) {
  Add(Make("OnReceivedMSG", ConnectorResult(code)));
}

// Returns a copy, which later callbacks do not change.
std::vector<ObservedCall> RecordingObserver::Calls() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

// Compares the bare name: "OnStateChanged" counts all states, while the form "OnStateChanged:1"
// that Names produces matches nothing here.
size_t RecordingObserver::Count(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  size_t n = 0;
  for (const ObservedCall& c : m_calls) {
    if (c.name == name) ++n;
  }
  return n;
}

std::vector<std::string> RecordingObserver::Names() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<std::string> out;
  for (const ObservedCall& c : m_calls) {
    out.push_back(c.name == "OnStateChanged" ? c.name + ":" + std::to_string(c.state) : c.name);
  }
  return out;
}

void RecordingObserver::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.clear();
}

// ---- ScriptedConnector ----

ScriptedConnector::ScriptedConnector(bool autoReconnect, Vorna::Conn::InitializeInfo info,
                                     int type) {
  // The raw pointer is kept for scripting, but the unique_ptr below hands ownership to the
  // connector; it must not be deleted here or used after Release.
  transport = new ScriptedTransport();
  connector = new Vorna::Conn::Connector(type, true, autoReconnect, 0, 1,
                                         std::unique_ptr<Vorna::NorbinAPI::INorbinAPI>(transport));
  connector->SetObserver(&observer);
  connector->SetPlusObserver(&observer);
  connector->Initialize(&info);
}

// The body runs before the members are destroyed, so the observer still exists while the connector
// is being released.
ScriptedConnector::~ScriptedConnector() { connector->Release(); }

}  // namespace connector_test
