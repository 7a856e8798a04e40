/*
 * Shared support for the connection tests: it starts the SDK once per test program, records
 * observer calls, pumps posted calls on the test's thread, shifts the wall clock and fakes a name
 * service that reports its own misuse. A test pumps until a condition over the recorded calls
 * holds, and the SDK's posted callbacks run inside that pump. Fake name services enter themselves
 * in one process-wide registry, which outlives them and so can still tell whether a pointer is
 * live. The fixture counts engine starts and ends in the captured log, so connections must be
 * destroyed before its TearDown runs.
 */
#include "VornaTestSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "base/storage/log/Log.h"
#include "base/system/dispatch/Dispatch.h"
#include "core/records/InitializeInfo.h"
#include "core/report/ReportModuleManager.h"
#include "core/vorna/IVorna.h"

namespace vorna_test {

namespace {

#ifdef VORNA_FAKE_REPORT_PATH
bool LocateFakeReport(std::string* path) {
  *path = VORNA_FAKE_REPORT_PATH;
  return true;
}
#endif

// Test programs link the static modules, so the load-time start runs here. Every posted call
// waits in the global manual queue for the test's pump; the SDK carries the game id and key
// the peer checks the login signature with.
class VornaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef VORNA_FAKE_REPORT_PATH
    // The launcher runs the suite in a fresh folder: the fake library writes its calls there.
    char cwd[4096];
    // If the folder cannot be read the variable stays as it was; when it is unset, ReportLines
    // gives an empty list.
    if (getcwd(cwd, sizeof(cwd)) != nullptr) {
      const std::string log = std::string(cwd) + "/fake-report.log";
      setenv("VORNA_FAKE_REPORT_LOG", log.c_str(), 1);
    }
    Vorna::ReportModuleManager::SetLibraryLocator(&LocateFakeReport);
#endif
    VBase::StartAtLoad();
    VBase::EnableManualUpdate();
    Vorna::IVorna::GetInstance().Initialize(Vorna::InitializeInfo(kGameId, kGameKey, "vorna"));
  }
};

// The initializer registers the environment before main runs; GoogleTest takes ownership of the
// object, so it must not be deleted here.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new VornaEnvironment);

// Atomic because a test advances it on its own thread while other threads may be reading the
// clock.
std::atomic<int64_t> g_clockOffsetMs{0};

timespec OffsetClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The part of the offset below one second is added as nanoseconds and may carry. With an offset
  // of 2500 ms and tv_nsec at 700000000, ns is 1200000000: the seconds grow by 2 + 1 and tv_nsec
  // becomes 200000000.
  const int64_t ns = static_cast<int64_t>(now.tv_nsec) + (g_clockOffsetMs.load() % 1000) * 1000000;
  now.tv_sec += static_cast<time_t>(g_clockOffsetMs.load() / 1000 + ns / 1000000000);
  now.tv_nsec = static_cast<long>(ns % 1000000000);
  return now;
}

// What every FakeNameService shares: the live instances and the misuses seen.
struct Registry {
  // Guards every member below. It is separate from each service's m_lock, and no code here holds
  // both at once.
  std::mutex lock;
  std::set<const FakeNameService*> live;
  // Per instance: the thread of the call running and how deep.
  std::map<const FakeNameService*, std::pair<std::thread::id, int>> busy;
  std::vector<std::string> violations;
};

Registry& Shared() {
  // Allocated once and never destroyed, so a service deleted during static destruction still finds
  // it.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

// ---- RecordingObserver ----

void RecordingObserver::OnConnectProc(const Vorna::Result& result,
                                      const Vorna::ConnectedInfo& info) {
  Call call;
  call.name = "OnConnectProc";
  call.code = result.ErrorCode;
  call.info = info;
  // Recorded before the hook runs and with the lock released again, so the hook can already find
  // this call and may query the observer without deadlock.
  Add(std::move(call));
  if (onConnect) onConnect(result.ErrorCode);
}

void RecordingObserver::OnDataRecvedProc(const Vorna::Result& result) {
  Add("OnDataRecvedProc", result);
  if (onData) onData();
}

void RecordingObserver::OnRouteChangedProc(uint64_t serverId) {
  Call call;
  call.name = "OnRouteChangedProc";
  call.serverId = serverId;
  Add(std::move(call));
}

void RecordingObserver::Add(const char* name, const Vorna::Result& result) {
  Call call;
  call.name = name;
  call.code = result.ErrorCode;
  Add(std::move(call));
}

void RecordingObserver::Add(Call call) {
  // Taken on the calling thread; AllOn later compares it with the thread that pumps.
  call.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back(std::move(call));
}

std::vector<Call> RecordingObserver::Calls() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

std::vector<Call> RecordingObserver::Of(const std::string& name) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<Call> out;
  for (const Call& c : m_calls) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

// Takes no lock itself: Of locks and returns a copy, and locking m_lock twice on one thread would
// deadlock.
size_t RecordingObserver::Count(const std::string& name) { return Of(name).size(); }

std::vector<int> RecordingObserver::Codes(const std::string& name) {
  std::vector<int> codes;
  for (const Call& c : Of(name)) codes.push_back(c.code);
  return codes;
}

std::vector<std::string> RecordingObserver::Names() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<std::string> names;
  for (const Call& c : m_calls) names.push_back(c.name);
  return names;
}

// Also true when nothing was recorded, so pair it with a check that calls arrived.
bool RecordingObserver::AllOn(std::thread::id thread) {
  std::lock_guard<std::mutex> hold(m_lock);
  return std::all_of(m_calls.begin(), m_calls.end(),
                     [&](const Call& c) { return c.thread == thread; });
}

void RecordingObserver::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.clear();
}

// ---- Pump and clock ----

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  // The steady clock keeps the deadline independent of TestClock, which shifts only the wall
  // clock.
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    VBase::UpdateUIThread();
    // Tested after a pump and before the deadline, so the condition is checked at least once even
    // with a deadline of zero.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PumpAWhile(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    VBase::UpdateUIThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last pump picks up calls posted during the final sleep, and makes even a zero span pump
  // once.
  VBase::UpdateUIThread();
}

TestClock::TestClock() { m_previous = VBase::SetWallClockSource(&OffsetClock); }

TestClock::~TestClock() {
  VBase::SetWallClockSource(m_previous);
  // Back to zero so the next TestClock starts at real time; the offset is shared, so two clocks
  // must not overlap.
  g_clockOffsetMs = 0;
}

void TestClock::Advance(int64_t milliseconds) { g_clockOffsetMs += milliseconds; }

// ---- FakeNameService ----

FakeNameService::FakeNameService(int code, std::vector<std::string> addresses)
    : m_code(code), m_addresses(std::move(addresses)) {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  r.live.insert(this);
}

FakeNameService::~FakeNameService() {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.busy.find(this);
  // A delete from the thread that is itself inside the service is not counted; only a call running
  // on another thread makes it a violation.
  if (it != r.busy.end() && it->second.second > 0 &&
      it->second.first != std::this_thread::get_id()) {
    r.violations.push_back("deleted while another thread was inside it");
  }
  r.busy.erase(this);
  r.live.erase(this);
}

// Brackets each call together with Leave. The address is looked up before any member is touched,
// and on false the caller must return without using the object or calling Leave.
bool FakeNameService::Enter(const char* what) {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.live.count(this) == 0) {
    r.violations.push_back(std::string(what) + " on a deleted name service");
    return false;
  }
  auto& slot = r.busy[this];
  // The clash is noted but the call goes on. If thread A is in Update and B calls SetObserver, one
  // violation is added, the depth becomes 2 and A stays the recorded thread.
  if (slot.second > 0 && slot.first != std::this_thread::get_id()) {
    r.violations.push_back(std::string(what) + " while another thread was inside it");
  }
  if (slot.second == 0) slot.first = std::this_thread::get_id();
  ++slot.second;
  return true;
}

void FakeNameService::Leave() {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  // find rather than the index operator, so leaving after the destructor erased the entry does not
  // create a new one.
  auto it = r.busy.find(this);
  if (it != r.busy.end() && it->second.second > 0) --it->second.second;
}

void FakeNameService::QueryName(const char* url) {
  if (!Enter("QueryName")) return;
  {
    std::unique_lock<std::mutex> hold(m_lock);
    m_queries.push_back(url != nullptr ? url : "");
    m_pending = true;
    // Answers before QueryName returns, whatever SetAnswering says; otherwise the query waits for
    // an Update.
    if (synchronous) Answer(hold);
  }
  Leave();
}

void FakeNameService::Update() {
  if (!Enter("Update")) return;
  const int delay = updateDelayMs.load();
  // Slept between Enter and Leave but without m_lock: this widens the window in which a call or
  // delete from another thread is caught, while Updates and SetAnswering stay usable.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  {
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_updates;
    // One answer per query: Answer clears m_pending, so later steps are only counted.
    if (m_pending && m_answering) Answer(hold);
  }
  Leave();
}

void FakeNameService::SetObserver(Vorna::INameServiceObserver* observer) {
  if (!Enter("SetObserver")) return;
  const int delay = clearDelayMs.load();
  // Only clearing the observer is slowed, which gives an engine still stepping the service time to
  // collide with it.
  if (observer == nullptr && delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_observer = observer;
  }
  Leave();
}

// Expects hold locked and returns with it locked again. m_pending is cleared first, so a nested
// Update does not answer the same query twice and a query made inside the callback stays pending.
void FakeNameService::Answer(std::unique_lock<std::mutex>& hold) {
  m_pending = false;
  Vorna::_tagVelResult result(m_code);
  Vorna::_tagIPCollection addresses;
  if (m_code == 0) {
    for (const std::string& a : m_addresses) addresses.IPList.Add(a.c_str());
  }
  Vorna::INameServiceObserver* observer = m_observer;
  // The observer is called without m_lock, so it may call back into the service; such a nested
  // call on the same thread only raises the depth in Enter.
  hold.unlock();
  if (observer != nullptr) observer->OnQueryNameResult(result, addresses);
  hold.lock();
}

std::vector<std::string> FakeNameService::Queries() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queries;
}

int FakeNameService::Updates() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_updates;
}

void FakeNameService::SetAnswering(bool answering) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_answering = answering;
}

int FakeNameService::Violations() {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  return static_cast<int>(r.violations.size());
}

std::vector<std::string> FakeNameService::ViolationTexts() {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.violations;
}

int FakeNameService::LiveCount() {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  return static_cast<int>(r.live.size());
}

// Compares the address only and never follows the pointer, so it may be asked about a deleted
// service.
bool FakeNameService::IsLive(const FakeNameService* service) {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.live.count(service) != 0;
}

// Live and busy entries stay, since services may outlast a reset.
void FakeNameService::ResetViolations() {
  Registry& r = Shared();
  std::lock_guard<std::mutex> hold(r.lock);
  r.violations.clear();
}

// ---- Reports ----

bool FakeReportAvailable() {
#ifdef VORNA_FAKE_REPORT_PATH
  return true;
#else
  return false;
#endif
}

// Reads the whole log again on each call. Its size taken before an action serves as the mark for
// ReportEvents.
std::vector<std::string> ReportLines() {
  std::vector<std::string> lines;
  const char* path = getenv("VORNA_FAKE_REPORT_LOG");
  if (path == nullptr) return lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<ReportEvent> ReportEvents(const std::string& name, size_t mark) {
  const std::vector<std::string> lines = ReportLines();
  std::vector<ReportEvent> events;
  // True only between a matching create line and the next destroy or create, so lines of other
  // events are skipped and back() always has an event to refer to.
  bool in = false;
  for (size_t i = mark; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("create ", 0) == 0) {
      in = l == "create 2001 " + name;
      if (in) events.push_back(ReportEvent{name, {}, {}, false});
    } else if (l == "destroy") {
      in = false;
    } else if (in && l == "send") {
      events.back().sent = true;
    } else if (in && (l.rfind("int ", 0) == 0 || l.rfind("str ", 0) == 0)) {
      const size_t sp = l.find(' ', 4);
      const int key = std::stoi(l.substr(4, sp - 4));
      // A repeated key overwrites its value here but appears again in order.
      events.back().keys[key] = l.substr(sp + 1);
      events.back().order.push_back(key);
    }
  }
  return events;
}

// ---- Configuration ----

vorna_peer::SlimServerConfig PeerConfig() {
  vorna_peer::SlimServerConfig cfg;
  // The key is the one the SDK is initialized with and the prime the one in InitInfo; if either
  // side changes alone, the two no longer match.
  cfg.gameKey = kGameKey;
  cfg.keyMode = vorna_peer::kSlimKeyRawDh;
  cfg.encMethod = 3;
  cfg.dhPrimeHex = kPrime512;
  return cfg;
}

Vorna::_tagConnectorInitInfo InitInfo(bool useNameService) {
  Vorna::ZoneRouteInfo zone;
  zone.TypeId = 3;
  zone.ZoneId = 11;
  // The zone becomes the configured route, which Write needs when it is called without a route
  // argument.
  Vorna::_tagConnectorInitInfo info(zone);
  info.ServiceId = 7;
  info.DHInfo = kPrime512;
  info.UseNameService = useNameService;
  return info;
}

VBase::VString Text(const std::string& s) {
  return VBase::VString(s.data(), static_cast<int>(s.size()));
}

// ---- Fixture ----

void VornaTest::SetUp() {
  // A fresh capture per test, so the counts in WaitForEnginesGone start from zero.
  capture = std::make_unique<test_support::DebugCapture>();
  FakeNameService::ResetViolations();
}

void VornaTest::TearDown() {
  // A connection still held here would keep its engine alive until the deadline, so derived
  // fixtures reset theirs before calling this.
  EXPECT_TRUE(WaitForEnginesGone()) << "an engine was not deleted";
  // Whatever the connections posted before they went is dropped with them; run the rest.
  PumpAWhile(std::chrono::milliseconds(10));
  // The log of a failed test is shown with it.
  if (HasFailure()) std::fprintf(stderr, "%s", capture->Text().c_str());
  capture.reset();
}

bool VornaTest::WaitForEnginesGone() {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    // Both counts rest on exact log texts. With two starts and one destructor line, 1 >= 2 fails
    // and the wait goes on; with no start at all, 0 >= 0 returns at once.
    const size_t started = capture->Count("begin to connecting norbin...");
    const size_t gone = capture->Count("CMarl::~CMarl()");
    if (gone >= started) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vorna_test
