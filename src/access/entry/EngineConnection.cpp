#include "access/entry/EngineConnection.h"

#include "base/storage/log/Log.h"

namespace Vorna {

// The engine connection lives in its own file pair beside the engine; until it is built this
// answers for it, so that kind 0 is refused cleanly.
IConnectorOld* CreateEngineConnection(const char* url, int maxBufferSize) {
  (void)url;
  (void)maxBufferSize;
  VLOG_ERROR("engine connection is not available");
  return nullptr;
}

}  // namespace Vorna
