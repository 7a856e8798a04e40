#pragma once

// The registration slot for "lwip://" connections. The user-space TCP stack is built on top of
// this module, so this module cannot call it directly: the stack fills the slot while the
// library loads. With the slot empty, marlapi_create_lwip_connection answers null (the plain
// client then fails the connect with -6) and marlapi_lwip_poll does nothing.

#include "marl/net/MarlConnection.h"

struct marlapi_lwip_services {
  // A new connection over the stack, owned by the caller (freed through its destructor); null
  // when it cannot be made.
  marlapi_connection_interface* (*create_connection)();
  // One pass of the stack's processing without waiting; may be null.
  void (*poll)();
};

// Fills the slot (the services are copied); null empties it. Safe from any thread.
void marlapi_register_lwip(const marlapi_lwip_services* services);

// A new "lwip" connection, or null when no stack is registered or it made none.
marlapi_connection_interface* marlapi_create_lwip_connection();

// Polls the registered stack once without waiting. False when no stack is registered (nothing
// is polled).
bool marlapi_lwip_poll();
