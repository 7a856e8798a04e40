#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/interface/ConnectorOld.h"
#include "base/system/CriticalSection.h"
#include "base/system/network/Network.h"
#include "rpc/address/AddrSvrMessages.h"
#include "rpc/address/AddressInfoCallback.h"
#include "rpc/protocol/TProtocol.h"
#include "rpc/transport/MsgBuffer.h"

namespace tolvo {
namespace rpc {

// Result 0 comes with the addresses (possibly none); a negative result with null.
using GetServiceAddressCallback =
    std::function<void(int result, std::vector<std::string>* addresses)>;

// One candidate address server.
struct AddrServerAddress {
  std::string url;
  // false for the remembered last good server read from the bundle.
  bool resolvedByDNS = false;
  bool isIPv6 = false;
};

// The suffix that completes the host name of a request built from service name, unit id and
// game id ("<service>.<unit>.<game>." + suffix); the query reads only the first three labels.
constexpr const char* kServiceNameSuffix = "vorna";
// The bundle section of the remembered address server per domain.
constexpr const char* kAddressServerSection = "address_server_address";

// Result codes delivered to GetServiceAddressCallback (those of the RPC connector's calls).
constexpr int kAddressTimeout = -2;
constexpr int kAddressSendFailed = -4;
constexpr int kAddressWrongType = -9;
constexpr int kAddressBadReply = -11;

// Resolves service names and URLs to server addresses ("tcp://ip:port") through the address
// servers of a domain, reached over an access connection, with the address cache in front.
// No thread of its own: the owner calls Update every tick, and the connection reports on the
// same thread (or from its own, waiting for the service lock).
class AddressService : public Vorna::IConnectorObserver, public VBase::CNetworkObserver {
 public:
  AddressService();
  ~AddressService() override;
  AddressService(const AddressService&) = delete;
  AddressService& operator=(const AddressService&) = delete;

  // 0; -1 no lock; -2 no protocol.
  int Init(int bufferLength, int timeoutSeconds, bool direct, int connectorKind);
  void SetAddressInfoCallback(AddressInfoCallback* listener) { m_listener = listener; }

  // A URL whose host is itself the service's name (service.unit.game.domain). 0 accepted or
  // answered at once; -1 empty URL or callback, or (not direct) a name not of that form. Every
  // accepted request gets exactly one answer.
  int GetServiceAddress(const std::string& url, GetServiceAddressCallback callback);
  // A service by its parts, through the address servers of domain (a host or a URL). 0 accepted
  // or answered at once; -1 empty domain or callback, or the same request already queued.
  int GetServiceAddress(const std::string& domain, const std::string& serviceName, int32_t unitId,
                        uint64_t gameId, GetServiceAddressCallback callback);

  // The tick; now in ms, -1 reads the clock. Always 0.
  int Update(int64_t now = -1);

  // Whether the host of a URL (or a bare host) is a name rather than an IP literal.
  static bool IsDomainName(const std::string& text);
  // 0; -1 null request; -2 / -3 / -4 the first / second / third '.' is missing.
  static int ParseDomainName(const std::string& name, addr_svr::ReqQueryAddrInfo* request);

  void OnConnectProc(const Vorna::Result& result, const Vorna::ConnectedInfo& info) override;
  void OnReconnectProc(const Vorna::Result& result) override;
  void OnDisconnectProc(const Vorna::Result& result) override;
  void OnDataRecvedProc(const Vorna::Result& result) override;
  void OnConnectorErrorProc(const Vorna::Result& result) override;
  void OnRouteChangedProc(uint64_t serverId) override;
  void OnUdpDataRecvedProc(const Vorna::Result& result) override;
  void OnNetworkStateChanged(VBase::VNetworkState state) override;

  // The sequence id the next query will carry.
  uint64_t GetSeqId() const { return m_seqid; }
  size_t PendingRequestCount() const { return m_requests.size(); }
  size_t SessionCount() const { return m_sessions.size(); }
  // The servers known for a domain, in the order they will be tried.
  static std::vector<AddrServerAddress> GetServerList(const std::string& domain);

 private:
  struct AddressRequest {
    std::string name;
    GetServiceAddressCallback callback;
    // The URL or domain the answer is cached under and whose address servers are asked.
    std::string domain;
  };
  struct AddressSession {
    GetServiceAddressCallback callback;
    int64_t deadline = 0;
    std::string domain;
  };
  struct PendingDomainReply {
    uint64_t seqid = 0;
    std::vector<std::string> addresses;
    std::vector<std::string> hostNames;
  };

  int InitProtocol();
  void DNS(const std::string& url, std::vector<std::string>& result, bool* ipv6, bool withPortList);
  void ConstructServiceAddressList(const std::string& domain);
  static bool IsServiceAddressListEmpty(const std::string& domain);
  int SelectAddrServerAddress(const std::string& domain);
  static int RefreshServiceAddressList(const std::string& domain, const AddrServerAddress& server);
  int CreateLBConnection();
  void DestroyConnection();
  void CacheAddrServerAddress(const std::string& domain, const std::vector<std::string>& addresses);
  void ClearAddrServerAddressCache(const std::string& domain);

  int ProcessRequest();
  int Send_QueryAddrInfo(const addr_svr::ReqQueryAddrInfo& request);
  int ProcessResponse(const uint8_t* data, uint32_t length);
  int Recv_QueryAddrInfo(addr_svr::RspQueryAddrInfo& reply);
  int ProcessResponse();
  void ProcessTimeout(int64_t now);

  int m_timeout = 3;
  int m_bufferLength = 102400;
  int m_connectionServiceId = 1;
  Vorna::IConnectorOld* m_connector = nullptr;
  std::shared_ptr<transport::MsgBuffer> m_msgBuffer;
  std::shared_ptr<protocol::TProtocol> m_protocol;
  uint64_t m_seqid = 0;
  std::map<uint64_t, AddressSession> m_sessions;
  std::vector<AddressRequest> m_requests;
  std::unique_ptr<VBase::CCriticalSection> m_lock;
  std::atomic<bool> m_reconnect{false};
  // Written by the network service on the main thread.
  std::atomic<int> m_networkState{0};
  std::vector<PendingDomainReply> m_pendingReplies;
  // The domain whose address servers the current connection uses.
  std::string m_connectionDomain;
  AddrServerAddress m_selectedServer;
  AddressInfoCallback* m_listener = nullptr;
  std::vector<std::string> m_portList;
  bool m_direct = false;
  int m_connectorKind = 0;
};

}  // namespace rpc
}  // namespace tolvo
