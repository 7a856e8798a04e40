/*
 * Translates between integer-code calls and a factory-made connector, in both directions. Going
 * down, each call maps the connector's bool answer to 0 or an error code of its own; going up, a
 * callback converts the result once and hands it to the observers through Notify. The order of
 * calls matters: EnableManualUpdate first, then Initialize, which creates the connector, then
 * Connect; until a connector exists, Connect, Disconnect and Read answer 1 and the writes 200. The
 * callbacks also keep the last server stop, which GetStopReason reads later.
 */
#include "access/common/CommonConnector.h"

#include "access/entry/Access.h"
#include "access/entry/ConnectorFactory.h"
#include "base/storage/log/Log.h"
#include "connector/records/RouteInfo.h"
#include "core/records/RouteInfo.h"

namespace Vorna {

namespace {

// The inner connector's connect time-out when the caller gave none.
constexpr int kDefaultTimeoutSeconds = 10;

// Connector states of OnStateChangedProc that reach the observers.
constexpr int kStateReconnected = 2;
constexpr int kStateDisconnected = 4;
// The stop code whose values GetStopReason keeps.
constexpr int kStoppedByServer = 205;

}  // namespace

CCommonConnector::CCommonConnector(int type, int platform, const char* url, int maxBufferSize,
                                   int timeout)
    : m_type(type), m_platform(platform), m_bufferSize(maxBufferSize), m_timeout(timeout) {
  m_url = url;
}

CCommonConnector::~CCommonConnector() {
  if (m_connector != nullptr) {
    // Detached before the connector is destroyed, so that it no longer holds a pointer to this
    // object, whose members are about to go.
    m_connector->ClearObserver();
    // The process-wide factory itself, not through the entry: a connection that outlives the
    // SDK's teardown must not bring a released entry back.
    ConnectorFactory::GetInstance().DestroyConnector(m_connector);
    m_connector = nullptr;
  }
}

int CCommonConnector::Initialize(const ConnectorInitInfoBase* initInfo) {
  if (initInfo == nullptr) {
    VLOG_ERROR("initInfo is null");
    return 4;
  }
  // A checked cast, because callers pass the base type: a record of another derived type gives
  // null here and is refused with 4 instead of being misread.
  const auto* info = dynamic_cast<const _tagConnectorInitInfo*>(initInfo);
  if (info == nullptr) {
    VLOG_ERROR("initInfo is not ConnectorInitInfo");
    return 4;
  }

  Conn::GInitializeInfo record;
  record.EncMethod = info->EncMethod;
  record.KeyMaking = info->KeyMaking;
  record.DHInfo = info->DHInfo;
  record.MaxBufferSize = m_bufferSize;
  // Anything below 1 counts as not given: 0 or -5 becomes 10, while 1 stays 1.
  record.Timeout = m_timeout < 1 ? kDefaultTimeoutSeconds : m_timeout;
  record.UnitID = static_cast<int64_t>(info->ServiceId);
  // Only a name route contributes: its name is the inner connector's service name.
  if (info->Route != nullptr && info->Route->GetRouteType() == kRouteTypeName) {
    record.ServiceName = static_cast<const NameRouteInfo*>(info->Route)->ServiceName;
  }
  // Built in a fresh local and assigned whole, so a repeated call without a name route resets
  // ServiceName to its default instead of keeping the earlier name.
  m_initInfo = record;

  if (m_connector != nullptr) return 1;
  IConnectorFactory* factory = Access::GetInstance().GetConnectorFactory();
  // Here and when creation fails, m_connector stays null, so Initialize may be called again.
  if (factory == nullptr) return 1;
  // The manual-update choice is handed over at creation, which is why EnableManualUpdate refuses
  // changes once Initialize has succeeded.
  m_connector = factory->CreateConnector(m_type, m_manualUpdate, false, 0);
  if (m_connector == nullptr) {
    m_initialized = false;
    return 1;
  }
  m_connector->Initialize(&m_initInfo);
  m_connector->SetObserver(this);
  m_initialized = true;
  return 0;
}

void CCommonConnector::SetNameService(INameService* service) { (void)service; }

int CCommonConnector::Connect(int timeout) {
  (void)timeout;
  if (m_connector == nullptr) return 1;
  VLOG_INFO("Connect platform[%d] url[%s]", m_platform, m_url.c_str());
  // 0 says only that the connector took the request; observers get the outcome later, through
  // OnConnected.
  return m_connector->Connect(m_platform, m_url.c_str(), true) ? 0 : 201;
}

int CCommonConnector::Reconnect(int timeout) {
  (void)timeout;
  return 10;
}

int CCommonConnector::Disconnect() {
  if (m_connector == nullptr) return 1;
  m_connector->Disconnect();
  return 0;
}

int CCommonConnector::Write(const unsigned char* data, int length, const RouteInfoBase& route) {
  (void)route;
  // Arguments are checked before the connection, so a null buffer on a closed connection gives 4,
  // not 200.
  if (data == nullptr || length < 1) return 4;
  // IsConnected is also false without a connector, so this check guards the pointer used below.
  if (!IsConnected()) return 200;
  const Conn::RouteInfoBase defaultRoute;
  return m_connector->Write(reinterpret_cast<const char*>(data), length, &defaultRoute) ? 0 : 207;
}

int CCommonConnector::Write(const unsigned char* data, int length) {
  if (data == nullptr || length < 1) return 4;
  if (!IsConnected()) return 200;
  // Passes no route at all, where the other overload passes a default-constructed one.
  return m_connector->Write(reinterpret_cast<const char*>(data), length, nullptr) ? 0 : 207;
}

int CCommonConnector::Read(VBase::VString& out) {
  if (m_connector == nullptr) return 1;
  return m_connector->Read(out) ? 0 : 7;
}

bool CCommonConnector::IsConnected() {
  return m_connector != nullptr && m_connector->IsConnected();
}

int CCommonConnector::GetStopReason(int& result, int& reason, int& extra) {
  // All three are 0 until the first stop with code 205.
  result = m_stopCode;
  reason = m_stopExt;
  extra = m_stopExt2;
  return 0;
}

void CCommonConnector::EnableManualUpdate(bool enable) {
  if (m_initialized) {
    VLOG_WARNING("EnableManualUpdate should be called before Initialize.");
    return;
  }
  VLOG_INFO("set enable manual update (%d).", enable ? 1 : 0);
  m_manualUpdate = enable;
}

void CCommonConnector::Update() {
  // Does nothing unless manual update was chosen, so an owner may call it on every tick in either
  // mode.
  if (m_connector != nullptr && m_manualUpdate) m_connector->Update();
}

Result CCommonConnector::ToResult(const Conn::ConnectorResult& result) {
  return Result(result.errorCode, result.ext, result.ext2, result.reason.c_str());
}

template <class Fn>
void CCommonConnector::Notify(Fn fn) {
  for (IServiceObserver* entry : GetObservers()) {
    // The list holds plain service observers too; those that are not connector observers are
    // skipped.
    if (auto* observer = dynamic_cast<IConnectorObserver*>(entry)) fn(observer);
  }
}

void CCommonConnector::OnConnected(Conn::IConnector* connector,
                                   const Conn::ConnectorResult& result) {
  (void)connector;
  VLOG_INFO("OnConnected result[%s]", result.ToString().c_str());
  const Result converted = ToResult(result);
  Notify([&](IConnectorObserver* o) { o->OnConnectProc(converted, m_connectedInfo); });
}

void CCommonConnector::OnDisconnectProc(Conn::IConnector* connector,
                                        const Conn::ConnectorResult& result) {
  (void)connector;
  VLOG_INFO("OnDisconnectProc result[%s]", result.ToString().c_str());
  const Result converted = ToResult(result);
  Notify([&](IConnectorObserver* o) { o->OnDisconnectProc(converted); });
}

void CCommonConnector::OnStateChangedProc(Conn::IConnector* connector, int state,
                                          const Conn::ConnectorResult& result) {
  (void)connector;
  VLOG_INFO("OnStateChangedProc state[%d] result[%s]", state, result.ToString().c_str());
  const Result converted = ToResult(result);
  // Only states 2 and 4 go further; another value, such as 3, is logged and dropped.
  if (state == kStateReconnected) {
    Notify([&](IConnectorObserver* o) { o->OnReconnectProc(converted); });
  } else if (state == kStateDisconnected) {
    // Stored before the observers are told, so a GetStopReason call made inside
    // OnConnectorErrorProc already sees this stop. Other codes leave the stored values alone:
    // after a stop with 205, ext 3 and ext2 7, a later stop with code 2 still leaves 205, 3 and 7
    // to be read.
    if (result.errorCode == kStoppedByServer) {
      m_stopCode = result.errorCode;
      m_stopExt = result.ext;
      m_stopExt2 = result.ext2;
    }
    Notify([&](IConnectorObserver* o) { o->OnConnectorErrorProc(converted); });
  }
}

void CCommonConnector::OnDataRecvedProc(Conn::IConnector* connector,
                                        const Conn::ConnectorResult& result) {
  (void)connector;
  VLOG_INFO("OnDataRecvedProc[%s]", result.ToString().c_str());
  // Whatever the connector's code: messages are waiting.
  const Result ready(0);
  Notify([&](IConnectorObserver* o) { o->OnDataRecvedProc(ready); });
}

}  // namespace Vorna
