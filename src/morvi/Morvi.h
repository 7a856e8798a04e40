#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/container/VString.h"
#include "core/time/Stopwatch.h"
#include "morvi/IMorvi.h"
#include "morvi/rpc/DirService.h"
#include "rpc/connector/RpcConnector.h"

namespace Vorna {

// The directory server's connection settings.
constexpr int32_t kMorviUnitValue = 3;
constexpr const char* kMorviRouteServiceName = "DirService";
constexpr int32_t kMorviConnectTimeoutSeconds = 20;
constexpr int32_t kMorviProtocolType = 32;
constexpr int32_t kMorviBufferLength = 0x200000;

// Async ids: 0, 1, 2, ... 2147483647, then -2147483648 ... -2 and on at 0; never -1, the
// failure value of every query. Counted in unsigned arithmetic, so the wrap is defined.
class MorviAsyncIdCounter {
 public:
  // The next id handed out follows last.
  explicit MorviAsyncIdCounter(int32_t last = -1) : m_last(static_cast<uint32_t>(last)) {}
  int32_t Next() {
    uint32_t next = m_last + 1u;
    if (next == 0xFFFFFFFFu) next = 0;
    m_last = next;
    return static_cast<int32_t>(next);
  }

 private:
  uint32_t m_last;
};

// The one directory service of the process.
class CMorvi : public IMorvi {
 public:
  // Deletes the singleton, if any. The SDK object's teardown calls it.
  static void ReleaseInstance();
  // The singleton when one exists, else null.
  static CMorvi* PeekInstance();

  CMorvi();
  ~CMorvi() override;
  CMorvi(const CMorvi&) = delete;
  CMorvi& operator=(const CMorvi&) = delete;

  void AddObserver(MorviObserver* observer) override;
  void RemoveObserver(MorviObserver* observer) override;
  bool Initialize(const _tagMorviInitInfo& info) override;
  int32_t QueryAll() override;
  int32_t QueryTree(int32_t treeId) override;
  int32_t QueryLeaf(int32_t treeId, int32_t leafId) override;
  bool IsConnected() override;
  void EnableManualUpdate(bool enable) override;
  void UpdateByManual() override;

  // Tracing hooks for a derived service; these do nothing.
  virtual VBase::VString StartTrace(const char* service, const char* client, const char* method);
  virtual void FinishTrace(const VBase::VString& context, const char* code, const char* reason);
  virtual void FinishTrace2(const VBase::VString& context, const char* code, const char* reason);

  // For a look from outside.
  tolvo::rpc::RpcConnector* GetConnector() const { return m_rpc.get(); }
  bool HasClient() const { return m_client != nullptr; }
  int64_t GetLastRequestTimestamp() const { return m_lastRequestTimestamp; }
  const _tagMorviInitInfo& GetInitInfo() const { return m_initInfo; }
  size_t RetiredCount() const { return m_retired.size(); }

 private:
  enum QueryKind { kQueryKindAll = 0, kQueryKindTree = 1, kQueryKindLeaf = 2 };

  // A client and its connector taken out of service.
  // Members go in reverse: the client before its connector.
  struct RetiredRpc {
    std::unique_ptr<tolvo::rpc::RpcConnector> connector;
    std::unique_ptr<dir_cs::DirServiceClient> client;
  };

  bool resetRpc();
  // Takes the client and the connector out of service. Their pending calls are discarded:
  // completions of an older generation are ignored. While the connector's own code is on the
  // stack (its Update, or a completion it runs) both are kept until it has returned.
  void ReleaseRpc();
  void DeleteRetired();
  // The completion of one query kind.
  void OnReply(QueryKind kind, int32_t code, dir_cs::DirTreeResult& reply);
  // Rebuilds the client when it or the connector is missing; false when that fails.
  bool EnsureClient();

  std::unique_ptr<dir_cs::DirServiceClient> m_client;
  std::unique_ptr<tolvo::rpc::RpcConnector> m_rpc;
  _tagMorviInitInfo m_initInfo;
  int64_t m_lastRequestTimestamp = 0;
  bool m_replySeen = false;
  CStopwatch m_stopwatches[3];
  std::vector<MorviObserver*> m_observers;
  VBase::VString m_traceContexts[3];

  // Bumped whenever the client and connector leave service.
  uint64_t m_generation = 0;
  // How deep the connector's code (Update, a completion) is on the stack.
  int m_rpcCallDepth = 0;
  std::vector<RetiredRpc> m_retired;
};

}  // namespace Vorna
