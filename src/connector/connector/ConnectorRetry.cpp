// The connector's recovery: the tick's error path, immediate restarts, retries over the
// resolved addresses and the URL list, and the retry limit.
#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "connector/connector/Connector.h"
#include "marl/plain/MarlPlainApi.h"

namespace Vorna {
namespace Conn {

namespace {

// Network failures that restart the transport at once on the same address.
bool IsImmediateRestartCode(int code) {
  // Any other failure goes to retry(), which counts against the retry limit. Code -19 is listed
  // although handleUpdateError has no text of its own for it; it keeps the kErrorNetwork from
  // ConvertNorbinError.
  return code == -6 || code == -9 || code == -10 || code == -19;
}

// Keeps a null pointer out of the log's %s.
const char* PlainErrorText(int code) {
  const char* text = marlapi_error_string(code);
  return text != nullptr ? text : "";
}

}  // namespace

// Handles a negative return of the transport's Update. The cases are tested in a fixed order: a
// relay connect, no automatic reconnect, no network, codes for retry(), an immediate restart,
// another address, and at last giving up. True means that a new handshake has been started;
// innerUpdate passes the value on.
bool Connector::handleUpdateError(int ret) {
  // The deadlines belong to the attempt that has just failed. A restart below starts the one it
  // needs again.
  _connectTimer.Stop();
  _reconnectTimer.Stop();
  _relayTimer.Stop();
  _connected = false;
  {
    VBase::CScopedLock lock(&_mutex);
    ConvertNorbinError(_handler.get(), ret, _result);
  }
  const VBase::VNetworkState fresh = freshNetworkState();
  VLOG_ERROR(
      "[Connector:%p]: marlapi_update networkState:%d, ret:%d, %s, %s(%s), openid:%s, "
      "netstate:%d",
      this, _networkState.load(), ret, PlainErrorText(ret), url().c_str(), remoteIp().c_str(),
      openId().c_str(), fresh);
  {
    VBase::CScopedLock lock(&_mutex);
    if (ret == -10) {
      _result.Reset(kErrorClosedByPeer, "Closed by Connection, please check your network is ok");
    } else if (ret == -9) {
      _result.Reset(kErrorNetwork, "Connect failed, please check your network is ok");
    } else if (ret == -6) {
      _result.Reset(kErrorNetworkException, "Network exception, please check your network is ok");
    }
    // Set after the Resets, so the raw code stands whatever they left in ext.
    _result.ext = ret;
  }
  // A failed relay connect is reported at once and does not fall back to other addresses.
  if (_isRelayconnecting) {
    onRelayConnectedProc(result());
    return false;
  }
  if (!_autoReconnect) {
    enableRunning(false);
    if (_isConnecting) {
      onConnectedProc(result());
    } else {
      handleStateChanged(kConnectorStateDisconnected, result());
    }
    return false;
  }
  // Nothing is reported and _running stays as it is; handleNetworkEvent deals with the network
  // state on the next tick.
  if (_networkState == VBase::kNetworkNotReachable) {
    VLOG_EVENT("stop retrying for _networkState is't reachable");
    return false;
  }
  if (!IsImmediateRestartCode(ret)) return retry();

  int parseMs = 0;
  const std::string real = realUrl();
  // rfind with position 0 is a prefix test. Such an address skips the restart and goes on to the
  // choice below the block.
  if (real.rfind("lwip", 0) == 0) {
    VLOG_WARNING("lwip dont retry Immediately!");
  } else if (_immediateRestartCount < kMaxImmediateRestarts) {
    // Counted before the start, so failed starts use up the allowance too. The count returns to 0
    // when connect() starts the transport or a first connect succeeds.
    ++_immediateRestartCount;
    int started = 0;
    {
      // Under the mutex, like every start: the host's transport setters take it too.
      VBase::CScopedLock lock(&_mutex);
      createRecvQueuesLocked();
      started = _handler->Start(real.c_str(), &parseMs);
    }
    if (started == 0) {
      VLOG_INFO("[Connector:%p]: try marlapi_start success:%s", this, real.c_str());
      // An established session turns into a reconnect here and the game is told. An attempt
      // already under way simply carries on, without another state change.
      if (!_isConnecting && !_isReconnecting) {
        setReconnecting(true);
        handleStateChanged(kConnectorStateReconnecting,
                           ConnectorResult(kErrorSuccess, "try reconnecting immediately"));
      }
      // The restarted handshake gets the deadline of any start (the timers were stopped above):
      // without one, a handshake that never completes would never be ended.
      if (_isConnecting) {
        _connectTimer.Start(timeoutSeconds());
        _connectStart = VBase::CTime::GetCurTime();
      }
      if (_isReconnecting) _reconnectTimer.Start(timeoutSeconds());
      return true;
    }
  }
  const char* text = _handler->GetErrorString(ret);
  VLOG_INFO("[Connector:%p]: try marlapi_start error:%d, %s, %s, parse time:%dms", this, ret,
            text != nullptr ? text : "", url().c_str(), parseMs);
  // nextUrl() is called first and moves the cursor when it succeeds. With no address left, -10 on
  // a reachable network still retries the current URL, while -9 gives up.
  if (nextUrl() || (fresh != VBase::kNetworkNotReachable && ret != -6 && ret != -9)) {
    return retry();
  }
  enableRunning(false);
  // The end of a failed reconnect is also sent as kConnectorStateReconnected; only the result's
  // error code tells it from a success.
  if (_isReconnecting) {
    _isReconnecting = false;
    handleStateChanged(kConnectorStateReconnected, result());
  } else {
    handleStateChanged(kConnectorStateDisconnected, result());
  }
  return false;
}

// Makes one counted attempt. Apart from the silent first guard, each false return has stopped the
// tick and reported the end.
bool Connector::retry() {
  if (!_running || url().empty()) return false;
  if (freshNetworkState() == VBase::kNetworkNotReachable) {
    enableRunning(false);
    setResult(kErrorNetwork, "retry failed, please check your network is ok");
    handleStateChanged(kConnectorStateDisconnected, result());
    return false;
  }
  VLOG_INFO("[Connector:%p]: retry count:%d, %s(%s), %s, _networkState:%d", this,
            _retryCount.load(), url().c_str(), realUrl().c_str(), openId().c_str(),
            _networkState.load());
  // With a limit of 3, calls that find the counts 0, 1 and 2 go ahead and the fourth stops. It
  // reports the stored result of the last failure, not a new one.
  if (_retryCount >= _retryLimit) {
    enableRunning(false);
    VLOG_ERROR("[Connector:%p]: retry failed, _retryCount:%d > %d,  url:%s(%s), openid:%s", this,
               _retryCount.load(), _retryLimit, url().c_str(), realUrl().c_str(), openId().c_str());
    handleStateChanged(kConnectorStateDisconnected, result());
    return false;
  }
  ++_retryCount;
  if (_autoReconnect && reconnect()) return true;
  VLOG_ERROR("[Connector:%p]: reconnect return false, url:%s, %s", this, url().c_str(),
             openId().c_str());
  enableRunning(false);
  setResult(kErrorNetwork, "retry failed, please check your network is ok");
  handleStateChanged(kConnectorStateDisconnected, result());
  return false;
}

bool Connector::reconnect() {
  setReconnecting(true);
  handleStateChanged(kConnectorStateReconnecting,
                     ConnectorResult(kErrorSuccess, "try reconnecting"));
  // One deadline covers all the addresses tried in the loop below.
  _reconnectTimer.Start(timeoutSeconds());
  // The loop ends because nextUrl() returns false after one round of the URL list. On failure the
  // caller reports the end, not this method.
  for (;;) {
    if (connect()) {
      VLOG_INFO("[Connector:%p]: reconnect start success, url:%s, openid:%s", this, url().c_str(),
                openId().c_str());
      return true;
    }
    if (!nextUrl()) break;
  }
  VLOG_ERROR(
      "[Connector:%p]: reconnect start failed after retry other urls, last url:%s(%s), "
      "openid:%s",
      this, url().c_str(), realUrl().c_str(), openId().c_str());
  setResult(kErrorNetwork, "retry failed, please check your network is ok");
  return false;
}

// Uses up the resolved addresses before it moves to another URL. With three URLs, _urlRetryCount
// goes 1 and 2 with a move each, then reaches 3, returns to 0 and gives false, so each URL has had
// its turn. A single URL gives false at once.
bool Connector::nextUrl() {
  VBase::CScopedLock lock(&_mutex);
  std::string next = _cursor.NextAddress();
  if (next.empty()) {
    ++_urlRetryCount;
    if (_cursor.UrlCount() == 0) {
      _urlRetryCount = 0;
    } else if (_urlRetryCount < _cursor.UrlCount()) {
      // Wraps because the round may have begun in the middle of the list.
      next = _cursor.NextUrl(true);
    } else {
      _urlRetryCount = 0;
    }
  }
  VLOG_INFO("[Connector:%p]: nextUrl:%s, IPIndex:%d, UrlIndex:%d, RetryCnt:%d", this, next.c_str(),
            _cursor.AddressIndex(), _cursor.UrlIndex(), static_cast<int>(_urlRetryCount.load()));
  if (next.empty()) return false;
  // Changed only when something was found, so after a failed search url() still names the last
  // address tried.
  _url = next;
  return true;
}

}  // namespace Conn
}  // namespace Vorna
