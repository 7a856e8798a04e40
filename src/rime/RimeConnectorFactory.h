#pragma once

#include "access/entry/Access.h"

namespace Vorna {

// The gateway connectors' factory, handed to the access entry while the library loads. A heap
// object made on first use and never freed.
class RimeConnectorFactory : public IRimeConnectorFactory {
 public:
  static RimeConnectorFactory& GetInstance();

  // A new RimeConnector driven by the game's Update (manualUpdate) or by the operation queue.
  RimeClient::IRimeConnector* CreateConnector(bool manualUpdate) override;
  // Null: nothing. Manual: deleted now. Automatic: Finalize; its next tick deletes it.
  void DestroyConnector(RimeClient::IRimeConnector* connector) override;

 private:
  RimeConnectorFactory() = default;
  ~RimeConnectorFactory() = default;
};

}  // namespace Vorna
