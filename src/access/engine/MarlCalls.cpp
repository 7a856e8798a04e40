/*
 * Gathers the real client's functions into one table of function pointers, which CMarl copies when
 * it is constructed without a table of its own; the phase times come from a local helper that
 * reads the handle record directly.
 */
#include "access/engine/MarlCalls.h"

#include "marl/MarlApiError.h"
#include "marl/net/MarlNet.h"
#include "marl/slim/VornaMarlHandle.h"

namespace Vorna {

namespace {

// The client keeps its phase times in the handle record itself.
bool ReadPhaseTimes(VornaMarlHandle* handle, VornaMarlPhaseTimes* times) {
  // On false, times is left unwritten. The copy below takes no lock, so the caller must keep other
  // threads off the handle meanwhile.
  if (handle == nullptr || times == nullptr) return false;
  times->start = handle->llStartTime;
  times->connected = handle->llConnectedTime;
  times->keyDone = handle->llKeyDoneTime;
  times->authDone = handle->llAuthDoneTime;
  times->lastDone = handle->llLastDoneTime;
  return true;
}

}  // namespace

const VornaMarlCalls& DefaultVornaMarlCalls() {
  // Entries match the struct's members by position: swapping two of the same signature would still
  // compile but call the wrong function. Built once, on the first call, even when threads race.
  static const VornaMarlCalls calls = {
      &vorna_marlapi_net_startup,
      &vorna_marlapi_net_cleanup,
      &vorna_marlapi_create,
      &vorna_marlapi_init,
      &vorna_marlapi_destroy,
      &vorna_marlapi_set_client_type,
      &vorna_marlapi_set_brel_version,
      &vorna_marlapi_set_route_info,
      &vorna_marlapi_start,
      &vorna_marlapi_resume,
      &vorna_marlapi_update,
      &vorna_marlapi_stop,
      &vorna_marlapi_close_connection,
      &vorna_marlapi_send,
      &vorna_marlapi_send_with_route,
      &vorna_marlapi_flush,
      &vorna_marlapi_peek,
      &vorna_marlapi_get_sstop_reason,
      &vorna_marlapi_get_sstop_ex_error,
      &vorna_marlapi_get_queue,
      &vorna_marlapi_get_changed_route,
      &vorna_marlapi_get_unexpected_cmd,
      &vorna_marlapi_get_real_ip,
      &ReadPhaseTimes,
      &vorna_marlapi_error_string,
  };
  return calls;
}

}  // namespace Vorna
