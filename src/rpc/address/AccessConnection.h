#pragma once

#include "access/interface/ConnectorOld.h"

namespace tolvo {
namespace rpc {

// How the RPC connector and the address service make their access connections. By default
// Vorna::Access::GetInstance().CreateConnection; an embedding (or a test) may put another maker
// in its place. The caller owns the connection and deletes it through its virtual base.
using AccessConnectionMaker = Vorna::IConnectorOld* (*)(int platform, const char* url,
                                                        int maxBufferSize, int kind, int timeout);

// Installs a maker (null restores the access entry) and returns the previous one.
AccessConnectionMaker SetAccessConnectionMaker(AccessConnectionMaker maker);

Vorna::IConnectorOld* CreateAccessConnection(int platform, const char* url, int maxBufferSize,
                                             int kind, int timeout);

}  // namespace rpc
}  // namespace tolvo
