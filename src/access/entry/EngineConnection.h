#pragma once

#include "access/interface/ConnectorOld.h"

namespace Vorna {

// The kind-0 connection of Access::CreateConnection: an older-interface connection over the
// threaded protocol engine, writing at most maxBufferSize bytes per message.
IConnectorOld* CreateEngineConnection(const char* url, int maxBufferSize);

}  // namespace Vorna
