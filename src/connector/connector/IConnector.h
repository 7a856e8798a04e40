#pragma once

// The connector's public faces: the connection interface a game drives (IConnector), its echo
// and typed-message extension (IConnectorPlus), and the two observers through which every
// outcome reaches the game. Every observer call runs on the game's own thread: in manual-update
// mode inside the connector's Update, otherwise on the thread that pumps the SDK's posted calls.

#include <cstdint>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "connector/records/ConnectorRecords.h"
#include "platform/VornaExport.h"

namespace Vorna {
namespace Conn {

class IConnector;
class IConnectorPlus;

// States passed to ConnectorObserver::OnStateChangedProc.
enum EConnectorState : int {
  kConnectorStateReconnecting = 1,
  // The result tells whether the reconnect succeeded.
  kConnectorStateReconnected = 2,
  // Waiting in the server's login queue: ext position, ext2 queue length, ext3 estimate.
  kConnectorStateStayInQueue = 3,
  kConnectorStateDisconnected = 4,
};

// What GetConnectorInfo reports about the connection and its limits.
struct VORNA_API ConnectorInfo {
  VBase::VString serverAddress;
  VBase::VString openId;
  VBase::VString appId;
  // Before Initialize both sizes are 0.
  int32_t maxSendMessage = 0;
  int32_t maxRecvMessage = 0;
  int32_t channel = 0;
};

class VORNA_API ConnectorObserver {
 public:
  virtual ~ConnectorObserver();
  virtual void OnConnected(IConnector* connector, const ConnectorResult& result) = 0;
  virtual void OnDisconnectProc(IConnector* connector, const ConnectorResult& result) = 0;
  virtual void OnStateChangedProc(IConnector* connector, int state,
                                  const ConnectorResult& result) = 0;
  virtual void OnDataRecvedProc(IConnector* connector, const ConnectorResult& result) = 0;
  virtual void OnRelayConnectedProc(IConnector* connector, const ConnectorResult& result);
  virtual void OnUDPDataRecvedProc(IConnector* connector, const ConnectorResult& result);
  virtual void OnRouteChangedProc(IConnector* connector, const ConnectorResult& result,
                                  uint64_t serverId);
  // rtt: the round-trip time as the transport measured it (microseconds).
  virtual void OnPingProc(IConnector* connector, int sequence, uint64_t rtt);
};

// The code passed is 0; the items are taken with RecvEcho and RecvMSG.
class VORNA_API ConnectorPlusObserver {
 public:
  virtual ~ConnectorPlusObserver();
  virtual void OnReceivedEcho(IConnectorPlus* connector, int code) = 0;
  virtual void OnReceivedMSG(IConnectorPlus* connector, int code) = 0;
};

class VORNA_API IConnector {
 public:
  virtual ~IConnector();

  // Takes a copy of the configuration and fixes its defaults; the transport is initialised by
  // the next tick.
  virtual void Initialize(const InitializeInfo* info) = 0;
  // Connects to the first URL of the list (the others are tried when it fails). clear empties
  // the queued writes first. False when the request was refused; the outcome is OnConnected.
  virtual bool Connect(int channel, const VBase::VArray& urls, bool clear) = 0;
  virtual bool Connect(int channel, const char* url, bool clear) = 0;
  // Reconnects the last connected session in relay mode; outcome OnRelayConnectedProc.
  virtual bool RelayConnect() = 0;
  // Outcome OnDisconnectProc (once the connector runs).
  virtual void Disconnect() = 0;
  // The oldest received message; false when there is none.
  virtual bool Read(VBase::VString& out) = 0;
  // Queues one message (route may be null); false when it is refused.
  virtual bool Write(const char* data, int length, const RouteInfoBase* route) = 0;
  virtual bool ReadUDP(VBase::VString& out) = 0;
  virtual bool WriteUDP(const char* data, int length, const RouteInfoBase* route) = 0;
  // The ping's sequence number, -1 when not connected; the reply is OnPingProc.
  virtual int SendPing() = 0;
  // Manual-update connectors only: one tick, then the observer calls it raised.
  virtual bool Update() = 0;
  virtual bool GetConnectedInfo(ConnectedInfo* out) = 0;
  virtual void SetRouteInfo(const RouteInfoBase* route) = 0;
  virtual void SetProtocolVersion(int headVersion, int bodyVersion) = 0;
  virtual void SetClientType(int clientType) = 0;
  // The access token is never written to the log.
  virtual void SetAuthInfo(int authType, const char* appId, int channel, const char* openId,
                           const char* accessToken, int64_t tokenExpire, const char* extInfo) = 0;
  virtual void SetSynInfo(int reserve, const char* data, int length) = 0;
  virtual void SetObserver(ConnectorObserver* observer) = 0;
  virtual void ClearObserver() = 0;
  virtual bool IsConnected() = 0;
  // Copies: the texts change while the connector works.
  virtual VBase::VString GetUrl() = 0;
  virtual VBase::VString GetRemoteIP() = 0;
};

class VORNA_API IConnectorPlus {
 public:
  virtual ~IConnectorPlus();
  // The echo's sequence number (-1 on failure); the reply raises OnReceivedEcho.
  virtual int SendEcho() = 0;
  // 0 with the oldest reply, -2 when there is none.
  virtual int RecvEcho(int& sequence, uint64_t& rtt) = 0;
  // The message's sequence number (also its tag); -2 for type 0.
  virtual int SendMSG(const VBase::VString& data, int type) = 0;
  // 0 with the oldest typed message, -2 when there is none.
  virtual int RecvMSG(VBase::VString& data, int& type, int& tag) = 0;
  virtual bool GetConnectorInfo(ConnectorInfo* out) = 0;
  virtual bool GetMsgMask(int& clientMask, int& serverMask) = 0;
  virtual void SetPlusObserver(ConnectorPlusObserver* observer) = 0;
};

}  // namespace Conn
}  // namespace Vorna
