// The connector's data paths: queued writes and their send phase, the receive phases, pings,
// echoes and typed messages.
#include <utility>

#include "base/storage/log/Log.h"
#include "connector/connector/Connector.h"
#include "marl/plain/MarlPlainApi.h"

namespace Vorna {
namespace Conn {

namespace {

// The result is never null, so the log calls can hand it straight to a %s and _result can take it
// as text.
const char* ErrorText(int code) {
  const char* text = marlapi_error_string(code);
  return text != nullptr ? text : "";
}

// Send result: nothing of the message was queued (no room right now); it is tried again on a
// later writable event.
constexpr int kSendNothingQueued = -21;

// Consulted only when automatic reconnection is on. Any other send error, apart from "nothing
// queued", ends the connection.
bool IsReconnectableSendError(int code) { return code == -23 || code == -61; }

// The connector type of the direct Brel transport.
constexpr int kBrelConnectorType = 22;

}  // namespace

// The caller holds the mutex. Queued typed messages and echoes are kept; only the data items go.
void Connector::clearSendQueueLocked() { _sendQueue.clear(); }

// Runs under the mutex and creates only what is not there yet, so calling it for each received
// message is cheap. A queue keeps the size it was created with: a configuration set later does not
// resize it.
void Connector::createRecvQueuesLocked() {
  const int capacity = _initInfo ? _initInfo->MaxRecvMessage : kDefaultMaxBufferSize;
  // A negative capacity would turn into a huge unsigned number, so it becomes 0 instead.
  const unsigned size = capacity > 0 ? static_cast<unsigned>(capacity) : 0u;
  if (!_tcpRecvQueue) _tcpRecvQueue.reset(new CLockedDataBuffer(size));
  if (!_udpRecvQueue) _udpRecvQueue.reset(new CLockedDataBuffer(size));
}

// Checks a message and queues it for handleSendData; nothing is sent here. True means only that
// the message was taken: a later send error reaches the host as a state change, not through this
// result.
bool Connector::writeData(const char* data, int length, bool udp, const RouteInfoBase* route) {
  // An empty message may come with a null pointer; a null pointer with a positive length is
  // refused.
  if (length < 0 || (data == nullptr && length > 0)) {
    VLOG_ERROR("[Connector:%p]: invalid write, data:%p, len:%d", this,
               static_cast<const void*>(data), length);
    return false;
  }
  VBase::CScopedLock lock(&_mutex);
  if (_networkState == VBase::kNetworkNotReachable) {
    VLOG_ERROR("[Connector:%p]: there's no network, please try again later", this);
    return false;
  }
  // A connector that is not running still takes the write if it is not idle and has a URL, since
  // the reconnection below can then bring the connection back for it.
  if (!_running && (_idle || _url.empty())) {
    VLOG_WARNING("[Connector:%p]: Connector has not connected, please connect first...", this);
    return false;
  }
  // A message the transport can never send would be dropped at the send phase after the caller
  // was told it was taken: it is refused here. The plain client's limit is its send buffer,
  // the slim client's and the Brel transport's their one buffer, lowered to what the transport
  // says one frame (or one datagram) can carry once its head and cipher padding are counted,
  // as the tick last read it.
  if (_initInfo) {
    const bool plain = _type == 0 || _type == 11;
    int limit = plain ? _initInfo->MaxSendMessage : _initInfo->MaxBufferSize;
    bool bounded = limit > 0;
    // The smaller bound wins. With MaxSendMessage 4096 on a plain client and a published limit of
    // 4000, a write of 4001 bytes is refused and one of 4000 is taken. A published -1 leaves 4096
    // in force; with a configured limit of 0 as well, there is no check at all.
    const int framed = udp ? _maxDatagramSend.load() : _maxStreamSend.load();
    if (framed >= 0 && (!bounded || framed < limit)) {
      limit = framed;
      bounded = true;
    }
    if (bounded && length > limit) {
      VLOG_ERROR("[Connector:%p]: write of %d bytes exceeds the transport's limit %d", this, length,
                 limit);
      return false;
    }
  }
  // A write on a dropped connection starts the reconnection itself. The two progress flags must be
  // down, so that a burst of writes does not queue one reconnect action per message. The action is
  // only recorded here; the tick carries it out.
  if (!_connected && _autoReconnect && !_isConnecting && !_isReconnecting) {
    VLOG_WARNING("[Connector:%p]: Connector is not connected, try to reconnect", this);
    setReconnecting(true);
    _running = true;
    _actions.push_back(kActionReconnect);
  }
  std::unique_ptr<SendItem> item(new SendItem());
  item->udp = udp;
  item->data.assign(data, length);
  // The item owns its own clone, because the message is sent in a later tick when the caller's
  // route object may be gone.
  if (route != nullptr) item->route.reset(static_cast<RouteInfoBase*>(route->Clone()));
  _sendQueue.push_back(std::move(item));
  return true;
}

// Must run on the tick, which is the side that may call the transport. The atomics carry the
// values over to writeData on the host's thread; without a transport both go back to -1, meaning
// no bound.
void Connector::publishSendLimits() {
  _maxStreamSend = _handler ? _handler->GetMaxSendLength(false) : -1;
  _maxDatagramSend = _handler ? _handler->GetMaxSendLength(true) : -1;
}

// Needs the mutex held and a transport present. Only a pending result keeps _flushPending set. Any
// other result, errors included, clears it and lets the phase go on, so that a lasting fault shows
// up at the next send.
bool Connector::flushLocked() {
  const int ret = _handler->Flush();
  if (NorbinAPI::IsSendPending(ret)) {
    VLOG_INFO("[Connector:%p]: flush uncomplete error:%d, %s", this, ret, ErrorText(ret));
    return false;
  }
  if (ret == 0) VLOG_INFO("flush success");
  _flushPending = false;
  return true;
}

// Sends data items first, then typed messages, all under the mutex. Errors are only noted in local
// flags there and acted on after the lock is released, because reconnecting and reporting to the
// observer must not happen with the mutex held.
void Connector::handleSendData() {
  if (!_handler) return;
  bool failed = false;
  bool tryReconnect = false;
  int failedCode = 0;
  {
    VBase::CScopedLock lock(&_mutex);
    // Nothing new is handed to the transport while bytes of an earlier message still wait to
    // leave.
    if (_flushPending && !flushLocked()) return;

    // Data items. A result that means "queued" (0, or bytes still waiting to leave) deletes the
    // item: keeping it would send it twice. Only "nothing queued" keeps it for a later tick.
    int counted = 0;
    bool endPhase = false;
    while (counted < kMaxSendPerTick && !_sendQueue.empty()) {
      SendItem* item = _sendQueue.front().get();
      if (item == nullptr) {
        _sendQueue.pop_front();
        // Empty entries use up the allowance too, which bounds the work of one tick.
        ++counted;
        continue;
      }
      // Running can be switched off between two items. The rest of the queue stays as it is, and
      // ending the phase keeps the typed messages back as well.
      if (!_running) {
        endPhase = true;
        break;
      }
      int ret = _handler->Send(0, item->data.data(), item->data.length(), 0, item->udp,
                               item->route.get());
      if (ret == kSendNothingQueued) {
        // No room: push out what waits. While bytes still wait, the item waits too; with the
        // transport's buffer empty, a message that still does not fit never will, and left at
        // the head of the queue it would block every later one.
        const int flushed = _handler->Flush();
        if (NorbinAPI::IsSendPending(flushed)) {
          _flushPending = true;
          break;
        }
        // The flush emptied the transport's buffer, so this second attempt has all the room there
        // can be. If the flush failed instead, ret keeps its "nothing queued" value and the item
        // stays at the head for a later tick.
        if (flushed == 0) {
          ret = _handler->Send(0, item->data.data(), item->data.length(), 0, item->udp,
                               item->route.get());
          if (ret == kSendNothingQueued) {
            VLOG_ERROR("[Connector:%p]: a message of %d bytes can never be sent, dropped", this,
                       item->data.length());
            _sendQueue.pop_front();
            ++counted;
            continue;
          }
        }
      }
      if (ret >= 0 || NorbinAPI::IsSendPending(ret)) {
        _sendQueue.pop_front();
        ++counted;
        if (ret < 0) {
          // The transport has taken the message but bytes remain. The flag makes the next send or
          // echo phase flush before it sends anything.
          _flushPending = true;
          break;
        }
        continue;
      }
      VLOG_ERROR("[Connector:%p]: marlapi_send error:%d, %s, %s", this, ret, ErrorText(ret),
                 _url.c_str());
      // Lack of room is not a connection failure, so it leads to neither a reconnect nor a
      // disconnect.
      if (ret == kSendNothingQueued) break;
      failedCode = ret;
      // The failed item has not been popped here, so it is still at the head of the queue when the
      // reconnection starts. Ending the phase keeps typed messages off the broken connection.
      if (_autoReconnect && IsReconnectableSendError(ret)) {
        tryReconnect = true;
        endPhase = true;
      } else {
        failed = true;
      }
      break;
    }

    // Typed messages: what is left of the tick's allowance, at least one.
    if (!endPhase) {
      // With 3 data items counted, 2 typed messages may go; with 5 counted the difference is 0 and
      // is raised to 1, so steady data traffic cannot starve them. The cap at the queue's size
      // comes last: it makes the loop run zero times on an empty queue, where front() would be
      // invalid.
      int allowed = kMaxSendPerTick - counted;
      if (allowed < 1) allowed = 1;
      if (allowed > static_cast<int>(_msgSendQueue.size())) {
        allowed = static_cast<int>(_msgSendQueue.size());
      }
      for (int n = 0; n < allowed; ++n) {
        if (!_running) break;
        MSGItem* msg = _msgSendQueue.front().get();
        if (msg == nullptr) {
          _msgSendQueue.pop_front();
          continue;
        }
        // Typed messages go over the stream path without a route. An error here stops the loop and
        // leaves the message queued, but does not end the connection.
        const int ret = _handler->Send(msg->type, msg->data.data(), msg->data.length(), msg->tag,
                                       false, nullptr);
        if (ret == 0 || NorbinAPI::IsSendPending(ret)) {
          _msgSendQueue.pop_front();
          if (ret != 0) {
            _flushPending = true;
            break;
          }
          continue;
        }
        VLOG_ERROR("[Connector:%p]: marlapi_send error:%d, %s, %s", this, ret, ErrorText(ret),
                   _url.c_str());
        break;
      }
    }
  }

  if (tryReconnect) {
    // A reconnection that starts makes this error invisible to the host. If none can be started,
    // the error is handled like any other send failure, with the same failedCode.
    if (reconnect()) return;
    failed = true;
  }
  if (failed) {
    disconnect();
    {
      VBase::CScopedLock lock(&_mutex);
      _result.Reset(kErrorSendFailed, failedCode, ErrorText(failedCode));
    }
    enableRunning(false);
    onStateChangedProc(kConnectorStateDisconnected, result());
  }
}

// Sends the heartbeats queued by SendPing and SendEcho, at most 6 per tick. It shares
// _flushPending with the data phase, so heartbeats also wait behind unsent bytes.
void Connector::handleSendEcho() {
  if (!_handler) return;
  VBase::CScopedLock lock(&_mutex);
  if (_flushPending && !flushLocked()) return;
  for (int n = 0; n < kMaxEchoSendPerTick && !_echoSendQueue.empty(); ++n) {
    if (!_running) return;
    EchoItem* item = _echoSendQueue.front().get();
    if (item == nullptr) {
      _echoSendQueue.pop_front();
      continue;
    }
    const int ret = _handler->SendHeart(item->sequence, item->type);
    if (ret == 0) {
      _echoSendQueue.pop_front();
      continue;
    }
    if (NorbinAPI::IsSendPending(ret)) {
      // Queued in the transport: sent once the flush completes.
      _echoSendQueue.pop_front();
      _flushPending = true;
      return;
    }
    // The entry stays at the head and is tried again in a later tick; a failed heartbeat alone
    // does not end the connection.
    VLOG_ERROR("[Connector:%p]: marlapi_send_heart error:%d, %s, %s", this, ret, ErrorText(ret),
               _url.c_str());
    return;
  }
}

// Drains one path of the transport into the receive queues, then notifies. The loop ends on the
// first non-zero Recv result, after 20 messages, or when a queue is full. The mutex is taken per
// message, not around Recv, so the host can read and write in between.
void Connector::handleRecvData(bool udp, bool& stopped) {
  stopped = false;
  if (!_handler) {
    VLOG_ERROR("[Connector:%p]: onRecvData, _handler is NULL", this);
    return;
  }
  // i counts plain messages stored in a byte queue, j typed messages. Their sum is held against
  // the per-tick limit, and each decides whether its own callback is made.
  int i = 0;
  int j = 0;
  bool overflow = false;
  int sessionError = 0;
  for (;;) {
    VBase::VString data;
    int type = 0;
    int tag = 0;
    const int ret = _handler->Recv(&data, &type, &tag, udp);
    if (ret != 0) {
      // The normal end of a drain, hence only a debug line; the other results are logged as
      // errors.
      if (ret == NorbinAPI::kNorbinRecvNothing) {
        VLOG_DEBUG("[Connector:%p]: handler->Recv:%d, %s, %s, openid:%s", this, ret, ErrorText(ret),
                   url().c_str(), openId().c_str());
      } else {
        VLOG_ERROR("[Connector:%p]: handler->Recv:%d, %s, %s, openid:%s", this, ret, ErrorText(ret),
                   url().c_str(), openId().c_str());
        if (ret == NorbinAPI::kNorbinRecvPeerStopped) {
          // Only reported to the caller through the flag; this method does not disconnect for it.
          stopped = true;
        } else if (_type == kBrelConnectorType && ret == NorbinAPI::kNorbinRecvNotData) {
          // A close notice (or another command) right behind the data read so far: the next
          // tick's Update takes it, after this tick has handed over what came before it.
        } else {
          // A connection that can no longer receive is over: left standing it would look
          // connected and never deliver again.
          sessionError = ret;
        }
      }
      break;
    }
    VLOG_INFO("[Connector:%p]: Recv data, isUDP:%d, type:%d, tag:%d, len:%d, %s", this, udp ? 1 : 0,
              type, tag, data.length(), url().c_str());
    bool pushFailed = false;
    // Type 0 marks ordinary data, the same value handleSendData passes for data items. Any other
    // type goes to the queue that RecvMSG reads.
    if (type != 0) {
      std::unique_ptr<MSGItem> msg(new MSGItem());
      msg->type = type;
      msg->tag = tag;
      msg->data = data;
      VBase::CScopedLock lock(&_mutex);
      _msgRecvQueue.push_back(std::move(msg));
      ++j;
    } else {
      VBase::CScopedLock lock(&_mutex);
      createRecvQueuesLocked();
      CLockedDataBuffer* queue = udp ? _udpRecvQueue.get() : _tcpRecvQueue.get();
      if (queue == nullptr) {
        VLOG_ERROR("[Connector:%p]: recvQueue[isUDP:%d] is NULL.", this, udp ? 1 : 0);
        break;
      }
      if (queue->Push(data.data(), static_cast<unsigned>(data.length()))) {
        ++i;
      } else {
        pushFailed = true;
      }
    }
    if (i + j >= kMaxRecvPerTick) break;
    if (pushFailed) {
      VLOG_ERROR("[Connector:%p]: recvQueue[isUDP:%d] is overflow", this, udp ? 1 : 0);
      overflow = true;
      break;
    }
  }
  // A full queue ends the connection instead of quietly losing a message from the middle of the
  // data.
  if (overflow) {
    disconnect();
    enableRunning(false);
    setResult(kErrorRecvOverflow, "recvQueue is overflow");
    onStateChangedProc(kConnectorStateDisconnected, result());
  }
  // One callback covers the whole batch, however many messages arrived: 7 stored messages give a
  // single notification.
  if (i > 0) {
    setResult(kErrorSuccess, "");
    if (udp) {
      onUDPDataRecvedProc();
    } else {
      onDataRecvedProc();
    }
  }
  if (j > 0) {
    setResult(kErrorSuccess, "");
    onReceivedMSG(0);
  }
  // Handled last, so that messages read before the error are announced first. It also has to
  // follow the two setResult calls above, which would otherwise overwrite the error with success.
  if (sessionError != 0) {
    disconnect();
    enableRunning(false);
    {
      VBase::CScopedLock lock(&_mutex);
      ConvertNorbinError(_handler.get(), sessionError, _result);
    }
    handleStateChanged(kConnectorStateDisconnected, result());
  }
}

// Takes one heartbeat reply per call and sorts it by type. Ping results are pushed to the observer
// at once through onPingProc, while echo results stay queued until RecvEcho fetches them.
void Connector::handleRecvEcho() {
  if (!_handler) return;
  int sequence = 0;
  int type = 0;
  uint64_t rtt = 0;
  const int ret = _handler->RecvHeart(&sequence, &type, &rtt);
  if (ret != 0) {
    VLOG_ERROR("[Connector:%p]: marlapi_recv_heart error:%d, %s, %s", this, ret, ErrorText(ret),
               url().c_str());
    return;
  }
  VLOG_INFO("[Connector:%p]: marlapi_recv_heart seq:%d, type:%d rtt:%lld", this, sequence, type,
            static_cast<long long>(rtt));
  std::unique_ptr<EchoItem> item(new EchoItem());
  item->type = type;
  item->sequence = sequence;
  item->rtt = static_cast<int64_t>(rtt);
  {
    VBase::CScopedLock lock(&_mutex);
    if (type == kEchoTypePing) {
      _pingResultQueue.push_back(std::move(item));
    } else if (type == kEchoTypeEcho) {
      _echoRecvQueue.push_back(std::move(item));
    } else {
      VLOG_WARNING("[Connector:%p]: marlapi_recv_heart type not support:%d", this, type);
      return;
    }
  }
  // The item has been moved into a queue by now, so the local type is tested. Unsupported types
  // returned above, which leaves only echoes for the other branch.
  if (type == kEchoTypePing) {
    onPingProc();
  } else {
    setResult(kErrorSuccess, "");
    onReceivedEcho(0);
  }
}

// result() hands over a copy made under the mutex, so the callback runs without the lock.
void Connector::onDataRecvedProc() { _helper.OnDataRecvedProc(Face(), result()); }

void Connector::onUDPDataRecvedProc() { _helper.OnUDPDataRecvedProc(Face(), result()); }

void Connector::onReceivedEcho(int code) { _helper.OnReceivedEcho(PlusFace(), code); }

void Connector::onReceivedMSG(int code) { _helper.OnReceivedMSG(PlusFace(), code); }

// Each result is taken out under the mutex and reported after it is released, so that an observer
// calling back into the connector does not meet a lock held by the tick. At most 11 are reported
// per call.
void Connector::onPingProc() {
  for (int n = 0; n < kMaxPingResultsPerTick; ++n) {
    std::unique_ptr<EchoItem> item;
    {
      VBase::CScopedLock lock(&_mutex);
      if (_pingResultQueue.empty()) return;
      item = std::move(_pingResultQueue.front());
      _pingResultQueue.pop_front();
    }
    if (item) {
      _helper.OnPingProc(Face(), item->sequence, static_cast<uint64_t>(item->rtt));
    }
  }
}

// Queues a ping for the tick and returns its sequence number, by which the host can match the
// later ping callback. A connector that is not connected gives -1 and queues nothing.
int Connector::SendPing() {
  if (!_connected) {
    VLOG_WARNING("[Connector:%p]: Connector is not connected, please connect first...", this);
    return -1;
  }
  const int sequence = NextSequence();
  VLOG_INFO("[Connector:%p] send ping:%d by game.", this, sequence);
  std::unique_ptr<EchoItem> item(new EchoItem());
  item->type = kEchoTypePing;
  item->sequence = sequence;
  VBase::CScopedLock lock(&_mutex);
  _echoSendQueue.push_back(std::move(item));
  return sequence;
}

// Unlike SendPing this does not ask for a connection: the entry waits in the queue until a tick
// finds the connector running.
int Connector::SendEcho() {
  const int sequence = NextSequence();
  VLOG_INFO("[Connector:%p] send ping:%d by vorna sdk service.", this, sequence);
  std::unique_ptr<EchoItem> item(new EchoItem());
  item->type = kEchoTypeEcho;
  item->sequence = sequence;
  VBase::CScopedLock lock(&_mutex);
  _echoSendQueue.push_back(std::move(item));
  return sequence;
}

// Returns 0 with both outputs set, -2 when no echo result is waiting, or -1 for an empty entry,
// which is removed. The outputs are untouched unless 0 is returned.
int Connector::RecvEcho(int& sequence, uint64_t& rtt) {
  VBase::CScopedLock lock(&_mutex);
  if (_echoRecvQueue.empty()) return -2;
  std::unique_ptr<EchoItem> item = std::move(_echoRecvQueue.front());
  _echoRecvQueue.pop_front();
  if (!item) {
    VLOG_ERROR("[Connector:%p] recv ping by vorna sdk service failed (item is null) !", this);
    return -1;
  }
  sequence = item->sequence;
  rtt = static_cast<uint64_t>(item->rtt);
  VLOG_INFO("[Connector:%p] recv ping:%d by vorna sdk service.", this, sequence);
  return 0;
}

int Connector::SendMSG(const VBase::VString& data, int type) {
  const int sequence = NextSequence();
  VLOG_INFO("[Connector:%p] send msg(%d):%d by vorna sdk service.", this, type, sequence);
  // Type 0 is refused because both directions use it for ordinary data: the receiver would not see
  // a typed message. The sequence number drawn above is used up even so.
  if (type == 0) return -2;
  std::unique_ptr<MSGItem> item(new MSGItem());
  // Only the low 16 bits are kept, so 0x10005 is sent as type 5. The sequence number travels as
  // the tag and is also the return value.
  item->type = type & 0xFFFF;
  item->tag = sequence;
  item->data = data;
  VBase::CScopedLock lock(&_mutex);
  _msgSendQueue.push_back(std::move(item));
  return sequence;
}

// Uses the same result codes as RecvEcho: 0, -2 for an empty queue, -1 for an empty entry.
// Messages come out in the order handleRecvData stored them, stream and datagram ones in the same
// queue.
int Connector::RecvMSG(VBase::VString& data, int& type, int& tag) {
  VBase::CScopedLock lock(&_mutex);
  if (_msgRecvQueue.empty()) return -2;
  std::unique_ptr<MSGItem> item = std::move(_msgRecvQueue.front());
  _msgRecvQueue.pop_front();
  if (!item) {
    VLOG_ERROR("[Connector:%p] recv msg by vorna sdk service failed (item is null) !", this);
    return -1;
  }
  data = item->data;
  type = item->type;
  tag = item->tag;
  VLOG_INFO("[Connector:%p] recv msg:%d by vorna sdk service.", this, type);
  return 0;
}

}  // namespace Conn
}  // namespace Vorna
