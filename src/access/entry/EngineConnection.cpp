/*
 * Makes a new CVornaConnector on the heap at each call and keeps no pointer to it.
 */
#include "access/entry/EngineConnection.h"

#include "access/vorna/VornaConnector.h"

namespace Vorna {

IConnectorOld* CreateEngineConnection(const char* url, int maxBufferSize) {
  return new CVornaConnector(url, maxBufferSize);
}

}  // namespace Vorna
