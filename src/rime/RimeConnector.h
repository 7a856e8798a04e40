#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/system/CriticalSection.h"
#include "base/system/network/Network.h"
#include "base/system/operation/Operation.h"
#include "rime/IRimeConnector.h"
#include "rime/RimeConnectorHelper.h"

struct rimeclt_gate_handle;
struct rimeclt_realm_handle;

namespace Vorna {
namespace RimeClient {

// The gateway connector: a gate client session and a realm client behind the game's calls.
// The game's calls only check the state and queue what is wanted (actions, realm requests,
// outgoing messages) under mMutex; the tick (every mLoopInterval ms on an operation-queue
// worker, or the game's Update) runs them, drives both clients and hands every callback to the
// observer proxy, which delivers it on the game's thread.
//
// Lock order: the proxy's lock is held while a game callback runs, and the callback may call
// the connector (mMutex); so the connector never calls into the proxy while it holds mMutex.
class RimeConnector : public VBase::OperationTargetBase,
                      public VBase::CNetworkObserver,
                      public IRimeConnector {
 public:
  explicit RimeConnector(bool manualUpdate);
  ~RimeConnector() override;

  // Per tick: messages sent, messages received.
  static constexpr int kMaxSendPerTick = 20;
  static constexpr int kMaxRecvPerTick = 20;
  static constexpr int kLoopIntervalMs = 10;

  void Initialize(const TREFA2InitializeInfo& info) override;
  bool Connect(const VBase::VArray& urls, bool clearSendQueue) override;
  bool Connect(const char* url, bool clearSendQueue) override;
  bool RelayConnect(const char* url, bool force) override;
  bool Disconnect() override;
  bool Read(RimeRecvMessage& message) override;
  bool Read(VBase::VString& data) override;
  bool Write(const RimeSendMessage& message, const RimeInfoBase* route) override;
  bool RegisterPlugin(rimeclt_plugin_send_hook send, rimeclt_plugin_recv_hook recv) override;
  int ReadUDP(VBase::VString& out) override;
  int WriteUDP(const char* data, int length) override;
  int SendPing() override;
  bool Update() override;
  bool GetConnectedInfo(Conn::ConnectedInfo* info) override;
  void SetObserver(RimeConnectorObserver* observer) override;
  void ClearObserver() override;
  bool IsConnected() override;
  bool CanRelayConnect() override;
  bool IsManualUpdate() override;
  const char* GetUrl() override;
  const char* GetRemoteIP() override;
  void RefreshLumoToken(const char* token, const int64_t& expire) override;
  void SetGateInfo(const TREFA2InitializeInfo& info) override;
  void SetRealmInfo(const TREFA2InitializeInfo& info) override;
  bool SendRequest(const RimeRequestInfo& request) override;
  bool RecvAuthResponse(RimeAuthResponseInfo& info) override;
  bool RecvDirResponse(RimeDirResponseInfo& info) override;
  bool Finalize() override;

  // VBase::CNetworkObserver: network changes are ignored.
  void OnNetworkStateChanged(VBase::VNetworkState state) override;

  int State() const { return mState.load(); }

 private:
  enum ActionKind {
    kActionConnect = 1,
    kActionResume = 2,
    kActionDisconnect = 3,
    kActionToken = 4
  };
  struct Action {
    int kind = 0;
    std::vector<std::string> urls;
    std::unique_ptr<RimeSendMessage> message;
    std::unique_ptr<RimeInfoBase> route;
  };

  void onUpdateOperation(VBase::ObjectOperation* operation, void* argument);
  void innerUpdate();
  void pushAction(std::unique_ptr<Action> action);

  // The tick (RimeConnectorFlows.cpp).
  void gateUpdate();
  void doGateAction();
  void connect(const std::vector<std::string>& urls);
  void reconnect(const std::vector<std::string>& urls);
  void disconnect();
  void actionRefreshLumoToken();
  bool resolveUrl(const std::string& url, std::string* address);
  void handleConnected(const Conn::ConnectorResult& result);
  void handleGateQueue(int position, int total, int wait);
  void handleGateSend();
  void handleRecv();
  void handleGateErrorReturnCode(int code);
  void handleGateError(int code);
  void handleStopSession();
  void realmUpdate();
  void handleRealmRequest();
  void handleAuthAnswer();
  void handleDirAnswer(int bit);
  int authByRealm();
  bool initGate(bool reset);
  void destroyGateHandler();
  bool initRealm();
  void writeLocalSessionData();
  std::string buildLocalSessionData();
  // Reports the connect outcome through OnRelayConnectedProc when resuming, else OnConnected.
  void reportConnect(const Conn::ConnectorResult& result);

  void onAuthProc(const Conn::ConnectorResult& result);
  void onDirRecvedProc(const Conn::ConnectorResult& result);
  void onConnectedProc(const Conn::ConnectorResult& result);
  void onRelayConnectedProc(const Conn::ConnectorResult& result);
  void onDisconnectProc(const Conn::ConnectorResult& result);
  void onStateChangedProc(int state, const Conn::ConnectorResult& result);
  void onDataRecvedProc(const Conn::ConnectorResult& result);
  void notifyLog(const char* name, const Conn::ConnectorResult& result);
  // Forgets the login key and ticket (under mMutex): a gate login uses them once.
  void clearLoginSecrets();
  const char* keepText(const char* text);

  std::atomic<int> mNetworkState{0};
  std::atomic<int> mStarted{0};
  std::atomic<int> mState{0};
  RimeConnectorHelper mHelper;
  TREFA2InitializeInfo mInfo;
  rimeclt_realm_handle* mRimeRealmHandler = nullptr;
  rimeclt_gate_handle* mRimeGateHandler = nullptr;
  std::vector<std::unique_ptr<Action>> mActions;
  std::deque<std::unique_ptr<RimeRequestInfo>> mRequests;
  std::map<int, std::unique_ptr<RimeInfoBase>> mResponses;
  std::deque<std::unique_ptr<Action>> mSendQueue;
  std::deque<std::unique_ptr<RimeRecvMessage>> mRecvQueue;
  std::atomic<bool> mInitialized{false};
  const bool mManualUpdate;
  bool mSendFailed = false;
  int mLoopInterval = kLoopIntervalMs;
  std::string mAddress;
  std::string mUrl;
  std::string mToken;
  int64_t mTokenExpire = 0;
  bool mPendingConnect = false;
  std::vector<std::string> mPendingUrls;
  bool mRelay = false;
  std::atomic<bool> mFinalized{false};
  VBase::CCriticalSection mMutex;  // re-entrant
  // Texts handed out by GetUrl and GetRemoteIP, kept until release.
  std::set<std::string> mTexts;
};

}  // namespace RimeClient
}  // namespace Vorna
