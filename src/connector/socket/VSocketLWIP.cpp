#include "connector/socket/VSocketLWIP.h"

#include <atomic>

#include "connector/socket/VSocketTCP.h"

namespace Vorna {
namespace VSocket {

namespace {

// Set by the user-space TCP stack while the library loads (or by a test); read on the
// connectors' threads.
std::atomic<VSocketLWIPFactory> g_lwipFactory{nullptr};

}  // namespace

void RegisterVSocketLWIP(VSocketLWIPFactory factory) { g_lwipFactory.store(factory); }

IVornaSocket* CreateVSocketLWIP() {
  VSocketLWIPFactory factory = g_lwipFactory.load();
  return factory != nullptr ? factory() : nullptr;
}

IVornaSocket* CreateVSocket(int urlKind) {
  switch (urlKind) {
    case kUrlKindTCP:
      return new VSocketTCP();
    case kUrlKindLWIP:
      return CreateVSocketLWIP();
    default:
      return nullptr;
  }
}

}  // namespace VSocket
}  // namespace Vorna
