#pragma once

// One turn of the stack: install the network interface's poller, run at most ten due timers
// inside the stack mutex, then wait at most 1 ms for datagrams with the mutex released and
// dispatch what arrived with it held. The stack thread loops on it; tests call it directly on a
// virtual clock.

#include "lwip/cu/Timer.h"

namespace velmar_p2p {

// Answers whether sockets were polled (a poller was installed).
bool lwip_stack_turn(velmar::cmn_mutex* mutex);

}  // namespace velmar_p2p
