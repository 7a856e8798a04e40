#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "base/system/CriticalSection.h"
#include "base/system/dispatch/TargetBase.h"
#include "rime/IRimeConnector.h"

namespace Vorna {
namespace RimeClient {

// The gateway connector's observer proxy. The connector calls it from its tick (a worker in
// automatic mode); it copies each result and posts the delivery to the game's thread (its own
// queue for a manually driven connector, else the global manual queue or the window queue),
// where the game's observer runs under the proxy's lock. The proxy never takes the
// connector's mutex; a delivery may call back into the connector.
class RimeConnectorHelper : public VBase::CTargetBase, public RimeConnectorObserver {
 public:
  RimeConnectorHelper();
  ~RimeConnectorHelper() override;

  void SetObserver(RimeConnectorObserver* observer);
  // No further call is posted, and those waiting in the queues are dropped.
  void Disable();
  bool IsEnabled() const { return m_enabled.load(); }

  void OnAuthProc(IRimeConnector* connector, const Conn::ConnectorResult& result) override;
  void OnDirRecvedProc(IRimeConnector* connector, const Conn::ConnectorResult& result) override;
  void OnConnected(IRimeConnector* connector, const Conn::ConnectorResult& result) override;
  void OnRelayConnectedProc(IRimeConnector* connector,
                            const Conn::ConnectorResult& result) override;
  void OnDisconnectProc(IRimeConnector* connector, const Conn::ConnectorResult& result) override;
  void OnStateChangedProc(IRimeConnector* connector, int state,
                          const Conn::ConnectorResult& result) override;
  void OnDataRecvedProc(IRimeConnector* connector, const Conn::ConnectorResult& result) override;
  void OnUDPDataRecvedProc(IRimeConnector* connector, const Conn::ConnectorResult& result) override;
  void OnRouteChangedProc(IRimeConnector* connector, const Conn::ConnectorResult& result,
                          uint64_t value) override;
  void OnPingProc(IRimeConnector* connector, int value, uint64_t value64) override;

 private:
  enum class Kind { kAuth, kDir, kConnected, kRelay, kDisconnect, kState, kData, kUdp, kRoute };
  struct Delivery {
    Kind kind;
    IRimeConnector* connector = nullptr;
    int state = 0;
    uint64_t value64 = 0;
    Conn::ConnectorResult result;
  };
  // Shared with a running delivery, so that a callback that releases the connector (and the
  // proxy with it) leaves the delivery a lock to release.
  struct State {
    VBase::CCriticalSection lock;
    RimeConnectorObserver* observer = nullptr;
    std::map<uint64_t, std::unique_ptr<Delivery>> pending;
    uint64_t nextId = 1;
  };

  void Post(Kind kind, IRimeConnector* connector, int state, uint64_t value64,
            const Conn::ConnectorResult& result);
  void Deliver(void* id);

  std::shared_ptr<State> m_state;
  std::atomic<bool> m_enabled{true};
};

}  // namespace RimeClient
}  // namespace Vorna
