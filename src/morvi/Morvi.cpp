/*
 * Sends the game's directory queries through one pair of RPC connector and client and passes the
 * replies to the registered observers. Initialize stores the settings and builds the pair; a query
 * rebuilds it when missing, sends its request tagged with the current generation and returns an
 * async id. UpdateByManual drives the connector, and a completion whose generation still matches
 * goes to OnReply, which converts, reports and delivers it. Releasing the pair raises the
 * generation, so older replies are dropped, and a depth count delays deletion while connector code
 * is on the stack.
 */
#include "morvi/Morvi.h"

#include <algorithm>
#include <string>

#include "base/storage/log/Log.h"
#include "base/system/Clock.h"
#include "core/common/VornaCommon.h"
#include "core/monitor/VornaLifeRecorder.h"
#include "core/report/ReportTestEnv.h"
#include "core/vorna/VornaTeardown.h"
#include "morvi/MorviResult.h"

namespace Vorna {

namespace {

// The singleton: made on first use on the game's thread, deleted by ReleaseInstance.
CMorvi* g_morvi = nullptr;

// One process-wide counter for every query; like the service, used from one thread.
MorviAsyncIdCounter& AsyncIds() {
  // Never deleted, so the ids go on counting when the service is released and made again.
  static MorviAsyncIdCounter* const counter = new MorviAsyncIdCounter();
  return *counter;
}

// The SDK object's teardown releases the directory service.
const bool g_teardownRegistered = [] {
  // Runs during static initialisation, before a service need exist: ReleaseInstance deletes a null
  // pointer harmlessly if none was ever made.
  SetTeardownFunction(TeardownStep::kDirectoryService, &CMorvi::ReleaseInstance);
  return true;
}();

void Monitor(const char* eventName, const char* methodName) {
  ReportTestEnv(eventName, methodName, "", true, 0, 0, 0);
}

// Counts one level of the connector's code on the stack for a scope.
class DepthGuard {
 public:
  // Levels nest: Update alone counts 1, a completion run inside it 2. The count returns to 0 only
  // when the outermost scope ends, early returns included.
  explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
  ~DepthGuard() { --m_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& m_depth;
};

const char* const kQueryNames[] = {"QueryAll", "QueryTree", "QueryLeaf"};
// Indexed by QueryKind, so the entries must stay in the order all, tree, leaf.
const int32_t kQueryOperations[] = {Morvi::kMorviOpQueryAll, Morvi::kMorviOpQueryTree,
                                    Morvi::kMorviOpQueryLeaf};

}  // namespace

// MorviObserver

MorviObserver::MorviObserver() = default;
MorviObserver::MorviObserver(const MorviObserver&) = default;
MorviObserver::MorviObserver(MorviObserver&&) noexcept = default;
MorviObserver& MorviObserver::operator=(const MorviObserver&) = default;
MorviObserver& MorviObserver::operator=(MorviObserver&&) noexcept = default;
MorviObserver::~MorviObserver() = default;

// IMorvi

IMorvi::IMorvi() = default;
IMorvi::~IMorvi() = default;
IMorvi::IMorvi(const IMorvi&) = default;
IMorvi& IMorvi::operator=(const IMorvi&) = default;

IMorvi& IMorvi::GetInstance() {
  (void)g_teardownRegistered;
  // A call after ReleaseInstance makes a fresh service, without the earlier observers and
  // settings.
  if (g_morvi == nullptr) g_morvi = new CMorvi();
  return *g_morvi;
}

// CMorvi

void CMorvi::ReleaseInstance() {
  CMorvi* instance = g_morvi;
  // Cleared before the delete, so PeekInstance answers null while the destructor runs.
  g_morvi = nullptr;
  delete instance;
}

CMorvi* CMorvi::PeekInstance() { return g_morvi; }

CMorvi::CMorvi() { Monitor("Morvi_Morvi", "CMorvi::CMorvi"); }

CMorvi::~CMorvi() {
  Monitor("Morvi_Morvi_Release", "CMorvi::~CMorvi");
  // A completion run while the client or the connector is being destroyed now fails its generation
  // check and never enters OnReply.
  ++m_generation;
  // The client hands its protocol back to the connector: it goes first.
  m_client.reset();
  m_rpc.reset();
  m_retired.clear();
}

void CMorvi::AddObserver(MorviObserver* observer) {
  Monitor("Morvi_AddObserver", "CMorvi::AddObserver");
  if (observer == nullptr) return;
  // A second entry would deliver each reply twice to the same observer.
  if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return;
  // Only the pointer is kept and the service never deletes it: an observer has to be removed
  // before its own life ends.
  m_observers.push_back(observer);
}

void CMorvi::RemoveObserver(MorviObserver* observer) {
  Monitor("Morvi_RemoveObserver", "CMorvi::RemoveObserver");
  if (observer == nullptr) return;
  auto found = std::find(m_observers.begin(), m_observers.end(), observer);
  if (found != m_observers.end()) m_observers.erase(found);
}

bool CMorvi::Initialize(const _tagMorviInitInfo& info) {
  Monitor("Morvi_Initialize", "CMorvi::Initialize");
  VLOG_INFO("Morvi Initialize");
  // Stored before resetRpc, which reads them, and kept for later rebuilds by EnsureClient. A
  // repeated Initialize replaces the pair and drops the replies still pending.
  m_initInfo.OpenId = info.OpenId;
  m_initInfo.Url = info.Url;
  m_initInfo.EnableManualUpdate = info.EnableManualUpdate;
  m_initInfo.IdleTime = info.IdleTime;
  if (!resetRpc()) {
    VLOG_ERROR("reset rpc error");
    return false;
  }
  // Reached only once the connector and the client both exist; a failed Initialize leaves the
  // stage as it was.
  VornaLifeRecorder::GetInstance().SetStage(VornaLifeRecorder::kStageMorviInitialized);
  return true;
}

void CMorvi::ReleaseRpc() {
  // Raised even when the pair is only set aside, so its pending completions are ignored from this
  // moment and not from its deletion.
  ++m_generation;
  // Example: an observer calls Initialize from its callback. OnReply's guard has the depth at 1 or
  // more, so the pair moves to m_retired and the connector code below still returns into a live
  // object.
  if (m_rpcCallDepth > 0) {
    RetiredRpc retired;
    // The moves leave both members null, which lets resetRpc fill them at once while the old pair
    // waits.
    retired.client = std::move(m_client);
    retired.connector = std::move(m_rpc);
    if (retired.client || retired.connector) m_retired.push_back(std::move(retired));
    return;
  }
  m_client.reset();
  m_rpc.reset();
}

void CMorvi::DeleteRetired() {
  std::vector<RetiredRpc> retired;
  // Swapped out first, so m_retired is already empty while the destructors run. Callers must have
  // checked that the depth is 0.
  retired.swap(m_retired);
}

bool CMorvi::resetRpc() {
  ReleaseRpc();
  m_rpc.reset(new tolvo::rpc::RpcConnector());
  // Needs m_rpc to be set already, since the call does nothing without a connector. It comes
  // before Init so that the mode is in force from the start.
  EnableManualUpdate(m_initInfo.EnableManualUpdate);
  tolvo::rpc::RpcConnectorOptions options;
  options.serviceId = kMorviUnitValue;
  options.routeServiceName = kMorviRouteServiceName;
  options.connectorKind = CVornaCommon::GetInstance().GetConnectorKind();
  VLOG_INFO("m_connect_connector_kind %d", options.connectorKind);
  const std::string url(m_initInfo.Url.c_str(), static_cast<size_t>(m_initInfo.Url.length()));
  const int32_t rc = m_rpc->Init(url, options, kMorviConnectTimeoutSeconds, kMorviProtocolType,
                                 kMorviBufferLength);
  // The connector stays in m_rpc but no client is made. EnsureClient asks for both, so the next
  // query tries the whole set-up again.
  if (rc != 0) {
    VLOG_ERROR("_rpc->Init error:%d", rc);
    return false;
  }
  m_client.reset(new dir_cs::DirServiceClient(m_rpc.get()));
  // With no request time and no reply seen, the idle close cannot strike a new pair before it has
  // been used.
  m_lastRequestTimestamp = 0;
  m_replySeen = false;
  return true;
}

bool CMorvi::EnsureClient() {
  // Both are null after an idle close; the next query then reconnects with the stored settings,
  // without a new Initialize.
  if (m_client && m_rpc) return true;
  if (resetRpc()) return true;
  VLOG_ERROR("reset rpc error");
  return false;
}

int32_t CMorvi::QueryAll() {
  Monitor("Morvi_QueryAll", "CMorvi::QueryAll");
  // Checked before the counter is touched, so a failed set-up uses up no id.
  if (!EnsureClient()) return -1;
  m_stopwatches[kQueryKindAll].Start();
  const int32_t asyncId = AsyncIds().Next();
  const int64_t gameId =
      static_cast<int64_t>(CVornaCommon::GetInstance().GetInitializeInfo().GameId);
  VLOG_INFO("QueryAll gameID:%lld", static_cast<long long>(gameId));
  // Captured by value. A query sent at generation 4 is answered only while m_generation is 4; if
  // an idle close or Initialize has made it 5, the reply is dropped and no observer hears of it.
  const uint64_t generation = m_generation;
  m_client->get_server_dirtree_all(gameId, std::string(m_initInfo.OpenId.c_str()), asyncId,
                                   [this, generation](int32_t code, dir_cs::DirTreeResult& reply) {
                                     if (generation == m_generation)
                                       OnReply(kQueryKindAll, code, reply);
                                   });
  // The idle time counts from the latest request of any kind, not from its reply.
  m_lastRequestTimestamp = VBase::CTime::GetCurTime();
  m_traceContexts[kQueryKindAll] = StartTrace("ArdelService", "ardel_client", "QueryAll");
  return asyncId;
}

// Takes the same path as QueryAll with a tree id added. Observers get the first tree of the reply,
// or null.
int32_t CMorvi::QueryTree(int32_t treeId) {
  Monitor("Morvi_QueryTree", "CMorvi::QueryTree");
  if (!EnsureClient()) return -1;
  m_stopwatches[kQueryKindTree].Start();
  const int32_t asyncId = AsyncIds().Next();
  const int64_t gameId =
      static_cast<int64_t>(CVornaCommon::GetInstance().GetInitializeInfo().GameId);
  const uint64_t generation = m_generation;
  m_client->get_server_dirtree_by_id(
      gameId, std::string(m_initInfo.OpenId.c_str()), treeId, asyncId,
      [this, generation](int32_t code, dir_cs::DirTreeResult& reply) {
        if (generation == m_generation) OnReply(kQueryKindTree, code, reply);
      });
  m_lastRequestTimestamp = VBase::CTime::GetCurTime();
  m_traceContexts[kQueryKindTree] = StartTrace("ArdelService", "ardel_client", "QueryTree");
  return asyncId;
}

// The reply has the same tree shape as the other queries; OnReply picks the first node of its
// first tree for the observers.
int32_t CMorvi::QueryLeaf(int32_t treeId, int32_t leafId) {
  Monitor("Morvi_QueryLeaf", "CMorvi::QueryLeaf");
  if (!EnsureClient()) return -1;
  m_stopwatches[kQueryKindLeaf].Start();
  const int32_t asyncId = AsyncIds().Next();
  const int64_t gameId =
      static_cast<int64_t>(CVornaCommon::GetInstance().GetInitializeInfo().GameId);
  const uint64_t generation = m_generation;
  m_client->get_server_by_ids(gameId, std::string(m_initInfo.OpenId.c_str()), treeId, leafId,
                              asyncId,
                              [this, generation](int32_t code, dir_cs::DirTreeResult& reply) {
                                if (generation == m_generation)
                                  OnReply(kQueryKindLeaf, code, reply);
                              });
  m_lastRequestTimestamp = VBase::CTime::GetCurTime();
  m_traceContexts[kQueryKindLeaf] = StartTrace("ArdelService", "ardel_client", "QueryLeaf");
  return asyncId;
}

void CMorvi::OnReply(QueryKind kind, int32_t code, dir_cs::DirTreeResult& reply) {
  // A completion runs inside the connector's code: what it releases waits for that to return.
  DepthGuard guard(m_rpcCallDepth);
  VLOG_INFO("errorCode:%d, result:%d, %s", code, reply.result, reply.reason.c_str());
  // Holds the transport outcome for now. When code is 0 the server's own result replaces it below;
  // otherwise the collection stays empty and observers get the error with no trees.
  Result result(Morvi::ConvertRpcError(code));
  TreeCollection collection;
  if (code != 0) {
    if (kind == kQueryKindAll) {
      VLOG_ERROR("errorCode:%d, result:%d,%s", code, reply.result, reply.reason.c_str());
    } else {
      VLOG_ERROR("errorCode:%d", code);
    }
  } else {
    result = Morvi::ConvertTreeResult(reply, collection.Trees);
  }
  if (kind == kQueryKindAll && result.ErrorCode != 0) {
    VLOG_ERROR("errorCode:%d, result:%d,%s", code, reply.result, reply.reason.c_str());
  }
  if (kind == kQueryKindTree) {
    // Recorded for successful tree queries too, with the converted error code.
    VornaLifeRecorder::GetInstance().RecordError(VornaLifeRecorder::kStageMorviInitialized,
                                                 result.ErrorCode);
  }
  // Taken before the observers run, so the reported time leaves out their work.
  const int64_t elapsedMs = m_stopwatches[kind].GetElapsedMs();
  Morvi::report_morvi(kQueryOperations[kind], result.ErrorCode, static_cast<int32_t>(elapsedMs),
                      m_initInfo.Url.c_str(), m_initInfo.OpenId.c_str());
  // Both pointers lead into the local collection and die with it when this method returns. An
  // empty reply, or a first tree without nodes, gives null.
  const auto* firstTree = collection.Trees.Count() > 0
                              ? static_cast<const TreeInfo*>(collection.Trees.ObjectAtIndex(0))
                              : nullptr;
  const NodeWrapper* firstNode =
      firstTree != nullptr && firstTree->Nodes.Count() > 0
          ? static_cast<const NodeWrapper*>(firstTree->Nodes.ObjectAtIndex(0))
          : nullptr;
  // The count is read anew at each step: an observer may add or remove observers.
  for (size_t i = 0; i < m_observers.size(); ++i) {
    // An observer added by a callback lands at the end of the list and so still receives this same
    // reply.
    MorviObserver* observer = m_observers[i];
    if (observer == nullptr) continue;
    switch (kind) {
      case kQueryKindAll:
        observer->OnQueryAllProc(result, collection);
        break;
      case kQueryKindTree:
        observer->OnQueryTreeProc(result, firstTree);
        break;
      case kQueryKindLeaf:
        observer->OnQueryLeafProc(result, firstNode);
        break;
    }
  }
  // Arms the idle close, which UpdateByManual does not consider before a reply has come.
  m_replySeen = true;
  FinishTrace(m_traceContexts[kind], std::to_string(result.ErrorCode).c_str(),
              result.Reason.c_str());
}

// Also false after an idle close, although the next query would connect again.
bool CMorvi::IsConnected() { return m_rpc != nullptr && m_rpc->IsConnected(); }

// Changes the present connector only. m_initInfo keeps the value given to Initialize, and resetRpc
// applies that one to the next connector.
void CMorvi::EnableManualUpdate(bool enable) {
  Monitor("Morvi_EnableManualUpdate", "CMorvi::EnableManualUpdate");
  if (m_rpc) m_rpc->EnableManualUpdate(enable);
}

void CMorvi::UpdateByManual() {
  // The depth is above 0 when an observer calls this method from its callback; the retired pairs
  // may then still be in use further down the stack.
  if (m_rpcCallDepth == 0) DeleteRetired();
  if (!m_rpc) return;
  {
    DepthGuard guard(m_rpcCallDepth);
    // Completions run in here may release or replace m_rpc. The guard makes ReleaseRpc set the old
    // connector aside, so it outlives this call, and m_rpc is tested again afterwards.
    m_rpc->Update();
  }
  if (m_rpcCallDepth == 0) DeleteRetired();
  if (!m_rpc || !m_replySeen) return;
  const int64_t now = VBase::CTime::GetCurTime();
  // With IdleTime 3 and the last request at 100, the first step at 103 or later closes. A reply
  // first handled at 105 is delivered by Update and the pair closed in the same step, unless an
  // observer has sent a new query and so moved the timestamp.
  if (m_lastRequestTimestamp > 0 && now >= m_lastRequestTimestamp + m_initInfo.IdleTime) {
    VLOG_INFO("Idle-close after %ds, while _lastRequestTimestamp is %lld, and currentTime is:%lld",
              m_initInfo.IdleTime, static_cast<long long>(m_lastRequestTimestamp),
              static_cast<long long>(now));
    // Closed here only with nothing of the connector on the stack; otherwise its deletion,
    // once that has returned, closes it.
    if (m_rpcCallDepth == 0) m_rpc->Close();
    m_replySeen = false;
    m_lastRequestTimestamp = 0;
    // Also drops any other query still unanswered, through the raised generation.
    ReleaseRpc();
  }
}

// A derived service may return a context here; it is kept per query kind and handed to FinishTrace
// once the observers have run.
VBase::VString CMorvi::StartTrace(const char*, const char*, const char*) {
  return VBase::VString();
}

void CMorvi::FinishTrace(const VBase::VString&, const char*, const char*) {}

void CMorvi::FinishTrace2(const VBase::VString&, const char*, const char*) {}

}  // namespace Vorna
