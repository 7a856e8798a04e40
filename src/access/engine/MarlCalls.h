#pragma once

// The slim client calls the threaded engine makes, gathered in one table of function pointers.
// The engine copies a table when it is made and calls the client only through it, so a test can
// hand in a table whose answers it scripts (failures, event bits, flush results) where a real
// server could not produce them. The default table holds the real vorna_marlapi_* functions.

#include <cstdint>

#include "marl/common/MarlCommon.h"
#include "marl/slim/VornaMarlApi.h"

namespace Vorna {

// The five connect-phase times of a client in milliseconds: start, stream connected, key
// exchange done, authentication done, last step of the running session.
struct VornaMarlPhaseTimes {
  int64_t start = 0;
  int64_t connected = 0;
  int64_t keyDone = 0;
  int64_t authDone = 0;
  int64_t lastDone = 0;
};

struct VornaMarlCalls {
  int (*net_startup)(int major, int minor);
  int (*net_cleanup)();

  int (*create)(VornaMarlHandle** handle);
  int (*init)(VornaMarlHandle* handle, int64_t gameId, int32_t serviceId, const char* gameKey,
              int32_t clientType, int32_t bufferLength, const MarlAccount* account,
              const MarlAuthInfo* auth, const char* dhPrimeHex);
  int (*destroy)(VornaMarlHandle** handle);
  void (*set_client_type)(VornaMarlHandle* handle, int32_t clientType);
  int (*set_brel_version)(VornaMarlHandle* handle, int headVersion, int bodyVersion);
  int (*set_route_info)(VornaMarlHandle* handle, int routeType, const VornaMarlRouteParam* route);

  int (*start)(VornaMarlHandle* handle, const char* url, int* resolveMs);
  int (*resume)(VornaMarlHandle* handle, const char* url, int* resolveMs);
  int (*update)(VornaMarlHandle* handle, MarlEvent* events);
  int (*stop)(VornaMarlHandle* handle);
  // Closes the stream only (the session's state stays for a later resume).
  void (*close_connection)(VornaMarlHandle* handle);

  int (*send)(VornaMarlHandle* handle, const char* data, int length, int waitMs);
  int (*send_with_route)(VornaMarlHandle* handle, const char* data, int length, int waitMs,
                         int routeType, const VornaMarlRouteParam* route, int allowLost);
  int (*flush)(VornaMarlHandle* handle);
  int (*peek)(VornaMarlHandle* handle, const char** data, int* length, int waitMs);

  int (*get_sstop_reason)(VornaMarlHandle* handle, int* stopped, int* reason);
  int (*get_sstop_ex_error)(VornaMarlHandle* handle);
  MarlQueueInfo* (*get_queue)(VornaMarlHandle* handle);
  int64_t (*get_changed_route)(VornaMarlHandle* handle);
  int (*get_unexpected_cmd)(VornaMarlHandle* handle);
  const char* (*get_real_ip)(VornaMarlHandle* handle);
  // Fills the phase times; false for a null handle.
  bool (*get_phase_times)(VornaMarlHandle* handle, VornaMarlPhaseTimes* times);

  const char* (*error_string)(int code);
};

// The table of the real slim client.
const VornaMarlCalls& DefaultVornaMarlCalls();

}  // namespace Vorna
