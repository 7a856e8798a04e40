// The connector's tick: queued actions, the gate client's session, the realm requests and their
// answers, turned into states and observer callbacks.
//
// Every call into a client handle is made under mMutex (the game's calls read the handles
// too); no observer call is made while mMutex is held (see the lock order in the header).

#include <cinttypes>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/storage/log/Log.h"
#include "connector/dns/DNSService.h"
#include "core/common/VornaCommon.h"
#include "core/time/Stopwatch.h"
#include "rime/RimeConnector.h"
#include "rime/RimeError.h"
#include "rime/RimeGate.h"
#include "rime/RimeRealm.h"
#include "rime/RimeSessionFile.h"

namespace Vorna {
namespace RimeClient {

using Conn::ConnectorResult;

// ---- notifications -------------------------------------------------------------------------

void RimeConnector::notifyLog(const char* name, const ConnectorResult& result) {
  std::string url;
  {
    VBase::CScopedLock lock(&mMutex);
    url = mUrl;
  }
  VLOG_INFO("[Connector:%p]: notify %s ret:%d, ext:%d, msg:%s, url:%s,", this, name,
            result.errorCode, result.ext, result.reason.c_str(), url.c_str());
}

// Leaves the next Connect without a ticket, so connect() goes to the realm for a new login unless
// the game has set one through SetGateInfo or Initialize.
void RimeConnector::clearLoginSecrets() {
  VBase::CScopedLock lock(&mMutex);
  mInfo.loginKey = "";
  mInfo.loginTicket = "";
}

void RimeConnector::onAuthProc(const ConnectorResult& r) {
  notifyLog("onAuthProc", r);
  mHelper.OnAuthProc(this, r);
}

void RimeConnector::onDirRecvedProc(const ConnectorResult& r) {
  notifyLog("onDirRecvedProc", r);
  mHelper.OnDirRecvedProc(this, r);
}

void RimeConnector::onConnectedProc(const ConnectorResult& r) {
  notifyLog("onConnectedProc", r);
  // Before the proxy call, on success and failure alike: clearing later could wipe a new key and
  // ticket that the game sets from its callback.
  clearLoginSecrets();
  mHelper.OnConnected(this, r);
}

// Unlike onConnectedProc this keeps the login key and ticket in mInfo: a resume identifies itself
// by the session ticket.
void RimeConnector::onRelayConnectedProc(const ConnectorResult& r) {
  notifyLog("onRelayConnectedProc", r);
  mHelper.OnRelayConnectedProc(this, r);
}

void RimeConnector::onDisconnectProc(const ConnectorResult& r) {
  notifyLog("onDisconnectProc", r);
  clearLoginSecrets();
  mHelper.OnDisconnectProc(this, r);
}

void RimeConnector::onStateChangedProc(int state, const ConnectorResult& r) {
  notifyLog("onStateChangedProc", r);
  mHelper.OnStateChangedProc(this, state, r);
}

void RimeConnector::onDataRecvedProc(const ConnectorResult& r) {
  notifyLog("onDataRecvedProc", r);
  mHelper.OnDataRecvedProc(this, r);
}

// mRelay is set by connect() and reconnect() and holds until the next attempt, so a result that
// arrives many ticks later still goes to the callback of the call that began it.
void RimeConnector::reportConnect(const ConnectorResult& result) {
  if (mRelay) {
    onRelayConnectedProc(result);
  } else {
    onConnectedProc(result);
  }
}

// ---- gate ----------------------------------------------------------------------------------

void RimeConnector::gateUpdate() {
  doGateAction();
  bool waiting = false;
  {
    VBase::CScopedLock lock(&mMutex);
    waiting = !mRecvQueue.empty();
  }
  // Repeats the notice on each tick while messages lie unread, so a game that missed or ignored
  // one callback is told again.
  if (waiting) onDataRecvedProc(ConnectorResult(0));
  const int state = mState;
  // States 0 and 4 have no live session to poll. The client itself is kept, because reconnect()
  // may still find a session ticket in it.
  if (state == 0 || state == 4 || mRimeGateHandler == nullptr) return;
  rimeclt_gate_event ev = {0, 0, 0, 0};
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_gate_update(mRimeGateHandler, &ev);
  }
  if (ret != 0) handleGateErrorReturnCode(ret);
  if (ev.bits & rimeclt::kRimeEventConnectResult) {
    const int now = mState;
    // mState is read again because the error handling above may have moved it to 4 or 0. Just a
    // waiting attempt, in state 1 or 3, takes a connect result, so one attempt is not reported
    // twice.
    if (now == 1 || now == 3) {
      ConnectorResult result;
      // b outranks c and c outranks a: a=7, b=3, c=0 gives code 1 with detail 3, while a=7 with
      // the others 0 gives 201 with detail 7. With all three 0 the default result stands.
      if (ev.b != 0) {
        result.Reset(1, ev.b, nullptr);
      } else if (ev.c != 0) {
        result.Reset(105, ev.c, nullptr);
      } else if (ev.a != 0) {
        result.Reset(201, ev.a, nullptr);
      }
      handleConnected(result);
    } else {
      VLOG_ERROR("[Connector:%p]: recv connected event[%d,%d,%d] in invalid state:%d", this, ev.a,
                 ev.b, ev.c, now);
    }
  }
  if (ev.bits & rimeclt::kRimeEventQueueInfo) handleGateQueue(ev.a, ev.b, ev.c);
  if (ev.bits & rimeclt::kRimeEventSendRoom) handleGateSend();
  if (ev.bits & rimeclt::kRimeEventPackageReady) handleRecv();
  // The saved ticket has to follow the renewed one, or a resume after a restart would present the
  // old ticket.
  if (ev.bits & rimeclt::kRimeEventTicketRenewed) writeLocalSessionData();
}

void RimeConnector::doGateAction() {
  std::vector<std::unique_ptr<Action>> actions;
  {
    VBase::CScopedLock lock(&mMutex);
    // Swapping takes the whole batch and frees the lock: the actions below raise callbacks, which
    // must not run under mMutex. What the game queues meanwhile lands in the emptied mActions and
    // waits for the next tick.
    actions.swap(mActions);
  }
  for (auto& action : actions) {
    VLOG_INFO("[Connector:%p]: handleAction:%d", this, action->kind);
    switch (action->kind) {
      case kActionConnect:
        connect(action->urls);
        break;
      case kActionResume:
        reconnect(action->urls);
        break;
      case kActionDisconnect:
        disconnect();
        break;
      case kActionToken:
        actionRefreshLumoToken();
        break;
      default:
        VLOG_ERROR("[Connector:%p]: unknow handleAction:%d", this, action->kind);
        break;
    }
  }
}

// Gives back in address what the gate client is to dial. Text not classed as kHostNameUrl passes
// unchanged; a name is looked up on the tick itself, so a slow lookup holds up the other work of
// the tick.
bool RimeConnector::resolveUrl(const std::string& url, std::string* address) {
  *address = url;
  if (DNSService::GetHostType(url.c_str()) != DNSService::kHostNameUrl) return true;
  CStopwatch stopwatch;
  stopwatch.Start();
  const int priority = CVornaCommon::GetInstance().GetDNSPriority();
  std::vector<std::string> addresses;
  const bool ok =
      DNSService::LocalDNSUrlList(url.c_str(), priority, addresses) && !addresses.empty();
  const int elapsed = static_cast<int>(stopwatch.GetElapsedMs());
  if (!ok) {
    VLOG_ERROR("[Connector%p] LocalDNS Failed, Domian:%s, Pri:%d, DNSTime:%d", this, url.c_str(),
               priority, elapsed);
    return false;
  }
  *address = addresses[0];
  VLOG_INFO("[Connector%p] LocalDNS Success, Domian:%s, IP:%s, Pri:%d, DNSTime:%d", this,
            url.c_str(), address->c_str(), priority, elapsed);
  return true;
}

// Runs in up to two passes. With no login ticket it asks the realm for one, parks the URLs in
// mPendingUrls and returns with mState unchanged; handleAuthAnswer() then calls it again, and the
// ticket in mInfo sends it on to the gate. Failures are reported through onConnectedProc and leave
// mState as it was, so the game may call Connect again.
void RimeConnector::connect(const std::vector<std::string>& urls) {
  if (urls.empty()) {
    VLOG_ERROR("[Connector%p] url is empty!", this);
    onConnectedProc(ConnectorResult(4, "url is empty"));
    return;
  }
  const int state = mState;
  if (state == 1) {
    VLOG_INFO("Connector is connecting");
    return;
  }
  if (state == 2) {
    VLOG_INFO("Connector has connected to the server");
    return;
  }
  if (state == 3) {
    VLOG_INFO("Connector is stay in queue");
    return;
  }
  mRelay = false;
  bool noTicket = false;
  {
    VBase::CScopedLock lock(&mMutex);
    noTicket = mInfo.loginTicket.Empty();
  }
  if (noTicket) {
    initRealm();
    bool busy = false;
    {
      VBase::CScopedLock lock(&mMutex);
      busy = mRimeRealmHandler != nullptr && mRimeRealmHandler->handler &&
             !rimeclt_api_realm_can_send(mRimeRealmHandler);
      // The request goes to the front of the queue, ahead of those the game has queued;
      // handleRealmRequest() sends it once the realm client is free.
      if (busy) {
        // Another realm request is in flight: the authentication follows it.
        mRequests.push_front(std::make_unique<RimeRequestAuthInfo>());
      }
      mPendingConnect = true;
      mPendingUrls = urls;
    }
    if (busy) return;
    const int ret = authByRealm();
    if (ret != 0) {
      // A refused realm setting or request would leave the connect waiting for ever.
      {
        VBase::CScopedLock lock(&mMutex);
        mPendingConnect = false;
        mPendingUrls.clear();
      }
      onConnectedProc(ConnectorResult(1, ret, "call rimeclt_api_realm_auth error"));
    }
    return;
  }
  std::string address;
  if (!resolveUrl(urls[0], &address)) {
    onConnectedProc(ConnectorResult(214, "local dns error"));
    return;
  }
  {
    VBase::CScopedLock lock(&mMutex);
    mAddress = address;
    mUrl = urls[0];
  }
  VLOG_EVENT("[Connector:%p]: start connect, url:%s, mNetworkState:%d", this, address.c_str(),
             mNetworkState.load());
  // A full login starts from a new gate client, so nothing of the former session is carried over
  // in it.
  initGate(true);
  if (mRimeGateHandler == nullptr) {
    VLOG_ERROR("[Connector:%p]: mRimeGateHandler is null", this);
    onConnectedProc(ConnectorResult(4, "mRimeGateHandler is null"));
    return;
  }
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_gate_set_address(mRimeGateHandler, address.c_str());
  }
  if (ret != 0) {
    onConnectedProc(ConnectorResult(1, ret, "call rimeclt_api_gate_set_address error"));
    return;
  }
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_gate_start(mRimeGateHandler);
  }
  if (ret != 0) {
    onConnectedProc(ConnectorResult(1, ret, "call rimeclt_api_gate_start error"));
    return;
  }
  // Set after the start was accepted; from here gateUpdate() polls the client and Connect is
  // refused until the attempt ends.
  mState = 1;
}

// Resumes a session by ticket, without a login. State 2 passes: RelayConnect has already asked for
// force. The ticket comes from the gate client if it has one, else from the session file, and the
// URL from the caller, else from the same place as the ticket.
void RimeConnector::reconnect(const std::vector<std::string>& urls) {
  const int state = mState;
  if (state == 1) {
    VLOG_INFO("Connector is connecting to the server, please try again after connector callback");
    return;
  }
  if (state == 3) {
    VLOG_INFO("Connector is stay in queue, please call Disconnect first");
    return;
  }
  mRelay = true;
  initGate(false);
  if (mRimeGateHandler == nullptr) {
    VLOG_ERROR("[Connector:%p]: mRimeGateHandler is null", this);
    onRelayConnectedProc(ConnectorResult(9, "mRimeGateHandler is null"));
    return;
  }
  std::string fallback;
  bool haveTicket = false;
  {
    VBase::CScopedLock lock(&mMutex);
    haveTicket = !mRimeGateHandler->sessionTicket.Empty();
    if (haveTicket) {
      const char* url = rimeclt_api_gate_get_url(mRimeGateHandler);
      fallback = url != nullptr ? url : "";
    }
  }
  if (!haveTicket) {
    // A client created after a restart has no ticket, so the saved ticket, uid and session id are
    // put into it before the resume.
    LocalSessionData data;
    if (ReadLocalSessionFile(&data) != 0 || data.ticket.empty()) {
      onRelayConnectedProc(ConnectorResult(100, "local session data is empty"));
      return;
    }
    VBase::CScopedLock lock(&mMutex);
    rimeclt_api_gate_set_reconnect_data(mRimeGateHandler, data.ticket.c_str(), data.uid,
                                        data.sessionId);
    fallback = data.url;
  }
  const std::string url = !urls.empty() && !urls[0].empty() ? urls[0] : fallback;
  if (url.empty()) {
    VLOG_ERROR("[Connector%p] url is empty!", this);
    onRelayConnectedProc(ConnectorResult(4, "url is empty"));
    return;
  }
  std::string address;
  if (!resolveUrl(url, &address)) {
    onRelayConnectedProc(ConnectorResult(214, "local dns error"));
    return;
  }
  {
    VBase::CScopedLock lock(&mMutex);
    mAddress = address;
    mUrl = url;
  }
  VLOG_EVENT("[Connector:%p]: start connect, url:%s, mNetworkState:%d", this, address.c_str(),
             mNetworkState.load());
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_gate_set_address(mRimeGateHandler, address.c_str());
  }
  if (ret != 0) {
    onRelayConnectedProc(ConnectorResult(1, ret, "call rimeclt_api_gate_set_address error"));
    return;
  }
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_gate_reconnect(mRimeGateHandler, address.c_str());
  }
  if (ret != 0) {
    onRelayConnectedProc(ConnectorResult(1, ret, "call rimeclt_api_gate_reconnect error"));
    return;
  }
  mState = 1;
}

// Called by the tick and by the destructor, and not to be called with mMutex held because it ends
// in a callback. The client is stopped but not destroyed, so a later RelayConnect can still look
// for a session ticket in it. State 0 and the disconnect report follow even when there was no
// client or the stop failed.
void RimeConnector::disconnect() {
  if (mState == 2) {
    std::string address;
    {
      VBase::CScopedLock lock(&mMutex);
      address = mAddress;
    }
    VLOG_INFO("[Connector:%p]: disconnect url:%s", this, address.c_str());
  }
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    if (mRimeGateHandler != nullptr) ret = rimeclt_api_gate_stop(mRimeGateHandler);
  }
  if (ret != 0) VLOG_ERROR("call rimeclt_api_gate_stop error:%d", ret);
  mState = 0;
  onDisconnectProc(ConnectorResult(0));
}

void RimeConnector::actionRefreshLumoToken() {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) {
    VLOG_ERROR("actionRefreshLumoToken mRimeGateHandler is null");
    return;
  }
  if (mToken.empty()) {
    VLOG_ERROR("actionRefreshLumoToken mToken length is 0");
    return;
  }
  const int ret = rimeclt_api_refresh_token(mRimeGateHandler, mToken.c_str(), mTokenExpire);
  if (ret != 0) VLOG_DEBUG("RefreshToken failed:%d", ret);
}

void RimeConnector::handleConnected(const ConnectorResult& result) {
  VLOG_INFO("Connect ret:%d, end:%lld", result.errorCode, static_cast<long long>(::time(nullptr)));
  if (result.errorCode == 0) {
    // Comes before the report, so the session file has been dealt with by the time the game's
    // callback runs.
    writeLocalSessionData();
    mState = 2;
  } else {
    mState = 4;
  }
  reportConnect(result);
}

// Each queue event reports anew. Position 5 of 40 with a wait of 60 arrives at the game as ext 60,
// ext2 5 and ext3 40. State 3 still accepts the connect result that ends the queueing.
void RimeConnector::handleGateQueue(int position, int total, int wait) {
  VLOG_INFO("Stay in queue");
  mState = 3;
  ConnectorResult result(0);
  result.ext = wait;
  result.ext2 = position;
  result.ext3 = static_cast<int64_t>(total);
  onStateChangedProc(3, result);
}

// Sends up to kMaxSendPerTick queued messages, and does so just when the client signalled room.
// mMutex is held over the whole loop, so a Write from the game waits until the batch is through.
void RimeConnector::handleGateSend() {
  if (mRimeGateHandler == nullptr) return;
  VBase::CScopedLock lock(&mMutex);
  if (mSendFailed) {
    const int ret = rimeclt_api_gate_flush(mRimeGateHandler);
    if (ret != 0) VLOG_ERROR("gateFlush failed:%d", ret);
  }
  for (int i = 0; i < kMaxSendPerTick; ++i) {
    if (mSendQueue.empty()) break;
    std::unique_ptr<Action> record = std::move(mSendQueue.front());
    mSendQueue.pop_front();
    if (!record->message) continue;
    const RimeSendMessage& message = *record->message;
    rimeclt_gate_route route = {};
    bool routed = false;
    // Cuts the name to kRimeMaxRouteNameLen bytes and ends it with a zero, so route.name has to
    // hold one byte more than that limit.
    auto setName = [&route](const VBase::VString& name) {
      const int n = name.GetLength() < rimeclt::kRimeMaxRouteNameLen
                        ? name.GetLength()
                        : rimeclt::kRimeMaxRouteNameLen;
      if (n > 0) std::memcpy(route.name, name.data(), static_cast<size_t>(n));
      route.name[n] = '\0';
    };
    // Type 1 routes by name and type 2 by id. A null route fails both casts, and like a
    // RimeRouteInfo of another type it leaves routed false, so the message goes without a route.
    if (auto* byName = dynamic_cast<const RimeRouteInfo*>(record->route.get())) {
      if (byName->type == kRimeInfoType_Route_Id) {
        route.type = 2;
        route.id = byName->routeId;
        setName(byName->name);
        routed = true;
      } else if (byName->type == kRimeInfoType_Route_Name) {
        route.type = 1;
        setName(byName->name);
        routed = true;
      }
    } else if (auto* service = dynamic_cast<const ServiceNameRouteInfo*>(record->route.get())) {
      route.type = 1;
      setName(service->serviceName);
      routed = true;
    }
    rimeclt_gate_send_msg msg = {};
    // Just the low byte travels: a msgType of 258 is sent as 2.
    msg.msg_type = static_cast<uint8_t>(message.msgType & 0xff);
    msg.length = message.data.GetLength();
    msg.data = message.data.data();
    msg.metadata = &message.metadata;
    msg.route = routed ? &route : nullptr;
    const int ret = rimeclt_api_gate_send(mRimeGateHandler, &msg);
    if (ret != 0) {
      VLOG_ERROR("rimeclt_api_gate_send error:%d", ret);
      mSendFailed = true;
      break;
    }
  }
}

void RimeConnector::handleRecv() {
  std::string url;
  {
    VBase::CScopedLock lock(&mMutex);
    url = mUrl;
  }
  VLOG_INFO("[Connector:%p]: onRecvData [url:%s]", this, url.c_str());
  if (mRimeGateHandler == nullptr) {
    VLOG_ERROR("[Connector:%p]: onRecvData, _handler is NULL", this);
    return;
  }
  bool wasEmpty = false;
  bool nowFilled = false;
  {
    VBase::CScopedLock lock(&mMutex);
    // Remembered so that a batch raises one notice, when the queue goes from empty to filled. If
    // messages were already waiting, gateUpdate() has given the notice for this tick.
    wasEmpty = mRecvQueue.empty();
  }
  for (int i = 0; i < kMaxRecvPerTick; ++i) {
    int ret = 0;
    {
      VBase::CScopedLock lock(&mMutex);
      rimeclt_gate_recv_msg msg = {};
      ret = rimeclt_api_gate_recv(mRimeGateHandler, &msg, 0);
      if (ret == 0) {
        auto message = std::make_unique<RimeRecvMessage>();
        message->data.assign(msg.data, msg.length);
        message->msgType = msg.msg_type;
        if (msg.route_name != nullptr)
          message->routeName.assign(msg.route_name, msg.route_name_len);
        message->routeId = msg.route_id;
        if (msg.metadata != nullptr) message->metadata = *msg.metadata;
        mRecvQueue.push_back(std::move(message));
        nowFilled = true;
      }
    }
    // This is also the normal way out: handleGateErrorReturnCode() ignores the code for an
    // incomplete package, and the tick goes on.
    if (ret != 0) {
      handleGateErrorReturnCode(ret);
      break;
    }
    VLOG_INFO("[Connector:%p]: Recv data cnt:%d", this, i + 1);
  }
  if (wasEmpty && nowFilled) onDataRecvedProc(ConnectorResult(0));
}

// Sorts the codes: 0, 1 and an incomplete package need no action, a stopped peer gets an orderly
// end with state 0, and the rest put the connector in state 4.
void RimeConnector::handleGateErrorReturnCode(int code) {
  if (code == 0 || code == 1 || code == rimeclt::kRimeErrPkgIncomplete) return;
  if (code == rimeclt::kRimeErrPeerStopped) {
    handleStopSession();
    return;
  }
  VLOG_ERROR("[Connector:%p]: gate api return error:%d", this, code);
  handleGateError(code);
}

void RimeConnector::handleGateError(int code) {
  // The old state is needed after the change: it decides which callback fits. A closed peer in
  // state 1 or 3 is a failed connect, code 201; in state 2 it is a state change to 4 with code
  // 204.
  const int state = mState;
  mState = 4;
  if (state == 1 || state == 3) {
    reportConnect(ConnectorResult(201, code, nullptr));
    return;
  }
  onStateChangedProc(4,
                     ConnectorResult(code == rimeclt::kRimeErrPeerClosed ? 204 : 2, code, nullptr));
}

void RimeConnector::handleStopSession() {
  mState = 0;
  // The server has ended the session, so the saved data must go, or a later resume could load it
  // again from disk.
  CleanLocalSessionFile();
  int32_t stopCode = 0;
  int32_t second = 0;
  std::string text;
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    const char* reason = nullptr;
    ret = rimeclt_api_gate_query_stopped(mRimeGateHandler, &stopCode, &second, &reason);
    if (reason != nullptr) text = reason;
  }
  if (ret != 0)
    VLOG_ERROR("[Connector:%p]: rimeclt_api_gate_query_stopped return err:%d", this, ret);
  onDisconnectProc(ConnectorResult(205, stopCode, second, text.c_str()));
}

// Creates the gate client if there is none and gives it the settings of mInfo, also when an
// existing one is kept for a resume. False means no client was created; a refused setting is
// logged, the settings after it are skipped, and the result is still true. Callers go by
// mRimeGateHandler instead.
bool RimeConnector::initGate(bool reset) {
  VBase::CScopedLock lock(&mMutex);
  if (reset && mRimeGateHandler != nullptr) destroyGateHandler();
  if (mRimeGateHandler == nullptr) {
    rimeclt_gate_handle* handle = nullptr;
    int ret = rimeclt_api_gate_create(&handle, mInfo.gameId);
    if (ret != 0 || handle == nullptr) {
      VLOG_ERROR("rimeclt_api_gate_create error, %d, %s", ret, rimeclt_error_text(ret));
      return false;
    }
    mRimeGateHandler = handle;
    ret = rimeclt_api_gate_init(handle);
    if (ret != 0) VLOG_ERROR("call rimeclt_api_gate_init return err:%d", ret);
  }
  rimeclt_gate_handle* h = mRimeGateHandler;
  // Method 3 is passed on and another value becomes 0, so 2 is sent as 0.
  int ret = rimeclt_api_gate_init_encrypt(h, mInfo.encryptMethod == 3 ? 3 : 0);
  if (ret != 0) {
    VLOG_ERROR("rimeclt_api_gate_gate_init_encrypt error, return %d(%s)\n", ret,
               rimeclt_error_text(ret));
    return true;
  }
#define RIME_GATE_SET(call, name)                                             \
  ret = call;                                                                 \
  if (ret != 0) {                                                             \
    VLOG_ERROR(name " error, return %d(%s)\n", ret, rimeclt_error_text(ret)); \
    return true;                                                              \
  }
  RIME_GATE_SET(rimeclt_api_gate_init_buffer(h, mInfo.bufferSize),
                "rimeclt_api_gate_gate_init_buffer")
  RIME_GATE_SET(rimeclt_api_gate_init_compress(h, mInfo.compressType, 0),
                "rimeclt_api_gate_init_compress")
  RIME_GATE_SET(rimeclt_api_gate_set_uid(h, mInfo.uid), "rimeclt_api_gate_set_uid")
  RIME_GATE_SET(rimeclt_api_gate_set_openid(h, mInfo.openId.c_str()), "rimeclt_api_gate_set_openid")
  RIME_GATE_SET(rimeclt_api_gate_set_login_ticket(h, mInfo.loginTicket.c_str()),
                "rimeclt_api_gate_set_login_ticket")
  RIME_GATE_SET(rimeclt_api_gate_set_login_key(h, mInfo.loginKey.c_str()),
                "rimeclt_api_gate_set_login_key")
  RIME_GATE_SET(rimeclt_api_gate_set_login_service_name(h, mInfo.serviceName.c_str()),
                "rimeclt_api_gate_set_login_service_name")
#undef RIME_GATE_SET
  return true;
}

// Locks again for callers that hold mMutex already, which the re-entrant mutex allows. The pointer
// is cleared even when the destroy call fails, so a doubtful client is not used again.
void RimeConnector::destroyGateHandler() {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) return;
  const int ret = rimeclt_api_gate_destroy(&mRimeGateHandler);
  if (ret != 0) VLOG_ERROR("call rimeclt_api_gate_destroy error:%d", ret);
  mRimeGateHandler = nullptr;
}

// The ticket is taken by its length, not up to a first zero byte. The URL saved is the one before
// the lookup, so a later resume resolves the name afresh. Without a client the text is empty.
std::string RimeConnector::buildLocalSessionData() {
  VBase::CScopedLock lock(&mMutex);
  if (mRimeGateHandler == nullptr) return std::string();
  LocalSessionData data;
  data.ticket.assign(mRimeGateHandler->sessionTicket.data(),
                     static_cast<size_t>(mRimeGateHandler->sessionTicket.GetLength()));
  data.uid = mRimeGateHandler->uid;
  data.sessionId = mRimeGateHandler->sessionId;
  data.url = mUrl;
  return BuildLocalSessionText(data);
}

void RimeConnector::writeLocalSessionData() { WriteLocalSessionFile(buildLocalSessionData()); }

// ---- realm ---------------------------------------------------------------------------------

bool RimeConnector::initRealm() {
  // Runs before a login and before each batch of requests, not once: the values of mInfo are
  // applied again, so a change through SetRealmInfo reaches the existing client.
  VBase::CScopedLock lock(&mMutex);
  if (mRimeRealmHandler == nullptr) {
    rimeclt_realm_handle* handle = nullptr;
    const int ret = rimeclt_api_realm_create(&handle, mInfo.gameId);
    if (ret != 0 || handle == nullptr) {
      VLOG_ERROR("rimeclt_api_realm_create error, %d, %s", ret, rimeclt_error_text(ret));
      return false;
    }
    mRimeRealmHandler = handle;
  }
  rimeclt_realm_handle* h = mRimeRealmHandler;
  int ret = rimeclt_api_realm_init(h);
  if (ret != 0) {
    VLOG_ERROR("call rimeclt_api_realm_init error:%d", ret);
    return false;
  }
  bool applied = false;
  // A loop that runs once, so that break in the macro can leave it. After a refused setting the
  // remaining ones are skipped, but the start below is still called.
  do {
#define RIME_REALM_SET(call, name)                                            \
  ret = call;                                                                 \
  if (ret != 0) {                                                             \
    VLOG_ERROR(name " error, return %d(%s)\n", ret, rimeclt_error_text(ret)); \
    break;                                                                    \
  }
    // Platform 0 is passed as 5, other values unchanged.
    RIME_REALM_SET(rimeclt_api_realm_set_platform(h, mInfo.platform == 0 ? 5 : mInfo.platform),
                   "rimeclt_api_realm_set_platform")
    RIME_REALM_SET(rimeclt_api_realm_set_token(h, mInfo.token.c_str(), mInfo.tokenExpire),
                   "rimeclt_api_realm_set_token")
    RIME_REALM_SET(rimeclt_api_realm_set_auth_type(h, mInfo.authType),
                   "rimeclt_api_realm_set_auth_type")
    RIME_REALM_SET(rimeclt_api_realm_set_channel(h, mInfo.channel), "rimeclt_api_realm_set_channel")
    RIME_REALM_SET(rimeclt_api_realm_set_openid(h, mInfo.openId.c_str()),
                   "rimeclt_api_realm_set_openid")
#undef RIME_REALM_SET
    rimeclt_api_realm_set_realm_url(h, mInfo.realmUrl.c_str());
    rimeclt_api_realm_curl_set_opt_ssl_verify_host(h, mInfo.sslVerifyHost);
    rimeclt_api_realm_curl_set_opt_ssl_verify_peer(h, mInfo.sslVerifyPeer);
    rimeclt_api_realm_curl_set_opt_verbose(h, mInfo.curlVerbose);
    applied = true;
  } while (false);
  (void)applied;
  ret = rimeclt_api_realm_start(h);
  if (ret != 0) {
    // The URL and open id are left out: the URL may carry credentials of the realm.
    VLOG_ERROR("Failed to rimeclt_api_realm_start:%d, %s", ret, rimeclt_error_text(ret));
  }
  return true;
}

// Sends the request and no more. 0 means accepted; the answer comes through realmUpdate() and goes
// to handleAuthAnswer(). After another value the caller has to end a waiting connect itself, as
// both callers do.
int RimeConnector::authByRealm() {
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_realm_auth(mRimeRealmHandler);
  }
  if (ret != 0) VLOG_ERROR("call rimeclt_api_realm_auth error:%d", ret);
  return ret;
}

void RimeConnector::handleRealmRequest() {
  {
    VBase::CScopedLock lock(&mMutex);
    if (mRequests.empty()) return;
  }
  initRealm();
  // One request in flight: the others stay queued, in order, for the following ticks.
  for (;;) {
    std::unique_ptr<RimeRequestInfo> request;
    {
      VBase::CScopedLock lock(&mMutex);
      // Room is checked before the pop, so a request leaves the queue when it can be sent at once.
      // A request in flight makes the next round stop here; one that was dropped lets the next
      // follow in the same tick.
      if (mRequests.empty() || !rimeclt_api_realm_can_send(mRimeRealmHandler)) return;
      request = std::move(mRequests.front());
      mRequests.pop_front();
    }
    int ret = 0;
    switch (request->requestType) {
      case kRimeRequestType_AUTH: {
        ret = authByRealm();
        bool pending = false;
        // The login may have been queued by connect(), and then a Connect is waiting for it. It is
        // given up under the lock and reported after it; without a waiting Connect the failure is
        // logged in authByRealm() and no callback comes.
        if (ret != 0) {
          VBase::CScopedLock lock(&mMutex);
          pending = mPendingConnect;
          mPendingConnect = false;
          mPendingUrls.clear();
        }
        if (pending) onConnectedProc(ConnectorResult(1, ret, "call rimeclt_api_realm_auth error"));
        break;
      }
      case kRimeRequestType_DIR_All: {
        VLOG_DEBUG("[connector:%p]: Handle SendRequest, in kRimeRequestType_DIR_All", this);
        VBase::CScopedLock lock(&mMutex);
        ret = rimeclt_api_realm_get_dir_all(mRimeRealmHandler);
        break;
      }
      case kRimeRequestType_DIR_Tree: {
        VLOG_DEBUG("[connector:%p]: Handle SendRequest, in kRimeRequestType_DIR_Tree[%s]", this,
                   request->ToString().c_str());
        int platform = 0;
        if (auto* tree = dynamic_cast<RimeRequestDirTreeInfo*>(request.get())) {
          platform = tree->platformId;
        } else if (auto* leaf = dynamic_cast<RimeRequestDirLeafInfo*>(request.get())) {
          platform = leaf->platformId;
        } else {
          break;
        }
        VBase::CScopedLock lock(&mMutex);
        ret = rimeclt_api_realm_get_dir_by_platform(mRimeRealmHandler, platform);
        break;
      }
      case kRimeRequestType_DIR_Leaf: {
        VLOG_DEBUG("[connector:%p]: Handle SendRequest, in kRimeRequestType_DIR_Leaf[%s]", this,
                   request->ToString().c_str());
        auto* leaf = dynamic_cast<RimeRequestDirLeafInfo*>(request.get());
        if (leaf == nullptr) break;
        VBase::CScopedLock lock(&mMutex);
        ret = rimeclt_api_realm_get_dir_by_platform_and_leaf(mRimeRealmHandler, leaf->platformId,
                                                             leaf->leafId);
        break;
      }
      case kRimeRequestType_AUTH_DIR_All: {
        VBase::CScopedLock lock(&mMutex);
        ret = rimeclt_api_realm_auth_and_get_dir_all(mRimeRealmHandler);
        break;
      }
      default:
        break;
    }
    (void)ret;
  }
}

void RimeConnector::realmUpdate() {
  handleRealmRequest();
  if (mRimeRealmHandler == nullptr) return;
  rimeclt_realm_event ev = {0, 0};
  int ret = 0;
  {
    VBase::CScopedLock lock(&mMutex);
    ret = rimeclt_api_realm_update(mRimeRealmHandler, &ev);
  }
  if (ret != 0) {
    VLOG_ERROR("[Connector:%p]: realm update error:%d", this, ret);
    return;
  }
  if (ev.count == 0) return;
  if (ev.bits & rimeclt::kRealmEventAuth) handleAuthAnswer();
  if (ev.bits & rimeclt::kRealmEventDirAll) handleDirAnswer(rimeclt::kRealmEventDirAll);
  if (ev.bits & rimeclt::kRealmEventDirPlatform) handleDirAnswer(rimeclt::kRealmEventDirPlatform);
  if (ev.bits & rimeclt::kRealmEventDirLeaf) handleDirAnswer(rimeclt::kRealmEventDirLeaf);
}

namespace {

// Code 1 says just that the realm request failed; realm_result goes to ext and transfer_code to
// ext2, so the game can tell the two apart. A realm_result of 7 arrives as errorCode 1 with ext 7.
void FailedAnswer(const rimeclt_realm_response& record, ConnectorResult* result) {
  result->errorCode = 1;
  result->ext = record.realm_result;
  result->ext2 = record.transfer_code;
  result->reason = record.realm_msg;
}

}  // namespace

void RimeConnector::handleAuthAnswer() {
  ConnectorResult result;
  bool runConnect = false;
  std::vector<std::string> urls;
  {
    VBase::CScopedLock lock(&mMutex);
    const rimeclt_realm_auth_response* record =
        rimeclt_api_realm_get_auth_response(mRimeRealmHandler);
    if (record == nullptr) return;
    auto answer = std::make_unique<RimeAuthResponseInfo>();
    if (rimeclt_realm_response_status(record) != 0) {
      FailedAnswer(*record, &answer->result);
    } else {
      answer->loginTicket = record->login_ticket;
      answer->loginKey = record->login_key;
      // initGate() reads them from here, and a filled ticket is what lets connect() skip the realm
      // on its second pass.
      mInfo.loginTicket = record->login_ticket;
      mInfo.loginKey = record->login_key;
    }
    result = answer->result;
    // Stored before the callback, so the game can fetch it with RecvAuthResponse() from inside. An
    // older answer not yet fetched is replaced.
    mResponses[kRimeInfoType_Auth] = std::move(answer);
  }
  onAuthProc(result);
  {
    VBase::CScopedLock lock(&mMutex);
    // Checked after the callback, under a new lock, since the game may have changed the settings
    // meanwhile. connect() runs outside the lock because it may resolve a name and raise
    // callbacks.
    if (mPendingConnect && !mInfo.loginKey.Empty()) {
      mPendingConnect = false;
      urls = mPendingUrls;
      runConnect = true;
    }
  }
  if (runConnect) connect(urls);
}

void RimeConnector::handleDirAnswer(int bit) {
  ConnectorResult result;
  {
    VBase::CScopedLock lock(&mMutex);
    auto answer = std::make_unique<RimeDirResponseInfo>();
    // Each kind has its own record type and its own getter; a missing record ends the call without
    // a callback. The last branch serves the leaf answers.
    if (bit == rimeclt::kRealmEventDirAll) {
      const rimeclt_realm_dir_all_response* r =
          rimeclt_api_realm_get_dir_all_response(mRimeRealmHandler);
      if (r == nullptr) return;
      if (rimeclt_realm_response_status(r) != 0) {
        FailedAnswer(*r, &answer->result);
      } else {
        answer->dirServer = r->dir_server;
      }
    } else if (bit == rimeclt::kRealmEventDirPlatform) {
      const rimeclt_realm_dir_platform_response* r =
          rimeclt_api_realm_get_dir_platform_response(mRimeRealmHandler);
      if (r == nullptr) return;
      if (rimeclt_realm_response_status(r) != 0) {
        FailedAnswer(*r, &answer->result);
      } else {
        answer->dirServer = r->dir_server;
        answer->platformId = r->dir_platform;
      }
    } else {
      const rimeclt_realm_dir_leaf_response* r =
          rimeclt_api_realm_get_dir_platform_and_leaf_response(mRimeRealmHandler);
      if (r == nullptr) return;
      if (rimeclt_realm_response_status(r) != 0) {
        FailedAnswer(*r, &answer->result);
      } else {
        answer->dirServer = r->dir_server;
        answer->platformId = r->dir_platform;
        answer->leafId = r->dir_leaf;
      }
    }
    result = answer->result;
    // The three kinds share one slot, so a new answer replaces an unread one. platformId and
    // leafId tell what was answered, and stay at their defaults when the request failed.
    mResponses[kRimeInfoType_DIR_All] = std::move(answer);
  }
  onDirRecvedProc(result);
}

}  // namespace RimeClient
}  // namespace Vorna
