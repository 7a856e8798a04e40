/*
 * Runs a player's stay in a login queue over one connection and tells the observers how it goes.
 * JoinQueue connects; a successful connect sends setAuth, its acceptance sends joinQueue, and the
 * replies or later multicasts update the rank and expected time until a token arrives. Each
 * request sent is held in m_pending until its reply, its time-out or a state reset. Errors go out
 * through NotifyQueueStatus when the attempt goes on and through NotifyQueueFinished when it ends.
 * Initialize must succeed before JoinQueue, and with EnableManualUpdate set the game must also
 * keep calling UpdateByManual.
 */
#include "queue/QueueService.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/common/VornaCommon.h"
#include "core/common/VornaRemoteConfig.h"
#include "core/vorna/VornaTeardown.h"
#include "queue/QueueReport.h"
#include "queue/protocol/QueueJSONReqMsg.h"
#include "queue/protocol/QueueJSONRspMsg.h"

namespace Vorna {

namespace {

// Settings, each with its default.
constexpr const char* kSettingDefaultToken = "QueueDefaultToken";
constexpr const char* kSettingConnectTimeout = "QueueConnectTimeout";
constexpr const char* kSettingMaxRetryCount = "QueueMaxRetryCount";
constexpr const char* kSettingMaxReconnectTime = "QueueMaxReconnectTime";
constexpr const char* kSettingQueryInterval = "QueueQueryInterval";
constexpr const char* kSettingMaxEstimatedTime = "QueueMaxEstimatedTime";
constexpr const char* kSettingReqMsgTimeout = "QueueReqMsgTimeout";
constexpr const char* kSettingServiceEnabled = "QueueServiceEnabled";
constexpr int kDefaultConnectTimeout = 10;
constexpr int kDefaultMaxRetryCount = 10;
constexpr int kDefaultMaxReconnectTime = 60;
constexpr int kDefaultQueryInterval = 10;
constexpr int kDefaultMaxEstimatedTime = 7200;
constexpr int kDefaultReqMsgTimeout = 6;

// Request modules and operations.
constexpr const char* kModLoginQueue = "LOGINQUEUE";
constexpr const char* kModMultiCast = "MULTICAST";
constexpr const char* kFuncSetAuth = "setAuth";
constexpr const char* kFuncJoinQueue = "joinQueue";
constexpr const char* kFuncExitQueue = "exitQueue";
constexpr const char* kFuncSubscribe = "subscribe";
constexpr const char* kFuncUnsubscribe = "unsubscribe";
constexpr const char* kFuncPassToken = "passToken";
constexpr const char* kFuncMultiCast = "multiCast";

// A pass rate at or below this counts as none.
constexpr double kNoRate = 0.0001;
// The connector state of a lost connection.
constexpr int kConnectorDisconnected = 4;
// Formatted observer messages hold at most 1023 characters.
constexpr size_t kMessageSize = 1024;

// The single service object, created by GetInstance and deleted by ReleaseInstance.
QueueService* g_instance = nullptr;

// The SDK object's destruction releases the service.
const bool g_teardownRegistered = [] {
  SetTeardownFunction(TeardownStep::kQueueService, &IQueueService::ReleaseInstance);
  return true;
}();

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[kMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return std::string(text);
}

// Limits a 64-bit result to the int32_t fields of the reports: 3000000000 becomes 2147483647
// instead of wrapping to a negative number.
int32_t ClampToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// count / rate truncated toward zero, for a finite rate above kNoRate; bounded so that it
// converts without overflow (|count| < 2^31 and rate > 0.0001 keep it below 2^45).
int64_t DivideByRate(int64_t count, double rate) {
  return static_cast<int64_t>(static_cast<double>(count) / rate);
}

// The server's pass rate; a rate that is not a finite number counts as none.
double ReadRate(const QueueJSONRspMsg& reply) {
  // A missing "avgcount" reads as 0.0, which callers treat like any rate up to kNoRate: they
  // report m_maxEstimatedTime instead of dividing.
  double rate = reply.GetDouble("avgcount", 0.0);
  return std::isfinite(rate) ? rate : 0.0;
}

}  // namespace

IQueueService::IQueueService() = default;
IQueueService::~IQueueService() = default;
IQueueService::IQueueService(const IQueueService&) = default;
IQueueService& IQueueService::operator=(const IQueueService&) = default;

// Creates the service on first use, which also reads the settings and registers for network
// changes. A call after ReleaseInstance builds a fresh service that needs Initialize again.
IQueueService& IQueueService::GetInstance() {
  (void)g_teardownRegistered;
  if (g_instance == nullptr) g_instance = new QueueService();
  return *g_instance;
}

void IQueueService::ReleaseInstance() {
  QueueService* instance = g_instance;
  // Cleared before the delete, so that GetExisting returns null while the destructor runs.
  g_instance = nullptr;
  delete instance;
}

QueueObserver::QueueObserver() = default;
QueueObserver::QueueObserver(const QueueObserver&) = default;
QueueObserver::QueueObserver(QueueObserver&&) noexcept = default;
QueueObserver& QueueObserver::operator=(const QueueObserver&) = default;
QueueObserver& QueueObserver::operator=(QueueObserver&&) noexcept = default;
QueueObserver::~QueueObserver() = default;

// Returns null when no service exists and, unlike GetInstance, does not create one.
QueueService* QueueService::GetExisting() { return g_instance; }

// The settings are read once here; of these only m_enabled is read again later, by IsEnabled. The
// game id and key are copied from the SDK's information, so that has to be in place before the
// first GetInstance.
QueueService::QueueService() : m_timers(this) {
  VLOG_INFO("QueueService()");
  VornaRemoteConfig& config = VornaRemoteConfig::GetInstance();
  const InitializeInfo& sdk = CVornaCommon::GetInstance().GetInitializeInfo();
  m_gameId = static_cast<int64_t>(sdk.GameId);
  m_gameKey = sdk.GameKey;
  m_defaultToken = config.GetString(kSettingDefaultToken, "");
  m_connectTimeout = config.GetInt(kSettingConnectTimeout, kDefaultConnectTimeout);
  m_maxRetryCount = config.GetInt(kSettingMaxRetryCount, kDefaultMaxRetryCount);
  m_maxReconnectTime = config.GetInt(kSettingMaxReconnectTime, kDefaultMaxReconnectTime);
  m_queryInterval = config.GetInt(kSettingQueryInterval, kDefaultQueryInterval);
  m_maxEstimatedTime = config.GetInt(kSettingMaxEstimatedTime, kDefaultMaxEstimatedTime);
  m_reqMsgTimeout = config.GetInt(kSettingReqMsgTimeout, kDefaultReqMsgTimeout);
  m_enabled = config.GetBool(kSettingServiceEnabled, true);
  // Neither the game key nor the default token (a token the game may log in with) is logged.
  VLOG_INFO("gameId: %" PRId64
            ", connectTimeout: %d, maxRetryCount: %d, maxReconnectTime: %d, "
            "queryInterval: %d, maxEstimatedTime: %d, reqMsgTimeout: %d, enabled: %d",
            m_gameId, m_connectTimeout, m_maxRetryCount, m_maxReconnectTime, m_queryInterval,
            m_maxEstimatedTime, m_reqMsgTimeout, m_enabled ? 1 : 0);
  m_timers.SetQueryInterval(m_queryInterval);
  m_timers.SetMaxReconnectTime(m_maxReconnectTime);
  VBase::INetwork* network = VBase::INetwork::GetInstance();
  // The starting value matters: OnNetworkStateChanged acts only on a change from 0 to another
  // state.
  m_networkState = network->GetNetworkState();
  network->AddObserver(this);
}

QueueService::~QueueService() {
  VLOG_INFO("~QueueService()");
  // The timers first: once they are shut down no tick or retry can reach this object.
  m_timers.Shutdown();
  VBase::INetwork::GetInstance()->RemoveObserver(this);
  // With the flag cleared, ReleaseConnector deletes the connector at once instead of parking it
  // among the retired ones.
  m_inConnectorUpdate = false;
  ReleaseConnector();
  m_retiredConnections.clear();
  ResetQueueState();
}

// Null and already known observers are ignored, so each is called once per event. The list does
// not own its entries; an observer must be removed before it is destroyed.
void QueueService::AddObserver(QueueObserver* observer) {
  if (observer == nullptr) return;
  for (QueueObserver* known : m_observers) {
    if (known == observer) return;
  }
  m_observers.push_back(observer);
}

void QueueService::RemoveObserver(QueueObserver* observer) {
  if (observer == nullptr) return;
  for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
    if (*it == observer) {
      m_observers.erase(it);
      return;
    }
  }
}

// Tells whether the stored information is enough to work with. The game key is asked for only
// where a signature will be needed: JoinQueue leads to setAuth and passes true, while ExitQueue
// passes false.
bool QueueService::IsInfoComplete(bool withGameKey) const {
  if (m_gameId == 0 || m_initInfo.Url.empty() || m_initInfo.AppId.empty() ||
      m_initInfo.OpenId.empty()) {
    return false;
  }
  return !withGameKey || !m_gameKey.empty();
}

bool QueueService::Initialize(const _tagQueueInitInfo& info) {
  VLOG_INFO("Url: %s, AppId: %s, OpenId: %s, AuthType: %d, Channel: %d, EnableManualUpdate: %d",
            info.Url.c_str(), info.AppId.c_str(), info.OpenId.c_str(), info.AuthType, info.Channel,
            info.EnableManualUpdate ? 1 : 0);
  if (m_gameId == 0 || info.Url.empty() || info.AppId.empty() || info.OpenId.empty() ||
      m_gameKey.empty()) {
    // Wiping the old information makes later JoinQueue and ExitQueue calls fail too, rather than
    // run on the values of an earlier Initialize.
    m_initInfo = _tagQueueInitInfo();
    VLOG_ERROR("Queue service is not initialized correctly.");
    return false;
  }
  m_initInfo = info;
  // The old connector was set up with the previous account and URL, so it goes; the next JoinQueue
  // builds one from the new values.
  ReleaseConnector();
  ResetQueueState();
  m_state = kQueueStateInitialized;
  if (!m_enabled) VLOG_ERROR("Queue service is disabled by remote config.");
  // When the service is disabled the information is still stored, so JoinQueue can work once
  // IsEnabled has read a changed setting.
  return m_enabled;
}

// Starts an attempt; true means only that Connect was called, and the outcome arrives later
// through OnConnected. An empty queflag is accepted, a null one is not.
bool QueueService::JoinQueue(const char* zoneId, const char* queflag) {
  if (zoneId == nullptr || zoneId[0] == '\0') {
    VLOG_ERROR("zoneId is null or empty");
    return false;
  }
  if (queflag == nullptr) {
    VLOG_ERROR("queflag is null");
    return false;
  }
  if (!m_enabled) {
    VLOG_ERROR("Queue service is disabled by remote config.");
    return false;
  }
  if (!IsInfoComplete(true)) {
    VLOG_ERROR("Queue service is not initialized correctly.");
    return false;
  }
  // Has to precede StartTickTimer, because the reset also resets the timers.
  ResetQueueState();
  // Cancels a release that StopConnector left for the next pump; otherwise that pump would drop
  // the connection this attempt is about to use.
  m_releasePending = false;
  VLOG_INFO("zoneId: %s, queflag: %s", zoneId, queflag);
  m_zoneId = zoneId;
  m_queflag = queflag;
  if (m_connection == nullptr && !ResetConnector()) {
    VLOG_ERROR("ResetConnector error");
    return false;
  }
  m_timers.StartTickTimer();
  m_connection->Connect(m_initInfo.Url.c_str());
  return true;
}

// Leaves the queue. While connected it only sends the requests, and the exit is announced when the
// replies come. Without a connection there is nobody to ask, so the state is dropped and observers
// get type 2 with kQueueErrorNoConnection; that still returns true.
bool QueueService::ExitQueue() {
  if (!m_enabled) {
    VLOG_ERROR("Queue service is disabled by remote config.");
    return false;
  }
  if (!IsInfoComplete(false)) {
    VLOG_ERROR("Queue service is not initialized correctly.");
    return false;
  }
  if (m_connection != nullptr && m_connection->IsConnected()) {
    // The status query is a joinQueue request, so it must not go out again after the exit.
    m_timers.EnableQueryStatus(false);
    RequestExitQueue();
    if (m_subscribed) RequestUnsubscribe();
    return true;
  }
  ReleaseConnector();
  ResetQueueState();
  NotifyQueueStatus(2, kQueueErrorNoConnection, "no connection");
  return true;
}

void QueueService::UpdateByManual() {
  if (!m_enabled || !m_initInfo.EnableManualUpdate || m_connection == nullptr) return;
  // An observer that pumps again from inside a callback of this pump gets nothing.
  if (m_inConnectorUpdate) return;
  // A callback may move m_connection to m_retiredConnections during Update. The object itself
  // stays alive there until the clear below.
  QueueConnector* connection = m_connection.get();
  m_inConnectorUpdate = true;
  connection->Update();
  m_inConnectorUpdate = false;
  // A release asked for during the pump (an observer's Initialize, say) happens now, after the
  // connector's Update has returned.
  m_retiredConnections.clear();
  if (m_releasePending) {
    m_releasePending = false;
    ReleaseConnector();
    m_state = kQueueStateStopped;
  }
}

// Reads the setting again and keeps it, so this call also changes what JoinQueue, ExitQueue and
// UpdateByManual will do next.
bool QueueService::IsEnabled() {
  m_enabled = VornaRemoteConfig::GetInstance().GetBool(kSettingServiceEnabled, true);
  return m_enabled;
}

void QueueService::OnConnected(Conn::IConnector*, const Conn::ConnectorResult& result) {
  VLOG_INFO("OnConnected errcode: %d, result: %s", result.errorCode, result.ToString().c_str());
  if (result.errorCode != 0) {
    OnConnectFailed(result);
    return;
  }
  m_timers.SetRetryCount(0);
  m_state = kQueueStateConnected;
  // Joining has to wait for the server to accept the signature, so joinQueue is sent from
  // HandleSetAuth and not from here.
  RequestSetAuth();
  m_timers.EnableCheckTimeout(true);
  m_timers.EnableReconnectTimeout(false);
}

// Handles a failed or lost connection, and also serves OnNetworkStateChanged as the way to
// schedule a reconnect. With the default limit of 10, the first ten failures in a row each report
// status 3 and start the retry timer; the eleventh finds the count at 10 and ends the queue. A
// successful connect sets the count back to 0.
void QueueService::OnConnectFailed(const Conn::ConnectorResult& result) {
  VBase::VString text = result.ToString();
  if (m_timers.retryCount() < m_maxRetryCount) {
    NotifyQueueStatus(3, result.errorCode, text.c_str());
    m_timers.EnableReconnectTimeout(true);
    m_timers.StartRetryTimer();
    m_timers.SetRetryCount(m_timers.retryCount() + 1);
  } else {
    m_timers.EnableReconnectTimeout(false);
    m_timers.SetRetryCount(0);
    NotifyQueueFinished(result.errorCode, text.c_str());
  }
}

void QueueService::OnDisconnectProc(Conn::IConnector*, const Conn::ConnectorResult& result) {
  VLOG_INFO("errcode: %d, result: %s", result.errorCode, result.ToString().c_str());
}

void QueueService::OnRelayConnectedProc(Conn::IConnector*, const Conn::ConnectorResult& result) {
  VLOG_INFO("errcode: %d, result: %s", result.errorCode, result.ToString().c_str());
}

void QueueService::OnStateChangedProc(Conn::IConnector*, int state,
                                      const Conn::ConnectorResult& result) {
  VLOG_INFO("state: %d, errcode: %d, result: %s", state, result.errorCode,
            result.ToString().c_str());
  // Other states are only logged.
  if (state != kConnectorDisconnected) return;
  m_state = kQueueStateConnectionLost;
  // A new connection has to subscribe anew; with the flag down, the next good position report from
  // NotifyQueueStatus does that.
  m_subscribed = false;
  m_timers.EnableQueryStatus(false);
  m_timers.EnableCheckTimeout(false);
  // While the network state is 0 a retry would be pointless, so none is scheduled and no retry is
  // used up. OnNetworkStateChanged starts one when the state leaves 0, and the reconnect time-out
  // is enabled meanwhile.
  if (m_networkState != 0) {
    OnConnectFailed(result);
  } else {
    NotifyQueueStatus(3, result.errorCode, result.ToString().c_str());
    m_timers.EnableReconnectTimeout(true);
  }
}

void QueueService::OnNetworkStateChanged(VBase::VNetworkState state) {
  VLOG_INFO("state: %d", state);
  // Reconnects only when the network returns during an attempt under way. After a stop or a passed
  // queue there is nothing to restore.
  if (m_networkState == 0 && state != 0 &&
      (m_state == kQueueStateConnected || m_state == kQueueStateConnectionLost ||
       m_state == kQueueStateWaiting)) {
    OnConnectFailed(Conn::ConnectorResult());
  }
  m_networkState = state;
}

void QueueService::OnDataRecvedProc(Conn::IConnector*, const Conn::ConnectorResult& result) {
  VLOG_INFO("errcode: %d, result: %s", result.errorCode, result.ToString().c_str());
  if (result.errorCode != 0) return;
  VBase::VString message;
  // The connection is looked at before every read: handling a message can release it.
  while (m_connection != nullptr && m_connection->Read(message)) OnReceivedData(message);
}

// Matches a reply to its pending request, reports it and passes it to the handler for its func
// name. A message without a func name counts as unreadable and ends the queue.
void QueueService::OnReceivedData(const VBase::VString& message) {
  QueueJSONRspMsg reply(message.data(), static_cast<size_t>(message.GetLength()));
  if (reply.func().empty()) {
    StopConnector();
    ResetQueueState();
    NotifyQueueFinished(kQueueErrorServer, "JSON msg parse failed");
    return;
  }
  int responseTime = 0;
  auto pending = m_pending.find(reply.reqid());
  if (pending != m_pending.end()) {
    // The countdown starts at m_reqMsgTimeout and drops by one per CheckTimeout call: with 6 at
    // the start and 4 left, the response time is 2. A message with no pending request, such as a
    // multicast, keeps 0.
    responseTime = m_reqMsgTimeout - pending->second.countdown;
    m_pending.erase(pending);
  }
  const std::string func(reply.func().c_str());
  if (func == kFuncJoinQueue || func == kFuncExitQueue || func == kFuncSubscribe ||
      func == kFuncUnsubscribe) {
    report_queue(func.c_str(), reply.ret(), responseTime, m_gameId, m_initInfo.Url.c_str(),
                 m_initInfo.OpenId.c_str(), m_zoneId.c_str());
  }
  if (func == kFuncJoinQueue) {
    HandleJoinQueue(reply);
  } else if (func == kFuncExitQueue) {
    HandleExitQueue(reply);
  } else if (func == kFuncSubscribe) {
    HandleSubscribe(reply);
  } else if (func == kFuncUnsubscribe) {
    HandleUnsubscribe(reply);
  } else if (func == kFuncPassToken) {
    HandlePassToken(reply);
  } else if (func == kFuncMultiCast) {
    HandleMultiCast(reply);
  } else if (func == kFuncSetAuth) {
    HandleSetAuth(reply);
  } else {
    VLOG_ERROR("MsgId(%s) not support", func.c_str());
  }
}

// Shared ending for a reply with a non-zero code. The state is reset before the notification, so
// the finished record carries empty pass and join times and the default token.
void QueueService::FailReply(const char* name, const QueueJSONRspMsg& reply) {
  std::string message =
      Format("%s msg error, code: %d, msg: %s", name, reply.ret(), reply.error().c_str());
  StopConnector();
  ResetQueueState();
  NotifyQueueFinished(kQueueErrorServer, message.c_str());
}

// Takes over the position from a joinQueue reply, both for the first join and for the repeated
// queries of QueryQueueStatus. A reply that already holds a token ends the queue at once.
void QueueService::HandleJoinQueue(const QueueJSONRspMsg& reply) {
  if (reply.ret() != 0) {
    FailReply(kFuncJoinQueue, reply);
    return;
  }
  // Kept as the base for HandleMultiCast, which subtracts the server's pass count from it.
  m_abscount = reply.GetInt("abscount", 0);
  m_avgcount = ReadRate(reply);
  m_rank = reply.GetInt("rank", 0);
  m_joinrank = reply.GetInt("joinrank", 0);
  m_expect = reply.GetInt("expect", 0);
  m_passTime = reply.GetString("passtime");
  m_joinTime = reply.GetString("jointime");
  if (m_avgcount <= kNoRate) m_expect = m_maxEstimatedTime;
  if (m_rank < 0) m_rank = 0;
  if (m_joinrank < 0) m_joinrank = 0;
  // The join rank is never reported below the current rank: rank 12 with join rank 5 gives 12 for
  // both.
  if (m_joinrank < m_rank) m_joinrank = m_rank;
  m_token = reply.GetString("token");
  if (!m_token.empty()) {
    m_state = kQueueStatePassed;
    NotifyQueueFinished(0, "");
  } else {
    m_state = kQueueStateWaiting;
    NotifyQueueStatus(1, 0, "");
  }
}

void QueueService::HandleExitQueue(const QueueJSONRspMsg& reply) {
  if (reply.ret() != 0) {
    FailReply(kFuncExitQueue, reply);
    return;
  }
  m_state = kQueueStateLeft;
  // While subscribed, the unsubscribe reply is still due and needs the connection;
  // HandleUnsubscribe then announces the exit and cleans up.
  if (m_subscribed) return;
  // Comes before the reset, because a type 2 report with code 0 carries the current rank and
  // expected time.
  NotifyQueueStatus(2, 0, "");
  StopConnector();
  ResetQueueState();
}

void QueueService::HandleSubscribe(const QueueJSONRspMsg& reply) {
  if (reply.ret() != 0) {
    FailReply(kFuncSubscribe, reply);
    return;
  }
  m_subscribed = true;
}

// Finishes whichever ending was waiting for this reply. After an exit the observers are told now;
// after a pass NotifyQueueFinished has already told them, so only the connection and state remain
// to be dropped.
void QueueService::HandleUnsubscribe(const QueueJSONRspMsg& reply) {
  if (reply.ret() != 0) {
    FailReply(kFuncUnsubscribe, reply);
    return;
  }
  m_subscribed = false;
  if (m_state == kQueueStateLeft) NotifyQueueStatus(2, 0, "");
  // The state is read again since an observer may have called Initialize during the notification;
  // then nothing is torn down.
  if (m_state == kQueueStateLeft || m_state == kQueueStatePassed) {
    StopConnector();
    ResetQueueState();
  }
}

// Handles the server's pass message. The token alone decides: with one the queue is passed,
// without one it ends as a server error.
void QueueService::HandlePassToken(const QueueJSONRspMsg& reply) {
  m_rank = 0;
  m_joinrank = 0;
  m_expect = 0;
  m_token = reply.GetString("token");
  m_passTime = reply.GetString("passtime");
  m_joinTime = reply.GetString("jointime");
  if (!m_token.empty()) {
    m_state = kQueueStatePassed;
    NotifyQueueFinished(0, "");
  } else {
    NotifyQueueFinished(kQueueErrorServer, "passToken msg error, token is empty");
  }
}

// Works out the position from a broadcast that is the same for the whole topic. With m_abscount
// 500, passcount 120 and a rate of 2.0, the rank is 380 and the expected time 190. If the list
// gives this queflag a count of 100, another 50 is added, making 240.
void QueueService::HandleMultiCast(const QueueJSONRspMsg& reply) {
  // The token has been delivered, so a late broadcast must not produce another position report.
  if (m_state == kQueueStatePassed) return;
  int32_t passcount = reply.GetInt("passcount", 0);
  Json::Value flags = reply.GetArray("flaglist");
  Json::Value counts = reply.GetArray("flagcount");
  m_avgcount = ReadRate(reply);
  // Still -1 from ResetQueueState when no joinQueue reply has come yet, so there is no base to
  // compute a rank from.
  if (m_abscount < 0) {
    VLOG_ERROR("error: absCount(%d) is negative", m_abscount);
    return;
  }
  // In 64 bits: a negative pass count from the server must not overflow the difference.
  int64_t rank = static_cast<int64_t>(m_abscount) - passcount;
  m_rank = ClampToInt32(rank < 0 ? 0 : rank);
  if (m_joinrank < 0) m_joinrank = 0;
  if (m_joinrank < m_rank) m_joinrank = m_rank;
  if (m_avgcount <= kNoRate) {
    m_expect = m_maxEstimatedTime;
  } else {
    int64_t expect = DivideByRate(m_rank, m_avgcount);
    // The two lists are read in parallel by index; if their lengths differ, the flag share is left
    // out and the plain estimate stands.
    if (flags.size() == counts.size()) {
      std::string flag;
      std::string count;
      for (Json::ArrayIndex i = 0; i < flags.size(); ++i) {
        if (!QueueJSONRspMsg::TextOf(flags[i], &flag) || flag != m_queflag) continue;
        int32_t waiting = 0;
        if (QueueJSONRspMsg::TextOf(counts[i], &count)) waiting = QueueTextToInt32(count.c_str());
        // A flag cannot add more waiting players than there are places ahead: a count of 400 at
        // rank 380 counts as 380.
        if (waiting > m_rank) waiting = m_rank;
        // Clamped at every step, so that many flags cannot carry the sum out of range.
        expect = ClampToInt32(expect + DivideByRate(waiting, m_avgcount));
      }
    }
    m_expect = ClampToInt32(expect);
  }
  NotifyQueueStatus(1, 0, "");
}

void QueueService::HandleSetAuth(const QueueJSONRspMsg& reply) {
  if (reply.ret() == 0) {
    RequestJoinQueue();
    m_timers.EnableQueryStatus(true);
    return;
  }
  // Code -2 leads to one more try, signed with the time the server sent. The flag stops a second
  // -2 from looping; it then falls through to the failure below.
  if (reply.ret() == -2 && !m_useServerTime) {
    m_useServerTime = true;
    m_serverTimestamp = reply.GetInt64("timestamp", 0);
    RequestSetAuth();
    VLOG_ERROR(
        "##> Local time expired, use server time to verify again: _servertimestamp: %" PRId64,
        m_serverTimestamp);
    return;
  }
  std::string message =
      Format("setauth msg error, code: %d, msg: %s", reply.ret(), reply.error().c_str());
  StopConnector();
  ResetQueueState();
  NotifyQueueFinished(kQueueErrorServer, message.c_str());
}

// Tells the observers about a position (1), an exit (2) or a problem (3). Position values are
// filled in only for types 1 and 2 with code 0; otherwise they stay at -1, 0 and -1, so old
// figures are not shown beside an error.
void QueueService::NotifyQueueStatus(int type, int code, const char* message) {
  _tagQueueStatusInfo info;
  info.Type = type;
  info.ErrorCode = code;
  info.ErrorMsg = message;
  info.Rank = -1;
  info.JoinRank = 0;
  info.ExpectTime = -1;
  if (code == 0 && (type == 1 || type == 2)) {
    info.Rank = m_rank;
    info.JoinRank = m_joinrank;
    info.ExpectTime = m_expect;
  }
  // The subscription is asked for on the first good position report, not when connecting, since
  // only then is the player known to be waiting.
  if (code == 0 && type == 1 && !m_subscribed) RequestSubscribe();
  Result result(code);
  // Walked by index: an observer may change the list from inside its call.
  for (size_t i = 0; i < m_observers.size(); ++i) m_observers[i]->OnQueueStatusProc(result, info);
}

// Ends the queue with the token on success, or with the configured default token on any error. A
// subscribed success keeps the connection until the unsubscribe reply; the other cases stop it
// here.
void QueueService::NotifyQueueFinished(int code, const char* message) {
  _tagQueueFinishedInfo info;
  info.ErrorCode = code;
  info.ErrorMsg = message;
  // The record is filled before the branch below, because ResetQueueState clears the token and
  // both times.
  info.PassTime = m_passTime;
  info.JoinTime = m_joinTime;
  info.Token = code == 0 ? m_token : m_defaultToken;
  if (code == 0 && m_subscribed) {
    m_timers.EnableQueryStatus(false);
    RequestUnsubscribe();
  } else {
    StopConnector();
    ResetQueueState();
    m_state = kQueueStateStopped;
  }
  Result result(code);
  for (size_t i = 0; i < m_observers.size(); ++i) {
    m_observers[i]->OnQueueFinishedProc(result, info);
  }
}

// Takes one off each pending countdown; with the default of 6 a request expires on the sixth call.
// Expired entries are first moved to a separate list, as an observer called below can change
// m_pending, for example through JoinQueue.
void QueueService::CheckTimeout() {
  std::vector<std::pair<int32_t, QueuePendingRequest>> expired;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    --it->second.countdown;
    if (it->second.countdown < 1) {
      expired.emplace_back(it->first, it->second);
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& entry : expired) {
    const QueuePendingRequest& request = entry.second;
    VLOG_ERROR("##> req message timed out: ReqId: %d, MsgId: %s, Countdown: %d", entry.first,
               request.func.c_str(), request.countdown);
    report_queue(request.func.c_str(), kQueueErrorTimeout, m_reqMsgTimeout, m_gameId,
                 m_initInfo.Url.c_str(), m_initInfo.OpenId.c_str(), m_zoneId.c_str());
    // A player who has passed already has the token, so a late request is reported but not shown
    // to observers.
    if (m_state == kQueueStatePassed) continue;
    int type = m_state == kQueueStateWaiting ? 1 : (m_state == kQueueStateLeft ? 2 : 3);
    std::string message = Format("request message(%s) respone timed out", request.func.c_str());
    NotifyQueueStatus(type, kQueueErrorTimeout, message.c_str());
  }
}

void QueueService::QueryQueueStatus() { RequestJoinQueue(); }

void QueueService::OnReconnectTimeout() {
  // Released directly, since in manual mode StopConnector would only postpone it to the next pump.
  ReleaseConnector();
  std::string message = Format("exceed max reconnection time(%ds)", m_maxReconnectTime);
  NotifyQueueFinished(kQueueErrorTimeout, message.c_str());
}

void QueueService::RetryConnect() {
  // The connector may have been released since the retry was scheduled; then there is nothing to
  // do.
  if (m_connection != nullptr) m_connection->Connect(m_initInfo.Url.c_str());
}

// Sends a request and starts its countdown. Without a connection nothing is recorded, so such a
// request will not time out either; the Request methods here ignore the result.
bool QueueService::SendRequest(const QueueJSONReqMsg& request) {
  if (m_connection == nullptr || !m_connection->IsConnected()) {
    VLOG_ERROR("not connected");
    return false;
  }
  QueuePendingRequest entry;
  entry.func = request.func().c_str();
  entry.countdown = m_reqMsgTimeout;
  // Ids beyond the int32 range are kept under their 32-bit pattern; replies that far out read
  // as INT32_MAX and are not matched.
  m_pending[static_cast<int32_t>(request.reqid())] = entry;
  m_connection->SendMsg(request);
  return true;
}

void QueueService::RequestSetAuth() {
  int64_t timestamp = 0;
  if (m_useServerTime) {
    timestamp = m_serverTimestamp;
  } else {
    // The tick is divided by 1000000: 5250000 becomes 5.
    timestamp = VBase::CTime::GetTimeTick() / 1000000;
    VLOG_ERROR("##> Local timestamp verification: timestamp:%" PRId64, timestamp);
  }
  std::string signText =
      MakeQueueSignText(m_gameId, m_gameKey.c_str(), m_initInfo.OpenId.c_str(), timestamp);
  VBase::VString sign;
  Sha1Hex(signText.data(), signText.size(), sign);
  if (sign.empty()) {
    VLOG_ERROR("requestSetAuth sha_str is empty");
    StopConnector();
    ResetQueueState();
    NotifyQueueFinished(kQueueErrorServer, "requestSetAuth sha_str is empty");
    return;
  }
  QueueJSONReqMsg request(kModLoginQueue, kFuncSetAuth, m_gameId, m_zoneId.c_str());
  char text[24];
  std::snprintf(text, sizeof(text), "%" PRId64, timestamp);
  request.AddParam("sign", sign.c_str());
  // Must be the very value that went into the signature text, or the server cannot reproduce the
  // signature.
  request.AddParam("timestamp", text);
  SendRequest(request);
}

void QueueService::RequestJoinQueue() {
  QueueJSONReqMsg request(kModLoginQueue, kFuncJoinQueue, m_gameId, m_zoneId.c_str());
  request.AddParam("queflag", m_queflag.c_str());
  request.AddParam("apiver", "1");
  SendRequest(request);
}

void QueueService::RequestExitQueue() {
  QueueJSONReqMsg request(kModLoginQueue, kFuncExitQueue, m_gameId, m_zoneId.c_str());
  SendRequest(request);
}

// The topic is built from app id, zone and queflag. RequestUnsubscribe builds it the same way, and
// the two must stay alike to name the same subscription.
void QueueService::RequestSubscribe() {
  QueueJSONReqMsg request(kModMultiCast, kFuncSubscribe, m_gameId, m_zoneId.c_str());
  request.AddParam(
      "topic",
      MakeQueueTopic(request.appid().c_str(), m_zoneId.c_str(), m_queflag.c_str()).c_str());
  SendRequest(request);
}

void QueueService::RequestUnsubscribe() {
  QueueJSONReqMsg request(kModMultiCast, kFuncUnsubscribe, m_gameId, m_zoneId.c_str());
  request.AddParam(
      "topic",
      MakeQueueTopic(request.appid().c_str(), m_zoneId.c_str(), m_queflag.c_str()).c_str());
  SendRequest(request);
}

bool QueueService::ResetConnector() {
  // Held locally until it is fully set up, so a failed CreateConnector deletes it and leaves
  // m_connection as it was.
  std::unique_ptr<QueueConnector> connection(new QueueConnector());
  if (connection->CreateConnector(m_initInfo.EnableManualUpdate, false, m_connectTimeout) != 0) {
    return false;
  }
  connection->SetAuthInfo(m_initInfo.AuthType, m_initInfo.AppId.c_str(), m_initInfo.Channel,
                          m_initInfo.OpenId.c_str(), m_initInfo.Token.c_str());
  connection->SetObserver(this);
  m_connection = std::move(connection);
  return true;
}

void QueueService::ReleaseConnector() {
  if (m_connection == nullptr) return;
  if (m_inConnectorUpdate) {
    // The connector is inside its own Update: silence it now, delete it when Update returns.
    m_connection->ClearObserver();
    m_retiredConnections.push_back(std::move(m_connection));
    return;
  }
  m_connection.reset();
}

// Ends the connection in the way the update mode allows. In manual mode it stays in place until
// UpdateByManual finishes its pump, and m_state changes only then.
void QueueService::StopConnector() {
  if (m_initInfo.EnableManualUpdate) {
    m_releasePending = true;
    return;
  }
  ReleaseConnector();
  m_state = kQueueStateStopped;
}

// Forgets the progress of an attempt but keeps the login information, zone, queflag, m_state and
// the connection. Callers that still need the token, rank or times must read them first.
void QueueService::ResetQueueState() {
  m_subscribed = false;
  m_abscount = -1;
  m_avgcount = 0;
  m_rank = 0;
  m_joinrank = 0;
  m_expect = 0;
  m_token.clear();
  m_passTime.clear();
  m_joinTime.clear();
  m_useServerTime = false;
  m_timers.Reset();
  // Replies to dropped requests are still handled if they arrive, but with a response time of 0.
  m_pending.clear();
}

}  // namespace Vorna
