// The engine's client step: the network check, one update of the client, the dispatch of its
// event bits and the two data paths. Everything here runs on the engine thread.

#include <cinttypes>
#include <cstdio>

#include "access/engine/Marl.h"
#include "base/storage/log/Log.h"
#include "core/records/WexError.h"

namespace Vorna {

namespace {

// A send the client accepted whose bytes are not all out yet: it stays queued in the client's
// send buffer and the flush completes it.
constexpr int kSendQueued = -25;
// The flush left bytes pending, the socket took none of them.
constexpr int kFlushUncompleted = -44;
constexpr int kSendBufferFull = -24;
// Flushes tried after a send the socket did not take whole, each after a 10 ms pause.
constexpr int kFlushTries = 3;
constexpr uint32_t kFlushPauseMs = 10;

bool FlushStillPending(int code) {
  return code == kFlushUncompleted || code == kSendQueued || code == kSendBufferFull;
}

}  // namespace

bool CMarl::Update(bool& idle) {
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) {
      idle = true;
      return false;
    }
  }
  if (!CheckNetwork()) return false;

  MarlEvent events{};
  int rc;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) {
      idle = true;
      return false;
    }
    rc = m_calls.update(m_pHandler, &events);
  }
  if (rc != 0) return UpdateFailed(rc, idle);
  if (events.count == 0) {
    idle = true;
    return true;
  }

  const int bits = events.bits;
  if (bits & kMarlEventServerFull) {
    m_firstWaiting = false;
    SetState(WEX_STOPPED);
    onSvrFullEvent();
    return false;
  }
  if (bits & kMarlEventPeerStopped) {
    m_firstWaiting = false;
    SetState(WEX_STOPPED);
    onSessionStopEvent();
    return false;
  }
  if (bits & kMarlEventQueued) {
    SetState(WEX_CONNECTING);
    onWaitingEvent();
    return true;
  }
  bool busy = false;
  if (bits & kMarlEventDataReady) {
    SetState(WEX_CONNECTED);
    // A tick that had to leave packets in the client for want of room counts as idle, so the
    // engine does not spin while the host is not reading.
    bool sessionEnded = false;
    busy = onDataInEvent(sessionEnded);
    if (sessionEnded) {
      idle = true;
      return true;
    }
  }
  if (bits & kMarlEventRouteChanged) {
    SetState(WEX_CONNECTED);
    busy = true;
    onRouterChanged();
  }
  if (bits & kMarlEventTokenRefreshed) {
    SetState(WEX_CONNECTED);
    busy = true;
  }
  if (!(bits & kMarlEventSendSpace)) return true;

  m_firstWaiting = false;
  bool connectedNow = false;
  bool reconnectedNow = false;
  std::string url;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    url = m_currentUrl;
    if (!m_loggedIn && m_state != WEX_STOPPING && m_state != WEX_STOPPED) {
      m_state = WEX_CONNECTED;
      m_loggedIn = true;
      m_connectTimer.Stop();
      connectedNow = true;
    }
    if (m_reconnecting) {
      m_state = WEX_CONNECTED;
      m_reconnecting = false;
      m_reconnectTimer.Stop();
      reconnectedNow = true;
    }
  }
  if (connectedNow) {
    VLOG_INFO("Connect success! url:%s", url.c_str());
    m_connected.Set(true);
    ForEachObserver("connected pObserver error, exception",
                    [](IMarlObserver* observer) { observer->OnWexConnected(); });
    busy = true;
  }
  if (reconnectedNow) {
    VLOG_INFO("Reconnect success!");
    m_connected.Set(true);
    NotifyReconnected(0);
    busy = true;
  }
  onDataOutEvent();
  idle = !busy;
  return true;
}

bool CMarl::UpdateFailed(int code, bool& idle) {
  const std::string url = CurrentUrl();
  VLOG_ERROR("Failed to do marl_update here[%d], url:%s", code, url.c_str());
  const Result result(ConvertWexError(code));
  const char* reason = ErrorText(code);
  const bool loggedIn = LoggedIn();
  VLOG_ERROR("CMarl::Update failed, loggedIn:%d, ret:%d, reason:%s, url:%s", loggedIn ? 1 : 0, code,
             reason, url.c_str());

  if (code == -10) {
    int stopped = 0;
    int stopReason = 0;
    int extra = 0;
    int got = -1;
    {
      std::lock_guard<std::mutex> hold(m_clientLock);
      if (m_pHandler != nullptr) {
        got = m_calls.get_sstop_reason(m_pHandler, &stopped, &stopReason);
        if (got == 0) extra = m_calls.get_sstop_ex_error(m_pHandler);
      }
    }
    std::lock_guard<std::mutex> hold(m_stateLock);
    if (got == 0) {
      m_stopResult = stopped;
      m_stopReason = stopReason;
      m_stopExtra = extra;
    }
    VLOG_ERROR("update failed, result:%d, reason:%d, excode:%d", m_stopResult, m_stopReason,
               m_stopExtra);
  }

  const bool pauses = code == -9 || code == -6;
  if (pauses) {
    SetState(WEX_STOPPED);
    Pause();
  }
  const bool wasReconnecting = TakeReconnecting(nullptr);
  if (wasReconnecting) {
    ForEachObserver("reconnected pObserver error, exception",
                    [&](IMarlObserver* observer) { observer->OnWexReconnected(result); });
    idle = true;
  } else {
    NotifyError(loggedIn ? 1 : 0, result, reason);
  }
  if (code == -14) {
    int command;
    {
      std::lock_guard<std::mutex> hold(m_clientLock);
      command = m_pHandler != nullptr ? m_calls.get_unexpected_cmd(m_pHandler) : -1;
    }
    VLOG_ERROR("CMarl::Update get unexpected_cmd:%d", command);
  }
  if (pauses) {
    idle = true;
    return true;
  }
  return false;
}

bool CMarl::CheckNetwork() {
  bool lost = false;
  VBase::VNetworkState state;
  while (PopStateFromChangedList(state)) {
    if (state == VBase::kNetworkNotReachable) lost = true;
  }
  if (!lost) return true;

  Pause();
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler != nullptr) {
      SetState(WEX_STOPPING);
      m_calls.close_connection(m_pHandler);
    }
  }
  bool loggedIn;
  const bool wasReconnecting = TakeReconnecting(&loggedIn);
  if (wasReconnecting) {
    NotifyReconnected(2);
  } else {
    NotifyError(loggedIn ? 1 : 0, Result(2), "");
  }
  return false;
}

bool CMarl::onDataInEvent(bool& sessionEnded) {
  sessionEnded = false;
  CLockedDataBuffer* queue = m_recvQueue.load(std::memory_order_acquire);
  const std::string url = CurrentUrl();
  bool arrived = false;
  bool room = true;
  const char* reason = "";
  int failure = 0;
  for (;;) {
    // Room first: a packet taken from the client must always fit, so the check is made for
    // the largest packet the client can hand out. What stays in the client waits there (and
    // in the socket) until Read makes room; the client raises the data event again.
    const int64_t queued = m_recvQueued.load(std::memory_order_acquire);
    if (queue == nullptr || m_recvArea - 1 - queued < m_recvLargest) {
      VLOG_ERROR("has data in, but queue is full(%d)", static_cast<int>(queued));
      room = false;
      break;
    }
    const char* data = nullptr;
    int length = 0;
    int rc;
    bool pushed = false;
    {
      std::lock_guard<std::mutex> hold(m_clientLock);
      if (m_pHandler == nullptr) break;
      rc = m_calls.peek(m_pHandler, &data, &length, 0);
      if (rc == 0 && length > 0 && data != nullptr) {
        // The bytes point into the client until its next receive: push them under its lock.
        pushed = queue->Push(data, static_cast<unsigned>(length));
      }
    }
    if (rc == 0 || rc == -12) VLOG_DEBUG("has data in, iRet:%d", rc);
    if (rc == -12 || (rc == 0 && (length < 1 || data == nullptr))) break;
    if (rc != 0) {
      reason = ErrorText(rc);
      VLOG_ERROR("peek error, return %d(%s)\n", rc, reason);
      failure = rc;
      break;
    }
    arrived = true;
    VLOG_INFO("has data in, size:%d, url:%s", length, url.c_str());
    if (!pushed) {
      // Cannot happen while the room check holds; kept loud should it ever.
      VLOG_ERROR("has data in, but queue is full(%d)", length);
      break;
    }
    m_recvQueued.fetch_add(int64_t{length} + 4, std::memory_order_acq_rel);
  }
  if (arrived) {
    const Result result(ConvertWexError(0));
    ForEachObserver("data in pObserver error, exception\n",
                    [&](IMarlObserver* observer) { observer->OnWexDataRecved(result, reason); });
  }
  if (failure != 0) {
    EndSessionOnReceiveError(failure);
    sessionEnded = true;
  }
  return room;
}

void CMarl::EndSessionOnReceiveError(int code) {
  // The client keeps a packet it cannot take at the head of its buffer, so every later peek
  // would fail on it again and nothing behind it would ever arrive. The session is over: the
  // connection goes, the engine waits paused, and a Reconnect resumes on cleared buffers.
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler != nullptr) m_calls.close_connection(m_pHandler);
  }
  SetState(WEX_STOPPED);
  Pause();
  const Result result(ConvertWexError(code));
  const char* reason = ErrorText(code);
  bool loggedIn;
  const bool wasReconnecting = TakeReconnecting(&loggedIn);
  if (wasReconnecting) {
    m_connected.Set(false);
    NotifyReconnected(result.ErrorCode);
  } else {
    NotifyError(loggedIn ? 1 : 0, result, reason);
  }
}

void CMarl::ReportSent(uint32_t sequence, int resultCode, const char* reason) {
  const Result result(resultCode);
  ForEachObserver("send error, exception\n", [&](IMarlObserver* observer) {
    observer->OnWexDataSent(sequence, result, reason);
  });
}

void CMarl::onDataOutEvent() {
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) return;
  }
  bool pending;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    pending = m_flushPending;
  }
  if (pending) {
    int rc;
    {
      std::lock_guard<std::mutex> hold(m_clientLock);
      if (m_pHandler == nullptr) return;
      rc = m_calls.flush(m_pHandler);
    }
    const char* reason = ErrorText(rc);
    if (FlushStillPending(rc)) {
      Sleep(kFlushPauseMs);
      VLOG_INFO("flush uncompleted ret:%d errmsg:%s\n", rc, reason);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(m_stateLock);
      m_flushPending = false;
    }
    const Result result(ConvertWexError(rc));
    ReportSent(m_current.sequence, result.ErrorCode, reason);
    if (rc != 0) {
      VLOG_INFO("Check NetWorkError ret=%d", rc);
      PauseOnNetworkError(result);
      return;
    }
    VLOG_INFO("flush had completed");
  }

  const std::string url = CurrentUrl();
  while (PopSendRecord(m_current)) {
    if (m_current.data.empty()) continue;
    const SendRecord& record = m_current;
    VLOG_INFO("onDataOutEvent data size:%d, route type:%d, url:%s", record.data.size(),
              record.routeType, url.c_str());
    int rc;
    {
      std::lock_guard<std::mutex> hold(m_clientLock);
      if (m_pHandler == nullptr) return;
      if (record.routeType == kRouteTypeZone || record.routeType == kRouteTypeServer ||
          record.routeType == kRouteTypeName) {
        rc = m_calls.send_with_route(m_pHandler, record.data.data(), record.data.size(), 0,
                                     record.routeType, &record.route, record.allowLost);
      } else {
        rc = m_calls.send(m_pHandler, record.data.data(), record.data.size(), 0);
      }
    }
    // The packet's outcome: the send's own code, except for a packet the client queued with
    // bytes still unsent, whose outcome is that of the flush that completes it.
    int outcome = rc;
    const char* reason = ErrorText(rc);
    if (rc != 0) VLOG_ERROR("send error, return %d, %s, url:%s\n", rc, reason, url.c_str());
    if (rc == kSendQueued) {
      int flushed;
      int tries = 0;
      do {
        Sleep(kFlushPauseMs);
        {
          std::lock_guard<std::mutex> hold(m_clientLock);
          if (m_pHandler == nullptr) return;
          flushed = m_calls.flush(m_pHandler);
        }
        ++tries;
        reason = ErrorText(flushed);
        VLOG_ERROR("flush tryCount:%d , return %d, %s\n", tries, flushed, reason);
      } while (flushed == kFlushUncompleted && tries < kFlushTries);
      if (flushed == 0) VLOG_INFO("flush success!");
      if (FlushStillPending(flushed)) {
        VLOG_ERROR("flush error, return %d(%s)\n", flushed, reason);
        // The record stays current and is reported once its flush has completed or failed.
        std::lock_guard<std::mutex> hold(m_stateLock);
        m_flushPending = true;
        return;
      }
      outcome = flushed;
    }
    const Result result(ConvertWexError(outcome));
    PauseOnNetworkError(result);
    ReportSent(record.sequence, result.ErrorCode, reason);
    if (result.ErrorCode != 0) return;
  }
}

bool CMarl::PopSendRecord(SendRecord& current) {
  VBase::CScopedLock hold(&m_sendLock);
  if (m_sendQueue.empty()) return false;
  current = std::move(m_sendQueue.front());
  m_sendQueue.pop_front();
  return true;
}

void CMarl::onWaitingEvent() {
  MarlQueueInfo queue{};
  bool have = false;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    const MarlQueueInfo* info = m_pHandler != nullptr ? m_calls.get_queue(m_pHandler) : nullptr;
    if (info != nullptr) {
      queue = *info;
      have = true;
    }
  }
  if (!have) return;
  VLOG_DEBUG("waiting, pos:%d, total:%d, time:%d\n", queue.iPos, queue.iQueueLen,
             queue.iEstimateTime);
  m_connected.Set(false);
  if (!m_firstWaiting) {
    m_firstWaiting = true;
    VLOG_EVENT("first waiting, pos:%d, total:%d, time:%d\n", queue.iPos, queue.iQueueLen,
               queue.iEstimateTime);
  } else if (queue.iPos == m_lastQueue.iPos && queue.iQueueLen == m_lastQueue.iQueueLen &&
             queue.iEstimateTime == m_lastQueue.iEstimateTime) {
    return;
  }
  m_lastQueue = queue;
  ForEachObserver("marlapi_get_queue pObserver error, exception\n",
                  [&](IMarlObserver* observer) { observer->OnWexWaiting(queue); });
}

void CMarl::onSessionStopEvent() {
  int stopped = 0;
  int reason = 0;
  int extra = 0;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler != nullptr) {
      m_calls.get_sstop_reason(m_pHandler, &stopped, &reason);
      extra = m_calls.get_sstop_ex_error(m_pHandler);
    }
  }
  bool loggedIn;
  std::string url;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_stopResult = stopped;
    m_stopReason = reason;
    m_stopExtra = extra;
    loggedIn = m_loggedIn;
    url = m_currentUrl;
  }
  char text[256];
  std::snprintf(text, sizeof text, "result:%d, reason:%d, excode:%d", stopped, reason, extra);
  VLOG_ERROR("peer stopped session for %s, url:%s", text, url.c_str());
  m_connected.Set(false);
  NotifyError(loggedIn ? 3 : 0, Result(205), text);
}

void CMarl::onSvrFullEvent() {
  VLOG_ERROR("server is full");
  m_connected.Set(false);
  ForEachObserver("server is full pObserver error, exception",
                  [](IMarlObserver* observer) { observer->OnWexServerFull(); });
}

void CMarl::onRouterChanged() {
  int64_t serverId;
  {
    std::lock_guard<std::mutex> hold(m_clientLock);
    if (m_pHandler == nullptr) return;
    serverId = m_calls.get_changed_route(m_pHandler);
  }
  VLOG_INFO("CMarl::onRouterChanged new server id is :%" PRId64, serverId);
  ForEachObserver("route changed pObserver error, exception", [&](IMarlObserver* observer) {
    observer->OnWexRouteChanged(static_cast<uint64_t>(serverId));
  });
}

}  // namespace Vorna
