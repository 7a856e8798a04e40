#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/system/network/Network.h"
#include "connector/connector/IConnector.h"
#include "queue/IQueueService.h"
#include "queue/QueueConnector.h"
#include "queue/QueueTimerHelper.h"

namespace Vorna {

class QueueJSONReqMsg;
class QueueJSONRspMsg;

// A request sent and not yet answered.
struct QueuePendingRequest {
  std::string func;
  int countdown = 0;  // ticks left
};

// The service states.
enum EQueueState : int {
  kQueueStateConstructed = 0,
  kQueueStateInitialized = 1,
  kQueueStateConnected = 2,
  kQueueStateConnectionLost = 3,
  kQueueStateStopped = 4,
  kQueueStateWaiting = 5,
  kQueueStateLeft = 6,
  kQueueStatePassed = 7,
};

// Codes of the observers' results beside the connector's own.
constexpr int kQueueErrorTimeout = 3;
constexpr int kQueueErrorServer = 12;
constexpr int kQueueErrorNoConnection = 200;

// The login queue. Runs on the game's main thread without locks: the game's calls, the
// connector's callbacks, the network callbacks and the timers' posted work.
class QueueService : public IQueueService,
                     public Conn::ConnectorObserver,
                     public VBase::CNetworkObserver,
                     private QueueTimerEvents {
 public:
  QueueService();
  ~QueueService() override;

  // The service when one exists, else null (never creates one).
  static QueueService* GetExisting();

  void AddObserver(QueueObserver* observer) override;
  void RemoveObserver(QueueObserver* observer) override;
  bool Initialize(const _tagQueueInitInfo& info) override;
  bool JoinQueue(const char* zoneId, const char* queflag) override;
  bool ExitQueue() override;
  void UpdateByManual() override;
  bool IsEnabled() override;

  void OnConnected(Conn::IConnector* connector, const Conn::ConnectorResult& result) override;
  void OnDisconnectProc(Conn::IConnector* connector, const Conn::ConnectorResult& result) override;
  void OnStateChangedProc(Conn::IConnector* connector, int state,
                          const Conn::ConnectorResult& result) override;
  void OnDataRecvedProc(Conn::IConnector* connector, const Conn::ConnectorResult& result) override;
  void OnRelayConnectedProc(Conn::IConnector* connector,
                            const Conn::ConnectorResult& result) override;
  void OnNetworkStateChanged(VBase::VNetworkState state) override;

  // The timers' work, on the main thread.
  void CheckTimeout() override;
  void QueryQueueStatus() override;
  void OnReconnectTimeout() override;
  void RetryConnect() override;

  // A look from outside.
  int state() const { return m_state; }
  bool subscribed() const { return m_subscribed; }
  bool HasConnection() const { return m_connection != nullptr; }
  size_t PendingRequestCount() const { return m_pending.size(); }
  QueueTimerHelper& timers() { return m_timers; }
  int64_t serverTimestamp() const { return m_serverTimestamp; }

 private:
  bool IsInfoComplete(bool withGameKey) const;
  void OnConnectFailed(const Conn::ConnectorResult& result);
  void OnReceivedData(const VBase::VString& message);
  void HandleJoinQueue(const QueueJSONRspMsg& reply);
  void HandleExitQueue(const QueueJSONRspMsg& reply);
  void HandleSubscribe(const QueueJSONRspMsg& reply);
  void HandleUnsubscribe(const QueueJSONRspMsg& reply);
  void HandlePassToken(const QueueJSONRspMsg& reply);
  void HandleMultiCast(const QueueJSONRspMsg& reply);
  void HandleSetAuth(const QueueJSONRspMsg& reply);
  // Stops, resets and finishes with code 12 and "<func> msg error, code: %d, msg: %s".
  void FailReply(const char* name, const QueueJSONRspMsg& reply);

  void NotifyQueueStatus(int type, int code, const char* message);
  void NotifyQueueFinished(int code, const char* message);

  bool SendRequest(const QueueJSONReqMsg& request);
  void RequestSetAuth();
  void RequestJoinQueue();
  void RequestExitQueue();
  void RequestSubscribe();
  void RequestUnsubscribe();

  bool ResetConnector();
  void ReleaseConnector();
  void StopConnector();
  void ResetQueueState();

  VBase::VString m_defaultToken;
  int m_connectTimeout;
  int m_maxRetryCount;
  int m_maxReconnectTime;
  int m_queryInterval;
  int m_maxEstimatedTime;
  int m_reqMsgTimeout;
  int64_t m_gameId;
  VBase::VString m_gameKey;

  _tagQueueInitInfo m_initInfo;
  std::string m_zoneId;
  std::string m_queflag;
  int m_state = kQueueStateConstructed;
  bool m_subscribed = false;
  bool m_releasePending = false;
  bool m_useServerTime = false;
  bool m_enabled;
  VBase::VNetworkState m_networkState;
  std::unique_ptr<QueueConnector> m_connection;
  // Connections released while their own Update runs: kept until that Update returns.
  std::vector<std::unique_ptr<QueueConnector>> m_retiredConnections;
  bool m_inConnectorUpdate = false;
  std::vector<QueueObserver*> m_observers;
  std::map<int32_t, QueuePendingRequest> m_pending;

  int32_t m_abscount = -1;
  double m_avgcount = 0;
  int32_t m_rank = 0;
  int32_t m_joinrank = 0;
  int32_t m_expect = 0;
  // Seconds since 1970 as the server gave them; 64 bits, so dates after 2038 pass.
  int64_t m_serverTimestamp = 0;
  VBase::VString m_joinTime;
  VBase::VString m_passTime;
  VBase::VString m_token;

  // Shut down first thing in the destructor, so no timer work runs on a service going away.
  QueueTimerHelper m_timers;
};

}  // namespace Vorna
