#include "marl/lwip/MarlLwipSlot.h"

#include <atomic>

namespace {

// Both pointers are set together by the stack while the library loads (or by a test); they are
// read on the protocol clients' threads.
std::atomic<marlapi_connection_interface* (*)()> g_createConnection{nullptr};
std::atomic<void (*)()> g_poll{nullptr};

}  // namespace

void marlapi_register_lwip(const marlapi_lwip_services* services) {
  g_createConnection.store(services != nullptr ? services->create_connection : nullptr);
  g_poll.store(services != nullptr ? services->poll : nullptr);
}

marlapi_connection_interface* marlapi_create_lwip_connection() {
  auto create = g_createConnection.load();
  return create != nullptr ? create() : nullptr;
}

bool marlapi_lwip_poll() {
  auto poll = g_poll.load();
  if (poll == nullptr) return false;
  poll();
  return true;
}
