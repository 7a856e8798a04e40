/*
 * Public side of a connection: takes requests from the application, records them under one mutex
 * and leaves the network work to a periodic tick. Connect, RelayConnect and Disconnect only set
 * state and queue an action; innerUpdate is the tick, run by Update in manual mode and by
 * RunOperation on the operation queue otherwise. Initialize must come before Connect, and
 * SetAuthInfo too unless the channel is 0. Observers are reached through _helper, and getters
 * return copies made under the mutex.
 */
#include "connector/connector/Connector.h"

#include <cinttypes>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/info/System.h"
#include "base/system/operation/OperationQueue.h"
#include "core/monitor/VornaLifeRecorder.h"
#include "core/report/ReportTestEnv.h"

namespace Vorna {
namespace Conn {

namespace {

const char* TrueFalse(bool flag) { return flag ? "true" : "false"; }

void MonitorCall(const char* method) { ReportTestEnv("monitor", method, "", true, 0, 0, 0); }

}  // namespace

// Picks the transport from the type; the other constructor does the real work and accepts a
// transport made by the caller.
Connector::Connector(int type, bool manualUpdate, bool autoReconnect, int msgMask, int64_t objId)
    : Connector(type, manualUpdate, autoReconnect, msgMask, objId, CreateTransport(type)) {}

// Both message masks start from the same msgMask. The connector takes ownership of the transport.
Connector::Connector(int type, bool manualUpdate, bool autoReconnect, int msgMask, int64_t objId,
                     std::unique_ptr<NorbinAPI::INorbinAPI> transport)
    : _type(type),
      _manualUpdate(manualUpdate),
      _autoReconnect(autoReconnect),
      _clientMsgMask(msgMask),
      _serverMsgMask(msgMask) {
  MonitorCall("Connector::Connector");
  VLOG_EVENT("Connector(%p) type:%d, manualUpdate:%d, autoReconnect:%d, MsgMask:%d, objId:%lld",
             this, type, manualUpdate ? 1 : 0, autoReconnect ? 1 : 0, msgMask,
             static_cast<long long>(objId));
  if (manualUpdate) _helper.EnableManualUpdate(true);
  _handler = std::move(transport);
  VBase::INetwork* network = VBase::INetwork::GetInstance();
  _networkState = network->GetNetworkState();
  network->AddObserver(this);
  // Kept as the last step: once the operation is queued a worker may enter RunOperation, so the
  // helper, transport and network state must be in place by then. In manual mode nothing is queued
  // and the owner calls Update.
  if (!manualUpdate) {
    VBase::OperationQueue::GetInstance()->AddOperation(
        this, static_cast<VBase::OperationMethod>(&Connector::RunOperation), nullptr, true);
  }
}

// Teardown goes from the outside in: first the sources of callbacks are cut off, then the
// connection is closed, then the transport and the settings are freed.
Connector::~Connector() {
  VLOG_EVENT("~Connector(%p) begin", this);
  VBase::INetwork::GetInstance()->RemoveObserver(this);
  _helper.SetObserver(nullptr);
  _helper.SetPlusObserver(nullptr);
  // A connector retired on a queue worker: no delivery may start or still run on the owning
  // thread while the members go (the proxy's lock waits for one that runs).
  _helper.Disable();
  // Disconnect() would only queue an action for a tick that no longer comes, so the direct form is
  // used. It has to run while _handler still exists.
  disconnect();
  _running = false;
  _handler.reset();
  {
    // A holder of the pointer returned by initInfo() keeps its configuration alive past this
    // reset.
    VBase::CScopedLock lock(&_mutex);
    _initInfo.reset();
    _route.reset();
  }
  VLOG_EVENT("~Connector(%p) end", this);
}

// In manual mode the object is gone when this returns. In automatic mode a worker may be inside
// RunOperation, so the connector is only marked and the worker ends it. In both cases the caller
// must not use the pointer afterwards.
void Connector::Release() {
  if (_manualUpdate) {
    delete this;
    return;
  }
  // Disabled before the mark is set: once _finalize is true a worker may retire the connector, and
  // _helper could no longer be touched here.
  _helper.Disable();
  _finalize = true;
}

// One pass of the automatic loop. It either cancels the operation or puts it to sleep for
// _loopInterval milliseconds, so the tick repeats until Release.
void Connector::RunOperation(VBase::ObjectOperation* operation, void*) {
  if (!_started) {
    if (_finalize) {
      // Returns straight after cancelling, without touching members again.
      operation->Cancel(true);
      return;
    }
    // Not connected yet: wait an interval instead of spinning a worker.
    operation->Sleep(_loopInterval);
    return;
  }
  innerUpdate();
  // Tested after the tick, so a Release during innerUpdate takes effect in this pass and not one
  // interval later. A started connector released between passes still gets one last tick.
  if (_finalize) {
    operation->Cancel(true);
  } else {
    operation->Sleep(_loopInterval);
  }
}

// Works on a clone, so the caller may free its info and does not see the defaults written into it.
// A null info or a failed clone leaves the earlier configuration in place.
void Connector::Initialize(const InitializeInfo* info) {
  MonitorCall("Connector::Initialize");
  std::shared_ptr<InitializeInfo> copy;
  if (info != nullptr) copy.reset(static_cast<InitializeInfo*>(info->Clone()));
  if (!copy) {
    VLOG_ERROR("_initInfo is null");
    return;
  }
  if (copy->Timeout == 0) {
    copy->Timeout = kDefaultTimeoutSeconds;
    VLOG_WARNING("[Connector:%p]: Timeout is 0, set to default(%d).", this, copy->Timeout);
  }
  // Here 0 does not mean a default value but leaves the current interval as it is.
  if (copy->LoopInterval != 0) {
    _loopInterval = copy->LoopInterval;
    VLOG_INFO("[Connector:%p]: Set loop interval to %d(ms).", this, copy->LoopInterval);
  }
  // Must be settled before the two message limits, which fall back to it. With MaxBufferSize 4096,
  // MaxSendMessage 0 and MaxRecvMessage 1024, the limits become 4096 and 1024.
  if (copy->MaxBufferSize == 0) {
    copy->MaxBufferSize = kDefaultMaxBufferSize;
    VLOG_INFO("[Connector:%p]: MaxBufferSize is 0, set to default(%d).", this, copy->MaxBufferSize);
  }
  if (copy->MaxSendMessage == 0) {
    copy->MaxSendMessage = copy->MaxBufferSize;
    VLOG_INFO("[Connector:%p]: MaxSendMessage is 0, set to MaxBufferSize(%d).", this,
              copy->MaxSendMessage);
  }
  if (copy->MaxRecvMessage == 0) {
    copy->MaxRecvMessage = copy->MaxBufferSize;
    VLOG_INFO("[Connector:%p]: MaxRecvMessage is 0, set to MaxBufferSize(%d).", this,
              copy->MaxRecvMessage);
  }
  {
    // The copy is published only when complete, so readers do not see half-set values. Clearing
    // the list drops actions still waiting, including a Connect queued before this call, and makes
    // the init action the first one.
    VBase::CScopedLock lock(&_mutex);
    _initInfo = std::move(copy);
    _actions.clear();
    _actions.push_back(kActionInit);
  }
  VornaLifeRecorder::GetInstance().SetStage(VornaLifeRecorder::kStageConnectorInitialized);
}

// Stores the whole list in _cursor but requests the first URL only. True means that the request
// was queued, not that a connection exists; the outcome comes later through the observer.
bool Connector::Connect(int channel, const VBase::VArray& urls, bool clear) {
  MonitorCall("Connector::Connect");
  if (urls.Count() == 0) {
    VLOG_ERROR("[Connector:%p]: Connect url list is empty", this);
    return false;
  }
  bool noNetwork = false;
  bool ok = false;
  ConnectorResult noNetworkResult;
  {
    VBase::CScopedLock lock(&_mutex);
    _channel = channel;
    std::vector<std::string> list;
    for (int i = 0; i < urls.Count(); ++i) {
      const char* text = urls.CStringAtIndex(i);
      // A null entry becomes an empty string, which keeps list positions equal to those in urls.
      // If it is the first one, connectReq refuses it.
      list.emplace_back(text != nullptr ? text : "");
    }
    _cursor.SetUrls(list);
    ok = connectReq(list[0].c_str(), clear, noNetwork);
    // Copied while the lock is still held, because another thread could change _result before the
    // observer is called.
    noNetworkResult = _result;
  }
  // The observer is told at once, but never from under the connector's mutex.
  if (noNetwork) _helper.OnConnected(Face(), noNetworkResult);
  return ok;
}

bool Connector::Connect(int channel, const char* url, bool clear) {
  VLOG_INFO("Connect to channel:%d, url:%s, clear?:%s", channel, url != nullptr ? url : "empty",
            TrueFalse(clear));
  // The call is reported to the monitor only on this path; otherwise the list overload reports it,
  // and doing so here would count it twice.
  if (url == nullptr || url[0] == '\0') {
    MonitorCall("Connector::Connect");
    VLOG_ERROR("url is null");
    return false;
  }
  VBase::VArray urls;
  urls.Add(url);
  return Connect(channel, urls, clear);
}

// The early checks return before any state is touched, so a missing configuration or URL leaves
// the connector as it was. After that the counters and flags are reset for a new attempt.
// noNetwork is set only for the unreachable case and asks the caller to notify the observer once
// the mutex is released.
bool Connector::connectReq(const char* url, bool clear, bool& noNetwork) {
  // Called with the mutex held.
  noNetwork = false;
  VLOG_INFO("[Connector:%p]: Connect url:%s, channel:%d, clear?:%d", this, url, _channel,
            clear ? 1 : 0);
  if (!_initInfo) {
    VLOG_ERROR("Initialize must be called first!");
    return false;
  }
  if (url == nullptr || url[0] == '\0') {
    VLOG_ERROR("Connect url is null");
    return false;
  }
  if (_isConnecting) {
    VLOG_WARNING(
        "Connector is connecting to the server, please try again after connector callback");
  }
  _url = url;
  _retryCount = 0;
  _isConnecting = true;
  _isReconnecting = false;
  _isRelayconnecting = false;
  _idle = false;
  _urlRetryCount = 0;
  if (clear) clearSendQueueLocked();
  _started = true;
  // Without SetAuthInfo only channel 0 can go on. It gets a placeholder app id and the device id
  // as its open id, filled in only where empty, so a later connect keeps the same identity.
  if (!_authInfoSet) {
    if (_channel != 0) {
      VLOG_ERROR("Connector::connectReq should call setUserInfo first");
      return false;
    }
    if (_appId.empty()) _appId = "00000";
    if (_account.OpenId.empty()) {
      const char* udid = VBase::CSystem::GetUdid();
      _account.OpenId = udid != nullptr ? udid : "vorna-none-0000";
    }
  }
  // Asks the system instead of trusting _networkState, which is only as recent as the last
  // notification.
  if (freshNetworkState() == VBase::kNetworkNotReachable) {
    _running = false;
    VLOG_ERROR("Network is not reachable, please try again later");
    _result.Reset(kErrorNetwork, "there's not network, please try again later");
    noNetwork = true;
    return false;
  }
  // Nothing is sent from the caller's thread; the tick finds this action and does the connecting.
  _actions.push_back(kActionConnect);
  _running = true;
  return true;
}

// Asks to resume an earlier session, so it needs a URL that was once connected. After Disconnect
// it is refused, because _idle stays set until the next Connect. True means queued, as with
// Connect.
bool Connector::RelayConnect() {
  MonitorCall("Connector::RelayConnect");
  if (_networkState == VBase::kNetworkNotReachable) {
    VLOG_ERROR("[Connector:%p]: there's no network, please try again later", this);
    return false;
  }
  if (_idle || connectedUrl().empty()) {
    VLOG_WARNING("[Connector:%p]: Connector has not connected, please connect first...", this);
    return false;
  }
  if (_connected || _isConnecting || _isReconnecting || _isRelayconnecting) {
    VLOG_WARNING("[Connector:%p]: doing connecting or connected", this);
    return false;
  }
  // The flag is raised before the action is queued, so a tick that picks the action up at once
  // already sees it.
  setRelayconnecting(true);
  _running = true;
  addAction(kActionRelayConnect);
  return true;
}

// Drops the attempt flags at once but leaves the closing to the tick. _idle marks the stop as
// wanted: it blocks RelayConnect and keeps a returning network from setting _running.
void Connector::Disconnect() {
  MonitorCall("Connector::Disconnect");
  VBase::CScopedLock lock(&_mutex);
  VLOG_INFO("[Connector:%p]: Disconnect url:%s, openid:%s, sendbuffer size:%d", this, _url.c_str(),
            _account.OpenId.c_str(), static_cast<int>(_sendQueue.size()));
  _isConnecting = false;
  _isReconnecting = false;
  _isRelayconnecting = false;
  _idle = true;
  _actions.push_back(kActionDisconnect);
}

// False means either that the queue does not exist yet or that it holds nothing; the caller cannot
// tell which.
bool Connector::Read(VBase::VString& out) {
  VBase::CScopedLock lock(&_mutex);
  return _tcpRecvQueue && _tcpRecvQueue->Pop(out);
}

bool Connector::ReadUDP(VBase::VString& out) {
  VBase::CScopedLock lock(&_mutex);
  return _udpRecvQueue && _udpRecvQueue->Pop(out);
}

// Differs from WriteUDP only in the third argument, which selects the UDP path of writeData.
bool Connector::Write(const char* data, int length, const RouteInfoBase* route) {
  return writeData(data, length, false, route);
}

bool Connector::WriteUDP(const char* data, int length, const RouteInfoBase* route) {
  return writeData(data, length, true, route);
}

// For manual mode only, where the calling thread drives both the tick and the helper's selectors.
// In automatic mode it is refused, since a worker already runs innerUpdate.
bool Connector::Update() {
  if (!_manualUpdate) {
    VLOG_WARNING(
        "[Connector:%p]: you have created a AutoUpdate Connector. API:Update is not supported!",
        this);
    return false;
  }
  const bool ret = innerUpdate();
  _helper.UpdateSelectors();
  return ret;
}

// On false *out is left untouched, so its old content must not be taken for a live address.
bool Connector::GetConnectedInfo(ConnectedInfo* out) {
  if (out == nullptr || !_connected) return false;
  // The server id is the one the tick cached: asking the transport here would race the tick.
  VBase::CScopedLock lock(&_mutex);
  out->serverAddress = _remoteIp.c_str();
  out->serverId = _serverId;
  return true;
}

void Connector::SetRouteInfo(const RouteInfoBase* route) {
  if (route == nullptr) {
    VLOG_ERROR("SetRouteInfo routeInfo is null, please check params");
    return;
  }
  VLOG_INFO("SetRouteInfo type:%d", route->GetRouteType());
  // Cloned before locking to keep the lock short. The caller keeps its own route, and a null
  // argument above leaves the stored one in force.
  std::unique_ptr<RouteInfoBase> copy(static_cast<RouteInfoBase*>(route->Clone()));
  VBase::CScopedLock lock(&_mutex);
  _route = std::move(copy);
}

// The transport setters are applied under the mutex: the tick hands the same transport its
// settings at each connect.
void Connector::SetProtocolVersion(int headVersion, int bodyVersion) {
  VBase::CScopedLock lock(&_mutex);
  // With no transport the versions are dropped, not remembered for later.
  if (_handler) _handler->SetProtocolVersion(headVersion, bodyVersion);
}

void Connector::SetClientType(int clientType) {
  VBase::CScopedLock lock(&_mutex);
  if (_handler) _handler->SetClientType(clientType);
}

void Connector::SetSynInfo(int reserve, const char* data, int length) {
  VBase::CScopedLock lock(&_mutex);
  if (_handler) _handler->SetSynInfo(reserve, data, length);
}

// Stores the identity that connectReq relies on. The channel given here is replaced by the one
// passed to a later Connect.
void Connector::SetAuthInfo(int authType, const char* appId, int channel, const char* openId,
                            const char* accessToken, int64_t tokenExpire, const char* extInfo) {
  VLOG_INFO("[Connector:%p]: Set auth info by manual. auth:%d, appid:%s, channel:%d, openID:%s",
            this, authType, appId != nullptr ? appId : "", channel,
            openId != nullptr ? openId : "");
  VBase::CScopedLock lock(&_mutex);
  _authType = authType;
  _appId = appId;
  _channel = channel;
  _account.OpenId = openId;
  _account.SetToken(1, accessToken, tokenExpire);
  // A null extInfo keeps the earlier text; pass an empty string to clear it.
  if (extInfo != nullptr) _extInfo = extInfo;
  // From here on connectReq accepts channels other than 0 and no longer fills in placeholder
  // identities.
  _authInfoSet = true;
}

void Connector::SetObserver(ConnectorObserver* observer) { _helper.SetObserver(observer); }

void Connector::ClearObserver() { _helper.SetObserver(nullptr); }

bool Connector::IsConnected() { return _connected; }

// The value is built from a private copy, so it stays valid when the tick or another Connect
// changes _url.
VBase::VString Connector::GetUrl() { return VBase::VString(url().c_str()); }

VBase::VString Connector::GetRemoteIP() { return VBase::VString(remoteIp().c_str()); }

void Connector::SetPlusObserver(ConnectorPlusObserver* observer) {
  _helper.SetPlusObserver(observer);
}

bool Connector::GetMsgMask(int& clientMask, int& serverMask) {
  clientMask = _clientMsgMask;
  serverMask = _serverMsgMask;
  return true;
}

// Needs no live connection, unlike GetConnectedInfo; a null out is the only failure.
bool Connector::GetConnectorInfo(ConnectorInfo* out) {
  if (out == nullptr) return false;
  VBase::CScopedLock lock(&_mutex);
  out->serverAddress = _remoteIp.c_str();
  out->openId = _account.OpenId;
  out->appId = _appId;
  // Before Initialize there is no configuration: both sizes read 0.
  out->maxSendMessage = _initInfo ? _initInfo->MaxSendMessage : 0;
  out->maxRecvMessage = _initInfo ? _initInfo->MaxRecvMessage : 0;
  out->channel = _channel;
  return true;
}

void Connector::OnNetworkStateChanged(VBase::VNetworkState state) {
  // Logged ahead of the lock below, as url() and openId() take the mutex themselves.
  VLOG_EVENT(
      "[Connector:%p]: OnNetworkStateChanged:%d, prestate:%d, _running:%d, _finalize:%d, "
      "%s, openid:%s",
      this, state, _networkState.load(), _running ? 1 : 0, _finalize ? 1 : 0, url().c_str(),
      openId().c_str());
  if (_finalize) return;
  VBase::CScopedLock lock(&_mutex);
  // Only a repeated 0 is dropped. A repeated non-zero state is recorded again.
  if (_networkState == 0 && state == 0) return;
  _networkState = state;
  // The list keeps the steps that _networkState loses: after 1, 0, 1 the field shows just 1, while
  // the list holds the drop as well.
  _networkStateList.push_back(state);
  // A usable network restarts the work only when automatic reconnecting is on and the user has not
  // asked to disconnect.
  if (_autoReconnect && !_idle && state != 0) _running = true;
}

// ---- copies under the mutex ----

ConnectorResult Connector::result() {
  VBase::CScopedLock lock(&_mutex);
  return _result;
}

void Connector::setResult(const ConnectorResult& result) {
  VBase::CScopedLock lock(&_mutex);
  _result = result;
}

void Connector::setResult(int code, const char* text) {
  VBase::CScopedLock lock(&_mutex);
  _result.Reset(code, text);
}

std::string Connector::url() {
  VBase::CScopedLock lock(&_mutex);
  return _url;
}

std::string Connector::realUrl() {
  VBase::CScopedLock lock(&_mutex);
  return _realUrl;
}

std::string Connector::connectedUrl() {
  VBase::CScopedLock lock(&_mutex);
  return _connectedUrl;
}

std::string Connector::remoteIp() {
  VBase::CScopedLock lock(&_mutex);
  return _remoteIp;
}

std::string Connector::openId() {
  VBase::CScopedLock lock(&_mutex);
  return _account.OpenId.c_str();
}

// Hands out shared ownership, so a caller can go on reading its configuration without the lock
// while Initialize puts a new one in place.
std::shared_ptr<const InitializeInfo> Connector::initInfo() {
  VBase::CScopedLock lock(&_mutex);
  return _initInfo;
}

// Falls back to the default before Initialize, when there is no configuration to read.
int Connector::timeoutSeconds() {
  std::shared_ptr<const InitializeInfo> info = initInfo();
  return info ? info->Timeout : kDefaultTimeoutSeconds;
}

VBase::VNetworkState Connector::freshNetworkState() {
  return VBase::INetwork::GetInstance()->GetNetworkState();
}

// For callers that do not hold the mutex. Connect and Disconnect already hold it and push to
// _actions directly.
void Connector::addAction(int action) {
  VBase::CScopedLock lock(&_mutex);
  _actions.push_back(action);
}

}  // namespace Conn
}  // namespace Vorna
