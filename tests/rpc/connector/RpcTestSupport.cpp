/*
 * Supplies the fakes behind the RPC tests: a clock that moves on demand, a settings provider,
 * scripted connections and helpers that build message bytes. The clock and the connection maker
 * are installed through plain function pointers, so their state lives in globals of this file.
 * Constructing FakeConnections clears the registry and installs the maker; connections made
 * afterwards enter themselves there and null their entry when deleted. Outgoing messages collect
 * in writes, while incoming ones wait in inbox until the owner calls Read.
 */
#include "rpc/connector/RpcTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/common/VornaRemoteConfig.h"
#include "core/records/RouteInfo.h"
#include "rpc/address/AccessConnection.h"

namespace rpc_conn_test {

namespace {

// Whole seconds, so tests can land exactly on a limit. Atomic because code under test may read the
// clock from another thread.
std::atomic<int64_t> g_seconds{1800000000};

timespec ReadClock() {
  timespec t{};
  t.tv_sec = static_cast<time_t>(g_seconds.load());
  return t;
}

// urls records every attempt, including refused ones, while made holds the connections really
// created, so the two can differ in length.
struct Registry {
  std::vector<FakeConnection*> made;
  std::vector<std::string> urls;
  int destroyed = 0;
  int connectResult = 0;
  bool refuse = false;
};

Registry& Reg() {
  // Never deleted, so a connection destroyed during program exit still finds a valid registry.
  static Registry* registry = new Registry();
  return *registry;
}

Vorna::IConnectorOld* MakeFake(int platform, const char* url, int, int kind, int timeout) {
  Registry& reg = Reg();
  // Recorded before the refusal check so that a refused attempt remains visible to the test.
  reg.urls.push_back(url != nullptr ? url : "");
  if (reg.refuse || platform != 0) return nullptr;
  FakeConnection* connection = new FakeConnection(url != nullptr ? url : "", kind, timeout);
  reg.made.push_back(connection);
  return connection;
}

class Environment : public ::testing::Environment {
 public:
  // Runs once, before the first test.
  void SetUp() override { VBase::StartAtLoad(); }
};

// The initializer registers the environment during static initialization, ahead of the test run.
// GoogleTest takes ownership of the object.
const bool g_registered = [] {
  ::testing::AddGlobalTestEnvironment(new Environment());
  return true;
}();

}  // namespace

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes I16(int16_t v) {
  // Made unsigned first so that shifting a negative value is well defined: -1 gives ff ff.
  const uint16_t u = static_cast<uint16_t>(v);
  return Bytes{static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

Bytes I32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return Bytes{static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
               static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

Bytes I64(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  Bytes out;
  // Highest byte first: the value 1 gives seven zero bytes and then 01.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
  return out;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for two digits, a space and the terminator.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02x ", b);
    out += buf;
  }
  return out;
}

FakeClock::FakeClock(int64_t seconds) {
  // Resets the time before installing the source, so no read sees the time left by an earlier
  // test.
  g_seconds = seconds;
  VBase::SetWallClockSource(&ReadClock);
}

FakeClock::~FakeClock() { VBase::SetWallClockSource(nullptr); }

void FakeClock::Advance(int64_t seconds) { g_seconds += seconds; }

int64_t FakeClock::Now() { return g_seconds.load(); }

TestSettings::TestSettings() {
  // Keeps the provider it replaces for the destructor; nested instances must therefore end in
  // reverse order.
  m_previous = Vorna::VornaRemoteConfig::GetInstance().SetProvider(this);
}

TestSettings::~TestSettings() { Vorna::VornaRemoteConfig::GetInstance().SetProvider(m_previous); }

int TestSettings::GetInt(const char* key, int defaultValue) {
  // Looked up with find because operator[] would insert a zero and hide the default.
  auto found = ints.find(key);
  return found == ints.end() ? defaultValue : found->second;
}

FakeConnection::FakeConnection(const std::string& u, int k, int timeout)
    : url(u), kind(k), createTimeout(timeout) {}

FakeConnection::~FakeConnection() {
  Registry& reg = Reg();
  for (FakeConnection*& entry : reg.made) {
    // Nulls the entry instead of erasing it, so indexes and the total stay meaningful after a
    // delete.
    if (entry == this) entry = nullptr;
  }
  ++reg.destroyed;
}

void FakeConnection::AddObserver(Vorna::IServiceObserver* o) {
  // Holds one observer, and null if it is not a connector observer. The Report methods and Deliver
  // use it unchecked, so one must be attached first.
  observer = dynamic_cast<Vorna::IConnectorObserver*>(o);
}

void FakeConnection::RemoveObserver(Vorna::IServiceObserver*) { observer = nullptr; }

int FakeConnection::Initialize(const Vorna::ConnectorInitInfoBase* initInfo) {
  const auto* info = dynamic_cast<const Vorna::_tagConnectorInitInfo*>(initInfo);
  // Rejects init data of another type with 1, leaving the recorded fields unset.
  if (info == nullptr) return 1;
  serviceId = info->ServiceId;
  useNameService = info->UseNameService;
  const auto* route = dynamic_cast<const Vorna::NameRouteInfo*>(info->GetRoute());
  if (route != nullptr) routeName = route->ServiceName.c_str();
  return 0;
}

int FakeConnection::Connect(int timeout) {
  connectTimeout = timeout;
  return Reg().connectResult;
}

int FakeConnection::Disconnect() {
  ++disconnects;
  connected = false;
  return 0;
}

int FakeConnection::Write(const unsigned char* data, int length,
                          const Vorna::RouteInfoBase& route) {
  SentMessage sent;
  sent.data.assign(data, data + length);
  const auto* name = dynamic_cast<const Vorna::NameRouteInfo*>(&route);
  // Another kind of route leaves the service text empty.
  if (name != nullptr) sent.service = name->ServiceName.c_str();
  writes.push_back(sent);
  return writeResult;
}

int FakeConnection::Write(const unsigned char* data, int length) {
  Vorna::NameRouteInfo route;
  return Write(data, length, route);
}

int FakeConnection::Read(VBase::VString& out) {
  // With nothing queued it returns 7 and does not touch the output. Otherwise one message is
  // handed over per call, oldest first.
  if (inbox.empty()) return 7;
  out.assign(reinterpret_cast<const char*>(inbox.front().data()),
             static_cast<int>(inbox.front().size()));
  inbox.pop_front();
  return 0;
}

int FakeConnection::GetStopReason(int& result, int& reason, int& extra) {
  result = reason = extra = 0;
  return 0;
}

void FakeConnection::Update() {
  ++updates;
  if (onUpdate) onUpdate(*this);
}

void FakeConnection::ReportConnect(int code) {
  // Set before the notice, so an observer asking IsConnected from inside it sees the new state.
  connected = code == 0;
  observer->OnConnectProc(Vorna::Result(code), Vorna::ConnectedInfo());
}

void FakeConnection::ReportDisconnect() {
  connected = false;
  observer->OnDisconnectProc(Vorna::Result(3));
}

void FakeConnection::Deliver(std::initializer_list<Bytes> messages) {
  // Everything is queued before the single notice, so the owner has to keep reading until the
  // inbox is empty.
  for (const Bytes& message : messages) inbox.push_back(message);
  observer->OnDataRecvedProc(Vorna::Result(0));
  // Touches this object after the notice: an owner that deleted it from inside the notice
  // shows up here under the address sanitizer.
  ++notices;
}

FakeConnections::FakeConnections() {
  Registry& reg = Reg();
  // Forgets the old entries without deleting them, since the connections belong to whoever made
  // them.
  reg.made.clear();
  reg.urls.clear();
  reg.destroyed = 0;
  reg.connectResult = 0;
  reg.refuse = false;
  tolvo::rpc::SetAccessConnectionMaker(&MakeFake);
}

FakeConnections::~FakeConnections() { tolvo::rpc::SetAccessConnectionMaker(nullptr); }

std::vector<FakeConnection*>& FakeConnections::Made() { return Reg().made; }
std::vector<std::string>& FakeConnections::Urls() { return Reg().urls; }
// Gives null both when nothing was made and when the newest connection was already deleted.
FakeConnection* FakeConnections::Last() { return Reg().made.empty() ? nullptr : Reg().made.back(); }
int FakeConnections::Destroyed() { return Reg().destroyed; }
int& FakeConnections::ConnectResult() { return Reg().connectResult; }
bool& FakeConnections::Refuse() { return Reg().refuse; }

}  // namespace rpc_conn_test
