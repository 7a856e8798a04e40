// The two "lwip://" transports and the stack thread's stop are handed to the modules below
// this one while the library loads: the plain client's connection slot, the connector's socket
// slot and the SDK teardown's last step.

#include <new>

#include "connector/socket/VSocketLWIP.h"
#include "core/vorna/VornaTeardown.h"
#include "lwip/api/LwipFactory.h"
#include "lwip/transport/MarlLwipConnection.h"
#include "lwip/transport/VSocketLWIP.h"
#include "marl/lwip/MarlLwipSlot.h"

namespace {

Vorna::VSocket::IVornaSocket* MakeVSocketLWIP() {
  return new (std::nothrow) Vorna::VSocket::VSocketLWIP();
}

// The plain client polls before it reads a datagram. Only a stack that exists is polled: a
// client of a "tcp://" server must not build one.
void PollIfBuilt() {
  if (velmar_lwip::velmar_lwip_factory* factory = velmar_lwip::lwip_factory_if_built()) {
    factory->poll(0);
  }
}

void StopStackThread() { velmar_lwip::lwip_stop_thread(); }

const bool g_registered = [] {
  static const marlapi_lwip_services services{&marlapi_create_lwip_connection_object, &PollIfBuilt};
  marlapi_register_lwip(&services);
  Vorna::VSocket::RegisterVSocketLWIP(&MakeVSocketLWIP);
  Vorna::SetTeardownFunction(Vorna::TeardownStep::kUserSpaceTcp, &StopStackThread);
  return true;
}();

}  // namespace
