#pragma once

#include "access/interface/ConnectorOld.h"

namespace Vorna {

// The kind-0 connection of Access::CreateConnection: an older-interface connection over the
// threaded protocol engine, writing at most maxBufferSize bytes per message. Null (with an
// Error line) while the engine connection is not part of the build.
IConnectorOld* CreateEngineConnection(const char* url, int maxBufferSize);

}  // namespace Vorna
