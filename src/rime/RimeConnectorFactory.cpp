/*
 * Makes connectors and disposes of them according to who drives their tick, and registers the
 * factory from a static initializer.
 */
#include "rime/RimeConnectorFactory.h"

#include <new>

#include "access/entry/ConnectorFactory.h"
#include "rime/RimeConnector.h"

namespace Vorna {

RimeConnectorFactory& RimeConnectorFactory::GetInstance() {
  static RimeConnectorFactory* const instance = new RimeConnectorFactory();
  return *instance;
}

RimeClient::IRimeConnector* RimeConnectorFactory::CreateConnector(bool manualUpdate) {
  return new (std::nothrow) RimeClient::RimeConnector(manualUpdate);
}

void RimeConnectorFactory::DestroyConnector(RimeClient::IRimeConnector* connector) {
  if (connector == nullptr) return;
  if (connector->IsManualUpdate()) {
    delete static_cast<RimeClient::RimeConnector*>(connector);
    return;
  }
  // The operation queue may be running this connector's tick on a worker right now, so it is not
  // deleted here.
  connector->Finalize();
}

namespace {

// Fills the access entry's gateway-factory slot while the library loads.
const bool g_registered = [] {
  SetRimeConnectorFactory(&RimeConnectorFactory::GetInstance());
  return true;
}();

}  // namespace

}  // namespace Vorna
