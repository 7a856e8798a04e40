#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/system/CriticalSection.h"
#include "base/system/dispatch/TargetBase.h"
#include "connector/connector/IConnector.h"

namespace Vorna {
namespace Conn {

// The connector's observer proxy. The connector calls it on its tick's thread; it copies what
// each call carries and posts the delivery to the owning thread (its own queue for a
// manual-update connector, else the global manual queue or the window queue), where the
// game's observer runs under the proxy's lock.
//
// Lock order: the tick never holds the connector's mutex while it calls the proxy, and a
// delivery (which holds the proxy's lock) may call back into the connector.
class ConnectorHelper : public VBase::CTargetBase,
                        public ConnectorObserver,
                        public ConnectorPlusObserver {
 public:
  ConnectorHelper();
  ~ConnectorHelper() override;

  void SetObserver(ConnectorObserver* observer);
  void SetPlusObserver(ConnectorPlusObserver* observer);
  // Switches every further callback off for good and drops the deliveries still waiting.
  void Disable();
  bool IsEnabled();

  void OnConnected(IConnector* connector, const ConnectorResult& result) override;
  void OnDisconnectProc(IConnector* connector, const ConnectorResult& result) override;
  void OnStateChangedProc(IConnector* connector, int state, const ConnectorResult& result) override;
  void OnDataRecvedProc(IConnector* connector, const ConnectorResult& result) override;
  void OnRelayConnectedProc(IConnector* connector, const ConnectorResult& result) override;
  void OnUDPDataRecvedProc(IConnector* connector, const ConnectorResult& result) override;
  void OnRouteChangedProc(IConnector* connector, const ConnectorResult& result,
                          uint64_t serverId) override;
  void OnPingProc(IConnector* connector, int sequence, uint64_t rtt) override;
  void OnReceivedEcho(IConnectorPlus* connector, int code) override;
  void OnReceivedMSG(IConnectorPlus* connector, int code) override;

 private:
  enum class Kind {
    kConnected,
    kDisconnect,
    kStateChanged,
    kDataRecved,
    kRelayConnected,
    kUDPDataRecved,
    kRouteChanged,
    kPing,
    kEcho,
    kMSG,
  };
  // One posted call with its copied values.
  struct Delivery {
    Kind kind;
    IConnector* connector = nullptr;
    IConnectorPlus* plusConnector = nullptr;
    int value = 0;         // state, sequence or code
    uint64_t value64 = 0;  // server id or round-trip time
    ConnectorResult result;
  };
  // Shared with a running delivery, so that a game callback that destroys the connector (and
  // with it the proxy) leaves the delivery a lock to release.
  struct State {
    VBase::CCriticalSection lock;
    ConnectorObserver* observer = nullptr;
    ConnectorPlusObserver* plusObserver = nullptr;
    bool enabled = true;
    // Deliveries posted and not yet run, by the id that the posted record carries. A record
    // that was cancelled, or whose delivery was dropped, finds no entry and does nothing.
    std::map<uint64_t, std::unique_ptr<Delivery>> pending;
    uint64_t nextId = 1;
    bool noPortWarned = false;  // the missing dispatch port is logged once per proxy
  };

  void Post(std::unique_ptr<Delivery> delivery);
  // The posted member: arg is the delivery's id.
  void Deliver(void* id);
  // Removes the waiting records of this proxy from the global queues.
  void CancelPosted();

  std::shared_ptr<State> m_state;
};

}  // namespace Conn
}  // namespace Vorna
