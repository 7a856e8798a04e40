#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/system/CriticalSection.h"
#include "base/system/Timeout.h"
#include "base/system/network/Network.h"
#include "base/system/operation/Operation.h"
#include "connector/connector/ConnectorHelper.h"
#include "connector/connector/ConnectorSupport.h"
#include "connector/connector/IConnector.h"
#include "connector/transport/NorbinAPI.h"
#include "core/buffer/LockedDataBuffer.h"
#include "core/records/AccountInfo.h"

namespace Vorna {
namespace Conn {

// The SDK's long-lived client connection to one access server. Host calls only record requests
// (flags, queued actions, queued messages); the tick (innerUpdate) turns them into transport
// calls and observer callbacks. A manual-update connector is ticked by the host's Update; any
// other by a repeating operation of the shared operation queue every _loopInterval ms, once
// Connect has been called.
//
// Threads: the host's thread calls the interfaces; the tick runs on the host's thread (manual)
// or on an operation-queue worker; network changes arrive on the main thread. The connector
// mutex guards the queues, the URL cursor, the texts, the configuration and _result; flags and
// counters are atomic. The tick never holds the mutex while it hands a callback to the proxy.
class Connector : public VBase::OperationTargetBase,
                  public VBase::CNetworkObserver,
                  public IConnector,
                  public IConnectorPlus {
 public:
  // The transport by type: 0 and 11 the plain-client transport, 1 and 21 the slim-client
  // transport, 22 the direct Brel transport, any other type none.
  static std::unique_ptr<NorbinAPI::INorbinAPI> CreateTransport(int type);

  Connector(int type, bool manualUpdate, bool autoReconnect, int msgMask, int64_t objId);
  // The same over a transport made by the caller (null: none).
  Connector(int type, bool manualUpdate, bool autoReconnect, int msgMask, int64_t objId,
            std::unique_ptr<NorbinAPI::INorbinAPI> transport);
  ~Connector() override;

  // Retires the connector: a manual-update one is deleted at once; an automatically updated
  // one drops its pending callbacks and is deleted by its own operation on a queue worker
  // within one loop interval. No observer call arrives once Release has returned.
  void Release();

  // IConnector
  void Initialize(const InitializeInfo* info) override;
  bool Connect(int channel, const VBase::VArray& urls, bool clear) override;
  bool Connect(int channel, const char* url, bool clear) override;
  bool RelayConnect() override;
  void Disconnect() override;
  bool Read(VBase::VString& out) override;
  bool Write(const char* data, int length, const RouteInfoBase* route) override;
  bool ReadUDP(VBase::VString& out) override;
  bool WriteUDP(const char* data, int length, const RouteInfoBase* route) override;
  int SendPing() override;
  bool Update() override;
  bool GetConnectedInfo(ConnectedInfo* out) override;
  void SetRouteInfo(const RouteInfoBase* route) override;
  void SetProtocolVersion(int headVersion, int bodyVersion) override;
  void SetClientType(int clientType) override;
  void SetAuthInfo(int authType, const char* appId, int channel, const char* openId,
                   const char* accessToken, int64_t tokenExpire, const char* extInfo) override;
  void SetSynInfo(int reserve, const char* data, int length) override;
  void SetObserver(ConnectorObserver* observer) override;
  void ClearObserver() override;
  bool IsConnected() override;
  VBase::VString GetUrl() override;
  VBase::VString GetRemoteIP() override;

  // IConnectorPlus
  int SendEcho() override;
  int RecvEcho(int& sequence, uint64_t& rtt) override;
  int SendMSG(const VBase::VString& data, int type) override;
  int RecvMSG(VBase::VString& data, int& type, int& tag) override;
  bool GetConnectorInfo(ConnectorInfo* out) override;
  bool GetMsgMask(int& clientMask, int& serverMask) override;
  void SetPlusObserver(ConnectorPlusObserver* observer) override;

  // VBase::CNetworkObserver
  void OnNetworkStateChanged(VBase::VNetworkState state) override;

  // The default of the initialisation record's MaxBufferSize.
  static constexpr int kDefaultMaxBufferSize = 102400;
  static constexpr int kDefaultTimeoutSeconds = 10;
  static constexpr int kDefaultLoopIntervalMs = 10;
  static constexpr int kRetryLimit = 10;
  static constexpr unsigned kMaxImmediateRestarts = 3;
  // Per tick: send-queue entries (plus at least one typed message), echo entries, received
  // messages, ping results.
  static constexpr int kMaxSendPerTick = 5;
  static constexpr int kMaxEchoSendPerTick = 6;
  static constexpr int kMaxRecvPerTick = 20;
  static constexpr int kMaxPingResultsPerTick = 11;

 private:
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  IConnector* Face() { return this; }
  IConnectorPlus* PlusFace() { return this; }

  // The repeating operation of an automatically updated connector.
  void RunOperation(VBase::ObjectOperation* operation, void* argument);

  // ---- tick (state machine) ----
  bool innerUpdate();
  bool handleNetworkEvent();
  bool handleAction();
  void handleInitAction();
  bool connect();
  void disconnect();
  bool relayconnect();
  void enableRunning(bool flag);
  void setReconnecting(bool flag);
  void setRelayconnecting(bool flag);
  void addAction(int action);
  void handleStopSession();
  bool handleEvents(const MarlEvent& event);

  // ---- notifications ----
  void onConnectedProc(const ConnectorResult& result);
  // The state changes of a completed connect (relay connect), made under the mutex; the caller
  // hands the returned result to onConnectedProc (onRelayConnectedProc) once it is released.
  ConnectorResult onConnectSucceededLocked();
  void onRelayConnectedProc(const ConnectorResult& result);
  ConnectorResult onRelayConnectSucceededLocked();
  void onDisconnectProc(const ConnectorResult& result);
  void handleStateChanged(int state, const ConnectorResult& result);
  void onStateChangedProc(int state, const ConnectorResult& result);
  void handleRouteChanged();
  void onDataRecvedProc();
  void onUDPDataRecvedProc();
  void onPingProc();
  void onReceivedEcho(int code);
  void onReceivedMSG(int code);
  void refreshPhaseTimes();

  // ---- data paths ----
  // noNetwork: the caller reports _result as OnConnected once it has released the mutex.
  bool connectReq(const char* url, bool clear, bool& noNetwork);
  bool writeData(const char* data, int length, bool udp, const RouteInfoBase* route);
  void handleSendData();
  void handleSendEcho();
  // False when the flush left data pending (the phase then sends nothing more).
  bool flushLocked();
  void handleRecvData(bool udp, bool& stopped);
  void handleRecvEcho();
  void clearSendQueueLocked();
  void createRecvQueuesLocked();
  // Tick side: reads the transport's largest payloads of both paths for writeData.
  void publishSendLimits();

  // ---- reconnection ----
  bool handleUpdateError(int ret);
  bool retry();
  bool reconnect();
  bool nextUrl();

  // ---- copies under the mutex ----
  ConnectorResult result();
  void setResult(const ConnectorResult& result);
  void setResult(int code, const char* text);
  std::string url();
  std::string realUrl();
  std::string connectedUrl();
  std::string remoteIp();
  std::string openId();
  std::shared_ptr<const InitializeInfo> initInfo();
  int timeoutSeconds();
  VBase::VNetworkState freshNetworkState();

  std::vector<int> _actions;
  std::atomic<bool> _authInfoSet{false};
  int32_t _type;
  VBase::VString _appId;
  VBase::VString _extInfo;
  int32_t _authType = 4096;
  AccountInfo _account;
  int32_t _channel = 0;
  std::string _url;
  std::string _realUrl;
  std::string _connectedUrl;
  std::string _remoteIp;
  std::atomic<uint32_t> _urlRetryCount{0};
  std::atomic<uint32_t> _immediateRestartCount{0};
  UrlCursor _cursor;
  std::shared_ptr<const InitializeInfo> _initInfo;
  std::unique_ptr<RouteInfoBase> _route;
  ConnectorResult _result;
  std::unique_ptr<NorbinAPI::INorbinAPI> _handler;
  VBase::CTimeout _connectTimer;
  VBase::CTimeout _reconnectTimer;
  VBase::CTimeout _relayTimer;
  int64_t _connectStart = 0;  // seconds, for the time-out's log line
  std::atomic<bool> _started{false};
  std::atomic<bool> _finalize{false};
  std::atomic<bool> _running{false};
  std::atomic<bool> _connected{false};
  std::atomic<bool> _idle{true};
  const bool _manualUpdate;
  const bool _autoReconnect;
  std::atomic<bool> _isConnecting{false};
  std::atomic<bool> _isReconnecting{false};
  std::atomic<bool> _isRelayconnecting{false};
  std::atomic<int32_t> _loopInterval{kDefaultLoopIntervalMs};
  const int32_t _clientMsgMask;
  std::atomic<int32_t> _serverMsgMask;
  ConnectorHelper _helper;
  std::atomic<int32_t> _lastState{0};
  VBase::CCriticalSection _mutex;
  std::unique_ptr<CLockedDataBuffer> _tcpRecvQueue;
  std::unique_ptr<CLockedDataBuffer> _udpRecvQueue;
  std::deque<std::unique_ptr<SendItem>> _sendQueue;
  std::deque<std::unique_ptr<MSGItem>> _msgSendQueue;
  std::deque<std::unique_ptr<MSGItem>> _msgRecvQueue;
  std::deque<std::unique_ptr<EchoItem>> _echoSendQueue;
  std::deque<std::unique_ptr<EchoItem>> _echoRecvQueue;
  std::deque<std::unique_ptr<EchoItem>> _pingResultQueue;
  std::atomic<int32_t> _networkState{1};
  std::vector<int32_t> _networkStateList;
  ConnectStatistics _statistics;
  std::atomic<int32_t> _retryCount{0};
  const int32_t _retryLimit = kRetryLimit;
  bool _flushPending = false;
  MarlQueueInfo _lastQueueInfo{0, 0, 0};
  ConnectPhaseTimes _phaseTimes;
  // The server id of the last route change, kept by the tick for GetConnectedInfo.
  uint64_t _serverId = 0;
  // The transport's largest stream and datagram payloads as the tick last read them (-1: no
  // bound of its own, or not read yet). Write checks against these: it runs on the game's
  // thread and may not call the transport.
  std::atomic<int32_t> _maxStreamSend{-1};
  std::atomic<int32_t> _maxDatagramSend{-1};
};

}  // namespace Conn
}  // namespace Vorna
