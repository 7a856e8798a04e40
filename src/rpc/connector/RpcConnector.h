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
#include "rpc/address/AddressInfoCallback.h"
#include "rpc/address/AddressService.h"
#include "rpc/protocol/TProtocol.h"
#include "rpc/transport/MsgBuffer.h"

namespace tolvo {
namespace rpc {

// Result codes of calls through the connector, shared with the service clients and the address
// service.
constexpr int32_t kRpcSuccess = 0;
constexpr int32_t kRpcTimeout = -2;
constexpr int32_t kRpcWriteFailed = -4;
constexpr int32_t kRpcExceptionReply = -7;
constexpr int32_t kRpcReadFailed = -8;
constexpr int32_t kRpcWrongType = -9;
constexpr int32_t kRpcNoProtocol = -10;
constexpr int32_t kRpcBadReply = -11;

// The least buffer length of a connector.
constexpr int32_t kDefaultMaxBufLen = 102400;

// Filled by the owner, copied by Init.
struct RpcConnectorOptions {
  // ServiceId of the access connection and unit id of address queries; replaced by the unit id
  // of a service URL whose host is a service name.
  int32_t serviceId = 0;
  // Name of the connection's name route.
  std::string routeServiceName;
  // Service name of address queries for URLs whose host is an address.
  std::string queryServiceName;
  // Above 0: the most connections created without a successful connect.
  int32_t maxConnectionCount = -1;
  // Seconds between two connection creations after the first.
  int32_t reconnectInterval = 3;
  // Passed to the address service (1: DNS only).
  int32_t direct = 0;
  // Kind of Access::CreateConnection.
  int32_t connectorKind = 0;
};

// One call waiting for its reply.
struct RpcSession {
  std::function<void(int32_t code, protocol::TProtocol* protocol)> responseCallback;
  // Drops the call's message if it still waits in the transport's cache.
  std::function<void()> expiryHook;
  int64_t expiryTime = 0;
};

// The client end of the RPC framework: resolves its service URLs, keeps one access connection
// bound to its message transport, numbers calls, matches replies, expires calls and answers
// calls from the server with an exception reply. No thread: the owner calls Update every tick
// and the connection reports on the same thread.
//
// Time is whole seconds since the epoch times 1000; call time-outs are milliseconds, the
// connection time-out is seconds.
class RpcConnector : public Vorna::IConnectorObserver,
                     public VBase::CNetworkObserver,
                     public AddressInfoCallback {
 public:
  RpcConnector();
  ~RpcConnector() override;
  RpcConnector(const RpcConnector&) = delete;
  RpcConnector& operator=(const RpcConnector&) = delete;

  // serviceUrls: one or more URLs separated by ",". timeoutSeconds -1: the RpcConnectTimeout
  // setting. 0; -1 empty URL text; -2 no address service; -4 no protocol of that type; -5 no
  // lock.
  int32_t Init(const std::string& serviceUrls, const RpcConnectorOptions& options,
               int32_t timeoutSeconds, int32_t protocolType, int32_t bufferLength);
  // -1 once the connection count exceeds a positive maximum, else 0.
  int32_t Update();
  void Close();
  bool IsConnected();
  void EnableManualUpdate(bool enable);

  // The calls of the service clients.
  uint64_t GenSequenceId() { return ++m_sequence; }
  uint64_t GetSequenceId() const { return m_sequence; }
  std::shared_ptr<protocol::TProtocol> GetProtocol() { return m_protocol; }
  void FreeProtocol(std::shared_ptr<protocol::TProtocol> protocol) { protocol.reset(); }
  // Registers the call just written; timeoutMs <= 0 takes the default.
  void AddSession(std::function<void(int32_t, protocol::TProtocol*)> callback, int32_t timeoutMs);
  // Waits for the reply of the call just written: 0 (reply, protocol in *out), -7 (anything but
  // a reply, protocol in *out) or -2 (nothing in time; the call is taken out).
  virtual int32_t Block(protocol::TProtocol** out, int32_t timeoutMs);
  // 1 handled, -1 no protocol, -2 no message transport.
  int32_t ProcessMessage(const uint8_t* data, int32_t length);
  void ProcessTimeout();

  void OnConnectProc(const Vorna::Result& result, const Vorna::ConnectedInfo& info) override;
  void OnReconnectProc(const Vorna::Result& result) override;
  void OnDisconnectProc(const Vorna::Result& result) override;
  void OnDataRecvedProc(const Vorna::Result& result) override;
  void OnConnectorErrorProc(const Vorna::Result& result) override;
  void OnRouteChangedProc(uint64_t serverId) override;
  void OnUdpDataRecvedProc(const Vorna::Result& result) override;
  void OnNetworkStateChanged(VBase::VNetworkState state) override;

  void OnDNSResult(bool resolved) override { m_lastDNSResult = resolved; }
  void OnConnectResult(int kind, const std::string& domain, const std::string& serverUrl) override;
  void OnQueryResult(int result) override { m_lastQueryResult = result; }

  // For a look from outside.
  const std::vector<std::string>& GetAddressList() const { return m_addressList; }
  const std::string& GetCurrentUrl() const { return m_currentUrl; }
  const RpcConnectorOptions& GetOptions() const { return m_options; }
  int32_t GetDefaultTimeout() const { return m_defaultTimeout; }
  int32_t GetBufferLength() const { return m_bufferLength; }
  int32_t GetConnectionCount() const { return m_connectionCount; }
  size_t PendingCallCount() const { return m_pending.size(); }
  bool HasAddressService() const { return m_addressService != nullptr; }

 private:
  int InitAddressService();
  int InitProtocol();
  void ResolveServiceUrls(const std::vector<std::string>& urls);
  void OnGetServiceAddress(int result, std::vector<std::string>* addresses);
  std::string NextAddress();
  int CreateRpcConnection();
  // Deletes the connection now, or at the next Update when its own code is on the stack.
  void DropConnection();
  void ProcessRequest(const std::string& name, uint64_t seqid);
  void ProcessResponse(protocol::TMessageType type, uint64_t seqid);

  std::vector<std::string> m_addressList;
  Vorna::IConnectorOld* m_connection = nullptr;
  std::string m_currentUrl;
  std::shared_ptr<transport::MsgBuffer> m_msgBuffer;
  std::shared_ptr<protocol::TProtocol> m_protocol;
  RpcConnectorOptions m_options;
  bool m_manualUpdate = true;
  int32_t m_defaultTimeout;
  int32_t m_protocolType = 32;
  int32_t m_bufferLength = kDefaultMaxBufLen;

  uint64_t m_sequence = 0;
  std::map<uint64_t, RpcSession> m_pending;
  bool m_waiting = false;
  uint64_t m_awaitedId = 0;
  int32_t m_waitResult = 0;
  protocol::TProtocol* m_waitProtocol = nullptr;

  std::unique_ptr<AddressService> m_addressService;
  int32_t m_pendingAddressQueries = -1;
  std::unique_ptr<VBase::CCriticalSection> m_lock;
  bool m_reconnectNeeded = false;
  bool m_closed = false;
  // Written by the network service on the main thread.
  std::atomic<int> m_networkState{0};
  int32_t m_connectionCount = 0;
  int64_t m_lastConnectionTime = -1;

  // How deep the connection's own code is on the stack (its callbacks, or its Update and Read
  // inside Block); a connection closed from there is deleted at the next Update.
  int m_connectionCallDepth = 0;
  std::vector<Vorna::IConnectorOld*> m_retired;

  bool m_lastDNSResult = true;
  int m_lastConnectResult = 0;
  int m_lastQueryResult = 0;
};

}  // namespace rpc
}  // namespace tolvo
