/*
 * Creates access connections through a replaceable function pointer, kept in an atomic so that it
 * can be swapped while other threads create connections.
 */
#include "rpc/address/AccessConnection.h"

#include <atomic>

#include "access/entry/Access.h"

namespace tolvo {
namespace rpc {

namespace {

std::atomic<AccessConnectionMaker> g_maker{nullptr};

}  // namespace

AccessConnectionMaker SetAccessConnectionMaker(AccessConnectionMaker maker) {
  return g_maker.exchange(maker);
}

Vorna::IConnectorOld* CreateAccessConnection(int platform, const char* url, int maxBufferSize,
                                             int kind, int timeout) {
  // Loaded once, so the pointer tested is the pointer called even if another thread installs null
  // in between.
  AccessConnectionMaker maker = g_maker.load();
  if (maker != nullptr) return maker(platform, url, maxBufferSize, kind, timeout);
  return Vorna::Access::GetInstance().CreateConnection(platform, url, maxBufferSize, kind, timeout);
}

}  // namespace rpc
}  // namespace tolvo
