// The call side of the connector: pending calls, expiry, the synchronous wait and every message
// that arrives from the server.
#include <chrono>
#include <cinttypes>
#include <limits>
#include <thread>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/StringUtil.h"
#include "rpc/TException.h"
#include "rpc/connector/RpcConnector.h"
#include "rpc/protocol/TProtocolException.h"

namespace tolvo {
namespace rpc {

namespace {

int64_t NowMs() { return VBase::CTime::GetCurTime() * 1000; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keeps a count raised for a scope.
class DepthScope {
 public:
  explicit DepthScope(int& depth) : m_depth(depth) { ++m_depth; }
  ~DepthScope() { --m_depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int& m_depth;
};

}  // namespace

void RpcConnector::AddSession(std::function<void(int32_t, protocol::TProtocol*)> callback,
                              int32_t timeoutMs) {
  int64_t timeout = timeoutMs;
  if (m_connection != nullptr && m_connection->IsConnected()) {
    if (timeout <= 0) timeout = static_cast<int64_t>(m_defaultTimeout) * 1000;
  } else {
    // Not connected yet: the call also has to wait for the connection.
    const int64_t single = static_cast<int64_t>(m_defaultTimeout) * 1000;
    const int64_t doubled = single * 2;
    timeout = doubled > std::numeric_limits<int32_t>::max() ? single : doubled;
  }
  RpcSession session;
  session.responseCallback = std::move(callback);
  session.expiryTime = NowMs() + timeout;
  const uint64_t seqid = GetSequenceId();
  if (m_protocol && m_msgBuffer) {
    std::weak_ptr<transport::MsgBuffer> buffer = m_msgBuffer;
    session.expiryHook = [buffer, seqid] {
      if (auto held = buffer.lock()) held->timeout(seqid);
    };
  }
  m_pending[seqid] = std::move(session);
}

void RpcConnector::ProcessTimeout() {
  const int64_t now = NowMs();
  // Each expired call leaves the map before its callback runs: a callback may add calls.
  while (!m_pending.empty()) {
    auto first = m_pending.begin();
    if (first->second.expiryTime > now) break;
    RpcSession session = std::move(first->second);
    m_pending.erase(first);
    if (session.responseCallback) session.responseCallback(kRpcTimeout, nullptr);
    if (session.expiryHook) {
      VLOG_ERROR("RpcConnector::ProcessTimeout");
      session.expiryHook();
    }
  }
}

int32_t RpcConnector::Block(protocol::TProtocol** out, int32_t timeoutMs) {
  int64_t timeout = timeoutMs;
  if (timeout <= 0) timeout = static_cast<int64_t>(m_defaultTimeout) * 1000;
  const int64_t start = NowMs();
  VBase::CScopedLock lock(m_lock.get());
  DepthScope depth(m_connectionCallDepth);
  m_waiting = true;
  m_awaitedId = GetSequenceId();
  m_waitResult = 0;
  m_waitProtocol = nullptr;
  int64_t now = start;
  do {
    now = NowMs();
    if (m_connection == nullptr) {
      SleepMs(10);
      continue;
    }
    if (m_manualUpdate) m_connection->Update();
    // The connection may have been closed from inside its own update.
    if (m_connection == nullptr) continue;
    // A call written before the connection's transport opened waits in the cache; the wait
    // holds the owner's thread, so nothing else would send it and the call would be lost.
    if (m_protocol && m_msgBuffer) m_msgBuffer->sendCachedMsgs();
    VBase::VString message;
    if (m_connection->Read(message) != 0) {
      SleepMs(10);
      continue;
    }
    ProcessMessage(reinterpret_cast<const uint8_t*>(message.data()),
                   static_cast<int32_t>(message.length()));
    if (!m_waiting) {
      if (out != nullptr) *out = m_waitProtocol;
      return m_waitResult;
    }
  } while (now - start < timeout);
  m_waiting = false;
  // The call is over for its caller: its message must not go out later from the cache.
  if (m_msgBuffer) m_msgBuffer->timeout(m_awaitedId);
  VLOG_DEBUG("sync timeout.");
  return kRpcTimeout;
}

void RpcConnector::OnDataRecvedProc(const Vorna::Result&) {
  DepthScope depth(m_connectionCallDepth);
  VBase::CScopedLock lock(m_lock.get());
  // During a synchronous wait the messages are Block's to read.
  while (m_connection != nullptr && !m_waiting) {
    VBase::VString message;
    if (m_connection->Read(message) != 0) break;
    ProcessMessage(reinterpret_cast<const uint8_t*>(message.data()),
                   static_cast<int32_t>(message.length()));
  }
}

int32_t RpcConnector::ProcessMessage(const uint8_t* data, int32_t length) {
  if (!m_protocol) {
    VLOG_ERROR("protocol is null.");
    return -1;
  }
  if (!m_msgBuffer) {
    VLOG_ERROR("sys error MsgBuffer is null.");
    return -2;
  }
  m_msgBuffer->setRecvData(data, length > 0 ? static_cast<uint32_t>(length) : 0);
  int32_t exceptionType = 0;
  std::string exceptionText;
  protocol::TMessageType type = static_cast<protocol::TMessageType>(0);
  std::string name;
  int64_t seqid = 0;
  try {
    m_protocol->readMessageBegin(name, type, seqid);
    VLOG_DEBUG("recv message name:%s type:%d seqid:%" PRIu64, name.c_str(), static_cast<int>(type),
               static_cast<uint64_t>(seqid));
    if (type == protocol::T_CALL || type == protocol::T_ONEWAY) {
      ProcessRequest(name, static_cast<uint64_t>(seqid));
      return 1;
    }
    if (type == protocol::T_REPLY || type == protocol::T_EXCEPTION) {
      ProcessResponse(type, static_cast<uint64_t>(seqid));
      return 1;
    }
  } catch (const transport::TTransportException& e) {
    exceptionType = TApplicationException::TRANSPORT_EXCEPTION;
    exceptionText = e.what();
  } catch (const protocol::TProtocolException& e) {
    exceptionType = TApplicationException::PROTOCOL_EXCEPTION;
    exceptionText = e.what();
  } catch (const TApplicationException& e) {
    exceptionType = e.getType();
    exceptionText = e.what();
  } catch (const TException& e) {
    exceptionType = 0;
    exceptionText = e.what();
  }
  try {
    m_protocol->getTransport()->readEnd();
    if (type == protocol::T_CALL) {
      // The connector serves no calls: the server learns so from an exception reply.
      m_protocol->writeMessageBegin(name, protocol::T_EXCEPTION, seqid);
      TApplicationException answer(exceptionType, exceptionText);
      answer.write(m_protocol.get());
      m_protocol->writeMessageEnd();
      std::vector<std::string> pieces;
      Vorna::SplitString(name, ":", pieces);
      const std::string service = pieces.empty() ? std::string() : pieces.front();
      std::shared_ptr<transport::TTransport> trans = m_protocol->getTransport();
      trans->setServiceName(service.c_str());
      trans->writeEnd();
      trans->flush();
    }
  } catch (const TException& e) {
    m_protocol->getTransport()->discardOutput();
    exceptionText = e.what();
  }
  VLOG_ERROR("exception : %d:%s", exceptionType, exceptionText.c_str());
  return 1;
}

void RpcConnector::ProcessRequest(const std::string& name, uint64_t) {
  std::vector<std::string> pieces;
  Vorna::SplitString(name, ":", pieces);
  if (pieces.size() != 2) {
    throw TApplicationException(TApplicationException::PROTOCOL_ERROR,
                                "invalid name format(service name:function name) : " + name);
  }
  throw TApplicationException(TApplicationException::UNKNOWN_SERVICE,
                              "unknown service name : " + pieces[0]);
}

void RpcConnector::ProcessResponse(protocol::TMessageType type, uint64_t seqid) {
  if (m_waiting && seqid == m_awaitedId) {
    m_waiting = false;
    m_waitProtocol = m_protocol.get();
    m_waitResult = type == protocol::T_REPLY ? kRpcSuccess : kRpcExceptionReply;
    return;
  }
  auto found = m_pending.find(seqid);
  if (found == m_pending.end()) {
    try {
      m_protocol->skip(protocol::T_STRUCT);
      m_protocol->readMessageEnd();
      m_protocol->getTransport()->readEnd();
    } catch (const TException&) {
    }
    return;
  }
  // The call leaves the map before its callback runs: a callback may add calls or close.
  RpcSession session = std::move(found->second);
  m_pending.erase(found);
  if (type == protocol::T_EXCEPTION) {
    try {
      TApplicationException failure;
      failure.read(m_protocol.get());
      m_protocol->readMessageEnd();
      m_protocol->getTransport()->readEnd();
    } catch (const TException& e) {
      // The server did answer with an exception; a body we cannot read changes nothing for the
      // caller, who still has to hear of it.
      VLOG_ERROR("exception : %d:%s", 0, e.what());
    }
    try {
      if (session.responseCallback) session.responseCallback(kRpcExceptionReply, m_protocol.get());
    } catch (const TException&) {
    }
    return;
  }
  try {
    if (session.responseCallback) session.responseCallback(kRpcSuccess, m_protocol.get());
  } catch (const TException&) {
  }
}

}  // namespace rpc
}  // namespace tolvo
