#pragma once

#include "access/entry/Access.h"

namespace Vorna {

// The factory of the connector module's connectors: a heap object made on first use and never
// freed, so that a connector retiring on an operation-queue worker at exit still finds it.
class ConnectorFactory : public IConnectorFactory {
 public:
  static ConnectorFactory& GetInstance();

  Conn::IConnector* CreateConnector(int type, bool manualUpdate, bool autoReconnect,
                                    int msgMask) override;
  Conn::IConnector* CreateConnector(int type, bool manualUpdate, bool autoReconnect) override;
  void DestroyConnector(Conn::IConnector* connector) override;

 private:
  ConnectorFactory() = default;
  ~ConnectorFactory() = default;
};

// The gateway module is built above this one: it hands its factory here while the library
// loads. Sets (null clears) the factory and returns the previous one.
IRimeConnectorFactory* SetRimeConnectorFactory(IRimeConnectorFactory* factory);
// The registered factory, or null.
IRimeConnectorFactory* GetRegisteredRimeConnectorFactory();

}  // namespace Vorna
