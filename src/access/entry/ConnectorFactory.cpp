#include "access/entry/ConnectorFactory.h"

#include <atomic>
#include <new>

#include "connector/connector/Connector.h"

namespace Vorna {

namespace {

// Atomic: the gateway module may register while libraries load, before any thread of ours.
std::atomic<IRimeConnectorFactory*> g_rimeFactory{nullptr};

}  // namespace

ConnectorFactory& ConnectorFactory::GetInstance() {
  // Never deleted: connectors may retire on queue workers while the process exits.
  static ConnectorFactory* const instance = new ConnectorFactory();
  return *instance;
}

Conn::IConnector* ConnectorFactory::CreateConnector(int type, bool manualUpdate, bool autoReconnect,
                                                    int msgMask) {
  Conn::Connector* connector =
      new (std::nothrow) Conn::Connector(type, manualUpdate, autoReconnect, msgMask, 0);
  return connector;
}

Conn::IConnector* ConnectorFactory::CreateConnector(int type, bool manualUpdate,
                                                    bool autoReconnect) {
  return CreateConnector(type, manualUpdate, autoReconnect, 0);
}

void ConnectorFactory::DestroyConnector(Conn::IConnector* connector) {
  if (connector == nullptr) return;
  if (auto* own = dynamic_cast<Conn::Connector*>(connector)) {
    // Manual update: deleted now. Automatic: callbacks off, then it deletes itself from its
    // own operation, which may be running on a worker right now.
    own->Release();
    return;
  }
  // Not one of ours: nothing ticks it behind our back.
  delete connector;
}

IRimeConnectorFactory* SetRimeConnectorFactory(IRimeConnectorFactory* factory) {
  return g_rimeFactory.exchange(factory);
}

IRimeConnectorFactory* GetRegisteredRimeConnectorFactory() { return g_rimeFactory.load(); }

}  // namespace Vorna
