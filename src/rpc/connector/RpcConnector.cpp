// The connector's configuration, address resolution and the life of its access connection.
#include "rpc/connector/RpcConnector.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/StringUtil.h"
#include "core/common/VornaCommon.h"
#include "core/records/RouteInfo.h"
#include "rpc/address/AccessConnection.h"
#include "rpc/protocol/ProtocolFactory.h"

namespace tolvo {
namespace rpc {

namespace {

int64_t NowMs() { return VBase::CTime::GetCurTime() * 1000; }

}  // namespace

RpcConnector::RpcConnector()
    : m_defaultTimeout(Vorna::CVornaCommon::GetInstance().GetRpcConnectTimeout()) {
  VBase::INetwork* network = VBase::INetwork::GetInstance();
  network->AddObserver(this);
  m_networkState = network->GetNetworkState();
}

RpcConnector::~RpcConnector() {
  VBase::INetwork::GetInstance()->RemoveObserver(this);
  Close();
  // Whatever Close had to leave for the next tick goes now, with the connection itself.
  for (Vorna::IConnectorOld* retired : m_retired) delete retired;
  m_retired.clear();
  if (m_connection != nullptr) {
    delete m_connection;
    m_connection = nullptr;
  }
  m_addressService.reset();
  m_lock.reset();
}

int32_t RpcConnector::Init(const std::string& serviceUrls, const RpcConnectorOptions& options,
                           int32_t timeoutSeconds, int32_t protocolType, int32_t bufferLength) {
  if (serviceUrls.empty()) {
    VLOG_ERROR("the service_url is null");
    return -1;
  }
  if (bufferLength < kDefaultMaxBufLen) {
    VLOG_ERROR("buff_len < DEFAULT_MAX_BUF_LEN, use DEFAULT_MAX_BUF_LEN");
    bufferLength = kDefaultMaxBufLen;
  }
  m_defaultTimeout = timeoutSeconds == -1
                         ? Vorna::CVornaCommon::GetInstance().GetRpcConnectTimeout()
                         : timeoutSeconds;
  m_bufferLength = bufferLength;
  m_protocolType = protocolType;
  m_options = options;
  const int addressResult = InitAddressService();
  if (addressResult != 0) {
    VLOG_ERROR("init address service failed(%d).", addressResult);
    return -2;
  }
  if (AddressService::IsDomainName(serviceUrls)) {
    addr_svr::ReqQueryAddrInfo parsed;
    if (AddressService::ParseDomainName(serviceUrls, &parsed) == 0) {
      m_options.serviceId = static_cast<int32_t>(parsed.unit_id);
    }
  }
  std::vector<std::string> urls;
  Vorna::SplitString(serviceUrls, ",", urls);
  Vorna::TrimAll(&urls);
  urls.erase(std::remove(urls.begin(), urls.end(), std::string()), urls.end());
  std::sort(urls.begin(), urls.end());
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  ResolveServiceUrls(urls);
  const int protocolResult = InitProtocol();
  if (protocolResult != 0) {
    VLOG_ERROR("create protocol failed(%d).", protocolResult);
    return -4;
  }
  if (!m_lock) {
    m_lock.reset(new (std::nothrow) VBase::CCriticalSection());
    if (!m_lock) {
      VLOG_ERROR("new CXMutex failed.");
      return -5;
    }
  }
  m_closed = false;
  return 0;
}

int RpcConnector::InitAddressService() {
  if (m_addressService) {
    VLOG_DEBUG("AddressService is already exist.");
    return 0;
  }
  m_addressService.reset(new (std::nothrow) AddressService());
  if (!m_addressService) return -1;
  m_addressService->SetAddressInfoCallback(this);
  if (m_addressService->Init(m_bufferLength, m_defaultTimeout, m_options.direct != 0,
                             m_options.connectorKind) != 0) {
    m_addressService.reset();
    return -1;
  }
  return 0;
}

void RpcConnector::ResolveServiceUrls(const std::vector<std::string>& urls) {
  if (urls.empty() || !m_addressService) return;
  m_addressList.clear();
  m_pendingAddressQueries = 0;
  const uint64_t gameId = Vorna::CVornaCommon::GetInstance().GetInitializeInfo().GameId;
  for (const std::string& url : urls) {
    auto callback = [this](int result, std::vector<std::string>* addresses) {
      OnGetServiceAddress(result, addresses);
    };
    // Counted before the call, which may answer at once; a refused query is no query.
    ++m_pendingAddressQueries;
    const int accepted =
        AddressService::IsDomainName(url)
            ? m_addressService->GetServiceAddress(url, callback)
            : m_addressService->GetServiceAddress(url, m_options.queryServiceName,
                                                  m_options.serviceId, gameId, callback);
    if (accepted != 0) {
      VLOG_ERROR("address query for %s refused(%d).", url.c_str(), accepted);
      --m_pendingAddressQueries;
    }
  }
}

void RpcConnector::OnGetServiceAddress(int result, std::vector<std::string>* addresses) {
  --m_pendingAddressQueries;
  if (result != 0) {
    VLOG_ERROR("GetIpPorts failed(%d).", result);
    return;
  }
  if (addresses == nullptr) return;
  m_addressList.insert(m_addressList.end(), addresses->begin(), addresses->end());
}

int RpcConnector::InitProtocol() {
  if (m_protocol) {
    VLOG_ERROR("protocol already existed.");
    return 0;
  }
  m_msgBuffer = std::make_shared<transport::MsgBuffer>(m_bufferLength);
  m_msgBuffer->setSeqIdGetter([this] { return static_cast<int64_t>(GetSequenceId()); });
  protocol::ProtocolFactory factory;
  m_protocol = factory.getProtocol(m_protocolType, m_msgBuffer);
  if (!m_protocol) {
    m_msgBuffer.reset();
    VLOG_ERROR("Init Protocol(%d) failed.", m_protocolType);
    return -1;
  }
  return 0;
}

std::string RpcConnector::NextAddress() {
  if (m_addressList.empty()) return std::string();
  std::string address = m_addressList.front();
  m_addressList.erase(m_addressList.begin());
  m_addressList.push_back(address);
  return address;
}

int RpcConnector::CreateRpcConnection() {
  if (m_networkState.load() == 0) return -1;
  if (m_options.maxConnectionCount > 0 && m_connectionCount >= m_options.maxConnectionCount) {
    ++m_connectionCount;
    return -2;
  }
  const int64_t now = NowMs();
  if (m_connectionCount > 0 &&
      now < m_lastConnectionTime + static_cast<int64_t>(m_options.reconnectInterval) * 1000) {
    return -3;
  }
  if (m_msgBuffer) m_msgBuffer->close();
  Vorna::NameRouteInfo route;
  route.ServiceName = m_options.routeServiceName.c_str();
  Vorna::_tagConnectorInitInfo initInfo(route);
  initInfo.ServiceId = m_options.serviceId;
  initInfo.UseNameService = false;
  const std::string url = NextAddress();
  Vorna::IConnectorOld* connection = CreateAccessConnection(
      0, url.c_str(), m_bufferLength, m_options.connectorKind, m_defaultTimeout);
  if (connection == nullptr) {
    VLOG_ERROR("create connector[old] failed, url:%s, connector kind:%d.", url.c_str(),
               m_options.connectorKind);
    return -1;
  }
  VLOG_INFO("create connector[old] success, url:%s, connector kind:%d.", url.c_str(),
            m_options.connectorKind);
  connection->EnableManualUpdate(m_manualUpdate);
  connection->Initialize(&initInfo);
  connection->AddObserver(this);
  const int result = connection->Connect(m_defaultTimeout);
  if (result != 0) {
    VLOG_ERROR("connect %s failed(%d).", url.c_str(), result);
    delete connection;
    return -2;
  }
  m_connection = connection;
  m_currentUrl = url;
  ++m_connectionCount;
  m_lastConnectionTime = now;
  return 0;
}

void RpcConnector::DropConnection() {
  if (m_connection == nullptr) return;
  Vorna::IConnectorOld* connection = m_connection;
  m_connection = nullptr;
  if (m_connectionCallDepth > 0) {
    // Deleting it now would pull the object out from under its own running dispatch.
    m_retired.push_back(connection);
  } else {
    delete connection;
  }
}

int32_t RpcConnector::Update() {
  if (m_connectionCallDepth == 0 && !m_retired.empty()) {
    for (Vorna::IConnectorOld* retired : m_retired) delete retired;
    m_retired.clear();
  }
  if (m_pendingAddressQueries == 0 && m_addressService) m_addressService.reset();
  if (m_addressService) m_addressService->Update(-1);
  if (!m_closed) {
    VBase::CScopedLock lock(m_lock.get());
    if (m_reconnectNeeded) {
      m_reconnectNeeded = false;
      if (m_msgBuffer) m_msgBuffer->close();
      DropConnection();
      CreateRpcConnection();
    }
    if (m_connection == nullptr && !m_addressList.empty()) CreateRpcConnection();
    if (m_connection != nullptr && m_manualUpdate) {
      ++m_connectionCallDepth;
      m_connection->Update();
      --m_connectionCallDepth;
    }
  }
  ProcessTimeout();
  if (m_protocol && m_msgBuffer) m_msgBuffer->sendCachedMsgs();
  if (m_options.maxConnectionCount > 0 && m_connectionCount > m_options.maxConnectionCount) {
    return -1;
  }
  return 0;
}

void RpcConnector::Close() {
  m_closed = true;
  if (m_msgBuffer) m_msgBuffer->close();
  VBase::CScopedLock lock(m_lock.get());
  if (m_connection != nullptr) {
    m_connection->Disconnect();
    DropConnection();
  }
}

bool RpcConnector::IsConnected() {
  if (!m_protocol) return false;
  if (m_connection != nullptr) return m_connection->IsConnected();
  return m_msgBuffer && m_msgBuffer->isOpen();
}

void RpcConnector::EnableManualUpdate(bool enable) {
  m_manualUpdate = enable;
  if (m_connection != nullptr) m_connection->EnableManualUpdate(enable);
}

void RpcConnector::OnConnectProc(const Vorna::Result& result, const Vorna::ConnectedInfo&) {
  ++m_connectionCallDepth;
  VLOG_INFO("OnConnect error(%d, %s), url:%s", result.ErrorCode, result.Reason.c_str(),
            m_currentUrl.c_str());
  {
    VBase::CScopedLock lock(m_lock.get());
    if (result.ErrorCode != 0) {
      m_reconnectNeeded = true;
    } else {
      m_connectionCount = 0;
      if (!m_protocol) {
        VLOG_ERROR("RpcConnector::OnConnectProc protocol is null.");
      } else if (!m_msgBuffer) {
        VLOG_ERROR("RpcConnector::OnConnectProc sys error MsgBuffer is null.");
      } else if (m_connection != nullptr) {
        m_msgBuffer->setConnector(m_connection);
        m_msgBuffer->open();
      }
    }
  }
  --m_connectionCallDepth;
}

void RpcConnector::OnReconnectProc(const Vorna::Result& result) {
  VLOG_INFO("OnReconnect error(%d)", result.ErrorCode);
  VBase::CScopedLock lock(m_lock.get());
  if (result.ErrorCode != 0) m_reconnectNeeded = true;
}

void RpcConnector::OnDisconnectProc(const Vorna::Result& result) {
  VLOG_EVENT("OnDisconnect event(%d)", result.ErrorCode);
  if (!m_closed) m_reconnectNeeded = true;
}

void RpcConnector::OnConnectorErrorProc(const Vorna::Result& result) {
  VLOG_ERROR("Connection error(%d)", result.ErrorCode);
  m_reconnectNeeded = true;
  if (m_connection != nullptr) {
    VBase::CScopedLock lock(m_lock.get());
    if (m_msgBuffer) m_msgBuffer->close();
  }
}

void RpcConnector::OnRouteChangedProc(uint64_t serverId) {
  VLOG_EVENT("unexpected event(%" PRIu64 ")", serverId);
}

void RpcConnector::OnUdpDataRecvedProc(const Vorna::Result& result) {
  VLOG_EVENT("unexpected event(%d)", result.ErrorCode);
}

void RpcConnector::OnNetworkStateChanged(VBase::VNetworkState state) { m_networkState = state; }

void RpcConnector::OnConnectResult(int kind, const std::string&, const std::string&) {
  m_lastConnectResult = kind;
}

}  // namespace rpc
}  // namespace tolvo
