// The address query "QueryAddrSvr:QueryAddrInfo": requests become calls, replies become
// addresses, unanswered calls expire.
#include <cinttypes>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "rpc/TException.h"
#include "rpc/address/AddressService.h"

namespace tolvo {
namespace rpc {

namespace {

constexpr const char* kQueryName = "QueryAddrSvr:QueryAddrInfo";
constexpr const char* kQueryService = "QueryAddrSvr";

// Scales the clock to milliseconds, the unit of session deadlines and of the time passed to
// Update; both must share it to be comparable.
int64_t NowMs() { return VBase::CTime::GetCurTime() * 1000; }

}  // namespace

int AddressService::ParseDomainName(const std::string& name, addr_svr::ReqQueryAddrInfo* request) {
  if (request == nullptr) return -1;
  const std::string::size_type scheme = name.find("://");
  const std::string::size_type start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::string::size_type first = name.find('.', start);
  if (first == std::string::npos) return -2;
  const std::string::size_type second = name.find('.', first + 1);
  if (second == std::string::npos) return -3;
  const std::string::size_type third = name.find('.', second + 1);
  if (third == std::string::npos) return -4;
  request->service_name = name.substr(start, first - start);
  // A label that does not start with a number becomes 0 here and is not reported as an error.
  request->unit_id =
      static_cast<int64_t>(std::atoi(name.substr(first + 1, second - first - 1).c_str()));
  request->game_id =
      static_cast<int64_t>(std::atoll(name.substr(second + 1, third - second - 1).c_str()));
  VLOG_DEBUG("ParseDomainName(%s.%" PRIu64 ".%" PRIu64 ")", request->service_name.c_str(),
             static_cast<uint64_t>(request->unit_id), static_cast<uint64_t>(request->game_id));
  return 0;
}

// Sends the whole queue over the current connection. A negative result leaves the queue as it is,
// so the requests wait for a later tick, and their time limit starts only when they are sent.
int AddressService::ProcessRequest() {
  if (m_connector == nullptr) return -1;
  if (!m_connector->IsConnected()) return -2;
  if (m_requests.empty()) return 0;
  if (!m_protocol || !m_protocol->getTransport() || !m_protocol->getTransport()->isOpen()) {
    return -3;
  }
  // The queue is emptied before the loop because a callback may ask for another address, which
  // appends to m_requests. Such a request waits for the next tick instead of disturbing the
  // iteration.
  std::vector<AddressRequest> requests;
  requests.swap(m_requests);
  for (AddressRequest& request : requests) {
    addr_svr::ReqQueryAddrInfo req;
    // A request that never becomes a call is answered here: its caller counts on one answer.
    const int parsed = ParseDomainName(request.name, &req);
    if (parsed != 0) {
      VLOG_ERROR("ParseDomainName %s failed(%d).", request.name.c_str(), parsed);
      request.callback(kAddressBadReply, nullptr);
      continue;
    }
    if (Send_QueryAddrInfo(req) != 0) {
      request.callback(kAddressSendFailed, nullptr);
      continue;
    }
    // The session is filed under the id the call was just written with, so m_seqid may grow only
    // after this block. A failed send does not use up its id. With a timeout of 3 the deadline is
    // 3000 ms from now, and later ids normally get the same or later deadlines, which
    // ProcessTimeout relies on.
    AddressSession& session = m_sessions[m_seqid];
    session.callback = std::move(request.callback);
    session.deadline = NowMs() + static_cast<int64_t>(m_timeout) * 1000;
    session.domain = request.domain;
    ++m_seqid;
  }
  return 0;
}

// Writes one call under the current m_seqid, which the caller then uses as the session key. A
// TException from any step becomes -1, and no session exists at that point.
int AddressService::Send_QueryAddrInfo(const addr_svr::ReqQueryAddrInfo& request) {
  try {
    m_protocol->writeMessageBegin(kQueryName, protocol::T_CALL, static_cast<int64_t>(m_seqid));
    addr_svr::QueryAddrSvr_QueryAddrInfo_pargs args;
    // The arguments hold a pointer to the request, which must therefore stay alive until write
    // returns.
    args.req = &request;
    args.write(m_protocol.get());
    m_protocol->writeMessageEnd();
    std::shared_ptr<transport::TTransport> trans = m_protocol->getTransport();
    trans->setServiceName(kQueryService);
    trans->writeEnd();
    trans->flush();
  } catch (const TException& e) {
    // A half-written call must not lead the next one.
    if (m_protocol->getTransport()) m_protocol->getTransport()->discardOutput();
    VLOG_ERROR("send req failed(%s).", e.what());
    return -1;
  }
  return 0;
}

// Handles one received message. The result 1 means that the message was dealt with, even if it was
// unknown, failed or unreadable; negative results mean that the service has no protocol or buffer
// to read with.
int AddressService::ProcessResponse(const uint8_t* data, uint32_t length) {
  if (!m_protocol) {
    VLOG_ERROR("protocol is null.");
    return -1;
  }
  if (!m_msgBuffer) {
    VLOG_ERROR("msgbuf is null.");
    return -2;
  }
  try {
    m_msgBuffer->setRecvData(data, length);
    std::string name;
    protocol::TMessageType type = protocol::T_CALL;
    int64_t seqid = 0;
    m_protocol->readMessageBegin(name, type, seqid);
    const uint64_t id = static_cast<uint64_t>(seqid);
    VLOG_INFO("recv msg(%s, type:%d, seqid:%" PRIu64 ")", name.c_str(), static_cast<int>(type), id);
    auto found = m_sessions.find(id);
    // An id without a session is typically a reply that came after ProcessTimeout had already
    // answered the caller, so it is dropped without a second answer.
    if (found == m_sessions.end()) {
      m_msgBuffer->readEnd();
      VLOG_INFO("session is expired(%" PRIu64 ")", id);
      return 1;
    }
    if (type != protocol::T_REPLY) {
      // The session leaves the map before its callback runs, so no later reply or timeout can
      // answer the same caller again. The other ends of a session follow the same order.
      AddressSession session = std::move(found->second);
      m_sessions.erase(found);
      ClearAddrServerAddressCache(session.domain);
      session.callback(kAddressWrongType, nullptr);
      return 1;
    }
    addr_svr::RspQueryAddrInfo reply;
    const int received = Recv_QueryAddrInfo(reply);
    // A reply that cannot be read and one that carries an error look the same to the caller. The
    // listener hears of a non-zero server result, after the caller has been answered.
    if (received != 0 || reply.result != 0) {
      VLOG_ERROR("Recv_QueryAddrInfo ret:%d, rsp.result:%d", received, reply.result);
      AddressSession session = std::move(found->second);
      m_sessions.erase(found);
      ClearAddrServerAddressCache(session.domain);
      session.callback(kAddressBadReply, nullptr);
      if (m_listener != nullptr && reply.result != 0) m_listener->OnQueryResult(reply.result);
      return 1;
    }
    PendingDomainReply pending;
    pending.seqid = id;
    for (const addr_svr::AddressInfo& entry : reply.addr_info) {
      const std::string host =
          entry.ip.find(':') != std::string::npos ? "[" + entry.ip + "]" : entry.ip;
      std::string url = "tcp://" + host + ":" + std::to_string(entry.port);
      if (IsDomainName(entry.ip)) {
        pending.hostNames.push_back(std::move(url));
      } else {
        pending.addresses.push_back(std::move(url));
      }
    }
    VLOG_INFO("get service address success(num is %u):",
              static_cast<unsigned>(reply.addr_info.size()));
    for (const std::string& url : pending.addresses) VLOG_INFO("Response IP:%s", url.c_str());
    for (const std::string& url : pending.hostNames) VLOG_INFO("Response Domain:%s", url.c_str());
    // One host name is enough to hold back the whole answer, including the addresses that are
    // ready. The session then stays in the map with its deadline running until ProcessResponse()
    // picks up the parked reply.
    if (pending.hostNames.empty()) {
      AddressSession session = std::move(found->second);
      m_sessions.erase(found);
      // The answer is cached before the callback runs, so a request made from inside the callback
      // can already find it. The list passed on is a local one and is valid only during the call.
      CacheAddrServerAddress(session.domain, pending.addresses);
      session.callback(0, &pending.addresses);
    } else {
      m_pendingReplies.push_back(std::move(pending));
    }
  } catch (const TException& e) {
    // If the header could not be read, no session has been touched; the caller waiting for this
    // reply is then answered by ProcessTimeout.
    VLOG_ERROR("exception : %s", e.what());
  }
  return 1;
}

// Reads the body that follows a header already consumed by the caller, straight into reply through
// the result's pointer.
int AddressService::Recv_QueryAddrInfo(addr_svr::RspQueryAddrInfo& reply) {
  try {
    if (!m_protocol) {
      throw TApplicationException(TApplicationException::INTERNAL_ERROR, "protocol is null");
    }
    addr_svr::QueryAddrSvr_QueryAddrInfo_presult result;
    result.success = &reply;
    result.read(m_protocol.get());
    m_protocol->readMessageEnd();
    m_protocol->getTransport()->readEnd();
    // A reply can be well formed and still lack its success field; that is turned into a failure
    // here, so that an unfilled reply does not pass as an answer.
    if (!result.__isset.success) {
      throw TApplicationException(TApplicationException::MISSING_RESULT,
                                  "QueryAddrInfo failed: unknown result");
    }
  } catch (const TException& e) {
    VLOG_ERROR("recv rsp failed(%s).", e.what());
    return -1;
  }
  return 0;
}

// Finishes the parked replies by resolving their host names. It runs at the end of the tick, after
// ProcessTimeout, so a session may have expired since its reply was parked; that reply is then
// dropped.
int AddressService::ProcessResponse() {
  std::vector<PendingDomainReply> parked;
  parked.swap(m_pendingReplies);
  for (PendingDomainReply& pending : parked) {
    auto found = m_sessions.find(pending.seqid);
    if (found == m_sessions.end()) {
      VLOG_ERROR("session %" PRIu64 " not existed", pending.seqid);
      continue;
    }
    std::vector<std::string> addresses = pending.addresses;
    for (const std::string& url : pending.hostNames) {
      std::vector<std::string> resolved;
      DNS(url, resolved, nullptr, false);
      if (resolved.empty()) {
        VLOG_ERROR("%s dns failed", url.c_str());
        continue;
      }
      // Resolved addresses go to the front, so later names come before earlier ones: names
      // resolving to A and then B, beside a plain address C, give B, A, C. A name that fails is
      // skipped, and if nothing is left the caller gets result 0 with an empty list.
      addresses.insert(addresses.begin(), resolved.begin(), resolved.end());
    }
    for (const std::string& url : addresses) VLOG_INFO("Response IP:%s", url.c_str());
    AddressSession session = std::move(found->second);
    m_sessions.erase(found);
    CacheAddrServerAddress(session.domain, addresses);
    session.callback(0, &addresses);
  }
  return 0;
}

// Answers the sessions whose deadline has been reached; a deadline equal to now counts as reached.
void AddressService::ProcessTimeout(int64_t now) {
  if (m_sessions.empty()) return;
  if (now == -1) now = NowMs();
  std::vector<std::pair<uint64_t, AddressSession>> expired;
  // The walk goes by rising id and stops at the first session that is not yet due. With deadlines
  // 4000, 5000 and 9000 and now at 5000, the first two expire. Callbacks run after the walk, so
  // they cannot disturb the iterator.
  for (auto it = m_sessions.begin(); it != m_sessions.end() && it->second.deadline <= now;) {
    expired.emplace_back(it->first, std::move(it->second));
    it = m_sessions.erase(it);
  }
  if (expired.empty()) return;
  VLOG_INFO("process timeout id:%lld", static_cast<long long>(expired.front().first));
  for (auto& entry : expired) {
    VLOG_ERROR("rpc timeout");
    ClearAddrServerAddressCache(entry.second.domain);
    entry.second.callback(kAddressTimeout, nullptr);
  }
}

}  // namespace rpc
}  // namespace tolvo
