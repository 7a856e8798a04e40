/*
 * Answers address requests at once from an IP literal, direct mode or the address cache, and
 * otherwise queues them for the address servers of their domain. Update drives the queue under the
 * service lock: it opens a connection to one candidate server, lets it deliver its events, then
 * sends, expires and completes queries. The candidates come from DNS plus the server remembered in
 * the bundle, and sit in a table shared by all services under its own lock. Choosing a server
 * rotates that table, and a successful answer can bring the server back to the front. Connection
 * events bind the transport or raise a flag that the next Update acts on. Init has to run first,
 * because it creates the lock, the port list and the protocol.
 */
#include "rpc/address/AddressService.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <string>
#include <utility>

#include "base/storage/bundle/Bundle.h"
#include "base/storage/log/Log.h"
#include "base/system/network/NetworkAddress.h"
#include "connector/dns/DNSService.h"
#include "core/common/VornaCommon.h"
#include "core/records/RouteInfo.h"
#include "rpc/address/AccessConnection.h"
#include "rpc/address/AddressCache.h"
#include "rpc/protocol/ProtocolFactory.h"

namespace tolvo {
namespace rpc {

namespace {

// The output buffer of the service's message transport; one query is far smaller.
constexpr int32_t kQueryBufferSize = 8192;

// Every address service shares one table of address servers per domain. A domain's list is
// built once and afterwards only reordered.
struct AddrServerAddressTable {
  // Keyed by the domain text exactly as requested, so a URL and its bare host have separate lists.
  // The front entry is the next one to be tried.
  std::map<std::string, std::vector<AddrServerAddress>> servers;
  // Taken inside the service lock during Update, so code holding it must not wait for a service
  // lock. DNS lookups are done before it is taken.
  VBase::CCriticalSection lock;
};

AddrServerAddressTable& Table() {
  // Never deleted: services of other threads may use it while the process ends.
  static AddrServerAddressTable* table = new AddrServerAddressTable();
  return *table;
}

std::string ResultText(const Vorna::Result& result) {
  VBase::VString text = result.ToString();
  return std::string(text.data(), text.length());
}

std::string ToStd(const VBase::VString& text) { return std::string(text.data(), text.length()); }

}  // namespace

AddressService::AddressService() {
  VBase::INetwork* network = VBase::INetwork::GetInstance();
  network->AddObserver(this);
  // Read once here and again in Init, so that CreateLBConnection has a state to check before the
  // first change is reported.
  m_networkState = network->GetNetworkState();
}

// The connection goes while the lock still exists, because its events take that lock, and before
// the protocol and buffer it works with are released.
AddressService::~AddressService() {
  VBase::INetwork::GetInstance()->RemoveObserver(this);
  DestroyConnection();
  m_protocol.reset();
  m_msgBuffer.reset();
  m_lock.reset();
}

// May be called again: the settings and port list are replaced, while an existing lock and
// protocol are kept.
int AddressService::Init(int bufferLength, int timeoutSeconds, bool direct, int connectorKind) {
  m_timeout = timeoutSeconds;
  m_bufferLength = bufferLength;
  m_direct = direct;
  m_connectorKind = connectorKind;
  m_connectionServiceId = 1;
  if (!m_lock) {
    m_lock.reset(new (std::nothrow) VBase::CCriticalSection());
    if (!m_lock) {
      VLOG_ERROR("new CXMutex failed.");
      return -1;
    }
  }
  m_portList = Vorna::CVornaCommon::GetInstance().GetAddressSvrPortList();
  if (m_portList.empty()) {
    VLOG_INFO("GetRpcAddressSvrPortList port list is empty");
    m_portList = {"8080", "8085"};
  }
  if (InitProtocol() != 0) {
    VLOG_ERROR("InitProtocol failed.");
    return -2;
  }
  m_networkState = VBase::INetwork::GetInstance()->GetNetworkState();
  return 0;
}

// Builds the buffer and the protocol on top of it once; a second call changes nothing. Without a
// protocol it refuses to start while a connection exists.
int AddressService::InitProtocol() {
  if (m_protocol) {
    VLOG_DEBUG("protocol already existed.");
    return 0;
  }
  if (m_connector != nullptr) return -1;
  m_msgBuffer = std::make_shared<transport::MsgBuffer>(kQueryBufferSize);
  // The getter reads m_seqid when it is called, not now. It captures this, so the buffer must not
  // call it after the service is gone.
  m_msgBuffer->setSeqIdGetter([this] { return static_cast<int64_t>(GetSeqId()); });
  protocol::ProtocolFactory factory;
  m_protocol = factory.getProtocol(protocol::kProtocolTypeBinary, m_msgBuffer);
  if (!m_protocol) {
    VLOG_ERROR("Init Protocol failed.");
    return -1;
  }
  return 0;
}

bool AddressService::IsDomainName(const std::string& text) {
  std::string host = text;
  const std::string::size_type scheme = host.find("://");
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  const std::string::size_type colon = host.find(':');
  if (colon != std::string::npos) {
    const bool cut = scheme != std::string::npos ? colon > scheme + 1 : colon != 0;
    if (cut) host = host.substr(0, colon);
  }
  if (VBase::IsIPv6Address(host.c_str()) || VBase::IsIPv4Address(host.c_str())) return false;
  // Sized for the larger of the two address families, since inet_pton writes 4 bytes for IPv4 and
  // 16 for IPv6. The bytes themselves are not used.
  unsigned char scratch[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
      inet_pton(AF_INET6, host.c_str(), scratch) == 1) {
    VLOG_DEBUG("%s is ip", host.c_str());
    return false;
  }
  VLOG_DEBUG("%s is domain", host.c_str());
  return true;
}

// The quick answers run the callback before this method returns, so the caller must be ready for
// it. With -1 the callback is not called at all.
int AddressService::GetServiceAddress(const std::string& url, GetServiceAddressCallback callback) {
  if (url.empty() || !callback) {
    VLOG_ERROR("para domain is null.");
    return -1;
  }
  // An IP literal needs no lookup and is handed back unchanged, with its scheme and port as given.
  if (!IsDomainName(url)) {
    std::vector<std::string> addresses{url};
    callback(0, &addresses);
    return 0;
  }
  if (m_direct) {
    std::vector<std::string> addresses;
    DNS(url, addresses, nullptr, false);
    // A name that did not resolve is also told to the listener (OnDNSResult).
    if (addresses.empty()) {
      callback(kAddressBadReply, nullptr);
    } else {
      callback(0, &addresses);
    }
    return 0;
  }
  // A name the address servers cannot be asked for would wait in the queue for ever.
  addr_svr::ReqQueryAddrInfo parsed;
  const int parseResult = ParseDomainName(url, &parsed);
  if (parseResult != 0) {
    VLOG_ERROR("ParseDomainName %s failed(%d).", url.c_str(), parseResult);
    return -1;
  }
  std::vector<std::string> cached;
  if (Vorna::AddressCache::GetInstance().GetAddressResult(url.c_str(), cached)) {
    callback(0, &cached);
    return 0;
  }
  // The lookup for candidate servers runs only while the domain has none. If it finds nothing the
  // request is queued all the same, and the next request for that domain tries the lookup again.
  if (IsServiceAddressListEmpty(url)) ConstructServiceAddressList(url);
  m_requests.push_back(AddressRequest{url, std::move(callback), url});
  return 0;
}

int AddressService::GetServiceAddress(const std::string& domain, const std::string& serviceName,
                                      int32_t unitId, uint64_t gameId,
                                      GetServiceAddressCallback callback) {
  if (domain.empty() || !callback) {
    VLOG_ERROR("para domain is null.");
    return -1;
  }
  // Builds the form that ParseDomainName takes apart when the query is sent: "lobby", 7 and 1234
  // give "lobby.7.1234.vorna". The service name must not contain a '.', or the labels would shift.
  const std::string name = serviceName + "." + std::to_string(unitId) + "." +
                           std::to_string(gameId) + "." + kServiceNameSuffix;
  VLOG_INFO("GetServiceAddress temp:%s", name.c_str());
  // Compares names only, so the same service asked for through another domain is refused as well.
  // A request that has already been sent is no longer in the queue and does not block a new one.
  // The refused callback is not called.
  for (const AddressRequest& queued : m_requests) {
    if (queued.name == name) return -1;
  }
  // Direct mode hands back the domain text itself without a DNS lookup, unlike the URL form of
  // this method.
  if (m_direct) {
    std::vector<std::string> addresses{domain};
    callback(0, &addresses);
    return 0;
  }
  std::vector<std::string> cached;
  if (Vorna::AddressCache::GetInstance().GetAddressResult(domain.c_str(), cached)) {
    callback(0, &cached);
    return 0;
  }
  if (IsServiceAddressListEmpty(domain)) ConstructServiceAddressList(domain);
  m_requests.push_back(AddressRequest{name, std::move(callback), domain});
  return 0;
}

// Appends to result without clearing it, and a failed lookup leaves it as it was. The listener
// hears of a failure only if the URL's host is a name.
void AddressService::DNS(const std::string& url, std::vector<std::string>& result, bool* ipv6,
                         bool withPortList) {
  VBase::VString scheme;
  VBase::VString host;
  unsigned short port = 0;
  VBase::ParseUrl(url.c_str(), scheme, host, port);
  VLOG_INFO("ParseHost domain:%s, scheme:%s, host:%s, port:%d", url.c_str(), scheme.c_str(),
            host.c_str(), static_cast<int>(port));
  std::vector<Vorna::DNSService::DNSResultItem> items;
  const int priority = Vorna::CVornaCommon::GetInstance().GetDNSPriority();
  if (!Vorna::DNSService::LocalDNS(host.c_str(), port, priority, items)) {
    VLOG_ERROR("getaddrinfo(%s), host:%s, port:%d failed.", url.c_str(), host.c_str(),
               static_cast<int>(port));
    if (IsDomainName(url) && m_listener != nullptr) m_listener->OnDNSResult(false);
    return;
  }
  const std::string schemeText = scheme.empty() ? std::string("tcp") : ToStd(scheme);
  for (const Vorna::DNSService::DNSResultItem& item : items) {
    const std::string address = item.isIPv6 ? "[" + item.ip + "]" : item.ip;
    // The flag is only ever raised here, so the caller must set it to false beforehand.
    if (item.isIPv6 && ipv6 != nullptr) *ipv6 = true;
    if (!withPortList) {
      result.push_back(schemeText + "://" + address + ":" + std::to_string(port));
      VLOG_INFO("<AddressServiceDNS> IPUrl:%s", result.back().c_str());
      continue;
    }
    // The configured ports replace the one in the URL, giving one entry for each pair of address
    // and port: two addresses with ports "8080" and "8085" make four candidates.
    for (const std::string& portText : m_portList) {
      result.push_back(schemeText + "://" + address + ":" + portText);
      VLOG_INFO("<AddressServiceDNS> IPUrl:%s", result.back().c_str());
    }
  }
}

// Builds the candidate list in a local vector and locks the table only to store it, so other
// services do not wait for the DNS lookup. The stored list can be empty, which
// IsServiceAddressListEmpty treats like a missing one.
void AddressService::ConstructServiceAddressList(const std::string& domain) {
  std::vector<std::string> urls;
  bool ipv6 = false;
  DNS(domain, urls, &ipv6, true);
  std::vector<AddrServerAddress> list;
  if (urls.empty()) {
    VLOG_ERROR("%s dns failed", domain.c_str());
  } else {
    VLOG_INFO("dns %s success, result is:", domain.c_str());
    for (const std::string& url : urls) {
      VLOG_INFO("%s", url.c_str());
      list.push_back(AddrServerAddress{url, true, ipv6});
    }
  }
  VBase::VString last =
      VBase::Bundle::GetInstance().GetString(kAddressServerSection, domain.c_str(), "");
  if (!last.empty()) {
    const std::string lastUrl = ToStd(last);
    VLOG_INFO("last cache address is %s", lastUrl.c_str());
    bool known = false;
    for (const AddrServerAddress& entry : list) known = known || entry.url == lastUrl;
    // The remembered server goes last, as a fallback behind the fresh DNS results. When DNS
    // returned the same URL, the DNS entry stands for both.
    if (!known) list.push_back(AddrServerAddress{lastUrl, false, ipv6});
  }
  VLOG_INFO("combined address service list:");
  for (size_t i = 0; i < list.size(); ++i) {
    VLOG_INFO("[%d] %s", static_cast<int>(i), list[i].url.c_str());
  }
  AddrServerAddressTable& table = Table();
  VBase::CScopedLock lock(&table.lock);
  table.servers[domain] = std::move(list);
}

bool AddressService::IsServiceAddressListEmpty(const std::string& domain) {
  AddrServerAddressTable& table = Table();
  VBase::CScopedLock lock(&table.lock);
  auto found = table.servers.find(domain);
  return found == table.servers.end() || found->second.empty();
}

// Returns a copy, so the caller can read it without the table lock while other services reorder
// the original.
std::vector<AddrServerAddress> AddressService::GetServerList(const std::string& domain) {
  AddrServerAddressTable& table = Table();
  VBase::CScopedLock lock(&table.lock);
  auto found = table.servers.find(domain);
  return found == table.servers.end() ? std::vector<AddrServerAddress>() : found->second;
}

int AddressService::SelectAddrServerAddress(const std::string& domain) {
  AddrServerAddressTable& table = Table();
  VBase::CScopedLock lock(&table.lock);
  auto found = table.servers.find(domain);
  if (found == table.servers.end() || found->second.empty()) return -1;
  std::vector<AddrServerAddress>& list = found->second;
  // The chosen server moves to the back: A, B, C yields A and leaves B, C, A. A failed attempt
  // therefore needs no further record, since the next choice is already another server if there is
  // one. The copy must be taken before erase destroys the entry.
  m_selectedServer = list.front();
  list.erase(list.begin());
  list.push_back(m_selectedServer);
  return 0;
}

// Undoes the rotation for a server that has proved itself: B, C, A with A answering becomes A, B,
// C. Entries are matched by URL, and a server that is not in the list is still added at the front.
int AddressService::RefreshServiceAddressList(const std::string& domain,
                                              const AddrServerAddress& server) {
  AddrServerAddressTable& table = Table();
  VBase::CScopedLock lock(&table.lock);
  auto found = table.servers.find(domain);
  if (found == table.servers.end()) return -1;
  std::vector<AddrServerAddress>& list = found->second;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->url == server.url) {
      list.erase(it);
      break;
    }
  }
  list.insert(list.begin(), server);
  return 0;
}

// Connects to the next candidate and does nothing if a connection already exists. On failure
// m_connector stays null, so a later Update can try again while requests are waiting.
int AddressService::CreateLBConnection() {
  if (m_connector != nullptr) return 0;
  if (m_networkState.load() == 0) {
    VLOG_INFO("CreateLBConnection failed as NetworkNotReachable!");
    return -1;
  }
  // The connection serves the domain of the oldest waiting request.
  const std::string domain = m_requests.empty() ? std::string() : m_requests.front().domain;
  if (SelectAddrServerAddress(domain) != 0) {
    VLOG_ERROR("select %s's address failed.", domain.c_str());
    return -2;
  }
  if (m_selectedServer.url.empty()) {
    VLOG_ERROR("select %s's ip is null.", domain.c_str());
    return -3;
  }
  VLOG_INFO("select %s", m_selectedServer.url.c_str());
  // The service timeout is divided among the waiting requests in whole seconds, less one: 10
  // seconds and 4 requests give 10 / 4 - 1 = 1. The configured fast connect time is the lower
  // limit, which also covers results of zero or below. Counting at least one request avoids a
  // division by zero.
  const int waiting = m_requests.empty() ? 1 : static_cast<int>(m_requests.size());
  int timeout = m_timeout / waiting - 1;
  const int fast = Vorna::CVornaCommon::GetInstance().GetRpcConnectFastTime();
  if (timeout <= fast) timeout = fast;
  const std::string& url = m_selectedServer.url;
  Vorna::IConnectorOld* connector =
      CreateAccessConnection(0, url.c_str(), m_bufferLength, m_connectorKind, timeout);
  if (connector == nullptr) {
    VLOG_ERROR("create connector[old] failed, url:%s, connector kind:%d.", url.c_str(),
               m_connectorKind);
    return -1;
  }
  VLOG_INFO("create connector[old] success, url:%s, connector kind:%d.", url.c_str(),
            m_connectorKind);
  Vorna::NameRouteInfo route;
  route.ServiceName = "QueryAddrSvr";
  Vorna::_tagConnectorInitInfo initInfo(route);
  initInfo.ServiceId = m_connectionServiceId;
  initInfo.UseNameService = false;
  // Set before Connect so that reports about this connection name the right domain.
  m_connectionDomain = domain;
  // The connection is driven by the Update call in the service's own tick.
  connector->EnableManualUpdate(true);
  connector->Initialize(&initInfo);
  // Registered before Connect so that the outcome of the attempt is not missed.
  connector->AddObserver(this);
  const int result = connector->Connect(timeout);
  if (result != 0) {
    delete connector;
    VLOG_ERROR("connect %s failed(%s).", url.c_str(), ResultText(Vorna::Result(result)).c_str());
    return -2;
  }
  m_connector = connector;
  return 0;
}

// Leaves the queue and the sessions alone. Unsent requests go out over the next connection, while
// calls already sent remain until a reply or their deadline ends them.
void AddressService::DestroyConnection() {
  // The message transport sends through the connection: unbind it before the connection goes.
  if (m_msgBuffer) m_msgBuffer->close();
  if (m_connector != nullptr) {
    delete m_connector;
    m_connector = nullptr;
  }
}

// Saves the answer for later requests in any case, then remembers the server that gave it if DNS
// had supplied that server. One taken from the bundle is not written back or moved forward.
void AddressService::CacheAddrServerAddress(const std::string& domain,
                                            const std::vector<std::string>& addresses) {
  Vorna::AddressCache::GetInstance().SaveAddressResult(domain.c_str(), addresses);
  if (!m_selectedServer.resolvedByDNS) return;
  if (m_selectedServer.url.empty() || domain.empty()) {
    VLOG_ERROR("address service internal error(domain:%s,ip:%s)", domain.c_str(),
               m_selectedServer.url.c_str());
    return;
  }
  // The selected server answers for the connection's domain only.
  if (domain != m_connectionDomain) return;
  VBase::Bundle::GetInstance().SetString(kAddressServerSection, domain.c_str(),
                                         m_selectedServer.url.c_str());
  VLOG_INFO("cache address service's addr %s", m_selectedServer.url.c_str());
  if (RefreshServiceAddressList(domain, m_selectedServer) != 0) {
    VLOG_ERROR("refresh service address list failed(domain:%s,ip:%s)", domain.c_str(),
               m_selectedServer.url.c_str());
  }
}

// Forgets only the server remembered in the bundle. The shared table and the cached answers keep
// their entries, so the effect shows when a list is next built.
void AddressService::ClearAddrServerAddressCache(const std::string& domain) {
  if (domain.empty()) {
    VLOG_ERROR("address service internal error domain(%s)", domain.c_str());
    return;
  }
  VBase::Bundle::GetInstance().RemoveKey(kAddressServerSection, domain.c_str());
  VLOG_INFO("clear address service's cache domain(%s)", domain.c_str());
}

void AddressService::OnConnectProc(const Vorna::Result& result, const Vorna::ConnectedInfo&) {
  VLOG_EVENT("OnConnect event(%s)", ResultText(result).c_str());
  // Update holds this lock while it runs the connection, so an event reported on that same thread
  // takes it a second time; the lock must allow this.
  VBase::CScopedLock lock(m_lock.get());
  if (result.ErrorCode != 0) {
    // The failed connection is not deleted inside its own event; the flag leaves that to the next
    // Update, which then tries the next server.
    m_reconnect = true;
    if (m_listener != nullptr) {
      m_listener->OnConnectResult(1, m_connectionDomain, m_selectedServer.url);
    }
    return;
  }
  if (!m_protocol) {
    VLOG_ERROR("protocol is null");
    if (m_listener != nullptr) {
      m_listener->OnConnectResult(2, m_connectionDomain, m_selectedServer.url);
    }
    return;
  }
  if (!m_msgBuffer) {
    VLOG_ERROR("sys error MsgBuffer is null");
    if (m_listener != nullptr) {
      m_listener->OnConnectResult(3, m_connectionDomain, m_selectedServer.url);
    }
    return;
  }
  // ProcessRequest sends nothing until the transport is open, so this is the step that releases
  // the queue. The connection is bound first so that an open transport has something to send
  // through.
  m_msgBuffer->setConnector(m_connector);
  m_msgBuffer->open();
}

void AddressService::OnReconnectProc(const Vorna::Result& result) {
  VLOG_EVENT("OnReconnect event(%s)", ResultText(result).c_str());
  VBase::CScopedLock lock(m_lock.get());
  if (result.ErrorCode != 0) m_reconnect = true;
}

void AddressService::OnDisconnectProc(const Vorna::Result& result) {
  VLOG_EVENT("OnDisconnect event(%s)", ResultText(result).c_str());
  // Only an atomic flag is touched, so the service lock is not needed here.
  m_reconnect = true;
}

void AddressService::OnConnectorErrorProc(const Vorna::Result& result) {
  VLOG_EVENT("OnConnectError event(%s)", ResultText(result).c_str());
  m_reconnect = true;
}

void AddressService::OnDataRecvedProc(const Vorna::Result& result) {
  VBase::CScopedLock lock(m_lock.get());
  // One notice may stand for several messages: read until the connection has none left.
  bool first = true;
  while (m_connector != nullptr) {
    VBase::VString packet;
    const int read = m_connector->Read(packet);
    if (read != 0) {
      // Only a notice that found nothing at all is a failure; later reads end the batch.
      if (first) {
        VLOG_ERROR("recv pkg failed(%s, %s)", ResultText(result).c_str(),
                   ResultText(Vorna::Result(read)).c_str());
      }
      break;
    }
    first = false;
    // Each packet is handed over as one whole message, and a waiting caller's callback may run
    // before the next read.
    ProcessResponse(reinterpret_cast<const uint8_t*>(packet.data()),
                    static_cast<uint32_t>(packet.length()));
  }
}

void AddressService::OnRouteChangedProc(uint64_t serverId) {
  VLOG_EVENT("unexpected event(%" PRIu64 ")", serverId);
}

void AddressService::OnUdpDataRecvedProc(const Vorna::Result& result) {
  VLOG_EVENT("unexpected event(%s)", ResultText(result).c_str());
}

// The state is only stored. State 0 keeps CreateLBConnection from opening a connection, while an
// existing one is left as it is.
void AddressService::OnNetworkStateChanged(VBase::VNetworkState state) { m_networkState = state; }

// The results of the steps are ignored, because a step that cannot proceed leaves its work for a
// later tick.
int AddressService::Update(int64_t now) {
  VBase::CScopedLock lock(m_lock.get());
  if (m_connector == nullptr && !m_requests.empty()) CreateLBConnection();
  // Reads and clears the flag in one step, so a disconnect reported after this point is kept for
  // the next tick.
  if (m_reconnect.exchange(false)) {
    DestroyConnection();
    if (!m_requests.empty()) CreateLBConnection();
  }
  // Runs before the steps below so that a connection completed here can carry the queue in the
  // same tick, and a reply delivered here is handled before ProcessTimeout looks at its session.
  if (m_connector != nullptr) m_connector->Update();
  ProcessRequest();
  ProcessTimeout(now);
  if (m_msgBuffer) m_msgBuffer->sendCachedMsgs();
  ProcessResponse();
  return 0;
}

}  // namespace rpc
}  // namespace tolvo
