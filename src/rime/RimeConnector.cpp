/*
 * Takes the game's calls and turns them into queued work, and owns the connector's start and end.
 * Connect, RelayConnect, Disconnect and RefreshLumoToken leave an Action in mActions, Write fills
 * mSendQueue and SendRequest fills mRequests; a return of true means accepted, not done.
 * onUpdateOperation or Update then calls innerUpdate, which works the queues off, and the results
 * wait in mRecvQueue and mResponses for the Read and Recv calls. Initialize or SetGateInfo has to
 * come before Connect, RelayConnect and SendRequest, which refuse otherwise.
 */
#include "rime/RimeConnector.h"

#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/operation/OperationQueue.h"
#include "rime/RimeGate.h"
#include "rime/RimeRealm.h"
#include "rime/RimeSessionFile.h"

namespace Vorna {
namespace RimeClient {

IRimeConnector::IRimeConnector() = default;
IRimeConnector::~IRimeConnector() = default;
IRimeConnector::IRimeConnector(const IRimeConnector&) {}
IRimeConnector& IRimeConnector::operator=(const IRimeConnector&) { return *this; }

RimeConnectorObserver::RimeConnectorObserver() = default;
RimeConnectorObserver::RimeConnectorObserver(const RimeConnectorObserver&) {}
RimeConnectorObserver& RimeConnectorObserver::operator=(const RimeConnectorObserver&) {
  return *this;
}
RimeConnectorObserver::~RimeConnectorObserver() = default;
void RimeConnectorObserver::OnUDPDataRecvedProc(IRimeConnector*, const Conn::ConnectorResult&) {}
void RimeConnectorObserver::OnRouteChangedProc(IRimeConnector*, const Conn::ConnectorResult&,
                                               uint64_t) {}
void RimeConnectorObserver::OnPingProc(IRimeConnector*, int, uint64_t) {}

namespace {

bool NoNetwork() {
  return VBase::INetwork::GetInstance()->GetNetworkState() == VBase::kNetworkNotReachable;
}

}  // namespace

RimeConnector::RimeConnector(bool manualUpdate) : mManualUpdate(manualUpdate) {
  VLOG_EVENT("Connector[%p] manualUpdate:%d", this, manualUpdate ? 1 : 0);
  VBase::INetwork* network = VBase::INetwork::GetInstance();
  mNetworkState = static_cast<int>(network->GetNetworkState());
  network->AddObserver(this);
  if (manualUpdate) mHelper.EnableManualUpdate(true);
  // The operation is queued last: from then on a worker may run onUpdateOperation, so the fields
  // it reads have to be set by this point.
  if (!manualUpdate) {
    VBase::OperationQueue::GetInstance()->AddOperation(
        this, static_cast<VBase::OperationMethod>(&RimeConnector::onUpdateOperation), nullptr,
        true);
  }
}

// Observers go first, so that the disconnect() below, which reports a disconnect, no longer
// reaches the game. disconnect() must run before mMutex is taken because it calls the proxy;
// destroyGateHandler() locks again inside, which works as the mutex is re-entrant.
RimeConnector::~RimeConnector() {
  VBase::INetwork::GetInstance()->RemoveObserver(this);
  mHelper.SetObserver(nullptr);
  mHelper.Disable();
  disconnect();
  VBase::CScopedLock lock(&mMutex);
  destroyGateHandler();
  rimeclt_api_realm_destroy(&mRimeRealmHandler);
  VLOG_EVENT("~Connector[%p]", this);
}

void RimeConnector::OnNetworkStateChanged(VBase::VNetworkState) {}

void RimeConnector::onUpdateOperation(VBase::ObjectOperation* operation, void*) {
  if (mStarted == 0) {
    // Never started: wait an interval instead of spinning a worker, and go when released.
    if (mFinalized) {
      operation->Cancel(true);
    } else {
      operation->Sleep(mLoopInterval);
    }
    return;
  }
  innerUpdate();
  // Tested after the update has returned, when this tick no longer uses the connector:
  // Cancel(true) is the step that releases a finalized one, so no member may be touched after it.
  if (mFinalized) {
    operation->Cancel(true);
  } else {
    operation->Sleep(mLoopInterval);
  }
}

// Gate first: a queued Connect that needs a login asks the realm in gateUpdate, and realmUpdate
// can poll that request in the same tick.
void RimeConnector::innerUpdate() {
  gateUpdate();
  realmUpdate();
}

void RimeConnector::pushAction(std::unique_ptr<Action> action) {
  VBase::CScopedLock lock(&mMutex);
  mActions.push_back(std::move(action));
}

void RimeConnector::Initialize(const TREFA2InitializeInfo& info) {
  mInitialized = true;
  VBase::CScopedLock lock(&mMutex);
  mInfo = info;
}

// Leaves mInitialized alone, so these fields by themselves do not open Connect; SetGateInfo or
// Initialize does. gameId, uid and openId are set here but go to the gate client as well, so a
// caller that sets up in two halves needs both calls.
void RimeConnector::SetRealmInfo(const TREFA2InitializeInfo& info) {
  VBase::CScopedLock lock(&mMutex);
  mInfo.gameId = info.gameId;
  mInfo.uid = info.uid;
  mInfo.openId = info.openId;
  mInfo.token = info.token;
  mInfo.tokenExpire = info.tokenExpire;
  mInfo.realmUrl = info.realmUrl;
  mInfo.channel = info.channel;
  mInfo.authType = info.authType;
  mInfo.platform = info.platform;
  mInfo.sslVerifyPeer = info.sslVerifyPeer;
  mInfo.sslVerifyHost = info.sslVerifyHost;
  mInfo.curlVerbose = info.curlVerbose;
}

void RimeConnector::SetGateInfo(const TREFA2InitializeInfo& info) {
  {
    VBase::CScopedLock lock(&mMutex);
    mInfo.reserved = info.reserved;
    mInfo.serviceName = info.serviceName;
    mInfo.bufferSize = info.bufferSize;
    mInfo.encryptMethod = info.encryptMethod;
    mInfo.compressType = info.compressType;
    mInfo.loginKey = info.loginKey;
    mInfo.loginTicket = info.loginTicket;
  }
  mInitialized = true;
}

// Checks what can be refused at once and queues the rest; the outcome comes through the observer.
// States 0 and 4 pass. connect() repeats the state checks on the tick, since two calls may both
// get through here before mState changes.
bool RimeConnector::Connect(const VBase::VArray& urls, bool clearSendQueue) {
  if (!mInitialized) {
    VLOG_ERROR("Initialize should be called before Connect!");
    return false;
  }
  const int state = mState;
  if (state == 1) {
    VLOG_ERROR("Connector is connecting to the server");
    return false;
  }
  if (state == 2) {
    VLOG_ERROR("Connector has connected to the server");
    return false;
  }
  if (state == 3) {
    VLOG_ERROR("Connector is stay in queue on the server");
    return false;
  }
  if (NoNetwork()) {
    VLOG_ERROR("Network is not reachable, please try again later");
    return false;
  }
  auto action = std::make_unique<Action>();
  action->kind = kActionConnect;
  for (int i = 0; i < urls.Count(); ++i) {
    const char* text = urls.CStringAtIndex(i);
    action->urls.emplace_back(text != nullptr ? text : "");
  }
  {
    VBase::CScopedLock lock(&mMutex);
    mStarted = 1;
    // Unsent messages outlive a session; without the clear they go out when the new session has
    // room.
    if (clearSendQueue) mSendQueue.clear();
    mActions.push_back(std::move(action));
  }
  return true;
}

bool RimeConnector::Connect(const char* url, bool clearSendQueue) {
  VBase::VArray urls;
  if (url != nullptr) {
    VLOG_INFO("Set Connector to the server:%s", url);
    urls.Add(url);
  }
  return Connect(urls, clearSendQueue);
}

// force matters here alone: it lets a connected session be resumed anew, and reconnect() accepts
// state 2 without asking again.
bool RimeConnector::RelayConnect(const char* url, bool force) {
  if (!mInitialized) {
    VLOG_ERROR("Initialize should be called before Connect!");
    return false;
  }
  const int state = mState;
  if (state == 1) {
    VLOG_ERROR("Connector is connecting to the server, please try again after connector callback");
    return false;
  }
  if (state == 3) {
    VLOG_ERROR("Connector is in queue on the server");
    return false;
  }
  if (state == 2 && !force) {
    VLOG_ERROR("Connector has connected to the server");
    return false;
  }
  if (NoNetwork()) {
    VLOG_ERROR("Network is not reachable, please try again later");
    return false;
  }
  auto action = std::make_unique<Action>();
  action->kind = kActionResume;
  // A null url leaves the list empty, and reconnect() then falls back to the URL of the gate
  // client or of the session file.
  if (url != nullptr) action->urls.emplace_back(url);
  VBase::CScopedLock lock(&mMutex);
  mStarted = 1;
  mActions.push_back(std::move(action));
  return true;
}

// State 4 is accepted and brought back to 0. mState leaves 0 at the end of connect(), so a Connect
// still queued or waiting for its login is refused here.
bool RimeConnector::Disconnect() {
  if (mState == 0) {
    VLOG_ERROR("Connector has not connected the server");
    return false;
  }
  auto action = std::make_unique<Action>();
  action->kind = kActionDisconnect;
  pushAction(std::move(action));
  return true;
}

bool RimeConnector::Read(RimeRecvMessage& message) {
  // The queue is tested and emptied under the mutex: the tick appends to it on a worker.
  VBase::CScopedLock lock(&mMutex);
  if (mRecvQueue.empty()) return false;
  message = *mRecvQueue.front();
  mRecvQueue.pop_front();
  return true;
}

bool RimeConnector::Read(VBase::VString& data) {
  RimeRecvMessage message;
  if (!Read(message)) return false;
  data = message.data;
  return true;
}

bool RimeConnector::Write(const RimeSendMessage& message, const RimeInfoBase* route) {
  if (mState != 2) {
    VLOG_ERROR("[Connector:%p]: there's no connected session, please try again after connected",
               this);
    return false;
  }
  // An Action is reused as a plain record: kind stays 0 and doGateAction() does not see it.
  // Message and route are cloned, so the caller may free its own as soon as Write returns.
  auto record = std::make_unique<Action>();
  record->message.reset(static_cast<RimeSendMessage*>(message.Clone()));
  if (route != nullptr) record->route.reset(static_cast<RimeInfoBase*>(route->Clone()));
  VBase::CScopedLock lock(&mMutex);
  mSendQueue.push_back(std::move(record));
  return true;
}

// Works on the current gate client, so connect() or reconnect() must have created one. connect()
// replaces that client, and nothing in it registers the hooks again.
bool RimeConnector::RegisterPlugin(rimeclt_plugin_send_hook send, rimeclt_plugin_recv_hook recv) {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) {
    VLOG_ERROR("[Connector:%p]: RegisterPlugin mRimeGateHandler is null:%d", this, 1);
    return false;
  }
  const int ret = rimeclt_api_gate_register_plugin(mRimeGateHandler, send, recv);
  if (ret != 0) {
    VLOG_ERROR("[Connector:%p]: RegisterPlugin error:%d", this, ret);
    return false;
  }
  return true;
}

int RimeConnector::ReadUDP(VBase::VString&) {
  VLOG_ERROR("[Connector:%p]: ReadUDP not support now", this);
  return 0;
}

int RimeConnector::WriteUDP(const char*, int) {
  VLOG_ERROR("[Connector:%p]: WriteUDP not support now", this);
  return 0;
}

int RimeConnector::SendPing() {
  VLOG_ERROR("[Connector:%p]: SendPing not support now", this);
  return -1;
}

bool RimeConnector::Update() {
  if (!mManualUpdate) {
    VLOG_WARNING(
        "[Connector:%p]: you have created a AutoUpdate Connector. API:Update is not "
        "supported!",
        this);
    return false;
  }
  innerUpdate();
  mHelper.UpdateSelectors();
  return true;
}

bool RimeConnector::GetConnectedInfo(Conn::ConnectedInfo* info) {
  VLOG_INFO("[Connector:%p]: GetConnectedInfo", this);
  if (info == nullptr) {
    VLOG_ERROR("[Connector:%p]: GetConnectedInfo arg connectedInfo is null", this);
    return false;
  }
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) {
    info->serverAddress = "";
    info->serverId = 0;
  } else {
    info->serverAddress = rimeclt_api_gate_get_remote_ip(mRimeGateHandler);
    info->serverId = static_cast<uint64_t>(rimeclt_api_gate_get_route_id(mRimeGateHandler));
  }
  return true;
}

void RimeConnector::SetObserver(RimeConnectorObserver* observer) { mHelper.SetObserver(observer); }

void RimeConnector::ClearObserver() { mHelper.SetObserver(nullptr); }

bool RimeConnector::IsConnected() { return mState == 2; }

bool RimeConnector::IsManualUpdate() { return mManualUpdate; }

// Equal texts share one node, so asking again for an unchanged URL adds nothing to the set.
const char* RimeConnector::keepText(const char* text) {
  // Called under mMutex. The set's nodes never move, so every text handed out stays valid
  // until release, whatever the tick does to the gate client meanwhile.
  return mTexts.insert(text != nullptr ? text : "").first->c_str();
}

const char* RimeConnector::GetUrl() {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) return "";
  return keepText(rimeclt_api_gate_get_url(mRimeGateHandler));
}

const char* RimeConnector::GetRemoteIP() {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) return "";
  return keepText(rimeclt_api_gate_get_remote_ip(mRimeGateHandler));
}

// Looks where reconnect() will look: the ticket in the gate client first, then the session file.
// Without a gate client the file is not consulted and the answer is false.
bool RimeConnector::CanRelayConnect() {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) return false;
  if (!mRimeGateHandler->sessionTicket.Empty()) return true;
  LocalSessionData data;
  return ReadLocalSessionFile(&data) == 0 && !data.ticket.empty();
}

void RimeConnector::RefreshLumoToken(const char* token, const int64_t& expire) {
  if (token == nullptr) {
    VLOG_ERROR("RefreshLumoToken Token can not be NULL!");
    return;
  }
  {
    VBase::CScopedLock lock(&mMutex);
    mToken = token;
    mTokenExpire = expire;
  }
  // The token travels in mToken, not in the action. Two refreshes before one tick queue two
  // actions, and both send the newer token.
  auto action = std::make_unique<Action>();
  action->kind = kActionToken;
  pushAction(std::move(action));
}

bool RimeConnector::SendRequest(const RimeRequestInfo& request) {
  if (!mInitialized) {
    VLOG_ERROR("Initialize should be called before SendRequest!");
    return false;
  }
  if (NoNetwork()) {
    VLOG_ERROR("Network is not reachable, please try again later");
    return false;
  }
  std::unique_ptr<RimeRequestInfo> copy(dynamic_cast<RimeRequestInfo*>(request.Clone()));
  if (!copy) {
    VLOG_ERROR("[RimeConnector::SendRequest] unknow request type, the original request:%s",
               request.ToString().c_str());
    return false;
  }
  VLOG_INFO("[RimeConnector::SendRequest] the original request:%s", request.ToString().c_str());
  VBase::CScopedLock lock(&mMutex);
  mRequests.push_back(std::move(copy));
  return true;
}

// info works both ways: its type on entry picks the slot, then the answer overwrites it. A
// delivered answer leaves the map, so a second call finds nothing until the next one arrives.
bool RimeConnector::RecvAuthResponse(RimeAuthResponseInfo& info) {
  VBase::CScopedLock lock(&mMutex);
  auto it = mResponses.find(info.type);
  if (it == mResponses.end()) {
    VLOG_DEBUG("no response for type:%d", static_cast<int>(info.type));
    return false;
  }
  auto* answer = dynamic_cast<RimeAuthResponseInfo*>(it->second.get());
  if (answer == nullptr) {
    VLOG_ERROR("RimeAuthResponseInfo dynamic cast failed!");
    mResponses.erase(it);
    return false;
  }
  info = *answer;
  mResponses.erase(it);
  return true;
}

// handleDirAnswer() files the three directory kinds under kRimeInfoType_DIR_All, so info.type must
// hold that value here.
bool RimeConnector::RecvDirResponse(RimeDirResponseInfo& info) {
  VBase::CScopedLock lock(&mMutex);
  auto it = mResponses.find(info.type);
  if (it == mResponses.end()) {
    VLOG_DEBUG("no response for type:%d", static_cast<int>(info.type));
    return false;
  }
  auto* answer = dynamic_cast<RimeDirResponseInfo*>(it->second.get());
  if (answer == nullptr) {
    VLOG_ERROR("RimeDirResponseInfo dynamic cast failed!");
    return false;
  }
  info = *answer;
  mResponses.erase(it);
  return true;
}

// Callbacks are switched off first, outside mMutex as the lock order demands, so stopping the
// clients does not report to the game.
bool RimeConnector::Finalize() {
  mHelper.Disable();
  {
    VBase::CScopedLock lock(&mMutex);
    rimeclt_api_realm_stop(mRimeRealmHandler);
    if (mRimeGateHandler != nullptr) {
      rimeclt_api_gate_flush(mRimeGateHandler);
      rimeclt_api_gate_stop(mRimeGateHandler);
    }
  }
  // Must stay last: once a worker's tick sees the flag it may release the connector, and a step
  // after this would touch freed memory.
  mFinalized = true;
  return true;
}

}  // namespace RimeClient
}  // namespace Vorna
