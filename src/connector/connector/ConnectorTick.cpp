// The connector's tick: actions, the connect, disconnect and relay-connect steps, the deadline
// timers, transport events, network changes, states and session stops.
#include <cinttypes>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "connector/connector/Connector.h"
#include "connector/dns/DNSService.h"
#include "core/common/VornaCommon.h"
#include "core/time/Stopwatch.h"

namespace Vorna {
namespace Conn {

namespace {

// A deadline timer has fired: started, and its seconds have passed.
bool HasFired(const VBase::CTimeout& timer) { return timer.IsStarted() && !timer.IsInTime(); }

}  // namespace

// One tick: network changes, then queued actions, then the deadlines, and last one transport
// update. The network step comes before the actions so that a reconnect it queues runs in the same
// tick.
bool Connector::innerUpdate() {
  if (_finalize || !_running) return false;
  handleNetworkEvent();
  handleAction();
  // Tested again because the steps above can clear _running, for example through a disconnect
  // action or a connect that failed on each URL.
  if (!_running || !_handler) return false;

  if (_isConnecting && HasFired(_connectTimer)) {
    _connectTimer.Stop();
    // With another address left, the attempt goes on instead of failing. _isConnecting stays set
    // while reconnect() also sets _isReconnecting, so the outcome still reaches the game as
    // OnConnected.
    if (_autoReconnect && nextUrl()) {
      VLOG_WARNING("Connect timeout, but try to connect to:%s", url().c_str());
      return retry();
    }
    VLOG_ERROR("Connect timeout, start:%lld, end:%lld", static_cast<long long>(_connectStart),
               static_cast<long long>(VBase::CTime::GetCurTime()));
    // The flag and _running are cleared before the report, so the timed-out attempt is over by the
    // time the game hears of it.
    _isConnecting = false;
    enableRunning(false);
    setResult(kErrorTimeout, "Connect Timeout");
    onConnectedProc(result());
    return false;
  }
  if (_isReconnecting && HasFired(_reconnectTimer)) {
    _reconnectTimer.Stop();
    _isReconnecting = false;
    enableRunning(false);
    setResult(kErrorTimeout, "Reconnect Timeout");
    // The timeout is reported first, even when another address is tried next; the game then sees a
    // new reconnecting state.
    handleStateChanged(kConnectorStateReconnected, result());
    if (_autoReconnect && nextUrl()) {
      VLOG_WARNING("Reconnect timeout, but try to connect to:%s", url().c_str());
      // enableRunning(false) above cleared it, and retry() returns at once when it is not set.
      _running = true;
      return retry();
    }
    VLOG_ERROR("Reconnect timeout");
  }
  // Other URLs are not tried here, since a relay connect resumes the last session's address.
  if (_isRelayconnecting && HasFired(_relayTimer)) {
    _relayTimer.Stop();
    VLOG_ERROR("RelayConnect timeout");
    _isRelayconnecting = false;
    enableRunning(false);
    setResult(kErrorTimeout, "Relayconnect Timeout");
    onRelayConnectedProc(result());
    return false;
  }

  MarlEvent event{0, 0};
  const int ret = _handler->Update(&event);
  // A negative value is a failure and goes to the recovery path; an update without events still
  // counts as a successful tick.
  if (ret < 0) return handleUpdateError(ret);
  if (event.count == 0) return true;
  return handleEvents(event);
}

// Several bits can be set in one update and are handled in this fixed order. A full server or a
// stopped peer ends the session and returns false before any data is read.
bool Connector::handleEvents(const MarlEvent& event) {
  const int bits = event.bits;
  // Send space also marks the end of a handshake. With no attempt pending, the event only flushes
  // the queued writes and echoes.
  if (bits & kMarlEventSendSpace) {
    // The handshake met its deadline. Left running, the timers could later fire against a new
    // attempt.
    _connectTimer.Stop();
    _reconnectTimer.Stop();
    // The end of an attempt is one step under the mutex, from clearing the connecting flags to
    // the connected state: a Write that met the flags cleared and the connector not yet
    // connected would take it for a dropped session and queue a reconnect, which would end the
    // session just made. The observer is told once the mutex is released.
    enum class Completed { kNone, kConnect, kReconnect, kRelayConnect };
    Completed completed = Completed::kNone;
    ConnectorResult res;
    {
      VBase::CScopedLock lock(&_mutex);
      _result.errorCode = kErrorSuccess;
      _serverId = _handler->GetServerID();
      // Tested first because both flags can be set when a connect moved on to another address
      // after its timeout.
      if (_isConnecting) {
        res = onConnectSucceededLocked();
        completed = Completed::kConnect;
      } else if (_isReconnecting) {
        _isConnecting = false;
        _isReconnecting = false;
        _connected = true;
        // The retry limit thus counts failures since the last successful session, not over the
        // connector's lifetime.
        _retryCount = 0;
        // Remembered for relayconnect(), which resumes this address.
        _connectedUrl = _url;
        completed = Completed::kReconnect;
      } else if (_isRelayconnecting) {
        res = onRelayConnectSucceededLocked();
        completed = Completed::kRelayConnect;
      }
    }
    if (completed == Completed::kConnect) {
      onConnectedProc(res);
    } else if (completed == Completed::kReconnect) {
      ConnectorResult success;
      handleStateChanged(kConnectorStateReconnected, success);
    } else if (completed == Completed::kRelayConnect) {
      onRelayConnectedProc(res);
    }
    // Sends what was queued before the session was ready. The success has already been handed to
    // the proxy by now.
    handleSendData();
    handleSendEcho();
  }
  if (bits & kMarlEventServerFull) {
    VLOG_ERROR("[Connector:%p]: Server is full:%s, %s", this, url().c_str(), openId().c_str());
    {
      VBase::CScopedLock lock(&_mutex);
      _result.errorCode = kErrorServerFull;
      _result.reason = "Server is full";
    }
    // Clears _connected and stops the tick before the report. The flags are read afterwards to
    // choose the callback that matches the attempt.
    enableRunning(false);
    if (_isConnecting) {
      onConnectedProc(result());
    } else if (_isRelayconnecting) {
      onRelayConnectedProc(result());
    } else {
      handleStateChanged(kConnectorStateDisconnected, result());
    }
    return false;
  }
  if (bits & kMarlEventPeerStopped) {
    handleStopSession();
    return false;
  }
  if (bits & kMarlEventQueued) {
    setResult(kErrorStayInQueue, "Stay in queue");
    MarlQueueInfo info{0, 0, 0};
    // Reported only when one of the three values has changed. Position 12 is reported once, the
    // same figures on the next update are not, and position 11 is again. connect() sets the last
    // values to zero, so a first answer of all zeros is not reported.
    if (_handler->GetQueueInfo(&info) &&
        (info.iPos != _lastQueueInfo.iPos || info.iQueueLen != _lastQueueInfo.iQueueLen ||
         info.iEstimateTime != _lastQueueInfo.iEstimateTime)) {
      VLOG_INFO(
          "[Connector:%p]: Waiting Event, %s, openid:%s, pos:%d, QueueLen:%d, "
          "EstimateTime:%d",
          this, url().c_str(), openId().c_str(), info.iPos, info.iQueueLen, info.iEstimateTime);
      _lastQueueInfo = info;
      ConnectorResult queued;
      {
        // Filled and copied under one lock, so the reported result holds three values from the
        // same answer.
        VBase::CScopedLock lock(&_mutex);
        _result.ext = info.iPos;
        _result.ext2 = info.iQueueLen;
        _result.ext3 = info.iEstimateTime;
        queued = _result;
      }
      // This state also makes handleStateChanged stop the connect and reconnect timers, so a
      // player waiting in the queue is not cut off by the deadline.
      handleStateChanged(kConnectorStateStayInQueue, queued);
    }
  }
  if (bits & kMarlEventTokenRefreshed) {
    VLOG_DEBUG("[Connector:%p]: Atk event, %s, openid:%s", this, url().c_str(), openId().c_str());
  }
  if (bits & kMarlEventRouteChanged) handleRouteChanged();
  if (bits & kMarlEventHeartbeatReply) handleRecvEcho();
  if (bits & kMarlEventDataReady) {
    // Reading can find that the session has ended; the flag brings that back here so that the stop
    // is handled once the reading is done.
    bool stopped = false;
    handleRecvData(false, stopped);
    if (stopped) {
      handleStopSession();
      return false;
    }
  }
  if (bits & kMarlEventUdpData) {
    bool stopped = false;
    handleRecvData(true, stopped);
    if (stopped) {
      handleStopSession();
      return false;
    }
  }
  return true;
}

// Runs the queued actions in order. The true at the end does not mean that they succeeded;
// innerUpdate looks at _running for that.
bool Connector::handleAction() {
  if (!_handler) return false;
  std::vector<int> actions;
  {
    VBase::CScopedLock lock(&_mutex);
    // The list is swapped out so that the actions run without the mutex. An action queued
    // meanwhile waits for the next tick.
    actions.swap(_actions);
  }
  for (int action : actions) {
    VLOG_INFO("[Connector:%p]: handleAction:%s", this, GetActionName(action));
    switch (action) {
      case kActionInit:
        handleInitAction();
        break;
      case kActionConnect: {
        // Started once before the loop, so one deadline covers all the addresses tried.
        _connectTimer.Start(timeoutSeconds());
        _connectStart = VBase::CTime::GetCurTime();
        _statistics.Start(_type, url().c_str());
        // Leaving the loop through its condition means only that a handshake has started;
        // handleEvents reports the outcome later. When no address is left, the result of the last
        // connect() is reported at once.
        while (!connect()) {
          if (nextUrl()) {
            VLOG_EVENT("[Connector:%p]: start connecting with another url:%s, openid:%s", this,
                       url().c_str(), openId().c_str());
            continue;
          }
          VLOG_ERROR(
              "[Connector:%p]: connect failed after retry other urls, last url:%s(%s), "
              "openid:%s",
              this, url().c_str(), realUrl().c_str(), openId().c_str());
          enableRunning(false);
          onConnectedProc(result());
          break;
        }
        break;
      }
      case kActionDisconnect: {
        VLOG_INFO("[Connector:%p]: Disconnect Action url:%s, openid:%s", this, url().c_str(),
                  openId().c_str());
        disconnect();
        enableRunning(false);
        {
          VBase::CScopedLock lock(&_mutex);
          // Unsent data must not go out in a later session.
          clearSendQueueLocked();
        }
        _connectTimer.Stop();
        _reconnectTimer.Stop();
        _relayTimer.Stop();
        onDisconnectProc(ConnectorResult(kErrorSuccess, "Disconnect Successfully"));
        break;
      }
      case kActionReconnect:
        // On success the handshake is still open and its end is reported later. A failed start
        // ends as a reconnected state with an error result.
        if (!reconnect()) {
          enableRunning(false);
          handleStateChanged(kConnectorStateReconnected, result());
        }
        break;
      case kActionRelayConnect:
        if (!relayconnect()) {
          enableRunning(false);
          onRelayConnectedProc(result());
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// The local shared pointer keeps the settings alive during the call. The last state returns to 0,
// so the next disconnected state is not taken for a repeat.
void Connector::handleInitAction() {
  std::shared_ptr<const InitializeInfo> info = initInfo();
  _handler->Initialize(info.get());
  publishSendLimits();
  _lastState = 0;
}

// Resolves the URL if needed, ends any former session and starts the transport. True says only
// that the start was accepted; the session is ready when the send-space event arrives. The name
// lookup runs without the mutex, since it may take long and host calls need the mutex.
bool Connector::connect() {
  std::shared_ptr<const InitializeInfo> info = initInfo();
  if (!info) {
    VLOG_ERROR("[Connector:%p]: _initInfo is null", this);
    return false;
  }
  const std::string target = url();
  const char* innerError = nullptr;
  if (target.empty()) {
    // Kept in a local and stored in the result further down, where the mutex is held.
    innerError = "url is empty";
  } else if (!_handler) {
    innerError = "_handler is null";
  }
  // The DNS time is filled in here and the other four later by refreshPhaseTimes; without the
  // reset, figures of an earlier connect would remain.
  _phaseTimes = ConnectPhaseTimes();
  {
    VBase::CScopedLock lock(&_mutex);
    // Holds the URL as given unless the lookup below replaces it with an address.
    _realUrl = target;
  }
  bool dnsError = false;
  if (innerError == nullptr &&
      DNSService::GetHostType(target.c_str()) == DNSService::kHostNameUrl) {
    CStopwatch stopwatch;
    stopwatch.Start();
    const int priority = CVornaCommon::GetInstance().GetDNSPriority();
    std::vector<std::string> addresses;
    // An answer without any address (a family filter) has no first entry to connect to.
    if (DNSService::LocalDNSUrlList(target.c_str(), priority, addresses) && !addresses.empty()) {
      VBase::CScopedLock lock(&_mutex);
      // The cursor now stands at entry 0, the address used by this call, so nextUrl() goes on with
      // entry 1.
      _cursor.SetAddresses(addresses);
      _realUrl = addresses[0];
      VLOG_INFO("[Connector%p] LocalDNS, Url:%s, RealUrl:%s, Pri:%d", this, target.c_str(),
                _realUrl.c_str(), priority);
    } else {
      VLOG_ERROR("[Connector%p] LocalDNS, Url:%s, Pri:%d", this, target.c_str(), priority);
      dnsError = true;
    }
    _phaseTimes.dns = ClampMs(stopwatch.GetElapsedMs());
  }

  // Held until the return, so that the settings and the start are one step for other threads.
  // disconnect() below takes the same mutex again, so it must allow re-entry.
  VBase::CScopedLock lock(&_mutex);
  if (innerError != nullptr) {
    VLOG_ERROR("[Connector] inner error:%s, _networkState:%d", innerError, _networkState.load());
    _result.Reset(kErrorInner, innerError);
    return false;
  }
  if (dnsError) {
    VLOG_ERROR("[Connector] DNS error, _networkState:%d", _networkState.load());
    _result.Reset(kErrorLocalDNS, "local dns error");
    return false;
  }
  // Has to precede the creation of the receive queues, because it drops whatever queues exist.
  disconnect();
  VLOG_EVENT(
      "[Connector:%p]: start connect, url:%s, auth:%d, channel:%d, openid:%s, "
      "sendqueue:%d, _networkState:%d",
      this, _realUrl.c_str(), _authType, _channel, _account.OpenId.c_str(),
      static_cast<int>(_sendQueue.size()), _networkState.load());
  createRecvQueuesLocked();
  // Identity, game, mask and route are handed over before Start, so that the handshake can use
  // them.
  _handler->SetAuthInfo(_appId.c_str(), _authType, _channel, _account.OpenId.c_str(),
                        _account.GetToken(1), _account.GetToken(2), _extInfo.c_str());
  const Vorna::InitializeInfo& sdk = CVornaCommon::GetInstance().GetInitializeInfo();
  _handler->SetGameInfo(sdk.GameId, sdk.GameKey.c_str());
  _handler->SetMsgMask(static_cast<uint32_t>(_clientMsgMask));
  if (_route) _handler->SetRouteInfo(_route.get());
  int parseMs = 0;
  const int ret = _handler->Start(_realUrl.c_str(), &parseMs);
  publishSendLimits();  // the start took this connect's settings
  const char* remote = _handler->GetRemoteIP();
  _remoteIp = remote != nullptr ? remote : "";
  // Also run for code 0, so a successful start replaces an older error.
  ConvertNorbinError(_handler.get(), ret, _result);
  if (ret != 0) {
    VLOG_ERROR("[Connector:%p]: Start %s reutrn Error:%d, wexError:%d", this, _url.c_str(),
               _result.errorCode, ret);
    return false;
  }
  _lastQueueInfo = MarlQueueInfo{0, 0, 0};
  // Each newly started address gets the full number of immediate restarts.
  _immediateRestartCount = 0;
  _running = true;
  return true;
}

// Reacts to network changes gathered since the last tick. innerUpdate ignores the return value and
// sees the effect through _running.
bool Connector::handleNetworkEvent() {
  if (url().empty()) return false;
  std::vector<int32_t> changes;
  {
    VBase::CScopedLock lock(&_mutex);
    // Only the fact that something changed is used, along with the current state. If the list
    // holds a loss and a return, and _networkState is no longer 0, they are handled as one change
    // to a usable network.
    changes.swap(_networkStateList);
  }
  if (changes.empty()) {
    if (_networkState != 0) return true;
    // Without a change and without a network there is nothing to drive, so ticking stops.
    _running = false;
    return false;
  }
  VLOG_INFO(
      "[Connector:%p]: handleNetworkEvent Connect:%s, openid:%s, networkState:%d, "
      "stateList.size:%d",
      this, url().c_str(), openId().c_str(), _networkState.load(),
      static_cast<int>(changes.size()));
  // The old session is ended even when one usable network replaces another.
  disconnect();
  if (_networkState != 0) {
    VLOG_INFO(
        "[Connector:%p]: handleNetworkEvent Connect:%s, openid:%s, _isReconnecting:%d, "
        "_isConnecting:%d, _isRelayConnecting:%d",
        this, url().c_str(), openId().c_str(), _isReconnecting ? 1 : 0, _isConnecting ? 1 : 0,
        _isRelayconnecting ? 1 : 0);
    // An attempt under way gets no second reconnect queued on top of it.
    if (_autoReconnect && !_isConnecting && !_isReconnecting && !_isRelayconnecting) {
      addAction(kActionReconnect);
      _running = true;
    }
  } else {
    bool report = false;
    {
      VBase::CScopedLock lock(&_mutex);
      // Only a result that was still a success is replaced and reported. An earlier error stays as
      // it is, and a second loss in a row brings no second report.
      if (_result.errorCode == kErrorSuccess) {
        _result.Reset(kErrorNetwork, "the network is't reachable");
        report = true;
      }
    }
    if (report) handleStateChanged(kConnectorStateDisconnected, result());
    _connected = false;
  }
  return true;
}

// Resumes the session at the last connected URL rather than at the current one, using Resume
// instead of Start. Before any successful connect that URL is empty and the call fails with
// kErrorInner.
bool Connector::relayconnect() {
  // Set before anything can fail, so later failures are reported as the end of a relay connect.
  setRelayconnecting(true);
  const std::string target = connectedUrl();
  if (target.empty() || !_handler) {
    setResult(kErrorInner, "relayconnect _connectedUrl is empty or _handler is null");
    VLOG_ERROR("[Connector:%p]: relayconnect inner error", this);
    return false;
  }
  _relayTimer.Start(timeoutSeconds());
  int parseMs = 0;
  int ret = 0;
  {
    // Under the mutex, like every start: the host's transport setters take it too.
    VBase::CScopedLock lock(&_mutex);
    createRecvQueuesLocked();
    ret = _handler->Resume(target.c_str(), &parseMs);
    publishSendLimits();
    ConvertNorbinError(_handler.get(), ret, _result);
  }
  if (ret == 0) {
    _running = true;
    return true;
  }
  VLOG_ERROR("[Connector:%p]: relayconnect %s, Resume wexError:%d", this, url().c_str(), ret);
  return false;
}

// Ends the transport session without telling the game and without touching _running; callers do
// both where needed, and connect() uses it simply to clear the way.
void Connector::disconnect() {
  VLOG_INFO("[Connector:%p]: disconnect _hander:%p, url:%s, openid:%s", this,
            static_cast<void*>(_handler.get()), url().c_str(), openId().c_str());
  if (_handler) _handler->Stop();
  {
    VBase::CScopedLock lock(&_mutex);
    // Under the mutex because connect() and the restart create these queues under it as well.
    _tcpRecvQueue.reset();
    _udpRecvQueue.reset();
  }
  _connected = false;
}

// False also ends the connected state, while true does not claim one. Once cleared, innerUpdate
// returns before it looks at the queued actions.
void Connector::enableRunning(bool flag) {
  VLOG_INFO(flag ? "[Connector:%p]: runnable true, while pre running status is:%s"
                 : "[Connector:%p]: runnable false, while pre running status is:%s",
            this, _running ? "true" : "false");
  if (!flag) _connected = false;
  _running = flag;
}

// Setting the flag ends the connected state; clearing it does not bring that back. Only a
// completed attempt does.
void Connector::setReconnecting(bool flag) {
  VLOG_INFO("[Connector:%p]: set _isReconnecting from %d to :%d", this, _isReconnecting ? 1 : 0,
            flag ? 1 : 0);
  if (flag) _connected = false;
  _isReconnecting = flag;
}

void Connector::setRelayconnecting(bool flag) {
  VLOG_INFO("[Connector:%p]: set _isRelayconnecting from %d to :%d", this,
            _isRelayconnecting ? 1 : 0, flag ? 1 : 0);
  if (flag) _connected = false;
  _isRelayconnecting = flag;
}

// Handles a session ended by the other side: it stores the reason, stops the tick, and reports
// through the callback that fits the attempt under way. Unlike the error path, it does not retry.
void Connector::handleStopSession() {
  if (!_handler) return;
  int reason = 0;
  int exCode = 0;
  VBase::VString name;
  _handler->GetStopReason(&reason, &exCode, &name);
  {
    VBase::CScopedLock lock(&_mutex);
    _result.Reset(kErrorStoppedByServer, reason, exCode, name.c_str());
  }
  VLOG_ERROR("[Connector:%p]: Stop Session, reason:%d, ext:%d, %s, url:%s, openid:%s", this, reason,
             exCode, name.c_str(), url().c_str(), openId().c_str());
  _connected = false;
  _running = false;
  if (_isConnecting) {
    _isConnecting = false;
    // Asked only for a first connect, where the general stop result is replaced by one that names
    // the failed login.
    if (_handler->IsAuthFailed()) {
      setResult(kErrorAuthFailed, "Auth failed, Token is invalid or expired");
    }
    onConnectedProc(result());
  } else if (_isReconnecting) {
    _isReconnecting = false;
    // Goes past handleStateChanged because the flag has been cleared and the state chosen here,
    // which is the mapping that method would do.
    onStateChangedProc(kConnectorStateReconnected, result());
  } else if (_isRelayconnecting) {
    _isRelayconnecting = false;
    onRelayConnectedProc(result());
  } else {
    _isConnecting = false;
    _isReconnecting = false;
    onStateChangedProc(kConnectorStateDisconnected, result());
  }
}

// ---- notifications: each hands one callback to the proxy, never under the mutex ----

void Connector::refreshPhaseTimes() {
  if (!_handler) return;
  NorbinAPI::NorbinConnectTime times{0, 0, 0, 0, 0};
  // If the transport has no figures, the former ones stay. The DNS time is not part of its answer
  // and is left alone.
  if (_handler->GetConnectTime(&times)) {
    _phaseTimes.tcp = times.iTCP;
    _phaseTimes.key = times.iKEY;
    _phaseTimes.auth = times.iAUTH;
    _phaseTimes.bingo = times.iBINGO;
  }
}

// The common end of a connect, whether it succeeded or failed; res tells which.
void Connector::onConnectedProc(const ConnectorResult& res) {
  VLOG_INFO(
      "[Connector:%p]: onConnectedProc: eCode(%d), url(%s), ip(%s), openid(%s), "
      "networkState(%d)",
      this, res.errorCode, url().c_str(), remoteIp().c_str(), openId().c_str(),
      _networkState.load());
  // Cleared before the proxy is called, since the game's thread may run the callback while this
  // method is still going.
  _isConnecting = false;
  _helper.OnConnected(Face(), res);
  if (_handler) {
    _serverMsgMask = static_cast<int32_t>(_handler->GetTransMask());
    refreshPhaseTimes();
    VLOG_INFO(
        "[Connector]: C-Mask:%u, T-Mask:%u, DNSTimeMs:%d, TCPTimeMs:%d, KEYTimeMs:%d, "
        "AUTHTimeMs:%d, BINGOTimeMs:%d",
        static_cast<unsigned>(_clientMsgMask), static_cast<unsigned>(_serverMsgMask.load()),
        _phaseTimes.dns, _phaseTimes.tcp, _phaseTimes.key, _phaseTimes.auth, _phaseTimes.bingo);
  }
  // A new connect outcome starts a new history, so the next disconnected state gets through
  // onStateChangedProc.
  _lastState = 0;
  _statistics.Report(res, false, false, remoteIp().c_str(), _phaseTimes);
}

// The caller holds the mutex. The result is returned as a copy so that the caller can notify after
// releasing it.
ConnectorResult Connector::onConnectSucceededLocked() {
  _isConnecting = false;
  _isReconnecting = false;
  _connected = true;
  _retryCount = 0;
  // The next search for an address gets a full round of the URL list again.
  _urlRetryCount = 0;
  _immediateRestartCount = 0;
  _connectedUrl = _url;
  _result.Reset(kErrorSuccess, "Connected");
  return _result;
}

void Connector::onRelayConnectedProc(const ConnectorResult& res) {
  VLOG_INFO(
      "[Connector:%p]: onRelayConnectedProc: eCode(%d), url(%s), ip(%s), openid(%s), "
      "_networkState:%d",
      this, res.errorCode, url().c_str(), remoteIp().c_str(), openId().c_str(),
      _networkState.load());
  _isRelayconnecting = false;
  _helper.OnRelayConnectedProc(Face(), res);
  _lastState = 0;
}

// Like the connect variant it needs the mutex held, but it leaves the retry counters as they are.
ConnectorResult Connector::onRelayConnectSucceededLocked() {
  _isConnecting = false;
  _isReconnecting = false;
  _connected = true;
  _isRelayconnecting = false;
  _connectedUrl = _url;
  _result.Reset(kErrorSuccess, "RelayConnected");
  return _result;
}

void Connector::onDisconnectProc(const ConnectorResult& res) {
  _helper.OnDisconnectProc(Face(), res);
}

// Translates a state into the callback that fits the attempt under way, so that a failure is
// reported as the end of what the game asked for.
void Connector::handleStateChanged(int state, const ConnectorResult& res) {
  VLOG_INFO(
      "[Connector:%p]: Connector::notifyStateChanged state:%d, result:%d, ext:%d, ext2:%d, "
      "%s, url:%s(%s), %s, _isConnecting:%d, _isReconnecting:%d",
      this, state, res.errorCode, res.ext, res.ext2, res.reason.c_str(), url().c_str(),
      realUrl().c_str(), openId().c_str(), _isConnecting ? 1 : 0, _isReconnecting ? 1 : 0);
  if (state != kConnectorStateReconnecting) {
    _connectTimer.Stop();
    _reconnectTimer.Stop();
  } else {
    std::shared_ptr<const InitializeInfo> info = initInfo();
    // A reconnect keeps unsent data unless the settings ask for it to be dropped.
    if (info && info->ClearSendQueueOnReconnect) {
      VBase::CScopedLock lock(&_mutex);
      clearSendQueueLocked();
    }
  }
  // A disconnection during a connect becomes OnConnected with the error, and during a relay
  // connect the relay callback. During a reconnect it becomes kConnectorStateReconnected with the
  // error, so the game must check the result.
  if (state == kConnectorStateDisconnected) {
    if (_isConnecting) {
      _isConnecting = false;
      onConnectedProc(res);
      return;
    }
    if (_isReconnecting) {
      _isReconnecting = false;
      state = kConnectorStateReconnected;
    } else if (_isRelayconnecting) {
      _isRelayconnecting = false;
      onRelayConnectedProc(res);
      return;
    }
  }
  onStateChangedProc(state, res);
}

void Connector::onStateChangedProc(int state, const ConnectorResult& res) {
  VLOG_INFO("StateChanged from %d to %d, _networkState:%d", _lastState.load(), state,
            _networkState.load());
  // Two disconnections in a row give one callback. Other states pass even when repeated, as the
  // changing queue position needs.
  if (state == kConnectorStateDisconnected && _lastState == kConnectorStateDisconnected) {
    VLOG_INFO("ignore StateChanged from %d to %d", _lastState.load(), state);
    return;
  }
  _helper.OnStateChangedProc(Face(), state, res);
  _lastState = state;
  refreshPhaseTimes();
  VLOG_INFO("[Connector]: DNSTimeMs:%d, TCPTimeMs:%d, KEYTimeMs:%d, AUTHTimeMs:%d, BINGOTimeMs:%d",
            _phaseTimes.dns, _phaseTimes.tcp, _phaseTimes.key, _phaseTimes.auth, _phaseTimes.bingo);
  if (state == kConnectorStateReconnecting) {
    // The clock starts with the reconnecting state and is read when the reconnected one arrives,
    // so the reported duration covers the reconnect.
    _statistics.Start(_type, url().c_str());
  } else if (state == kConnectorStateReconnected) {
    _statistics.Report(res, false, true, remoteIp().c_str(), _phaseTimes);
  } else if (state == kConnectorStateDisconnected) {
    // No Start belongs to a disconnection, so its duration runs from the start of the last connect
    // or reconnect.
    _statistics.Report(res, true, false, remoteIp().c_str(), _phaseTimes);
  }
}

void Connector::handleRouteChanged() {
  ConnectorResult res;
  uint64_t serverId = _handler->GetServerID();
  {
    VBase::CScopedLock lock(&_mutex);
    _result.Success();
    _serverId = serverId;
  }
  // The observer gets a default result and the new server id; the stored result is only marked as
  // a success.
  _helper.OnRouteChangedProc(Face(), res, serverId);
}

}  // namespace Conn
}  // namespace Vorna
