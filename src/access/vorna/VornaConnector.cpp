#include "access/vorna/VornaConnector.h"

#include <cinttypes>
#include <map>

#include "access/interface/NameServiceSlot.h"
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "base/system/dispatch/Dispatch.h"
#include "base/system/thread/ThreadBase.h"
#include "core/common/VornaCommon.h"
#include "core/records/UserInfo.h"
#include "core/records/WexError.h"
#include "core/report/ReportHandler.h"

namespace Vorna {

namespace {

// Answers of the older interface.
constexpr int kResultOk = 0;
constexpr int kResultFailed = 1;
constexpr int kResultBadArgument = 4;
constexpr int kResultTooLong = 5;
constexpr int kResultNothingToRead = 7;
constexpr int kResultNoEngine = 9;
constexpr int kResultConnected = 10;
constexpr int kResultNotConnected = 200;
constexpr int kResultAlreadyConnecting = 202;
constexpr int kResultUnknown = 203;
constexpr int kResultPeerStopped = 205;
constexpr int kResultStoppedOther = 204;
constexpr int kResultQueueWaiting = 209;
constexpr int kResultServerFull = 210;
// An answer that keeps the attempt going: the connecting flag stays set.
constexpr int kResultStillConnecting = 109;

// The engine's event number of a failed send: a connector error without statistics.
constexpr int kEventSendFailed = 2;
// Before the session was established: the error answers the connection attempt.
constexpr int kEventBeforeSession = 0;

// The constant first value of the connect log line.
constexpr int kConnectLogMark = 6;
// Open id and account type of the unauthenticated login.
constexpr char kNoOpenId[] = "vorna-none-0000";
constexpr uint16_t kAccountTypeOpenId = 0x1003;

// The connection statistics event and its keys.
constexpr char kConnStatEvent[] = "10070";
constexpr int kConnStatKind = 2;
constexpr int kKeyResultCode = 21601;
constexpr int kKeyResultExt = 21602;
constexpr int kKeyResultExt2 = 21603;
constexpr int kKeyTcpTime = 21611;
constexpr int kKeyKeyTime = 21612;
constexpr int kKeyAuthTime = 21613;
constexpr int kKeyBingoTime = 21614;
constexpr int kKeyRealIP = 31601;
constexpr int kKeyUrl = 31602;
// The engine's phase keys.
constexpr int kPhaseTcp = 0;
constexpr int kPhaseKey = 1;
constexpr int kPhaseAuth = 2;
constexpr int kPhaseBingo = 3;

static_assert(sizeof(void*) >= sizeof(uint64_t), "a posted argument carries a 64-bit server id");

void* PackCode(int code) { return reinterpret_cast<void*>(static_cast<intptr_t>(code)); }
int UnpackCode(void* value) { return static_cast<int>(reinterpret_cast<intptr_t>(value)); }
void* PackId(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint64_t UnpackId(void* value) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)); }

}  // namespace

CVornaConnector::CVornaConnector(const char* url, int maxBufferSize)
    : m_bufferSize(maxBufferSize), m_alive(std::make_shared<std::atomic<bool>>(true)) {
  m_url = url;
}

CVornaConnector::~CVornaConnector() {
  m_alive->store(false);
  // Records may run on another thread than this one: wait for a running one before anything
  // it touches goes.
  VBase::CancelSelectorsAndWait(this);
  CMarl* engine = m_engine.exchange(nullptr);
  // Taken back first: the engine's name step holds the lock that SetNameService waits for.
  if (engine != nullptr) engine->SetNameService(nullptr);
  delete m_nameService;
  m_nameService = nullptr;
  if (engine != nullptr) {
    engine->RemoveObserver(this);
    VBase::CThreadBase* thread = engine;
    VBase::CThreadBase::Destroy(thread, true);
  }
  // The engine thread may have posted in between.
  VBase::CancelSelectorsAndWait(this);
  delete m_route;
  m_route = nullptr;
}

int64_t CVornaConnector::NowMs() { return VBase::CTime::GetTimeTick() / 1000; }

// ---- Own operations ----

void CVornaConnector::SetRouteInfo(const RouteInfoBase& route) {
  RouteInfoBase* copy =
      static_cast<RouteInfoBase*>(static_cast<const VBase::VObject&>(route).Clone());
  delete m_route;
  m_route = copy;
}

int CVornaConnector::GetConnectState() {
  CMarl* engine = m_engine.load();
  if (engine == nullptr) return kResultNoEngine;
  return engine->IsConnected() ? kResultConnected : kResultNotConnected;
}

int CVornaConnector::GetConnectedInfo(ConnectedInfo* out) {
  if (out == nullptr) return kResultBadArgument;
  if (m_engine.load() == nullptr) return kResultNoEngine;
  std::lock_guard<std::mutex> hold(m_infoLock);
  *out = m_connectedInfo;
  return kResultOk;
}

// Report "10070", one per connection outcome (engine thread, or the owner's for a refused
// reconnect):
//   21601 int result code      21602 int result ext        21603 int result ext2
//   21611 int TCP connect ms   21612 int key exchange ms   21613 int authentication ms
//   21614 int session start ms 31601 string real IP        31602 string the connector's url
void CVornaConnector::onConnResultStatic(const Result& result) {
  const int64_t now = NowMs();
  int64_t start;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_endTime = now;
    start = m_startTime;
  }
  if (now <= start) return;

  std::string realIP;
  std::map<int, int> times;
  if (CMarl* engine = m_engine.load()) {
    realIP = engine->GetRealIP();
    engine->GetConnectTimes(times);
  }
  auto phase = [&times](int key) {
    auto it = times.find(key);
    return it != times.end() ? it->second : 0;
  };
  const int tcpTime = phase(kPhaseTcp);
  const int keyTime = phase(kPhaseKey);
  const int authTime = phase(kPhaseAuth);
  const int bingoTime = phase(kPhaseBingo);
  VLOG_INFO("ConnResultStatic result[%d] tcpTime[%d] keyTime[%d] authTime[%d] bingoTime[%d]",
            result.ErrorCode, tcpTime, keyTime, authTime, bingoTime);

  ReportHandler report(kConnStatEvent, true, kConnStatKind, kReportSourceId);
  report.SetInt(kKeyResultCode, result.ErrorCode);
  report.SetInt(kKeyResultExt, result.Ext);
  report.SetInt(kKeyResultExt2, result.Ext2);
  report.SetInt(kKeyTcpTime, tcpTime);
  report.SetInt(kKeyKeyTime, keyTime);
  report.SetInt(kKeyAuthTime, authTime);
  report.SetInt(kKeyBingoTime, bingoTime);
  report.SetString(kKeyRealIP, realIP.c_str());
  report.SetString(kKeyUrl, m_url.c_str());
  report.Report();
}

// ---- IConnectorOld ----

int CVornaConnector::Initialize(const ConnectorInitInfoBase* initInfo) {
  if (initInfo == nullptr) {
    VLOG_ERROR("connector initInfo is null");
    return kResultBadArgument;
  }
  const auto* info = dynamic_cast<const _tagConnectorInitInfo*>(initInfo);
  if (info == nullptr) {
    VLOG_ERROR("initInfo is not ConnectorInitInfo");
    return kResultBadArgument;
  }
  m_initInfo = *info;
  if (m_initInfo.Route != nullptr) SetRouteInfo(*m_initInfo.Route);
  return kResultOk;
}

void CVornaConnector::SetNameService(INameService* service) {
  // Handing in the service already held must not free it.
  if (service == m_nameService) return;
  // The running engine may be inside the service: take it back (this waits for the engine's
  // name step) before the service goes.
  if (CMarl* engine = m_engine.load()) engine->SetNameService(nullptr);
  delete m_nameService;
  m_nameService = service;
}

int CVornaConnector::Connect(int timeout) {
  VLOG_INFO("Connector[%p] is connecting[%d]", static_cast<void*>(this),
            m_connecting.load() ? 1 : 0);
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_stopResult = 0;
    m_stopReason = 0;
    m_stopExtra = 0;
  }
  if (m_connecting.load()) {
    VLOG_INFO("Connector is already connecting abort");
    return kResultAlreadyConnecting;
  }
  m_connectTimeout = timeout;

  const UserInfo user = CVornaCommon::GetInstance().GetUserInfo();
  const VBase::VString openId = user.OpenId.empty() ? VBase::VString(kNoOpenId) : user.OpenId;
  int accountPlatform;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_connectedInfo.AccountInfo.Platform = 0;
    m_connectedInfo.AccountInfo.OpenId = openId;
    accountPlatform = m_connectedInfo.AccountInfo.Platform;
  }
  VLOG_INFO("Connect result[%d] old[%d] new[%d] openID[%s]", kConnectLogMark, accountPlatform,
            m_platform, openId.c_str());
  m_connecting = true;
  return connectNorbin();
}

int CVornaConnector::Reconnect(int timeout) {
  CMarl* engine = m_engine.load();
  if (engine == nullptr) {
    VLOG_ERROR("reconnect fail wex is null");
    return kResultFailed;
  }
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_startTime = NowMs();
  }
  const int rc = engine->Reconnect(timeout);
  if (rc == 0) return kResultOk;
  return rc == -1 ? kResultNotConnected : kResultUnknown;
}

int CVornaConnector::Disconnect() {
  disconnectNorbin();
  VLOG_INFO("disconnect notify observer[%d]", static_cast<int>(GetObservers().size()));
  const Result result(kResultOk);
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnDisconnectProc(result); });
  return kResultOk;
}

int CVornaConnector::Write(const unsigned char* data, int length, const RouteInfoBase& route) {
  if (!IsConnected()) return kResultNotConnected;
  if (length > m_bufferSize) return kResultTooLong;
  if (data == nullptr || length < 1) return kResultBadArgument;
  VBase::VString bytes;
  bytes.assign(reinterpret_cast<const char*>(data), length);
  CMarl* engine = m_engine.load();
  if (engine == nullptr || !engine->IsConnected()) return kResultNotConnected;
  // The engine's sequence number is not passed on.
  engine->Write(bytes, route);
  return kResultOk;
}

int CVornaConnector::Write(const unsigned char* data, int length) {
  if (!IsConnected()) return kResultNotConnected;
  if (length > m_bufferSize) return kResultTooLong;
  if (data == nullptr || length < 1) return kResultBadArgument;
  if (m_initInfo.Route == nullptr) {
    VLOG_ERROR("write fail route is null");
    return kResultBadArgument;
  }
  return Write(data, length, *m_initInfo.Route);
}

int CVornaConnector::Read(VBase::VString& out) {
  CMarl* engine = m_engine.load();
  if (engine != nullptr && engine->Read(out)) return kResultOk;
  return kResultNothingToRead;
}

bool CVornaConnector::IsConnected() {
  CMarl* engine = m_engine.load();
  return engine != nullptr && engine->IsConnected();
}

int CVornaConnector::GetStopReason(int& result, int& reason, int& extra) {
  std::lock_guard<std::mutex> hold(m_infoLock);
  result = m_stopResult;
  reason = m_stopReason;
  extra = m_stopExtra;
  return kResultOk;
}

void CVornaConnector::EnableManualUpdate(bool enable) {
  VBase::CTargetBase::EnableManualUpdate(enable);
}

void CVornaConnector::Update() { UpdateSelectors(); }

// ---- Engine life ----

void CVornaConnector::DetachEngine() {
  CMarl* engine = m_engine.load();
  if (engine == nullptr) return;
  // Once removed (RemoveObserver waits for a running notification) the engine calls nothing
  // here; once its service is taken back (SetNameService waits for its name step) it calls
  // nothing of the service. Only then may the service forget its observer.
  engine->RemoveObserver(this);
  // What the engine posted before it was removed tells of its own session; delivered after the
  // next Connect it would be taken for news of the new one (a stale error ending it, say).
  VBase::CancelSelectorsAndWait(this);
  engine->SetNameService(nullptr);
  if (m_nameService != nullptr) m_nameService->SetObserver(nullptr);
  m_engine = nullptr;
  VBase::CThreadBase* thread = engine;
  VBase::CThreadBase::Destroy(thread, true);
}

int CVornaConnector::connectNorbin() {
  VLOG_INFO("begin to connecting norbin...");
  DetachEngine();

  CMarl* engine = new CMarl();
  m_engine = engine;
  if (m_initInfo.UseNameService) {
    if (m_nameService == nullptr) {
      VLOG_INFO("connect norbin use DefaultNameService");
      // Null when no default name service is part of the process: the engine then connects
      // to the url itself.
      m_nameService = CreateDefaultNameService();
    }
    if (m_nameService != nullptr) engine->SetNameService(m_nameService);
  }
  engine->AddObserver(this);

  VBase::VString openId;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    openId = m_connectedInfo.AccountInfo.OpenId;
  }
  VLOG_INFO("connect norbin platform[none] openid[%s]", openId.c_str());
  CMarl::AccountInfo account;
  account.type = kAccountTypeOpenId;
  account.text = openId;

  const InitializeInfo& sdk = CVornaCommon::GetInstance().GetInitializeInfo();
  const int code = ConvertWexError(engine->Initialize(sdk.GameId, sdk.GameKey.c_str(),
                                                      m_initInfo.ServiceId, m_bufferSize, &account,
                                                      nullptr, m_initInfo.DHInfo.c_str()));
  if (code != 0) {
    VLOG_ERROR("connect norbin initialize error[%d]", code);
    // Answered at once, on the caller's thread.
    NotifyLogin(code);
    return code;
  }

  int64_t start;
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_startTime = NowMs();
    start = m_startTime;
  }
  VLOG_INFO("enter connect this:%p start tick:%" PRId64, static_cast<void*>(this), start);
  if (m_route != nullptr) engine->SetRouteInfo(*m_route);
  if (m_initInfo.ClientType != -1) engine->SetClientType(m_initInfo.ClientType);
  if (m_initInfo.HeadVersion != -1 && m_initInfo.BodyVersion != -1) {
    engine->SetProtocolVersion(m_initInfo.HeadVersion, m_initInfo.BodyVersion);
  }
  engine->Start(m_url.c_str(), m_connectTimeout);
  return kResultOk;
}

void CVornaConnector::disconnectNorbin() {
  VLOG_EVENT("disconnect norbin url:%s", m_url.c_str());
  // The engine stays until the next Connect or this connector's end.
  if (CMarl* engine = m_engine.load()) engine->Finish();
  m_connecting = false;
}

// ---- IMarlObserver (engine thread) ----

void CVornaConnector::PostCode(void (CVornaConnector::*method)(void*), int code) {
  VBase::PerformSelectorOnUIThread(this, method, PackCode(code));
}

void CVornaConnector::OnWexConnected() {
  std::string realIP;
  int64_t serverId = 0;
  if (CMarl* engine = m_engine.load()) {
    realIP = engine->GetRealIP();
    serverId = engine->GetChangedRoute();
  }
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_realIP = realIP;
    m_connectedInfo.RouteInfo.ServerId = static_cast<uint64_t>(serverId);
  }
  onConnResultStatic(Result(kResultOk));
  PostCode(&CVornaConnector::notifyLoginOnMainThread, kResultOk);
}

void CVornaConnector::OnWexReconnected(Result result) {
  onConnResultStatic(result);
  PostCode(&CVornaConnector::notifyReconnectedOnMainThread, result.ErrorCode);
}

void CVornaConnector::OnWexDataSent(uint32_t sequence, Result result, const char* reason) {
  if (result.ErrorCode == 0) return;
  VLOG_INFO("OnWexDataSent seq[%d] error[%s]", static_cast<int>(sequence),
            result.ToString().c_str());
  OnWexError(kEventSendFailed, result, reason);
}

void CVornaConnector::OnWexDataRecved(Result result, const char* reason) {
  if (result.ErrorCode != 0) {
    VLOG_ERROR("OnWexDataRecved error[%d] reason[%s]", result.ErrorCode,
               reason != nullptr ? reason : "");
  }
  PostCode(&CVornaConnector::notifyDataRecvedOnMainThread, result.ErrorCode);
}

void CVornaConnector::OnWexUdpDataRecved(Result result, const char* reason) {
  if (result.ErrorCode != 0) {
    VLOG_ERROR("OnWexUdpDataRecved error[%d] reason[%s]", result.ErrorCode,
               reason != nullptr ? reason : "");
  }
  PostCode(&CVornaConnector::notifyUdpDataRecvedOnMainThread, result.ErrorCode);
}

void CVornaConnector::OnWexUdpDataSent(int value, Result result, const char* reason) {
  (void)value;
  (void)result;
  (void)reason;
}

void CVornaConnector::OnWexRouteChanged(uint64_t serverId) {
  VBase::PerformSelectorOnUIThread(this, &CVornaConnector::notifyRouteChangedOnMainThread,
                                   PackId(serverId));
}

void CVornaConnector::OnWexWaiting(MarlQueueInfo queue) {
  {
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_connectedInfo.WaitingInfo.Pos = queue.iPos;
    m_connectedInfo.WaitingInfo.QueueLen = queue.iQueueLen;
    m_connectedInfo.WaitingInfo.EstimateTime = queue.iEstimateTime;
  }
  VBase::PerformSelectorOnUIThread(this, &CVornaConnector::notifyWaitingOnMainThread);
}

void CVornaConnector::OnWexServerFull() {
  PostCode(&CVornaConnector::notifyLoginOnMainThread, kResultServerFull);
}

void CVornaConnector::OnWexError(int event, Result result, const char* reason) {
  VLOG_ERROR("OnWexError event[%d] error[%d] reason[%s]", event, result.ErrorCode,
             reason != nullptr ? reason : "");
  CMarl* engine = m_engine.load();
  if (engine != nullptr) {
    const std::string realIP = engine->GetRealIP();
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_realIP = realIP;
  }
  if (event != kEventSendFailed) onConnResultStatic(result);
  if ((result.ErrorCode == kResultPeerStopped || result.ErrorCode == kResultStoppedOther) &&
      engine != nullptr) {
    int stopResult = 0;
    int stopReason = 0;
    int stopExtra = 0;
    engine->GetStopReason(stopResult, stopReason, stopExtra);
    std::lock_guard<std::mutex> hold(m_infoLock);
    m_stopResult = stopResult;
    m_stopReason = stopReason;
    m_stopExtra = stopExtra;
  }
  // Before the session: the answer to the attempt; afterwards: a connector error.
  if (event != kEventBeforeSession) {
    PostCode(&CVornaConnector::notifyErrorOnMainThread, result.ErrorCode);
  } else {
    PostCode(&CVornaConnector::notifyLoginOnMainThread, result.ErrorCode);
  }
}

void CVornaConnector::OnWexDestroy(CMarl* engine) {
  (void)engine;
  VLOG_EVENT("OnWexDestroy");
}

// ---- Posted calls (dispatching thread) ----

template <class Fn>
bool CVornaConnector::NotifyObservers(Fn fn) {
  // A copy: an observer may destroy this connector, and with it m_alive.
  const std::shared_ptr<std::atomic<bool>> alive = m_alive;
  for (IServiceObserver* entry : GetObservers()) {
    auto* observer = dynamic_cast<IConnectorObserver*>(entry);
    if (observer == nullptr) continue;
    fn(observer);
    if (!alive->load()) return false;
  }
  return true;
}

ConnectedInfo CVornaConnector::TakeAnswerInfo() {
  std::lock_guard<std::mutex> hold(m_infoLock);
  m_connectedInfo.ExtInfo.assign(m_realIP.data(), static_cast<int>(m_realIP.size()));
  return m_connectedInfo;
}

void CVornaConnector::NotifyLogin(int code) {
  VLOG_INFO("notfyLoginOnMainThread this[%p] size[%d] result[%d]", static_cast<void*>(this),
            static_cast<int>(GetObservers().size()), code);
  if (code != kResultStillConnecting) m_connecting = false;
  // The observers get a copy: one of them may destroy this connector.
  const ConnectedInfo info = TakeAnswerInfo();
  const Result result(code);
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnConnectProc(result, info); });
}

void CVornaConnector::notifyLoginOnMainThread(void* code) { NotifyLogin(UnpackCode(code)); }

void CVornaConnector::notifyReconnectedOnMainThread(void* code) {
  VLOG_INFO("notifyReconnectedOnMainThread this[%p] size[%d]", static_cast<void*>(this),
            static_cast<int>(GetObservers().size()));
  const Result result(UnpackCode(code));
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnReconnectProc(result); });
}

void CVornaConnector::notifyErrorOnMainThread(void* code) {
  const Result result(UnpackCode(code));
  VLOG_ERROR("notifyErrorOnMainThread error[%s]", result.ToString().c_str());
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnConnectorErrorProc(result); });
}

void CVornaConnector::notifyDataRecvedOnMainThread(void* code) {
  if (UnpackCode(code) != 0) return;
  const Result result(kResultOk);
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnDataRecvedProc(result); });
}

void CVornaConnector::notifyUdpDataRecvedOnMainThread(void* code) {
  if (UnpackCode(code) != 0) return;
  const Result result(kResultOk);
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnUdpDataRecvedProc(result); });
}

void CVornaConnector::notifyRouteChangedOnMainThread(void* serverId) {
  const uint64_t id = UnpackId(serverId);
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnRouteChangedProc(id); });
}

void CVornaConnector::notifyWaitingOnMainThread() {
  const ConnectedInfo info = TakeAnswerInfo();
  const Result result(kResultQueueWaiting);
  NotifyObservers([&](IConnectorObserver* observer) { observer->OnConnectProc(result, info); });
}

}  // namespace Vorna
