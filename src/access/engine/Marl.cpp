#include "access/engine/Marl.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "base/storage/log/Log.h"
#include "core/records/WexError.h"
#include "marl/slim/VornaMarlHandle.h"

namespace Vorna {

namespace {

// The connect and reconnect timers' time-out until Start or Reconnect sets one.
constexpr unsigned kDefaultTimeoutSeconds = 15;
// Winsock's version, asked for by the network start-up.
constexpr int kNetVersionMajor = 2;
constexpr int kNetVersionMinor = 2;
// The receive ring's size for a capacity, as the receive queue lays it out: 2 x capacity +
// 4096 bytes (cut to a 32-bit size), of which 16 are the ring's header; each message takes its
// 4-byte length and its bytes, and a push never fills the last free byte.
constexpr int64_t kRingSlack = 4096;
constexpr int64_t kRingHeader = 16;
constexpr int64_t kRingLargest = INT32_MAX - 16;
constexpr int64_t kRingLengthField = 4;

// Copies text into a fixed field of size bytes: at most size bytes, NUL-padded; a text of size
// bytes or more fills the field without a terminator, which the client refuses with its own
// code.
void CopyField(char* field, size_t size, const VBase::VString& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, static_cast<size_t>(text.size())));
}

// A route record as the client's route value. The name keeps its terminator: at most
// kVornaMarlRouteNameSize - 1 bytes.
int FillRoute(const RouteInfoBase& route, VornaMarlRouteParam& value) {
  std::memset(&value, 0, sizeof value);
  switch (route.GetRouteType()) {
    case kRouteTypeZone: {
      const auto& zone = static_cast<const ZoneRouteInfo&>(route);
      value.stZone.dwTypeID = static_cast<uint32_t>(zone.TypeId);
      value.stZone.dwZoneID = static_cast<uint32_t>(zone.ZoneId);
      return kRouteTypeZone;
    }
    case kRouteTypeServer:
      value.stServer.ullServerID = static_cast<const ServerRouteInfo&>(route).ServerId;
      return kRouteTypeServer;
    case kRouteTypeName: {
      const VBase::VString& name = static_cast<const NameRouteInfo&>(route).ServiceName;
      const size_t n =
          std::min(static_cast<size_t>(name.size()), sizeof value.szName - 1);  // room for NUL
      std::memcpy(value.szName, name.data(), n);
      return kRouteTypeName;
    }
    default:
      return 0;
  }
}

}  // namespace

CMarl::CMarl(const VornaMarlCalls& calls)
    : VBase::CThreadBase("CMarl"),
      m_calls(calls),
      m_networkStateAtStart(VBase::INetwork::GetInstance()->GetNetworkState()),
      m_reconnectTimeout(kDefaultTimeoutSeconds) {
  m_calls.net_startup(kNetVersionMajor, kNetVersionMinor);
  VBase::INetwork::GetInstance()->AddObserver(this);
}

CMarl::~CMarl() {
  VLOG_EVENT("CMarl::~CMarl(%p) begin", static_cast<void*>(this));
  VBase::INetwork::GetInstance()->RemoveObserver(this);
  Finish();
  m_calls.net_cleanup();
  delete m_recvQueue.exchange(nullptr);
  // The thread has left its loop (or never ran it), so OnThreadExit has destroyed the client;
  // one that was created but never started is destroyed here.
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler != nullptr) m_calls.destroy(&m_pHandler);
  }
  VLOG_EVENT("CMarl::~CMarl()");
}

const char* CMarl::ErrorText(int code) const {
  const char* text = m_calls.error_string(code);
  return text != nullptr ? text : "";
}

// ---- Observers and name service ----

void CMarl::AddObserver(IMarlObserver* observer) {
  VBase::CScopedLock hold(&m_observerLock);
  if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
    m_observers.push_back(observer);
  }
}

void CMarl::RemoveObserver(IMarlObserver* observer) {
  VBase::CScopedLock hold(&m_observerLock);
  auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  if (it != m_observers.end()) m_observers.erase(it);
}

void CMarl::SetNameService(INameService* service) {
  VBase::CScopedLock hold(&m_observerLock);
  m_nameService = service;
  if (service != nullptr) service->SetObserver(this);
}

void CMarl::ForEachObserver(const char* failText, const std::function<void(IMarlObserver*)>& fn) {
  VBase::CScopedLock hold(&m_observerLock);
  // By index: an observer that removes itself from inside its call (same thread, the lock is
  // re-entrant) leaves a valid loop behind.
  for (size_t i = 0; i < m_observers.size(); ++i) {
    IMarlObserver* observer = m_observers[i];
    if (observer == nullptr) continue;
    try {
      fn(observer);
    } catch (...) {
      VLOG_ERROR("%s", failText);
      return;
    }
  }
}

void CMarl::NotifyError(int event, const Result& result, const char* reason) {
  m_connected.Set(false);
  PauseOnNetworkError(result);
  ForEachObserver("error pObserver error, exception", [&](IMarlObserver* observer) {
    observer->OnWexError(event, result, reason != nullptr ? reason : "");
  });
}

void CMarl::NotifyReconnected(int code) {
  const Result result(code);
  ForEachObserver("reconnected pObserver error, exception",
                  [&](IMarlObserver* observer) { observer->OnWexReconnected(result); });
}

bool CMarl::PauseOnNetworkError(const Result& result) {
  if (result.ErrorCode != 2) return false;
  Pause();
  return true;
}

// ---- State shared with the owner ----

void CMarl::SetState(int state) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_state = state;
}

int CMarl::GetWexState() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_state;
}

std::string CMarl::CurrentUrl() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_currentUrl;
}

bool CMarl::LoggedIn() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_loggedIn;
}

bool CMarl::TakeReconnecting(bool* loggedIn) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  const bool was = m_reconnecting;
  m_reconnecting = false;
  if (loggedIn != nullptr) *loggedIn = m_loggedIn;
  return was;
}

// ---- Owner's operations ----

int CMarl::Initialize(uint64_t gameId, const char* gameKey, int serviceId, int bufferLength,
                      const AccountInfo* account, const AuthInfo* auth, const char* dhPrime) {
  std::unique_lock<std::mutex> hold(m_clientLock);
  if (m_pHandler != nullptr) {
    VLOG_INFO("Initialize m_pHandler != NULL");
    return -1;
  }
  int rc = m_calls.create(&m_pHandler);
  if (rc != 0) {
    m_pHandler = nullptr;
    VLOG_ERROR("CMarl::Initialize init error, %d, %s", rc, ErrorText(rc));
    return rc;
  }
  m_queryInFlight = false;
  m_nameResolved = false;

  MarlAccount accountRecord;
  std::memset(&accountRecord, 0, sizeof accountRecord);
  if (account != nullptr) {
    accountRecord.wType = account->type;
    accountRecord.iFormat = 3;  // text
    CopyField(accountRecord.szValue, sizeof accountRecord.szValue, account->text);
  }
  MarlAuthInfo authRecord;
  std::memset(&authRecord, 0, sizeof authRecord);
  if (auth != nullptr) {
    authRecord.iType = auth->type;
    CopyField(authRecord.szText1, sizeof authRecord.szText1, auth->token);
    CopyField(authRecord.szText2, sizeof authRecord.szText2, auth->token);
  }
  // Without a caller's record the client's own defaults apply (account format 3 with an empty
  // text, no authentication): a zero-filled account would carry format 0, which the client
  // refuses.
  rc = m_calls.init(m_pHandler, static_cast<int64_t>(gameId), serviceId, gameKey, 0, bufferLength,
                    account != nullptr ? &accountRecord : nullptr,
                    auth != nullptr ? &authRecord : nullptr, dhPrime);
  // The record held the auth token: leave no copy of it on the stack.
  std::memset(&authRecord, 0, sizeof authRecord);
  if (rc != 0) {
    VLOG_ERROR("CMarl::Initialize init error, %d, %s", rc, ErrorText(rc));
    return rc;
  }
  hold.unlock();

  if (m_recvQueue.load(std::memory_order_acquire) == nullptr) {
    const unsigned capacity = bufferLength > 0 ? static_cast<unsigned>(bufferLength) : 0u;
    const int64_t ring = std::min<int64_t>(2 * int64_t{capacity} + kRingSlack, kRingLargest);
    m_recvArea = ring - kRingHeader;
    // The client hands out at most its buffer length plus its work headroom per packet.
    m_recvLargest = int64_t{capacity} + kVornaMarlWorkExtra + kRingLengthField;
    m_recvQueue.store(new CLockedDataBuffer(capacity), std::memory_order_release);
  }
  return 0;
}

int CMarl::SetRouteInfo(const RouteInfoBase& route) {
  std::lock_guard<std::mutex> hold(m_clientLock);
  if (m_pHandler == nullptr) {
    VLOG_ERROR("CMarl::SetRouteInfo m_pHandler == NULL");
    return -1;
  }
  VornaMarlRouteParam value;
  const int type = FillRoute(route, value);
  switch (type) {
    case kRouteTypeZone:
      VLOG_INFO("CMarl::SetRouteInfo typeid:%d, zoneid:%d", value.stZone.dwTypeID,
                value.stZone.dwZoneID);
      break;
    case kRouteTypeServer:
      VLOG_INFO("CMarl::SetRouteInfo server id:%" PRId64,
                static_cast<int64_t>(value.stServer.ullServerID));
      break;
    case kRouteTypeName:
      VLOG_INFO("CMarl::SetRouteInfo name:%s", value.szName);
      break;
    default:
      break;
  }
  m_calls.set_route_info(m_pHandler, type, type == 0 ? nullptr : &value);
  return 0;
}

void CMarl::SetClientType(int clientType) {
  std::lock_guard<std::mutex> hold(m_clientLock);
  if (m_pHandler != nullptr) m_calls.set_client_type(m_pHandler, clientType);
}

void CMarl::SetProtocolVersion(int headVersion, int bodyVersion) {
  std::lock_guard<std::mutex> hold(m_clientLock);
  if (m_pHandler != nullptr) m_calls.set_brel_version(m_pHandler, headVersion, bodyVersion);
}

void CMarl::Start(const char* url, int timeoutSeconds) {
  VLOG_INFO("Start url:%s", url != nullptr ? url : "");
  if (url == nullptr) {
    VLOG_ERROR("Start Url is null");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_connectTimer.Start(static_cast<unsigned>(timeoutSeconds));
    m_nameUrl = url;
    m_currentUrl = url;
    m_loggedIn = false;
    m_flushPending = false;
  }
  m_connected.Set(false);
  CThreadBase::Start();
}

uint32_t CMarl::Write(const VBase::VString& data, const RouteInfoBase& route) {
  VLOG_DEBUG("CMarl::Write: data size:%d, route type:%d allowLost:%d", data.size(),
             route.GetRouteType(), route.AllowLost ? 1 : 0);
  SendRecord record;
  record.data = data;
  record.allowLost = route.AllowLost ? 1 : 0;
  record.routeType = FillRoute(route, record.route);
  VBase::CScopedLock hold(&m_sendLock);
  record.sequence = m_sequence++;  // unsigned: wraps at 2^32
  m_sendQueue.push_back(std::move(record));
  return m_sendQueue.back().sequence;
}

bool CMarl::Read(VBase::VString& out) {
  CLockedDataBuffer* queue = m_recvQueue.load(std::memory_order_acquire);
  if (queue == nullptr || !queue->Pop(out)) return false;
  m_recvQueued.fetch_sub(out.size() + kRingLengthField, std::memory_order_acq_rel);
  return true;
}

bool CMarl::IsConnected() { return m_connected.Get(); }

int CMarl::Reconnect(int timeoutSeconds) {
  VLOG_INFO("CMarl::Reconnect()");
  bool hasClient;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    hasClient = m_pHandler != nullptr;
  }
  bool loggedIn;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    loggedIn = m_loggedIn;
    if (hasClient && loggedIn) {
      // A record held for its flush stays held: the resume settles it (SettlePendingFlush).
      // Armed before the resume, so the engine thread never checks a stale timer.
      m_reconnectTimeout = static_cast<unsigned>(timeoutSeconds);
      m_reconnectTimer.Start(m_reconnectTimeout);
    }
  }
  if (!hasClient || !loggedIn) {
    NotifyReconnected(200);
    return -1;
  }
  Resume(true);
  return 0;
}

int CMarl::Finish() {
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    VLOG_EVENT("CMarl::Finish url:%s", m_currentUrl.c_str());
    m_state = WEX_STOPPING;
    m_loggedIn = false;
  }
  m_connected.Set(false);
  Stop();
  return 0;
}

std::string CMarl::GetRealIP() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_realIP;
}

int64_t CMarl::GetChangedRoute() {
  std::lock_guard<std::mutex> hold(m_clientLock);
  if (m_pHandler == nullptr) return 0;
  return m_calls.get_changed_route(m_pHandler);
}

int CMarl::GetStopReason(int& result, int& reason, int& extra) {
  std::lock_guard<std::mutex> hold(m_stateLock);
  result = m_stopResult;
  reason = m_stopReason;
  extra = m_stopExtra;
  return 0;
}

bool CMarl::GetConnectTimes(std::map<int, int>& times) {
  VornaMarlPhaseTimes phase;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr || !m_calls.get_phase_times(m_pHandler, &phase)) return false;
  }
  times.clear();
  const int64_t points[] = {phase.start, phase.connected, phase.keyDone, phase.authDone,
                            phase.lastDone};
  for (int i = 0; i < 4; ++i) {
    const int64_t d = points[i + 1] - points[i];
    times[i] = d < 0 ? -1 : static_cast<int>(std::min<int64_t>(d, INT32_MAX));
  }
  return true;
}

// ---- Thread slots ----

void CMarl::OnThreadStart() {
  m_firstWaiting = false;
  const std::string url = CurrentUrl();
  VLOG_INFO("CMarl::OnThreadStart:%p, url:%s", static_cast<void*>(this), url.c_str());
  if (NameServiceStep()) return;

  // The name service may have chosen another address.
  const std::string target = CurrentUrl();
  int parseTime = 0;
  int rc = 0;
  std::string realIP;
  bool haveIP = false;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) {
      VLOG_ERROR("CMarl::OnThreadStart m_pHandler == NULL");
      return;
    }
    rc = m_calls.start(m_pHandler, target.c_str(), &parseTime);
    const char* ip = m_calls.get_real_ip(m_pHandler);
    if (ip != nullptr) {
      realIP = ip;
      haveIP = true;
    }
  }
  if (haveIP) {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_realIP = realIP;
  }
  VLOG_INFO("vorna_marlapi_start return %d, parseTime:%d, realIP:%s", rc, parseTime,
            realIP.c_str());
  if (rc != 0) {
    VLOG_ERROR("start failed return %d, for %s, parseTime:%d", rc, target.c_str(), parseTime);
    // Paused (or stopped) before the observers hear of it: a Reconnect they make in answer must
    // find the pause already asked for, or its resume would be undone by the pause after it.
    if (rc == -6) {
      Pause();
    } else {
      Stop();
    }
    NotifyError(0, Result(ConvertWexError(rc)), ErrorText(rc));
    return;
  }
  SetState(WEX_CONNECTING);
}

bool CMarl::NameServiceStep() {
  if (m_nameResolved.load()) return false;
  {
    VBase::CScopedLock hold(&m_observerLock);
    if (m_nameService != nullptr) {
      if (!m_queryInFlight.load()) {
        m_queryInFlight = true;
        m_nameResolved = false;
        std::string nameUrl;
        {
          std::lock_guard<std::mutex> state(m_stateLock);
          nameUrl = m_nameUrl;
        }
        m_nameService->QueryName(nameUrl.c_str());
      }
      // The answer may have come inside QueryName and cleared the service.
      if (m_nameService != nullptr) m_nameService->Update();
      return true;
    }
  }
  // No service (any more): a query it never answered is dropped, and the url given to Start is
  // the one to connect to.
  m_queryInFlight = false;
  m_nameResolved = true;
  std::string url;
  {
    std::lock_guard<std::mutex> state(m_stateLock);
    m_currentUrl = m_nameUrl;
    url = m_currentUrl;
  }
  VLOG_INFO("CMarl::OnThreadStart no name service, connecting to url:%s", url.c_str());
  return false;
}

void CMarl::OnQueryNameResult(_tagVelResult result, _tagIPCollection& addresses) {
  m_queryInFlight = false;
  if (result.ErrorCode != 0 || addresses.IPList.Count() == 0) {
    m_nameResolved = false;
    VLOG_ERROR("OnQueryNameResult Error:%d, %s", result.ErrorCode, result.Reason.c_str());
    NotifyError(0, Result(2), "Network Exception");
    return;
  }
  m_addresses = addresses;
  const VBase::VString& first = m_addresses.IPList.FirstVString();
  if (first.empty()) {
    m_nameResolved = false;
    VLOG_ERROR("OnQueryNameResult Error: ip list is empty");
    NotifyError(0, Result(1), "ip list is empty");
    return;
  }
  m_nameResolved = true;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_currentUrl.assign(first.data(), static_cast<size_t>(first.size()));
  }
  VLOG_INFO("OnQueryNameResult Sussess and choose real url:%s", CurrentUrl().c_str());
  OnThreadStart();
}

void CMarl::OnThreadResume() {
  m_firstWaiting = false;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) {
      VLOG_ERROR("Resunme but m_pHandler is null");
      return;
    }
  }
  bool loggedIn;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    if (m_state == WEX_CONNECTING || m_state == WEX_CONNECTED) {
      VLOG_DEBUG("CMarl is already[%d] on WEX_CONNECTING or WEX_CONNECTED", m_state);
      return;
    }
    loggedIn = m_loggedIn;
    if (!loggedIn) m_connectTimer.Start(m_reconnectTimeout);
  }
  SettlePendingFlush();
  if (!loggedIn) {
    // Nothing was ever established: start afresh under the restarted connect timer.
    OnThreadStart();
    return;
  }

  const std::string url = CurrentUrl();
  int parseTime = 0;
  int rc;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) return;
    rc = m_calls.resume(m_pHandler, url.c_str(), &parseTime);
  }
  VLOG_INFO("OnThreadResume ret: %d", rc);
  if (rc != 0) {
    VLOG_ERROR("marlapi_resume failed return %d, for %s, url:%s", rc, ErrorText(rc), url.c_str());
    // Paused before the report, as above: a Reconnect made in answer then resumes the engine.
    if (rc == -9 || rc == -6) {
      Pause();
    } else {
      Stop();
    }
    NotifyReconnected(ConvertWexError(rc));
    return;
  }
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_reconnecting = true;
}

void CMarl::SettlePendingFlush() {
  bool pending;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    pending = m_flushPending;
    m_flushPending = false;
  }
  if (!pending) return;
  // The client starts or resumes on empty buffers, so what the flush has not sent by now is
  // never sent: one last flush tells whether the record went out, and the record is reported
  // with its outcome, success or failure, rather than dropped without a word.
  int rc;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    rc = m_pHandler != nullptr ? m_calls.flush(m_pHandler) : -1;
  }
  const char* reason = ErrorText(rc);
  if (rc != 0) VLOG_ERROR("flush error before the resume, return %d(%s)\n", rc, reason);
  ReportSent(m_current.sequence, ConvertWexError(rc), reason);
}

bool CMarl::CheckTimeOut() {
  bool connectExpired = false;
  bool reconnectExpired = false;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    if (m_connectTimer.IsRunning()) {
      if (m_connectTimer.IsInTime()) return false;
      // Not stopped: every later check fires again until a resume restarts it.
      connectExpired = true;
    } else if (m_reconnectTimer.IsRunning() && m_reconnecting && !m_reconnectTimer.IsInTime()) {
      m_reconnecting = false;
      reconnectExpired = true;
    }
  }
  // An expired attempt pauses the engine before the report, so that a Reconnect made in answer
  // to it is not undone by a pause that comes after.
  if (connectExpired) {
    VLOG_ERROR("CMarl::isTimeOut connecting time out, url:%s", CurrentUrl().c_str());
    Pause();
    NotifyError(0, Result(3), "connect timeout");
    return true;
  }
  if (reconnectExpired) {
    VLOG_ERROR("CMarl::isTimeOut reconnecting time out, url:%s", CurrentUrl().c_str());
    Pause();
    NotifyReconnected(3);
    return true;
  }
  return false;
}

bool CMarl::OnThreadProc() {
  if (CheckTimeOut()) {
    VLOG_ERROR("CMarl::OnThreadProc checkTimeOut. url:%s", CurrentUrl().c_str());
    return true;
  }
  if (!m_nameResolved.load()) {
    if (NameServiceStep()) {
      Sleep(10);
      return true;
    }
    // The service was taken away before it answered, so nothing has started the client yet:
    // start it now by the url as given, as when there never was a service. The client is
    // stepped from the next tick on.
    OnThreadStart();
    return true;
  }
  bool idle = false;
  if (!Update(idle)) {
    VLOG_ERROR("CMarl::OnThreadProc update false");
    Stop();
    return true;
  }
  if (idle && --m_idleCounter <= 0) {
    m_idleCounter = 10;
    Sleep(10);
  }
  return true;
}

void CMarl::OnThreadPause() { VLOG_INFO("CMarl::OnThreadPause"); }

void CMarl::OnThreadExit() {
  VLOG_EVENT("CMarl::OnThreadExit:%p, url:%s", static_cast<void*>(this), CurrentUrl().c_str());
  m_connected.Set(false);
  bool hadClient;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    hadClient = m_pHandler != nullptr;
  }
  if (hadClient) {
    SetState(WEX_STOPPING);
    {
      std::lock_guard<std::mutex> hold(m_clientLock);
      if (m_pHandler != nullptr) {
        m_calls.stop(m_pHandler);
        m_calls.destroy(&m_pHandler);
        m_pHandler = nullptr;
      }
    }
    SetState(WEX_STOPPED);
  }
  ForEachObserver("destroy pObserver error, exception",
                  [&](IMarlObserver* observer) { observer->OnWexDestroy(this); });
}

void CMarl::OnNetworkStateChanged(VBase::VNetworkState state) {
  const bool connected = m_connected.Get();
  VLOG_INFO("CMarl::OnNetworkStateChanged preNetworkState:%d, state:%d, isConnected:%d",
            m_networkStateAtStart, state, connected ? 1 : 0);
  if (connected) VBase::CNetworkObserver::OnNetworkStateChanged(state);
}

}  // namespace Vorna
